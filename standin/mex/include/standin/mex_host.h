// Test-facing side of the stand-in host: building arguments, reading
// results, and the counters that prove nothing leaked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

// The same error as GNU Octave raises it: a std::runtime_error of the
// host's own type, whose what() is the text. Raised instead of mex_error
// while octave_style_errors(true) is in force.
struct octave_style_error : std::runtime_error {
  explicit octave_style_error(const std::string& text) : std::runtime_error(text) {}
};
void octave_style_errors(bool on);

using dims_t = std::vector<std::size_t>;

// Host arrays, zero-filled; the dimensions are kept as given but trailing
// singleton dimensions past the second are dropped, as MATLAB does.
mxArray* make_numeric(mxClassID cls, const dims_t& dims);
mxArray* make_single(const dims_t& dims, const std::vector<float>& values = {});
mxArray* make_int32(const dims_t& dims, const std::vector<std::int32_t>& values = {});
mxArray* make_double(const std::vector<double>& values);  // 1 x n row
mxArray* make_double(const dims_t& dims, const std::vector<double>& values);
mxArray* make_char(const std::string& text);

// The other storages and classes a caller can pass. A complex array holds
// a copy of real's elements as its real part and distinct values as its
// imaginary part; mxGetData gives the real part, as a host with separate
// complex storage does. A sparse array (double or logical, 2-D) holds only
// its nonzeros, in column-major order, in a block of exactly that size:
// mxGetData gives that block. Cells and structs hold one null element
// pointer per element (per field), a function handle holds no data: asking
// for it ends the process, as it ends GNU Octave.
mxArray* make_complex(const mxArray* real);
mxArray* make_sparse(mxClassID cls, std::size_t rows, std::size_t cols, const std::vector<double>& full_values);
mxArray* make_cell(const dims_t& dims);
mxArray* make_struct(const dims_t& dims, std::size_t fields);
mxArray* make_function_handle();

// A gpuArray holding a copy of a host array's contents (complex too).
mxArray* to_gpu(const mxArray* host);
// A host array holding a copy of a gpuArray's contents.
mxArray* to_host(const mxArray* gpu);
bool is_gpu(const mxArray* pa);
// The class of a host array or of a gpuArray's elements.
mxClassID class_of(const mxArray* pa);

template <typename T>
std::vector<T> values(const mxArray* pa) {
  const T* p = static_cast<const T*>(mxGetData(pa));
  return std::vector<T>(p, p + mxGetNumberOfElements(pa));
}
dims_t dims_of(const mxArray* pa);

// Everything a caller could observe of an array: class, storage,
// dimensions and every byte it holds. Equal fingerprints before and after
// a call prove that the call left the array alone.
std::vector<unsigned char> fingerprint(const mxArray* pa);
bool is_alive(const mxArray* pa);

// Counters. Every mxArray, mxGPUArray handle and mx-allocation made since
// the last reset(); reset() clears the module (clear_module) and destroys
// whatever is still alive. An allocation made persistent is not live.
int live_arrays();
int live_gpu_handles();
int live_allocations();
const std::vector<std::string>& warnings();
int error_reports();
void reset();
// Allocations made persistent (mexMakeMemoryPersistent) since the last
// reset(); those not freed, and their bytes.
int made_persistent();
int persistent_allocations();
std::size_t persistent_bytes();
// What clearing the module does: runs the function it registered with
// mexAtExit, once.
void clear_module();

// Failure injection: the n-th array creation from now (1 = the next one,
// host or GPU) raises the host's out-of-memory error. 0 disables.
void fail_array_creation(int n);
// The same for the n-th mxMalloc or mxCalloc from now.
void fail_allocation(int n);
// A host with this much memory: any one array or allocation of more bytes
// raises the out-of-memory error (0, the default: only what the system
// cannot give). Sizes whose byte count overflows always raise it.
void memory_limit(std::size_t bytes);
// On (the default, and after reset()): every byte of an array made by
// mxCreateUninitNumericArray, and of a block from mxMalloc, is 0x7f, so
// that an element a pass forgets, or scratch read before it is written,
// shows. Off: the bytes are whatever the C library hands out, as in MATLAB
// (for the benchmarks).
void mark_unwritten_elements(bool on);
// Host calls made since the last reset(): array creations (host and GPU)
// and mxMalloc/mxCalloc allocations, so that a test can make each one fail.
int array_creations();
int allocations_made();

}  // namespace standin
