/*
 * Inputs are screened in two passes, complexity over both lists and then extent over the volumes,
 * so complexity is reported first when both apply.
 */
#include "gateway/input_checks.h"

#include "array/size_limits.h"

namespace {

// A 2x3x4x5x6x0 array has an extent of 720 but no elements, so it fails.
bool holds_its_extent(const dev_array_t& a) {
  std::uint64_t extent = 1;
  for (std::uint64_t d = 0; d < 5; ++d) extent = torvane::mul_sat(extent, a.get_size(d));
  return a.get_numel() >= extent;
}

}  // namespace

const char* data_inputs_refusal(std::initializer_list<const dev_array_t*> volumes,
                                std::initializer_list<const dev_array_t*> others) {
  for (auto list : {volumes, others}) {
    for (const dev_array_t* a : list) {
      if (a->get_pa() != nullptr && a->is_complex()) return kComplexInput;
    }
  }
  for (const dev_array_t* a : volumes) {
    if (!holds_its_extent(*a)) return kNoElementsPastFifth;
  }
  return nullptr;
}
