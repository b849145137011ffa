// Host max pooling through mexFunction on the stand-in host, timed beside
// the memory traffic that the same call cannot avoid (compulsory_traffic).
// Runs are interleaved and repeated; every figure is a median.
//
//   pool_bench [repetitions]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "compulsory_traffic.h"
#include "standin/mex_host.h"

namespace {

struct option_pair {
  const char* name;
  double value;  // one value stands for every dimension (or every pad)
};

struct pool_case {
  const char* title;
  standin::dims_t x_dims;
  std::vector<option_pair> options;
  bool per_output;  // also report ns per output element
};

struct timings {
  std::size_t x_count = 0, y_count = 0;
  std::vector<double> forward, forward_traffic, backward, backward_traffic;
};

std::size_t count_of(const standin::dims_t& dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  return n;
}

void call(int nlhs, mxArray** out, const std::vector<const mxArray*>& in) {
  try {
    mexFunction(nlhs, out, static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
  } catch (const standin::mex_error& e) {
    std::fprintf(stderr, "torvane failed: %s\n", e.text.c_str());
    std::exit(1);
  }
}

timings run(const pool_case& c, int repetitions) {
  const std::size_t x_count = count_of(c.x_dims);
  const mxArray* X = standin::make_single(c.x_dims, bench::random_values(x_count, 1));
  std::vector<const mxArray*> forward_in{X};
  std::vector<const mxArray*> option_args;
  for (const option_pair& o : c.options) {
    option_args.push_back(standin::make_char(o.name));
    option_args.push_back(standin::make_double({o.value}));
  }
  forward_in.insert(forward_in.end(), option_args.begin(), option_args.end());

  // One forward pass gives the ind that the backward calls route through.
  mxArray* first[2] = {nullptr, nullptr};
  call(2, first, forward_in);
  const std::size_t y_count = mxGetNumberOfElements(first[0]);
  const mxArray* dY = standin::make_single(standin::dims_of(first[0]), bench::random_values(y_count, 2));
  std::vector<double> sz(c.x_dims.begin(), c.x_dims.end());
  std::vector<const mxArray*> backward_in{dY, first[1], standin::make_double(sz)};
  backward_in.insert(backward_in.end(), option_args.begin(), option_args.end());

  const auto* x = static_cast<const float*>(mxGetData(X));
  const auto* dy = static_cast<const float*>(mxGetData(dY));
  const auto* ind = static_cast<const std::int32_t*>(mxGetData(first[1]));

  timings t;
  t.x_count = x_count;
  t.y_count = y_count;
  for (int r = 0; r < repetitions; ++r) {
    t.forward_traffic.push_back(bench::elapsed_ns([&] { bench::forward_traffic(x, x_count, y_count); }));
    mxArray* out[2] = {nullptr, nullptr};
    t.forward.push_back(bench::elapsed_ns([&] { call(2, out, forward_in); }));
    mxDestroyArray(out[0]);
    mxDestroyArray(out[1]);

    t.backward_traffic.push_back(bench::elapsed_ns([&] { bench::backward_traffic(dy, ind, y_count, x_count); }));
    mxArray* dX = nullptr;
    t.backward.push_back(bench::elapsed_ns([&] { call(1, &dX, backward_in); }));
    mxDestroyArray(dX);
  }
  standin::reset();
  return t;
}

void report(const char* pass, const std::vector<double>& module, const std::vector<double>& traffic,
            std::size_t x_count, std::size_t y_count, bool per_output) {
  const double m = bench::median(module);
  const double b = bench::median(traffic);
  std::printf("  %-8s %8.3f ms  %6.3f ns/input", pass, m * 1e-6, m / static_cast<double>(x_count));
  if (per_output) std::printf("  %6.3f ns/output", m / static_cast<double>(y_count));
  std::printf("  | traffic %8.3f ms  %6.3f ns/input  | ratio %5.2fx\n", b * 1e-6, b / static_cast<double>(x_count),
              m / b);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
#ifndef NDEBUG
  std::printf("warning: built without NDEBUG; configure with -DCMAKE_BUILD_TYPE=Release\n");
#endif
  const std::vector<pool_case> cases = {
      {"defaults (pool 2, stride 2), X 64x64x64x16x2", {64, 64, 64, 16, 2}, {}, false},
      {"pool 3, stride 1, pad 1, X 64x64x64x8", {64, 64, 64, 8}, {{"pool", 3}, {"stride", 1}, {"pad", 1}}, true},
  };
  std::printf("host max pooling, median of %d interleaved runs\n", repetitions);
  for (const pool_case& c : cases) {
    const timings t = run(c, repetitions);
    std::printf("%s\n", c.title);
    report("forward", t.forward, t.forward_traffic, t.x_count, t.y_count, c.per_output);
    report("backward", t.backward, t.backward_traffic, t.x_count, t.y_count, c.per_output);
  }
  return 0;
}
