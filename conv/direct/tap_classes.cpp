#include "conv/direct/tap_classes.h"

#include <algorithm>
#include <cstdint>

#include "conv/direct/tiles.h"

namespace torvane::direct {
namespace {

// Below this share of terms left out, the classes are not worth their
// shorter runs of steps. When each class had panels of its own, to pack
// and read beside the full ones, C1's 4% (32^3 outputs at pad 1) cost it
// 2-3%; reading the full panels, they take C1's forward 15.0 -> 14.75 ms
// at one thread and 1.23 -> 1.18 ms at 15, its dX 15.5 -> 15.15 ms and
// 1.244 -> 1.215 ms.
constexpr double kLeastSkipped = 1.0 / 32;
// At most this many ranges along a dimension (pads far beyond the filter
// give many).
constexpr std::size_t kMostRanges = 8;
// At most this many taps in all classes together per tap of the filter:
// a chunk's class offsets and the plan's panel places grow with them (C
// of each per tap). 3^3 taps at dilation 8 and pad 8, with classes along
// all three dims, have 12.7; 5^3 taps at pad 2 along two dims 14.4, along
// three 55.
constexpr double kMostClassTaps = 16;

// The taps t of f whose element first + t * step lies in 0 ... size - 1.
tap_range reach_of(std::int64_t first, std::int64_t step, std::int64_t size, std::int64_t f) {
  tap_range r{f, 0};
  for (std::int64_t t = 0; t < f; ++t) {
    const std::int64_t at = first + t * step;
    if (at >= 0 && at < size) r.a = std::min(r.a, t), r.b = t + 1;
  }
  return r.b > r.a ? r : tap_range{};
}

}  // namespace

namespace {

// The taps of u and of t, where t has any (a tap range of no taps adds
// nothing).
tap_range widened(tap_range u, tap_range t) {
  if (t.size() == 0) return u;
  return u.size() == 0 ? t : tap_range{std::min(u.a, t.a), std::max(u.b, t.b)};
}

// Class k's index along each dimension.
void class_index(const tap_classes& c, std::int64_t k, std::size_t i[3]) {
  const auto n1 = std::int64_t(c.ranges[0].size()), n2 = std::int64_t(c.ranges[1].size());
  i[0] = std::size_t(k % n1);
  i[1] = std::size_t(k / n1 % n2);
  i[2] = std::size_t(k / (n1 * n2));
}

}  // namespace

std::int64_t tap_classes::taps(std::int64_t k) const {
  std::size_t i[3];
  class_index(*this, k, i);
  return ranges[0][i[0]].size() * ranges[1][i[1]].size() * ranges[2][i[2]].size();
}

void tap_classes::tap_list(std::int64_t k, std::int64_t* out) const {
  std::size_t i[3];
  class_index(*this, k, i);
  const tap_range r1 = ranges[0][i[0]], r2 = ranges[1][i[1]], r3 = ranges[2][i[2]];
  for (std::int64_t t3 = r3.a; t3 < r3.b; ++t3) {
    for (std::int64_t t2 = r2.a; t2 < r2.b; ++t2) {
      for (std::int64_t t1 = r1.a; t1 < r1.b; ++t1) *out++ = t1 + f[0] * (t2 + f[1] * t3);
    }
  }
}

std::int64_t tap_classes::class_of(const std::int64_t* out_at, std::int64_t n) const {
  tap_range u[3] = {};
  const auto widen = [&](int i, std::int64_t y) { u[i] = widened(u[i], reach[i][std::size_t(y)]); };
  // The outputs of one output row reach alike along dims 2 and 3: each
  // row is looked at once there (a run kernel's tile of 32 lies in one or
  // two).
  std::int64_t row_lo = 0, row_hi = 0;
  for (std::int64_t r = 0; r < n; ++r) {
    const std::int64_t at = out_at[r];
    if (!reach[0].empty()) widen(0, at % rows);
    if (at >= row_lo && at < row_hi) continue;
    row_lo = at - at % rows;
    row_hi = row_lo + rows;
    widen(1, at / rows % (planes / rows));
    widen(2, at / planes);
  }
  std::int64_t index[3];
  for (int i = 0; i < 3; ++i) {
    const auto found = std::find(ranges[i].begin(), ranges[i].end(), u[i]);
    index[i] = found == ranges[i].end() ? std::int64_t(ranges[i].size()) - 1 : found - ranges[i].begin();
  }
  const auto n1 = std::int64_t(ranges[0].size()), n2 = std::int64_t(ranges[1].size());
  return index[0] + n1 * (index[1] + n2 * index[2]);
}

namespace {

// None (outside the template below, where GCC 12 fails to compile it).
tap_classes no_classes() { return tap_classes(); }

// The classes of outputs whose taps along dim d reach as reach(d, y) says,
// for y over `outputs` positions along d: along dims 2 and 3, and along
// dim 1 too where along_rows.
template <typename Reach>
tap_classes classes_of(const geometry& g, const std::int64_t outputs[3], bool along_rows, Reach reach) {
  tap_classes c;
  for (int i = 0; i < 3; ++i) c.f[i] = g.f[i];
  c.rows = outputs[0];
  c.planes = outputs[0] * outputs[1];
  double kept = 1;
  bool partial = false, few = true;
  for (int d = along_rows ? 0 : 1; d < 3; ++d) {
    const tap_range all{0, g.f[d]};
    double sum = 0;
    for (std::int64_t y = 0; y < outputs[d]; ++y) {
      const tap_range r = reach(d, y);
      c.reach[d].push_back(r);
      sum += double(r.size());
      if (!(r == all) && std::find(c.ranges[d].begin(), c.ranges[d].end(), r) == c.ranges[d].end()) {
        c.ranges[d].push_back(r);
      }
    }
    partial = partial || !c.ranges[d].empty();
    few = few && c.ranges[d].size() < kMostRanges;
    kept *= outputs[d] > 0 && g.f[d] > 0 ? sum / double(outputs[d] * g.f[d]) : 1.0;
  }
  double class_taps = 1;
  for (int d = 0; d < 3; ++d) {
    c.ranges[d].push_back({0, g.f[d]});
    double sum = 0;
    for (const tap_range& r : c.ranges[d]) sum += double(r.size());
    class_taps *= sum / double(g.f[d] > 0 ? g.f[d] : 1);
  }
  const bool any = outputs[0] > 0 && outputs[1] > 0 && outputs[2] > 0;
  if (!partial || !few || class_taps > kMostClassTaps || 1.0 - kept < kLeastSkipped || !any) return no_classes();
  return c;
}

// Output y takes tap t from X at y * stride - pad + t * dilation.
tap_range forward_reach(const geometry& g, int d, std::int64_t y) {
  return reach_of(y * g.stride[d] - g.pad[d], g.dilation[d], g.x[d], g.f[d]);
}

}  // namespace

double dim1_tile_skip(const geometry& g, std::int64_t rows) {
  const std::int64_t n = g.y[0];
  if (rows <= 0 || n <= 0 || n % rows != 0 || g.f[0] <= 0) return 0;
  std::int64_t left_out = 0;
  for (std::int64_t t0 = 0; t0 < n; t0 += rows) {
    tap_range u{};
    for (std::int64_t y = t0; y < t0 + rows; ++y) u = widened(u, forward_reach(g, 0, y));
    left_out += rows * (g.f[0] - u.size());
  }
  return double(left_out) / double(n * g.f[0]);
}

tap_classes forward_tap_classes(const geometry& g, std::int64_t tile_rows) {
  const auto reach = [&](int d, std::int64_t y) { return forward_reach(g, d, y); };
  if (tile_rows > 0 && dim1_tile_skip(g, tile_rows) >= kLeastSkippedAlongRows) {
    const tap_classes c = classes_of(g, g.y, true, reach);
    if (c.count() > 0) return c;
  }
  return classes_of(g, g.y, false, reach);
}

tap_classes transposed_tap_classes(const geometry& g) {
  for (int i = 0; i < 3; ++i) {
    if (g.stride[i] != 1) return no_classes();
  }
  // dX at x takes tap t from dY at x + pad - t * dilation.
  return classes_of(g, g.x, false, [&](int d, std::int64_t x) { return reach_of(x + g.pad[d], -g.dilation[d], g.y[d], g.f[d]); });
}

class_layout::class_layout(const tap_classes& c, std::int64_t maps, std::int64_t lanes) : classes(c), maps_(maps) {
  const std::int64_t T = c.f[0] * c.f[1] * c.f[2];
  std::vector<std::int64_t> list(static_cast<std::size_t>(T));
  for (std::int64_t k = 0; k < c.count(); ++k) {
    const bool full = k == c.full();
    offset_at.push_back(full ? 0 : offset_count);
    if (full) continue;
    const std::int64_t n = c.taps(k);
    offset_count += maps * n;
    c.tap_list(k, list.data());
    for (std::int64_t m = 0; m < maps; ++m) {
      for (std::int64_t j = 0; j < n; ++j) panel_at.push_back((m * T + list[std::size_t(j)]) * lanes);
    }
  }
}

void class_layout::chunk_steps(const std::int64_t* off, std::int64_t* class_off, std::int64_t* list,
                               step_class* by_class) const {
  const std::int64_t T = classes.f[0] * classes.f[1] * classes.f[2];
  for (std::int64_t k = 0; k < count(); ++k) {
    const std::int64_t n = classes.taps(k);
    if (k == classes.full()) {
      by_class[k] = {off, nullptr, n};
      continue;
    }
    // The class's offsets and panel rows lie at the same place in both lists.
    std::int64_t* dst = class_off + offset_at[std::size_t(k)];
    by_class[k] = {dst, panel_at.data() + offset_at[std::size_t(k)], n};
    classes.tap_list(k, list);
    for (std::int64_t j = 0; j < n; ++j) dst[j] = off[list[j]];
    // The maps' offsets differ from map 0's by one map stride each
    // (repeat_for_maps): adds, where gathers took C2's dX 3%.
    for (std::int64_t m = 1; m < maps_; ++m) {
      const std::int64_t shift = off[m * T] - off[0];
      for (std::int64_t j = 0; j < n; ++j) dst[m * n + j] = dst[j] + shift;
    }
  }
}

bool class_steps_memo::holds(const std::int64_t* off, std::int64_t taps, std::int64_t map_stride, const float* panels) {
  const auto at = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(panels));
  if (key_[0] == taps + 1 && key_[1] == map_stride && key_[2] == at && std::equal(off, off + taps, key_ + 3)) return true;
  key_[0] = taps + 1;
  key_[1] = map_stride;
  key_[2] = at;
  std::copy(off, off + taps, key_ + 3);
  return false;
}

}  // namespace torvane::direct
