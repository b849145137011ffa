#include "conv/cpy_win.h"

namespace {

// The offsets [first, last) of a window dimension that fall inside the volume.
struct inside_range {
  std::int64_t first, last;
};

// Smallest i >= 0 with a + i * s >= 0 (s >= 1).
std::int64_t first_nonnegative(std::int64_t a, std::int64_t s) { return a >= 0 ? 0 : (-a + s - 1) / s; }

// The taps [first, last) of a window dimension, taps of them d apart from
// coordinate beg on, that fall inside the volume: 0 <= beg + f * d < size.
inside_range clip(std::int64_t beg, std::uint64_t taps, std::uint64_t d, std::uint64_t size) {
  const auto n = static_cast<std::int64_t>(taps);
  const auto step = static_cast<std::int64_t>(d);
  std::int64_t first = first_nonnegative(beg, step);
  std::int64_t last = first_nonnegative(beg - static_cast<std::int64_t>(size), step);
  if (first > n) first = n;
  if (last > n) last = n;
  if (last < first) last = first;
  return {first, last};
}

bool contains(const inside_range& r, std::uint64_t f) {
  return static_cast<std::int64_t>(f) >= r.first && static_cast<std::int64_t>(f) < r.last;
}

// The windows [first, last) of a line of n windows, starting at coordinate
// beg and one stride s apart, for which the tap at offset f1 along
// dimension 1 lies inside: 0 <= beg + i * s + f1 < size.
inside_range line_bounds(std::int64_t beg, std::uint64_t f1, std::int64_t s, std::uint64_t size, std::int64_t n) {
  const std::int64_t a = beg + static_cast<std::int64_t>(f1);
  const std::int64_t b = a - static_cast<std::int64_t>(size);
  std::int64_t first = s == 1 ? (a >= 0 ? 0 : -a) : first_nonnegative(a, s);
  std::int64_t last = s == 1 ? (b >= 0 ? 0 : -b) : first_nonnegative(b, s);
  if (first > n) first = n;
  if (last > n) last = n;
  if (last < first) last = first;
  return {first, last};
}

// A stretch of a batch: consecutive lines [begin, end) that follow each
// other in the matrix and, element for element, in the volume. That is
// the case for windows of stride 1 spanning whole rows of the volume, as
// in a padded convolution that keeps the volume's size. The lines of a
// stretch have the same first coordinate and length along dimension 1, so
// in any matrix column they have the same entries inside the volume.
struct stretch {
  std::uint64_t begin, end;
};

// Per line: the filter offsets along dimensions 2 and 3 that fall inside
// the volume, and the volume offset of its first window's corner.
struct line_frame {
  inside_range in2, in3;
  std::int64_t corner;
};

struct batch_plan {
  line_frame frames[cpy_win::kMaxLines];
  stretch stretches[cpy_win::kMaxLines];
  std::uint64_t count = 0;  // stretches
};

void plan_batch(const cpy_win& w, const win_line* lines, std::uint64_t count, batch_plan& plan) {
  for (std::uint64_t l = 0; l < count; ++l) {
    const win_line& line = lines[l];
    line_frame& f = plan.frames[l];
    f.in2 = clip(line.beg[1], w.szF[1], w.dil[1], w.szX[1]);
    f.in3 = clip(line.beg[2], w.szF[2], w.dil[2], w.szX[2]);
    f.corner = line.beg[0] + line.beg[1] * static_cast<std::int64_t>(w.stepX[1]) +
               line.beg[2] * static_cast<std::int64_t>(w.stepX[2]);
    const bool joins = l > 0 && w.stride1 == 1 && line.pvol == lines[l - 1].pvol &&
                       line.beg[0] == lines[l - 1].beg[0] && line.n == lines[l - 1].n &&
                       line.row == lines[l - 1].row + lines[l - 1].n &&
                       f.corner == plan.frames[l - 1].corner + static_cast<std::int64_t>(line.n);
    if (joins) {
      plan.stretches[plan.count - 1].end = l + 1;
    } else {
      plan.stretches[plan.count++] = {l, l + 1};
    }
  }
}

// One matrix column (filter element f1, f2, f3, c): its entries, the
// volume offset of the filter element from a window's corner, and that
// offset along dimension 1.
struct filter_column {
  float* entries;
  std::int64_t offset;
  std::uint64_t o1, f2, f3;
  bool map_inside;
};

// fn(column) for every matrix column, the filter walked from its last
// element to its first along dimensions 3, 2 and 1: a volume element then
// meets the windows that cover it in increasing window order (dimension 1
// fastest), which is the order of the rows, and the one in which the GPU's
// gather adds them.
template <typename Fn>
void for_each_column(const cpy_win& w, const mat_view& convmat, Fn fn) {
  const std::uint64_t* f = w.szF;
  for (std::uint64_t c = 0; c < f[3]; ++c) {
    for (std::uint64_t f3 = f[2]; f3-- > 0;) {
      for (std::uint64_t f2 = f[1]; f2-- > 0;) {
        for (std::uint64_t f1 = f[0]; f1-- > 0;) {
          const std::uint64_t o1 = f1 * w.dil[0];
          fn(filter_column{convmat.data + (f1 + f[0] * (f2 + f[1] * (f3 + f[2] * c))) * convmat.rows,
                           static_cast<std::int64_t>(o1 + f2 * w.dil[1] * w.stepX[1] + f3 * w.dil[2] * w.stepX[2] +
                                                     c * w.stepX[3]),
                           o1, f2, f3, c < w.szX[3]});
        }
      }
    }
  }
}

// The windows of a line inside the volume along dimension 1 in one column,
// kept for the next line of the same start and length: the lines of a
// batch mostly share both.
struct bounds_memo {
  std::int64_t beg = 0;
  std::uint64_t n = 0;
  bool valid = false;
  inside_range bounds{0, 0};

