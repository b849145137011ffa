// In-process implementation of the MEX, matrix and GPU interfaces that
// torvane uses. Arrays live in host memory; a gpuArray's data is shared,
// by reference count, between the mxArray and every mxGPUArray over it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "standin/mex_host.h"

namespace {

constexpr const char* kOutOfMemory = "Out of memory. Type \"help memory\" for your options.";
constexpr std::size_t kNoSize = std::numeric_limits<std::size_t>::max();

// Everything the counters report and the failure injection reads. The sets own what their raw
// pointers refer to until the matching release call or reset(), which assigns a
// default-constructed host_state; the initialisers below are therefore also the settings after a
// reset.
struct host_state {
  std::set<mxArray*> arrays;
  std::set<const mxGPUArray*> gpu_handles;
  std::set<void*> allocations;
  // tracked_alloc adds an entry and mxFree removes it. The entry stays when a block turns
  // persistent, which is what lets persistent_bytes add up sizes from pointers alone.
  std::map<void*, std::size_t> sizes;  // of every allocation, persistent ones too
  // A block is in allocations or here, not in both: mexMakeMemoryPersistent moves it across, and
  // mxFree accepts it from either set.
  std::set<void*> persistent;
  void (*at_exit)() = nullptr;
  int made_persistent = 0;
  std::vector<std::string> warnings;
  int error_reports = 0;
  int fail_creation_countdown = 0;
  int fail_allocation_countdown = 0;
  int creations = 0;
  int allocations_made = 0;
  std::size_t memory_limit = 0;
  bool octave_style = false;
  bool mark_unwritten = true;
};

// Neither MATLAB's nor GNU Octave's API is thread-safe: only the thread
// that runs mexFunction may call it. The stand-in takes the first thread
// that calls it for the host's and ends the process when another one does,
// so that no test lets such a call pass.
void on_host_thread() {
  // Set by the first call, so the thread that happens to come first is the host's for the rest of
  // the process; reset() does not change it.
  static const std::thread::id host = std::this_thread::get_id();
  if (std::this_thread::get_id() != host) {
    std::fputs("stand-in: host API called from a thread other than the host's\n", stderr);
    std::abort();
  }
}

// The thread check sits in this accessor, so a function that reaches the state is checked without
// asking. mxGetData and mxGetDimensions do not touch the state and call on_host_thread themselves.
host_state& state() {
  on_host_thread();
  static host_state s;
  return s;
}

[[noreturn]] void raise_out_of_memory() {
  // Going through mexErrMsgTxt makes a memory failure count in error_reports and take the
  // exception type chosen by octave_style_errors, like any other host error.
  mexErrMsgTxt(kOutOfMemory);
  std::abort();  // mexErrMsgTxt does not return
}

// Counts one host call of a kind and raises the out-of-memory error when
// its countdown reaches zero.
void count_and_maybe_fail(int& made, int& countdown) {
  // Counted before the failure is raised, so the totals include failed calls. With a countdown of
  // 2 the first call leaves 1 and the second reaches 0 and raises; at 0 the countdown is disarmed
  // and later calls pass.
  ++made;
  if (countdown > 0 && --countdown == 0) raise_out_of_memory();
}

// Whether a new block starts as zeros or as whatever the C library hands out.
enum class contents { zeros, unwritten };

// bytes of memory, or the host's out-of-memory error: too large for the
// host's memory, or not to be had from the system.
void* host_alloc(std::size_t bytes, contents c) {
  const host_state& s = state();
  // kNoSize marks a byte count that overflowed and is refused even when no limit is set. The limit
  // itself is still allowed: with a limit of 100, a request for 100 bytes passes and one for 101
  // raises.
  if (bytes == kNoSize || (s.memory_limit != 0 && bytes > s.memory_limit)) raise_out_of_memory();
  // malloc and calloc may return null for 0 bytes, which the check below would take for exhausted
  // memory. Asking for one byte also gives empty arrays a non-null data pointer.
  const std::size_t n = bytes == 0 ? 1 : bytes;
  void* p = c == contents::zeros ? std::calloc(n, 1) : std::malloc(n);
  if (p == nullptr) raise_out_of_memory();
  return p;
}

// Sole owner of one piece of memory; sharing happens through shared_ptr<block>, and copying is
// deleted because two owners would free the same pointer. size keeps the bytes asked for, so it is
// 0 for an empty block even though host_alloc obtained one byte.
struct block {
  explicit block(std::size_t bytes, contents c = contents::zeros) : data(host_alloc(bytes, c)), size(bytes) {}
  ~block() { std::free(data); }
  block(const block&) = delete;
  block& operator=(const block&) = delete;
  void* data;
  std::size_t size;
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
    case mxCELL_CLASS:
    case mxSTRUCT_CLASS:
      // One pointer per element. A struct array with several fields needs more than this, so
      // make_struct sizes its block itself.
      return sizeof(mxArray*);
    case mxFUNCTION_CLASS:
      return 0;
    default:
      // The one-byte classes (int8, uint8, logical) end here, together with those that have no
      // case of their own.
      return 1;
  }
}

