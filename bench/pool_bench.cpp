// Host max pooling through mexFunction on the stand-in host, timed beside
// the memory traffic that the same call cannot avoid (compulsory_traffic).
// Runs are interleaved and repeated; every figure is a median.
//
//   pool_bench [repetitions]   (TORVANE_NUM_THREADS sets the threads)
//   pool_bench repetitions 1,2,4,8,15
//   pool_bench gpu             (the GPU backward's launches and bytes)
//
// Beside each pass: the bytes it must move (X read, Y and ind written;
// dY and ind read, dX written) per second, and the rate of a plain copy
// of a large buffer over the same number of threads.
//
// Given a list of thread counts, every repetition runs each pass at each
// count in turn (setting TORVANE_NUM_THREADS), so that a change in the
// machine's load meets all counts alike; the table gives each count's
// median and its speed-up over the first count, beside the speed-up of
// arithmetic that needs no memory at all: the machine's own limit. The
// backward pass is timed right after a forward call and in a loop of
// backward calls, against its compulsory bytes at the copy rate.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "array/cuda_api.h"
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

// The arguments of one case's forward and backward calls, on the stand-in
// host; the ind of the backward calls comes from one forward pass.
struct case_calls {
  std::size_t x_count = 0, y_count = 0;
  std::vector<const mxArray*> forward_in, backward_in;
  const float* x = nullptr;
  const float* dy = nullptr;
  const std::int32_t* ind = nullptr;

  explicit case_calls(const pool_case& c) {
    // Outputs that the pass writes entirely come as the allocator gives
    // them, as in MATLAB, not marked byte by byte.
    standin::mark_unwritten_elements(false);
    x_count = count_of(c.x_dims);
    const mxArray* X = standin::make_single(c.x_dims, bench::random_values(x_count, 1));
    forward_in.push_back(X);
    std::vector<const mxArray*> option_args;
    for (const option_pair& o : c.options) {
      option_args.push_back(standin::make_char(o.name));
      option_args.push_back(standin::make_double({o.value}));
    }
    forward_in.insert(forward_in.end(), option_args.begin(), option_args.end());

    mxArray* first[2] = {nullptr, nullptr};
    call(2, first, forward_in);
    y_count = mxGetNumberOfElements(first[0]);
    const mxArray* dY = standin::make_single(standin::dims_of(first[0]), bench::random_values(y_count, 2));
    std::vector<double> sz(c.x_dims.begin(), c.x_dims.end());
    backward_in = {dY, first[1], standin::make_double(sz)};
    backward_in.insert(backward_in.end(), option_args.begin(), option_args.end());

    x = static_cast<const float*>(mxGetData(X));
    dy = static_cast<const float*>(mxGetData(dY));
    ind = static_cast<const std::int32_t*>(mxGetData(first[1]));
  }
  ~case_calls() { standin::reset(); }
  case_calls(const case_calls&) = delete;
  case_calls& operator=(const case_calls&) = delete;

  double forward() const {
    mxArray* out[2] = {nullptr, nullptr};
    const double ns = bench::elapsed_ns([&] { call(2, out, forward_in); });
    mxDestroyArray(out[0]);
    mxDestroyArray(out[1]);
    return ns;
  }

  double backward() const {
    mxArray* dX = nullptr;
    const double ns = bench::elapsed_ns([&] { call(1, &dX, backward_in); });
    mxDestroyArray(dX);
    return ns;
  }
};

timings run(const pool_case& c, int repetitions) {
  const case_calls calls(c);
  timings t;
  t.x_count = calls.x_count;
  t.y_count = calls.y_count;
  for (int r = 0; r < repetitions; ++r) {
    t.forward_traffic.push_back(
        bench::elapsed_ns([&] { bench::forward_traffic(calls.x, calls.x_count, calls.y_count); }));
    t.forward.push_back(calls.forward());
    t.backward_traffic.push_back(
        bench::elapsed_ns([&] { bench::backward_traffic(calls.dy, calls.ind, calls.y_count, calls.x_count); }));
    t.backward.push_back(calls.backward());
  }
  return t;
}

void set_threads(int threads) {
  const std::string value = std::to_string(threads);
  setenv("TORVANE_NUM_THREADS", value.c_str(), 1);
}

