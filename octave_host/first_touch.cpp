#include "octave_host/first_touch.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace torvane::octave_host {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

// Advice only: where the kernel has no huge pages to give, or the block
// shares pages already in use, the fill takes small pages as before.
void advise_huge_pages(void* p, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void prepare_unwritten(void* p, std::size_t bytes) {
  if (bytes >= kAdviseFrom) advise_huge_pages(p, bytes);
}

void fill_zeros(void* p, std::size_t bytes) {
  if (bytes >= kAdviseFrom) advise_huge_pages(p, bytes);
  if (bytes != 0) std::memset(p, 0, bytes);
}

}  // namespace torvane::octave_host
