/*
 * Turns a dense instance number into a place in the dilated layer's arrays: the quotient by the
 * class count picks the layer's instance, the remainder a residue whose offset starts the walk,
 * and d stretches its steps.
 */
#include "conv/direct/instances.h"

namespace torvane::direct {
namespace {

// Dense instance n's residue along dims 2 and 3.
void residue_of(const instance_layout& r, std::int64_t n, std::int64_t& a2, std::int64_t& a3) {
  // With d = {2, 3}, n = 11 leaves a = 5, so a2 = 1 and a3 = 2, in the layer's instance 11 / 6 =
  // 1.
  const std::int64_t a = n % r.classes();
  a2 = a % r.d[0];
  a3 = a / r.d[0];
}

}  // namespace

geometry layer_geometry(const geometry& g, const instance_layout& r) {
  geometry l = g;
  for (int i = 1; i < 3; ++i) {
    const std::int64_t d = r.d[i - 1];
    l.x[i] = g.x[i] * d;
    l.y[i] = g.y[i] * d;
    l.pad[i] = g.pad[i] * d;
    l.dilation[i] = g.dilation[i] * d;
  }
  l.N = g.N / r.classes();
  return l;
}

volume_view instance_volume(const geometry& g, const instance_layout& r, const float* X, std::int64_t n) {
  const geometry l = layer_geometry(g, r);
  const std::int64_t row = l.x[0], plane = l.x[0] * l.x[1], V = volume_positions(l);
  std::int64_t a2 = 0, a3 = 0;
  residue_of(r, n, a2, a3);
  // Maps lie V apart, the layer's whole volume, though the extents are one residue's.
  return {X + n / r.classes() * V * g.C + row * a2 + plane * a3,
          {g.x[0], g.x[1], g.x[2]},
          {row * r.d[0], plane * r.d[1], V},
          g.C};
}

output_place instance_output(const geometry& g, const instance_layout& r, std::int64_t n) {
  const geometry l = layer_geometry(g, r);
  const std::int64_t row = l.y[0], plane = l.y[0] * l.y[1], P = output_positions(l);
  std::int64_t a2 = 0, a3 = 0;
  residue_of(r, n, a2, a3);
  return {n / r.classes() * P * g.M, row * a2 + plane * a3, {1, row * r.d[0], plane * r.d[1]}, P};
}

}  // namespace torvane::direct