// Forward and backward times of one case at each thread count, the counts
// taking turns within every repetition. The backward pass is timed twice
// in a row: right after the forward call (whose outputs the allocator has
// just handed out and taken back) and right after another backward call,
// as in a loop of backward calls; beside each, how many times longer it
// takes than its compulsory bytes at the copy rate of that count.
void run_at_counts(const pool_case& c, int repetitions, const std::vector<int>& counts,
                   const std::vector<double>& copy_bytes_per_ns) {
  const case_calls calls(c);
  const std::size_t n = counts.size();
  std::vector<std::vector<double>> forward(n), after(n), loop(n), fresh(n);
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      set_threads(counts[i]);
      forward[i].push_back(calls.forward());
      after[i].push_back(calls.backward());
      loop[i].push_back(calls.backward());
      fresh[i].push_back(bench::elapsed_ns(
          [&] { bench::backward_traffic(calls.dy, calls.ind, calls.y_count, calls.x_count); }));
    }
  }
  const double bytes = 8.0 * static_cast<double>(calls.y_count) + 4.0 * static_cast<double>(calls.x_count);
  const auto row = [&](const char* pass, const std::vector<std::vector<double>>& ns, bool against_copy) {
    std::printf("  %-16s", pass);
    for (const auto& v : ns) std::printf(" %8.3f", bench::median(v) * 1e-6);
    std::printf("  |");
    for (const auto& v : ns) std::printf(" %5.2fx", bench::median(ns[0]) / bench::median(v));
    if (against_copy) {
      std::printf("  | x compulsory at copy rate:");
      for (std::size_t i = 0; i < n; ++i) std::printf(" %5.2f", bench::median(ns[i]) * copy_bytes_per_ns[i] / bytes);
    }
    std::printf("\n");
  };
  std::printf("%s\n  %-16s", c.title, "ms at");
  for (int t : counts) std::printf(" %8d", t);
  std::printf("  | speed-up over %d thread(s); backward's compulsory bytes %.1f MiB\n", counts[0], bytes / 1048576.0);
  row("forward", forward, false);
  row("bwd after fwd", after, true);
  row("bwd in a loop", loop, true);
  row("fresh dX touched", fresh, true);
}

// "1,2,4" as {1, 2, 4}; a count that is not a positive integer ends the program.
std::vector<int> parse_counts(const char* text) {
  std::vector<int> counts;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n < 1 || (*end != ',' && *end != '\0')) {
      std::fprintf(stderr, "pool_bench: thread counts are positive integers separated by commas\n");
      std::exit(2);
    }
    counts.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
  }
  return counts;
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

// Nanoseconds for 240 chunks of arithmetic on registers alone (no memory
// traffic), shared out over the call's threads: how far the machine's
// cores scale on work that needs nothing from each other.
double compute_ns(int repetitions) {
  const int threads = torvane::call_threads();
  const auto run = [&] {
    torvane::parallel_for(240, 1, threads, [&](int, std::int64_t, std::int64_t) {
      float a[16] = {};
      for (int i = 0; i < 100000; ++i) {
        for (float& v : a) v = v * 0.999f + 1.0f;
      }
      bench::escape(a);
    });
  };
  run();
  std::vector<double> ns;
  for (int r = 0; r < repetitions; ++r) ns.push_back(bench::elapsed_ns(run));
  return bench::median(ns);
}


