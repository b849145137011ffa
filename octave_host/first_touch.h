// The first write into a new output: zeros, as every host array starts.
#pragma once

#include <cstddef>

namespace torvane::octave_host {

// Fills bytes at p with zeros. For outputs of several MiB, the whole 2 MiB
// pages inside the block are first advised as transparent huge pages, so
// that the fill takes one page fault per 2 MiB rather than per 4 KiB.
void fill_zeros(void* p, std::size_t bytes);

}  // namespace torvane::octave_host
