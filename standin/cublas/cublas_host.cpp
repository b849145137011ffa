/*
 * Keeps one process-wide record of live handles, call counts and armed faults, and consults it on
 * every cuBLAS call. A product passes the handle check, the argument check, the armed fault and
 * the skip flag, in that order, before it reaches the host BLAS. The hostexec functions at the end
 * arm the faults and read the counters in the same record.
 */
#include "cublas_host.h"

#include <algorithm>
#include <set>

#include "cublas_host_faults.h"
#include "support/blas_api.h"
#include "fault_countdown.h"

// Holds nothing: a handle matters only by its address, which new makes distinct among live handles
// and which the live set stores.
struct cublasContext {};

namespace hostexec {
bool skip_products = false;
}
using hostexec::skip_products;

namespace {

struct cublas_state {
  std::set<cublasHandle_t> live;
  int creations = 0;
  int sgemm_calls = 0;
  hostexec::fault_countdown create_fault;
  hostexec::fault_countdown destroy_fault;
  hostexec::fault_countdown sgemm_fault;
};

cublas_state& state() {
  static cublas_state s;
  return s;
}

bool is_live(cublasHandle_t handle) { return state().live.count(handle) != 0; }

bool known(cublasOperation_t op) { return op == CUBLAS_OP_N || op == CUBLAS_OP_T || op == CUBLAS_OP_C; }

// Single precision is real, so the conjugate transpose is the transpose.
const char* to_blas(cublasOperation_t op) { return op == CUBLAS_OP_N ? "n" : "t"; }

// The checks cuBLAS documents for cublasSgemm.
bool valid_arguments(cublasOperation_t transa, cublasOperation_t transb, int m, int n, int k,
                     const float* alpha, int lda, int ldb, const float* beta, int ldc) {
  // Rows of A as stored, before the operation: with transa = CUBLAS_OP_T, m = 2 and k = 3, A is 3
  // x 2, so lda must be at least 3.
  const int rows_a = transa == CUBLAS_OP_N ? m : k;
  const int rows_b = transb == CUBLAS_OP_N ? k : n;
  return known(transa) && known(transb) && m >= 0 && n >= 0 && k >= 0 && alpha != nullptr &&
         beta != nullptr && lda >= std::max(1, rows_a) && ldb >= std::max(1, rows_b) &&
         ldc >= std::max(1, m);
}

}  // namespace

cublasStatus_t cublasCreate_v2(cublasHandle_t* handle) {
  cublas_state& s = state();
  if (handle == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
  // Fires before the allocation, so a failed call leaves *handle as it was and creations
  // unchanged.
  if (s.create_fault.fires()) return CUBLAS_STATUS_NOT_INITIALIZED;
  *handle = new cublasContext;
  s.live.insert(*handle);
  ++s.creations;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasDestroy_v2(cublasHandle_t handle) {
  cublas_state& s = state();
  if (!is_live(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  // Comes after the liveness test, so destroying a dead handle does not use up the countdown.
  if (s.destroy_fault.fires()) return CUBLAS_STATUS_INTERNAL_ERROR;
  s.live.erase(handle);
  delete handle;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSgemm_v2(cublasHandle_t handle, cublasOperation_t transa,
                              cublasOperation_t transb, int m, int n, int k, const float* alpha,
                              const float* A, int lda, const float* B, int ldb, const float* beta,
                              float* C, int ldc) {
  ++state().sgemm_calls;
  if (!is_live(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!valid_arguments(transa, transb, m, n, k, alpha, lda, ldb, beta, ldc)) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  // Only calls that passed both checks count here: after fail_cublas_sgemm(2), a call with a bad
  // lda changes nothing and the second valid one fails.
  if (state().sgemm_fault.fires()) return CUBLAS_STATUS_EXECUTION_FAILED;
  // k == 0 is not a shortcut, because C must still be scaled by beta.
  if (m == 0 || n == 0 || skip_products) return CUBLAS_STATUS_SUCCESS;
  // The same Fortran sgemm the module's host products call, so the
  // stand-in runs wherever the module links.
  torvane::sgemm(to_blas(transa), to_blas(transb), m, n, k, *alpha, A, lda, B, ldb, *beta, C, ldc);
  return CUBLAS_STATUS_SUCCESS;
}

namespace hostexec {

void fail_cublas_create(int n) { state().create_fault.arm(n); }
void fail_cublas_destroy(int n) { state().destroy_fault.arm(n); }
void fail_cublas_sgemm(int n) { state().sgemm_fault.arm(n); }

// Disarms the faults only; the live handles and the counters keep their values.
void clear_cublas_faults() {
  state().create_fault.arm(0);
  state().destroy_fault.arm(0);
  state().sgemm_fault.arm(0);
}

int live_cublas_handles() { return static_cast<int>(state().live.size()); }
int cublas_creations() { return state().creations; }
int cublas_sgemm_calls() { return state().sgemm_calls; }

}  // namespace hostexec
