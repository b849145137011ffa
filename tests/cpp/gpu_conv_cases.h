// What the tests of the GPU convolution and of its transpose share: the
// fixture, tables of shapes, the runs that hold a table's results against
// the host operator and the definition, the launches and products a pass
// makes per block, and the gather into the input volume written plainly in
// window order. The kernels run by host execution and the products by the
// cuBLAS stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "array/cuda_api.h"
#include "conv/conv3d_blas_gpu.h"
#include "conv/conv3d_blas_gpu_fc.h"
#include "conv_calls.h"
#include "cublas_host_faults.h"
#include "cuda_host_faults.h"
#include "gateway/factory_conv3d.h"
#include "support/blas_api.h"
#include "support/static_mem.h"

namespace torvane_test {

// The scratch buffers and the cuBLAS handle outlive a call: every test
// starts and ends without them, as a freshly loaded module does.
class GpuConv : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sm_release();
  }
  void TearDown() override {
    sm_release();
    HostTest::TearDown();
  }
};

inline conv_params params(std::array<std::size_t, 3> stride, std::array<std::size_t, 6> pad,
                          std::array<std::size_t, 3> dilation = {1, 1, 1}, std::array<std::size_t, 3> outsize = {}) {
  return {stride, pad, dilation, outsize};
}
inline conv_params cube(std::size_t stride, std::size_t pad, std::size_t dilation = 1) {
  return params({stride, stride, stride}, {pad, pad, pad, pad, pad, pad}, {dilation, dilation, dilation});
}

struct shape_case {
  const char* name;
  size5 x;  // X1 X2 X3 C N; transposed X1 X2 X3 M N
  size5 f;  // F1 F2 F3 C M
  conv_params params;
};

inline const fill kFills[] = {fill::integers, fill::reals};
inline const char* name_of(fill f) { return f == fill::integers ? "small integers, exact" : "reals"; }

inline std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<std::uint32_t> b;
  for (float v : values) b.push_back(bits_of(v));
  return b;
}

inline void expect_gpu_matches_host_and_reference(const conv_problem& p, bool exact) {
  const ref_values y = reference_forward(p);
  const conv_outputs gpu_fwd = run_conv(p, false, true);
  const conv_outputs host_fwd = run_conv(p, false, false);
  EXPECT_TRUE(within_rounding(gpu_fwd[0], y, exact)) << "Y";
  EXPECT_TRUE(agree(gpu_fwd[0], host_fwd[0], y, exact)) << "Y against the host";

  const ref_backward ref = reference_backward(p);
  const conv_outputs gpu_bwd = run_conv(p, true, true);
  const conv_outputs host_bwd = run_conv(p, true, false);
  const ref_values* refs[] = {&ref.dX, &ref.dF, &ref.dB};
  const char* names[] = {"dX", "dF", "dB"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(within_rounding(gpu_bwd[i], *refs[i], exact)) << names[i];
    EXPECT_TRUE(agree(gpu_bwd[i], host_bwd[i], *refs[i], exact)) << names[i] << " against the host";
  }
}

// Every shape of a table with small integers (exact) and with reals.
inline void expect_table_matches_host_and_reference(const std::vector<shape_case>& table, bool transposed,
                                                    unsigned seed) {
  std::mt19937 rng(seed);
  for (const shape_case& s : table) {
    for (fill kind : kFills) {
      SCOPED_TRACE(std::string(s.name) + "; " + name_of(kind));
      standin::reset();
      expect_gpu_matches_host_and_reference(random_problem(s.x, s.f, s.params, kind, rng, transposed),
                                            kind == fill::integers);
    }
  }
}

// --- The whole-volume shape.

inline std::unique_ptr<conv3d> create_operator(const conv_problem& p, bool backward, bool on_gpu) {
  const args_t in = conv_args(p, backward, on_gpu);
  return std::unique_ptr<conv3d>(factory_conv3d::parse_and_create(
      backward ? 3 : 1, nullptr, static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()), p.transposed));
}

// Which operator the factory creates for a shape, on which device.
struct operator_choice {
  const char* name;
  size5 x, f;
  conv_params params;
  bool on_gpu;
  const std::type_info& expected;
};

inline void expect_factory_choices(const std::vector<operator_choice>& choices, bool transposed, unsigned seed) {
  std::mt19937 rng(seed);
  for (const operator_choice& c : choices) {
    for (bool backward : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (backward ? ", backward" : ", forward"));
      standin::reset();
      const std::unique_ptr<conv3d> op =
          create_operator(random_problem(c.x, c.f, c.params, fill::integers, rng, transposed), backward, c.on_gpu);
      EXPECT_EQ(typeid(*op), c.expected);
      EXPECT_EQ(op->call_type, backward ? BPROP : FPROP);
      EXPECT_EQ(op->transposed, transposed);
    }
  }
}

