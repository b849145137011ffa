// The sizes of one direct convolution, taken from the arrays on the calling
// thread: the passes read nothing else, so they run in worker threads.
//
// Arrays are column-major: the volume X (or dX) is x1 x x2 x x3 x C x N,
// the output Y (or dY) y1 x y2 x y3 x M x N, the filter F f1 x f2 x f3 x
// C x M. With 0-based coordinates, output position y meets volume
// position y.*stride - pad + f.*dilation through tap f; positions outside
// the volume count as 0. The transposed convolution has the same record:
// its input is the output side (M maps), its output the volume side.
#pragma once

#include <cstdint>

namespace torvane::direct {

struct geometry {
  std::int64_t x[3];         // volume positions along dims 1-3
  std::int64_t y[3];         // output positions along dims 1-3
  std::int64_t f[3];         // filter taps along dims 1-3
  std::int64_t stride[3];    // at least 1
  std::int64_t pad[3];       // lower pads; the higher ones follow from x, y, f
  std::int64_t dilation[3];  // at least 1
  std::int64_t C;            // maps of the volume
  std::int64_t M;            // maps of the output
  std::int64_t N;            // instances
};

inline std::int64_t volume_positions(const geometry& g) { return g.x[0] * g.x[1] * g.x[2]; }
inline std::int64_t output_positions(const geometry& g) { return g.y[0] * g.y[1] * g.y[2]; }
inline std::int64_t taps(const geometry& g) { return g.f[0] * g.f[1] * g.f[2]; }

// Whether the direct passes are the way to compute this shape, by its
// sizes alone. Their register tiles are output positions of one instance
// (up to 8 rows), so an instance needs at least that many; below, as in
// the fully-connected shape (one position), a matrix product over all
// instances at once serves better.
constexpr std::int64_t kDirectMinPositions = 8;
inline bool direct_serves(const geometry& g) { return output_positions(g) >= kDirectMinPositions; }

}  // namespace torvane::direct
