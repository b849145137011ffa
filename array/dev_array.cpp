#include "array/dev_array.h"

#include <cstddef>
#include <vector>

namespace {

// The host reports dimensions in its own mwSize (unsigned in MATLAB, signed
// 64-bit in Octave); the module works in unsigned 64-bit.
void to_mw_dims(const std::uint64_t* dims, std::uint64_t n, mwSize* out) {
  for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<mwSize>(dims[i]);
}

// On the host as on the GPU, only the "zeros" variants fill the new array:
// the others are for outputs that the pass writes element by element, all
// of it, on the threads that compute them. A zero fill there would be one
// more pass over the block, on the calling thread, and on fresh memory it
// would take every page fault there too.
mxArray* create_host(mwSize ndims, const mwSize* dims, mxClassID cls, mxGPUInitialize init) {
  if (init == MX_GPU_INITIALIZE_VALUES) return mxCreateNumericArray(ndims, dims, cls, mxREAL);
  return mxCreateUninitNumericArray(ndims, dims, cls, mxREAL);
}

mxArray* create_5d(const dims5_t dims, mxClassID cls, dev_type dev, mxGPUInitialize init) {
  mwSize mw[5];
  to_mw_dims(dims, 5, mw);
  if (dev == DEV_CPU) return create_host(5, mw, cls, init);
  mxGPUArray* tmp = mxGPUCreateGPUArray(5, mw, cls, mxREAL, init);
  mxArray* pa = mxGPUCreateMxArrayOnGPU(tmp);
  mxGPUDestroyGPUArray(tmp);
  return pa;
}

}  // namespace

dev_array_t::dev_array_t(const dev_array_t& other) : pa(other.pa), dev(other.dev) {
  if (dev == DEV_GPU) pa_gpu = mxGPUCreateFromMxArray(pa);
}

dev_array_t& dev_array_t::operator=(const dev_array_t& other) {
  if (this == &other) return *this;
  release_gpu();
  pa = other.pa;
  dev = other.dev;
  if (dev == DEV_GPU) pa_gpu = mxGPUCreateFromMxArray(pa);
  return *this;
}

dev_array_t::~dev_array_t() {
  pa = nullptr;
  release_gpu();
}

void dev_array_t::release_gpu() {
  if (pa_gpu != nullptr) mxGPUDestroyGPUArray(pa_gpu);
  pa_gpu = nullptr;
}

void dev_array_t::set_pa(const mxArray* p) {
  // A handle re-pointed at another array must not keep (or leak) the
  // mxGPUArray of the previous one.
  release_gpu();
  pa = const_cast<mxArray*>(p);
  dev = DEV_CPU;
  if (mxIsGPUArray(p)) {
    pa_gpu = mxGPUCreateFromMxArray(p);
    dev = DEV_GPU;
  }
}

std::uint64_t dev_array_t::get_ndims() const {
  if (pa == nullptr) return 0;
  if (dev == DEV_GPU) return static_cast<std::uint64_t>(mxGPUGetNumberOfDimensions(pa_gpu));
  return static_cast<std::uint64_t>(mxGetNumberOfDimensions(pa));
}

std::uint64_t dev_array_t::get_size(std::uint64_t i) const {
  if (pa == nullptr) return 0;
  if (i >= get_ndims()) return 1;
  if (dev == DEV_GPU) {
    // The GPU interface hands out a fresh vector for every query.
    const mwSize* dims = mxGPUGetDimensions(pa_gpu);
    const auto size = static_cast<std::uint64_t>(dims[i]);
    mxFree(const_cast<mwSize*>(dims));
    return size;
  }
  return static_cast<std::uint64_t>(mxGetDimensions(pa)[i]);
}

mxClassID dev_array_t::get_class_id() const {
  if (dev == DEV_GPU) return mxGPUGetClassID(pa_gpu);
  return mxGetClassID(pa);
}

bool dev_array_t::is_complex() const {
  if (dev == DEV_GPU) return mxGPUGetComplexity(pa_gpu) == mxCOMPLEX;
  return mxIsComplex(pa);
}

void* dev_array_t::get_data() const {
  if (dev == DEV_GPU) return mxGPUGetData(const_cast<mxGPUArray*>(pa_gpu));
  return mxGetData(pa);
}

std::uint64_t dev_array_t::get_numel() const {
  if (dev == DEV_GPU) return static_cast<std::uint64_t>(mxGPUGetNumberOfElements(pa_gpu));
  return static_cast<std::uint64_t>(mxGetNumberOfElements(pa));
}

mxArray* dev_array_t::create_like(mxClassID cls, mxGPUInitialize init) const {
  if (dev == DEV_CPU) return create_host(mxGetNumberOfDimensions(pa), mxGetDimensions(pa), cls, init);
  // Copy the dimension vector and free it before creating: a creation that
  // fails leaves the call at once.
  const mwSize ndims = mxGPUGetNumberOfDimensions(pa_gpu);
  const mwSize* fetched = mxGPUGetDimensions(pa_gpu);
  const std::vector<mwSize> dims(fetched, fetched + ndims);
  mxFree(const_cast<mwSize*>(fetched));
  mxGPUArray* tmp = mxGPUCreateGPUArray(ndims, dims.data(), cls, mxREAL, init);
  mxArray* out = mxGPUCreateMxArrayOnGPU(tmp);
  mxGPUDestroyGPUArray(tmp);
  return out;
}

mxArray* dev_array_t::create_same_size(mxClassID cls) const {
  return create_like(cls, MX_GPU_DO_NOT_INITIALIZE);
}

mxArray* dev_array_t::create_zeros_same_size(mxClassID cls) const {
  return create_like(cls, MX_GPU_INITIALIZE_VALUES);
}

mxArray* create_5d_single(const dims5_t dims, dev_type dev) {
  return create_5d(dims, mxSINGLE_CLASS, dev, MX_GPU_DO_NOT_INITIALIZE);
}

mxArray* create_zeros_5d_single(const dims5_t dims, dev_type dev) {
  return create_5d(dims, mxSINGLE_CLASS, dev, MX_GPU_INITIALIZE_VALUES);
}

std::uint64_t get_num_slices(const dev_array_t& h) {
  const std::uint64_t n = h.get_ndims();
  std::uint64_t slices = 1;
  for (std::uint64_t i = 3; i < n; ++i) slices *= h.get_size(i);
  return slices;
}

void* get_slice_data(const dev_array_t& h, std::uint64_t k) {
  const std::uint64_t volume = h.get_size(0) * h.get_size(1) * h.get_size(2);
  return static_cast<char*>(h.get_data()) + k * volume * 4;
}
