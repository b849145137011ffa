// The host execution of kernels: which threads a launch runs, with which
// indices, and which configurations it refuses as the CUDA runtime does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "array/cuda_api.h"

namespace {

// The kernel appends without a lock, which relies on the host launch running its threads one after
// another.
struct thread_trace {
  std::vector<int> started;  // every thread, in the order it ran
  std::vector<int> worked;   // the threads inside the work count
};

// Shaped like the module's kernels: one linear thread number, an early
// return past the work count.
__global__ void trace_threads(thread_trace* trace, int n) {
  // With blocks of 512, thread 1 of block 1 is number 513.
  const int t = static_cast<int>(blockDim.x * blockIdx.x + threadIdx.x);
  // Recorded before the work count is checked, so surplus threads appear here but not in worked.
  trace->started.push_back(t);
  if (t >= n) return;
  trace->worked.push_back(t);
}

using coordinates = std::array<unsigned, 6>;  // block x, y, z, thread x, y, z

__global__ void record_coordinates(std::vector<coordinates>* seen) {
  seen->push_back({blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z});
}

std::vector<int> first_numbers(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

TEST(HostLaunch, GridIsTheCeilingOfTheWorkOver512AndSurplusThreadsReturn) {
  struct work {
    int n;
    unsigned blocks;
  };
  // 513 threads: two blocks, threads 513 ... 1023 return at once.
  for (const work w : {work{1, 1}, work{511, 1}, work{512, 1}, work{513, 2}, work{1024, 2}, work{1025, 3}}) {
    SCOPED_TRACE("n = " + std::to_string(w.n));
    thread_trace trace;
    // The log is global and keeps counting across launches, so the checks compare with a copy
    // taken just before.
    const hostexec::launch_log before = hostexec::launches;
    // The count is passed twice: first to size the grid, then as the kernel's own argument n.
    torvane::launch_1d(trace_threads, static_cast<std::uint64_t>(w.n), &trace, w.n);
    EXPECT_EQ(hostexec::launches.run, before.run + 1);
    EXPECT_EQ(hostexec::launches.last_grid.x, w.blocks);
    EXPECT_EQ(hostexec::launches.last_block.x, 512u);
    // Whole blocks run, so n = 1025 starts 3 * 512 = 1536 threads, of which 1025 work.
    EXPECT_EQ(trace.started, first_numbers(static_cast<int>(512 * w.blocks)));
    EXPECT_EQ(trace.worked, first_numbers(w.n));
  }
}

TEST(HostLaunch, WorkCountsWithoutAUsableGridAreSkipped) {
  struct work {
    const char* name;
    std::uint64_t n;
  };
  // The limit applies to blocks, so the counts are multiples of 512. The last one is 2^41 threads,
  // whose 2^32 blocks would become 0 in a 32-bit width.
  const work counts[] = {
      {"no work: grid 0", 0},
      {"2^31 blocks: one past the largest grid", (std::uint64_t{1} << 31) * 512},
      {"2^32 blocks: the 32-bit grid width wraps to 0", (std::uint64_t{1} << 32) * 512},
  };
  for (const work& w : counts) {
    SCOPED_TRACE(w.name);
    thread_trace trace;
    const hostexec::launch_log before = hostexec::launches;
    torvane::launch_1d(trace_threads, w.n, &trace, 0);
    EXPECT_TRUE(trace.started.empty());
    EXPECT_EQ(hostexec::launches.run, before.run);
    // Even a count of 0 reaches the runtime and is refused there, which the caller sees neither as
    // an exception nor as a run.
    EXPECT_EQ(hostexec::launches.refused, before.refused + 1);
  }
}

TEST(HostLaunch, RefusedConfigurationsRunNothing) {
  struct config {
    const char* name;
    dim3 grid;
    dim3 block;
    std::size_t shared_bytes;
  };
  // Each row breaks one limit: sizes of at least 1, a grid below 2^31 in x and 65536 in y, a block
  // of at most 1024 in x and 64 in z, and 1024 threads per block. 32x32x2 is within the limit of
  // every single dimension, but its product, 2048, is not.
  const config configs[] = {
      {"grid x 0", dim3(0), dim3(32), 0},
      {"grid z 0", dim3(1, 1, 0), dim3(32), 0},
      {"grid x 2^31", dim3(2147483648u), dim3(32), 0},
      {"grid y 65536", dim3(1, 65536), dim3(32), 0},
      {"block 0", dim3(1), dim3(0), 0},
      {"block 1025", dim3(1), dim3(1025), 0},
      {"block 32x32x2: 2048 threads", dim3(1), dim3(32, 32, 2), 0},
      {"block z 65", dim3(1), dim3(1, 1, 65), 0},
      {"dynamic shared memory", dim3(1), dim3(32), 16},
  };
  for (const config& c : configs) {
    SCOPED_TRACE(c.name);
    std::vector<coordinates> seen;
    std::vector<coordinates>* param = &seen;
    // The launch takes an array of addresses, one per kernel argument. The argument is itself a
    // pointer, so its own address goes in.
    void* args[] = {&param};
    EXPECT_EQ(cudaLaunchKernel(record_coordinates, c.grid, c.block, args, c.shared_bytes, nullptr),
              cudaErrorInvalidConfiguration);
    EXPECT_TRUE(seen.empty());
  }
}

TEST(HostLaunch, EveryBlockAndThreadRunsOnceWithItsIndices) {
  struct config {
    const char* name;
    dim3 grid;
    dim3 block;
  };
  // Sizes left out of a dim3 are 1. The second row makes 6 blocks of 8 threads, 48 in all, and the
  // third 2 blocks of 64, 128 in all.
  const config configs[] = {
      {"1024 threads, the largest block", dim3(1), dim3(1024)},
      {"grid 2x3, block 4x2x1", dim3(2, 3), dim3(4, 2)},
      {"grid 1x1x2, block 1x1x64", dim3(1, 1, 2), dim3(1, 1, 64)},
  };
  for (const config& c : configs) {
    SCOPED_TRACE(c.name);
    std::vector<coordinates> seen;
    std::vector<coordinates>* param = &seen;
    void* args[] = {&param};
    ASSERT_EQ(cudaLaunchKernel(record_coordinates, c.grid, c.block, args, 0, nullptr), cudaSuccess);
    std::set<coordinates> expected;
    for (unsigned bz = 0; bz < c.grid.z; ++bz)
      for (unsigned by = 0; by < c.grid.y; ++by)
        for (unsigned bx = 0; bx < c.grid.x; ++bx)
          for (unsigned tz = 0; tz < c.block.z; ++tz)
            for (unsigned ty = 0; ty < c.block.y; ++ty)
              for (unsigned tx = 0; tx < c.block.x; ++tx) expected.insert({bx, by, bz, tx, ty, tz});
    // The set comparison alone would hide a thread that ran twice; equal counts together with
    // equal sets prove that each ran exactly once.
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::set<coordinates>(seen.begin(), seen.end()), expected);
  }
}

TEST(HostLaunch, AtomicAddReturnsTheOldValueAndAdds) {
  // 1.5, 2.25 and their sum 3.75 are exact in binary, so plain equality is enough.
  float cell = 1.5f;
  EXPECT_EQ(atomicAdd(&cell, 2.25f), 1.5f);
  EXPECT_EQ(cell, 3.75f);
}

}  // namespace
