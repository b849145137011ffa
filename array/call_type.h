// Which pass the gateway runs on an operator that a factory created.
#pragma once

#include <cstdint>

enum call_type_t : std::int32_t { FPROP = 0, BPROP = 1 };
