// The host convolution through mexFunction on the stand-in host, forward and
// backward, at three layer shapes, beside a 4096^3 sgemm run in the same
// process: the rate the products could reach. Every figure is a median of
// repeated runs; the ratio compares forward + backward together with the
// sgemm rate. Scratch is the one block buffer a pass takes.
//
//   conv_bench [repetitions [layer]]   (TORVANE_NUM_THREADS sets the layer's threads,
//                                       OPENBLAS_NUM_THREADS the sgemm's; a layer number
//                                       1-3 runs that layer alone, without the sgemm)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  bool whole_volume;  // the filter covers the unpadded volume: no scratch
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

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 11;
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("host convolution, %d repetitions, %d threads, OPENBLAS_NUM_THREADS=%s\n", repetitions,
              torvane::call_threads(), threads != nullptr ? threads : "(unset)");
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  const double peak = only == 0 ? sgemm_rate(repetitions < 5 ? repetitions : 5) : 0;
  std::printf("sgemm 4096^3: %.1f GFLOP/s\n", peak);
  std::printf("%-36s %9s %9s %9s %9s %10s %9s %10s\n", "layer", "fwd ms", "fwd GF/s", "bwd ms", "bwd GF/s",
              "f+b GF/s", "of sgemm", "scratch");
  for (const conv_case& c : kCases) {
    if (only != 0 && &c != &kCases[only - 1]) continue;
    standin::reset();
    const standin::dims_t xd(c.x, c.x + 5), fd(c.f, c.f + 5);
    const std::size_t M = c.f[4];
    mxArray* X = random_single(xd, count(c.x), 3);
    mxArray* F = random_single(fd, count(c.f), 4);
    mxArray* B = random_single({1, M}, M, 5);
    const mxArray* pad = standin::make_double({c.pad});
    const mxArray* name = standin::make_char("pad");

    mxArray* y = nullptr;
    const mxArray* fwd_in[] = {X, F, B, name, pad};
    const auto forward = [&] {
      mxArray* out[1] = {nullptr};
      mexFunction(1, out, 5, fwd_in);
      if (y != nullptr) mxDestroyArray(y);
      y = out[0];
    };
    forward();
    const std::size_t P = mxGetDimensions(y)[0] * mxGetDimensions(y)[1] * mxGetDimensions(y)[2];
    mxArray* dY = random_single(standin::dims_of(y), mxGetNumberOfElements(y), 6);
    const mxArray* bwd_in[] = {X, F, B, dY, name, pad};
    const auto backward = [&] {
      mxArray* out[3] = {nullptr, nullptr, nullptr};
      mexFunction(3, out, 6, bwd_in);
      for (mxArray* o : out) mxDestroyArray(o);
    };
    backward();

    std::vector<double> fwd_ns, bwd_ns;
    for (int r = 0; r < repetitions; ++r) {
      fwd_ns.push_back(bench::elapsed_ns(forward));
      bwd_ns.push_back(bench::elapsed_ns(backward));
    }
    const double K = double(c.f[0] * c.f[1] * c.f[2] * c.f[3]);
    const double flops = 2.0 * double(c.x[4]) * double(M) * double(P) * K;
    const double f = bench::median(fwd_ns), b = bench::median(bwd_ns);
    const double both = 3 * flops / (f + b);
    const double rows = c.whole_volume ? 0 : double(conv_block_rows(std::uint64_t(K), M, P * c.x[4]));
    std::printf("%-36s %9.2f %9.1f %9.2f %9.1f %10.1f %8.0f%% %7.2f MiB\n", c.title, f * 1e-6, flops / f, b * 1e-6,
                2 * flops / b, both, peak > 0 ? 100 * both / peak : 0.0, rows * (K + double(M)) * 4 / (1 << 20));
  }
  return 0;
}
