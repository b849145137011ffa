// The four process-wide scratch buffers: growth, filling, separation,
// release, and every failure with the state it leaves.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cublas_host_faults.h"
#include "cuda_host_faults.h"
#include "support/blas_ex.h"
#include "support/buf.h"
#include "support/cublas_context.h"
#include "support/scratch_malloc.h"
#include "support/sm_ex.h"
#include "support/static_mem.h"
#include "support/static_mem_fill.h"
#include "support_fixture.h"
#include "support_messages.h"

namespace {

using torvane_test::message_of;
namespace msg = torvane_test::msg;

// Stands in for malloc under the host buffers: counts requests and, when
// armed, answers the next one with null.
struct host_malloc_spy {
  // A refused request is counted like any other, and the flag disarms itself, so one arming fails
  // exactly one request.
  static void* allocate(std::size_t bytes) {
    ++calls;
    if (fail_next) {
      fail_next = false;
      return nullptr;
    }
    return std::malloc(bytes);
  }
  // Nothing here sets the count back to zero, so a test must compare it with a value read
  // beforehand.
  static inline int calls = 0;
  static inline bool fail_next = false;
};

class ScratchTest : public torvane_test::SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    previous_ = torvane::replace_scratch_malloc(host_malloc_spy::allocate);
    host_malloc_spy::fail_next = false;
  }
  // The base teardown runs while the spy is still installed. Clearing the flag afterwards keeps a
  // failure that was armed but not used up from reaching a later test.
  void TearDown() override {
    SupportTest::TearDown();
    host_malloc_spy::fail_next = false;
    torvane::replace_scratch_malloc(previous_);
  }

 private:
  torvane::malloc_fn previous_ = nullptr;
};

// Names one of the four buffers for a test: request and dev together select it, and fill is what
// its elements must hold after an allocation. It owns no memory, so copies name the same buffer.
struct buffer {
  const char* name;
  float* (*request)(std::uint64_t, dev_type);
  dev_type dev;
  float fill;

  float* get(std::uint64_t n) const { return request(n, dev); }
  // Allocations of this buffer's kind made so far.
  int allocations() const { return dev == DEV_GPU ? hostexec::cuda_malloc_calls() : host_malloc_spy::calls; }
  // Makes this kind's next allocation fail.
  void fail_next_allocation() const {
    if (dev == DEV_GPU) {
      hostexec::fail_cuda_malloc(1);
    } else {
      host_malloc_spy::fail_next = true;
    }
  }
  const char* out_of_memory() const { return dev == DEV_GPU ? msg::kOutOfGpuMemory : msg::kOutOfCpuMemory; }
};

// In sm_release's order.
const buffer kDeviceZeros{"device_zeros", sm_zeros, DEV_GPU, 0.0f};
const buffer kDeviceOnes{"device_ones", sm_ones, DEV_GPU, 1.0f};
const buffer kHostZeros{"host_zeros", sm_zeros, DEV_CPU, 0.0f};
const buffer kHostOnes{"host_ones", sm_ones, DEV_CPU, 1.0f};
// The order matters beyond the loops: ReleaseFailure matches held_afterwards to these entries by
// position.
const std::array<buffer, 4> kBuffers{kDeviceZeros, kDeviceOnes, kHostZeros, kHostOnes};

// A case prints as its name, not as the bytes of its pointers.
void PrintTo(const buffer& b, std::ostream* os) { *os << b.name; }

// Test names from a case's own name.
template <typename Case>
std::string named(const ::testing::TestParamInfo<Case>& param_info) {
  // GoogleTest takes only letters, digits and underscores in such a name and wants each one unique
  // within the suite, so the names of the cases must keep to that.
  return param_info.param.name;
}

// Exact comparison is enough because the expected values are stored as they are, not computed.
// With n = 0 it answers true without reading p.
bool all_equal(const float* p, std::uint64_t n, float v) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (p[i] != v) return false;
  }
  return true;
}

class EachBuffer : public ScratchTest, public ::testing::WithParamInterface<buffer> {};

