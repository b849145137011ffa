#include "conv/cpy_win.h"

namespace {

// The offsets [first, last) of a window dimension that fall inside the volume.
struct inside_range {
  std::int64_t first, last;
};

inside_range clip(std::int64_t beg, std::uint64_t extent, std::uint64_t size) {
  const auto n = static_cast<std::int64_t>(extent);
  const auto s = static_cast<std::int64_t>(size);
  const std::int64_t first = -beg < 0 ? 0 : (-beg > n ? n : -beg);
  std::int64_t last = s - beg > n ? n : s - beg;
  if (last < first) last = first;
  return {first, last};
}

bool contains(const inside_range& r, std::uint64_t f) {
  return static_cast<std::int64_t>(f) >= r.first && static_cast<std::int64_t>(f) < r.last;
}

// Smallest i >= 0 with a + i * s >= 0 (s >= 1).
std::int64_t first_nonnegative(std::int64_t a, std::int64_t s) { return a >= 0 ? 0 : (-a + s - 1) / s; }

}  // namespace

// Walks the entries of the rows one filter element at a time across the
// whole run: inside(entry, element) for each entry whose element lies
// inside the volume, outside(entry) for every other one. Along dimension 1
// the filter is walked from its last element to its first, so that the
// windows of the run that share a volume element reach it in increasing
// window order: the order in which the rows follow each other, and the one
// in which the GPU's gather adds them.
template <typename Inside, typename Outside>
void cpy_win::walk_rows(const mat_view& convmat, std::uint64_t r, std::uint64_t n, Inside inside,
                        Outside outside) const {
  inside_range in[4];
  for (int i = 1; i < 4; ++i) in[i] = clip(beg[i], szF[i], szX[i]);
  // Along dimension 1 each window of the run has its own bounds: for filter
  // offset f1, window i is inside when 0 <= beg[0] + i * stride1 + f1 < szX[0].
  const auto s = static_cast<std::int64_t>(stride1);
  const auto count = static_cast<std::int64_t>(n);
  const auto run_bounds = [&](std::uint64_t f1) {
    const std::int64_t a = beg[0] + static_cast<std::int64_t>(f1);
    const std::int64_t b = a - static_cast<std::int64_t>(szX[0]);
    std::int64_t first = s == 1 ? (a >= 0 ? 0 : -a) : first_nonnegative(a, s);
    std::int64_t last = s == 1 ? (b >= 0 ? 0 : -b) : first_nonnegative(b, s);
    if (first > count) first = count;
    if (last > count) last = count;
    if (last < first) last = first;
    return inside_range{first, last};
  };

  const std::uint64_t ld = convmat.rows;
  std::uint64_t t0 = 0;  // the matrix column of filter element (0, f2, f3, c)
  for (std::uint64_t c = 0; c < szF[3]; ++c) {
    for (std::uint64_t f3 = 0; f3 < szF[2]; ++f3) {
      for (std::uint64_t f2 = 0; f2 < szF[1]; ++f2) {
        const bool inside_planes = contains(in[3], c) && contains(in[2], f3) && contains(in[1], f2);
        // Element (beg[0], beg[1] + f2, beg[2] + f3, beg[3] + c) of the volume;
        // only entries inside the volume are formed from it.
        const std::int64_t base = beg[0] +
                                  (beg[1] + static_cast<std::int64_t>(f2)) * static_cast<std::int64_t>(stepX[1]) +
                                  (beg[2] + static_cast<std::int64_t>(f3)) * static_cast<std::int64_t>(stepX[2]) +
                                  (beg[3] + static_cast<std::int64_t>(c)) * static_cast<std::int64_t>(stepX[3]);
        for (std::uint64_t f1 = szF[0]; f1-- > 0;) {
          float* column = convmat.data + r + (t0 + f1) * ld;
          const inside_range w = inside_planes ? run_bounds(f1) : inside_range{0, 0};
          std::int64_t i = 0;
          for (; i < w.first; ++i) outside(column + i);
          if (w.first < w.last) {
            float* element = pvol + (base + static_cast<std::int64_t>(f1) + w.first * s);
            if (s == 1) {
              for (; i < w.last; ++i) inside(column + i, element + (i - w.first));
            } else {
              for (; i < w.last; ++i) inside(column + i, element + (i - w.first) * s);
            }
          }
          for (; i < count; ++i) outside(column + i);
        }
        t0 += szF[0];
      }
    }
  }
}

void cpy_win::vol_to_convmat_row(const mat_view& convmat, std::uint64_t r, std::uint64_t n) const {
  walk_rows(
      convmat, r, n, [](float* entry, const float* element) { *entry = *element; },
      [](float* entry) { *entry = 0.0f; });
}

void cpy_win::convmat_row_to_vol(const mat_view& convmat, std::uint64_t r, std::uint64_t n) const {
  walk_rows(
      convmat, r, n, [](const float* entry, float* element) { *element += *entry; }, [](const float*) {});
}
