#include "compulsory_traffic.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bench_clock.h"

namespace bench {

namespace {

// The smallest page of the hosts this runs on: touching one element per
// page is enough to make the kernel map and zero the whole page.
constexpr std::size_t kPageElements = 4096 / sizeof(float);

volatile std::uint32_t g_sink;

// A vectorisable pass over 4-byte elements that the compiler cannot drop.
std::uint32_t fold(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, bytes + 4 * i, 4);
    acc ^= bits;
  }
  return acc;
}

template <typename T>
T* fresh(std::size_t count) {
  void* p = std::calloc(count == 0 ? 1 : count, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace

void forward_traffic(const float* x, std::size_t x_count, std::size_t y_count) {
  const std::uint32_t seen = fold(x, x_count);
  auto* y = fresh<float>(y_count);
  auto* ind = fresh<std::int32_t>(y_count);
  for (std::size_t o = 0; o < y_count; ++o) {
    y[o] = static_cast<float>(o);
    ind[o] = static_cast<std::int32_t>(o + 1);
  }
  escape(y);
  escape(ind);
  g_sink = seen;
  std::free(y);
  std::free(ind);
}

void backward_traffic(const float* dy, const std::int32_t* ind, std::size_t y_count, std::size_t dx_count) {
  const std::uint32_t seen = fold(dy, y_count) ^ fold(ind, y_count);
  auto* dx = fresh<float>(dx_count);
  for (std::size_t i = 0; i < dx_count; i += kPageElements) dx[i] = static_cast<float>(seen & 1u);
  escape(dx);
  g_sink = seen;
  std::free(dx);
}

}  // namespace bench
