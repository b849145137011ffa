// The one cuBLAS handle: created by the first device product, reused,
// released, created again; and every refusal with the state it leaves.
#include <gtest/gtest.h>

#include <vector>

#include "cublas_host_faults.h"
#include "gemm_reference.h"
#include "support/blas_ex.h"
#include "support/cublas_context.h"
#include "support/gpu_gemm.h"
#include "support_fixture.h"
#include "support_messages.h"

namespace {

using torvane_test::matrix;
using torvane_test::message_of;
namespace msg = torvane_test::msg;

// The tests drive the handle indirectly: product() runs gpu_gemm_nn, which gets its handle from
// the shared holder, and each test then compares the holder's flag and handle with the counters
// kept by hostexec.
class CublasContext : public torvane_test::SupportTest {
 protected:
  // A 2x2 product into C; returns C's values.
  std::vector<float> product() {
    matrix A = torvane_test::small_integers(2, 2, 1);
    matrix B = torvane_test::small_integers(2, 2, 2);
    gpu_gemm_nn(A.view(), B.view(), C.view(), true);
    return C.values;
  }

  static cublas_context& holder() { return cublas_context_instance(); }

  // Starts at -1 in all four elements, so a product that was refused before it wrote anything can
  // be told from one that ran.
  matrix C{2, 2, -1.0f};
};

TEST_F(CublasContext, OneHandleServesEveryProductUntilReleased) {
  // The counter is only compared with its value at the start, so creations made earlier in the
  // process do not matter.
  const int before = hostexec::cublas_creations();
  EXPECT_FALSE(holder().is_created);

  product();
  ASSERT_TRUE(holder().is_created);
  const cublasHandle_t first = holder().handle;
  EXPECT_EQ(hostexec::cublas_creations(), before + 1);

  product();
  EXPECT_EQ(holder().handle, first);
  EXPECT_EQ(hostexec::cublas_creations(), before + 1);
  EXPECT_EQ(hostexec::live_cublas_handles(), 1);

  // Release must clear the flag as well as destroy the handle; the next product then creates a
  // second one, which brings the count to before + 2.
  release_cublas_context();
  EXPECT_FALSE(holder().is_created);
  EXPECT_EQ(hostexec::live_cublas_handles(), 0);

  product();
  EXPECT_TRUE(holder().is_created);
  EXPECT_EQ(hostexec::cublas_creations(), before + 2);
  EXPECT_EQ(hostexec::live_cublas_handles(), 1);
}

TEST_F(CublasContext, GetHandleAndCreateMakeNoSecondHandle) {
  const int before = hostexec::cublas_creations();
  const cublasHandle_t h = holder().get_handle();
  // With a handle already held, create() must change nothing: a second creation would replace the
  // first handle and leave it with no owner.
  holder().create();
  EXPECT_EQ(holder().get_handle(), h);
  EXPECT_EQ(hostexec::cublas_creations(), before + 1);
}

// A destroy that would fail is armed, so a release that called cuBLAS at
// all would throw.
TEST_F(CublasContext, ReleaseWithoutAHandleDoesNothing) {
  hostexec::fail_cublas_destroy(1);
  EXPECT_NO_THROW(release_cublas_context());
  product();
  // The armed failure is still pending, because no destroy has been called yet; it is cleared so
  // that the next release, which has a real handle to destroy, succeeds.
  hostexec::clear_cublas_faults();
  release_cublas_context();
  // Armed again to cover the other state without a handle: one that was created and released,
  // rather than never created.
  hostexec::fail_cublas_destroy(1);
  EXPECT_NO_THROW(release_cublas_context());
  EXPECT_EQ(hostexec::live_cublas_handles(), 0);
}

TEST_F(CublasContext, FailedCreationComputesNothingAndIsRetried) {
  hostexec::fail_cublas_create(1);
  EXPECT_EQ(message_of<blas_ex>([&] { product(); }), msg::kCublasCreate);
  EXPECT_FALSE(holder().is_created);
  EXPECT_EQ(C.values, std::vector<float>(4, -1.0f));

  // Read after the failed attempt, so the check counts just the creation made by the retry.
  const int before = hostexec::cublas_creations();
  product();
  EXPECT_TRUE(holder().is_created);
  EXPECT_EQ(hostexec::cublas_creations(), before + 1);
}

TEST_F(CublasContext, FailedProductKeepsTheHandle) {
  product();
  const cublasHandle_t h = holder().handle;
  hostexec::fail_cublas_sgemm(1);
  // The failure is armed for one call, so the product at the end of the test succeeds with the
  // same handle.
  EXPECT_EQ(message_of<blas_ex>([&] { product(); }), msg::kCublasCompute);
  EXPECT_TRUE(holder().is_created);
  EXPECT_EQ(holder().handle, h);
  EXPECT_NO_THROW(product());
}

TEST_F(CublasContext, FailedReleaseKeepsTheHandleForTheNextRelease) {
  product();
  hostexec::fail_cublas_destroy(1);
  EXPECT_EQ(message_of<blas_ex>([] { release_cublas_context(); }), msg::kCublasRelease);
  // The flag must stay set when the destroy fails; if it were cleared, the next release would do
  // nothing and the handle would stay live.
  EXPECT_TRUE(holder().is_created);
  EXPECT_EQ(hostexec::live_cublas_handles(), 1);

  release_cublas_context();
  EXPECT_FALSE(holder().is_created);
  EXPECT_EQ(hostexec::live_cublas_handles(), 0);
}

TEST(CheckCublasStatus, OnlySuccessPasses) {
  EXPECT_NO_THROW(check_cublas_status(CUBLAS_STATUS_SUCCESS));
  for (cublasStatus_t failure : {CUBLAS_STATUS_NOT_INITIALIZED, CUBLAS_STATUS_ALLOC_FAILED,
                                 CUBLAS_STATUS_INVALID_VALUE, CUBLAS_STATUS_EXECUTION_FAILED,
                                 CUBLAS_STATUS_INTERNAL_ERROR}) {
    // Each of these statuses gives the same message, so the caller learns that the product failed
    // but not which status it was.
    EXPECT_EQ(message_of<blas_ex>([&] { check_cublas_status(failure); }), msg::kCublasCompute)
        << "status " << failure;
  }
}

}  // namespace
