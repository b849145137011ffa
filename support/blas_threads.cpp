#include "support/blas_threads.h"

#include <atomic>
#include <cstdint>

#include "support/blas_api.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace torvane {
namespace {

// The controls of the BLAS in this process; a null pointer where it has
// none of that name.
struct blas_controls {
  int (*openblas_get)() = nullptr;
  void (*openblas_set)(int) = nullptr;
  int (*mkl_get_max)() = nullptr;
  int (*mkl_set_local)(int) = nullptr;  // returns the thread's previous setting (0: none of its own)
  std::int64_t (*blis_get)() = nullptr;
  void (*blis_set)(std::int64_t) = nullptr;
};

#if defined(_WIN32)
blas_controls find_controls() { return {}; }
#else
// A symbol of the BLAS: in the global scope, else in the library that
// holds sgemm (MATLAB may load its MKL privately, out of the global scope),
// else in an MKL, OpenBLAS or BLIS that is loaded but was not searched.
class symbol_finder {
 public:
  symbol_finder() {
    Dl_info info{};
    if (dladdr(sgemm_address(), &info) != 0 && info.dli_fname != nullptr) {
      handles_[0] = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
    }
    const char* names[] = {"libmkl_rt.so.2", "libmkl_rt.so", "libopenblas.so.0", "libblis.so.4"};
    for (int i = 0; i < 4; ++i) handles_[i + 1] = dlopen(names[i], RTLD_NOLOAD | RTLD_LAZY);
  }
  ~symbol_finder() {
    for (void* h : handles_) {
      if (h != nullptr) dlclose(h);
    }
  }
  symbol_finder(const symbol_finder&) = delete;
  symbol_finder& operator=(const symbol_finder&) = delete;

  template <typename Fn>
  void find(const char* name, Fn*& fn) const {
    void* p = dlsym(RTLD_DEFAULT, name);
    for (void* h : handles_) {
      if (p == nullptr && h != nullptr) p = dlsym(h, name);
    }
    fn = reinterpret_cast<Fn*>(p);
  }

 private:
  void* handles_[5] = {};
};

blas_controls find_controls() {
  const symbol_finder finder;
  blas_controls c;
  finder.find("openblas_get_num_threads", c.openblas_get);
  finder.find("openblas_set_num_threads", c.openblas_set);
  finder.find("MKL_Get_Max_Threads", c.mkl_get_max);
  finder.find("MKL_Set_Num_Threads_Local", c.mkl_set_local);
  if (c.mkl_get_max == nullptr) finder.find("mkl_get_max_threads", c.mkl_get_max);
  if (c.mkl_set_local == nullptr) finder.find("mkl_set_num_threads_local", c.mkl_set_local);
  finder.find("bli_thread_get_num_threads", c.blis_get);
  finder.find("bli_thread_set_num_threads", c.blis_set);
  if (c.openblas_get == nullptr || c.openblas_set == nullptr) c.openblas_get = nullptr, c.openblas_set = nullptr;
  if (c.mkl_get_max == nullptr || c.mkl_set_local == nullptr) c.mkl_get_max = nullptr, c.mkl_set_local = nullptr;
  if (c.blis_get == nullptr || c.blis_set == nullptr) c.blis_get = nullptr, c.blis_set = nullptr;
  return c;
}
#endif

// Looked up once: the BLAS does not change while the module is loaded.
const blas_controls& controls() {
  static const blas_controls c = find_controls();
  return c;
}

// While a blas_single_threaded lives, the setting it replaced: the thread
// count of the call is still the BLAS's setting before the call.
std::atomic<int> g_guards{0};
std::atomic<int> g_setting_before{0};

int current_setting() {
  const blas_controls& c = controls();
  if (c.mkl_get_max != nullptr) return c.mkl_get_max();
  if (c.openblas_get != nullptr) return c.openblas_get();
  if (c.blis_get != nullptr) return static_cast<int>(c.blis_get());
  return 0;
}

}  // namespace

int blas_thread_setting() {
  if (g_guards.load() > 0) return g_setting_before.load();
  return current_setting();
}

blas_single_threaded::blas_single_threaded() : previous_global_(0), previous_local_(0) {
  const blas_controls& c = controls();
  if (g_guards.load() == 0) g_setting_before.store(current_setting());
  ++g_guards;
  if (c.openblas_get != nullptr) {
    previous_global_ = c.openblas_get();
    if (previous_global_ != 1) c.openblas_set(1);
  } else if (c.blis_get != nullptr) {
    previous_global_ = static_cast<int>(c.blis_get());
    if (previous_global_ != 1) c.blis_set(1);
  }
  if (c.mkl_set_local != nullptr) previous_local_ = c.mkl_set_local(1);
}

blas_single_threaded::~blas_single_threaded() {
  const blas_controls& c = controls();
  --g_guards;
  if (c.mkl_set_local != nullptr) c.mkl_set_local(previous_local_);
  if (c.openblas_get != nullptr) {
    if (previous_global_ != 1) c.openblas_set(previous_global_);
  } else if (c.blis_get != nullptr) {
    if (previous_global_ != 1) c.blis_set(previous_global_);
  }
}

blas_single_threaded_here::blas_single_threaded_here() : previous_local_(0) {
  const blas_controls& c = controls();
  if (c.mkl_set_local != nullptr) previous_local_ = c.mkl_set_local(1);
}

blas_single_threaded_here::~blas_single_threaded_here() {
  const blas_controls& c = controls();
  if (c.mkl_set_local != nullptr) c.mkl_set_local(previous_local_);
}

}  // namespace torvane
