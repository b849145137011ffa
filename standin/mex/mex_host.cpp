// In-process implementation of the MEX, matrix and GPU interfaces that
// torvane uses. Arrays live in host memory; a gpuArray's data is shared,
// by reference count, between the mxArray and every mxGPUArray over it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "standin/mex_host.h"

namespace {

struct block {
  explicit block(std::size_t bytes) : data(std::calloc(bytes == 0 ? 1 : bytes, 1)) {
    if (data == nullptr) throw std::bad_alloc();
  }
  ~block() { std::free(data); }
  block(const block&) = delete;
  block& operator=(const block&) = delete;
  void* data;
};

std::size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return 2;
    default:
      return 1;
  }
}

standin::dims_t normalise(const mwSize* dims, mwSize ndim) {
  standin::dims_t d(dims, dims + ndim);
  while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

std::size_t count_of(const standin::dims_t& d) {
  std::size_t n = 1;
  for (std::size_t s : d) n *= s;
  return n;
}

struct host_state {
  std::set<mxArray*> arrays;
  std::set<const mxGPUArray*> gpu_handles;
  std::set<void*> allocations;
  std::vector<std::string> warnings;
  int error_reports = 0;
  int fail_countdown = 0;
};

host_state& state() {
  static host_state s;
  return s;
}

void maybe_fail_creation() {
  host_state& s = state();
  if (s.fail_countdown > 0 && --s.fail_countdown == 0) {
    mexErrMsgTxt("Out of memory. Type \"help memory\" for your options.");
  }
}

}  // namespace

struct mxArray {
  mxClassID cls;
  standin::dims_t dims;
  bool gpu;
  std::shared_ptr<block> store;
};

struct mxGPUArray {
  mxClassID cls;
  standin::dims_t dims;
  std::shared_ptr<block> store;
};

namespace {

mxArray* new_array(mxClassID cls, standin::dims_t dims, bool gpu, std::shared_ptr<block> store = nullptr) {
  if (!store) store = std::make_shared<block>(count_of(dims) * element_size(cls));
  auto* pa = new mxArray{cls, std::move(dims), gpu, std::move(store)};
  state().arrays.insert(pa);
  return pa;
}

mxGPUArray* new_handle(mxClassID cls, standin::dims_t dims, std::shared_ptr<block> store) {
  auto* g = new mxGPUArray{cls, std::move(dims), std::move(store)};
  state().gpu_handles.insert(g);
  return g;
}

const mxGPUArray* checked(const mxGPUArray* g) {
  if (state().gpu_handles.count(g) == 0) throw std::logic_error("stand-in: use of a released mxGPUArray");
  return g;
}

}  // namespace

extern "C" {

void mexErrMsgTxt(const char* text) {
  ++state().error_reports;
  throw standin::mex_error{text};
}

void mexWarnMsgTxt(const char* text) { state().warnings.emplace_back(text); }

bool mxIsChar(const mxArray* pa) { return pa->cls == mxCHAR_CLASS; }
bool mxIsDouble(const mxArray* pa) { return pa->cls == mxDOUBLE_CLASS; }
mxClassID mxGetClassID(const mxArray* pa) { return pa->gpu ? mxUNKNOWN_CLASS : pa->cls; }
std::size_t mxGetNumberOfElements(const mxArray* pa) { return count_of(pa->dims); }
mwSize mxGetNumberOfDimensions(const mxArray* pa) { return pa->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* pa) { return pa->dims.data(); }
void* mxGetData(const mxArray* pa) { return pa->gpu ? nullptr : pa->store->data; }

double mxGetScalar(const mxArray* pa) {
  if (count_of(pa->dims) == 0) return 0;
  switch (pa->cls) {
    case mxDOUBLE_CLASS:
      return *static_cast<const double*>(pa->store->data);
    case mxSINGLE_CLASS:
      return *static_cast<const float*>(pa->store->data);
    case mxINT32_CLASS:
      return *static_cast<const std::int32_t*>(pa->store->data);
    default:
      return 0;
  }
}

char* mxArrayToString(const mxArray* pa) {
  if (pa->cls != mxCHAR_CLASS) return nullptr;
  const std::size_t n = count_of(pa->dims);
  auto* out = static_cast<char*>(mxMalloc(n + 1));
  const auto* chars = static_cast<const char16_t*>(pa->store->data);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(chars[i]);
  out[n] = '\0';
  return out;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity) {
  maybe_fail_creation();
  return new_array(cls, normalise(dims, ndim), false);
}

mxArray* mxCreateString(const char* text) {
  const std::size_t n = std::strlen(text);
  mxArray* pa = new_array(mxCHAR_CLASS, {1, n}, false);
  auto* chars = static_cast<char16_t*>(pa->store->data);
  for (std::size_t i = 0; i < n; ++i) chars[i] = static_cast<unsigned char>(text[i]);
  return pa;
}

void mxDestroyArray(mxArray* pa) {
  if (state().arrays.erase(pa) != 0) delete pa;
}

void* mxCalloc(std::size_t n, std::size_t size) {
  void* p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
  if (p == nullptr) mexErrMsgTxt("Out of memory.");
  state().allocations.insert(p);
  return p;
}

void* mxMalloc(std::size_t n) { return mxCalloc(n, 1); }

void mxFree(void* ptr) {
  if (ptr == nullptr) return;
  if (state().allocations.erase(ptr) == 0) throw std::logic_error("stand-in: mxFree of foreign memory");
  std::free(ptr);
}

int mxIsGPUArray(const mxArray* pa) { return pa->gpu ? 1 : 0; }

const mxGPUArray* mxGPUCreateFromMxArray(const mxArray* pa) {
  if (!pa->gpu) throw std::logic_error("stand-in: mxGPUCreateFromMxArray of a host array");
  return new_handle(pa->cls, pa->dims, pa->store);
}

mxGPUArray* mxGPUCreateGPUArray(mwSize ndims, const mwSize* dims, mxClassID cls, mxComplexity,
                                mxGPUInitialize init) {
  maybe_fail_creation();
  standin::dims_t d = normalise(dims, ndims);
  auto store = std::make_shared<block>(count_of(d) * element_size(cls));
  // Uninitialised device memory: make it visibly garbage so that a pass
  // that forgets to write an element cannot pass for one that did.
  if (init == MX_GPU_DO_NOT_INITIALIZE) std::memset(store->data, 0x7f, count_of(d) * element_size(cls));
  return new_handle(cls, std::move(d), std::move(store));
}

mxArray* mxGPUCreateMxArrayOnGPU(const mxGPUArray* g) {
  checked(g);
  return new_array(g->cls, g->dims, true, g->store);
}

void mxGPUDestroyGPUArray(const mxGPUArray* g) {
  if (state().gpu_handles.erase(g) == 0) throw std::logic_error("stand-in: mxGPUArray released twice");
  delete g;
}

mwSize mxGPUGetNumberOfDimensions(const mxGPUArray* g) { return checked(g)->dims.size(); }

const mwSize* mxGPUGetDimensions(const mxGPUArray* g) {
  checked(g);
  auto* out = static_cast<mwSize*>(mxMalloc(g->dims.size() * sizeof(mwSize)));
  std::copy(g->dims.begin(), g->dims.end(), out);
  return out;
}

mwSize mxGPUGetNumberOfElements(const mxGPUArray* g) { return count_of(checked(g)->dims); }
mxClassID mxGPUGetClassID(const mxGPUArray* g) { return checked(g)->cls; }
void* mxGPUGetData(mxGPUArray* g) { return checked(g)->store->data; }

}  // extern "C"

