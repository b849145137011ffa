// Stores that go past the caches, for outputs that no cache will hold
// until they are read: on x86 non-temporal stores, which write whole
// lines without reading them first, and need stream_fence() before other
// threads may read what they wrote; elsewhere plain stores.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TORVANE_STREAM_STORES 1
#endif

#include <cstring>

namespace torvane {

inline void stream_store(float* p, float value) {
#if defined(TORVANE_STREAM_STORES)
  int bits;
  std::memcpy(&bits, &value, sizeof bits);
  _mm_stream_si32(reinterpret_cast<int*>(p), bits);
#else
  *p = value;
#endif
}

// Orders the thread's streamed stores before its later stores (and so
// before the end of its part of a parallel loop).
inline void stream_fence() {
#if defined(TORVANE_STREAM_STORES)
  _mm_sfence();
#endif
}

}  // namespace torvane
