// Asks the CPU for lines that a loop will read soon, where the pattern of
// its reads is one that the CPU's own prefetchers do not follow. Advice
// only: it reads nothing, cannot fault, and is no code at all where the
// compiler offers no prefetch instruction.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace torvane {

// The lines of [p, p + bytes), one request per 64 bytes.
inline void prefetch_lines(const void* p, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(p);
  for (std::uintptr_t at = first; at < first + bytes; at += 64) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(reinterpret_cast<const void*>(at));
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
#endif
  }
}

}  // namespace torvane
