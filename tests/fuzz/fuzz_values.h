// Arguments for the fuzz targets, drawn from libFuzzer's bytes: arrays of
// every class and storage in small shapes of up to seven dimensions, with
// element values that reach the edges (NaN, infinities, huge and negative
// numbers), option names and values, index arrays with foreign indices.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standin/mex_host.h"

namespace fuzz {

using standin::dims_t;

// Small shapes: up to seven dimensions of up to six, rarely 0, at most
// kMaxElements elements.
constexpr std::size_t kMaxElements = 4096;
dims_t pick_dims(FuzzedDataProvider& in, std::size_t min_ndims = 0);
std::size_t count_of(const dims_t& dims);  // saturating
// dims with the first five sizes as given (missing ones 1).
dims_t first_five(const dims_t& dims);

// A data input: usually a real host array of class usual (single or
// int32) in the given shape, sometimes a gpuArray of it, sometimes any
// other class or storage.
mxArray* pick_data(FuzzedDataProvider& in, mxClassID usual, const dims_t& dims);

// An int32 index array of this shape: indices into an array of target
// elements, mixed with the -42 of a window that chose nothing and foreign
// values.
mxArray* pick_indices(FuzzedDataProvider& in, const dims_t& dims, std::size_t target);

// An option value or szX, with what the module can read of it: plain is
// true for a real, full host double, whose elements are then values.
struct value {
  mxArray* pa;
  bool plain;
  std::vector<double> values;
};
value pick_value(FuzzedDataProvider& in, std::size_t usual_count);
// What the module can read of any array.
value as_value(mxArray* pa);

// An option name: usually one of names, sometimes a near miss, sometimes
// no char array at all. text is what the module sees, is_char whether it
// is a char array.
struct name {
  mxArray* pa;
  bool is_char;
  std::string text;
};
name pick_name(FuzzedDataProvider& in, const std::vector<std::string>& names);

// Conversion of one option element to unsigned 64-bit as the gateway
// documents it: truncation toward zero, negatives wrap modulo 2^64, NaN,
// infinities and out-of-range values give 2^63.
std::uint64_t to_u64(double d);

// Sets dest from a plain value of 1 or N elements, as the option readers
// do; false for any value the module refuses.
template <std::size_t N>
bool set_from(const value& v, std::uint64_t (&dest)[N]) {
  if (!v.plain || (v.values.size() != 1 && v.values.size() != N)) return false;
  for (std::size_t i = 0; i < N; ++i) dest[i] = to_u64(v.values[v.values.size() == 1 ? 0 : i]);
  return true;
}

// A real, full array of class cls, on either device: a data input the
// module reads.
inline bool real_of_class(const mxArray* a, mxClassID cls) {
  return standin::class_of(a) == cls && !mxIsComplex(a) && !mxIsSparse(a);
}

}  // namespace fuzz
