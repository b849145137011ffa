#include "conv/subsampled_form.h"

#include "support/parallel.h"
#include "support/strided_rows.h"

namespace {

std::uint64_t residue(const conv_geometry& g, int i) {
  const auto s = static_cast<std::int64_t>(g.stride[i]);
  return static_cast<std::uint64_t>(((-g.lower[i]) % s + s) % s);
}

}  // namespace

bool reads_one_residue(const conv_geometry& g) {
  bool strided = false;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t s = g.stride[i];
    if (s == 0 || (g.szF[i] != 1 && g.dilation[i] % s != 0) || residue(g, i) >= g.szX[i]) return false;
    strided = strided || s > 1;
  }
  return strided;
}

conv_geometry subsampled_geometry(const conv_geometry& g, std::uint64_t first[3]) {
  conv_geometry h = g;
  h.x_instance = g.szX[3];
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t s = g.stride[i];
    first[i] = residue(g, i);
    h.szX[i] = (g.szX[i] - first[i] + s - 1) / s;
    h.stride[i] = 1;
    h.dilation[i] = g.szF[i] == 1 ? 1 : g.dilation[i] / s;
    h.lower[i] = (g.lower[i] + static_cast<std::int64_t>(first[i])) / static_cast<std::int64_t>(s);
    h.x_instance *= h.szX[i];
  }
  return h;
}

namespace {

// Walks the subsampled volume h and its elements r + s k in g's volume,
// one map of one instance per item, row by row: fn(first element of the
// row in g's map, its step there, first of h's, the row's elements).
template <typename Fn>
void for_each_residue_row(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, Fn fn) {
  const std::uint64_t V = g.szX[0] * g.szX[1] * g.szX[2], Vh = h.szX[0] * h.szX[1] * h.szX[2];
  const auto maps = static_cast<std::int64_t>(g.szX[3] * g.N);
  torvane::parallel_for(maps, 1, torvane::loop_threads(maps), [&](int, std::int64_t map, std::int64_t) {
    std::uint64_t at = static_cast<std::uint64_t>(map) * Vh;
    const std::uint64_t base = static_cast<std::uint64_t>(map) * V + first[0];
    for (std::uint64_t k3 = 0; k3 < h.szX[2]; ++k3) {
      for (std::uint64_t k2 = 0; k2 < h.szX[1]; ++k2, at += h.szX[0]) {
        const std::uint64_t row =
            base + g.szX[0] * (first[1] + g.stride[1] * k2 + g.szX[1] * (first[2] + g.stride[2] * k3));
        fn(row, static_cast<std::int64_t>(g.stride[0]), at, h.szX[0]);
      }
    }
  });
}

}  // namespace

void subsample(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, const float* X,
               float* out) {
  for_each_residue_row(g, first, h, [&](std::uint64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n) {
    torvane::gather_row(X + e, step, out + k, n);
  });
}

void unsubsample(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, const float* in,
                 float* dX) {
  for_each_residue_row(g, first, h, [&](std::uint64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n) {
    torvane::scatter_row(in + k, dX + e, step, n);
  });
}
