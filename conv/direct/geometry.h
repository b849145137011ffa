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

// Division and remainder rounded toward minus infinity (b > 0): where a
// window's first position lies before the volume.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

inline std::int64_t volume_positions(const geometry& g) { return g.x[0] * g.x[1] * g.x[2]; }
inline std::int64_t output_positions(const geometry& g) { return g.y[0] * g.y[1] * g.y[2]; }
inline std::int64_t taps(const geometry& g) { return g.f[0] * g.f[1] * g.f[2]; }

// Whether the direct passes are the way to compute this shape, by its
// sizes alone. Their register tiles are output positions of one instance
// (up to 8 rows), so an instance needs at least that many; below, as in
// the fully-connected shape (one position), a matrix product over all
// instances at once serves better.
//
// A chunk copies the box its windows cover where they reach into the
// pads, and chunks shrink until that box fits a worker's share of the
// cache (chunking::box_bytes, 1 MiB): a window far beyond a quarter of it
// leaves chunks of a position or two, each copying a whole window. So
// wider windows are left to the products too. Measured at one thread
// with 64 maps and 3^3 taps: dilation 4 (a window of 187 KB) ran at 40
// GF/s both ways; dilation 8 (1.3 MB) at 1.2 GF/s here and 49 there.
constexpr std::int64_t kDirectMinPositions = 8;
constexpr double kDirectMaxWindowBytes = double(std::int64_t{256} << 10);
inline double window_bytes(const geometry& g) {
  double floats = double(g.C > g.M ? g.C : g.M);
  for (int i = 0; i < 3; ++i) floats *= double(g.dilation[i]) * double(g.f[i] - 1) + 1.0;
  return 4.0 * floats;
}
inline bool direct_serves(const geometry& g) {
  return output_positions(g) >= kDirectMinPositions && window_bytes(g) <= kDirectMaxWindowBytes;
}

}  // namespace torvane::direct
