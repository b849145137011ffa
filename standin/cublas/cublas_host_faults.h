// Test side of the cuBLAS stand-in: failure injection for each call and
// counters of the handles.
#pragma once

namespace hostexec {

// The n-th call from now fails (0 disarms):
void fail_cublas_create(int n);   // CUBLAS_STATUS_NOT_INITIALIZED, no handle made
void fail_cublas_destroy(int n);  // CUBLAS_STATUS_INTERNAL_ERROR, the handle stays live
void fail_cublas_sgemm(int n);    // CUBLAS_STATUS_EXECUTION_FAILED, C untouched
void clear_cublas_faults();

// Handles created and not destroyed yet.
int live_cublas_handles();
// Handles created since the process started.
int cublas_creations();
// Calls of cublasSgemm_v2 since the process started, failed ones included.
int cublas_sgemm_calls();

// While set, a product is checked and counted but not computed (see
// hostexec::skip_kernels).
extern bool skip_products;

}  // namespace hostexec
