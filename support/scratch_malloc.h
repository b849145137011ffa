// Where the host scratch buffers take their memory: the C runtime's malloc,
// unless a test has put an allocator of its own in its place (to make it
// fail, or to count requests) without touching the rest of the process.
#pragma once

#include <cstddef>

namespace torvane {

using malloc_fn = void* (*)(std::size_t bytes);

void* scratch_malloc(std::size_t bytes);

// Installs f (nullptr restores the C runtime's malloc); returns the
// allocator that was in place.
malloc_fn replace_scratch_malloc(malloc_fn f);

}  // namespace torvane
