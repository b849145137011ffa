// The host BLAS's own threads. The module finds the BLAS's thread controls
// at run time, in whichever library holds sgemm, without linking against a
// particular BLAS: OpenBLAS (pthreads and OpenMP builds), Intel MKL and
// BLIS. A BLAS without controls (the reference BLAS) runs on the calling
// thread anyway and needs none.
#pragma once

namespace torvane {

// The number of threads the host's BLAS is set to use, or 0 when it has no
// such setting. While a blas_single_threaded lives: the setting before it.
int blas_thread_setting();

// While it lives, the BLAS multiplies on one thread, process-wide; its
// destructor restores the previous setting, also when the call ends in an
// exception. Made and destroyed on the calling thread, before and after
// the workers multiply.
class blas_single_threaded {
 public:
  blas_single_threaded();
  ~blas_single_threaded();
  blas_single_threaded(const blas_single_threaded&) = delete;
  blas_single_threaded& operator=(const blas_single_threaded&) = delete;

 private:
  int previous_global_;
  int previous_local_;
};

// MKL keeps a thread setting per calling thread as well: a worker that
// multiplies holds one of these while it runs its chunks (nothing for the
// other libraries).
class blas_single_threaded_here {
 public:
  blas_single_threaded_here();
  ~blas_single_threaded_here();
  blas_single_threaded_here(const blas_single_threaded_here&) = delete;
  blas_single_threaded_here& operator=(const blas_single_threaded_here&) = delete;

 private:
  int previous_local_;
};

}  // namespace torvane
