// The first write into a new output: zeros, as every host array starts,
// or none at all for an output that the module writes entirely.
#pragma once

#include <cstddef>

namespace torvane::octave_host {

// Fills bytes at p with zeros. For outputs of several MiB, the whole 2 MiB
// pages inside the block are first advised as transparent huge pages, so
// that the fill takes one page fault per 2 MiB rather than per 4 KiB.
void fill_zeros(void* p, std::size_t bytes);

// A block that the module writes entirely (an output created without
// zeros): the same advice, and nothing written, so that the first write is
// the module's own and the threads that write the block take its page
// faults side by side. Measured on a 15-core machine: P3 forward in 3.2 ms
// instead of 7.3 with the fill at 15 threads, and no slower at one thread.
void prepare_unwritten(void* p, std::size_t bytes);

}  // namespace torvane::octave_host
