// A deliberate data race: two threads increment one plain int. In the
// ThreadSanitizer tree this program must end in the sanitizer's report and
// its exit code, which shows that the tree is instrumented and that a
// report fails a test.
//
// The main thread increments only once the other's increment is done, as
// a relaxed flag tells it: the sanitizer sees both accesses every run
// (unordered, since a relaxed flag orders nothing), where two bare
// increments left it one run in thirty with nothing to report.
#include <atomic>
#include <thread>

namespace {
int g_counter = 0;
std::atomic<bool> g_other_done{false};
}  // namespace

int main() {
  std::thread other([] {
    ++g_counter;
    g_other_done.store(true, std::memory_order_relaxed);
  });
  while (!g_other_done.load(std::memory_order_relaxed)) std::this_thread::yield();
  ++g_counter;
  other.join();
  return g_counter == 2 ? 0 : 1;
}
