// The host convolution through mexFunction on the stand-in host, forward and
// backward, at three layer shapes, beside a 4096^3 sgemm run in the same
// process: the rate the products could reach. Every figure is a median of
// repeated runs; the ratio compares forward + backward together with the
// sgemm rate.
//
//   conv_bench [repetitions [layer]]   (TORVANE_NUM_THREADS sets the layer's threads,
//                                       OPENBLAS_NUM_THREADS the sgemm's; a layer number
//                                       1-3 runs that layer alone, without the sgemm)
//   conv_bench repetitions layer 1,2,4,8,15
//
// Given a list of thread counts (layer 0: all three), every repetition runs
// each pass at each count in turn, so that a change in the machine's load
// meets all counts alike; the table gives each count's f+b rate and its
// speed-up over the first count.
#include <cstdint>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "conv/conv3d_blas_cpu.h"
#include "standin/mex_host.h"
#include "support/blas_api.h"
#include "support/parallel.h"

namespace {

struct conv_case {
  const char* title;
  std::size_t x[5];
  std::size_t f[5];
  double pad;
  bool whole_volume;  // the filter covers the unpadded volume
};

const conv_case kCases[] = {
    {"C1 X 32^3x16x4, F 3^3x16x32, pad 1", {32, 32, 32, 16, 4}, {3, 3, 3, 16, 32}, 1, false},
    {"C2 X 16^3x32x2, F 3^3x32x64, pad 1", {16, 16, 16, 32, 2}, {3, 3, 3, 32, 64}, 1, false},
    {"C3 X 4^3x32x64, F 4^3x32x128 (fc)", {4, 4, 4, 32, 64}, {4, 4, 4, 32, 128}, 0, true},
};

std::size_t count(const std::size_t (&d)[5]) { return d[0] * d[1] * d[2] * d[3] * d[4]; }

mxArray* random_single(const standin::dims_t& dims, std::size_t n, unsigned seed) {
  return standin::make_single(dims, bench::random_values(n, seed));
}

double sgemm_rate(int repetitions) {
  constexpr int n = 4096;
  std::vector<float> a = bench::random_values(std::size_t{n} * n, 1);
  std::vector<float> b = bench::random_values(std::size_t{n} * n, 2);
  std::vector<float> c(std::size_t{n} * n);
  const auto run = [&] { torvane::sgemm("n", "n", n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n); };
  run();
  std::vector<double> ns;
  for (int r = 0; r < repetitions; ++r) ns.push_back(bench::elapsed_ns(run));
  bench::escape(c.data());
  return 2.0 * n * n * n / bench::median(ns);
}

// The calls of one layer on the stand-in host: the forward's output and a
// dY of its size, for the backward.
class layer_calls {
 public:
  explicit layer_calls(const conv_case& c) {
    standin::reset();
    // Outputs and scratch come as the allocator gives them, as in MATLAB,
    // not marked byte by byte.
    standin::mark_unwritten_elements(false);
    const standin::dims_t xd(c.x, c.x + 5), fd(c.f, c.f + 5);
    const std::size_t M = c.f[4];
    fwd_in_ = {random_single(xd, count(c.x), 3), random_single(fd, count(c.f), 4), random_single({1, M}, M, 5),
               standin::make_char("pad"), standin::make_double({c.pad})};
    forward();
    const mwSize* d = mxGetDimensions(y_);
    P_ = d[0] * d[1] * d[2];
    const mxArray* dY = random_single(standin::dims_of(y_), mxGetNumberOfElements(y_), 6);
    bwd_in_ = {fwd_in_[0], fwd_in_[1], fwd_in_[2], dY, fwd_in_[3], fwd_in_[4]};
    backward();
    const double K = double(c.f[0] * c.f[1] * c.f[2] * c.f[3]);
    flops_ = 2.0 * double(c.x[4]) * double(M) * double(P_) * K;
  }
  ~layer_calls() { standin::reset(); }
  layer_calls(const layer_calls&) = delete;
  layer_calls& operator=(const layer_calls&) = delete;

  double forward() {
    return bench::elapsed_ns([&] {
      mxArray* out[1] = {nullptr};
      mexFunction(1, out, 5, fwd_in_.data());
      if (y_ != nullptr) mxDestroyArray(y_);
      y_ = out[0];
    });
  }
  double backward() {
    return bench::elapsed_ns([&] {
      mxArray* out[3] = {nullptr, nullptr, nullptr};
      mexFunction(3, out, 6, bwd_in_.data());
      for (mxArray* o : out) mxDestroyArray(o);
    });
  }
  std::size_t positions() const { return P_; }
  double flops() const { return flops_; }  // of the forward; the backward has twice as many

