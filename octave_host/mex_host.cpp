// GNU Octave as the host of an Octave-native module: the functions of
// include/mex.h over octave_value and Octave's arrays, and the call that
// runs one mexFunction-shaped entry point (call.h).
//
// Every mxArray pointer of a call names a slot of that call. An argument's
// slot holds the argument's octave_value and, once its elements are asked
// for, an array that shares the argument's storage (no copy). An output's
// slot holds the Octave array that the module fills; the call returns it
// as it is. Slots, and allocations the module has not freed, live until the
// call ends, however it ends, so that a failed or interrupted call leaves
// no output and leaks nothing.
#include "octave_host/call.h"

#include <octave/error.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mex.h"
#include "octave_host/first_touch.h"

namespace torvane::octave_host {
namespace {

struct slot {
  octave_value value;  // an argument; empty for an output
  mxClassID cls = mxUNKNOWN_CLASS;
  std::vector<mwSize> dims;
  bool output = false;
  // The elements that mxGetData answers: for an argument, its own storage
  // shared by reference (or, for a scalar, a range or a diagonal matrix,
  // the full array Octave makes of it); for an output, the module's array.
  FloatNDArray singles;
  int32NDArray int32s;
  NDArray doubles;
  void* data = nullptr;
  bool data_known = false;
};

struct call_state {
  explicit call_state(const char* n) : name(n) {}
  ~call_state() {
    for (void* p : allocations) std::free(p);
  }
  call_state(const call_state&) = delete;
  call_state& operator=(const call_state&) = delete;

  const char* name;
  std::deque<slot> slots;  // stable addresses: an mxArray pointer is one
  std::unordered_set<void*> allocations;
};

// The running call. The host interface is called on Octave's thread only,
// and a call cannot begin inside another of the same module; the previous
// value is restored all the same.
call_state* current = nullptr;

call_state& running() { return *current; }

slot& of(const mxArray* pa) { return *reinterpret_cast<slot*>(const_cast<mxArray*>(pa)); }
mxArray* handle_of(slot& s) { return reinterpret_cast<mxArray*>(&s); }

mxClassID class_of(const octave_value& v) {
  static const std::pair<const char*, mxClassID> classes[] = {
      {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS},   {"logical", mxLOGICAL_CLASS},
      {"char", mxCHAR_CLASS},     {"cell", mxCELL_CLASS},       {"struct", mxSTRUCT_CLASS},
      {"int8", mxINT8_CLASS},     {"uint8", mxUINT8_CLASS},     {"int16", mxINT16_CLASS},
      {"uint16", mxUINT16_CLASS}, {"int32", mxINT32_CLASS},     {"uint32", mxUINT32_CLASS},
      {"int64", mxINT64_CLASS},   {"uint64", mxUINT64_CLASS},   {"function_handle", mxFUNCTION_CLASS}};
  const std::string name = v.class_name();
  for (const auto& c : classes) {
    if (name == c.first) return c.second;
  }
  return mxUNKNOWN_CLASS;
}

std::size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS:
      return sizeof(double);
    case mxSINGLE_CLASS:
      return sizeof(float);
    case mxINT32_CLASS:
      return sizeof(std::int32_t);
    default:
      return 0;
  }
}

// The error Octave's MEX interface shows when memory for an array or an
// allocation cannot be had.
[[noreturn]] void out_of_memory(std::size_t bytes) {
  error("%s: failed to allocate %zu bytes of memory", running().name, bytes);
}

void* track(void* p, std::size_t bytes) {
  if (p == nullptr) out_of_memory(bytes);
  try {
    running().allocations.insert(p);
  } catch (...) {
    std::free(p);
    throw;
  }
  return p;
}

// The elements of a real single, int32 or double argument, read in place.
void* argument_data(slot& s) {
  const octave_value& v = s.value;
  if (v.iscomplex() || v.issparse()) return nullptr;  // never read: both gateways refuse them
  switch (s.cls) {
    case mxSINGLE_CLASS:
      s.singles = v.float_array_value();
      return const_cast<float*>(s.singles.data());
    case mxINT32_CLASS:
      s.int32s = v.int32_array_value();
      return const_cast<octave_int32*>(s.int32s.data());
    case mxDOUBLE_CLASS:
      s.doubles = v.array_value();
      return const_cast<double*>(s.doubles.data());
    default:
      return nullptr;
  }
}

