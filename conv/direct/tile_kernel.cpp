#include "conv/direct/tile_kernel.h"

namespace torvane::direct {

tile_kernel kernel_for(isa set) {
#if TORVANE_DIRECT_X86
  if (set == isa::avx512) {
    // Its store and pack are AVX2's, which every AVX-512 CPU runs; checked
    // all the same.
    tile_kernel k = avx512_kernel();
    if (!cpu_runs(isa::avx2)) k.store = store_rows_portable, k.pack = pack_rows_portable;
    return k;
  }
  if (set == isa::avx2) return avx2_kernel();
#else
  (void)set;
#endif
  return portable_kernel();
}

}  // namespace torvane::direct