// The same problem through the general GPU operator, built from the
// operator the factory chose: one convolution matrix of one row per instance.
inline conv_outputs run_general_gpu(const conv_problem& p, bool backward) {
  const std::unique_ptr<conv3d> chosen = create_operator(p, backward, true);
  EXPECT_EQ(typeid(*chosen), typeid(conv3d_blas_gpu_fc));
  conv3d_blas_gpu general(*chosen);
  conv_outputs out;
  if (backward) {
    general.bprop();
    for (const dev_array_t* a : {&general.dX, &general.dF, &general.dB}) out.push_back(contents<float>(a->get_pa()));
  } else {
    general.fprop();
    out.push_back(contents<float>(general.Y.get_pa()));
  }
  return out;
}

inline void expect_whole_volume_matches_general_host_and_reference(const std::vector<shape_case>& table,
                                                                   bool transposed, unsigned seed) {
  std::mt19937 rng(seed);
  for (const shape_case& s : table) {
    for (fill kind : kFills) {
      SCOPED_TRACE(std::string(s.name) + "; " + name_of(kind));
      standin::reset();
      const bool exact = kind == fill::integers;
      const conv_problem p = random_problem(s.x, s.f, s.params, kind, rng, transposed);
      EXPECT_EQ(positions_of(p.out()), 1u);
      expect_gpu_matches_host_and_reference(p, exact);

      const ref_values y = reference_forward(p);
      EXPECT_TRUE(agree(run_conv(p, false, true)[0], run_general_gpu(p, false)[0], y, exact)) << "Y";
      const ref_backward ref = reference_backward(p);
      const conv_outputs fc = run_conv(p, true, true);
      const conv_outputs general = run_general_gpu(p, true);
      EXPECT_TRUE(agree(fc[0], general[0], ref.dX, exact)) << "dX";
      EXPECT_TRUE(agree(fc[1], general[1], ref.dF, exact)) << "dF";
      EXPECT_TRUE(agree(fc[2], general[2], ref.dB, exact)) << "dB";
    }
  }
}

// --- Launches and products.

struct work_done {
  int launches;  // kernels that ran
  int refused;   // launches skipped for their configuration
  int products;
};

inline work_done work_since(const hostexec::launch_log& before, int products_before) {
  return {hostexec::launches.run - before.run, hostexec::launches.refused - before.refused,
          hostexec::cublas_sgemm_calls() - products_before};
}

// The work of the second of two equal calls, so that only the pass's own
// launches and products remain.
inline work_done work_of_repeated_call(const conv_problem& p, bool backward) {
  run_conv(p, backward, true);
  const hostexec::launch_log before = hostexec::launches;
  const int products_before = hostexec::cublas_sgemm_calls();
  run_conv(p, backward, true);
  return work_since(before, products_before);
}

// One call whose kernels and products are counted, not run, from empty
// scratch: for layers too large to compute here.
struct dry_call {
  std::size_t largest_allocation;  // bytes of the largest device allocation
  int products;
};

inline dry_call dry_run(int nlhs, const args_t& in) {
  struct skipping {
    skipping() { hostexec::skip_kernels = hostexec::skip_products = true; }
    ~skipping() { hostexec::skip_kernels = hostexec::skip_products = false; }
  } skip;
  sm_release();
  hostexec::forget_largest_device_allocation();
  const int products_before = hostexec::cublas_sgemm_calls();
  EXPECT_TRUE(succeeds(call_mex(nlhs, in)));
  return {hostexec::largest_device_allocation(), hostexec::cublas_sgemm_calls() - products_before};
}

// Lowers the scratch budget of the GPU convolution for one scope, so
// that small calls split into several blocks.
struct scratch_budget {
  explicit scratch_budget(std::uint64_t bytes) : saved(conv3d_blas_gpu::scratch_bytes) {
    if (bytes != 0) conv3d_blas_gpu::scratch_bytes = bytes;
  }
  ~scratch_budget() { conv3d_blas_gpu::scratch_bytes = saved; }
  scratch_budget(const scratch_budget&) = delete;
  scratch_budget& operator=(const scratch_budget&) = delete;
  std::uint64_t saved;
};

// Bytes of scratch a row of the blocks takes: K + M floats and a one.
inline std::uint64_t row_bytes(const size5& f) { return 4 * (f[0] * f[1] * f[2] * f[3] + f[4] + 1); }

// Launches of the map sums of the transposed convolution's dY: one, or two
// where a map has more elements than one chunk (1024) of the sums.
inline int map_sum_launches(const conv_problem& p) { return positions_of(p.vol()) * p.N() > 1024 ? 2 : 1; }

// What a pass does per block of the convolution matrix, and once: forward,
// the window copy, one product and the copy into Y with the bias;
// backward, the window and dY copies, three products and the gather into
// dX. Transposed, forward: the bias fill once, then the copy of X's rows,
// one product and the gather into Y; backward: the map sums once, then the
// copies of dY's windows and of X's rows, two products and the copy into dX.
struct pass_work {
  int launches_per_block;
  int products_per_block;
  int launches_per_pass;
};

inline pass_work work_per_block(const conv_problem& p, bool backward) {
  if (!p.transposed) return backward ? pass_work{3, 3, 0} : pass_work{2, 1, 0};
  return backward ? pass_work{3, 2, map_sum_launches(p)} : pass_work{2, 1, 1};
}

