// The six matrix products against the product written from its
// definition, on the host BLAS and on the cuBLAS stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cublas_host_faults.h"
#include "gemm_reference.h"
#include "support/blas_api.h"
#include "support/blas_ex.h"
#include "support/cpu_gemm.h"
#include "support/gemm_shape.h"
#include "support/gpu_gemm.h"
#include "support_fixture.h"
#include "support_messages.h"

namespace {

using torvane_test::matrix;
using torvane_test::message_of;
using torvane_test::reference_product;
using torvane_test::small_integers;

using gemm_fn = void (*)(const mat_view&, const mat_view&, const mat_view&, bool);

struct product {
  const char* name;
  bool trans_a;
  bool trans_b;
  gemm_fn host;
  gemm_fn device;
};

const product kProducts[] = {
    {"nn", false, false, cpu_gemm_nn, gpu_gemm_nn},
    {"tn", true, false, cpu_gemm_tn, gpu_gemm_tn},
    {"nt", false, true, cpu_gemm_nt, gpu_gemm_nt},
};

enum class side { host, device };

struct shape {
  std::uint64_t m, n, k;  // op(A) is m x k, op(B) is k x n
};

// Odd shapes: vectors both ways, outer and inner products, non-square,
// and empty products, which must still leave C right.
const shape kShapes[] = {{1, 1, 1}, {1, 7, 5}, {7, 1, 5}, {6, 4, 1}, {1, 1, 9},  {5, 3, 7},
                         {3, 8, 2}, {13, 11, 9}, {64, 33, 70}, {0, 3, 2}, {3, 0, 2}, {3, 4, 0}};

// Readable case names in failure reports.
void PrintTo(const product& p, std::ostream* os) { *os << p.name; }
void PrintTo(const shape& s, std::ostream* os) { *os << s.m << "x" << s.n << "x" << s.k; }
void PrintTo(side where, std::ostream* os) { *os << (where == side::host ? "host" : "device"); }

struct operands {
  matrix A, B;
};

operands make_operands(const product& p, const shape& s, unsigned seed) {
  return {small_integers(p.trans_a ? s.k : s.m, p.trans_a ? s.m : s.k, seed),
          small_integers(p.trans_b ? s.n : s.k, p.trans_b ? s.k : s.n, seed + 1)};
}

// C with one guard element behind it, which no product may touch.
constexpr float kGuard = -12345.0f;
matrix with_guard(matrix C) {
  C.values.push_back(kGuard);
  return C;
}

using case_t = std::tuple<product, shape, side>;

class Products : public torvane_test::SupportTestWithParam<case_t> {
 protected:
  const product& prod() const { return std::get<0>(GetParam()); }
  const shape& dims() const { return std::get<1>(GetParam()); }
  gemm_fn run() const { return std::get<2>(GetParam()) == side::host ? prod().host : prod().device; }

  // The result view carries only C's data: the products take every size
  // from A and B, so a wrong source for any of them shows here.
  static mat_view data_only(matrix& C) { return {C.values.data(), 0, 0}; }