namespace standin {

mxArray* make_numeric(mxClassID cls, const dims_t& dims) {
  return new_array(cls, normalise(dims.data(), dims.size()), false);
}

namespace {
template <typename T>
mxArray* make_filled(mxClassID cls, const dims_t& dims, const std::vector<T>& v) {
  mxArray* pa = make_numeric(cls, dims);
  const std::size_t n = count_of(pa->dims);
  if (!v.empty()) {
    if (v.size() != n) throw std::logic_error("stand-in: value count does not match the dimensions");
    std::memcpy(pa->store->data, v.data(), n * sizeof(T));
  }
  return pa;
}
}  // namespace

mxArray* make_single(const dims_t& dims, const std::vector<float>& v) { return make_filled(mxSINGLE_CLASS, dims, v); }
mxArray* make_int32(const dims_t& dims, const std::vector<std::int32_t>& v) {
  return make_filled(mxINT32_CLASS, dims, v);
}
mxArray* make_double(const std::vector<double>& v) { return make_filled(mxDOUBLE_CLASS, {1, v.size()}, v); }
mxArray* make_double(const dims_t& dims, const std::vector<double>& v) { return make_filled(mxDOUBLE_CLASS, dims, v); }
mxArray* make_char(const std::string& text) { return mxCreateString(text.c_str()); }

mxArray* to_gpu(const mxArray* host) {
  if (host->gpu) throw std::logic_error("stand-in: to_gpu of a gpuArray");
  const std::size_t bytes = count_of(host->dims) * element_size(host->cls);
  auto store = std::make_shared<block>(bytes);
  std::memcpy(store->data, host->store->data, bytes);
  return new_array(host->cls, host->dims, true, std::move(store));
}

mxArray* to_host(const mxArray* gpu) {
  if (!gpu->gpu) throw std::logic_error("stand-in: to_host of a host array");
  mxArray* pa = new_array(gpu->cls, gpu->dims, false);
  std::memcpy(pa->store->data, gpu->store->data, count_of(gpu->dims) * element_size(gpu->cls));
  return pa;
}

bool is_gpu(const mxArray* pa) { return pa->gpu; }
dims_t dims_of(const mxArray* pa) { return pa->dims; }

int live_arrays() { return static_cast<int>(state().arrays.size()); }
int live_gpu_handles() { return static_cast<int>(state().gpu_handles.size()); }
int live_allocations() { return static_cast<int>(state().allocations.size()); }
const std::vector<std::string>& warnings() { return state().warnings; }
int error_reports() { return state().error_reports; }
void fail_array_creation(int n) { state().fail_countdown = n; }

void reset() {
  host_state& s = state();
  for (mxArray* pa : s.arrays) delete pa;
  for (const mxGPUArray* g : s.gpu_handles) delete g;
  for (void* p : s.allocations) std::free(p);
  s.arrays.clear();
  s.gpu_handles.clear();
  s.allocations.clear();
  s.warnings.clear();
  s.error_reports = 0;
  s.fail_countdown = 0;
}

}  // namespace standin
