// Test-facing side of the stand-in host: building arguments, reading
// results, and the counters that prove nothing leaked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/mxGPUArray.h"
#include "mex.h"

namespace standin {

// Raised by mexErrMsgTxt, as a host raises its error through the caller's
// frames. Deliberately not a std::exception.
struct mex_error {
  std::string text;
};

using dims_t = std::vector<std::size_t>;

// Host arrays, zero-filled; the dimensions are kept as given but trailing
// singleton dimensions past the second are dropped, as MATLAB does.
mxArray* make_numeric(mxClassID cls, const dims_t& dims);
mxArray* make_single(const dims_t& dims, const std::vector<float>& values = {});
mxArray* make_int32(const dims_t& dims, const std::vector<std::int32_t>& values = {});
mxArray* make_double(const std::vector<double>& values);  // 1 x n row
mxArray* make_double(const dims_t& dims, const std::vector<double>& values);
mxArray* make_char(const std::string& text);

// A gpuArray holding a copy of a host array's contents.
mxArray* to_gpu(const mxArray* host);
// A host array holding a copy of a gpuArray's contents.
mxArray* to_host(const mxArray* gpu);
bool is_gpu(const mxArray* pa);

template <typename T>
std::vector<T> values(const mxArray* pa) {
  const T* p = static_cast<const T*>(mxGetData(pa));
  return std::vector<T>(p, p + mxGetNumberOfElements(pa));
}
dims_t dims_of(const mxArray* pa);

// Counters. Every mxArray, mxGPUArray handle and mx-allocation made since
// the last reset(); reset() destroys whatever is still alive.
int live_arrays();
int live_gpu_handles();
int live_allocations();
const std::vector<std::string>& warnings();
int error_reports();
void reset();

// Failure injection: the n-th array creation from now (1 = the next one,
// host or GPU) raises the host's out-of-memory error. 0 disables.
void fail_array_creation(int n);

}  // namespace standin
