// Runs one call at every thread count of thread_counts() and compares
// every output, byte for byte, with the call on one thread.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mex_call.h"
#include "thread_env.h"

namespace torvane_test {

inline std::vector<unsigned char> bytes_of(const mxArray* a) {
  const auto* p = static_cast<const unsigned char*>(mxGetData(a));
  return std::vector<unsigned char>(p, p + mxGetNumberOfElements(a) * mxGetElementSize(a));
}

// The outputs of one call at `threads` threads, as bytes; fails the test
// when the call does not succeed.
inline std::vector<std::vector<unsigned char>> outputs_at(int threads, int nlhs, const args_t& in) {
  const thread_env env(threads);
  const mex_result r = call_mex(nlhs, in);
  EXPECT_TRUE(succeeds(r));
  std::vector<std::vector<unsigned char>> out;
  for (mxArray* o : r.outputs) {
    out.push_back(o != nullptr ? bytes_of(o) : std::vector<unsigned char>{});
    if (o != nullptr) mxDestroyArray(o);
  }
  return out;
}

inline void expect_same_bits_at_every_thread_count(int nlhs, const args_t& in) {
  const auto one = outputs_at(1, nlhs, in);
  for (int threads : thread_counts()) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const auto many = outputs_at(threads, nlhs, in);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_FALSE(one[i].empty()) << "output " << i;
      EXPECT_TRUE(many[i] == one[i]) << "output " << i << " differs from one thread's";
    }
  }
}

// Random values with ties (few levels), NaN and -Inf sprinkled in.
inline std::vector<float> awkward_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> level(-8, 8);
  std::uniform_real_distribution<float> any(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned r = gen() % 100;
    v[i] = r == 0 ? std::nanf("") : r == 1 ? -INFINITY : r < 40 ? 0.25f * static_cast<float>(level(gen)) : any(gen);
  }
  return v;
}

inline std::size_t numel(const standin::dims_t& d) {
  std::size_t n = 1;
  for (std::size_t s : d) n *= s;
  return n;
}

}  // namespace torvane_test
