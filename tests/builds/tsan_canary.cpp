// A deliberate data race: two threads increment one plain int. In the
// ThreadSanitizer tree this program must end in the sanitizer's report and
// its exit code, which shows that the tree is instrumented and that a
// report fails a test.
#include <thread>

namespace {
int g_counter = 0;
}

int main() {
  std::thread other([] { ++g_counter; });
  ++g_counter;
  other.join();
  return g_counter == 2 ? 0 : 1;
}
