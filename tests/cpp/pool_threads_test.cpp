// Host pooling at every thread count gives the same bits as on one thread:
// forward over shapes whose rows split into ragged chunks, with pads,
// strides, ties, NaN and -Inf; backward with the forward's ind and with
// ind pointing into other slices, repeated, out of range, or into other
// planes of its own slice. Backward also against the plain reference, for
// the orders of ind that the one pass zeroes dX ahead of, and for single
// stray indices at the blocks' edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reference_pool.h"
#include "thread_invariance.h"

namespace torvane_test {
namespace {

using PoolThreads = HostTest;

struct pool_shape {
  const char* name;
  standin::dims_t x;
  std::vector<double> pool, stride, pad;
};

const pool_shape kShapes[] = {
    {"3^3 windows, stride 1, pad 1, six slices", {37, 23, 19, 3, 2}, {3}, {1}, {1}},
    {"defaults, many slices", {64, 64, 48, 8, 4}, {2}, {2}, {0}},
    {"one large slice, 3^3 stride 1", {64, 64, 64}, {3}, {1}, {0}},
    {"uneven pool, stride and pad", {41, 37, 29, 3, 3}, {3, 2, 4}, {2, 1, 3}, {1, 1, 0, 1, 2, 1}},
    {"same-size 3^3 pooling, many slices", {40, 40, 40, 4, 4}, {3}, {1}, {1}},
};

args_t with_options(args_t in, const pool_shape& s) {
  in.push_back(str("pool"));
  in.push_back(num(s.pool));
  in.push_back(str("stride"));
  in.push_back(num(s.stride));
  in.push_back(str("pad"));
  in.push_back(num(s.pad));
  return in;
}

TEST_F(PoolThreads, ForwardAndBackwardGiveTheSameBitsAtEveryThreadCount) {
  for (const pool_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const mxArray* X = standin::make_single(s.x, awkward_values(numel(s.x), 11));
    const args_t forward = with_options({X}, s);
    expect_same_bits_at_every_thread_count(2, forward);

    const mex_result r = call_mex(2, forward);
    ASSERT_TRUE(succeeds(r));
    const standin::dims_t ydims = standin::dims_of(r.outputs[0]);
    const std::size_t n = mxGetNumberOfElements(r.outputs[0]);
    std::vector<double> szx(s.x.begin(), s.x.end());
    const mxArray* dY = standin::make_single(ydims, awkward_values(n, 12));
    expect_same_bits_at_every_thread_count(1, with_options({dY, r.outputs[1], num(szx)}, s));

    // The same ind, made foreign: some indices into other slices (also
    // into earlier ones), some repeated, some out of range.
    std::vector<std::int32_t> ind = standin::values<std::int32_t>(r.outputs[1]);
    const auto count = static_cast<std::int32_t>(numel(s.x));
    for (std::size_t i = 0; i < ind.size(); i += 97) ind[i] = (ind[i] + count / 2) % count + 1;
    for (std::size_t i = 5; i < ind.size(); i += 131) ind[i] = ind[ind.size() - 1 - i];
    for (std::size_t i = 7; i < ind.size(); i += 1009) ind[i] = (i % 2) ? -42 : count + 5;
    const mxArray* foreign = standin::make_int32(ydims, ind);
    expect_same_bits_at_every_thread_count(1, with_options({dY, foreign, num(szx)}, s));

    // Only some indices made foreign within their own slice: planes away
    // from the windows they came from, in another part of the slice.
    std::vector<std::int32_t> near = standin::values<std::int32_t>(r.outputs[1]);
    const auto plane = static_cast<std::int32_t>(s.x[0] * s.x[1]);
    const auto volume = static_cast<std::int32_t>(plane * s.x[2]);
    for (std::size_t i = 3; i < near.size(); i += 89) {
      const std::int32_t at = near[i] - 1;
      if (at >= 0) near[i] = at - at % volume + (at % volume + 5 * plane) % volume + 1;
    }
    const mxArray* shifted = standin::make_int32(ydims, near);
    expect_same_bits_at_every_thread_count(1, with_options({dY, shifted, num(szx)}, s));
  }
}

// Y and ind come from the host unwritten (the stand-in marks every byte
// 0x7f): at every thread count the forward pass writes each element, and
// no value of Y or ind can carry the mark.
TEST_F(PoolThreads, ForwardWritesEveryOutputElementAtEveryThreadCount) {
  constexpr std::uint32_t kMark = 0x7f7f7f7fu;
  for (const pool_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const mxArray* X = standin::make_single(s.x, awkward_values(numel(s.x), 14));
    const args_t forward = with_options({X}, s);
    for (int threads : thread_counts()) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const thread_env env(threads);
      const mex_result r = call_mex(2, forward);
      ASSERT_TRUE(succeeds(r));
      for (const mxArray* out : r.outputs) {
        const auto* words = static_cast<const std::uint32_t*>(mxGetData(out));
        const std::size_t n = mxGetNumberOfElements(out);
        EXPECT_EQ(std::count(words, words + n, kMark), 0);
      }
    }
  }
}

// Every slice of dY pointing only into slice 0 of dX: the additions into
// each element of slice 0 must come in the order of one pass.
TEST_F(PoolThreads, BackwardWithEveryIndexInOneSliceAddsInTheOneThreadOrder) {
  const standin::dims_t y = {32, 32, 32, 8, 4};
  const std::size_t n = numel(y);
  std::vector<std::int32_t> ind(n);
  for (std::size_t i = 0; i < n; ++i) ind[i] = static_cast<std::int32_t>((i * 7919) % 4096) + 1;
  const args_t in = {standin::make_single(y, awkward_values(n, 13)), standin::make_int32(y, ind),
                     num({64, 64, 64, 8, 4})};
  expect_same_bits_at_every_thread_count(1, in);
}

// dX bits of a backward call at every thread count against the plain
// reference (zeros, then every gradient added at its index in order).
void expect_reference_backward_at_every_thread_count(const standin::dims_t& y, const std::vector<float>& dy,
                                                     const std::vector<std::int32_t>& ind,
                                                     const standin::dims_t& x, const args_t& options) {
  args_t in = {standin::make_single(y, dy), standin::make_int32(y, ind),
               num(std::vector<double>(x.begin(), x.end()))};
  in.insert(in.end(), options.begin(), options.end());
  const std::vector<float> expected = reference_backward(numel(x), dy, ind);
  std::vector<unsigned char> want(expected.size() * sizeof(float));
  std::memcpy(want.data(), expected.data(), want.size());
  for (int threads : thread_counts()) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const auto out = outputs_at(threads, 1, in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0] == want) << "dX differs from the reference";
  }
}

