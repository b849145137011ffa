// Data inputs that no pass can read soundly, refused by both gateways
// before anything is created. The check answers the message of the
// refusal, or null when the passes can read every input, so that each
// factory throws it as its own exception.
#pragma once

#include <initializer_list>

#include "array/dev_array.h"

constexpr const char* kComplexInput = "Complex arrays are not supported: the data inputs must be real.";
constexpr const char* kNoElementsPastFifth =
    "A data array with a size of 0 past its fifth dimension holds no elements to read.";

// volumes: the inputs that the passes read as 5-D volumes, their first five
// sizes giving the extent read; others: the remaining data inputs (empty
// handles are skipped). A complex array is refused wherever it appears,
// since its data is not its elements; a volume also when it holds fewer
// elements than its extent, which only a size of 0 past the fifth
// dimension can cause.
const char* data_inputs_refusal(std::initializer_list<const dev_array_t*> volumes,
                                std::initializer_list<const dev_array_t*> others);
