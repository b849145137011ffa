#include "conv/subsampled_form.h"

#include <algorithm>

#include "support/parallel.h"
#include "support/prefetch.h"
#include "support/strided_rows.h"

namespace {

std::uint64_t residue(const conv_geometry& g, int i) {
  // The remainder of a negative number is negative or zero in C++, hence the added s: lower 1 at
  // stride 2 gives -1, then 1.
  const auto s = static_cast<std::int64_t>(g.stride[i]);
  return static_cast<std::uint64_t>(((-g.lower[i]) % s + s) % s);
}

}  // namespace

bool reads_one_residue(const conv_geometry& g) {
  bool strided = false;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t s = g.stride[i];
    // A residue at or past the volume's end has no elements, and would wrap the unsigned size in
    // subsampled_geometry.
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
    // Rounds up: 7 elements from residue 1 at stride 2 give (7 - 1 + 1) / 2 = 3, namely 1, 3 and
    // 5.
    h.szX[i] = (g.szX[i] - first[i] + s - 1) / s;
    h.stride[i] = 1;
    h.dilation[i] = g.szF[i] == 1 ? 1 : g.dilation[i] / s;
    // The division is exact, also for a negative lower, because first is -lower modulo s.
    h.lower[i] = (g.lower[i] + static_cast<std::int64_t>(first[i])) / static_cast<std::int64_t>(s);
    h.x_instance *= h.szX[i];
  }
  return h;
}

namespace {

// The copy from X asks for the lines of the row this many rows ahead of
// the one it copies, at most kAheadBytes of them: where dims 2 and 3 are
// strided, the rows it reads lie pages apart, which the CPU's own
// prefetchers do not cross. On a strided dilated layer's X of 8 MiB, just
// out of the caches, the copy's rows took 0.11 ms asked for ahead, 0.43 ms
// not.
constexpr std::uint64_t kRowsAhead = 32;
constexpr std::uint64_t kAheadBytes = 256;

// A row of the subsampled volume: its map (of an instance) and its place
// along dims 2 and 3.
struct residue_row {
  std::uint64_t map = 0, k2 = 0, k3 = 0;
  void next(const conv_geometry& h) {
    if (++k2 < h.szX[1]) return;
    k2 = 0;
    if (++k3 < h.szX[2]) return;
    k3 = 0;
    ++map;
  }
};

// Walks the subsampled volume h and its elements r + s k in g's volume,
// one map of one instance per item, row by row: fn(first element of the
// row in g's volume, its step there, first of h's, the row's elements,
// first element in g's volume of the row kRowsAhead rows on in the walk,
// or -1 past the last map).
template <typename Fn>
void for_each_residue_row(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, Fn fn) {
  const std::uint64_t V = g.szX[0] * g.szX[1] * g.szX[2], Vh = h.szX[0] * h.szX[1] * h.szX[2];
  const std::uint64_t rows = h.szX[1] * h.szX[2];
  const auto maps = static_cast<std::int64_t>(g.szX[3] * g.N);
  const auto start = [&](const residue_row& r) {
    return static_cast<std::int64_t>(r.map * V + first[0] +
                                     g.szX[0] * (first[1] + g.stride[1] * r.k2 +
                                                 g.szX[1] * (first[2] + g.stride[2] * r.k3)));
  };
  torvane::parallel_for(maps, 1, torvane::loop_threads(maps), [&](int, std::int64_t map, std::int64_t) {
    residue_row row, ahead;
    row.map = ahead.map = static_cast<std::uint64_t>(map);
    for (std::uint64_t i = 0; i < kRowsAhead; ++i) ahead.next(h);
    std::uint64_t at = static_cast<std::uint64_t>(map) * Vh;
    for (std::uint64_t r = 0; r < rows; ++r, at += h.szX[0]) {
      const std::int64_t later = ahead.map < static_cast<std::uint64_t>(maps) ? start(ahead) : -1;
      fn(start(row), static_cast<std::int64_t>(g.stride[0]), at, h.szX[0], later);
      row.next(h);
      ahead.next(h);
    }
  });
}

}  // namespace

void subsample(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, const float* X,
               float* out) {
  const std::uint64_t ahead_bytes = std::min<std::uint64_t>(sizeof(float) * g.szX[0] * g.stride[1], kAheadBytes);
  for_each_residue_row(g, first, h,
                       [&](std::int64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n, std::int64_t later) {
                         if (later >= 0) torvane::prefetch_lines(X + later, ahead_bytes);
                         torvane::gather_row(X + e, step, out + k, n);
                       });
}

void unsubsample(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, const float* in,
                 float* dX) {
  for_each_residue_row(g, first, h, [&](std::int64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n,
                                        std::int64_t) { torvane::scatter_row(in + k, dX + e, step, n); });
}