// A new Octave array whose elements nobody has written yet. Octave's own
// constructors write every element as they allocate it, which would make
// that the first touch of the block, before any advice, and the zero fill
// a second pass; so the block comes from the allocator Octave's arrays use
// (std::allocator), and the array takes it over and frees it.
template <typename A, typename T>
A unwritten(const dim_vector& dv, void*& data) {
  const auto n = static_cast<std::size_t>(dv.safe_numel());
  std::allocator<T> allocator;
  T* p = allocator.allocate(n);
  try {
    A a{Array<T>(p, dv)};
    data = p;
    return a;
  } catch (...) {
    allocator.deallocate(p, n);
    throw;
  }
}

octave_value value_of(const slot& s) {
  if (!s.output) return s.value;
  switch (s.cls) {
    case mxSINGLE_CLASS:
      return octave_value(s.singles);
    case mxINT32_CLASS:
      return octave_value(s.int32s);
    default:
      return octave_value(s.doubles);
  }
}

}  // namespace

octave_value_list call(const char* name, entry_fn entry, const octave_value_list& args, int nargout) {
  call_state state(name);
  struct restore {
    call_state* previous;
    ~restore() { current = previous; }
  } restore_previous{current};
  current = &state;

  const int nrhs = args.length();
  std::vector<const mxArray*> prhs(nrhs);
  for (int i = 0; i < nrhs; ++i) {
    slot& s = state.slots.emplace_back();
    s.value = args(i);
    s.cls = class_of(s.value);
    const dim_vector dv = s.value.dims();
    for (int d = 0; d < dv.ndims(); ++d) s.dims.push_back(dv(d));
    prhs[i] = handle_of(s);
  }
  std::vector<mxArray*> plhs(nargout > 0 ? nargout : 1, nullptr);
  entry(nargout, plhs.data(), nrhs, prhs.data());

  // A call used as a statement may still leave a value for ans.
  const int n = nargout == 0 && plhs[0] != nullptr ? 1 : nargout;
  octave_value_list out(n);
  for (int i = 0; i < n; ++i) {
    if (plhs[i] != nullptr) out(i) = value_of(of(plhs[i]));
  }
  return out;
}

}  // namespace torvane::octave_host

using torvane::octave_host::of;
using torvane::octave_host::running;

// GNU Octave's MEX interface: the name of the function first; a trailing
// newline is dropped and keeps Octave from adding where the error arose.
void mexErrMsgTxt(const char* text) {
  std::string s = text != nullptr ? text : "";
  if (s.empty()) error("unspecified error");
  if (s.back() == '\n') {
    s.pop_back();
    error("%s: %s\n", running().name, s.c_str());
  }
  error("%s: %s", running().name, s.c_str());
}

void mexWarnMsgTxt(const char* text) {
  std::string s = text != nullptr ? text : "";
  if (s.empty()) {
    warning("empty warning");
  } else if (s.back() == '\n') {
    s.pop_back();
    warning("%s\n", s.c_str());
  } else {
    warning("%s", s.c_str());
  }
}

bool mxIsChar(const mxArray* pa) { return of(pa).cls == mxCHAR_CLASS; }
bool mxIsDouble(const mxArray* pa) { return of(pa).cls == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* pa) { return !of(pa).output && of(pa).value.iscomplex(); }
bool mxIsSparse(const mxArray* pa) { return !of(pa).output && of(pa).value.issparse(); }
mxClassID mxGetClassID(const mxArray* pa) { return of(pa).cls; }

std::size_t mxGetNumberOfElements(const mxArray* pa) {
  const auto& s = of(pa);
  if (!s.output) return static_cast<std::size_t>(s.value.numel());
  std::size_t n = 1;
  for (mwSize d : s.dims) n *= static_cast<std::size_t>(d);
  return n;
}

mwSize mxGetNumberOfDimensions(const mxArray* pa) { return static_cast<mwSize>(of(pa).dims.size()); }
const mwSize* mxGetDimensions(const mxArray* pa) { return of(pa).dims.data(); }