TEST_P(EachBuffer, GrowsOnlyAndFillsOnlyWhenItAllocates) {
  const buffer& b = GetParam();
  const int before = b.allocations();
  float* p100 = b.get(100);
  EXPECT_EQ(b.allocations(), before + 1);
  EXPECT_TRUE(all_equal(p100, 100, b.fill));

  // 42 is neither fill value, so a refill on one of the two requests below would wipe it out and
  // show.
  p100[3] = 42.0f;
  EXPECT_EQ(b.get(50), p100);
  EXPECT_EQ(b.get(100), p100);
  EXPECT_EQ(b.allocations(), before + 1);
  EXPECT_EQ(p100[3], 42.0f) << "a request that does not grow must not refill";

  // Growing frees the old device memory, so p100 must not be read from here on.
  float* p200 = b.get(200);
  EXPECT_EQ(b.allocations(), before + 2);
  EXPECT_TRUE(all_equal(p200, 200, b.fill));
  if (b.dev == DEV_GPU) {
    EXPECT_EQ(hostexec::live_device_allocations(), 1) << "the old memory was freed";
  }
}

TEST_P(EachBuffer, AllocatesAndFillsAgainAfterRelease) {
  const buffer& b = GetParam();
  float* p = b.get(10);
  // Spoils the first and last element, so that an allocator handing the same memory back cannot
  // pass for a fresh fill.
  p[0] = p[9] = 42.0f;
  sm_release();
  const int before = b.allocations();
  p = b.get(10);
  EXPECT_EQ(b.allocations(), before + 1);
  EXPECT_TRUE(all_equal(p, 10, b.fill));
}

// 2^31 is one more than a std::int32_t can hold. The refusal must come before any free or
// allocation: the count, the pointer and the marker all stay as they were.
TEST_P(EachBuffer, RefusesTwoToThe31ElementsAndKeepsWhatItHolds) {
  const buffer& b = GetParam();
  float* p = b.get(10);
  p[0] = 42.0f;
  const int before = b.allocations();
  EXPECT_EQ(message_of<sm_ex>([&] { b.get(std::uint64_t{1} << 31); }), msg::kScratchTooLarge);
  EXPECT_EQ(b.allocations(), before);
  EXPECT_EQ(b.get(10), p);
  EXPECT_EQ(p[0], 42.0f);
}

// One element fewer passes the size check and reaches the allocator, which
// is made to fail so that nothing of that size is ever allocated.
TEST_P(EachBuffer, TakesTwoToThe31MinusOneElementsToTheAllocator) {
  const buffer& b = GetParam();
  b.fail_next_allocation();
  // The out-of-memory message, rather than kScratchTooLarge, shows that the request got past the
  // size check.
  EXPECT_EQ(message_of<sm_ex>([&] { b.get((std::uint64_t{1} << 31) - 1); }), b.out_of_memory());
}

TEST_P(EachBuffer, FailedAllocationLeavesTheBufferEmpty) {
  const buffer& b = GetParam();
  b.get(10);
  b.fail_next_allocation();
  EXPECT_EQ(message_of<sm_ex>([&] { b.get(20); }), b.out_of_memory());
  if (b.dev == DEV_GPU) {
    EXPECT_EQ(hostexec::live_device_allocations(), 0) << "the old memory was freed first";
  }

  // Read after the failure, because the spy counts the refused request too. The request for 5
  // would fit in the 10 elements held at first, so a new allocation proves that they are gone.
  const int before = b.allocations();
  const float* p = b.get(5);
  EXPECT_EQ(b.allocations(), before + 1) << "an empty buffer allocates even for a smaller request";
  EXPECT_TRUE(all_equal(p, 5, b.fill));
}

INSTANTIATE_TEST_SUITE_P(All, EachBuffer, ::testing::ValuesIn(kBuffers),
                         named<buffer>);

class DeviceBuffer : public ScratchTest, public ::testing::WithParamInterface<buffer> {};

// The old memory is freed before the new is requested, so a failing free ends the call with the
// allocation count unchanged and the old pointer and contents still in use.
TEST_P(DeviceBuffer, FailedFreeBeforeGrowingKeepsTheBufferAndAllocatesNothing) {
  const buffer& b = GetParam();
  float* p = b.get(10);
  p[0] = 42.0f;
  const int before = b.allocations();
  hostexec::fail_cuda_free(1);
  EXPECT_EQ(message_of<sm_ex>([&] { b.get(20); }), msg::kGpuRelease);
  EXPECT_EQ(b.allocations(), before);
  EXPECT_EQ(b.get(10), p);
  EXPECT_EQ(b.allocations(), before);
  EXPECT_EQ(p[0], 42.0f);
}

