// Host max pooling through mexFunction on the stand-in host, timed beside
// the memory traffic that the same call cannot avoid (compulsory_traffic).
// Runs are interleaved and repeated; every figure is a median.
//
//   pool_bench [repetitions]   (TORVANE_NUM_THREADS sets the threads)
//
// Beside each pass: the bytes it must move (X read, Y and ind written;
// dY and ind read, dX written) per second, and the rate of a plain copy
// of a large buffer over the same number of threads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "compulsory_traffic.h"
#include "standin/mex_host.h"
#include "support/parallel.h"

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
            std::size_t x_count, std::size_t y_count, bool per_output, double bytes) {
  const double m = bench::median(module);
  const double b = bench::median(traffic);
  std::printf("  %-8s %8.3f ms  %6.3f ns/input", pass, m * 1e-6, m / static_cast<double>(x_count));
  if (per_output) std::printf("  %6.3f ns/output", m / static_cast<double>(y_count));
  std::printf("  %6.1f GB/s  | traffic %8.3f ms  %6.3f ns/input  | ratio %5.2fx\n", bytes / m, b * 1e-6,
              b / static_cast<double>(x_count), m / b);
}

// Bytes per second of a copy between two 256 MiB buffers, shared out over
// the call's threads in 1 MiB chunks: read and written bytes together.
double copy_rate(int repetitions) {
  const std::size_t n = std::size_t{64} << 20;
  std::vector<float> a(n, 1.0f), b(n, 0.0f);
  const int threads = torvane::call_threads();
  const std::int64_t grain = std::int64_t{1} << 18;
  const auto run = [&] {
    torvane::parallel_for(static_cast<std::int64_t>(n), grain, threads, [&](int, std::int64_t first, std::int64_t last) {
      std::copy(a.begin() + first, a.begin() + last, b.begin() + first);
    });
  };
  run();
  std::vector<double> ns;
  for (int r = 0; r < repetitions; ++r) ns.push_back(bench::elapsed_ns(run));
  bench::escape(b.data());
  return 2.0 * 4.0 * static_cast<double>(n) / bench::median(ns);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
#ifndef NDEBUG
  std::printf("warning: built without NDEBUG; configure with -DCMAKE_BUILD_TYPE=Release\n");
#endif
  const std::vector<pool_case> cases = {
      {"P1 defaults (pool 2, stride 2), X 64x64x64x16x2", {64, 64, 64, 16, 2}, {}, false},
      {"P2 pool 3, stride 2, pad 1, X 64x64x64x16x2", {64, 64, 64, 16, 2},
       {{"pool", 3}, {"stride", 2}, {"pad", 1}}, true},
      {"P3 pool 3, stride 1, pad 1, X 64x64x64x8", {64, 64, 64, 8}, {{"pool", 3}, {"stride", 1}, {"pad", 1}}, true},
  };
  std::printf("host max pooling, median of %d interleaved runs, %d threads\n", repetitions, torvane::call_threads());
  std::printf("copy of 256 MiB: %.1f GB/s (read + written)\n", copy_rate(repetitions < 5 ? 5 : repetitions));
  for (const pool_case& c : cases) {
    const timings t = run(c, repetitions);
    std::printf("%s\n", c.title);
    const double x = static_cast<double>(t.x_count), y = static_cast<double>(t.y_count);
    report("forward", t.forward, t.forward_traffic, t.x_count, t.y_count, c.per_output, 4 * x + 8 * y);
    report("backward", t.backward, t.backward_traffic, t.x_count, t.y_count, c.per_output, 8 * y + 4 * x);
  }
  return 0;
}