  const inside_range& of(const cpy_win& w, const win_line& line, const filter_column& column) {
    if (!valid || line.beg[0] != beg || line.n != n) {
      beg = line.beg[0];
      n = line.n;
      valid = true;
      bounds = line_bounds(beg, column.o1, static_cast<std::int64_t>(w.stride1), w.szX[0], static_cast<std::int64_t>(n));
    }
    return bounds;
  }
};

// fn(first line, end line, inside) for the runs of a stretch's lines in one
// column: lines whose planes lie inside the volume (inside: the windows
// whose entries do), then lines wholly outside (inside empty).
template <typename Fn>
void for_each_run(const cpy_win& w, const win_line* lines, const batch_plan& plan, const stretch& st,
                  const filter_column& column, bounds_memo& memo, Fn fn) {
  const auto planes_inside = [&](std::uint64_t l) {
    const line_frame& f = plan.frames[l];
    return column.map_inside && contains(f.in3, column.f3) && contains(f.in2, column.f2);
  };
  const inside_range bounds = memo.of(w, lines[st.begin], column);
  for (std::uint64_t l = st.begin; l < st.end;) {
    const bool in = planes_inside(l) && bounds.first < bounds.last;
    std::uint64_t e = l + 1;
    while (e < st.end && (planes_inside(e) && bounds.first < bounds.last) == in) ++e;
    fn(l, e, in ? bounds : inside_range{0, 0});
    l = e;
  }
}

void fill(float* entries, std::int64_t n, float value) {
  for (std::int64_t i = 0; i < n; ++i) entries[i] = value;
}

void copy(float* __restrict entries, const float* __restrict elements, std::int64_t n, std::int64_t s) {
  if (s == 1) {
    for (std::int64_t i = 0; i < n; ++i) entries[i] = elements[i];
  } else {
    for (std::int64_t i = 0; i < n; ++i) entries[i] = elements[i * s];
  }
}

void add(const float* __restrict entries, float* __restrict elements, std::int64_t n, std::int64_t s) {
  if (s == 1) {
    for (std::int64_t i = 0; i < n; ++i) elements[i] += entries[i];
  } else {
    for (std::int64_t i = 0; i < n; ++i) elements[i * s] += entries[i];
  }
}

// Sets the entries of lines [first, end) outside the volume's rows,
// before bounds.first and from bounds.last on, to value.
void fill_margins(const win_line* lines, std::uint64_t first, std::uint64_t end, const filter_column& column,
                  const inside_range& bounds, float value) {
  for (std::uint64_t l = first; l < end; ++l) {
    float* own = column.entries + lines[l].row;
    fill(own, bounds.first, value);
    fill(own + bounds.last, static_cast<std::int64_t>(lines[l].n) - bounds.last, value);
  }
}

// One run of one stretch in one matrix column (for_each_run), with what a
// copy needs: entries [0, n) stand for the volume elements one stride
// apart from elements on, from the first entry inside the volume to the
// last; a run wholly outside has no elements, and entries are then all of
// its lines' entries.
struct stretch_run {
  const filter_column& column;
  std::uint64_t first, end;  // its lines
  inside_range bounds;       // the windows of each line inside the volume
  float* entries;
  float* elements;           // null: the run lies outside the volume
  std::int64_t n;
};

// fn(run) for every run of every stretch of a batch, column after column.
template <typename Fn>
void for_each_stretch_run(const cpy_win& w, const mat_view& convmat, const win_line* lines, std::uint64_t count,
                          Fn fn) {
  batch_plan plan;
  plan_batch(w, lines, count, plan);
  const auto s = static_cast<std::int64_t>(w.stride1);
  for_each_column(w, convmat, [&](const filter_column& column) {
    bounds_memo memo;
    for (std::uint64_t t = 0; t < plan.count; ++t) {
      for_each_run(w, lines, plan, plan.stretches[t], column, memo,
                   [&](std::uint64_t first, std::uint64_t end, const inside_range& bounds) {
        const win_line& head = lines[first];
        const win_line& tail = lines[end - 1];
        if (bounds.first == bounds.last) {
          fn(stretch_run{column, first, end, bounds, column.entries + head.row, nullptr,
                         static_cast<std::int64_t>(tail.row + tail.n - head.row)});
          return;
        }
        const std::uint64_t from = head.row + static_cast<std::uint64_t>(bounds.first);
        const std::uint64_t to = tail.row + static_cast<std::uint64_t>(bounds.last);
        fn(stretch_run{column, first, end, bounds, column.entries + from,
                       head.pvol + (plan.frames[first].corner + column.offset + bounds.first * s),
                       static_cast<std::int64_t>(to - from)});
      });
    }
  });
}

}  // namespace

