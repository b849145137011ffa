// The three products of a direct convolution written plainly from their
// definitions, in double, over the engine's geometry record (any stride,
// pad and dilation):
//
//   Y(y, m, n)  = B(m) + sum over c, f of F(f, c, m) * X(y.*s - p + f.*d, c, n)
//   dX(x, c, n) = B(c) + sum of F(f, c, m) * dY(y, m, n) over y, m, f with y.*s - p + f.*d = x
//   dF(f, c, m) = sum over n, y of X(y.*s - p + f.*d, c, n) * dY(y, m, n)
//
// with X outside the volume counting as 0 (B empty: no bias).
#pragma once

#include <cstdint>
#include <vector>

#include "conv/direct/geometry.h"

namespace torvane_test {

// fn(volume index, output index, filter index) for every term of one
// instance-free map pair: indices of x, y and f positions only.
template <typename Fn>
void for_each_tap(const torvane::direct::geometry& g, Fn fn) {
  for (std::int64_t y3 = 0; y3 < g.y[2]; ++y3)
    for (std::int64_t y2 = 0; y2 < g.y[1]; ++y2)
      for (std::int64_t y1 = 0; y1 < g.y[0]; ++y1)
        for (std::int64_t f3 = 0; f3 < g.f[2]; ++f3)
          for (std::int64_t f2 = 0; f2 < g.f[1]; ++f2)
            for (std::int64_t f1 = 0; f1 < g.f[0]; ++f1) {
              const std::int64_t y[3] = {y1, y2, y3}, f[3] = {f1, f2, f3};
              std::int64_t x[3];
              bool inside = true;
              for (int i = 0; i < 3; ++i) {
                x[i] = y[i] * g.stride[i] - g.pad[i] + f[i] * g.dilation[i];
                inside = inside && x[i] >= 0 && x[i] < g.x[i];
              }
              if (!inside) continue;
              fn(x[0] + g.x[0] * (x[1] + g.x[1] * x[2]), y1 + g.y[0] * (y2 + g.y[1] * y3),
                 f1 + g.f[0] * (f2 + g.f[1] * f3));
            }
}

inline std::vector<double> reference_forward(const torvane::direct::geometry& g, const std::vector<float>& X,
                                             const std::vector<float>& F, const std::vector<float>& B) {
  const std::int64_t V = torvane::direct::volume_positions(g), P = torvane::direct::output_positions(g);
  const std::int64_t T = torvane::direct::taps(g);
  std::vector<double> Y(static_cast<std::size_t>(P * g.M * g.N));
  for (std::int64_t n = 0; n < g.N; ++n)
    for (std::int64_t m = 0; m < g.M; ++m) {
      double* y = Y.data() + P * (m + g.M * n);
      if (!B.empty()) std::fill(y, y + P, double{B[m]});
      for (std::int64_t c = 0; c < g.C; ++c) {
        const float* x = X.data() + V * (c + g.C * n);
        const float* f = F.data() + T * (c + g.C * m);
        for_each_tap(g, [&](std::int64_t xi, std::int64_t yi, std::int64_t fi) { y[yi] += double{f[fi]} * x[xi]; });
      }
    }
  return Y;
}

inline std::vector<double> reference_transposed(const torvane::direct::geometry& g, const std::vector<float>& dY,
                                                const std::vector<float>& F, const std::vector<float>& B) {
  const std::int64_t V = torvane::direct::volume_positions(g), P = torvane::direct::output_positions(g);
  const std::int64_t T = torvane::direct::taps(g);
  std::vector<double> dX(static_cast<std::size_t>(V * g.C * g.N));
  for (std::int64_t n = 0; n < g.N; ++n)
    for (std::int64_t c = 0; c < g.C; ++c) {
      double* x = dX.data() + V * (c + g.C * n);
      if (!B.empty()) std::fill(x, x + V, double{B[c]});
      for (std::int64_t m = 0; m < g.M; ++m) {
        const float* y = dY.data() + P * (m + g.M * n);
        const float* f = F.data() + T * (c + g.C * m);
        for_each_tap(g, [&](std::int64_t xi, std::int64_t yi, std::int64_t fi) { x[xi] += double{f[fi]} * y[yi]; });
      }
    }
  return dX;
}

inline std::vector<double> reference_filter_grad(const torvane::direct::geometry& g, const std::vector<float>& X,
                                                 const std::vector<float>& dY) {
  const std::int64_t V = torvane::direct::volume_positions(g), P = torvane::direct::output_positions(g);
  const std::int64_t T = torvane::direct::taps(g);
  std::vector<double> dF(static_cast<std::size_t>(T * g.C * g.M));
  for (std::int64_t m = 0; m < g.M; ++m)
    for (std::int64_t c = 0; c < g.C; ++c) {
      double* f = dF.data() + T * (c + g.C * m);
      for (std::int64_t n = 0; n < g.N; ++n) {
        const float* x = X.data() + V * (c + g.C * n);
        const float* y = dY.data() + P * (m + g.M * n);
        for_each_tap(g, [&](std::int64_t xi, std::int64_t yi, std::int64_t fi) { f[fi] += double{x[xi]} * y[yi]; });
      }
    }
  return dF;
}

}  // namespace torvane_test
