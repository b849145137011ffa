// Fresh pages of a large scratch block fault in one at a time, about
// 2.6 us per 4 KiB on a Linux host, and the faults of many threads wait
// for each other: 16 MiB of fresh scratch took 10 ms of a dilated layer's
// forward pass at one thread (40 ms in all), and at 15 threads the pass
// took 46-51 ms with 4 KiB pages, 20-22 ms with huge ones (where the
// process's heap had to grow; 8-9 ms where it need not). Where the operating system
// backs memory with huge pages on request (Linux's transparent huge pages
// in their "madvise" mode, its default), a block asks for them, 2 MiB at
// a fault; elsewhere, and on any error, nothing happens.
#pragma once

#include <cstddef>

namespace torvane {

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes).
void advise_huge_pages(void* p, std::size_t bytes);

}  // namespace torvane