// A run of lines inside the volume's planes moves as one stretch of entries,
// from the first entry inside to the last: in a joined run the entries in
// between that fall outside the volume's rows map one for one onto the
// volume elements between two rows, elements of the same instance. Copied,
// those entries are then zeroed.
void cpy_win::vol_to_convmat(const mat_view& convmat, const win_line* lines, std::uint64_t count) const {
  const auto s = static_cast<std::int64_t>(stride1);
  for_each_stretch_run(*this, convmat, lines, count, [&](const stretch_run& run) {
    if (run.elements == nullptr) {
      fill(run.entries, run.n, 0.0f);
      return;
    }
    copy(run.entries, run.elements, run.n, s);
    fill_margins(lines, run.first, run.end, run.column, run.bounds, 0.0f);
  });
}

// The same stretches on the way back. The entries outside the volume's rows
// are first set to -0, which leaves whatever it is added to as it was
// (x + -0 is x for every x, +0 and -0 included), so a stretch adds nothing
// but its windows' entries, each once, in the order of the columns.
void cpy_win::convmat_to_vol(const mat_view& convmat, const win_line* lines, std::uint64_t count) const {
  const auto s = static_cast<std::int64_t>(stride1);
  for_each_stretch_run(*this, convmat, lines, count, [&](const stretch_run& run) {
    if (run.elements == nullptr) return;
    if (run.end - run.first > 1) fill_margins(lines, run.first, run.end, run.column, run.bounds, -0.0f);
    add(run.entries, run.elements, run.n, s);
  });
}
