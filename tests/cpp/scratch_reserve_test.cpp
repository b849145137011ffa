// Host scratch kept from call to call: a request takes the smallest kept
// block that holds it, what is kept stays within the bound (the oldest
// going first), clearing the module frees it all, and a failed allocation
// leaves it as it was. A convolution's repeated call takes no fresh memory
// and gives the same bits.
#include <gtest/gtest.h>

#include <set>

#include "mex_call.h"
#include "support/scratch_reserve.h"
#include "thread_invariance.h"

namespace torvane_test {
namespace {

using torvane::give_back_scratch_block;
using torvane::host_block;
using torvane::kept_scratch_blocks;
using torvane::kept_scratch_bytes;
using torvane::take_scratch_block;

using ScratchReserve = HostTest;

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST_F(ScratchReserve, ARequestTakesTheSmallestKeptBlockThatHoldsIt) {
  const host_block small = take_scratch_block(1 * kMiB);
  const host_block large = take_scratch_block(4 * kMiB);
  give_back_scratch_block(large);
  give_back_scratch_block(small);
  EXPECT_EQ(standin::allocations_made(), 2);
  EXPECT_EQ(standin::live_allocations(), 0);  // made persistent
  EXPECT_EQ(kept_scratch_bytes(), 5 * kMiB);

  const host_block b = take_scratch_block(kMiB / 2);
  const host_block a = take_scratch_block(2 * kMiB);
  EXPECT_EQ(b.data, small.data);
  EXPECT_EQ(a.data, large.data);
  const host_block c = take_scratch_block(kMiB / 2);  // none left: fresh
  EXPECT_NE(c.data, nullptr);
  EXPECT_EQ(standin::allocations_made(), 3);
  for (const host_block& h : {a, b, c}) give_back_scratch_block(h);
  EXPECT_EQ(kept_scratch_blocks(), 3);

  standin::clear_module();
  EXPECT_EQ(kept_scratch_blocks(), 0);
  EXPECT_EQ(standin::persistent_allocations(), 0);
  // Kept again after the clear, and freed by the next one.
  give_back_scratch_block(take_scratch_block(kMiB));
  EXPECT_EQ(standin::persistent_allocations(), 1);
  standin::clear_module();
  EXPECT_EQ(standin::persistent_allocations(), 0);
}

TEST_F(ScratchReserve, WhatIsKeptStaysWithinTheBoundTheOldestGoingFirst) {
  struct bound_case {
    const char* name;
    std::vector<std::size_t> given_back;  // in this order
    std::vector<std::size_t> kept;        // indices into given_back, oldest first
  };
  const std::size_t most = torvane::kKeptScratchBytes;
  const bound_case cases[] = {
      {"a block larger than the bound", {most + 1}, {}},
      {"a block of the bound", {kMiB, most}, {1}},
      {"bytes past the bound", {most / 2, most / 4, most / 2}, {1, 2}},
      {"more blocks than are kept", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    std::vector<host_block> blocks;
    for (std::size_t bytes : c.given_back) blocks.push_back(take_scratch_block(bytes));
    for (const host_block& b : blocks) give_back_scratch_block(b);
    std::size_t bytes = 0;
    std::set<void*> expected;
    for (std::size_t i : c.kept) {
      bytes += blocks[i].bytes;
      expected.insert(blocks[i].data);
    }
    EXPECT_LE(kept_scratch_bytes(), most);
    EXPECT_EQ(kept_scratch_bytes(), bytes);
    EXPECT_EQ(standin::persistent_bytes(), bytes);  // nothing else held
    EXPECT_EQ(kept_scratch_blocks(), static_cast<int>(c.kept.size()));
    std::set<void*> kept;
    for (std::size_t i = 0; i < c.kept.size(); ++i) kept.insert(take_scratch_block(1).data);
    EXPECT_EQ(kept, expected);
  }
}

TEST_F(ScratchReserve, AFailedAllocationLeavesWhatIsKept) {
  const host_block b = take_scratch_block(kMiB);
  give_back_scratch_block(b);
  standin::fail_allocation(1);
  EXPECT_THROW(take_scratch_block(2 * kMiB), standin::mex_error);
  EXPECT_EQ(kept_scratch_blocks(), 1);
  EXPECT_EQ(take_scratch_block(kMiB).data, b.data);
}

TEST_F(ScratchReserve, AConvolutionsRepeatedCallTakesNoFreshMemory) {
  // A dilated layer at stride 2: the subsampled X, the split volumes and
  // the engine's scratch.
  const standin::dims_t x{24, 24, 24, 8, 2}, f{3, 3, 3, 8, 8}, y{12, 12, 12, 8, 2};
  const args_t options{str("dilation"), num({8}), str("pad"), num({8}), str("stride"), num({2})};
  args_t bwd{standin::make_single(x, awkward_values(numel(x), 1)),
             standin::make_single(f, std::vector<float>(numel(f), 0.25f)),
             standin::make_single({1, f[4]}, awkward_values(f[4], 3)),
             standin::make_single(y, awkward_values(numel(y), 4))};
  bwd.insert(bwd.end(), options.begin(), options.end());
  args_t fwd = bwd;
  fwd.erase(fwd.begin() + 3);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    standin::clear_module();
    for (const auto& [nlhs, in] : {std::pair<int, const args_t&>{1, fwd}, {3, bwd}}) {
      const auto first = outputs_at(threads, nlhs, in);
      const int made = standin::made_persistent();
      EXPECT_GT(kept_scratch_blocks(), 0);
      EXPECT_EQ(outputs_at(threads, nlhs, in), first);
      EXPECT_EQ(standin::made_persistent(), made);
      EXPECT_EQ(standin::live_allocations(), 0);
    }
    EXPECT_EQ(standin::persistent_bytes(), kept_scratch_bytes());
  }
}

}  // namespace
}  // namespace torvane_test
