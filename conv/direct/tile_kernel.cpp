#include "conv/direct/tile_kernel.h"

namespace torvane::direct {
namespace {

// Lanes past `maps` in the last block of a kernel `lanes` wide.
std::int64_t empty_lanes(std::int64_t maps, int lanes) { return (maps + lanes - 1) / lanes * lanes - maps; }

}  // namespace

tile_kernel kernel_for(isa set, std::int64_t maps, std::int64_t run) {
#if TORVANE_DIRECT_X86
  if (set == isa::avx512) {
    tile_kernel k = avx512_kernel();
    const tile_kernel narrow = avx512_narrow_kernel(), of_runs = avx512_run_kernel();
    if (maps > 0 && empty_lanes(maps, narrow.lanes) < empty_lanes(maps, k.lanes)) {
      // The narrow kernel is bound by its broadcasts, one per FMA; the run
      // kernel, two loads of positions and eight broadcasts per sixteen
      // FMAs, runs at the wide one's rate.
      k = run > 0 && run % of_runs.rows == 0 ? of_runs : narrow;
    }
    // Its store and pack are AVX2's, which every AVX-512 CPU runs; checked
    // all the same.
    if (!cpu_runs(isa::avx2)) {
      k.pack = pack_rows_portable;
      if (!k.runs) k.store = store_rows_portable;
    }
    return k;
  }
  if (set == isa::avx2) return avx2_kernel();
#else
  (void)set;
  (void)maps;
  (void)run;
#endif
  return portable_kernel();
}

}  // namespace torvane::direct
