#include "conv/cpy_win.h"

namespace {

// The offsets [first, last) of a window dimension that fall inside the volume.
struct inside_range {
  std::uint64_t first, last;
};

inside_range clip(std::int64_t beg, std::uint64_t extent, std::uint64_t size) {
  const auto n = static_cast<std::int64_t>(extent);
  const auto s = static_cast<std::int64_t>(size);
  std::int64_t first = -beg < 0 ? 0 : (-beg > n ? n : -beg);
  std::int64_t last = s - beg > n ? n : s - beg;
  if (last < first) last = first;
  return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

bool contains(const inside_range& r, std::uint64_t f) { return f >= r.first && f < r.last; }

}  // namespace

// Walks the row's entries in filter order, handing each entry that lies
// inside the volume to inside(entry, element) and each other one to
// outside(entry). The bounds are clipped once per row, so the innermost
// run along dimension 1 is a plain strided copy.
template <typename Inside, typename Outside>
void cpy_win::walk_row(const mat_view& convmat, std::uint64_t r, Inside inside, Outside outside) const {
  inside_range in[4];
  for (int i = 0; i < 4; ++i) in[i] = clip(beg[i], szF[i], szX[i]);
  const std::uint64_t ld = convmat.rows;
  float* entry = convmat.data + r;
  for (std::uint64_t c = 0; c < szF[3]; ++c) {
    for (std::uint64_t f3 = 0; f3 < szF[2]; ++f3) {
      for (std::uint64_t f2 = 0; f2 < szF[1]; ++f2) {
        if (!contains(in[3], c) || !contains(in[2], f3) || !contains(in[1], f2)) {
          for (std::uint64_t f1 = 0; f1 < szF[0]; ++f1, entry += ld) outside(entry);
          continue;
        }
        // Element (beg + f) of the volume for f1 = 0; only in-volume f1 dereference it.
        const std::int64_t base = beg[0] +
                                  (beg[1] + static_cast<std::int64_t>(f2)) * static_cast<std::int64_t>(stepX[1]) +
                                  (beg[2] + static_cast<std::int64_t>(f3)) * static_cast<std::int64_t>(stepX[2]) +
                                  (beg[3] + static_cast<std::int64_t>(c)) * static_cast<std::int64_t>(stepX[3]);
        std::uint64_t f1 = 0;
        for (; f1 < in[0].first; ++f1, entry += ld) outside(entry);
        for (; f1 < in[0].last; ++f1, entry += ld) inside(entry, pvol + base + static_cast<std::int64_t>(f1));
        for (; f1 < szF[0]; ++f1, entry += ld) outside(entry);
      }
    }
  }
}

void cpy_win::vol_to_convmat_row(const mat_view& convmat, std::uint64_t r) const {
  walk_row(
      convmat, r, [](float* entry, const float* element) { *entry = *element; },
      [](float* entry) { *entry = 0.0f; });
}

void cpy_win::convmat_row_to_vol(const mat_view& convmat, std::uint64_t r) const {
  walk_row(
      convmat, r, [](const float* entry, float* element) { *element += *entry; }, [](const float*) {});
}
