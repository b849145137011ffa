#include "octave_host/first_touch.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "support/parallel.h"

namespace torvane::octave_host {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;
// Blocks from this size on are zeroed by the module's threads, a piece
// each: a fresh block's page faults then run side by side.
constexpr std::size_t kShareFrom = std::size_t{8} << 20;
constexpr std::size_t kPiece = std::size_t{2} << 20;

// Advice only: where the kernel has no huge pages to give, or the block
// shares pages already in use, the fill takes small pages as before.
void advise_huge_pages(void* p, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void fill_zeros(void* p, std::size_t bytes) {
  if (bytes >= kAdviseFrom) advise_huge_pages(p, bytes);
  const auto pieces = static_cast<std::int64_t>((bytes + kPiece - 1) / kPiece);
  const int threads = bytes < kShareFrom ? 1 : torvane::loop_threads(pieces);
  if (threads == 1) {
    // One call: the C library then chooses its stores for the whole block.
    if (bytes != 0) std::memset(p, 0, bytes);
    return;
  }
  auto* base = static_cast<unsigned char*>(p);
  torvane::parallel_for(pieces, 1, threads, [&](int, std::int64_t first, std::int64_t last) {
    const std::size_t from = static_cast<std::size_t>(first) * kPiece;
    const std::size_t to = static_cast<std::size_t>(last) * kPiece < bytes ? static_cast<std::size_t>(last) * kPiece : bytes;
    std::memset(base + from, 0, to - from);
  });
}

}  // namespace torvane::octave_host
