// The module's one cuBLAS handle, created by the first device product and
// kept across calls until release_cublas_context().
#pragma once

#include "support/cublas_api.h"

struct cublas_context {
  // The handle, created first when there is none yet.
  cublasHandle_t get_handle();
  // Creates the handle unless it exists; a refusal throws blas_ex and
  // leaves the holder without one, so the next request tries again.
  void create();
  // Destroys the handle if there is one; a refusal throws blas_ex and
  // keeps it.
  void release();

  bool is_created = false;
  cublasHandle_t handle = nullptr;  // meaningful only while is_created
};

// The process-wide holder, constructed at the first call. It is trivially
// destructible on purpose: unloading the module leaves the handle alone.
cublas_context& cublas_context_instance();

void release_cublas_context();

// Throws blas_ex for any status but success.
void check_cublas_status(cublasStatus_t status);
