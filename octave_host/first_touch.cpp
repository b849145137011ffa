#include "octave_host/first_touch.h"

#include <cstring>

#include "support/huge_pages.h"

namespace torvane::octave_host {
namespace {

// Blocks from this size on ask for huge pages. Advice only: where the
// kernel has none to give, or the block shares pages already in use, the
// fill takes small pages as before.
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

}  // namespace

void prepare_unwritten(void* p, std::size_t bytes) {
  if (bytes >= kAdviseFrom) advise_huge_pages(p, bytes);
}

void fill_zeros(void* p, std::size_t bytes) {
  if (bytes >= kAdviseFrom) advise_huge_pages(p, bytes);
  if (bytes != 0) std::memset(p, 0, bytes);
}

}  // namespace torvane::octave_host
