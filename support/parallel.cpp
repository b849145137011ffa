#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "array/host_interrupt.h"
#include "support/blas_threads.h"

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

// Workers started on first need and kept for later calls; the static
// object's destructor stops and joins them when the module is unloaded
// (or the process ends), so no thread outlives the module's code.
class worker_pool {
 public:
  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  ~worker_pool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs l on the calling thread (slot 0) and on workers - 1 workers.
  // False when the pool is in use by another calling thread.
  bool run(loop& l, int threads) {
    std::unique_lock<std::mutex> busy(busy_mutex_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // A thread the system refuses to start leaves the loop to fewer.
      try {
        while (static_cast<int>(threads_.size()) < threads - 1) {
          const int id = static_cast<int>(threads_.size());
          threads_.emplace_back([this, id, seen = generation_] { work(id, seen); });
        }
      } catch (...) {
        threads = static_cast<int>(threads_.size()) + 1;
      }
      current_ = &l;
      joined_ = threads - 1;
      running_ = threads - 1;
      ++generation_;
    }
    work_.notify_all();
    {
      const in_loop_mark mark;
      l.run(0, true);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    current_ = nullptr;
    return true;
  }

 private:
  void work(int id, std::uint64_t seen) {
#if defined(__linux__)
    // So that a user (top -H, a debugger) and the tests can tell the workers.
    pthread_setname_np(pthread_self(), "torvane-worker");
#endif
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (id >= joined_) continue;
      loop* l = current_;
      lock.unlock();
      {
        const in_loop_mark mark;
        const blas_single_threaded_here blas;
        l->run(id + 1, false);
      }
      lock.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::mutex busy_mutex_;  // one loop at a time
  std::mutex mutex_;       // guards everything below
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  loop* current_ = nullptr;
  int joined_ = 0;   // workers asked to join the current loop: ids 0 ... joined_ - 1
  int running_ = 0;  // of those, the ones not yet done
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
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
