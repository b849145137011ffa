// blas_threads_probe(): the number of threads OpenBLAS is set to use, or
// -1 where the process has no OpenBLAS; blas_threads_probe(n) sets it to n
// first. Lets the tests see the BLAS's setting around the module's calls.
#include <dlfcn.h>
#include <mex.h>

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (get == nullptr || set == nullptr) {
    plhs[0] = mxCreateDoubleScalar(-1);
    return;
  }
  if (nrhs > 0) set(static_cast<int>(mxGetScalar(prhs[0])));
  plhs[0] = mxCreateDoubleScalar(get());
}
