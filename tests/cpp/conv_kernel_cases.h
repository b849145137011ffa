// Every kernel of the host's direct engine that this CPU runs, forced
// through TORVANE_KERNEL as a user would, against the definition on a
// table of shapes (ragged tiles along every dimension, pads at every
// edge, strides and dilations 1-3, map counts off the tiles' lanes, rows
// that AVX-512's run kernel holds in its lanes, one
// and several instances, the fully-connected shape and the smallest ones
// that the products keep), and the same bits at one thread and at the
// machine's count for each kernel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "conv/direct/isa.h"
#include "conv_calls.h"
#include "thread_env.h"

namespace torvane_test {

// TORVANE_KERNEL set for a scope, and restored after it.
class kernel_env {
 public:
  explicit kernel_env(const char* value) {
    if (const char* old = std::getenv("TORVANE_KERNEL")) old_ = old;
    setenv("TORVANE_KERNEL", value, 1);
  }
  ~kernel_env() {
    if (old_) {
      setenv("TORVANE_KERNEL", old_->c_str(), 1);
    } else {
      unsetenv("TORVANE_KERNEL");
    }
  }
  kernel_env(const kernel_env&) = delete;
  kernel_env& operator=(const kernel_env&) = delete;

 private:
  std::optional<std::string> old_;
};

struct kernel_case {
  const char* name;
  // Dims 1-3 and instances of the call's X (its maps are the filter's);
  // F [F1 F2 F3 C M].
  size5 x, f;
  conv_params params;
};

// Shapes for both layers: X's maps are F's C for the convolution, its M
// for the transposed one.
inline const std::vector<kernel_case>& kernel_cases(bool transposed) {
  static const std::vector<kernel_case> both = {
      {"pad 1, ragged tiles, 5 maps to 7, 3 instances", {13, 11, 9, 0, 3}, {3, 3, 3, 5, 7}, {{1, 1, 1}, {1, 1, 1, 1, 1, 1}}},
      {"stride 2, asymmetric pads, 17 maps, 1 instance", {15, 12, 11, 0, 1}, {3, 3, 2, 3, 17},
       {{2, 2, 2}, {2, 0, 1, 2, 0, 1}}},
      {"strides 3 2 1, dilations 2 1 3", {19, 13, 14, 0, 2}, {3, 2, 3, 4, 9}, {{3, 2, 1}, {1, 2, 0, 1, 3, 3}, {2, 1, 3}}},
      {"dilation 3, pads beyond the filter's reach", {16, 14, 12, 0, 2}, {2, 3, 2, 2, 5},
       {{1, 1, 1}, {4, 4, 0, 3, 2, 2}, {3, 3, 3}}},
      {"1x1x1 filter, 33 maps to 31", {10, 7, 5, 0, 2}, {1, 1, 1, 33, 31}, {}},
      {"stride 3 past a filter of 2", {14, 10, 9, 0, 2}, {2, 2, 2, 3, 6}, {{3, 3, 3}, {0, 0, 1, 1, 0, 0}}},
      {"few positions: the products' blocks", {3, 4, 3, 0, 3}, {2, 3, 3, 2, 4}, {{1, 1, 1}, {0, 0, 1, 0, 0, 0}}},
      {"windows too wide for the engine, dilation 8 dividing the outputs: the residues", {16, 16, 16, 0, 2},
       {3, 3, 3, 16, 6}, {{1, 1, 1}, {8, 8, 7, 9, 5, 11}, {8, 8, 8}}},
      {"rows of 64 at unit stride along dim 1, 6 maps to 13", {64, 5, 4, 0, 2}, {3, 3, 2, 6, 13},
       {{1, 1, 1}, {1, 1, 1, 1, 0, 1}}},
      {"rows of 32, strides 1 2 3, dilation 2 along dim 1, 9 maps to 16", {32, 9, 10, 0, 1}, {3, 2, 2, 9, 16},
       {{1, 2, 3}, {2, 2, 0, 1, 1, 0}, {2, 1, 1}}},
  };
  static const std::vector<kernel_case> conv = [] {
    std::vector<kernel_case> t = both;
    t.push_back({"fully connected", {4, 4, 4, 0, 5}, {4, 4, 4, 3, 6}, {}});
    // Windows wide enough that the forward pass runs as residues, which
    // it reads and writes in place where d divides X and the lower pads:
    // of X itself, with other residues along dims 2 and 3; and of the
    // subsampled volume of a strided layer.
    t.push_back({"dilations 8 8 4 dividing X and the pads: residues in place", {16, 16, 8, 0, 2}, {3, 3, 3, 5, 7},
                 {{1, 1, 1}, {8, 8, 8, 8, 4, 4}, {8, 8, 4}}});
    t.push_back({"rows of 32 (the run kernel's), 68 maps at dilation 4 along dims 2 and 3: residues in place",
                 {32, 8, 8, 0, 1}, {3, 3, 3, 68, 8}, {{1, 1, 1}, {1, 1, 4, 4, 4, 4}, {1, 4, 4}}});
    t.push_back({"stride 2 under dilation 8, 24 maps: residues of the subsampled volume", {16, 16, 16, 0, 2},
                 {3, 3, 3, 24, 8}, {{2, 2, 2}, {8, 8, 8, 8, 8, 8}, {8, 8, 8}}});
    return t;
  }();
  static const std::vector<kernel_case> convt = [] {
    std::vector<kernel_case> t = both;
    t.push_back({"fully connected", {1, 1, 1, 0, 5}, {4, 4, 4, 3, 6}, {}});
    return t;
  }();
  return transposed ? convt : conv;
}

inline void expect_every_kernel_matches_the_definition(bool transposed) {
  using torvane::direct::isa;
  const int machine = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  for (const isa set : {isa::portable, isa::avx2, isa::avx512}) {
    if (!torvane::direct::cpu_runs(set)) continue;
    const kernel_env env(torvane::direct::isa_name(set));
    std::mt19937 rng(11);
    for (const kernel_case& c : kernel_cases(transposed)) {
      SCOPED_TRACE(std::string(torvane::direct::isa_name(set)) + ": " + c.name);
      size5 x = c.x;
      x[3] = transposed ? c.f[4] : c.f[3];
      const conv_problem p = random_problem(x, c.f, c.params, fill::reals, rng, transposed);
      for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        conv_outputs one, many;
        {
          const thread_env threads(1);
          one = run_conv(p, backward, false);
        }
        EXPECT_EQ(torvane::direct::active_isa(), set) << "the call did not take the forced kernel";
        {
          const thread_env threads(machine);
          many = run_conv(p, backward, false);
        }
        if (backward) {
          const ref_backward ref = reference_backward(p);
          EXPECT_TRUE(within_rounding(one[0], ref.dX, false)) << "dX";
          EXPECT_TRUE(within_rounding(one[1], ref.dF, false)) << "dF";
          EXPECT_TRUE(within_rounding(one[2], ref.dB, false)) << "dB";
        } else {
          EXPECT_TRUE(within_rounding(one[0], reference_forward(p), false)) << "Y";
        }
        for (std::size_t i = 0; i < one.size(); ++i) {
          const bool same = many[i].size() == one[i].size() &&
                            std::memcmp(many[i].data(), one[i].data(), one[i].size() * sizeof(float)) == 0;
          EXPECT_TRUE(same) << "output " << i << " at " << machine << " threads differs from one thread's";
        }
      }
    }
  }
}

}  // namespace torvane_test
