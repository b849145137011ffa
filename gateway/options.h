// Readers of the option values and of the size argument: double arrays of
// any shape, read element by element in column-major order.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "array/mex_api.h"

// A value that is not a double array. The gateway reports it like any
// other failure, after the operator under construction has been released.
struct option_class_ex : std::runtime_error {
  option_class_ex() : std::runtime_error("setCArray: pa must be double matrix\n") {}
};

// Conversion of one double to unsigned 64-bit: truncation toward zero,
// negative values wrap modulo 2^64, NaN, infinities and values out of
// range give 2^63.
std::uint64_t double_to_u64(double d);

// Fills dest from a double array of N elements, or of one element repeated
// N times. Throws option_class_ex for a non-double value; answers false,
// leaving dest unchanged, for any other element count.
bool setCArray(const mxArray* value, std::uint64_t (&dest)[3]);
bool setCArray(const mxArray* value, std::uint64_t (&dest)[6]);

// True when name is a char array that holds exactly text.
bool option_name_equals(const mxArray* name, const char* text);