// The GPU backward of one case, its kernels run by host execution: the
// launches and atomic additions it makes, and the bytes it must move to
// and from device memory, counted over its real ind, now and as the pass
// was before (a zero fill of dX, a kernel checking every index, and a
// gather writing the named elements only). Two counts: the elements each
// kernel reads or writes once (ind and dY stay in cache between the
// threads that share them), and 32-byte sectors, the unit of device
// memory, where a sector written in part is a whole sector written, or
// also first read (as with ECC). Kernel by kernel:
//   zero fill (before)   writes dX;
//   check (before)       reads ind;
//   gather               reads ind and the dY of the windows that name an
//                        element, and writes dX: before only the named
//                        elements, now every element (and checks the
//                        indices it reads);
//   zero and scatter     return at once (no foreign index).
void gpu_backward(const pool_case& c) {
  const case_calls calls(c);
  mxArray* host_dx = nullptr;
  call(1, &host_dx, calls.backward_in);
  std::vector<const mxArray*> in = calls.backward_in;
  in[0] = standin::to_gpu(in[0]);
  in[1] = standin::to_gpu(in[1]);
  const hostexec::launch_log before = hostexec::launches;
  const long long atomics = hostexec::atomic_adds;
  mxArray* dx = nullptr;
  call(1, &dx, in);
  const int launches = hostexec::launches.run - before.run;
  const std::vector<float> got = standin::values<float>(standin::to_host(dx));
  const bool same = std::memcmp(got.data(), mxGetData(host_dx), got.size() * sizeof(float)) == 0;

  const std::size_t n = calls.y_count, x = calls.x_count;
  std::vector<unsigned char> named(x, 0);
  std::size_t routed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(calls.ind[i]) - 1;
    if (at < 0 || at >= static_cast<std::int64_t>(x)) continue;
    ++routed;
    named[static_cast<std::size_t>(at)] = 1;
  }
  std::size_t named_elements = 0, named_sectors = 0;
  for (std::size_t s = 0; s < x; s += 8) {
    bool any = false;
    for (std::size_t e = s; e < std::min(x, s + 8); ++e) {
      named_elements += named[e];
      any = any || named[e] != 0;
    }
    named_sectors += any ? 1 : 0;
  }
  const double mib = 1.0 / 1048576.0;
  const double gather_reads = 4.0 * static_cast<double>(n + routed);  // ind, dY
  const double check = 4.0 * static_cast<double>(n);
  const double fill = 4.0 * static_cast<double>(x);
  const double before_elements = fill + check + gather_reads + 4.0 * static_cast<double>(named_elements);
  const double partial = 32.0 * static_cast<double>(named_sectors);
  const double before_written = fill + check + gather_reads + partial;
  const double before_read_written = before_written + partial;
  const double now = gather_reads + 4.0 * static_cast<double>(x);
  std::printf("%s\n", c.title);
  std::printf("  launches: before 4 and the zero fill, now %d; atomic additions now %lld; dX %s the host's bits\n",
              launches, hostexec::atomic_adds - atomics, same ? "equals" : "DIFFERS FROM");
  std::printf("  MiB moved, elements: before %.1f, now %.1f (%.0f%% fewer)\n", before_elements * mib, now * mib,
              100.0 * (1.0 - now / before_elements));
  std::printf("  MiB moved, 32-byte sectors: before %.1f (partial sectors written) to %.1f (also read), now %.1f"
              " (%.0f%% to %.0f%% fewer); %.0f%% of dX's sectors named\n",
              before_written * mib, before_read_written * mib, now * mib, 100.0 * (1.0 - now / before_written),
              100.0 * (1.0 - now / before_read_written),
              100.0 * static_cast<double>(named_sectors) / static_cast<double>((x + 7) / 8));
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
  if (argc > 1 && std::strcmp(argv[1], "gpu") == 0) {
    std::printf("GPU max-pooling backward, kernels run by host execution\n");
    for (const pool_case& c : cases) gpu_backward(c);
    return 0;
  }
  if (argc > 2) {
    const std::vector<int> counts = parse_counts(argv[2]);
    std::printf("host max pooling, median of %d interleaved runs at each thread count\n", repetitions);
    std::printf("copy of 256 MiB (read + written), GB/s:");
    std::vector<double> copy;
    for (int n : counts) {
      set_threads(n);
      copy.push_back(copy_rate(repetitions < 5 ? 5 : repetitions));
      std::printf(" %.1f at %d", copy.back(), n);
    }
    std::printf("\narithmetic alone, speed-up over %d thread(s):", counts[0]);
    std::vector<double> compute;
    for (int n : counts) {
      set_threads(n);
      compute.push_back(compute_ns(repetitions < 5 ? 5 : repetitions));
    }
    for (std::size_t i = 0; i < counts.size(); ++i) std::printf(" %.2fx at %d", compute[0] / compute[i], counts[i]);
    std::printf("\n(fresh dX touched: a new zeroed block of dX's size with every page touched, and dY and ind read:\n"
                " the cost of the first touch alone, which each call pays where the allocator maps new memory)\n");
    for (const pool_case& c : cases) run_at_counts(c, repetitions, counts, copy);
    return 0;
  }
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
