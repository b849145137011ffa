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
    if (run > 0 && run % of_runs.rows == 0) {
      // Two loads of positions and eight broadcasts per sixteen FMAs: at
      // the wide kernel's rate on cached data, where the narrow one is
      // bound by its broadcasts (one per FMA); and in the passes, where
      // its loads of whole runs read the box's lines in order, 2-3% ahead
      // of the wide one (C1's and D1's forward passes on a Zen 5 core).
      k = of_runs;
    } else if (maps > 0 && empty_lanes(maps, narrow.lanes) < empty_lanes(maps, k.lanes)) {
      k = narrow;
    }
    // The rows kernels' store is AVX2's, which every AVX-512 CPU runs;
    // checked all the same.
    if (!k.runs && !cpu_runs(isa::avx2)) k.store = store_rows_portable;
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

store_fn pass_store(const tile_kernel& k, std::uint64_t output_bytes, int threads, std::uint64_t stream_bytes) {
  return k.runs && threads > 1 && output_bytes >= stream_bytes ? k.stream : k.store;
}

}  // namespace torvane::direct
