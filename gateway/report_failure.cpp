#include "gateway/report_failure.h"

#include <stdexcept>

#include "conv/conv3d_ex.h"
#include "gateway/options.h"
#include "pool/mp3d_ex.h"
#include "support/blas_ex.h"
#include "support/sm_ex.h"

// Every exception type of the module, and the standard library's logic
// errors (a module that reaches a GPU call in a build without gpuArrays,
// say). A new exception type of the module belongs in this list.
bool is_module_failure(const std::exception& e) {
  return dynamic_cast<const mp3d_ex*>(&e) != nullptr || dynamic_cast<const conv3d_ex*>(&e) != nullptr ||
         dynamic_cast<const sm_ex*>(&e) != nullptr || dynamic_cast<const blas_ex*>(&e) != nullptr ||
         dynamic_cast<const option_class_ex*>(&e) != nullptr || dynamic_cast<const std::logic_error*>(&e) != nullptr;
}
