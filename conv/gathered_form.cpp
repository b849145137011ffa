#include "conv/gathered_form.h"

#include <algorithm>

namespace {

// One dimension's phase: the residue r and the taps that reach it.
struct dim_phase {
  std::uint64_t r, t0, e, m;
  std::int64_t a;
};

std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
  while (b != 0) {
    const std::uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The residues of dimension i that some tap reaches, in increasing order.
std::vector<dim_phase> dim_phases(const conv_geometry& g, int i) {
  const auto s = static_cast<std::int64_t>(g.stride[i]);
  const auto d = static_cast<std::int64_t>(g.dilation[i]);
  const std::int64_t lo = g.lower[i];
  const auto e = static_cast<std::uint64_t>(s) / gcd(g.stride[i], g.dilation[i]);
  std::vector<dim_phase> phases;
  // Tap t reaches the residue (d t - lower) mod s; taps t and t + e share
  // one, so the first e taps name them all.
  for (std::uint64_t t0 = 0; t0 < std::min(e, g.szF[i]); ++t0) {
    const std::int64_t r = ((d * static_cast<std::int64_t>(t0) - lo) % s + s) % s;
    if (static_cast<std::uint64_t>(r) >= g.szX[i]) continue;  // no element of dX has it
    const std::uint64_t m = (g.szF[i] - t0 + e - 1) / e;
    phases.push_back({static_cast<std::uint64_t>(r), t0, e, m, (r + lo - d * static_cast<std::int64_t>(t0)) / s});
  }
  std::sort(phases.begin(), phases.end(), [](const dim_phase& x, const dim_phase& y) { return x.r < y.r; });
  return phases;
}

}  // namespace

bool gathers_dx(const conv_geometry& g) { return g.K > 0 && g.M > 0 && g.N > 0 && g.P > 0 && g.x_instance > 0; }

bool phases_cover_dx(const conv_geometry& g) {
  for (int i = 0; i < 3; ++i) {
    if (dim_phases(g, i).size() < std::min(g.stride[i], g.szX[i])) return false;
  }
  return true;
}

std::vector<gathered_phase> gathered_phases(const conv_geometry& g) {
  const std::vector<dim_phase> along[3] = {dim_phases(g, 0), dim_phases(g, 1), dim_phases(g, 2)};
  std::vector<gathered_phase> phases;
  for (const dim_phase& p3 : along[2]) {
    for (const dim_phase& p2 : along[1]) {
      for (const dim_phase& p1 : along[0]) {
        const dim_phase* dims[3] = {&p1, &p2, &p3};
        gathered_phase p{};
        conv_geometry& h = p.h;
        h.M = g.szX[3];
        h.N = g.N;
        h.P = 1;
        h.K = g.M;
        h.x_instance = g.M;
        for (int i = 0; i < 3; ++i) {
          const dim_phase& q = *dims[i];
          const std::uint64_t D = g.dilation[i] * q.e / g.stride[i];
          p.first[i] = q.r;
          p.tap_first[i] = q.t0;
          p.tap_step[i] = q.e;
          h.szX[i] = g.ydims[i];
          h.szF[i] = q.m;
          h.ydims[i] = (g.szX[i] - q.r + g.stride[i] - 1) / g.stride[i];
          h.stride[i] = 1;
          h.dilation[i] = D;
          // A window that ends before the volume does starts inside dY's.
          h.lower[i] = static_cast<std::int64_t>(D * (q.m - 1)) - q.a;
          h.P *= h.ydims[i];
          h.K *= q.m;
          h.x_instance *= h.szX[i];
        }
        h.szX[3] = h.szF[3] = g.M;
        phases.push_back(p);
      }
    }
  }
  return phases;
}

void pack_phase_filter(const conv_geometry& g, const gathered_phase& p, const mat_view& f, float* out) {
  const conv_geometry& h = p.h;
  const std::uint64_t taps = h.szF[0] * h.szF[1] * h.szF[2];
  const std::uint64_t C = g.szX[3], M = g.M;
  for (std::uint64_t c = 0; c < C; ++c) {
    for (std::uint64_t m = 0; m < M; ++m) {
      float* dst = out + c * h.K + m * taps;
      const float* src = f.data + m * f.rows + c * g.szF[0] * g.szF[1] * g.szF[2];
      std::uint64_t k = 0;  // the phase's tap, t = t0 + (m - 1 - k') e along each dimension
      for (std::uint64_t k3 = 0; k3 < h.szF[2]; ++k3) {
        const std::uint64_t t3 = p.tap_first[2] + (h.szF[2] - 1 - k3) * p.tap_step[2];
        for (std::uint64_t k2 = 0; k2 < h.szF[1]; ++k2) {
          const std::uint64_t t2 = p.tap_first[1] + (h.szF[1] - 1 - k2) * p.tap_step[1];
          for (std::uint64_t k1 = 0; k1 < h.szF[0]; ++k1, ++k) {
            const std::uint64_t t1 = p.tap_first[0] + (h.szF[0] - 1 - k1) * p.tap_step[0];
            dst[k] = src[t1 + g.szF[0] * (t2 + g.szF[1] * t3)];
          }
        }
      }
    }
  }
}
