// The host forward and backward passes against the reference.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "messages.h"
#include "pool_checks.h"

namespace torvane_test {
namespace {

using HostPool = HostTest;

// Stands for a quiet NaN in the window tables below. Every ordered comparison with it is false, so
// no maximum search that keeps larger or equal values can pick it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sets the window only; stride and padding keep the defaults of pool_params, so the stride doesn't
// follow the window given here.
pool_params with_pool(std::int64_t p1, std::int64_t p2, std::int64_t p3) {
  pool_params p;
  p.pool = {p1, p2, p3};
  return p;
}

// Values 1 to n rise with the offset, so in any window the maximum is its last element, and the
// largest index chosen shows how far into X the pass has read.
std::vector<float> iota_values(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 1.0f);
  return v;
}

TEST_F(HostPool, DefaultsHalveA4x4x4AndPickTheWindowMaximum) {
  // Distinct values in scrambled order.
  std::vector<float> x(64);
  // 37 is odd and so shares no factor with 64, which makes this a permutation of 0 to 63 without
  // ties. Offset 1 holds 37, offset 2 holds 74 - 64 = 10.
  for (int i = 0; i < 64; ++i) x[i] = static_cast<float>((i * 37) % 64);
  const pool_case c{{4, 4, 4}, x, pool_params{}};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));

  // Works out the first window's index by hand, apart from the reference. Its offsets 0, 1, 4, 5,
  // 16, 17, 20 and 21 hold 0, 37, 20, 57, 16, 53, 36 and 9, so the maximum is at offset 5 and the
  // expected index is 6.
  int argmax = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        // Column-major offset in a 4x4x4 array: a step along the second dimension skips 4
        // elements, one along the third 16.
        const int at = i + 4 * j + 16 * k;
        if (x[at] > x[argmax]) argmax = at;
      }
  EXPECT_EQ(contents<std::int32_t>(r.outputs[1])[0], argmax + 1);
}

TEST_F(HostPool, EveryChosenIndexPointsAtItsValue) {
  pool_case_generator gen(7);
  // 6 * 5 * 4 * 2 = 240 values in two slices along the fourth dimension.
  const pool_case c{{6, 5, 4, 2}, gen.values(240), pool_params{}};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(succeeds(r));
  const std::vector<float> y = contents<float>(r.outputs[0]);
  const std::vector<std::int32_t> ind = contents<std::int32_t>(r.outputs[1]);
  for (std::size_t o = 0; o < y.size(); ++o) {
    // -42 marks a window in which nothing was chosen. It has to be skipped before the lookup,
    // since -43 cast to size_t would be far outside X.
    if (ind[o] == -42) continue;
    // Indices are 1-based and count from the start of X, not of the slice, hence the single
    // subtraction and no slice offset.
    EXPECT_EQ(c.x[static_cast<std::size_t>(ind[o] - 1)], y[o]) << "output " << o;
  }
}

TEST_F(HostPool, ASize5IsRoundedDownAndItsLastRowColumnPlaneNeverRead) {
  std::vector<float> x(125, 0.0f);
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const bool last = i == 4 || j == 4 || k == 4;
        // With a 2-wide window and a step of 2, a size of 5 gives (5 - 2) / 2 + 1 = 2 outputs,
        // which cover offsets 0 to 3. Offset 4 holds 1e30, far above the 0 to 3 elsewhere, so one
        // stray read would win its window and show in Y.
        x[i + 5 * j + 25 * k] = last ? 1e30f : static_cast<float>((i + 2 * j + 3 * k) % 4);
      }
  const pool_case c{{5, 5, 5}, x, pool_params{}};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));
  for (float y : contents<float>(r.outputs[0])) EXPECT_NE(y, 1e30f);
}

// The last element of each 2x2x2 window of a 4x4x4 X, 1-based.
std::vector<std::int32_t> last_of_each_window() {
  std::vector<std::int32_t> ind;
  // o1 runs fastest, in the column-major order of the outputs. The first window ends at 1 + 1 + 4
  // + 16 = 22, the last at 1 + 3 + 12 + 48 = 64.
  for (int o3 = 0; o3 < 2; ++o3)
    for (int o2 = 0; o2 < 2; ++o2)
      for (int o1 = 0; o1 < 2; ++o1) ind.push_back(1 + (2 * o1 + 1) + 4 * (2 * o2 + 1) + 16 * (2 * o3 + 1));
  return ind;
}

