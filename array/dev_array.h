// Device-neutral handle over one MATLAB array: a host mxArray or a gpuArray.
#pragma once

#include <cstdint>

#include "array/mex_api.h"

enum dev_type : std::int32_t { DEV_CPU = 0, DEV_GPU = 1 };

// Five sizes of a 5-D array, dimension 1 first.
using dims5_t = std::uint64_t[5];

// Fields are public, in the order pa, pa_gpu, dev; the handle owns only its
// mxGPUArray and never creates or destroys an mxArray.
struct dev_array_t {
  dev_array_t() = default;
  dev_array_t(const dev_array_t& other);
  dev_array_t& operator=(const dev_array_t& other);
  ~dev_array_t();

  // Refers to pa; a gpuArray gets the handle's own mxGPUArray.
  void set_pa(const mxArray* pa);

  mxArray* get_pa() const { return pa; }
  dev_type get_dev() const { return dev; }
  std::uint64_t get_ndims() const;
  // Size of dimension i (0-based); 1 past the last dimension, 0 when empty.
  std::uint64_t get_size(std::uint64_t i) const;
  mxClassID get_class_id() const;
  // A complex array: its data holds only the real parts (host arrays) or
  // interleaves real and imaginary parts (gpuArrays).
  bool is_complex() const;
  void* get_data() const;
  std::uint64_t get_numel() const;

  // New arrays with this handle's dimensions, on its device. Only the
  // "zeros" variant fills them; the other is for an output that the pass
  // writes entirely.
  mxArray* create_same_size(mxClassID cls) const;
  mxArray* create_zeros_same_size(mxClassID cls) const;

  mxArray* pa = nullptr;
  const mxGPUArray* pa_gpu = nullptr;
  dev_type dev = DEV_CPU;

 private:
  void release_gpu();
  mxArray* create_like(mxClassID cls, mxGPUInitialize init) const;
};

// New 5-D single arrays on device dev (any value but DEV_CPU means the GPU),
// filled with zeros or left for the pass to write.
mxArray* create_5d_single(const dims5_t dims, dev_type dev);
mxArray* create_zeros_5d_single(const dims5_t dims, dev_type dev);

// Number of 3-D slices: the product of the sizes from the fourth dimension on.
std::uint64_t get_num_slices(const dev_array_t& h);
// First element of slice k of a 4-byte-element array (single or int32).
void* get_slice_data(const dev_array_t& h, std::uint64_t k);
