// The parallel loop with a host that can interrupt: the loop polls on the
// calling thread only, before each of its chunks, also when it runs alone;
// the host's interrupt (an exception of the host's own type) ends the loop
// on the calling thread, unchanged, once every worker's chunk is done.
// This executable brings its own poll_host_interrupt in place of the
// module's no-op one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "array/host_interrupt.h"
#include "support/parallel.h"

namespace {

struct host_interrupt {};  // what a host throws: not a std::exception

std::thread::id g_calling_thread;
std::atomic<int> g_polls{0};
std::atomic<int> g_polls_elsewhere{0};
std::atomic<int> g_interrupt_at{0};  // the poll that throws (1 = the first); 0: none

}  // namespace

void poll_host_interrupt() {
  if (std::this_thread::get_id() != g_calling_thread) g_polls_elsewhere++;
  const int n = ++g_polls;
  if (n == g_interrupt_at) throw host_interrupt{};
}

namespace {

void reset(int interrupt_at) {
  g_calling_thread = std::this_thread::get_id();
  g_polls = 0;
  g_polls_elsewhere = 0;
  g_interrupt_at = interrupt_at;
}

TEST(HostInterrupt, PolledOnTheCallingThreadBeforeEachOfItsChunks) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    reset(0);
    std::atomic<int> on_caller{0};
    torvane::parallel_for(40, 1, threads, [&](int, std::int64_t, std::int64_t) {
      if (std::this_thread::get_id() == g_calling_thread) on_caller++;
    });
    EXPECT_EQ(g_polls_elsewhere, 0);
    // One poll before each chunk the calling thread takes, and one that
    // finds none left.
    EXPECT_GE(g_polls, on_caller.load());
    if (threads == 1) {
      EXPECT_EQ(g_polls, 40);
    }
  }
}

TEST(HostInterrupt, TheInterruptEndsTheLoopUnchangedAfterTheWorkersAreDone) {
  for (int threads : {1, 3, 8}) {
    for (int at : {1, 5}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, poll " + std::to_string(at) + " interrupts");
      reset(at);
      std::atomic<int> running{0};
      std::atomic<int> ran{0};
      bool interrupted = false;
      try {
        torvane::parallel_for(10000, 1, threads, [&](int, std::int64_t, std::int64_t) {
          running++;
          ran++;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          running--;
        });
      } catch (const host_interrupt&) {
        interrupted = true;
        EXPECT_EQ(running, 0);
      }
      EXPECT_TRUE(interrupted);
      EXPECT_LT(ran, 10000) << "the loop ran on to its end";
      if (threads == 1) {
        EXPECT_EQ(ran, at - 1);
      }
    }
  }
}

}  // namespace