standin::dims_t normalise(const mwSize* dims, mwSize ndim) {
  // At least two dimensions remain: {5} becomes {5, 1}, {3, 4, 1, 1} becomes {3, 4}, and {3, 1, 4}
  // stays, since only trailing ones are dropped. An empty list becomes {0, 1}, which holds no
  // elements.
  standin::dims_t d(dims, dims + ndim);
  while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

// Saturates at kNoSize, which no allocation can satisfy.
std::size_t mul_or_none(std::size_t a, std::size_t b) {
  // Zero is handled first: it would otherwise divide by zero below, and it lets an empty dimension
  // win over an overflow, since kNoSize times 0 is 0. A saturated value multiplied by 1 or more
  // stays kNoSize.
  if (a == 0 || b == 0) return 0;
  return a > kNoSize / b ? kNoSize : a * b;
}

std::size_t count_of(const standin::dims_t& d) {
  std::size_t n = 1;
  for (std::size_t s : d) n = mul_or_none(n, s);
  return n;
}

}  // namespace

// Defined outside the unnamed namespace because it completes the type that mex.h declares. For a
// gpuArray, cls is the class of the elements, although mxGetClassID does not reveal it.
struct mxArray {
  mxClassID cls;
  standin::dims_t dims;
  bool gpu;
  std::shared_ptr<block> store;  // the elements; the real part; a sparse array's nonzeros
  std::shared_ptr<block> imag;   // the imaginary part of a complex array
  bool sparse = false;
};

// A handle has its own copy of class and dimensions but shares the blocks, so the data lives until
// the last array or handle over it is gone, in whatever order they are destroyed.
struct mxGPUArray {
  mxClassID cls;
  standin::dims_t dims;
  std::shared_ptr<block> store;
  std::shared_ptr<block> imag;
};