struct blocked_case {
  const char* name;
  size5 x, f;
  conv_params params;
  std::uint64_t budget_rows;  // rows the budget allows; 0: the default budget
  int blocks;                 // blocks of the pass
  int refused_forward;        // launches refused for an empty work count, per block
  int refused_backward;
};

inline void expect_launches_and_products_per_block(const std::vector<blocked_case>& table, bool transposed,
                                                   unsigned seed) {
  std::mt19937 rng(seed);
  for (const blocked_case& c : table) {
    const scratch_budget budget(c.budget_rows * row_bytes(c.f));
    const conv_problem p = random_problem(c.x, c.f, c.params, fill::reals, rng, transposed);
    for (bool backward : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (backward ? ", backward" : ", forward"));
      standin::reset();
      const work_done done = work_of_repeated_call(p, backward);
      const pass_work w = work_per_block(p, backward);
      EXPECT_EQ(done.launches + done.refused, w.launches_per_pass + w.launches_per_block * c.blocks);
      EXPECT_EQ(done.refused, (backward ? c.refused_backward : c.refused_forward) * c.blocks);
      EXPECT_EQ(done.products, w.products_per_block * c.blocks);
      EXPECT_EQ(hostexec::launches.last_block.x, 512u);
    }
  }
}

// However the rows fall into blocks, the results are those of the
// definition (exact for small integers). The scratch starts empty, as
// large as the pass asks for, so that a memory checker sees a pass that
// reaches past it.
inline void expect_blocks_give_the_definitions_results(const blocked_case& c, bool transposed, std::mt19937& rng) {
  const conv_problem exact = random_problem(c.x, c.f, c.params, fill::integers, rng, transposed);
  const scratch_budget budget(c.budget_rows * row_bytes(c.f));
  standin::reset();
  sm_release();
  EXPECT_TRUE(within_rounding(run_conv(exact, false, true)[0], reference_forward(exact), true)) << "Y";
  const conv_outputs bwd = run_conv(exact, true, true);
  const ref_backward ref = reference_backward(exact);
  EXPECT_TRUE(within_rounding(bwd[0], ref.dX, true)) << "dX";
  EXPECT_TRUE(within_rounding(bwd[1], ref.dF, true)) << "dF";
  EXPECT_TRUE(within_rounding(bwd[2], ref.dB, true)) << "dB";
}

// The gather into the convolution's input volume, bit for bit as the GPU
// forms it, written plainly: the gradient of the convolution matrix
// (out_grad's rows, one block of every instance's rows, times F', formed by
// the same sgemm call the cuBLAS stand-in makes), added onto start window
// after window in increasing window order (y1 fastest, then y2, y3), or
// decreasing, the taps of one window in filter order. out_grad is dY (the
// convolution's dX, from zeros) or the transposed convolution's X (its Y,
// from the biases). With one output map each entry is a single product,
// the same on any BLAS, so the blocks may be small.
inline std::vector<float> gather_in_window_order(const conv_problem& p, const std::vector<float>& out_grad,
                                                 std::vector<float> start, bool increasing) {
  using torvane::blas_int;
  const size5 os = p.out();
  const size5 vs = p.vol();
  const std::size_t P = positions_of(os);
  const std::size_t rows = P * p.N();
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t K = V * p.C();
  const std::size_t M = p.M();
  std::vector<float> g(rows * M), G(rows * K);
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t m = 0; m < M; ++m)
      for (std::size_t r = 0; r < P; ++r) g[n * P + r + m * rows] = out_grad[r + P * (m + M * n)];
  torvane::sgemm("n", "t", static_cast<blas_int>(rows), static_cast<blas_int>(K), static_cast<blas_int>(M), 1.0f,
                 g.data(), static_cast<blas_int>(rows), p.F.data(), static_cast<blas_int>(K), 0.0f, G.data(),
                 static_cast<blas_int>(rows));
  const std::size_t vol = positions_of(vs);
  for (std::size_t n = 0; n < p.N(); ++n) {
    for (std::size_t i = 0; i < P; ++i) {
      const std::size_t r = increasing ? i : P - 1 - i;
      const std::size_t y[3] = {r % os[0], r / os[0] % os[1], r / (os[0] * os[1])};
      for (std::size_t t = 0; t < K; ++t) {
        const std::size_t f[3] = {t % p.f[0], t / p.f[0] % p.f[1], t / (p.f[0] * p.f[1]) % p.f[2]};
        const std::size_t c = t / V;
        std::size_t at = 0;
        bool inside = true;
        std::size_t step = 1;
        for (int d = 0; d < 3; ++d) {
          const auto v = static_cast<std::int64_t>(y[d] * p.params.stride[d] + f[d] * p.params.dilation[d]) -
                         static_cast<std::int64_t>(p.params.pad[2 * d]);
          inside = inside && v >= 0 && v < static_cast<std::int64_t>(vs[d]);
          at += static_cast<std::size_t>(v) * step;
          step *= vs[d];
        }
        if (inside) start[at + vol * (c + p.C() * n)] += G[n * P + r + t * rows];
      }
    }
  }
  return start;
}

}  // namespace torvane_test
