/*
 * Keeps one cuBLAS handle for the whole process, created on first request and reused until
 * released; is_created alone decides whether the handle counts. Nothing here locks, so callers
 * must not race on it.
 */
#include "support/cublas_context.h"

#include <type_traits>

#include "support/blas_ex.h"

static_assert(std::is_trivially_destructible_v<cublas_context>,
              "the handle must outlive the module's static destruction");

cublasHandle_t cublas_context::get_handle() {
  if (!is_created) create();
  return handle;
}

void cublas_context::create() {
  if (is_created) return;
  if (cublasCreate_v2(&handle) != CUBLAS_STATUS_SUCCESS) {
    throw blas_ex("cublas context creation failed.\n");
  }
  is_created = true;
}

void cublas_context::release() {
  if (!is_created) return;
  if (cublasDestroy_v2(handle) != CUBLAS_STATUS_SUCCESS) {
    throw blas_ex("cublas context release failed (not yet created at all?).\n");
  }
  // The old handle value stays behind, but the cleared flag makes the next get_handle create a new
  // one.
  is_created = false;
}

cublas_context& cublas_context_instance() {
  static cublas_context instance;
  return instance;
}

void release_cublas_context() { cublas_context_instance().release(); }

void check_cublas_status(cublasStatus_t status) {
  if (status != CUBLAS_STATUS_SUCCESS) throw blas_ex("cublas computation failed.\n");
}
