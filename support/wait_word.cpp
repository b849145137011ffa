#include "support/wait_word.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

#if defined(__linux__)
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace torvane {
namespace {

// Pauses between yields while spinning. A thread that the system placed on
// the core of a spinning one runs at the spinner's next yield; without
// yields it waited for the next tick (4 ms here).
constexpr int kPausesPerYield = 64;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#endif
}

bool holds(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  return word.load(std::memory_order_acquire) == value;
}

#if defined(__linux__)

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is a plain 32-bit word");

long futex(const std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
  // The kernel reads the word itself: const only on this side.
  auto* address = const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
  return syscall(SYS_futex, address, op, value, nullptr, nullptr, 0);
}

// Returns at once where the word no longer holds value, and may return
// early (a signal): the caller looks again.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  futex(word, FUTEX_WAIT_PRIVATE, value);
}

void wake_sleepers(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX); }

#else

// One for every word: sleepers of other words wake too, and look again.
std::mutex g_mutex;
std::condition_variable g_changed;

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_changed.wait(lock, [&] { return !holds(word, value); });
}

void wake_sleepers(std::atomic<std::uint32_t>&) {
  // Taking the mutex orders the writer's store before a sleeper's look.
  { const std::lock_guard<std::mutex> lock(g_mutex); }
  g_changed.notify_all();
}

#endif

}  // namespace

void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value, std::chrono::microseconds spin) {
  if (spin.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + spin;
    while (holds(word, value) && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < kPausesPerYield && holds(word, value); ++i) pause();
      std::this_thread::yield();
    }
  }
  while (holds(word, value)) sleep_while(word, value);
}

void wake_all(std::atomic<std::uint32_t>& word) { wake_sleepers(word); }

}  // namespace torvane
