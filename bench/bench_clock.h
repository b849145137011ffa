// Helpers shared by the benchmarks: wall time of one run, the median of
// repeated runs, a barrier that keeps measured work from being optimised
// away, and seeded random inputs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

template <typename Work>
double elapsed_ns(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto stop = std::chrono::steady_clock::now();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
}

inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), mid, samples.end());
  return *mid;
}

// Hands p to a function the compiler cannot see through (it is called by a
// volatile pointer), so stores into the memory behind p must happen, even
// just before a free.
inline void ignore(const void*) {}
inline void (*volatile escape)(const void*) = ignore;

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> random_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

}  // namespace bench
