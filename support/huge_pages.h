// Fresh pages of a large scratch block fault in one at a time, about
// 2.6 us per 4 KiB on a Linux host: 16 MiB of fresh scratch took 10 ms, a
// quarter of a dilated layer's forward pass. Where the operating system
// backs memory with huge pages on request (Linux's transparent huge pages
// in their "madvise" mode, its default), a block asks for them, 2 MiB at
// a fault; elsewhere, and on any error, nothing happens.
#pragma once

#include <cstddef>

namespace torvane {

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes).
void advise_huge_pages(void* p, std::size_t bytes);

}  // namespace torvane
