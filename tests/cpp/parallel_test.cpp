// The threading layer on its own: every item runs once in its fixed chunk,
// on a slot below the thread count; a failure anywhere ends the loop with
// that very exception on the calling thread, after every thread is done;
// the thread count follows TORVANE_NUM_THREADS, else the BLAS's setting;
// the BLAS's setting comes back after a pass, also after an exception;
// loops that follow each other at once, with other thread counts, spinning
// or sleeping workers; the word that the workers wait on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <mex.h>

#include "support/blas_threads.h"
#include "support/parallel.h"
#include "support/wait_word.h"
#include "thread_env.h"

namespace torvane_test {
namespace {

TEST(ParallelFor, EveryItemOnceInItsFixedChunk) {
  struct loop_case {
    std::int64_t items, grain;
  };
  const loop_case cases[] = {{1, 1}, {10, 3}, {1000, 7}, {1000, 1000}, {1000, 5000}, {4097, 64}, {0, 4}};
  for (const loop_case& c : cases) {
    for (int threads : thread_counts()) {
      SCOPED_TRACE(std::to_string(c.items) + " items, grain " + std::to_string(c.grain) + ", " +
                   std::to_string(threads) + " threads");
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.items));
      std::mutex m;
      std::set<std::pair<std::int64_t, std::int64_t>> chunks;
      std::atomic<bool> bad_slot{false};
      torvane::parallel_for(c.items, c.grain, threads, [&](int slot, std::int64_t b, std::int64_t e) {
        if (slot < 0 || slot >= threads) bad_slot = true;
        for (std::int64_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
        const std::lock_guard<std::mutex> lock(m);
        chunks.insert({b, e});
      });
      EXPECT_FALSE(bad_slot);
      for (std::int64_t i = 0; i < c.items; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], 1) << "item " << i;
      std::set<std::pair<std::int64_t, std::int64_t>> expected;
      for (std::int64_t b = 0; b < c.items; b += c.grain) expected.insert({b, std::min(c.items, b + c.grain)});
      EXPECT_EQ(chunks, expected);
    }
  }
}

// Not derived from std::exception, as a host's interrupt may not be.
struct foreign_error {
  int code;
};

