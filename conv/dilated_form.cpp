#include "conv/dilated_form.h"

#include <algorithm>

#include "array/size_limits.h"
#include "support/parallel.h"
#include "support/strided_rows.h"

namespace {

// The dense layer's volumes may hold this many times the elements of X
// (the halo of each residue's small volume): 3.4 for 3^3 taps at dilation
// 8 over 32^3 outputs.
constexpr std::uint64_t kMostGrowth = 8;

bool split_dim(const conv_geometry& g, int i, bool along_rows) {
  return (i > 0 || along_rows) && g.szF[i] > 1 && g.dilation[i] > 1;
}

// Where d divides X and the lower pad, each residue's elements of X are
// X / d in a row, its windows start lower / d before the first, and the
// dense layer pads them as the layer pads X: no residue holds elements
// beyond X. Else each residue's volume is its windows' K + f - 1 elements,
// with zeros beyond X.
bool within_x(const conv_geometry& g, int i) {
  const auto d = static_cast<std::int64_t>(g.dilation[i]);
  return g.szX[i] % g.dilation[i] == 0 && g.lower[i] >= 0 && g.lower[i] % d == 0;
}

std::uint64_t residue_elements(const conv_geometry& g, int i) {
  return within_x(g, i) ? g.szX[i] / g.dilation[i] : g.ydims[i] / g.dilation[i] + g.szF[i] - 1;
}

// Saturating: pads far beyond X cannot wrap the count into a small one.
std::uint64_t dense_volume(const conv_geometry& g, bool along_rows) {
  using torvane::mul_sat;
  std::uint64_t v = mul_sat(g.szX[3], g.N);
  for (int i = 0; i < 3; ++i) {
    v = mul_sat(v, split_dim(g, i, along_rows) ? mul_sat(g.dilation[i], residue_elements(g, i)) : g.szX[i]);
  }
  return v;
}

}  // namespace

bool splits_by_dilation(const conv_geometry& g, bool along_rows) {
  bool split = false;
  for (int i = 0; i < 3; ++i) {
    if (g.stride[i] != 1) return false;
    if (!split_dim(g, i, along_rows)) continue;
    if (g.ydims[i] == 0 || g.ydims[i] % g.dilation[i] != 0) return false;
    split = true;
  }
  return split && g.szX[3] > 0 && g.N > 0 && dense_volume(g, along_rows) <= kMostGrowth * g.x_instance * g.N;
}

bool splits_in_place(const conv_geometry& g, const dilation_split& s) {
  bool in_place = s.residues[0] == 1;
  for (int i = 1; i < 3; ++i) in_place = in_place && (s.residues[i] == 1 || within_x(g, i));
  return in_place;
}

conv_geometry dilation_split_geometry(const conv_geometry& g, bool along_rows, dilation_split& s) {
  conv_geometry h = g;
  h.P = 1;
  h.x_instance = g.szX[3];
  for (int i = 0; i < 3; ++i) {
    s.origin[i].clear();
    if (split_dim(g, i, along_rows)) {
      const std::uint64_t d = g.dilation[i];
      const bool compact = within_x(g, i);
      s.residues[i] = d;
      s.step[i] = d;
      for (std::uint64_t a = 0; a < d; ++a) {
        s.origin[i].push_back(static_cast<std::int64_t>(a) - (compact ? 0 : g.lower[i]));
      }
      h.ydims[i] = g.ydims[i] / d;
      h.szX[i] = residue_elements(g, i);
      h.dilation[i] = 1;
      h.lower[i] = compact ? g.lower[i] / static_cast<std::int64_t>(d) : 0;
    } else {
      s.residues[i] = 1;
      s.step[i] = 1;
      s.origin[i].push_back(0);
    }
    h.P *= h.ydims[i];
    h.x_instance *= h.szX[i];
  }
  h.N = g.N * s.classes();
  return h;
}

namespace {

// One residue's index along dimension i: where element j of its volume
// (or output k) lies in g's, or -1 beyond it; and the elements j of a row
// that lie in g's, lo ... hi - 1.
struct dim_walk {
  std::int64_t origin, step, size;
  std::int64_t at(std::uint64_t j) const {
    const std::int64_t x = origin + step * static_cast<std::int64_t>(j);
    return x >= 0 && x < size ? x : -1;
  }
  void inside(std::uint64_t n, std::uint64_t& lo, std::uint64_t& hi) const {
    lo = n;
    hi = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
      if (at(j) >= 0) lo = std::min(lo, j), hi = j + 1;
    }
    if (hi < lo) lo = hi = 0;
  }
};