TEST_F(HostPool, EqualValuesChooseTheLastElementOfTheWindow) {
  // -1e20 is also the value the search starts from. An element equal to it must still be chosen
  // and give a real index, so the comparison has to accept equality.
  for (float v : {7.0f, 0.0f, -1e20f}) {
    SCOPED_TRACE("all " + std::to_string(v));
    standin::reset();
    const mex_result r = run_forward({{4, 4, 4}, std::vector<float>(64, v), pool_params{}}, false);
    ASSERT_TRUE(succeeds(r));
    EXPECT_EQ(contents<float>(r.outputs[0]), std::vector<float>(8, v));
    EXPECT_EQ(contents<std::int32_t>(r.outputs[1]), last_of_each_window());
  }
}

TEST_F(HostPool, NanAndValuesBelowTheStartAreNeverChosen) {
  struct window_case {
    const char* name;
    std::vector<float> x;  // one 2x2x2 window
    float y;
    std::int32_t ind;
  };
  // Each row pins one rule. In the first, 3 stands at offsets 1 and 6 and the later one wins,
  // giving index 7. Windows with nothing at or above -1e20 return that start value with index -42,
  // while a single -1e20 among -Inf is chosen at offset 2 and gives index 3.
  const window_case cases[] = {
      {"NaN among numbers", {kNaN, 3, kNaN, 1, 2, kNaN, 3, kNaN}, 3, 7},
      {"NaN last", {1, 2, 5, 4, 3, 2, 1, kNaN}, 5, 3},
      {"all NaN", std::vector<float>(8, kNaN), -1e20f, -42},
      {"all -Inf", std::vector<float>(8, -kInf), -1e20f, -42},
      {"all -1e30", std::vector<float>(8, -1e30f), -1e20f, -42},
      {"NaN and -Inf", {kNaN, -kInf, kNaN, -kInf, kNaN, -kInf, kNaN, -kInf}, -1e20f, -42},
      {"-Inf and one -1e20", {-kInf, -kInf, -1e20f, -kInf, -kInf, -kInf, -kInf, -kInf}, -1e20f, 3},
  };
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const mex_result r = run_forward({{2, 2, 2}, c.x, pool_params{}}, false);
    ASSERT_TRUE(succeeds(r));
    EXPECT_EQ(contents<float>(r.outputs[0]), std::vector<float>{c.y});
    EXPECT_EQ(contents<std::int32_t>(r.outputs[1]), std::vector<std::int32_t>{c.ind});
  }
}

TEST_F(HostPool, PaddingContributesNothing) {
  pool_params p;
  // Lower and higher padding alternate, one pair per dimension. Each padded size is 4 + 1 = 5,
  // giving 2 outputs per dimension and 8 in all. The first window holds just one element of X, so
  // padding read as 0 would beat -5 there.
  p.pad = {1, 0, 1, 0, 1, 0};
  const pool_case c{{4, 4, 4}, std::vector<float>(64, -5.0f), p};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));
  EXPECT_EQ(contents<float>(r.outputs[0]), std::vector<float>(8, -5.0f));
}

TEST_F(HostPool, AWindowAsLargeAsThePaddedExtentGivesOneOutput) {
  pool_params p = with_pool(5, 4, 5);
  // The padded sizes are 3 + 1 + 1 = 5, 4 and 5, exactly the window, which is the largest that
  // still fits.
  p.pad = {1, 1, 0, 0, 0, 0};
  const pool_case c{{3, 4, 5}, iota_values(60), p};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));
  // Trailing sizes of 1 are dropped down to two dimensions, as MATLAB does.
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{1, 1}));
}

