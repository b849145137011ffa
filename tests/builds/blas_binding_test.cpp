// Which BLAS the host products call in the MKL build tree: the sgemm_ that
// the process binds (the products' calls bind the same), the library it
// lives in, the threading layer beside it and the width of the integers
// it reads.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "gemm_reference.h"
#include "support/blas_api.h"
#include "support/cpu_gemm.h"

static_assert(sizeof(torvane::blas_int) == 8, "the MKL tree builds with TORVANE_BLAS_INT64");

namespace {

// The BLAS reports an illegal argument through xerbla_; this one, in the
// executable, takes the place of MKL's and records the argument's number.
int g_illegal_argument = 0;

std::string file_of(const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  if (address == nullptr) return "";
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

std::vector<std::string> loaded_objects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

int mkl_max_threads() {
  using max_threads_fn = int (*)();
  auto max_threads = reinterpret_cast<max_threads_fn>(dlsym(RTLD_DEFAULT, "mkl_get_max_threads"));
  return max_threads == nullptr ? 0 : max_threads();
}

long threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
}

bool is_loaded(const std::string& part) {
  for (const std::string& name : loaded_objects())
    if (name.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" void xerbla_(const char*, const torvane::blas_int* argument, std::size_t) {
  g_illegal_argument = static_cast<int>(*argument);
}

TEST(BlasBinding, SgemmIsMklsIlp64Interface) {
  const std::string file = file_of("sgemm_");
  EXPECT_NE(file.find("libmkl_intel_ilp64"), std::string::npos) << "sgemm_ lives in '" << file << "'";
}

TEST(BlasBinding, MklRunsItsOpenMpThreadingLayer) {
  EXPECT_TRUE(is_loaded("libmkl_intel_thread")) << "no MKL threading layer is loaded";
  EXPECT_FALSE(is_loaded("libmkl_sequential"));
  EXPECT_NE(file_of("omp_get_max_threads").find("libiomp5"), std::string::npos);
  EXPECT_GE(mkl_max_threads(), 1) << "mkl_get_max_threads is missing or answers 0";
  // The per-thread control that a caller finds at run time.
  EXPECT_NE(file_of("mkl_set_num_threads_local").find("libmkl_"), std::string::npos);
}

// m = 2^32 + 1 with lda = 1: a BLAS reading 64-bit integers sees m > lda
// and refuses the call (argument 8, lda), leaving C alone; one reading
// 32-bit integers sees only the low half, m = 1, and computes C = 2 * 3.
TEST(BlasBinding, SgemmReadsSixtyFourBitIntegers) {
  const float a = 2.0f, b = 3.0f;
  struct probe {
    torvane::blas_int m;
    float c_after;
    int illegal_argument;
  };
  const probe probes[] = {
      {1, 6.0f, 0},                                    // the control: a legal 1x1 product
      {(torvane::blas_int{1} << 32) + 1, -1.0f, 8},  // only 32-bit integers make it legal
  };
  for (const probe& p : probes) {
    float c = -1.0f;
    g_illegal_argument = 0;
    torvane::sgemm("n", "n", p.m, 1, 1, 1.0f, &a, 1, &b, 1, 0.0f, &c, 1);
    EXPECT_EQ(c, p.c_after) << "m = " << p.m;
    EXPECT_EQ(g_illegal_argument, p.illegal_argument) << "m = " << p.m;
  }
}

// A product large enough for MKL to split, through the module's own
// product, equals the plain sums (small integers: exact in float); where
// MKL may use several threads, their OpenMP team exists afterwards.
TEST(BlasBinding, ThreadedProductThroughTheModuleIsExact) {
  using torvane_test::matrix;
  matrix A = torvane_test::small_integers(384, 512, 1);
  matrix B = torvane_test::small_integers(512, 320, 2);
  matrix C(384, 320, -1.0f);
  cpu_gemm_nn(A.view(), B.view(), C.view(), true);
  EXPECT_EQ(C.values, torvane_test::reference_product(A, false, B, false).values);
  if (mkl_max_threads() > 1) {
    EXPECT_GT(threads_of_this_process(), 1) << "MKL ran the product on the calling thread alone";
  }
}
