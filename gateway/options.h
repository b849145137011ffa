// Readers of the option values and of the size argument: double arrays of
// any shape, read element by element in column-major order.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "array/mex_api.h"

// A value that is not a double array, or one whose elements cannot be
// read as plain doubles. The gateway reports it like any other failure,
// after the operator under construction has been released.
struct option_class_ex : std::runtime_error {
  explicit option_class_ex(const char* msg = "setCArray: pa must be double matrix\n") : std::runtime_error(msg) {}
};

// A complex double's real part, or the nonzeros of a sparse double, are not
// the value's elements in column-major order.
constexpr const char* kOptionStorage = "Option values and szX must be real, full (not sparse) double arrays.";

// The elements of an option value or of szX, after the class and storage
// checks: throws option_class_ex unless value is a real, full double array.
const double* option_doubles(const mxArray* value);

// Conversion of one double to unsigned 64-bit: truncation toward zero,
// negative values wrap modulo 2^64, NaN, infinities and values out of
// range give 2^63.
std::uint64_t double_to_u64(double d);

// Fills dest from a double array of N elements, or of one element repeated
// N times. Throws option_class_ex as option_doubles does; answers false,
// leaving dest unchanged, for any other element count.
bool setCArray(const mxArray* value, std::uint64_t (&dest)[3]);
bool setCArray(const mxArray* value, std::uint64_t (&dest)[6]);

// True when name is a char array that holds exactly text.
bool option_name_equals(const mxArray* name, const char* text);