TEST_F(HostPool, AWindowLargerThanThePaddedExtentIsRefused) {
  struct too_large {
    const char* name;
    standin::dims_t x_dims;
    pool_params params;
  };
  pool_params padded = with_pool(6, 4, 5);
  padded.pad = {1, 1, 0, 0, 0, 0};
  // One size too many is enough for a refusal: 6 against 3 + 1 + 1, or 5 against 4. A 2-D X has a
  // third size of 1, which the default window of 2 exceeds.
  const too_large cases[] = {
      {"padded dim 1", {3, 4, 5}, padded},
      {"dim 2", {3, 4, 5}, with_pool(3, 5, 5)},
      {"2-D X, default pool", {4, 4}, pool_params{}},
      {"a 1x1x1 X", {1, 1, 1}, pool_params{}},
  };
  for (const too_large& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const std::size_t n = static_cast<std::size_t>(count_of(five_sizes(c.x_dims)));
    EXPECT_TRUE(fails_with(run_forward({c.x_dims, iota_values(n), c.params}, false), msg::kWindowTooLarge));
  }
}

TEST_F(HostPool, A2dXPoolsWithAUnitThirdWindow) {
  // The third size of a 2-D X is 1, so a window of 1 there gives one output whatever the stride.
  const pool_case c{{4, 4}, iota_values(16), with_pool(2, 2, 1)};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{2, 2}));
}

TEST_F(HostPool, SlicesArePooledApartAndIndexedIntoTheWholeOfX) {
  pool_case_generator gen(11);
  const pool_case c{{2, 2, 2, 3, 2}, gen.values(48), pool_params{}};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{1, 1, 1, 3, 2}));
  const std::vector<std::int32_t> ind = contents<std::int32_t>(r.outputs[1]);
  // Each 2x2x2 slice holds 8 elements and gives one output, so slice k may only point into 8k + 1
  // to 8k + 8; the last, k = 5, into 41 to 48.
  for (std::int32_t k = 0; k < 6; ++k) {
    if (ind[k] == -42) continue;  // a slice of NaN and -Inf only
    EXPECT_GE(ind[k], 8 * k + 1) << "slice " << k;
    EXPECT_LE(ind[k], 8 * k + 8) << "slice " << k;
  }
}

TEST_F(HostPool, DimensionsPastTheFifthAreNotPooled) {
  // 4x4x4x2x2x3: only the first 2 * 2 slices of X are read.
  const pool_case c{{4, 4, 4, 2, 2, 3}, iota_values(768), pool_params{}};
  const mex_result r = run_forward(c, false);
  ASSERT_TRUE(matches_forward(r, reference_forward(c.x_dims, c.x, c.params)));
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{2, 2, 2, 2, 2}));
  // The slices read hold 4 * 4 * 4 * 2 * 2 = 256 elements. Values rise through all 768, so reading
  // further would give a larger index.
  for (std::int32_t i : contents<std::int32_t>(r.outputs[1])) EXPECT_LE(i, 256);
}

TEST_F(HostPool, AnEmptyFourthOrFifthDimensionGivesEmptyOutputs) {
  for (const standin::dims_t& dims : {standin::dims_t{4, 4, 4, 0}, standin::dims_t{4, 4, 4, 2, 0}}) {
    SCOPED_TRACE(testing::PrintToString(dims));
    standin::reset();
    const pool_case c{dims, {}, pool_params{}};
    EXPECT_TRUE(matches_forward(run_forward(c, false), reference_forward(c.x_dims, c.x, c.params)));
  }
}

