// Host matrix products through the module's wrappers, timed beside the same
// BLAS sgemm called directly with the same operands, at the shapes the
// convolution gives them. Calls are interleaved (the order alternates per
// repetition) and repeated; every figure is a median. The ratio is the
// median of wrapper / direct over neighbouring pairs of runs, which share
// the machine's state: the wrappers' overhead. A tiny product, timed in
// batches, shows that overhead per call in nanoseconds.
//
//   gemm_bench [repetitions]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_clock.h"
#include "support/blas_api.h"
#include "support/cpu_gemm.h"

namespace {

using gemm_fn = void (*)(const mat_view&, const mat_view&, const mat_view&, bool);

struct gemm_case {
  const char* title;
  gemm_fn wrapper;
  bool trans_a, trans_b;
  std::uint64_t a_rows, a_cols, b_rows, b_cols;
  int batch;  // calls per timed run
};

// P = 32768 output positions, K = 432 (a 3x3x3 window over 16 maps),
// M = 32 output maps; the fully-connected layer has K = M = 4096.
constexpr std::uint64_t P = 32768, K = 432, M = 32, FC = 4096, N = 64;

const gemm_case kCases[] = {
    {"conv fwd   Y  = convmat * F     (nn)", cpu_gemm_nn, false, false, P, K, K, M, 1},
    {"conv bwd   dF = convmat' * dY   (tn)", cpu_gemm_tn, true, false, P, K, P, M, 1},
    {"conv bwd   dC = dY * F'         (nt)", cpu_gemm_nt, false, true, P, M, K, M, 1},
    {"fc   1 x 4096 * 4096 x 4096     (nn)", cpu_gemm_nn, false, false, 1, FC, FC, FC, 1},
    {"fc   Y  = F' * X, N = 64        (tn)", cpu_gemm_tn, true, false, FC, FC, FC, N, 1},
    {"tiny 4 x 4 * 4 x 4, per call    (nn)", cpu_gemm_nn, false, false, 4, 4, 4, 4, 10000},
};

struct result {
  double wrapper_ns, direct_ns, ratio, flops;  // times per call
};

result measure(const gemm_case& c, int repetitions) {
  std::vector<float> a = bench::random_values(c.a_rows * c.a_cols, 1);
  std::vector<float> b = bench::random_values(c.b_rows * c.b_cols, 2);
  // The direct call's sizes, written out from the operands' shapes.
  const auto m = static_cast<torvane::blas_int>(c.trans_a ? c.a_cols : c.a_rows);
  const auto k = static_cast<torvane::blas_int>(c.trans_a ? c.a_rows : c.a_cols);
  const auto n = static_cast<torvane::blas_int>(c.trans_b ? c.b_rows : c.b_cols);
  std::vector<float> out(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));

  const mat_view A{a.data(), c.a_rows, c.a_cols};
  const mat_view B{b.data(), c.b_rows, c.b_cols};
  const mat_view C{out.data(), static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n)};
  const auto through_wrapper = [&] {
    for (int i = 0; i < c.batch; ++i) c.wrapper(A, B, C, true);
  };
  const auto direct = [&] {
    for (int i = 0; i < c.batch; ++i) {
      torvane::sgemm(c.trans_a ? "t" : "n", c.trans_b ? "t" : "n", m, n, k, 1.0f, a.data(),
                     static_cast<torvane::blas_int>(c.a_rows), b.data(),
                     static_cast<torvane::blas_int>(c.b_rows), 0.0f, out.data(), m);
    }
  };

  through_wrapper();  // warm caches and the BLAS thread pool
  direct();
  std::vector<double> wrapper_ns, direct_ns, ratios;
  for (int r = 0; r < repetitions; ++r) {
    if (r % 2 == 0) {
      wrapper_ns.push_back(bench::elapsed_ns(through_wrapper));
      direct_ns.push_back(bench::elapsed_ns(direct));
    } else {
      direct_ns.push_back(bench::elapsed_ns(direct));
      wrapper_ns.push_back(bench::elapsed_ns(through_wrapper));
    }
    ratios.push_back(wrapper_ns.back() / direct_ns.back());
    bench::escape(out.data());
  }
  return {bench::median(wrapper_ns) / c.batch, bench::median(direct_ns) / c.batch, bench::median(ratios),
          2.0 * m * n * k};
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 31;
  const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
  std::printf("host products, %d interleaved repetitions, OPENBLAS_NUM_THREADS=%s\n", repetitions,
              threads != nullptr ? threads : "(unset)");
  std::printf("%-38s %13s %13s %9s %10s\n", "product", "wrapper us", "direct us", "ratio", "GFLOP/s");
  for (const gemm_case& c : kCases) {
    const result r = measure(c, repetitions);
    std::printf("%-38s %13.3f %13.3f %9.4f %10.1f\n", c.title, r.wrapper_ns * 1e-3, r.direct_ns * 1e-3,
                r.ratio, r.flops / r.wrapper_ns);
  }
  return 0;
}
