// A plainly written 3-D max pooling to check the module against: one small
// loop per output element, every window position tested against the
// bounds of X. It shares no code with the module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "standin/mex_host.h"

namespace torvane_test {

using sizes5_t = std::array<std::int64_t, 5>;

struct pool_params {
  std::array<std::int64_t, 3> pool{2, 2, 2};
  std::array<std::int64_t, 3> stride{2, 2, 2};
  std::array<std::int64_t, 6> pad{0, 0, 0, 0, 0, 0};  // lower 1, higher 1, lower 2, ...
};

// The first five sizes of an array, a missing one counting as 1.
inline sizes5_t five_sizes(const standin::dims_t& dims) {
  sizes5_t s{1, 1, 1, 1, 1};
  for (std::size_t d = 0; d < dims.size() && d < 5; ++d) s[d] = static_cast<std::int64_t>(dims[d]);
  return s;
}

// Dimensions as MATLAB reports them: trailing singletons past the second dropped.
inline standin::dims_t matlab_dims(const sizes5_t& s) {
  standin::dims_t d(s.begin(), s.end());
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

inline std::int64_t count_of(const sizes5_t& s) { return s[0] * s[1] * s[2] * s[3] * s[4]; }

struct pooled {
  sizes5_t size;
  std::vector<float> y;
  std::vector<std::int32_t> ind;  // 1-based into the whole of X
};

// Forward pass. The caller makes sure that every window fits the padded X.
// Only the first size(X,4) * size(X,5) slices of X are pooled.
inline pooled reference_forward(const standin::dims_t& x_dims, const std::vector<float>& x, const pool_params& p) {
  const sizes5_t xs = five_sizes(x_dims);
  pooled out;
  for (int d = 0; d < 3; ++d) {
    const std::int64_t padded = xs[d] + p.pad[2 * d] + p.pad[2 * d + 1];
    out.size[d] = (padded - p.pool[d]) / p.stride[d] + 1;
  }
  out.size[3] = xs[3];
  out.size[4] = xs[4];

  for (std::int64_t n5 = 0; n5 < out.size[4]; ++n5)
    for (std::int64_t n4 = 0; n4 < out.size[3]; ++n4)
      for (std::int64_t o3 = 0; o3 < out.size[2]; ++o3)
        for (std::int64_t o2 = 0; o2 < out.size[1]; ++o2)
          for (std::int64_t o1 = 0; o1 < out.size[0]; ++o1) {
            float best = -1e20f;
            std::int32_t best_ind = -42;  // what a window that chooses nothing reports
            for (std::int64_t q3 = 0; q3 < p.pool[2]; ++q3)
              for (std::int64_t q2 = 0; q2 < p.pool[1]; ++q2)
                for (std::int64_t q1 = 0; q1 < p.pool[0]; ++q1) {
                  const std::int64_t i1 = o1 * p.stride[0] - p.pad[0] + q1;
                  const std::int64_t i2 = o2 * p.stride[1] - p.pad[2] + q2;
                  const std::int64_t i3 = o3 * p.stride[2] - p.pad[4] + q3;
                  if (i1 < 0 || i1 >= xs[0]) continue;
                  if (i2 < 0 || i2 >= xs[1]) continue;
                  if (i3 < 0 || i3 >= xs[2]) continue;
                  const std::int64_t at = i1 + xs[0] * (i2 + xs[1] * (i3 + xs[2] * (n4 + xs[3] * n5)));
                  const float v = x[static_cast<std::size_t>(at)];
                  // Equal values replace the choice; NaN never compares true.
                  if (v >= best) {
                    best = v;
                    best_ind = static_cast<std::int32_t>(at + 1);
                  }
                }
            out.y.push_back(best);
            out.ind.push_back(best_ind);
          }
  return out;
}

// Size of X that the backward pass infers from dY: the smallest extent that
// yields size(dY, d) windows.
inline sizes5_t reference_inferred_sizes(const sizes5_t& dy, const pool_params& p) {
  sizes5_t s = dy;
  for (int d = 0; d < 3; ++d) {
    s[d] = dy[d] == 0 ? 0 : (dy[d] - 1) * p.stride[d] + p.pool[d] - p.pad[2 * d] - p.pad[2 * d + 1];
  }
  return s;
}

// Backward pass: each dY element is added, in order, to the dX element its
// index names; indices outside 1 ... dx_count are skipped.
inline std::vector<float> reference_backward(std::size_t dx_count, const std::vector<float>& dy,
                                             const std::vector<std::int32_t>& ind) {
  std::vector<float> dx(dx_count, 0.0f);
  for (std::size_t i = 0; i < dy.size(); ++i) {
    const std::int64_t target = static_cast<std::int64_t>(ind[i]) - 1;
    if (target < 0 || target >= static_cast<std::int64_t>(dx_count)) continue;
    dx[static_cast<std::size_t>(target)] += dy[i];
  }
  return dx;
}

// The options that select p, as a caller passes them.
inline std::vector<const mxArray*> option_args(const pool_params& p) {
  auto as_double = [](auto first, auto last) { return std::vector<double>(first, last); };
  return {standin::make_char("pool"),   standin::make_double(as_double(p.pool.begin(), p.pool.end())),
          standin::make_char("stride"), standin::make_double(as_double(p.stride.begin(), p.stride.end())),
          standin::make_char("pad"),    standin::make_double(as_double(p.pad.begin(), p.pad.end()))};
}

}  // namespace torvane_test