INSTANTIATE_TEST_SUITE_P(Gpu, DeviceBuffer, ::testing::Values(kDeviceZeros, kDeviceOnes),
                         named<buffer>);

// Each buffer carries its own tag, 100 to 103, in element 0. Growing one of them must leave the
// pointers and tags of the other three alone.
TEST_F(ScratchTest, TheFourBuffersAreSeparate) {
  std::array<float*, 4> held{};
  for (std::size_t i = 0; i < kBuffers.size(); ++i) {
    held[i] = kBuffers[i].get(8);
    held[i][0] = static_cast<float>(100 + i);
  }
  for (std::size_t grown = 0; grown < kBuffers.size(); ++grown) {
    // Requests 16, 32, 48 and 64 elements in turn, each more than the 8 held, so every step
    // reallocates. The fill wipes the tag, which is why it is written again.
    held[grown] = kBuffers[grown].get(16 * (grown + 1));
    held[grown][0] = static_cast<float>(100 + grown);
    for (std::size_t other = 0; other < kBuffers.size(); ++other) {
      if (other == grown) continue;
      EXPECT_EQ(kBuffers[other].get(8), held[other]) << kBuffers[grown].name << " grown";
      EXPECT_EQ(held[other][0], static_cast<float>(100 + other)) << kBuffers[grown].name << " grown";
    }
  }
}

TEST_F(ScratchTest, AnyDeviceTagButGpuMeansTheHost) {
  const float* host = sm_zeros(8, DEV_CPU);
  // Both requests are for 8 elements, so the second cannot grow the buffer, and equal pointers
  // mean the same buffer.
  EXPECT_EQ(sm_zeros(8, static_cast<dev_type>(7)), host);
  EXPECT_NE(sm_zeros(8, DEV_GPU), host);
}

// Faults armed on every release call show that a release with nothing to
// release calls nothing.
TEST_F(ScratchTest, ReleaseOfNothingDoesNothingTwice) {
  hostexec::fail_cuda_free(1);
  hostexec::fail_cublas_destroy(1);
  EXPECT_NO_THROW(sm_release());
  EXPECT_NO_THROW(sm_release());
}

TEST_F(ScratchTest, ReleaseFreesTheHandleAndAllFourBuffers) {
  for (const buffer& b : kBuffers) b.get(8);
  // Without a handle created here, the checks on is_created and on live handles would hold whether
  // or not sm_release destroys anything.
  cublas_context_instance().get_handle();
  sm_release();
  EXPECT_FALSE(cublas_context_instance().is_created);
  EXPECT_EQ(hostexec::live_cublas_handles(), 0);
  EXPECT_EQ(hostexec::live_device_allocations(), 0);
  // Asking for the same 8 elements would be served from memory still held, so a new allocation
  // proves the buffer was emptied. For the host buffers this is the only check, as the spy does
  // not track frees.
  for (const buffer& b : kBuffers) {
    const int before = b.allocations();
    b.get(8);
    EXPECT_EQ(b.allocations(), before + 1) << b.name << " was empty";
  }
}

// sm_release stops at its first failure and leaves everything after it.
struct release_failure {
  const char* name;
  void (*arm)();
  // Selects the exception type the test expects: blas_ex for the handle, sm_ex for a buffer.
  bool throws_blas_ex;
  const char* message;
  bool handle_remains;
  std::array<bool, 4> held_afterwards;  // in kBuffers order
};

// The cases follow the release order: handle, device zeros, device ones, then the host pair. When
// the second cudaFree fails, the handle and device_zeros are already gone, so only the first entry
// of held_afterwards is false.
const release_failure kReleaseFailures[] = {
    {"cublas_destroy", [] { hostexec::fail_cublas_destroy(1); }, true, msg::kCublasRelease, true,
     {true, true, true, true}},
    {"device_zeros_free", [] { hostexec::fail_cuda_free(1); }, false, msg::kGpuRelease, false,
     {true, true, true, true}},
    {"device_ones_free", [] { hostexec::fail_cuda_free(2); }, false, msg::kGpuRelease, false,
     {false, true, true, true}},
};