void* mxGetData(const mxArray* pa) {
  auto& s = of(pa);
  if (!s.data_known) {
    s.data = torvane::octave_host::argument_data(s);
    s.data_known = true;
  }
  return s.data;
}

double mxGetScalar(const mxArray* pa) {
  auto& s = of(pa);
  if (mxGetNumberOfElements(pa) == 0) return 0;
  if (s.cls == mxDOUBLE_CLASS && mxGetData(pa) != nullptr) return static_cast<const double*>(s.data)[0];
  return s.value.double_value(true);
}

char* mxArrayToString(const mxArray* pa) {
  const auto& s = of(pa);
  if (s.cls != mxCHAR_CLASS) return nullptr;
  const charNDArray chars = s.value.char_array_value();  // column-major, as a MEX file reads it
  const auto n = static_cast<std::size_t>(chars.numel());
  auto* text = static_cast<char*>(mxMalloc(n + 1));
  std::memcpy(text, chars.data(), n);
  text[n] = '\0';
  return text;
}

namespace torvane::octave_host {
namespace {

// A new output slot and its Octave array, with zeros or with its elements
// left for the module to write.
mxArray* create_output(mwSize ndim, const mwSize* dims, mxClassID cls, bool zeros) {
  auto& state = running();
  slot& s = state.slots.emplace_back();
  s.output = true;
  s.cls = cls;
  s.data_known = true;
  s.dims.assign(dims, dims + ndim);
  while (s.dims.size() < 2) s.dims.push_back(1);
  while (s.dims.size() > 2 && s.dims.back() == 1) s.dims.pop_back();
  dim_vector dv;
  dv.resize(static_cast<int>(s.dims.size()));
  for (std::size_t d = 0; d < s.dims.size(); ++d) dv(d) = s.dims[d];

  const std::size_t bytes = static_cast<std::size_t>(dv.safe_numel()) * element_size(cls);
  try {
    switch (cls) {
      case mxSINGLE_CLASS:
        s.singles = unwritten<FloatNDArray, float>(dv, s.data);
        break;
      case mxINT32_CLASS:
        s.int32s = unwritten<int32NDArray, octave_int32>(dv, s.data);
        break;
      default:
        s.cls = mxDOUBLE_CLASS;
        s.doubles = unwritten<NDArray, double>(dv, s.data);
        break;
    }
  } catch (const std::bad_alloc&) {
    state.slots.pop_back();
    out_of_memory(bytes);
  }
  if (zeros) {
    // Host arrays start as zeros; this is the first write into the block.
    fill_zeros(s.data, bytes);
  } else {
    prepare_unwritten(s.data, bytes);
  }
  return handle_of(s);
}

}  // namespace
}  // namespace torvane::octave_host

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity /*real only*/) {
  return torvane::octave_host::create_output(ndim, dims, cls, true);
}

mxArray* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity /*real only*/) {
  return torvane::octave_host::create_output(ndim, dims, cls, false);
}

void* mxCalloc(std::size_t n, std::size_t size) {
  if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) {
    torvane::octave_host::out_of_memory(std::numeric_limits<std::size_t>::max());
  }
  const std::size_t bytes = n * size;
  return torvane::octave_host::track(std::calloc(bytes == 0 ? 1 : bytes, 1), bytes);
}

void* mxMalloc(std::size_t n) { return torvane::octave_host::track(std::malloc(n == 0 ? 1 : n), n); }

// Also outside a call: the at-exit function frees persistent blocks.
void mxFree(void* ptr) {
  if (ptr == nullptr) return;
  if (torvane::octave_host::current != nullptr) running().allocations.erase(ptr);
  std::free(ptr);
}

void mexMakeMemoryPersistent(void* ptr) { running().allocations.erase(ptr); }

namespace {

// Runs the module's at-exit function when Octave unloads the module
// (clear, or the end of the session), as MATLAB runs it when it clears one.
struct at_unload {
  void (*function)() = nullptr;
  ~at_unload() {
    if (function != nullptr) function();
  }
} unload_hook;

}  // namespace

int mexAtExit(void (*function)()) {
  unload_hook.function = function;
  return 0;
}
