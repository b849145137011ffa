#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "array/host_interrupt.h"
#include "support/blas_threads.h"
#include "support/wait_word.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace torvane {
namespace {

// More threads than this gain nothing on the module's passes and would only
// hold memory (each has its scratch).
constexpr int kMaxThreads = 256;

// Reads the decimal digits at p, capped at kMaxThreads, and moves p past
// them; 0 when there are none.
int read_count(const char*& p) {
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kMaxThreads) value = kMaxThreads;
  }
  return static_cast<int>(value);
}

// A positive integer written in decimal digits alone (blanks around it
// allowed), or 0.
int positive_integer(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  const int value = read_count(text);
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0' ? value : 0;
}

// OMP_NUM_THREADS may list a count per nesting level: the first one counts.
int omp_threads() {
  const char* p = std::getenv("OMP_NUM_THREADS");
  if (p == nullptr) return 0;
  while (*p == ' ') ++p;
  const int value = read_count(p);
  return *p == '\0' || *p == ',' || *p == ' ' ? value : 0;
}

int affinity_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// One loop that the pool's workers join.
struct loop {
  std::int64_t items;
  std::int64_t grain;
  std::int64_t chunks;
  const chunk_fn* fn;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  void fail(std::exception_ptr e) {
    const std::lock_guard<std::mutex> lock(error_mutex);
    if (!error) error = std::move(e);
    failed.store(true, std::memory_order_relaxed);
  }

  // Takes chunks until none is left or something failed. The calling
  // thread polls the host's interrupt before each of its chunks.
  void run(int slot, bool calling_thread) {
    try {
      for (;;) {
        if (failed.load(std::memory_order_relaxed)) return;
        if (calling_thread) poll_host_interrupt();
        const std::int64_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) return;
        const std::int64_t begin = c * grain;
        const std::int64_t end = items - begin < grain ? items : begin + grain;
        (*fn)(slot, begin, end);
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }
};

// Marks the threads that are running a chunk: a loop started there runs
// inline instead of waiting for a pool that is busy with its caller.
thread_local bool t_in_loop = false;

struct in_loop_mark {
  in_loop_mark() { t_in_loop = true; }
  ~in_loop_mark() { t_in_loop = false; }
  in_loop_mark(const in_loop_mark&) = delete;
  in_loop_mark& operator=(const in_loop_mark&) = delete;
};

// How long the pool's threads spin before they sleep (wait_word.h): about
// what a GNU OpenMP thread spins by default. Not where there are more
// threads than cores (a spinning thread would take the core of one with
// work), nor where OMP_WAIT_POLICY asks threads to sleep at once.
constexpr std::chrono::microseconds kSpin{1000};

bool passive_wait() {
  const char* p = std::getenv("OMP_WAIT_POLICY");
  if (p == nullptr) return false;
  const char passive[] = "passive";
  for (const char* q = passive; *q != '\0'; ++p, ++q) {
    if (std::tolower(static_cast<unsigned char>(*p)) != *q) return false;
  }
  return *p == '\0';
}

// Workers started on first need and kept for later calls; the static
// object's destructor stops and joins them when the module is unloaded
// (or the process ends), so no thread outlives the module's code.
class worker_pool {
 public:
  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  ~worker_pool() {
    stopping_.store(true, std::memory_order_relaxed);
    publish(0);
    for (std::thread& t : threads_) t.join();
  }