void PrintTo(const release_failure& f, std::ostream* os) { *os << f.name; }

class ReleaseFailure : public ScratchTest, public ::testing::WithParamInterface<release_failure> {};

TEST_P(ReleaseFailure, StopsThereAndLeavesTheRest) {
  const release_failure& f = GetParam();
  std::array<float*, 4> held{};
  for (std::size_t i = 0; i < kBuffers.size(); ++i) held[i] = kBuffers[i].get(8);
  cublas_context_instance().get_handle();

  // Armed only after the buffers and the handle exist, so that the fault counts from the first
  // release call sm_release makes.
  f.arm();
  const std::string message = f.throws_blas_ex ? message_of<blas_ex>([] { sm_release(); })
                                               : message_of<sm_ex>([] { sm_release(); });
  EXPECT_EQ(message, f.message);
  EXPECT_EQ(cublas_context_instance().is_created, f.handle_remains);
  // Leftover faults are cleared so that they cannot disturb the requests below.
  hostexec::clear_cuda_faults();
  hostexec::clear_cublas_faults();

  for (std::size_t i = 0; i < kBuffers.size(); ++i) {
    const int before = kBuffers[i].allocations();
    const float* p = kBuffers[i].get(8);
    // The pointer alone would not do: an allocator may give a new block the old address, so the
    // allocation count must be unchanged as well.
    const bool kept = p == held[i] && kBuffers[i].allocations() == before;
    EXPECT_EQ(kept, f.held_afterwards[i]) << kBuffers[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, ReleaseFailure, ::testing::ValuesIn(kReleaseFailures),
                         named<release_failure>);

// need_realloc on a buffer whose fields are set by hand; it never
// allocates, and its trivial destructor frees nothing.
struct realloc_case {
  bool holds;
  std::int32_t count;
  std::uint64_t n;
  bool expected;
};

TEST(NeedRealloc, EmptyOrTooSmall) {
  float somewhere = 0.0f;
  // An empty buffer needs memory even for n = 0, while a held one needs it only when n exceeds
  // count: 10 does for 10 but not for 11. A count of -1 widens to 2^64 - 1, so even the largest n
  // does not exceed it.
  const realloc_case cases[] = {
      {false, 0, 0, true},   {false, 0, 5, true},  {true, 10, 0, false},
      {true, 10, 10, false}, {true, 10, 11, true}, {true, -1, ~std::uint64_t{0}, false},  // sign-widened count
  };
  for (const realloc_case& c : cases) {
    buf_cpu_t b;
    // Only one float lies behind this address, whatever count says; the cases need no more than a
    // pointer that is or is not null.
    b.data = c.holds ? &somewhere : nullptr;
    b.count = c.count;
    EXPECT_EQ(b.need_realloc(c.n), c.expected) << "holds " << c.holds << " count " << c.count << " n " << c.n;
  }
}

// The fill launches on their own, into memory larger than the request: the
// threads of the last block that lie beyond n must write nothing.
TEST(DeviceFill, SetsExactlyTheFirstNElements) {
  // Differs from both fill values, so a stray write by either launch shows.
  constexpr float kUntouched = -3.0f;
  // The sizes lie at and around multiples of 512: 511 stops one short, 512 fits exactly, and 513
  // and 1025 run one element over. For 0 the first check is empty and the second shows that
  // nothing was written.
  for (std::uint64_t n : {0u, 1u, 511u, 512u, 513u, 1025u}) {
    for (const auto& [fill, value] : {std::pair{fill_device_zeros, 0.0f}, std::pair{fill_device_ones, 1.0f}}) {
      // The tail of 600 is longer than 512, so a fill rounded up to the next multiple of 512 still
      // lands inside the vector and is caught: for n = 513 it would end at 1024, and the memory at
      // 1113.
      std::vector<float> memory(n + 600, kUntouched);
      fill(memory.data(), n);
      EXPECT_TRUE(all_equal(memory.data(), n, value)) << "n " << n;
      EXPECT_TRUE(all_equal(memory.data() + n, 600, kUntouched)) << "n " << n;
    }
  }
}

}  // namespace