TEST(ParallelFor, AFailureAnywhereReachesTheCallerUnchangedAfterEveryThreadIsDone) {
  for (int threads : thread_counts()) {
    for (std::int64_t failing : {std::int64_t{0}, std::int64_t{37}, std::int64_t{199}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, chunk " + std::to_string(failing) + " fails");
      std::atomic<int> running{0};
      std::atomic<int> ran{0};
      try {
        torvane::parallel_for(200, 1, threads, [&](int, std::int64_t b, std::int64_t) {
          running++;
          ran++;
          if (b == failing) {
            running--;
            throw foreign_error{static_cast<int>(b)};
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          running--;
        });
        ADD_FAILURE() << "no exception";
      } catch (const foreign_error& e) {
        EXPECT_EQ(e.code, failing);
        EXPECT_EQ(running, 0) << "a chunk still ran after the loop ended";
      }
      // Chunks stop being handed out: the loop does not run on to the end.
      if (failing == 0 && threads == 1) {
        EXPECT_EQ(ran, 1);
      }
      // The pool is usable again.
      std::atomic<int> after{0};
      torvane::parallel_for(50, 1, threads, [&](int, std::int64_t, std::int64_t) { after++; });
      EXPECT_EQ(after, 50);
    }
  }
}

TEST(ParallelFor, AStandardExceptionKeepsItsTypeAndText) {
  for (int threads : thread_counts()) {
    bool caught = false;
    try {
      torvane::parallel_for(64, 1, threads, [&](int, std::int64_t b, std::int64_t) {
        if (b == 63) throw std::length_error("chunk 63");
      });
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "chunk 63");
      caught = true;
    }
    EXPECT_TRUE(caught);
  }
}

TEST(ParallelFor, ALoopInsideAChunkRunsOnThatChunksThread) {
  std::atomic<int> inner{0};
  torvane::parallel_for(8, 1, 4, [&](int, std::int64_t, std::int64_t) {
    const auto self = std::this_thread::get_id();
    torvane::parallel_for(10, 1, 4, [&](int slot, std::int64_t, std::int64_t) {
      EXPECT_EQ(std::this_thread::get_id(), self);
      EXPECT_EQ(slot, 0);
      inner++;
    });
  });
  EXPECT_EQ(inner, 80);
}

// Loops that follow each other at once, each joined by another number of
// the pool's threads (some workers sit one out, then join the next), both
// while the workers spin between loops and with OMP_WAIT_POLICY=PASSIVE,
// where they sleep at once; then a loop after a pause longer than the spin,
// which has to wake sleeping workers.
TEST(ParallelFor, LoopsBackToBackWithChangingThreadCountsEachRunEveryItemOnce) {
  const int machine = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
  const int counts[] = {machine, 2, machine - 1, 1, 3, machine};
  for (const char* policy : {"", "PASSIVE"}) {
    SCOPED_TRACE(std::string("OMP_WAIT_POLICY=") + policy);
    setenv("OMP_WAIT_POLICY", policy, 1);
    for (int round = 0; round < 300; ++round) {
      const int threads = counts[round % 6];
      const std::int64_t items = 3 * machine + round % 5;
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(items));
      std::atomic<bool> bad_slot{false};
      torvane::parallel_for(items, 1, threads, [&](int slot, std::int64_t b, std::int64_t e) {
        if (slot < 0 || slot >= threads) bad_slot = true;
        for (std::int64_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
      });
      ASSERT_FALSE(bad_slot) << "round " << round;
      for (std::int64_t i = 0; i < items; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], 1) << "round " << round;
      if (round % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  unsetenv("OMP_WAIT_POLICY");
}

// The word that the pool's threads wait on: a waiter, spinning or asleep,
// returns once the word has changed, and not before.
TEST(WaitWord, AWaiterReturnsOnceTheWordChanges) {
  for (const auto spin : {std::chrono::microseconds{0}, std::chrono::microseconds{1000}}) {
    SCOPED_TRACE(spin.count());
    std::atomic<std::uint32_t> word{5};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      torvane::wait_while(word, 5, spin);
      returned = true;
    });
    // Long enough for a spinning waiter to have gone to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);
    word.store(6, std::memory_order_release);
    torvane::wake_all(word);
    waiter.join();
    EXPECT_TRUE(returned);
    // A word that already differs: at once.
    torvane::wait_while(word, 5, spin);
  }
}

// Every element of a block of several chunks and a ragged last one is
// zeroed, and nothing past it, at one thread and at several.
TEST(ParallelZero, ZeroesExactlyTheBlockAtEveryThreadCount) {
  const std::size_t count = (std::size_t{1} << 18) * 3 + 5;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const torvane_test::thread_env env(threads);
    std::vector<float> v(count + 1, 7.0f);
    torvane::parallel_zero(v.data(), count);
    EXPECT_EQ(std::count(v.begin(), v.end() - 1, 0.0f), static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(v.back(), 7.0f);
  }
}

// The stand-in host, like MATLAB's and Octave's, must only be called from
// the thread that runs mexFunction; it ends the process otherwise, so that
// the module's threaded passes are checked for it by every test.
TEST(HostThread, AHostCallFromAnotherThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* p = mxMalloc(4);  // this thread is the host's
  mxFree(p);
  EXPECT_DEATH(
      {
        std::thread t([] { mxFree(mxMalloc(4)); });
        t.join();
      },
      "thread other than the host's");
}

TEST(CallThreads, TorvaneNumThreadsWhenAPositiveIntegerElseTheDefault) {
  int fallback;
  {
    const thread_env unset("");
    fallback = torvane::call_threads();
  }
  EXPECT_GE(fallback, 1);
  struct env_case {
    const char* value;
    int threads;  // 0: the default
  };
  const env_case cases[] = {{"1", 1}, {"4", 4}, {"13", 13}, {" 6 ", 6}, {"0", 0},  {"-2", 0},
                            {"3x", 0}, {"abc", 0}, {"2.5", 0}, {"", 0},   {"+3", 0}};
  for (const env_case& c : cases) {
    SCOPED_TRACE(std::string("TORVANE_NUM_THREADS='") + c.value + "'");
    const thread_env env(c.value);
    EXPECT_EQ(torvane::call_threads(), c.threads == 0 ? fallback : c.threads);
  }
}

TEST(CallThreads, TheBlasSettingWhenTorvaneNumThreadsIsUnset) {
  const blas_setting blas;
  if (!blas.present()) GTEST_SKIP() << "the BLAS has no thread control";
  const int before = blas.get();
  const thread_env unset("none");
  for (int n : {1, 3, 6}) {
    blas.set(n);
    EXPECT_EQ(torvane::blas_thread_setting(), n);
    EXPECT_EQ(torvane::call_threads(), n);
    // A pass holds the BLAS on one thread while it shares its work out:
    // its thread count is still the setting from before.
    const torvane::blas_single_threaded pass;
    EXPECT_EQ(torvane::call_threads(), n);
  }
  blas.set(before);
}

TEST(BlasSingleThreaded, OneThreadWhileItLivesAndThePreviousSettingAfterwardsAlsoAfterAnException) {
  const blas_setting blas;
  if (!blas.present()) GTEST_SKIP() << "the BLAS has no thread control";
  const int before = blas.get();
  for (int n : {1, 2, 5}) {
    blas.set(n);
    {
      const torvane::blas_single_threaded guard;
      EXPECT_EQ(blas.get(), 1);
    }
    EXPECT_EQ(blas.get(), n);
    try {
      const torvane::blas_single_threaded guard;
      throw foreign_error{n};
    } catch (const foreign_error&) {
    }
    EXPECT_EQ(blas.get(), n);
  }
  blas.set(before);
}

}  // namespace
}  // namespace torvane_test
