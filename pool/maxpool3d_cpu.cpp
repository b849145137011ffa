// Host forward pass. It writes Y and ind row by row (a row: the
// outputs along dim 1 for one o2, o3), in order. For the common window
// widths in dim 1 it first chooses, for each position along the row, among
// the elements at that position of all the window rows ("columns"), then
// joins each output's columns: windows that overlap share their columns,
// and both steps vectorise. Every other shape walks each window on its own.
#include "pool/maxpool3d_cpu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pool/host_work.h"
#include "pool/pool_rules.h"
#include "support/parallel.h"

namespace {

// take ? a : b for 4-byte values, without a branch. A compiler that does
// not vectorise a loop (GCC at -O2, for one) turns a select of floats into
// a branch on the data, which random data mispredict over and over; with
// the select written as masks, vectorising compilers still use vector
// masks.
template <typename T>
T pick(bool take, T a, T b) {
  static_assert(sizeof(T) == sizeof(std::uint32_t), "4-byte values only");
  std::uint32_t bits_a;
  std::uint32_t bits_b;
  std::memcpy(&bits_a, &a, sizeof a);
  std::memcpy(&bits_b, &b, sizeof b);
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(take);
  const std::uint32_t bits = (bits_a & mask) | (bits_b & ~mask);
  T out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// A window's choice (value and linear index into X) over some of its
// elements, updated without branches (see pick), so that the compiler can
// also compute neighbouring positions in the lanes of one vector.
//
// The walk of one window in increasing linear index, taking every value
// >= the best so far, chooses the largest value that is not NaN and not
// below -1e20, and among equal ones the highest index. That is a maximum of
// (value, index) pairs, so parts of a window may be chosen from separately
// and joined in any order.
struct choice {
  float best = kVeryNegative;
  std::int32_t index = kNoChoice;

  // The next element of a walk in increasing linear index.
  void visit(float v, std::int32_t at) {
    const bool take = takes_over(v, best);
    best = pick(take, v, best);
    index = pick(take, at, index);
  }

  // The choice of another part of the same window, wherever its elements
  // lie: a tie goes to the higher index. kNoChoice is below every index, so
  // a part that chose nothing never wins.
  void join(float other_best, std::int32_t other_index) {
    const bool take = other_best > best || (other_best == best && other_index > index);
    best = pick(take, other_best, best);
    index = pick(take, other_index, index);
  }
};

// Positions of one window along one dimension that lie inside X: the
// offsets q with 0 <= a + q < x. Skipping the rest is the same as testing
// every position, without the tests.
struct span {
  std::int32_t first;
  std::int32_t last;  // one past
};

span clip(std::int32_t a, std::int32_t pool, std::int32_t x) { return {std::max(0, -a), std::min(pool, x - a)}; }

// What every window of one forward pass shares. Linear indices are into the
// whole of X, so a visited index is the one that ind reports.
struct walk {
  const float* x;
  pool_window w;
  std::int32_t plane;  // x1 * x2
};

// The in-range rows (runs along dim 1) that the windows of one output row
// overlap, visited in increasing linear index: dim 3 outer, dim 2 inner.
// row(start) gets the linear index of each row's first element.
template <typename Row>
void for_each_row(const walk& g, std::int32_t slice_start, std::int32_t a2, std::int32_t a3, Row&& row) {
  const span r2 = clip(a2, g.w.pool[1], g.w.x[1]);
  const span r3 = clip(a3, g.w.pool[2], g.w.x[2]);
  for (std::int32_t q3 = r3.first; q3 < r3.last; ++q3) {
    for (std::int32_t q2 = r2.first; q2 < r2.last; ++q2) row(slice_start + (a2 + q2) * g.w.x[0] + (a3 + q3) * g.plane);
  }
}

// One window, clipped to X in every dimension, walked element by element:
// serves every window shape. a1 is its first position in dim 1, negative
// when padded.
choice pool_clipped(const walk& g, std::int32_t slice_start, std::int32_t a1, std::int32_t a2, std::int32_t a3) {
  const span r1 = clip(a1, g.w.pool[0], g.w.x[0]);
  choice c;
  for_each_row(g, slice_start, a2, a3, [&](std::int32_t row) {
    for (std::int32_t at = row + a1 + r1.first; at < row + a1 + r1.last; ++at) c.visit(g.x[at], at);
  });
  return c;
}

// Column choices: for each position p in [from, from + count) along dim 1,
// the choice among the elements at p of all the window rows. Windows that
// overlap in dim 1 share their columns, so each is chosen once.
void choose_columns(const walk& g, std::int32_t slice_start, std::int32_t a2, std::int32_t a3, std::int32_t from,
                    std::int32_t count, float* best, std::int32_t* index) {
  std::fill(best, best + count, kVeryNegative);
  std::fill(index, index + count, kNoChoice);
  for_each_row(g, slice_start, a2, a3, [&](std::int32_t row) {
    const std::int32_t start = row + from;
    const float* xs = g.x + start;
    for (std::int32_t p = 0; p < count; ++p) {
      choice c{best[p], index[p]};
      c.visit(xs[p], start + p);
      best[p] = c.best;
      index[p] = c.index;
    }
  });
}

// Outputs from the column choices: output j joins the P1 columns from
// j * S1 on. With P1 and S1 known at compile time the join unrolls and the
// compiler computes neighbouring outputs in the lanes of a vector.
template <int P1, int S1>
void join_columns(const float* best, const std::int32_t* index, std::int32_t n, float* y, std::int32_t* ind) {
  for (std::int32_t j = 0; j < n; ++j) {
    choice c{best[j * S1], index[j * S1]};
    for (int q = 1; q < P1; ++q) c.join(best[j * S1 + q], index[j * S1 + q]);
    y[j] = c.best;
    ind[j] = c.index + 1;
  }
}

struct column_join {
  void (*run)(const float*, const std::int32_t*, std::int32_t, float*, std::int32_t*);
  std::int32_t pool1;
  std::int32_t stride1;
};

// The compiled joins: pool 2 or 3 in dim 1 with a stride no larger than
// the pool (a larger one would leave columns unused). Every other shape
// walks each window on its own.
const column_join* compiled_join(std::int32_t pool1, std::int32_t stride1) {
  static constexpr column_join kJoins[] = {
      {join_columns<2, 2>, 2, 2},
      {join_columns<2, 1>, 2, 1},
      {join_columns<3, 1>, 3, 1},
      {join_columns<3, 2>, 3, 2},
  };
  for (const column_join& j : kJoins) {
    if (j.pool1 == pool1 && j.stride1 == stride1) return &j;
  }
  return nullptr;
}

// Outputs [first, last) of a row have their windows inside X in dim 1.
struct inner_outputs {
  std::int32_t first;
  std::int32_t last;
};

inner_outputs inside_dim1(const pool_window& w) {
  const std::int64_t y1 = w.y[0];
  const std::int64_t lo = w.lo[0];
  const std::int64_t stride = w.stride[0];
  const std::int64_t first = std::min(y1, (lo + stride - 1) / stride);
  const std::int64_t room = std::int64_t{w.x[0]} + lo - w.pool[0];
  const std::int64_t last = room < 0 ? first : std::max(first, std::min(y1, room / stride + 1));
  return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
}

// Where each output of a row writes.
struct row_out {
  float* y;
  std::int32_t* ind;

  void emit(std::int32_t o1, const choice& c) const {
    y[o1] = c.best;
    ind[o1] = c.index + 1;
  }
};

// A row whose window shape has no compiled join: each window on its own.
void pool_row_by_windows(const walk& g, std::int32_t slice_start, std::int32_t a2, std::int32_t a3, row_out out) {
  const pool_window& w = g.w;
  for (std::int32_t o1 = 0; o1 < w.y[0]; ++o1) {
    out.emit(o1, pool_clipped(g, slice_start, o1 * w.stride[0] - w.lo[0], a2, a3));
  }
}

// Column choices kept for one stretch of a row: a fixed, small buffer on
// the stack, so the pass allocates nothing.
constexpr std::int32_t kColumns = 256;

struct columns {
  float best[kColumns];
  std::int32_t index[kColumns];
  std::int32_t from;  // position in dim 1 of column 0
};

// An output whose window is clipped in dim 1: joins just its in-range columns.
choice join_clipped(const pool_window& w, const columns& cols, std::int32_t o1) {
  const std::int32_t a1 = o1 * w.stride[0] - w.lo[0];
  const span r1 = clip(a1, w.pool[0], w.x[0]);
  const std::int32_t column = a1 - cols.from;  // of the window's first position, in range or not
  choice c;
  for (std::int32_t q = r1.first; q < r1.last; ++q) c.join(cols.best[column + q], cols.index[column + q]);
  return c;
}

// A row from shared column choices, stretch by stretch: the stretch's
// columns once, then its inner outputs by the compiled join and the outputs
// clipped in dim 1 one by one, in order.
void pool_row_by_columns(const walk& g, const column_join& join, std::int32_t slice_start, std::int32_t a2,
                         std::int32_t a3, row_out out) {
  const pool_window& w = g.w;
  const inner_outputs inner = inside_dim1(w);
  const std::int32_t stretch = (kColumns - join.pool1) / join.stride1 + 1;  // outputs per buffer
  columns cols;
  for (std::int32_t o = 0, end = 0; o < w.y[0]; o = end) {
    end = o + std::min(stretch, w.y[0] - o);
    cols.from = std::max(0, o * w.stride[0] - w.lo[0]);
    const std::int32_t to = std::min(w.x[0], (end - 1) * w.stride[0] - w.lo[0] + w.pool[0]);
    choose_columns(g, slice_start, a2, a3, cols.from, to - cols.from, cols.best, cols.index);

    const std::int32_t inner_first = std::min(std::max(inner.first, o), end);
    const std::int32_t inner_last = std::max(inner_first, std::min(inner.last, end));
    for (std::int32_t o1 = o; o1 < inner_first; ++o1) out.emit(o1, join_clipped(w, cols, o1));
    if (inner_last > inner_first) {
      const std::int32_t p = inner_first * w.stride[0] - w.lo[0] - cols.from;
      join.run(cols.best + p, cols.index + p, inner_last - inner_first, out.y + inner_first, out.ind + inner_first);
    }
    for (std::int32_t o1 = inner_last; o1 < end; ++o1) out.emit(o1, join_clipped(w, cols, o1));
  }
}

// Elements one forward row reads: by shared columns, each element of the
// window rows once plus the joins; window by window, every window element.
std::int64_t row_elements(const pool_window& w, const column_join* join) {
  const std::int64_t rows = std::int64_t{w.pool[1]} * w.pool[2];
  if (join == nullptr) return std::int64_t{w.y[0]} * w.pool[0] * rows;
  const std::int64_t span = std::min<std::int64_t>(w.x[0], std::int64_t{w.y[0] - 1} * w.stride[0] + w.pool[0]);
  return span * rows + std::int64_t{w.y[0]} * w.pool[0];
}

}  // namespace

// Every output row (the outputs along dim 1 for one o2, o3 and slice) is
// computed on its own, so rows are shared out in chunks.
void maxpool3d_cpu::fprop() {
  create_Y();
  create_ind();
  const pool_window w = window();
  const walk g{static_cast<const float*>(X.get_data()), w, w.x[0] * w.x[1]};
  const column_join* join = compiled_join(w.pool[0], w.stride[0]);
  const std::int32_t volume = g.plane * w.x[2];
  const std::int64_t rows_per_slice = std::int64_t{w.y[1]} * w.y[2];
  const std::int64_t rows = static_cast<std::int64_t>(get_num_slices(Y)) * rows_per_slice;
  auto* y = static_cast<float*>(Y.get_data());
  auto* idx = static_cast<std::int32_t*>(ind.get_data());

  const std::int64_t per_row = std::max<std::int64_t>(1, row_elements(w, join));
  const std::int64_t grain = std::max<std::int64_t>(1, pool_host::kChunkElements / per_row);
  const int threads =
      pool_host::threads_for(torvane::chunk_count(rows, grain), rows * per_row, pool_host::kForwardThreadElements);
  torvane::parallel_for(rows, grain, threads,
                        [&](int, std::int64_t first, std::int64_t last) {
    for (std::int64_t r = first; r < last; ++r) {
      const auto k = static_cast<std::int32_t>(r / rows_per_slice);
      const auto o2 = static_cast<std::int32_t>(r % w.y[1]);
      const auto o3 = static_cast<std::int32_t>((r / w.y[1]) % w.y[2]);
      const std::int32_t slice_start = k * volume;
      const std::int32_t a2 = o2 * w.stride[1] - w.lo[1];
      const std::int32_t a3 = o3 * w.stride[2] - w.lo[2];
      const row_out out{y + r * w.y[0], idx + r * w.y[0]};
      if (join != nullptr) {
        pool_row_by_columns(g, *join, slice_start, a2, a3, out);
      } else {
        pool_row_by_windows(g, slice_start, a2, a3, out);
      }
    }
  });
}
