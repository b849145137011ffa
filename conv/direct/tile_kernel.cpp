#include "conv/direct/tile_kernel.h"

namespace torvane::direct {
namespace {

// Lanes past `maps` in the last block of a kernel `lanes` wide.
std::int64_t empty_lanes(std::int64_t maps, int lanes) { return (maps + lanes - 1) / lanes * lanes - maps; }

}  // namespace

tile_kernel kernel_for(isa set, std::int64_t maps) {
#if TORVANE_DIRECT_X86
  if (set == isa::avx512) {
    tile_kernel k = avx512_kernel();
    const tile_kernel narrow = avx512_narrow_kernel();
    if (maps > 0 && empty_lanes(maps, narrow.lanes) < empty_lanes(maps, k.lanes)) k = narrow;
    // Its store and pack are AVX2's, which every AVX-512 CPU runs; checked
    // all the same.
    if (!cpu_runs(isa::avx2)) k.store = store_rows_portable, k.pack = pack_rows_portable;
    return k;
  }
  if (set == isa::avx2) return avx2_kernel();
#else
  (void)set;
  (void)maps;
#endif
  return portable_kernel();
}

}  // namespace torvane::direct
