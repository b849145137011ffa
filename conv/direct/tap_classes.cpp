#include "conv/direct/tap_classes.h"

#include <algorithm>

namespace torvane::direct {
namespace {

// Below this share of terms left out, the classes are not worth their panels
// and their shorter runs of steps: at 4% (C1, 32^3 outputs at pad 1) they
// cost 2-3%, at 8% (C2, 16^3) they gain 2-5%.
constexpr double kLeastSkipped = 1.0 / 16;
// At most this many ranges along a dimension (pads far beyond the filter
// give many).
constexpr std::size_t kMostRanges = 8;

// The taps of a filter of f taps, dilation d, that reach a volume of x
// positions from output y at stride s and lower pad p.
tap_range reach_of(std::int64_t y, std::int64_t x, std::int64_t f, std::int64_t s, std::int64_t p, std::int64_t d) {
  tap_range r{f, 0};
  for (std::int64_t t = 0; t < f; ++t) {
    const std::int64_t at = y * s - p + t * d;
    if (at >= 0 && at < x) r.a = std::min(r.a, t), r.b = t + 1;
  }
  return r.b > r.a ? r : tap_range{};
}

}  // namespace

std::int64_t tap_classes::taps(std::int64_t k) const {
  const std::int64_t n3 = std::int64_t(ranges[1].size());
  return f[0] * ranges[0][std::size_t(k / n3)].size() * ranges[1][std::size_t(k % n3)].size();
}

void tap_classes::tap_list(std::int64_t k, std::int64_t* out) const {
  const std::int64_t n3 = std::int64_t(ranges[1].size());
  const tap_range r2 = ranges[0][std::size_t(k / n3)], r3 = ranges[1][std::size_t(k % n3)];
  for (std::int64_t t3 = r3.a; t3 < r3.b; ++t3) {
    for (std::int64_t t2 = r2.a; t2 < r2.b; ++t2) {
      for (std::int64_t t1 = 0; t1 < f[0]; ++t1) *out++ = t1 + f[0] * (t2 + f[1] * t3);
    }
  }
}

std::int64_t tap_classes::class_of(const std::int64_t* out_at, std::int64_t n) const {
  std::int64_t index[2];
  for (int i = 0; i < 2; ++i) {
    tap_range u{};
    for (std::int64_t r = 0; r < n; ++r) {
      const std::int64_t y = i == 0 ? out_at[r] / rows % (planes / rows) : out_at[r] / planes;
      const tap_range t = reach[i][std::size_t(y)];
      if (t.size() == 0) continue;
      u = u.size() == 0 ? t : tap_range{std::min(u.a, t.a), std::max(u.b, t.b)};
    }
    const auto found = std::find(ranges[i].begin(), ranges[i].end(), u);
    index[i] = found == ranges[i].end() ? std::int64_t(ranges[i].size()) - 1 : found - ranges[i].begin();
  }
  return index[0] * std::int64_t(ranges[1].size()) + index[1];
}

tap_classes forward_tap_classes(const geometry& g) {
  tap_classes c;
  for (int i = 0; i < 3; ++i) c.f[i] = g.f[i];
  c.rows = g.y[0];
  c.planes = g.y[0] * g.y[1];
  double kept = 1;
  bool partial = false;
  for (int i = 0; i < 2; ++i) {
    const int d = i + 1;
    const tap_range all{0, g.f[d]};
    double sum = 0;
    for (std::int64_t y = 0; y < g.y[d]; ++y) {
      const tap_range r = reach_of(y, g.x[d], g.f[d], g.stride[d], g.pad[d], g.dilation[d]);
      c.reach[i].push_back(r);
      sum += double(r.size());
      if (!(r == all) && std::find(c.ranges[i].begin(), c.ranges[i].end(), r) == c.ranges[i].end()) {
        c.ranges[i].push_back(r);
      }
    }
    partial = partial || !c.ranges[i].empty();
    c.ranges[i].push_back(all);
    kept *= g.y[d] > 0 && g.f[d] > 0 ? sum / double(g.y[d] * g.f[d]) : 1.0;
  }
  const bool few = c.ranges[0].size() <= kMostRanges && c.ranges[1].size() <= kMostRanges;
  if (!partial || !few || 1.0 - kept < kLeastSkipped || output_positions(g) == 0) return tap_classes{};
  return c;
}

}  // namespace torvane::direct
