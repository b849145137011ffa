// The rates the benchmarks compare with, measured in the same run: a
// 4096^3 sgemm of the BLAS in the process at a given thread count (through
// OpenBLAS's thread control, when the process has it), and the machine's
// peak: a loop of independent FMAs on each of `threads` threads at once.
#pragma once

#include <dlfcn.h>

#include <thread>
#include <vector>

#include "bench_clock.h"
#include "support/blas_api.h"

namespace bench {

// GFLOP/s of a 4096^3 sgemm, median of `repetitions`; 0 when the BLAS's
// threads cannot be set and threads > 1.
inline double sgemm_gflops(int threads, int repetitions) {
  using set_fn = void (*)(int);
  const auto set = reinterpret_cast<set_fn>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (set == nullptr && threads > 1) return 0;
  if (set != nullptr) set(threads);
  constexpr int n = 4096;
  std::vector<float> a = random_values(std::size_t{n} * n, 1), b = random_values(std::size_t{n} * n, 2);
  std::vector<float> c(std::size_t{n} * n);
  const auto run = [&] { torvane::sgemm("n", "n", n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n); };
  run();
  std::vector<double> ns;
  for (int r = 0; r < repetitions; ++r) ns.push_back(elapsed_ns(run));
  escape(c.data());
  if (set != nullptr) set(1);
  return 2.0 * n * n * n / median(ns);
}

// fma_loop(iterations) runs 16 * lanes * 2 * iterations flops of
// independent FMAs and returns a value that depends on all of them.
template <typename Loop>
double peak_gflops(Loop fma_loop, double flops_per_iteration, int threads) {
  constexpr long kIterations = 20000000;
  std::vector<double> sink(static_cast<std::size_t>(threads));
  const double ns = elapsed_ns([&] {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back([&, t] { sink[std::size_t(t)] = fma_loop(kIterations); });
    sink[0] = fma_loop(kIterations);
    for (std::thread& th : pool) th.join();
  });
  escape(sink.data());
  return flops_per_iteration * double(kIterations) * threads / ns;
}

}  // namespace bench
