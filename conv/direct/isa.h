// The instruction sets the direct convolution has kernels for, which of
// them this CPU runs, and the one a pass uses. Every platform difference
// of the kernels lives here: how a function is compiled for an instruction
// set the rest of the build does not assume (a target attribute on GCC and
// Clang; MSVC compiles intrinsics without one), and how the CPU is asked.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define TORVANE_DIRECT_X86 1
#if defined(_MSC_VER) && !defined(__clang__)
#define TORVANE_TARGET(features)
#else
#define TORVANE_TARGET(features) __attribute__((target(features)))
#endif
#else
#define TORVANE_DIRECT_X86 0
#endif

// A function that every caller runs as the same instructions, never
// inlined: where the bits of a result depend on the code (an addition of
// two NaNs keeps one operand's, and compilers may swap the operands).
#if defined(_MSC_VER) && !defined(__clang__)
#define TORVANE_NOINLINE __declspec(noinline)
#else
#define TORVANE_NOINLINE __attribute__((noinline))
#endif

namespace torvane::direct {

enum class isa { portable, avx2, avx512 };

// True when this CPU (and its operating system, which must save the wider
// registers) runs the kernel of that set; always for portable.
bool cpu_runs(isa set);

// The kernel the passes use: the widest the CPU runs, unless force_isa
// chose another. Plans read it when they are made.
isa active_isa();

// For tests and benchmarks: makes the passes use `set` until the next
// call; false (and nothing changes) when the CPU cannot run it.
bool force_isa(isa set);
// Back to the widest the CPU runs.
void unforce_isa();

const char* isa_name(isa set);

}  // namespace torvane::direct