namespace {

std::shared_ptr<block> new_store(mxClassID cls, const standin::dims_t& dims, contents c = contents::zeros) {
  // Both products saturate, so dimensions whose byte count overflows end in the out-of-memory
  // error instead of a block that is too small. A 2 x 3 single array takes 6 * 4 = 24 bytes.
  return std::make_shared<block>(mul_or_none(count_of(dims), element_size(cls)), c);
}

mxArray* new_array(mxClassID cls, standin::dims_t dims, bool gpu, std::shared_ptr<block> store = nullptr,
                   std::shared_ptr<block> imag = nullptr) {
  // Without a store the array gets zeroed memory. This has to come before dims is moved from on
  // the next line.
  if (!store) store = new_store(cls, dims);
  auto* pa = new mxArray{cls, std::move(dims), gpu, std::move(store), std::move(imag)};
  // Registration is what makes the array count as live and lets mxDestroyArray and reset() delete
  // it. The failure countdown is not touched here, so arrays that tests build with the make_
  // functions do not use it up.
  state().arrays.insert(pa);
  return pa;
}

mxGPUArray* new_handle(mxClassID cls, standin::dims_t dims, std::shared_ptr<block> store,
                       std::shared_ptr<block> imag = nullptr) {
  auto* g = new mxGPUArray{cls, std::move(dims), std::move(store), std::move(imag)};
  state().gpu_handles.insert(g);
  return g;
}

const mxGPUArray* checked(const mxGPUArray* g) {
  // Only the pointer's value is looked up, so a handle that was already deleted is not
  // dereferenced. The std::logic_error is neither of the host's error types, which keeps misuse of
  // the API distinct from an error the host raises.
  if (state().gpu_handles.count(g) == 0) throw std::logic_error("stand-in: use of a released mxGPUArray");
  return g;
}

std::shared_ptr<block> copy_of(const std::shared_ptr<block>& b) {
  // A null block gives null, so the copy of a real array stays real.
  if (!b) return nullptr;
  auto c = std::make_shared<block>(b->size);
  std::memcpy(c->data, b->data, b->size);
  return c;
}

// Element i of a numeric or logical block as a double.
double element_as_double(mxClassID cls, const void* data, std::size_t i) {
  switch (cls) {
    case mxDOUBLE_CLASS:
      return static_cast<const double*>(data)[i];
    case mxSINGLE_CLASS:
      return static_cast<const float*>(data)[i];
    case mxINT8_CLASS:
      return static_cast<const std::int8_t*>(data)[i];
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
      return static_cast<const std::uint8_t*>(data)[i];
    case mxINT16_CLASS:
      return static_cast<const std::int16_t*>(data)[i];
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return static_cast<const std::uint16_t*>(data)[i];
    case mxINT32_CLASS:
      return static_cast<const std::int32_t*>(data)[i];
    case mxUINT32_CLASS:
      return static_cast<const std::uint32_t*>(data)[i];
    case mxINT64_CLASS:
      return static_cast<double>(static_cast<const std::int64_t*>(data)[i]);
    case mxUINT64_CLASS:
      return static_cast<double>(static_cast<const std::uint64_t*>(data)[i]);
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

void mexErrMsgTxt(const char* text) {
  ++state().error_reports;
  // Both exception types copy the text into a std::string, so the caller's buffer may go away
  // while the stack unwinds.
  if (state().octave_style) throw standin::octave_style_error(text);
  throw standin::mex_error{text};
}

void mexWarnMsgTxt(const char* text) { state().warnings.emplace_back(text); }

// A gpuArray is an object to the host's type tests, not a double or char array.
bool mxIsChar(const mxArray* pa) { return !pa->gpu && pa->cls == mxCHAR_CLASS; }
bool mxIsDouble(const mxArray* pa) { return !pa->gpu && pa->cls == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* pa) { return pa->imag != nullptr; }
bool mxIsSparse(const mxArray* pa) { return pa->sparse; }
mxClassID mxGetClassID(const mxArray* pa) { return pa->gpu ? mxUNKNOWN_CLASS : pa->cls; }
// Taken from the dimensions, so a sparse array reports rows * cols even though its block holds
// only the nonzeros.
std::size_t mxGetNumberOfElements(const mxArray* pa) { return count_of(pa->dims); }
std::size_t mxGetElementSize(const mxArray* pa) { return element_size(pa->cls); }
mwSize mxGetNumberOfDimensions(const mxArray* pa) { return pa->dims.size(); }
// Points into the array: valid while the array lives and not to be freed, unlike the result of
// mxGPUGetDimensions.
const mwSize* mxGetDimensions(const mxArray* pa) {
  on_host_thread();
  return pa->dims.data();
}

void* mxGetData(const mxArray* pa) {
  on_host_thread();
  // GNU Octave 7 stops itself ("panic: impossible state reached") when
  // asked for a function handle's data: so does the stand-in.
  if (pa->cls == mxFUNCTION_CLASS) {
    std::fputs("stand-in: mxGetData of a function handle, which ends GNU Octave\n", stderr);
    std::abort();
  }
  // A gpuArray has no host pointer to give; its elements are reached through an mxGPUArray handle
  // and mxGPUGetData.
  return pa->gpu ? nullptr : pa->store->data;
}

// The first element's real part; for a sparse array its first nonzero, as
// GNU Octave answers.
double mxGetScalar(const mxArray* pa) {
  if (pa->gpu) return 0;
  // The block's size tells how many elements can be read. A 3 x 3 sparse double array with two
  // nonzeros holds 16 / 8 = 2, not 9; one without nonzeros holds none and gives 0.
  const std::size_t held = pa->sparse ? pa->store->size / element_size(pa->cls) : count_of(pa->dims);
  if (held == 0) return 0;
  return element_as_double(pa->cls, pa->store->data, 0);
}

char* mxArrayToString(const mxArray* pa) {
  if (!mxIsChar(pa)) return nullptr;
  const std::size_t n = count_of(pa->dims);
  // The caller owns the string and must mxFree it. It counts as a live allocation, and
  // fail_allocation can make this call raise.
  auto* out = static_cast<char*>(mxMalloc(n + 1));
  const auto* chars = static_cast<const char16_t*>(pa->store->data);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(chars[i]);
  out[n] = '\0';
  return out;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity) {
  host_state& s = state();
  // Counted before anything is allocated, so an injected failure leaves no array behind.
  count_and_maybe_fail(s.creations, s.fail_creation_countdown);
  return new_array(cls, normalise(dims, ndim), false);
}

// Elements left as the allocator gives them, as MATLAB and GNU Octave
// leave them; unless mark_unwritten_elements(false), every byte is then
// set to 0x7f, so that a pass that forgets an element cannot pass for one
// that wrote it.
mxArray* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity) {
  host_state& s = state();
  count_and_maybe_fail(s.creations, s.fail_creation_countdown);
  standin::dims_t d = normalise(dims, ndim);
  auto store = new_store(cls, d, contents::unwritten);
  // In a single element these bytes read as about 3.4e38 and in an int32 as 2139062143.
  if (s.mark_unwritten) std::memset(store->data, 0x7f, store->size);
  return new_array(cls, std::move(d), false, std::move(store));
}

mxArray* mxCreateString(const char* text) {
  const std::size_t n = std::strlen(text);
  mxArray* pa = new_array(mxCHAR_CLASS, {1, n}, false);
  auto* chars = static_cast<char16_t*>(pa->store->data);
  // The cast to unsigned char prevents sign extension where char is signed: byte 0xE9 is stored as
  // 0x00E9 rather than 0xFFE9.
  for (std::size_t i = 0; i < n; ++i) chars[i] = static_cast<unsigned char>(text[i]);
  return pa;
}

void mxDestroyArray(mxArray* pa) {
  // A null pointer or an array that is no longer registered is ignored. Deleting drops the array's
  // share of its blocks, so a gpuArray's data survives while a handle still refers to it.
  if (state().arrays.erase(pa) != 0) delete pa;
}

namespace {

void* tracked_alloc(std::size_t bytes, contents c) {
  host_state& s = state();
  // Both ways to fail come before the block is recorded, so a call that raises leaves nothing in
  // allocations or sizes.
  count_and_maybe_fail(s.allocations_made, s.fail_allocation_countdown);
  void* p = host_alloc(bytes, c);
  s.allocations.insert(p);
  s.sizes[p] = bytes;
  return p;
}

}  // namespace

void* mxCalloc(std::size_t n, std::size_t size) { return tracked_alloc(mul_or_none(n, size), contents::zeros); }

// As in MATLAB and GNU Octave, the bytes are not set; unless
// mark_unwritten_elements(false), they are all 0x7f, so that scratch read
// before it is written shows.
void* mxMalloc(std::size_t n) {
  void* p = tracked_alloc(n, contents::unwritten);
  if (state().mark_unwritten) std::memset(p, 0x7f, n);
  return p;
}

void mxFree(void* ptr) {
  if (ptr == nullptr) return;
  host_state& s = state();
  // The second set is searched only when the first does not hold the pointer. A block freed twice
  // is in neither by then and throws before std::free sees it.
  if (s.allocations.erase(ptr) == 0 && s.persistent.erase(ptr) == 0) {
    throw std::logic_error("stand-in: mxFree of foreign memory");
  }
  s.sizes.erase(ptr);
  std::free(ptr);
}

void mexMakeMemoryPersistent(void* ptr) {
  host_state& s = state();
  // The block leaves the live count here but can still be released with mxFree. A second call for
  // the same block throws.
  if (s.allocations.erase(ptr) == 0) throw std::logic_error("stand-in: mexMakeMemoryPersistent of foreign memory");
  s.persistent.insert(ptr);
  ++s.made_persistent;
}

int mexAtExit(void (*function)()) {
  // There is one slot: a later registration replaces the earlier function.
  state().at_exit = function;
  return 0;
}

int mxIsGPUArray(const mxArray* pa) { return pa->gpu ? 1 : 0; }

const mxGPUArray* mxGPUCreateFromMxArray(const mxArray* pa) {
  if (!pa->gpu) throw std::logic_error("stand-in: mxGPUCreateFromMxArray of a host array");
  // Each call makes a separate handle over the same data, so writes through one are seen through
  // all. Each has to be released with mxGPUDestroyGPUArray, and the mxArray may be destroyed
  // first.
  return new_handle(pa->cls, pa->dims, pa->store, pa->imag);
}

mxGPUArray* mxGPUCreateGPUArray(mwSize ndims, const mwSize* dims, mxClassID cls, mxComplexity,
                                mxGPUInitialize init) {
  host_state& s = state();
  count_and_maybe_fail(s.creations, s.fail_creation_countdown);
  standin::dims_t d = normalise(dims, ndims);
  // The block starts as zeros, which is already the result for MX_GPU_INITIALIZE_VALUES. The fill
  // below does not depend on mark_unwritten_elements.
  auto store = new_store(cls, d);
  // Uninitialised device memory: make it visibly garbage so that a pass
  // that forgets to write an element cannot pass for one that did.
  if (init == MX_GPU_DO_NOT_INITIALIZE) std::memset(store->data, 0x7f, store->size);
  return new_handle(cls, std::move(d), std::move(store));
}

mxArray* mxGPUCreateMxArrayOnGPU(const mxGPUArray* g) {
  checked(g);
  // The new array shares the handle's data without copying and keeps it alive after the handle is
  // destroyed; the handle still needs its own release.
  return new_array(g->cls, g->dims, true, g->store, g->imag);
}

void mxGPUDestroyGPUArray(const mxGPUArray* g) {
  // Erasing first means the delete below runs only for a registered handle; a null or foreign
  // pointer throws as well.
  if (state().gpu_handles.erase(g) == 0) throw std::logic_error("stand-in: mxGPUArray released twice");
  delete g;
}

mwSize mxGPUGetNumberOfDimensions(const mxGPUArray* g) { return checked(g)->dims.size(); }

const mwSize* mxGPUGetDimensions(const mxGPUArray* g) {
  checked(g);
  // A fresh block that the caller must mxFree, and a call that can raise the out-of-memory error
  // like any other allocation.
  auto* out = static_cast<mwSize*>(mxMalloc(g->dims.size() * sizeof(mwSize)));
  std::copy(g->dims.begin(), g->dims.end(), out);
  return out;
}

mwSize mxGPUGetNumberOfElements(const mxGPUArray* g) { return count_of(checked(g)->dims); }
mxClassID mxGPUGetClassID(const mxGPUArray* g) { return checked(g)->cls; }
mxComplexity mxGPUGetComplexity(const mxGPUArray* g) { return checked(g)->imag ? mxCOMPLEX : mxREAL; }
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
  // An empty v leaves the zeros in place. Otherwise the count must match exactly, six values for
  // {2, 3}, and T must have the element size of cls, because the bytes are copied as they are.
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

mxArray* make_complex(const mxArray* real) {
  // An element size of 0 rules out function handles; cells and structs hold pointers, which have
  // no imaginary part.
  if (real->gpu || real->sparse || element_size(real->cls) == 0 || real->cls == mxCELL_CLASS ||
      real->cls == mxSTRUCT_CLASS) {
    throw std::logic_error("stand-in: make_complex of a non-numeric host array");
  }
  auto imag = std::make_shared<block>(real->store->size);
  // Every imaginary byte differs from zero, so a reader of the wrong part shows.
  std::memset(imag->data, 0x3c, imag->size);
  return new_array(real->cls, real->dims, false, copy_of(real->store), std::move(imag));
}

mxArray* make_sparse(mxClassID cls, std::size_t rows, std::size_t cols, const std::vector<double>& full_values) {
  if (cls != mxDOUBLE_CLASS && cls != mxLOGICAL_CLASS) throw std::logic_error("stand-in: sparse arrays are double or logical");
  // The values are given in column-major order, zeros included. For 2 x 2, {0, 5, 0, 7} leaves a
  // block of two doubles, 5 and 7; their row and column positions are not kept.
  if (full_values.size() != rows * cols) throw std::logic_error("stand-in: value count does not match the dimensions");
  std::vector<double> nonzeros;
  for (double v : full_values) {
    // A NaN compares unequal to 0 and is therefore kept as a nonzero.
    if (v != 0) nonzeros.push_back(v);
  }
  auto store = std::make_shared<block>(nonzeros.size() * element_size(cls));
  for (std::size_t i = 0; i < nonzeros.size(); ++i) {
    if (cls == mxDOUBLE_CLASS) {
      static_cast<double*>(store->data)[i] = nonzeros[i];
    } else {
      static_cast<std::uint8_t*>(store->data)[i] = 1;
    }
  }
  mxArray* pa = new_array(cls, {rows, cols}, false, std::move(store));
  // Set after creation because new_array makes full arrays. From here on, dims and the block's
  // size disagree on purpose.
  pa->sparse = true;
  return pa;
}

mxArray* make_cell(const dims_t& dims) { return make_numeric(mxCELL_CLASS, dims); }

mxArray* make_struct(const dims_t& dims, std::size_t fields) {
  const dims_t d = normalise(dims.data(), dims.size());
  // Passes its own block because new_store would reserve one pointer per element: a 2 x 1 struct
  // with 3 fields needs 6.
  return new_array(mxSTRUCT_CLASS, d, false, std::make_shared<block>(count_of(d) * fields * sizeof(mxArray*)));
}

mxArray* make_function_handle() { return make_numeric(mxFUNCTION_CLASS, {1, 1}); }

mxArray* to_gpu(const mxArray* host) {
  if (host->gpu) throw std::logic_error("stand-in: to_gpu of a gpuArray");
  // The block holds only nonzeros, so a gpuArray with the full dimensions over it would claim more
  // elements than it has.
  if (host->sparse) throw std::logic_error("stand-in: to_gpu of a sparse array");
  return new_array(host->cls, host->dims, true, copy_of(host->store), copy_of(host->imag));
}

mxArray* to_host(const mxArray* gpu) {
  if (!gpu->gpu) throw std::logic_error("stand-in: to_host of a host array");
  return new_array(gpu->cls, gpu->dims, false, copy_of(gpu->store), copy_of(gpu->imag));
}

bool is_gpu(const mxArray* pa) { return pa->gpu; }
mxClassID class_of(const mxArray* pa) { return pa->cls; }
dims_t dims_of(const mxArray* pa) { return pa->dims; }

std::vector<unsigned char> fingerprint(const mxArray* pa) {
  std::vector<unsigned char> out;
  // Appends raw bytes. The flags, the number of dimensions and the dimensions go in ahead of the
  // data, so 2 x 3 and 3 x 2 arrays with equal bytes still differ.
  const auto append = [&out](const void* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
  };
  const unsigned char flags[] = {static_cast<unsigned char>(pa->cls), pa->gpu, pa->sparse, pa->imag != nullptr};
  append(flags, sizeof flags);
  const std::size_t ndims = pa->dims.size();
  append(&ndims, sizeof ndims);
  append(pa->dims.data(), ndims * sizeof(std::size_t));
  append(pa->store->data, pa->store->size);
  if (pa->imag) append(pa->imag->data, pa->imag->size);
  return out;
}

// The const_cast only matches the set's key type. The pointer is not dereferenced, so asking about
// a destroyed array is allowed.
bool is_alive(const mxArray* pa) { return state().arrays.count(const_cast<mxArray*>(pa)) != 0; }

int live_arrays() { return static_cast<int>(state().arrays.size()); }
int live_gpu_handles() { return static_cast<int>(state().gpu_handles.size()); }
int live_allocations() { return static_cast<int>(state().allocations.size()); }
const std::vector<std::string>& warnings() { return state().warnings; }
int error_reports() { return state().error_reports; }
void fail_array_creation(int n) { state().fail_creation_countdown = n; }
void fail_allocation(int n) { state().fail_allocation_countdown = n; }
void memory_limit(std::size_t bytes) { state().memory_limit = bytes; }
void octave_style_errors(bool on) { state().octave_style = on; }
void mark_unwritten_elements(bool on) { state().mark_unwritten = on; }
int array_creations() { return state().creations; }
int allocations_made() { return state().allocations_made; }

// A running total that mxFree does not lower, unlike persistent_allocations below.
int made_persistent() { return state().made_persistent; }
int persistent_allocations() { return static_cast<int>(state().persistent.size()); }

std::size_t persistent_bytes() {
  std::size_t bytes = 0;
  for (void* p : state().persistent) bytes += state().sizes[p];
  return bytes;
}

void clear_module() {
  host_state& s = state();
  void (*function)() = s.at_exit;
  // Cleared before the call, so the function runs once, and a registration it makes itself is not
  // wiped afterwards.
  s.at_exit = nullptr;
  if (function != nullptr) function();
}

void reset() {
  // Has to come first: the registered function may still use or mxFree persistent blocks, and it
  // needs them alive and listed.
  clear_module();
  host_state& s = state();
  for (void* p : s.persistent) std::free(p);
  // Deleted directly, since mxDestroyArray would erase from the set this loop is walking. Arrays
  // and handles over the same block can go in either order, because the last shared_ptr frees it.
  for (mxArray* pa : s.arrays) delete pa;
  for (const mxGPUArray* g : s.gpu_handles) delete g;
  for (void* p : s.allocations) std::free(p);
  // Drops the pointers that now dangle and also returns armed countdowns, the memory limit and the
  // error style to their defaults.
  s = host_state{};
}

}  // namespace standin
