// The GPU pooling path, its kernels run by host execution: every result is
// compared with the host path on the same inputs and with the reference.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "array/cuda_api.h"
#include "messages.h"
#include "mex_call.h"
#include "pool_cases.h"
#include "reference_pool.h"

namespace torvane_test {
namespace {

using GpuPool = HostTest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kMinus1e20Bits = 0xE0AD78ECu;

// Bit patterns, so that NaN payloads and the sign of zero count too.
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> b(v.size());
  if (!v.empty()) std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
  return b;
}

mxClassID class_of(const mxArray* pa) { return mxGetClassID(standin::is_gpu(pa) ? standin::to_host(pa) : pa); }

// Elements of an array of these dimensions, all of them counted.
std::int64_t numel(const standin::dims_t& dims) {
  std::int64_t n = 1;
  for (std::size_t d : dims) n *= static_cast<std::int64_t>(d);
  return n;
}

pool_params cube(std::int64_t pool, std::int64_t stride, std::int64_t pad) {
  pool_params p;
  p.pool = {pool, pool, pool};
  p.stride = {stride, stride, stride};
  p.pad = {pad, pad, pad, pad, pad, pad};
  return p;
}

pool_params params(std::array<std::int64_t, 3> pool, std::array<std::int64_t, 3> stride,
                   std::array<std::int64_t, 6> pad) {
  pool_params p;
  p.pool = pool;
  p.stride = stride;
  p.pad = pad;
  return p;
}

struct shape_case {
  const char* name;
  standin::dims_t x_dims;
  pool_params params;
};

// Small shapes that reach every branch of the window walk.
const std::vector<shape_case>& shapes() {
  static const std::vector<shape_case> table = {
      {"4x4x4, defaults", {4, 4, 4}, pool_params{}},
      {"5x5x5, defaults: last row, column and plane unread", {5, 5, 5}, pool_params{}},
      {"4x4x4x2x3, pool 2", {4, 4, 4, 2, 3}, pool_params{}},
      {"5-D, pool 3, stride 2, pad 1", {7, 6, 5, 3, 2}, cube(3, 2, 1)},
      {"asymmetric pads", {6, 5, 4, 2}, params({2, 3, 3}, {1, 2, 3}, {1, 0, 2, 0, 0, 2})},
      {"higher pads only", {5, 4, 3}, params({3, 3, 3}, {1, 1, 1}, {0, 2, 0, 2, 0, 2})},
      {"stride larger than pool", {9, 8, 7}, cube(2, 3, 0)},
      {"pool 1, stride 1", {3, 4, 5, 2}, cube(1, 1, 0)},
      {"window as large as the padded X", {3, 3, 3}, cube(5, 1, 1)},
      {"Y of 3x9x19 = 513 elements: two blocks", {4, 10, 20}, cube(2, 1, 0)},
      {"sixth dimension: only the first 4 slices pooled", {2, 2, 2, 2, 2, 2}, pool_params{}},
      {"pooling along dim 3 only", {1, 1, 8, 3}, params({1, 1, 2}, {1, 1, 2}, {0, 0, 0, 0, 0, 0})},
      {"pool 3, stride 1, pad 1, 4 feature maps", {8, 8, 8, 4}, cube(3, 1, 1)},
  };
  return table;
}

struct fill_kind {
  const char* name;
  std::function<std::vector<float>(std::int64_t, pool_case_generator&, std::mt19937&)> make;
};

// What the windows hold: ties, NaN and -Inf; distinct values; nothing a
// window may choose but an exact -1e20; NaN only.
const std::vector<fill_kind>& fills() {
  static const std::vector<fill_kind> table = {
      {"ties, NaN and -Inf", [](std::int64_t n, pool_case_generator& g, std::mt19937&) { return g.values(n); }},
      {"distinct values",
       [](std::int64_t n, pool_case_generator&, std::mt19937& rng) {
         std::vector<float> v(static_cast<std::size_t>(n));
         std::iota(v.begin(), v.end(), -0.5f * static_cast<float>(n));
         std::shuffle(v.begin(), v.end(), rng);
         return v;
       }},
      {"at or below -1e20",
       [](std::int64_t n, pool_case_generator&, std::mt19937& rng) {
         const float choices[] = {-1e20f, -1e30f, -kInf, kNaN, -1e20f, -1e25f, 7.0f};
         std::vector<float> v(static_cast<std::size_t>(n));
         for (float& e : v) e = choices[rng() % 7];
         return v;
       }},
      {"NaN only", [](std::int64_t n, pool_case_generator&,
                      std::mt19937&) { return std::vector<float>(static_cast<std::size_t>(n), kNaN); }},
  };
  return table;
}

struct forward_out {
  standin::dims_t y_dims;
  standin::dims_t ind_dims;
  std::vector<float> y;
  std::vector<std::int32_t> ind;
};

args_t forward_args(const pool_case& c, bool on_gpu) {
  const mxArray* x = standin::make_single(c.x_dims, c.x);
  args_t args{on_gpu ? gpu(x) : x};
  for (const mxArray* a : option_args(c.params)) args.push_back(a);
  return args;
}

// The launch a GPU pass made since `before`: one kernel over n threads in
// ceil(n / 512) blocks of 512, or, for no work, a refused launch.
::testing::AssertionResult launched_over(const hostexec::launch_log& before, std::size_t n) {
  const hostexec::launch_log& now = hostexec::launches;
  const int runs = now.run - before.run;
  const int refusals = now.refused - before.refused;
  if (n == 0) {
    if (runs == 0 && refusals == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << runs << " kernels ran and " << refusals << " launches were refused";
  }
  if (runs != 1 || refusals != 0) {
    return ::testing::AssertionFailure() << runs << " kernels ran and " << refusals << " launches were refused";
  }
  const unsigned blocks = static_cast<unsigned>((n + 511) / 512);
  const dim3 g = now.last_grid;
  const dim3 b = now.last_block;
  if (g.x != blocks || g.y != 1 || g.z != 1 || b.x != 512 || b.y != 1 || b.z != 1) {
    return ::testing::AssertionFailure() << "grid " << g.x << "x" << g.y << "x" << g.z << ", block " << b.x << "x"
                                         << b.y << "x" << b.z << " for " << n << " threads";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult nothing_launched(const hostexec::launch_log& before) {
  const hostexec::launch_log& now = hostexec::launches;
  if (now.run == before.run && now.refused == before.refused) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "a launch was attempted";
}

// One forward call on one device: it succeeds, leaves nothing behind,
// returns single Y and int32 ind on the device of X and launches as it must.
forward_out run_forward(const pool_case& c, bool on_gpu) {
  const args_t args = forward_args(c, on_gpu);
  const hostexec::launch_log before = hostexec::launches;
  const mex_result r = call_mex(2, args);
  forward_out f;
  EXPECT_TRUE(succeeds(r));
  if (r.failed) return f;
  for (const mxArray* out : r.outputs) EXPECT_EQ(standin::is_gpu(out), on_gpu);
  EXPECT_EQ(class_of(r.outputs[0]), mxSINGLE_CLASS);
  EXPECT_EQ(class_of(r.outputs[1]), mxINT32_CLASS);
  f.y_dims = standin::dims_of(r.outputs[0]);
  f.ind_dims = standin::dims_of(r.outputs[1]);
  f.y = contents<float>(r.outputs[0]);
  f.ind = contents<std::int32_t>(r.outputs[1]);
  EXPECT_TRUE(on_gpu ? launched_over(before, f.y.size()) : nothing_launched(before));
  return f;
}

void expect_same_forward(const forward_out& gpu_out, const forward_out& expected) {
  EXPECT_EQ(gpu_out.y_dims, expected.y_dims);
  EXPECT_EQ(gpu_out.ind_dims, expected.ind_dims);
  EXPECT_EQ(bits_of(gpu_out.y), bits_of(expected.y));
  EXPECT_EQ(gpu_out.ind, expected.ind);
}

TEST_F(GpuPool, ForwardEqualsHostPathAndReferenceExactly) {
  pool_case_generator gen(20240611);
  std::mt19937 rng(7);
  for (const shape_case& s : shapes()) {
    for (const fill_kind& f : fills()) {
      SCOPED_TRACE(std::string(s.name) + "; " + f.name);
      standin::reset();
      pool_case c{s.x_dims, f.make(numel(s.x_dims), gen, rng), s.params};
      const forward_out on_gpu = run_forward(c, true);
      const forward_out on_host = run_forward(c, false);
      expect_same_forward(on_gpu, on_host);

      const pooled ref = reference_forward(c.x_dims, c.x, c.params);
      EXPECT_EQ(on_gpu.y_dims, matlab_dims(ref.size));
      EXPECT_EQ(bits_of(on_gpu.y), bits_of(ref.y));
      EXPECT_EQ(on_gpu.ind, ref.ind);
    }
  }
}

TEST_F(GpuPool, ForwardEqualsHostPathOnRandomProblems) {
  pool_case_generator gen(99);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE("problem " + std::to_string(i));
    standin::reset();
    const pool_case c = gen.next();
    expect_same_forward(run_forward(c, true), run_forward(c, false));
  }
}

TEST_F(GpuPool, WindowThatChoosesNothingWritesMinus1e20AndMinus42) {
  // NaN, -Inf and values below -1e20 are never chosen over the start value.
  const std::vector<float> x = {kNaN, -kInf, -1e30f, kNaN, -kInf, -1e21f, kNaN, kNaN};
  const forward_out f = run_forward({{2, 2, 2}, x, pool_params{}}, true);
  ASSERT_EQ(f.y.size(), 1u);
  EXPECT_EQ(bits_of(f.y)[0], kMinus1e20Bits);
  EXPECT_EQ(f.ind[0], -42);
}

TEST_F(GpuPool, IndicesOfEachSliceStayInThatSlice) {
  pool_case_generator gen(5);
  const pool_case c{{4, 4, 4, 2, 3}, gen.gradients(4 * 4 * 4 * 2 * 3), pool_params{}};
  const forward_out f = run_forward(c, true);
  ASSERT_EQ(f.y_dims, (standin::dims_t{2, 2, 2, 2, 3}));
  for (std::size_t o = 0; o < f.ind.size(); ++o) {
    const std::int32_t k = static_cast<std::int32_t>(o / 8);
    SCOPED_TRACE("output " + std::to_string(o));
    EXPECT_GE(f.ind[o], 64 * k + 1);
    EXPECT_LE(f.ind[o], 64 * k + 64);
    EXPECT_EQ(bits_of({c.x[static_cast<std::size_t>(f.ind[o] - 1)]}), bits_of({f.y[o]}));
  }
}

TEST_F(GpuPool, EmptyOutputLaunchesNothing) {
  for (const standin::dims_t& x_dims : {standin::dims_t{4, 4, 4, 0}, standin::dims_t{4, 4, 4, 2, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(x_dims));
    standin::reset();
    const pool_case c{x_dims, {}, pool_params{}};
    const forward_out on_gpu = run_forward(c, true);  // checks the refused launch
    EXPECT_TRUE(on_gpu.y.empty());
    expect_same_forward(on_gpu, run_forward(c, false));
  }
}

// --- Backward.

struct backward_in {
  std::vector<float> dy;
  standin::dims_t dy_dims;
  std::vector<std::int32_t> ind;
  std::vector<double> szx;  // empty: the two-argument form
  std::vector<const mxArray*> options = {};
};

// A backward pass on the GPU: an empty dY is one refused launch; any other
// clears the flag, checks ind apart (one thread per dY element) only where
// some window covers no element of dX, gathers (one thread per dX element,
// checking the other indices on the way), zeroes dX (likewise) and
// scatters (one per dY element); the last three return at once unless the
// flag asks for them, and an empty dX refuses the two launches over it.
::testing::AssertionResult backward_launched(const hostexec::launch_log& before, std::size_t dy_n,
                                             std::size_t dx_n) {
  if (dy_n == 0) return launched_over(before, 0);
  const hostexec::launch_log& now = hostexec::launches;
  const int runs = now.run - before.run;
  const int refusals = now.refused - before.refused;
  const int refused = dx_n == 0 ? 2 : 0;
  if ((runs != 4 - refused && runs != 5 - refused) || refusals != refused) {
    return ::testing::AssertionFailure() << runs << " kernels ran and " << refusals << " launches were refused";
  }
  if (now.last_grid.x != (dy_n + 511) / 512 || now.last_block.x != 512) {
    return ::testing::AssertionFailure() << "last grid " << now.last_grid.x << " for " << dy_n << " threads";
  }
  return ::testing::AssertionSuccess();
}

struct backward_out {
  standin::dims_t dx_dims;
  std::vector<float> dx;
  long long atomics = 0;  // atomic additions the pass made
  int launches = 0;       // kernels that ran
};

backward_out run_backward(const backward_in& in, bool on_gpu) {
  const mxArray* dy = standin::make_single(in.dy_dims, in.dy);
  const mxArray* ind = standin::make_int32(in.dy_dims, in.ind);
  args_t args = on_gpu ? args_t{gpu(dy), gpu(ind)} : args_t{dy, ind};
  if (!in.szx.empty()) args.push_back(num(in.szx));
  for (const mxArray* o : in.options) args.push_back(o);
  const hostexec::launch_log before = hostexec::launches;
  const long long atomics_before = hostexec::atomic_adds;
  const mex_result r = call_mex(1, args);
  backward_out b;
  EXPECT_TRUE(succeeds(r));
  if (r.failed) return b;
  EXPECT_EQ(standin::is_gpu(r.outputs[0]), on_gpu);
  EXPECT_EQ(class_of(r.outputs[0]), mxSINGLE_CLASS);
  b.dx_dims = standin::dims_of(r.outputs[0]);
  b.dx = contents<float>(r.outputs[0]);
  b.atomics = hostexec::atomic_adds - atomics_before;
  b.launches = hostexec::launches.run - before.run;
  EXPECT_TRUE(on_gpu ? backward_launched(before, in.dy.size(), b.dx.size()) : nothing_launched(before));
  return b;
}

// dX from the GPU against an expected dX. The atomic additions of several
// windows into one element may come in any order, so such an element is
// equal up to the rounding of its sum; an element that one window routes
// into is exact, and one that no window routes into is exactly +0.
void expect_same_backward(const backward_out& got, const std::vector<float>& expected, const backward_in& in) {
  ASSERT_EQ(got.dx.size(), expected.size());
  std::vector<int> routed(expected.size(), 0);
  std::vector<double> magnitude(expected.size(), 0.0);
  for (std::size_t i = 0; i < in.ind.size(); ++i) {
    const std::int64_t at = static_cast<std::int64_t>(in.ind[i]) - 1;
    if (at < 0 || at >= static_cast<std::int64_t>(expected.size())) continue;
    ++routed[static_cast<std::size_t>(at)];
    magnitude[static_cast<std::size_t>(at)] += std::fabs(in.dy[i]);
  }
  for (std::size_t e = 0; e < expected.size(); ++e) {
    SCOPED_TRACE("dX element " + std::to_string(e + 1) + ", routed " + std::to_string(routed[e]) + " times");
    if (routed[e] == 0) {
      EXPECT_EQ(bits_of({got.dx[e]})[0], 0u);
    } else {
      const double tolerance = (routed[e] - 1) * FLT_EPSILON * magnitude[e];
      EXPECT_NEAR(got.dx[e], expected[e], tolerance);
    }
  }
}

TEST_F(GpuPool, BackwardEqualsHostPathAndReference) {
  pool_case_generator gen(424242);
  for (const shape_case& s : shapes()) {
    SCOPED_TRACE(s.name);
    standin::reset();
    // The forward pass of ties and NaN also yields -42 for some windows.
    const pooled fwd = reference_forward(s.x_dims, gen.values(numel(s.x_dims)), s.params);
    const sizes5_t xs = five_sizes(s.x_dims);
    backward_in in{gen.gradients(count_of(fwd.size)), matlab_dims(fwd.size), fwd.ind,
                   {double(xs[0]), double(xs[1]), double(xs[2]), double(xs[3]), double(xs[4])}};
    const backward_out on_gpu = run_backward(in, true);
    const backward_out on_host = run_backward(in, false);
    EXPECT_EQ(on_gpu.dx_dims, on_host.dx_dims);
    EXPECT_EQ(on_gpu.dx_dims, matlab_dims(xs));
    expect_same_backward(on_gpu, on_host.dx, in);
    expect_same_backward(on_gpu, reference_backward(static_cast<std::size_t>(count_of(xs)), in.dy, in.ind), in);
  }
}

TEST_F(GpuPool, BackwardSkipsIndicesOutsideDx) {
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  backward_in in{{0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 128.0f, 256.0f},
                 {10, 1},
                 {1, -42, 0, 9, lowest, highest, 8, 5, 5, -1},
                 {2, 2, 2}};
  const backward_out on_gpu = run_backward(in, true);
  ASSERT_EQ(on_gpu.dx_dims, (standin::dims_t{2, 2, 2}));
  expect_same_backward(on_gpu, run_backward(in, false).dx, in);
  expect_same_backward(on_gpu, reference_backward(8, in.dy, in.ind), in);
}

TEST_F(GpuPool, BackwardWithoutSizeArgumentSkipsIndicesPastTheInferredDx) {
  // A 5x5x5 X pooled by 2 gives 2x2x2 windows; the inferred dX is 4x4x4, and
  // indices of the fifth row, column or plane point past it or elsewhere.
  pool_case_generator gen(3);
  const pooled fwd = reference_forward({5, 5, 5}, gen.values(125), pool_params{});
  backward_in in{gen.gradients(8), {2, 2, 2}, fwd.ind, {}};
  const backward_out on_gpu = run_backward(in, true);
  EXPECT_EQ(standin::warnings(), std::vector<std::string>{msg::kDeprecatedForm});
  ASSERT_EQ(on_gpu.dx_dims, (standin::dims_t{4, 4, 4}));
  expect_same_backward(on_gpu, run_backward(in, false).dx, in);
  expect_same_backward(on_gpu, reference_backward(64, in.dy, in.ind), in);
}

TEST_F(GpuPool, BackwardOfOverlappingWindowsSumsIntoTheSharedMaximum) {
  // The centre of a 3x3x3 X is its maximum: all eight windows of pool 2,
  // stride 1 choose it, and dX(2,2,2) gets the sum of their gradients.
  std::vector<float> x(27, 1.0f);
  x[13] = 9.0f;
  pool_params p = cube(2, 1, 0);
  const forward_out f = run_forward({{3, 3, 3}, x, p}, true);
  ASSERT_EQ(f.ind, std::vector<std::int32_t>(8, 14));
  backward_in in{{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, {2, 2, 2}, f.ind, {3, 3, 3}};
  const backward_out on_gpu = run_backward(in, true);
  expect_same_backward(on_gpu, run_backward(in, false).dx, in);
  EXPECT_NEAR(on_gpu.dx[13], 3.6f, 8 * FLT_EPSILON * 3.6f);
}

// The indices of a forward pass with the same options: every one lies in
// its own window, so the pass gathers, without a single atomic addition,
// and each element of dX is the sum of its dY values in increasing window
// order, bit for bit the sequential sum of the reference (the host loop's
// order).
// The table has overlapping windows (stride below pool), pads, and every
// slice layout (3-D, 4-D, 5-D, a sixth dimension).
TEST_F(GpuPool, BackwardOfTheForwardIndicesGathersTheHostsBits) {
  pool_case_generator gen(8080);
  std::mt19937 rng(11);
  const std::vector<shape_case> extra = {
      {"pool 3, stride 1, pad 1: up to 27 windows share an element", {6, 5, 7, 2, 2}, cube(3, 1, 1)},
      {"pool 4, stride 2, higher pads, 6-D", {6, 6, 5, 2, 1, 2}, params({4, 4, 3}, {2, 3, 1}, {0, 2, 1, 1, 0, 1})},
  };
  std::vector<shape_case> table = shapes();
  table.insert(table.end(), extra.begin(), extra.end());
  for (const shape_case& s : table) {
    for (const fill_kind& f : fills()) {
      SCOPED_TRACE(std::string(s.name) + "; " + f.name);
      standin::reset();
      // Ties make overlapping windows choose one element; NaN only chooses nothing (-42).
      const pool_case c{s.x_dims, f.make(numel(s.x_dims), gen, rng), s.params};
      const forward_out fwd = run_forward(c, true);
      const sizes5_t xs = five_sizes(s.x_dims);
      std::vector<double> szx(xs.begin(), xs.end());
      backward_in in{gen.gradients(static_cast<std::int64_t>(fwd.ind.size())), fwd.y_dims, fwd.ind, szx,
                     option_args(s.params)};
      const backward_out on_gpu = run_backward(in, true);
      in.options = option_args(s.params);
      const backward_out on_host = run_backward(in, false);
      EXPECT_EQ(on_gpu.atomics, 0) << "the gather made atomic additions";
      EXPECT_EQ(on_gpu.dx_dims, on_host.dx_dims);
      // The bits of the sequential sum written here, and the host's: at any
      // thread count it adds each element's gradients in the same order.
      EXPECT_EQ(bits_of(on_gpu.dx), bits_of(reference_backward(static_cast<std::size_t>(count_of(xs)), in.dy, in.ind)));
      EXPECT_EQ(bits_of(on_gpu.dx), bits_of(on_host.dx));
    }
  }
}

// Indices that cannot come from a forward pass with these options: one is
// enough to send the whole pass to the scatter, which still gives the
// sequential sums here. Indices outside dX (-42, 0, past the end) route
// nothing and are not foreign.
TEST_F(GpuPool, ForeignIndicesTakeTheScatterWithCorrectSums) {
  struct ind_case {
    const char* name;
    std::vector<std::int32_t> ind;  // for a 4x4x4 dX, pool 2, stride 2: dY 2x2x2
    bool foreign;
  };
  // Window w of dY covers the 2x2x2 cube whose first element is ind_first[w].
  const std::vector<std::int32_t> own = {1, 3, 9, 11, 33, 35, 41, 43};
  std::vector<std::int32_t> neighbour = own;
  neighbour[5] = 1;  // the first window's element, named by the sixth
  std::vector<std::int32_t> next_plane = own;
  next_plane[0] = 17;  // x3 = 1 lies in window 0 (planes 0 and 1)...
  std::vector<std::int32_t> past_window = own;
  past_window[0] = 33;  // ...but x3 = 2 does not
  std::vector<std::int32_t> outside = own;
  outside[1] = -42;
  outside[2] = 0;
  outside[3] = 65;
  std::vector<std::int32_t> all_one(8, 22);
  const ind_case cases[] = {
      {"every index in its window", own, false},
      {"second plane of the first window", next_plane, false},
      {"an index of a neighbouring window", neighbour, true},
      {"an index one plane past its window", past_window, true},
      {"indices outside dX are skipped, not foreign", outside, false},
      {"every window names element 22", all_one, true},
  };
  pool_case_generator gen(31);
  for (const ind_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    backward_in in{gen.gradients(8), {2, 2, 2}, c.ind, {4, 4, 4}, option_args(pool_params{})};
    const backward_out on_gpu = run_backward(in, true);
    EXPECT_EQ(on_gpu.atomics > 0, c.foreign);
    EXPECT_EQ(bits_of(on_gpu.dx), bits_of(reference_backward(64, in.dy, in.ind)));
    expect_same_backward(on_gpu, reference_backward(64, in.dy, in.ind), in);
  }
  // Options that no forward pass accepts (a stride of 2^32 would wrap to 0
  // in the kernels' 32 bits) go straight to the scatter.
  for (double stride : {4294967296.0, 2147483648.0}) {
    SCOPED_TRACE("stride " + std::to_string(stride));
    standin::reset();
    backward_in in{{0.25f, 0.5f}, {2, 1}, {8, 8}, {2, 2, 2},
                   {standin::make_char("stride"), standin::make_double({stride, 1, 1})}};
    const backward_out on_gpu = run_backward(in, true);
    EXPECT_GT(on_gpu.atomics, 0);
    EXPECT_EQ(bits_of(on_gpu.dx), bits_of(reference_backward(8, in.dy, in.ind)));
  }
}

// dX comes from the GPU unwritten (the stand-in marks it 0x7f): the
// gather writes every element itself, the zeros where no window names it
// and in a slice past dY's slices too, and with a foreign index the zeros
// that the scatter adds into.
TEST_F(GpuPool, BackwardWritesEveryElementOfAnUnwrittenDx) {
  // dY 1x1x1x2 (pool 2 over a 2x2x2x3 dX): slice 3 of dX has no window.
  const std::vector<float> dy = {0.5f, -0.25f};
  struct written_case {
    const char* name;
    std::vector<std::int32_t> ind;
    bool foreign;
  };
  const written_case cases[] = {
      {"own windows: the gather", {3, 16}, false},
      {"a foreign index: zeros, then the scatter", {3, 20}, true},
  };
  for (const written_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    backward_in in{dy, {1, 1, 1, 2}, c.ind, {2, 2, 2, 3}};
    const backward_out on_gpu = run_backward(in, true);
    EXPECT_EQ(on_gpu.atomics > 0, c.foreign);
    EXPECT_EQ(bits_of(on_gpu.dx), bits_of(reference_backward(24, in.dy, in.ind)));
  }
}

// The gather checks each window's index from the window's first element
// inside dX, so a pass of the forward's shape needs no check of its own (4
// launches). Where a window covers no element of dX (dY larger than the
// options make it from dX, or with more slices), a kernel checks every
// index first (5 launches), so that a foreign index in such a window still
// sends the pass to the scatter. dX 4x4x4, pool 2: windows of 2x2x2.
TEST_F(GpuPool, WindowsOutsideDxHaveTheirIndicesCheckedApart) {
  struct apart_case {
    const char* name;
    standin::dims_t dy_dims;
    std::vector<std::int32_t> ind;
    int launches;
    bool foreign;
  };
  const std::vector<std::int32_t> own = {1, 3, 9, 11, 33, 35, 41, 43};
  std::vector<std::int32_t> wider = {1, 3, -42, 9, 11, -42, 33, 35, -42, 41, 43, -42};  // dY 3x2x2
  std::vector<std::int32_t> wider_foreign = wider;
  wider_foreign[2] = 4;  // window (3,1,1) lies past dX's end in dim 1
  std::vector<std::int32_t> slices = own;
  slices.insert(slices.end(), own.begin(), own.end());  // slice 2 of dY names slice 1 of dX
  const apart_case cases[] = {
      {"the forward's shape", {2, 2, 2}, own, 4, false},
      {"a window past dX's end, naming nothing", {3, 2, 2}, wider, 5, false},
      {"a window past dX's end, naming an element", {3, 2, 2}, wider_foreign, 5, true},
      {"a slice of dY past dX's slices", {2, 2, 2, 2}, slices, 5, true},
  };
  pool_case_generator gen(41);
  for (const apart_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    backward_in in{gen.gradients(static_cast<std::int64_t>(c.ind.size())), c.dy_dims, c.ind, {4, 4, 4}};
    const backward_out on_gpu = run_backward(in, true);
    EXPECT_EQ(on_gpu.launches, c.launches);
    EXPECT_EQ(on_gpu.atomics > 0, c.foreign);
    EXPECT_EQ(bits_of(on_gpu.dx), bits_of(reference_backward(64, in.dy, in.ind)));
  }
}

TEST_F(GpuPool, EmptyGradientLaunchesNothing) {
  backward_in in{{}, {2, 2, 2, 0}, {}, {4, 4, 4, 0}};
  const backward_out on_gpu = run_backward(in, true);  // checks the refused launch
  EXPECT_EQ(on_gpu.dx_dims, (standin::dims_t{4, 4, 4, 0}));
  EXPECT_TRUE(on_gpu.dx.empty());
}

// --- Refusals.

TEST_F(GpuPool, RefusalsComeBeforeAnyLaunch) {
  struct refused_call {
    const char* name;
    int nlhs;
    std::function<args_t()> args;
    const char* message;
  };
  const auto gpu_ind = [](std::size_t n) { return gpu(standin::make_int32({n, 1}, std::vector<std::int32_t>(n, 1))); };
  const refused_call calls[] = {
      {"host dY, gpuArray ind", 1,
       [&] { return args_t{standin::make_single({8, 1}), gpu_ind(8), num({4, 4, 4})}; }, msg::kMixedDevices},
      {"gpuArray dY, host ind", 1,
       [] { return args_t{gpu(standin::make_single({8, 1})), standin::make_int32({8, 1}), num({4, 4, 4})}; },
       msg::kMixedDevices},
      {"ind with fewer elements than dY", 1,
       [&] { return args_t{gpu(standin::make_single({8, 1})), gpu_ind(7), num({4, 4, 4})}; }, msg::kIndCount},
      {"window larger than X", 2, [] { return args_t{gpu(standin::make_single({1, 4, 4}))}; },
       msg::kWindowTooLarge},
  };
  for (const refused_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const args_t args = c.args();
    const hostexec::launch_log before = hostexec::launches;
    EXPECT_TRUE(fails_with(call_mex(c.nlhs, args), c.message));  // also: every handle released
    EXPECT_TRUE(nothing_launched(before));
  }
}

}  // namespace
}  // namespace torvane_test
