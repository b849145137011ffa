// Threads for the module's calls in a test: sets TORVANE_NUM_THREADS while
// it lives and puts back what was there. Also the BLAS's own setting.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvane_test {

class thread_env {
 public:
  explicit thread_env(const std::string& value) {
    if (const char* old = std::getenv("TORVANE_NUM_THREADS")) old_ = old;
    setenv("TORVANE_NUM_THREADS", value.c_str(), 1);
  }
  explicit thread_env(int threads) : thread_env(std::to_string(threads)) {}
  ~thread_env() {
    if (old_) {
      setenv("TORVANE_NUM_THREADS", old_->c_str(), 1);
    } else {
      unsetenv("TORVANE_NUM_THREADS");
    }
  }
  thread_env(const thread_env&) = delete;
  thread_env& operator=(const thread_env&) = delete;

 private:
  std::optional<std::string> old_;
};

// The thread counts every invariance table runs: one thread, a few, an odd
// prime count, and the machine's.
inline std::vector<int> thread_counts() {
  const int machine = static_cast<int>(std::thread::hardware_concurrency());
  return {1, 2, 3, 7, machine > 0 ? machine : 4};
}

// The BLAS's thread setting as a user's code reads and sets it, where the
// BLAS in the process has one: OpenBLAS's (the system BLAS) or Intel MKL's
// (MKL_Get_Max_Threads answers for the calling thread).
struct blas_setting {
  int (*get)() = nullptr;
  void (*set)(int) = nullptr;
  blas_setting() {
    get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (get == nullptr || set == nullptr) {
      get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "MKL_Get_Max_Threads"));
      set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "MKL_Set_Num_Threads"));
    }
  }
  bool present() const { return get != nullptr && set != nullptr; }
};

}  // namespace torvane_test
