/*
 * Asks the CPU once which kernels it can run and picks the widest, unless a forced choice is set.
 * That choice is one atomic shared by the whole process, and it is checked against the CPU before
 * it is stored, so active_isa returns it as it stands.
 */
#include "conv/direct/isa.h"

#include <atomic>

#if TORVANE_DIRECT_X86 && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace torvane::direct {
namespace {

#if TORVANE_DIRECT_X86 && defined(_MSC_VER) && !defined(__clang__)
// cpuid leaf 7 and the registers the operating system saves (XCR0).
bool msvc_has(isa set) {
  int r[4];
  __cpuid(r, 1);
  const bool osxsave = (r[2] & (1 << 27)) != 0, fma = (r[2] & (1 << 12)) != 0;
  // Must come before _xgetbv, which faults when the operating system has not enabled it.
  if (!osxsave) return false;
  const unsigned long long xcr0 = _xgetbv(0);
  __cpuidex(r, 7, 0);
  // The vector state must be enabled in full: a CPU with AVX-512 under a system that saves only
  // YMM fails the zmm test.
  const bool ymm = (xcr0 & 0x6) == 0x6, zmm = (xcr0 & 0xe6) == 0xe6;
  if (set == isa::avx2) return ymm && fma && (r[1] & (1 << 5)) != 0;
  return zmm && (r[1] & (1 << 16)) != 0;
}
#endif

bool detect(isa set) {
  if (set == isa::portable) return true;
#if !TORVANE_DIRECT_X86
  return false;
#elif defined(_MSC_VER) && !defined(__clang__)
  return msvc_has(set);
#else
  // These also check that the operating system saves the registers.
  __builtin_cpu_init();
  if (set == isa::avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return __builtin_cpu_supports("avx512f");
#endif
}

// -1: nothing forced.
std::atomic<int> g_forced{-1};

}  // namespace

bool cpu_runs(isa set) {
  // Detection runs at the first call only; the language makes this initialisation thread-safe.
  static const bool avx2 = detect(isa::avx2), avx512 = detect(isa::avx512);
  return set == isa::portable || (set == isa::avx2 ? avx2 : avx512);
}

isa active_isa() {
  const int f = g_forced.load(std::memory_order_relaxed);
  if (f >= 0) return static_cast<isa>(f);
  return cpu_runs(isa::avx512) ? isa::avx512 : cpu_runs(isa::avx2) ? isa::avx2 : isa::portable;
}

bool force_isa(isa set) {
  if (!cpu_runs(set)) return false;
  // Relaxed is enough, as no other data is published through this value.
  g_forced.store(static_cast<int>(set), std::memory_order_relaxed);
  return true;
}

void unforce_isa() { g_forced.store(-1, std::memory_order_relaxed); }

const char* isa_name(isa set) {
  switch (set) {
    case isa::avx2: return "avx2";
    case isa::avx512: return "avx512";
    default: return "portable";
  }
}

}  // namespace torvane::direct