// Walks h's arrays of `dims` elements a map ([dims M_or_C N*classes]) and
// their elements in g's of `gdims`, one map of one dense instance per item,
// row by row along dim 1: each row's elements inside g's as a run,
// run(first element of g's array, its step, first of h's, count), and
// those beyond it (the rest of the row, before and after) as
// outside(first of h's, count). A row runs along dim 1 of both, so the
// run's elements of h's are consecutive, and those of g's too where dim 1
// is not split (step 1): the copies move whole rows, where an element at
// a time took 12% of a dilated-context layer's forward pass.
// out_side: the outputs, whose residue a starts at a; else the volumes,
// at origin[a].
template <typename Run, typename Outside>
void for_each_split_row(const dilation_split& s, const std::uint64_t gdims[3], const std::uint64_t dims[3],
                        std::uint64_t maps, std::uint64_t N, bool out_side, Run run, Outside outside) {
  const std::uint64_t classes = s.classes();
  const std::uint64_t V = gdims[0] * gdims[1] * gdims[2], Vh = dims[0] * dims[1] * dims[2];
  const auto items = static_cast<std::int64_t>(maps * N * classes);
  torvane::parallel_for(items, 1, torvane::loop_threads(items), [&](int, std::int64_t item, std::int64_t) {
    const auto u = static_cast<std::uint64_t>(item);
    const std::uint64_t map = u % maps, dense = u / maps, n = dense / classes, cls = dense % classes;
    const std::uint64_t a[3] = {cls % s.residues[0], cls / s.residues[0] % s.residues[1],
                                cls / (s.residues[0] * s.residues[1])};
    dim_walk w[3];
    for (int i = 0; i < 3; ++i) {
      const std::int64_t origin = out_side ? static_cast<std::int64_t>(a[i]) : s.origin[i][a[i]];
      w[i] = {origin, static_cast<std::int64_t>(s.step[i]), static_cast<std::int64_t>(gdims[i])};
    }
    std::uint64_t lo = 0, hi = 0;
    w[0].inside(dims[0], lo, hi);
    const std::int64_t base = static_cast<std::int64_t>((n * maps + map) * V);
    std::uint64_t at = (dense * maps + map) * Vh;
    for (std::uint64_t j3 = 0; j3 < dims[2]; ++j3) {
      const std::int64_t x3 = w[2].at(j3);
      for (std::uint64_t j2 = 0; j2 < dims[1]; ++j2, at += dims[0]) {
        const std::int64_t x2 = w[1].at(j2);
        if (x3 < 0 || x2 < 0 || hi == lo) {
          outside(at, dims[0]);
          continue;
        }
        const std::int64_t row = base + static_cast<std::int64_t>(gdims[0]) * (x2 + static_cast<std::int64_t>(gdims[1]) * x3);
        outside(at, lo);
        run(row + w[0].at(lo), w[0].step, at + lo, hi - lo);
        outside(at + hi, dims[0] - hi);
      }
    }
  });
}

// Nothing beyond g's to visit.
void skip_outside(std::uint64_t, std::uint64_t) {}

}  // namespace

void split_volume(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* X, float* out) {
  for_each_split_row(
      s, g.szX, h.szX, g.szX[3], g.N, false,
      [&](std::int64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n) { torvane::gather_row(X + e, step, out + k, n); },
      [&](std::uint64_t k, std::uint64_t n) { std::fill_n(out + k, n, 0.0f); });
}

void merge_volume(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* in, float* dX) {
  for_each_split_row(
      s, g.szX, h.szX, g.szX[3], g.N, false,
      [&](std::int64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n) { torvane::scatter_row(in + k, dX + e, step, n); },
      skip_outside);
}

// Every output of h's lies in g's: the rows are whole.
void split_outputs(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* Y, float* out) {
  for_each_split_row(
      s, g.ydims, h.ydims, g.M, g.N, true,
      [&](std::int64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n) { torvane::gather_row(Y + e, step, out + k, n); },
      skip_outside);
}

void merge_outputs(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* in, float* Y) {
  for_each_split_row(
      s, g.ydims, h.ydims, g.M, g.N, true,
      [&](std::int64_t e, std::int64_t step, std::uint64_t k, std::uint64_t n) { torvane::scatter_row(in + k, Y + e, step, n); },
      skip_outside);
}