// The one pass zeroes dX just ahead of the indices it meets (a few
// thousand elements at a time), and whatever none reaches at its end: in
// any order of ind, every element must come out as zero plus its
// gradients, none with the host's 0x7f marks. A 4 x 4 x 1000 dX of 16000
// elements spans several such stretches; dY is 2 x 2 x 500 x 4 (pool 2).
TEST_F(PoolThreads, BackwardInAnyIndexOrderZeroesAllOfDx) {
  const standin::dims_t x = {4, 4, 1000};
  const standin::dims_t y = {2, 2, 500, 4};
  const std::size_t n = numel(y);
  const auto count = static_cast<std::int32_t>(numel(x));
  struct order {
    const char* name;
    std::function<std::int32_t(std::int32_t)> ind;  // of dY element i
  };
  const order orders[] = {
      {"ascending, some skipped", [](std::int32_t i) { return 2 * i + 1; }},
      {"descending from the last element", [&](std::int32_t i) { return count - (i % count); }},
      {"far ahead, then back", [&](std::int32_t i) { return i % 2 ? count - i / 2 : i / 2 + 1; }},
      {"jumps past the zeroed stretch", [&](std::int32_t i) { return (i * 5003) % count + 1; }},
      {"one element for all", [](std::int32_t) { return 7000; }},
      {"nothing routed (-42, 0, past the end)",
       [&](std::int32_t i) { return i % 3 == 0 ? -42 : i % 3 == 1 ? 0 : count + 1; }},
  };
  const std::vector<float> dy = awkward_values(n, 21);
  for (const order& o : orders) {
    SCOPED_TRACE(o.name);
    standin::reset();
    std::vector<std::int32_t> ind(n);
    for (std::size_t i = 0; i < n; ++i) ind[i] = o.ind(static_cast<std::int32_t>(i));
    expect_reference_backward_at_every_thread_count(y, dy, ind, x, {});
  }
}

// The threaded pass shares out blocks of dX planes: any one index outside
// the planes its window covers must send the pass back to the one-thread
// order, while an index in those planes but in another block's part of dX
// is that block's to add.
// 64^3, pool 3, stride 1, pad 1: the slice's 64 planes form 8 blocks of 8,
// and dY plane o3 covers dX planes o3 - 1 ... o3 + 1.
TEST_F(PoolThreads, BackwardBlocksCatchEveryStrayIndex) {
  const standin::dims_t x = {64, 64, 64};
  const std::int32_t plane = 64 * 64;
  const args_t options = {str("pool"), num({3}), str("stride"), num({1}), str("pad"), num({1})};
  const mxArray* X = standin::make_single(x, awkward_values(numel(x), 22));
  args_t forward = {X};
  forward.insert(forward.end(), options.begin(), options.end());
  const mex_result r = call_mex(2, forward);
  ASSERT_TRUE(succeeds(r));
  const standin::dims_t y = standin::dims_of(r.outputs[0]);
  const std::vector<std::int32_t> own = standin::values<std::int32_t>(r.outputs[1]);
  const std::vector<float> dy = awkward_values(own.size(), 23);
  struct stray {
    const char* name;
    std::int32_t o3;    // dY plane of the changed index
    std::int32_t to3;   // dX plane it now names (same row and column)
  };
  const stray strays[] = {
      {"first plane, two planes on", 0, 2},
      {"block boundary, one plane past the window", 7, 9},
      {"last plane into the first", 63, 0},
      {"inside the window, in the next block's planes", 8, 7},
      {"inside the window, in the previous block's planes", 15, 16},
  };
  for (const stray& s : strays) {
    SCOPED_TRACE(s.name);
    std::vector<std::int32_t> ind = own;
    const std::size_t i = static_cast<std::size_t>(s.o3) * plane + 64 * 10 + 20;
    ind[i] = s.to3 * plane + 64 * 10 + 20 + 1;
    expect_reference_backward_at_every_thread_count(y, dy, ind, x, options);
  }
}

}  // namespace
}  // namespace torvane_test
