#include "conv/direct/tile_kernel.h"

namespace torvane::direct {

tile_kernel kernel_for(isa set) {
#if TORVANE_DIRECT_X86
  if (set == isa::avx512) return avx512_kernel();
  if (set == isa::avx2) return avx2_kernel();
#else
  (void)set;
#endif
  return portable_kernel();
}

}  // namespace torvane::direct