 private:
  std::vector<const mxArray*> fwd_in_, bwd_in_;
  mxArray* y_ = nullptr;
  std::size_t P_ = 0;
  double flops_ = 0;
};

std::vector<int> thread_counts(const char* list) {
  std::vector<int> counts;
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p) break;
    if (n > 0) counts.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
  }
  return counts;
}

// The 4096^3 sgemm at each thread count, the counts taking turns, for the
// speed-up the machine's BLAS itself reaches. Needs OpenBLAS's thread
// control (looked up in the process); without it, nothing is printed.
void sgemm_at_counts(int repetitions, const std::vector<int>& counts) {
  using set_fn = void (*)(int);
  const auto set = reinterpret_cast<set_fn>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (set == nullptr) return;
  std::vector<std::vector<double>> rates(counts.size());
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      set(counts[i]);
      rates[i].push_back(sgemm_rate(1));
    }
  }
  set(1);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::printf("sgemm 4096^3 at %2d threads: %7.1f GFLOP/s  %5.2fx\n", counts[i], bench::median(rates[i]),
                bench::median(rates[i]) / bench::median(rates[0]));
  }
}

// Forward, backward and f+b rate of each layer at each thread count, the
// counts taking turns within every repetition. Each count's timed calls
// follow untimed ones at that count for at least kWarmNs, as the sgemm's
// follow an untimed product of about as long: cores that a turn on one
// thread left idle come back slowly here (a 15-thread C1 forward measured
// 460-500 GF/s after 150 ms idle, 660 back to back, and one call was not
// enough to recover), which would count against the short calls.
constexpr double kWarmNs = 100e6;
void run_at_counts(int repetitions, int only, const std::vector<int>& counts) {
  std::printf("host convolution, median of %d interleaved runs at each thread count\n", repetitions);
  if (only == 0) sgemm_at_counts(repetitions < 3 ? repetitions : 3, counts);
  std::printf("%-36s %7s %9s %9s %10s %8s\n", "layer", "threads", "fwd ms", "bwd ms", "f+b GF/s", "speed-up");
  for (const conv_case& c : kCases) {
    if (only != 0 && &c != &kCases[only - 1]) continue;
    layer_calls calls(c);
    std::vector<std::vector<double>> fwd(counts.size()), bwd(counts.size());
    for (int r = 0; r < repetitions; ++r) {
      for (std::size_t i = 0; i < counts.size(); ++i) {
        setenv("TORVANE_NUM_THREADS", std::to_string(counts[i]).c_str(), 1);
        for (double warm = 0; warm < kWarmNs;) warm += calls.forward() + calls.backward();
        fwd[i].push_back(calls.forward());
        bwd[i].push_back(calls.backward());
      }
    }
    double first_rate = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const double f = bench::median(fwd[i]), b = bench::median(bwd[i]);
      const double rate = 3 * calls.flops() / (f + b);
      if (i == 0) first_rate = rate;
      std::printf("%-36s %7d %9.2f %9.2f %10.1f %7.2fx\n", i == 0 ? c.title : "", counts[i], f * 1e-6, b * 1e-6, rate,
                  rate / first_rate);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 11;
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  if (argc > 3) {
    const std::vector<int> counts = thread_counts(argv[3]);
    if (!counts.empty()) run_at_counts(repetitions, only, counts);
    return counts.empty() ? 1 : 0;
  }
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("host convolution, %d repetitions, %d threads, OPENBLAS_NUM_THREADS=%s\n", repetitions,
              torvane::call_threads(), threads != nullptr ? threads : "(unset)");
  const double peak = only == 0 ? sgemm_rate(repetitions < 5 ? repetitions : 5) : 0;
  std::printf("sgemm 4096^3: %.1f GFLOP/s\n", peak);
  std::printf("%-36s %9s %9s %9s %9s %10s %9s\n", "layer", "fwd ms", "fwd GF/s", "bwd ms", "bwd GF/s",
              "f+b GF/s", "of sgemm");
  for (const conv_case& c : kCases) {
    if (only != 0 && &c != &kCases[only - 1]) continue;
    layer_calls calls(c);
    std::vector<double> fwd_ns, bwd_ns;
    for (int r = 0; r < repetitions; ++r) {
      fwd_ns.push_back(calls.forward());
      bwd_ns.push_back(calls.backward());
    }
    const double flops = calls.flops();
    const double f = bench::median(fwd_ns), b = bench::median(bwd_ns);
    const double both = 3 * flops / (f + b);
    std::printf("%-36s %9.2f %9.1f %9.2f %9.1f %10.1f %8.0f%%\n", c.title, f * 1e-6, flops / f, b * 1e-6,
                2 * flops / b, both, peak > 0 ? 100 * both / peak : 0.0);
  }
  return 0;
}