TEST_F(HostPool, BackwardWithoutSizeInfersTheSmallestX) {
  pool_params uneven;
  uneven.pool = {3, 2, 3};
  uneven.stride = {2, 1, 3};
  uneven.pad = {1, 1, 0, 1, 1, 0};
  pool_params higher_pads;
  higher_pads.pool = {3, 3, 3};
  higher_pads.stride = {1, 1, 1};
  higher_pads.pad = {0, 2, 1, 1, 2, 0};
  // Rounding down loses the remainder of X, so several sizes share one Y. In the second problem
  // 6x5x7 gives 3x5x2, for which 5x5x5 is already enough: in the first dimension (3 - 1) * 2 + 3 -
  // 2 = 5. The third loses nothing and comes back as 4x4x4.
  const std::pair<standin::dims_t, pool_params> problems[] = {
      {{5, 5, 5}, pool_params{}},  // gives a 4x4x4 dX, not 5x5x5
      {{6, 5, 7}, uneven},
      {{4, 4, 4, 2}, higher_pads},
  };
  pool_case_generator gen(5);
  for (const auto& [x_dims, params] : problems) {
    SCOPED_TRACE("X " + testing::PrintToString(x_dims));
    standin::reset();
    const pool_case c{x_dims, gen.values(count_of(five_sizes(x_dims))), params};
    const pooled fwd = reference_forward(c.x_dims, c.x, c.params);
    ASSERT_TRUE(matches_forward(run_forward(c, false), fwd));

    // Resetting again leaves only the backward call's warnings for the exact comparison at the end
    // of the loop.
    standin::reset();
    const std::vector<float> dy = gen.gradients(count_of(fwd.size));
    const standin::dims_t y_dims = matlab_dims(fwd.size);
    // Without a size after the indices this is the deprecated form. The indices come from the
    // reference, so the backward pass is judged apart from the forward one.
    args_t in = {standin::make_single(y_dims, dy), standin::make_int32(y_dims, fwd.ind)};
    const args_t options = option_args(c.params);
    in.insert(in.end(), options.begin(), options.end());
    // Indices into X past the end of the smaller dX are skipped.
    EXPECT_TRUE(matches_backward(call_mex(1, in), reference_inferred_sizes(fwd.size, c.params), dy, fwd.ind));
    EXPECT_EQ(standin::warnings(), std::vector<std::string>{msg::kDeprecatedForm});
  }
}

TEST_F(HostPool, OverlappingWindowsSumIntoTheCentre) {
  std::vector<float> x(27);
  for (int i = 0; i < 27; ++i) x[i] = static_cast<float>(i % 5);
  // Offset 13 is 1 + 3 + 9, index 14. The other values are at most 4, and with stride 1 all eight
  // windows contain the centre, so each of them chooses it.
  x[13] = 10.0f;  // the centre, (2,2,2) in MATLAB's terms
  pool_params p = with_pool(2, 2, 2);
  p.stride = {1, 1, 1};
  const mex_result fwd = run_forward({{3, 3, 3}, x, p}, false);
  ASSERT_TRUE(succeeds(fwd));
  const std::vector<std::int32_t> ind = contents<std::int32_t>(fwd.outputs[1]);
  EXPECT_EQ(ind, std::vector<std::int32_t>(8, 14));

  pool_case_generator gen(3);
  const std::vector<float> dy = gen.gradients(8);
  standin::reset();
  const mex_result r = run_backward({2, 2, 2, 1, 1}, dy, ind, {3, 3, 3, 1, 1}, p, false);
  ASSERT_TRUE(succeeds(r));
  float centre = 0.0f;
  // The comparison below is exact, so this sum, taken from the first output to the last, must
  // round as the pass's own sum does.
  for (float g : dy) centre += g;
  std::vector<float> expected(27, 0.0f);
  expected[13] = centre;
  EXPECT_EQ(contents<float>(r.outputs[0]), expected);
}

TEST_F(HostPool, RandomProblemsMatchTheReference) {
  // The fixed seed makes a failing case repeatable. Cases and gradients draw from the same
  // generator, so an added or removed draw changes every later case.
  pool_case_generator gen(20240611);
  for (int n = 0; n < 80; ++n) {
    const pool_case c = gen.next();
    SCOPED_TRACE("case " + std::to_string(n) + ": X " + testing::PrintToString(c.x_dims) + ", pool " +
                 testing::PrintToString(c.params.pool) + ", stride " + testing::PrintToString(c.params.stride) +
                 ", pad " + testing::PrintToString(c.params.pad));
    standin::reset();
    const pooled expected = reference_forward(c.x_dims, c.x, c.params);
    // A wrong forward result ends the whole test, whereas a backward mismatch is recorded and the
    // remaining cases still run.
    ASSERT_TRUE(matches_forward(run_forward(c, false), expected));

    const std::vector<float> dy = gen.gradients(count_of(expected.size));
    standin::reset();
    const sizes5_t x_sizes = five_sizes(c.x_dims);
    EXPECT_TRUE(matches_backward(run_backward(expected.size, dy, expected.ind, x_sizes, c.params, false), x_sizes,
                                 dy, expected.ind));
  }
}

}  // namespace
}  // namespace torvane_test