  static void expect_equal_with_guard(const matrix& expected, const matrix& C) {
    const std::vector<float> body(C.values.begin(), C.values.end() - 1);
    EXPECT_EQ(body, expected.values);
    EXPECT_EQ(C.values.back(), kGuard);
  }
};

TEST_P(Products, OverwriteDoesNotReadThePreviousResult) {
  operands in = make_operands(prod(), dims(), 3);
  matrix C = with_guard(matrix(dims().m, dims().n, std::nanf("")));
  run()(in.A.view(), in.B.view(), data_only(C), true);
  expect_equal_with_guard(reference_product(in.A, prod().trans_a, in.B, prod().trans_b), C);
}

TEST_P(Products, AccumulateAddsEachProductToTheResult) {
  operands first = make_operands(prod(), dims(), 5);
  operands second = make_operands(prod(), dims(), 11);
  const matrix C0 = small_integers(dims().m, dims().n, 17);
  matrix C = with_guard(C0);
  run()(first.A.view(), first.B.view(), data_only(C), false);
  run()(second.A.view(), second.B.view(), data_only(C), false);

  const matrix P1 = reference_product(first.A, prod().trans_a, first.B, prod().trans_b);
  const matrix P2 = reference_product(second.A, prod().trans_a, second.B, prod().trans_b);
  matrix expected = C0;
  for (std::size_t i = 0; i < expected.values.size(); ++i) expected.values[i] += P1.values[i] + P2.values[i];
  expect_equal_with_guard(expected, C);
}

std::string case_name(const ::testing::TestParamInfo<case_t>& param_info) {
  const auto& [p, s, where] = param_info.param;
  return std::string(p.name) + "_" + std::to_string(s.m) + "x" + std::to_string(s.n) + "x" +
         std::to_string(s.k) + (where == side::host ? "_host" : "_device");
}

INSTANTIATE_TEST_SUITE_P(AllShapes, Products,
                         ::testing::Combine(::testing::ValuesIn(kProducts), ::testing::ValuesIn(kShapes),
                                            ::testing::Values(side::host, side::device)),
                         case_name);

// A dimension one past what the library's integers hold, in each of the
// three places it can come from, is refused before the library is called
// (the views point nowhere, so a call would crash).
using refusal_case_t = std::tuple<product, int>;

class DimensionRefusal : public torvane_test::SupportTestWithParam<refusal_case_t> {
 protected:
  // Views of a product whose m, n or k (which = 0, 1, 2) is too_large.
  static void views_with(const product& p, int which, std::uint64_t too_large, mat_view& A, mat_view& B) {
    shape s{2, 3, 4};
    (which == 0 ? s.m : which == 1 ? s.n : s.k) = too_large;
    A = {nullptr, p.trans_a ? s.k : s.m, p.trans_a ? s.m : s.k};
    B = {nullptr, p.trans_b ? s.n : s.k, p.trans_b ? s.k : s.n};
  }
};

TEST_P(DimensionRefusal, HostBeyondTheBlasInteger) {
  const auto& [p, which] = GetParam();
  mat_view A, B;
  views_with(p, which, std::uint64_t{std::numeric_limits<torvane::blas_int>::max()} + 1, A, B);
  EXPECT_EQ(message_of<blas_ex>([&] { p.host(A, B, mat_view{}, true); }), torvane_test::msg::kBlasDimension);
}

TEST_P(DimensionRefusal, DeviceBeyondInt) {
  const auto& [p, which] = GetParam();
  mat_view A, B;
  views_with(p, which, std::uint64_t{std::numeric_limits<int>::max()} + 1, A, B);
  const int creations = hostexec::cublas_creations();
  EXPECT_EQ(message_of<blas_ex>([&] { p.device(A, B, mat_view{}, true); }), torvane_test::msg::kCublasDimension);
  EXPECT_EQ(hostexec::cublas_creations(), creations) << "refused before the handle was needed";
}

std::string refusal_name(const ::testing::TestParamInfo<refusal_case_t>& param_info) {
  return std::string(std::get<0>(param_info.param).name) + "_" + "mnk"[std::get<1>(param_info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryDimension, DimensionRefusal,
                         ::testing::Combine(::testing::ValuesIn(kProducts), ::testing::Values(0, 1, 2)),
                         refusal_name);

TEST(NarrowDims, TheLargestFittingValuePasses) {
  const std::uint64_t largest = std::numeric_limits<int>::max();
  const auto d = torvane::narrow_dims<int>({false, true, largest, 1, 2, largest, 3, 4}, "refused");
  EXPECT_EQ(d.m, std::numeric_limits<int>::max());
  EXPECT_EQ(d.lda, std::numeric_limits<int>::max());
  EXPECT_TRUE(d.trans_b);
}

}  // namespace
