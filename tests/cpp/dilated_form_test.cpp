// The copies between a dilated layer and its residues' dense layer, which
// move whole rows: against a plain element-by-element walk of the split's
// own description (element j of residue a's volume is X[origin[a] + step
// j], zero beyond X; output k of residue a is Y[a + d k]), with dim 1
// kept whole and split too, with residues that lie within X and residues
// whose volumes reach beyond it on either side.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conv/dilated_form.h"

namespace torvane_test {
namespace {

struct split_case {
  std::string label;
  std::uint64_t x[3], C, N, M, f, d[3];
  std::int64_t lower[3], upper[3];
};

conv_geometry geometry_of(const split_case& c) {
  conv_geometry g{};
  g.M = c.M;
  g.N = c.N;
  g.P = 1;
  g.x_instance = c.C;
  for (int i = 0; i < 3; ++i) {
    g.szX[i] = c.x[i];
    g.szF[i] = c.f;
    g.stride[i] = 1;
    g.dilation[i] = c.d[i];
    g.lower[i] = c.lower[i];
    g.ydims[i] = std::uint64_t(std::int64_t(c.x[i]) + c.lower[i] + c.upper[i]) - c.d[i] * (c.f - 1);
    g.P *= g.ydims[i];
    g.x_instance *= c.x[i];
  }
  g.szX[3] = g.szF[3] = c.C;
  g.K = c.f * c.f * c.f * c.C;
  return g;
}

std::vector<float> numbered(std::uint64_t n) {
  std::vector<float> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = float(i + 1);
  return v;
}

// The residue of each dense instance's class along each dimension.
void residues_of(const dilation_split& s, std::uint64_t cls, std::uint64_t a[3]) {
  a[0] = cls % s.residues[0];
  a[1] = cls / s.residues[0] % s.residues[1];
  a[2] = cls / (s.residues[0] * s.residues[1]);
}

// X's element of the dense volume's element (j, map, dense instance), or -1.
std::int64_t volume_source(const conv_geometry& g, const dilation_split& s, const std::uint64_t j[3],
                           std::uint64_t map, std::uint64_t dense) {
  std::uint64_t a[3];
  residues_of(s, dense % s.classes(), a);
  std::int64_t at = 0, pitch = 1;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t x = s.origin[i][a[i]] + std::int64_t(s.step[i] * j[i]);
    if (x < 0 || x >= std::int64_t(g.szX[i])) return -1;
    at += pitch * x;
    pitch *= std::int64_t(g.szX[i]);
  }
  return at + pitch * std::int64_t(map + g.szX[3] * (dense / s.classes()));
}

class DilatedForm : public ::testing::TestWithParam<split_case> {};

TEST_P(DilatedForm, RowCopiesMatchTheSplitsDescriptionElementByElement) {
  const split_case& c = GetParam();
  const conv_geometry g = geometry_of(c);
  for (const bool along_rows : {false, true}) {
    SCOPED_TRACE(c.label + (along_rows ? ", dim 1 split" : ", dim 1 whole"));
    ASSERT_TRUE(splits_by_dilation(g, along_rows));
    dilation_split s;
    const conv_geometry h = dilation_split_geometry(g, along_rows, s);
    const std::vector<float> X = numbered(g.x_instance * g.N);
    std::vector<float> split(h.x_instance * h.N, -1.0f);
    split_volume(g, s, h, X.data(), split.data());
    // Every element of h's volume from its element of X, or 0; merged
    // back, each element of X that some residue holds, the rest untouched.
    std::vector<float> merged(X.size(), -7.0f), expected(X.size(), -7.0f);
    std::uint64_t k = 0;
    for (std::uint64_t dense = 0; dense < h.N; ++dense) {
      for (std::uint64_t map = 0; map < g.szX[3]; ++map) {
        std::uint64_t j[3];
        for (j[2] = 0; j[2] < h.szX[2]; ++j[2]) {
          for (j[1] = 0; j[1] < h.szX[1]; ++j[1]) {
            for (j[0] = 0; j[0] < h.szX[0]; ++j[0], ++k) {
              const std::int64_t e = volume_source(g, s, j, map, dense);
              ASSERT_EQ(split[k], e >= 0 ? X[std::size_t(e)] : 0.0f) << "element " << k;
              if (e >= 0) expected[std::size_t(e)] = X[std::size_t(e)];
            }
          }
        }
      }
    }
    merge_volume(g, s, h, split.data(), merged.data());
    EXPECT_EQ(merged, expected);
    // The outputs: output k of residue a along each dimension is a + d k
    // (d where the dimension is split, else 1 with a = 0), and each
    // output of Y lies in exactly one residue.
    const std::vector<float> Y = numbered(g.P * g.M * g.N);
    std::vector<float> out(h.P * h.M * h.N, -1.0f), back(Y.size(), -7.0f);
    split_outputs(g, s, h, Y.data(), out.data());
    k = 0;
    for (std::uint64_t dense = 0; dense < h.N; ++dense) {
      std::uint64_t a[3];
      residues_of(s, dense % s.classes(), a);
      for (std::uint64_t m = 0; m < g.M; ++m) {
        for (std::uint64_t y3 = 0; y3 < h.ydims[2]; ++y3) {
          for (std::uint64_t y2 = 0; y2 < h.ydims[1]; ++y2) {
            for (std::uint64_t y1 = 0; y1 < h.ydims[0]; ++y1, ++k) {
              const std::uint64_t p[3] = {a[0] + s.step[0] * y1, a[1] + s.step[1] * y2, a[2] + s.step[2] * y3};
              const std::uint64_t e =
                  p[0] + g.ydims[0] * (p[1] + g.ydims[1] * (p[2] + g.ydims[2] * (m + g.M * (dense / s.classes()))));
              ASSERT_EQ(out[k], Y[e]) << "output " << k;
            }
          }
        }
      }
    }
    merge_outputs(g, s, h, out.data(), back.data());
    EXPECT_EQ(back, Y);
  }
}

// {label, X, C, N, M, taps, dilation, lower pads, upper pads}: the outputs
// along each dilated dimension a multiple of its dilation.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DilatedForm,
    ::testing::Values(
        split_case{"residues within X, pads of one residue step", {16, 8, 8}, 3, 2, 2, 3, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}},
        split_case{"residues beyond X on both sides", {13, 11, 9}, 2, 2, 3, 3, {3, 2, 3}, {3, 2, 4}, {2, 3, 2}},
        split_case{"no pads, residues shorter than the row", {14, 10, 9}, 1, 1, 2, 2, {2, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        split_case{"dim 2 undilated", {12, 7, 12}, 2, 1, 1, 3, {3, 1, 3}, {3, 1, 3}, {3, 1, 3}}));

}  // namespace
}  // namespace torvane_test
