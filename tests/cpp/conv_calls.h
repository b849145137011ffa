// torvane_conv or torvane_convt (whichever entry point the test is linked
// with) called as a user calls it, on host arrays or gpuArrays, and its
// results held against the definition (conv_reference.h).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conv_reference.h"
#include "mex_call.h"

namespace torvane_test {

// Dimensions as the host reports them: trailing ones past the second dropped.
inline standin::dims_t matlab_dims(const size5& s) {
  standin::dims_t d(s.begin(), s.end());
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

inline mxClassID class_of(const mxArray* pa) {
  return standin::is_gpu(pa) ? mxGetClassID(standin::to_host(pa)) : mxGetClassID(pa);
}

template <std::size_t n>
const mxArray* num(const std::array<std::size_t, n>& values) {
  return num(std::vector<double>(values.begin(), values.end()));
}

// X, F, B (and dY for the backward form), then the stride, pad and
// dilation options, and the transposed convolution's outsize when given.
inline args_t conv_args(const conv_problem& p, bool backward, bool on_gpu) {
  const auto place = [on_gpu](const mxArray* a) { return on_gpu ? gpu(a) : a; };
  args_t in{place(standin::make_single(matlab_dims(p.x), p.X)), place(standin::make_single(matlab_dims(p.f), p.F)),
            place(standin::make_single({1, p.biases()}, p.B))};
  if (backward) in.push_back(place(standin::make_single(matlab_dims(p.y()), p.dY)));
  in.insert(in.end(), {str("stride"), num(p.params.stride), str("pad"), num(p.params.pad), str("dilation"),
                       num(p.params.dilation)});
  if (p.params.outsize_given()) in.insert(in.end(), {str("outsize"), num(p.params.outsize)});
  return in;
}

// Y, or dX, dF, dB, read back on the host.
using conv_outputs = std::vector<std::vector<float>>;

// One call that must succeed, leave nothing behind and return single
// arrays of the right sizes on the device of the inputs.
inline conv_outputs run_conv(const conv_problem& p, bool backward, bool on_gpu) {
  const mex_result r = call_mex(backward ? 3 : 1, conv_args(p, backward, on_gpu));
  EXPECT_TRUE(succeeds(r));
  if (r.failed) return conv_outputs(backward ? 3 : 1);
  const std::vector<standin::dims_t> sizes =
      backward ? std::vector<standin::dims_t>{matlab_dims(p.x), matlab_dims(p.f), {1, p.biases()}}
               : std::vector<standin::dims_t>{matlab_dims(p.y())};
  conv_outputs out;
  for (std::size_t i = 0; i < r.outputs.size(); ++i) {
    EXPECT_EQ(standin::is_gpu(r.outputs[i]), on_gpu) << "output " << i;
    EXPECT_EQ(class_of(r.outputs[i]), mxSINGLE_CLASS) << "output " << i;
    EXPECT_EQ(standin::dims_of(r.outputs[i]), sizes[i]) << "output " << i;
    out.push_back(contents<float>(r.outputs[i]));
  }
  return out;
}

inline std::uint32_t bits_of(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Each element within its rounding bound of the exact value (exactly equal
// when `exact`); an element no term reaches must be exactly +0.
inline ::testing::AssertionResult within_rounding(const std::vector<float>& got, const ref_values& ref, bool exact,
                                                  double slack = 1.0) {
  if (got.size() != ref.value.size()) {
    return ::testing::AssertionFailure() << got.size() << " elements instead of " << ref.value.size();
  }
  std::size_t wrong = 0;
  std::string first;
  for (std::size_t e = 0; e < got.size(); ++e) {
    const double tolerance = exact ? 0.0 : slack * ref.terms[e] * FLT_EPSILON * ref.magnitude[e];
    const bool ok = ref.reached[e] ? std::fabs(got[e] - ref.value[e]) <= tolerance : bits_of(got[e]) == 0u;
    if (!ok && wrong++ == 0) {
      first = "element " + std::to_string(e) + ": " + std::to_string(got[e]) + " instead of " +
              std::to_string(ref.value[e]) + " (tolerance " + std::to_string(tolerance) + ")";
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " of " << got.size() << " elements wrong, first " << first;
}

// Two computed results agree when each is within the bound of the exact
// value: their difference stays within twice that bound.
inline ::testing::AssertionResult agree(const std::vector<float>& a, const std::vector<float>& b,
                                        const ref_values& ref, bool exact) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " elements";
  ref_values from_b = ref;
  from_b.value.assign(b.begin(), b.end());
  return within_rounding(a, from_b, exact, 2.0);
}

}  // namespace torvane_test