  // Runs l on the calling thread (slot 0) and on workers - 1 workers.
  // False when the pool is in use by another calling thread.
  bool run(loop& l, int threads) {
    std::unique_lock<std::mutex> busy(busy_mutex_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    // A thread the system refuses to start leaves the loop to fewer.
    try {
      while (static_cast<int>(threads_.size()) < threads - 1) {
        const int id = static_cast<int>(threads_.size());
        threads_.emplace_back([this, id, seen = published_.load(std::memory_order_relaxed)] { work(id, seen); });
      }
    } catch (...) {
      threads = static_cast<int>(threads_.size()) + 1;
    }
    if (threads_.size() != sized_for_) {
      sized_for_ = threads_.size();
      fit_cores_ = static_cast<int>(sized_for_) < affinity_cpus();
    }
    spin_.store(fit_cores_ && !passive_wait() ? kSpin : std::chrono::microseconds{0}, std::memory_order_relaxed);
    current_ = &l;
    running_.store(static_cast<std::uint32_t>(threads - 1), std::memory_order_relaxed);
    publish(threads - 1);
    {
      const in_loop_mark mark;
      l.run(0, true);
    }
    for (std::uint32_t left; (left = running_.load(std::memory_order_acquire)) != 0;) {
      wait_while(running_, left, spin_.load(std::memory_order_relaxed));
    }
    current_ = nullptr;
    return true;
  }

 private:
  // A new generation, that workers 0 ... joined - 1 join, and a wake-up.
  void publish(int joined) {
    const std::uint32_t generation = (published_.load(std::memory_order_relaxed) >> kJoinedBits) + 1;
    published_.store(generation << kJoinedBits | static_cast<std::uint32_t>(joined), std::memory_order_release);
    wake_all(published_);
  }

  void work(int id, std::uint32_t seen) {
#if defined(__linux__)
    // So that a user (top -H, a debugger) and the tests can tell the workers.
    pthread_setname_np(pthread_self(), "torvane-worker");
#endif
    for (;;) {
      wait_while(published_, seen, spin_.load(std::memory_order_relaxed));
      const std::uint32_t now = published_.load(std::memory_order_acquire);
      if (stopping_.load(std::memory_order_relaxed)) return;
      // The generation and the count come in one word: a loop that this
      // worker does not join may be followed by the next one at any moment.
      seen = now;
      if (id >= static_cast<int>(now & kJoinedMask)) continue;
      {
        const in_loop_mark mark;
        const blas_single_threaded_here blas;
        current_->run(id + 1, false);
      }
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) wake_all(running_);
    }
  }

  std::mutex busy_mutex_;  // one loop at a time; guards the rest but the atomics
  std::vector<std::thread> threads_;
  // Set by the calling thread before it publishes a loop, read by the
  // workers that join it (the calling thread waits for them).
  loop* current_ = nullptr;
  // The loop's generation, and in the low bits how many workers join it
  // (at most kMaxThreads - 1). A worker that sees the same word again has
  // the same part in it: none, for a worker that is joined waits for
  // nothing before its next generation.
  static constexpr int kJoinedBits = 8;
  static constexpr std::uint32_t kJoinedMask = (std::uint32_t{1} << kJoinedBits) - 1;
  static_assert(kMaxThreads - 1 <= kJoinedMask, "the workers a loop joins fit the word");
  std::atomic<std::uint32_t> published_{0};
  std::atomic<std::uint32_t> running_{0};  // of those that join, the ones not yet done
  std::atomic<bool> stopping_{false};
  std::atomic<std::chrono::microseconds> spin_{std::chrono::microseconds{0}};
  std::size_t sized_for_ = 0;  // the workers that fit_cores_ was found for
  bool fit_cores_ = false;     // the workers and the calling thread have a core each
};

worker_pool& pool() {
  static worker_pool p;
  return p;
}

}  // namespace

int call_threads() {
  if (const int n = positive_integer(std::getenv("TORVANE_NUM_THREADS"))) return n;
  if (const int n = blas_thread_setting(); n > 0) return n < kMaxThreads ? n : kMaxThreads;
  if (const int n = omp_threads()) return n;
  const int n = affinity_cpus();
  return n < kMaxThreads ? n : kMaxThreads;
}

int loop_threads(std::int64_t chunks) {
  const int n = call_threads();
  if (chunks < 1) return 1;
  return chunks < n ? static_cast<int>(chunks) : n;
}

void parallel_for(std::int64_t items, std::int64_t grain, int threads, const chunk_fn& fn) {
  if (items <= 0) return;
  if (grain < 1) grain = 1;
  loop l;
  l.items = items;
  l.grain = grain;
  l.chunks = chunk_count(items, grain);
  l.fn = &fn;
  if (threads > 1 && l.chunks > 1 && !t_in_loop && pool().run(l, threads)) {
    if (l.error) std::rethrow_exception(l.error);
    return;
  }
  // On this thread alone, chunk by chunk, polling between them as above;
  // inside another loop's chunk the poll is the outer loop's business.
  const bool calling_thread = !t_in_loop;
  for (std::int64_t c = 0; c < l.chunks; ++c) {
    if (calling_thread) poll_host_interrupt();
    const std::int64_t begin = c * grain;
    fn(0, begin, items - begin < grain ? items : begin + grain);
  }
}

void parallel_zero(float* data, std::uint64_t count) {
  constexpr std::int64_t kChunk = std::int64_t{1} << 18;
  const auto n = static_cast<std::int64_t>(count);
  parallel_for(n, kChunk, loop_threads(chunk_count(n, kChunk)), [data](int, std::int64_t first, std::int64_t last) {
    std::fill(data + first, data + last, 0.0f);
  });
}

}  // namespace torvane
