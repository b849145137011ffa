// Runs the module's passes through mexFunction and compares what came back
// with the reference, on whichever device the inputs live.
#pragma once

#include <cstdint>
#include <vector>

#include "mex_call.h"
#include "pool_cases.h"
#include "reference_pool.h"

namespace torvane_test {

// [Y, ind] = torvane(X, options...) with X on the host or on the GPU.
inline mex_result run_forward(const pool_case& c, bool on_gpu) {
  const mxArray* x = standin::make_single(c.x_dims, c.x);
  args_t in = {on_gpu ? gpu(x) : x};
  const args_t options = option_args(c.params);
  in.insert(in.end(), options.begin(), options.end());
  return call_mex(2, in);
}

// dX = torvane(dY, ind, szX, options...) with dY and ind on one device.
inline mex_result run_backward(const sizes5_t& y_sizes, const std::vector<float>& dy,
                               const std::vector<std::int32_t>& ind, const sizes5_t& x_sizes,
                               const pool_params& p, bool on_gpu) {
  const standin::dims_t y_dims = matlab_dims(y_sizes);
  const mxArray* dy_array = standin::make_single(y_dims, dy);
  const mxArray* ind_array = standin::make_int32(y_dims, ind);
  args_t in = {on_gpu ? gpu(dy_array) : dy_array, on_gpu ? gpu(ind_array) : ind_array,
               num(std::vector<double>(x_sizes.begin(), x_sizes.end()))};
  const args_t options = option_args(p);
  in.insert(in.end(), options.begin(), options.end());
  return call_mex(1, in);
}

// Y and ind equal the reference element for element, sizes included.
inline ::testing::AssertionResult matches_forward(const mex_result& r, const pooled& expected) {
  if (::testing::AssertionResult ok = succeeds(r); !ok) return ok;
  const standin::dims_t dims = matlab_dims(expected.size);
  for (const mxArray* out : r.outputs) {
    if (standin::dims_of(out) != dims) {
      return ::testing::AssertionFailure() << "output of size " << ::testing::PrintToString(standin::dims_of(out))
                                           << " instead of " << ::testing::PrintToString(dims);
    }
  }
  const std::vector<float> y = contents<float>(r.outputs[0]);
  const std::vector<std::int32_t> ind = contents<std::int32_t>(r.outputs[1]);
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (y[i] != expected.y[i] || ind[i] != expected.ind[i]) {
      return ::testing::AssertionFailure() << "element " << i << ": Y " << y[i] << ", ind " << ind[i]
                                           << " instead of Y " << expected.y[i] << ", ind " << expected.ind[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// dX has the given sizes and equals the reference sum element for element.
inline ::testing::AssertionResult matches_backward(const mex_result& r, const sizes5_t& dx_sizes,
                                                   const std::vector<float>& dy, const std::vector<std::int32_t>& ind) {
  if (::testing::AssertionResult ok = succeeds(r); !ok) return ok;
  const standin::dims_t dims = matlab_dims(dx_sizes);
  if (standin::dims_of(r.outputs[0]) != dims) {
    return ::testing::AssertionFailure() << "dX of size " << ::testing::PrintToString(standin::dims_of(r.outputs[0]))
                                         << " instead of " << ::testing::PrintToString(dims);
  }
  const std::vector<float> dx = contents<float>(r.outputs[0]);
  const std::vector<float> expected = reference_backward(static_cast<std::size_t>(count_of(dx_sizes)), dy, ind);
  for (std::size_t i = 0; i < dx.size(); ++i) {
    if (dx[i] != expected[i]) {
      return ::testing::AssertionFailure() << "dX element " << i << " is " << dx[i] << " instead of " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace torvane_test
