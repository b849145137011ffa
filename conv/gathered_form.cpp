#include "conv/gathered_form.h"

bool gathers_dx(const conv_geometry& g) {
  const bool unit_strides = g.stride[0] == 1 && g.stride[1] == 1 && g.stride[2] == 1;
  return unit_strides && g.K > 0 && g.M > 0 && g.N > 0 && g.P > 0 && g.x_instance > 0;
}

conv_geometry gathered_geometry(const conv_geometry& g) {
  conv_geometry h{};
  const std::uint64_t C = g.szX[3];
  h.K = g.szF[0] * g.szF[1] * g.szF[2] * g.M;
  h.M = C;
  h.N = g.N;
  h.P = 1;
  h.x_instance = g.M;
  for (int i = 0; i < 3; ++i) {
    h.szX[i] = g.ydims[i];
    h.szF[i] = g.szF[i];
    h.ydims[i] = g.szX[i];
    h.stride[i] = 1;
    h.dilation[i] = g.dilation[i];
    // A window that ends before the volume does starts inside dY's.
    h.lower[i] = static_cast<std::int64_t>(g.dilation[i] * (g.szF[i] - 1)) - g.lower[i];
    h.P *= h.ydims[i];
    h.x_instance *= h.szX[i];
  }
  h.szX[3] = g.M;
  h.szF[3] = g.M;
  return h;
}

void flip_filter(const conv_geometry& g, const mat_view& f, float* out) {
  const std::uint64_t f1 = g.szF[0], f2 = g.szF[1], f3 = g.szF[2];
  const std::uint64_t taps = f1 * f2 * f3, C = g.szX[3], M = g.M;
  const std::uint64_t rows = taps * M;  // of out, one per (tap, map of dY)
  for (std::uint64_t c = 0; c < C; ++c) {
    for (std::uint64_t m = 0; m < M; ++m) {
      const float* src = f.data + m * f.rows + c * taps;
      float* dst = out + c * rows + m * taps;
      for (std::uint64_t t = 0; t < taps; ++t) dst[taps - 1 - t] = src[t];
    }
  }
}
