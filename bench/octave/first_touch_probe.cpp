// The first write into a fresh output, as the Octave host makes one: a new
// block of floats (Octave's arrays come from operator new[]) zero-filled
// by fill_zeros, against the same fill without huge-page advice, for
// outputs of 1 to 256 MiB, interleaved; medians. With the C library's
// allocator as it comes, which serves blocks below its moving threshold
// (up to 32 MiB) from pages it already holds; or, given "fresh", with
// every block of 1 MiB or more mapped afresh, as the first blocks of a
// session and all larger ones are.
//
//   first_touch_probe [repetitions] [fresh]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "octave_host/first_touch.h"

namespace {

double fill_ms(std::size_t bytes, bool advised) {
  auto* p = new float[bytes / sizeof(float)];
  const auto start = std::chrono::steady_clock::now();
  if (advised) {
    torvane::octave_host::fill_zeros(p, bytes);
  } else {
    std::memset(p, 0, bytes);
  }
  const auto end = std::chrono::steady_clock::now();
  volatile float sink = p[bytes / sizeof(float) / 2];
  (void)sink;
  delete[] p;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void table(const char* title, int reps) {
  std::printf("%s\n%10s %14s %14s %8s\n", title, "MiB", "plain ms", "advised ms", "plain/advised");
  for (std::size_t mib : {1, 2, 4, 8, 16, 32, 128, 256}) {
    std::vector<double> plain, advised;
    for (int r = 0; r < reps; ++r) {
      plain.push_back(fill_ms(mib << 20, false));
      advised.push_back(fill_ms(mib << 20, true));
    }
    const double a = median(plain), b = median(advised);
    std::printf("%10zu %14.3f %14.3f %8.2f\n", mib, a, b, a / b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 9;
  if (argc > 2 && std::strcmp(argv[2], "fresh") == 0) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    table("every block of 1 MiB or more mapped afresh", reps);
  } else {
    table("the allocator as it comes", reps);
  }
  return 0;
}
