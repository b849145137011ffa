// Fuzz target of torvane_conv: forward and backward calls with X, F, B and
// dY that mostly fit each other and sometimes do not, wrong output counts,
// every class and storage in every position, option names and values of
// every kind, and a host that fails to allocate at any point. Valid calls
// are checked against the documented output sizes and, when small enough,
// against the convolution summed straight from its definition.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>

#include "fuzz_call.h"
#include "fuzz_values.h"

namespace fuzz {
namespace {

constexpr std::size_t kHostMemory = std::size_t{64} << 20;
// Reference sums up to this many multiply-adds per pass are checked.
constexpr std::uint64_t kMaxReferenceWork = 2000000;

struct conv_params {
  std::uint64_t stride[3] = {1, 1, 1};
  std::uint64_t pad[6] = {0, 0, 0, 0, 0, 0};
};

bool pick_options(FuzzedDataProvider& in, call_plan& plan, conv_params& p) {
  bool valid = true;
  const int pairs = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < pairs; ++i) {
    const name n = pick_name(in, {"stride", "pad"});
    plan.inputs.push_back(n.pa);
    if (i == pairs - 1 && in.ConsumeIntegralInRange<int>(0, 15) == 0) return false;  // a name without value
    const value v = pick_value(in, in.ConsumeBool() ? 1 : (n.text == "pad" ? 6 : 3));
    plan.inputs.push_back(v.pa);
    if (n.is_char && n.text == "stride") {
      valid = set_from(v, p.stride) && valid;
    } else if (n.is_char && n.text == "pad") {
      valid = set_from(v, p.pad) && valid;
    } else {
      valid = false;
    }
  }
  for (std::uint64_t s : p.stride) valid = valid && s != 0;
  return valid;
}

// A size near another: mostly the same, sometimes one off or anything.
std::size_t near(FuzzedDataProvider& in, std::size_t s) {
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return s + 1;
    case 1:
      return s > 0 ? s - 1 : 0;
    case 2:
      return in.ConsumeIntegralInRange<std::size_t>(0, 6);
    default:
      return s;
  }
}

// Sizes of X and F, mostly fitting together, sometimes with sizes past the
// fifth dimension.
void pick_shapes(FuzzedDataProvider& in, dims_t& xdims, dims_t& fdims) {
  const auto small = [&in](std::size_t lo, std::size_t hi) { return in.ConsumeIntegralInRange<std::size_t>(lo, hi); };
  xdims = {small(1, 6), small(1, 6), small(1, 6), small(1, 3), small(0, 3)};
  fdims = {small(1, xdims[0] + 1), small(1, xdims[1] + 1), small(1, xdims[2] + 1), near(in, xdims[3]), small(0, 3)};
  if (in.ConsumeIntegralInRange<int>(0, 9) == 0) xdims.push_back(small(0, 2));
  if (in.ConsumeIntegralInRange<int>(0, 19) == 0) fdims.push_back(small(0, 2));
  if (in.ConsumeIntegralInRange<int>(0, 19) == 0) xdims = pick_dims(in);
  if (in.ConsumeIntegralInRange<int>(0, 19) == 0) fdims = pick_dims(in);
  while (count_of(xdims) > kMaxElements) xdims[0] = 1, xdims[4] = 1;
  while (count_of(fdims) > kMaxElements) fdims[4] = 1, fdims[3] = 1;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

template <typename T>
std::vector<T> elements(const mxArray* a) {
  return standin::values<T>(standin::is_gpu(a) ? standin::to_host(a) : a);
}

// One element compared with its sum from the definition: the sum of the
// magnitudes bounds the rounding of any summation order; sums that leave
// the single range, or that meet NaN or infinity, are not compared.
void expect_close(float got, double sum, double magnitude, const char* what, std::size_t at) {
  if (!std::isfinite(magnitude) || magnitude > 1e30) return;
  const double tolerance = 1e-3 * magnitude + 1e-35;
  if (!(std::fabs(static_cast<double>(got) - sum) <= tolerance)) {
    fault(std::string(what) + " differs from the definition at element " + std::to_string(at) + ": " +
          std::to_string(got) + " instead of " + std::to_string(sum));
  }
}

// The geometry of a valid call, 0-based: output y of dimension d reads X at
// y * stride - lower pad + f.
struct geometry {
  dims_t x, f, y;
  std::int64_t stride[3], lo[3];
  std::uint64_t C() const { return x[3]; }
  std::uint64_t N() const { return x[4]; }
  std::uint64_t M() const { return f[4]; }
  std::uint64_t work() const {
    return y[0] * y[1] * y[2] * f[0] * f[1] * f[2] * C() * M() * N();
  }
  // Calls fn(x element, f element, y element) for every term of the sum;
  // a window position in the padding passes kPadding as its x element: it
  // counts as a zero of X, which a NaN or an infinity of F still meets.
  static constexpr std::uint64_t kPadding = ~std::uint64_t{0};
  template <typename Fn>
  void for_each_term(Fn fn) const {
    for (std::uint64_t n = 0; n < N(); ++n)
      for (std::uint64_t m = 0; m < M(); ++m)
        for (std::uint64_t o3 = 0; o3 < y[2]; ++o3)
          for (std::uint64_t o2 = 0; o2 < y[1]; ++o2)
            for (std::uint64_t o1 = 0; o1 < y[0]; ++o1)
              for (std::uint64_t c = 0; c < C(); ++c)
                for (std::uint64_t f3 = 0; f3 < f[2]; ++f3)
                  for (std::uint64_t f2 = 0; f2 < f[1]; ++f2)
                    for (std::uint64_t f1 = 0; f1 < f[0]; ++f1) {
                      const std::int64_t p[3] = {static_cast<std::int64_t>(o1) * stride[0] - lo[0] + static_cast<std::int64_t>(f1),
                                                 static_cast<std::int64_t>(o2) * stride[1] - lo[1] + static_cast<std::int64_t>(f2),
                                                 static_cast<std::int64_t>(o3) * stride[2] - lo[2] + static_cast<std::int64_t>(f3)};
                      bool inside = true;
                      for (int d = 0; d < 3; ++d) inside = inside && p[d] >= 0 && p[d] < static_cast<std::int64_t>(x[d]);
                      const std::uint64_t xi =
                          !inside ? kPadding
                                  : static_cast<std::uint64_t>(p[0]) +
                                        x[0] * (static_cast<std::uint64_t>(p[1]) +
                                                x[1] * (static_cast<std::uint64_t>(p[2]) + x[2] * (c + C() * n)));
                      const std::uint64_t fi = f1 + f[0] * (f2 + f[1] * (f3 + f[2] * (c + C() * m)));
                      const std::uint64_t yi = o1 + y[0] * (o2 + y[1] * (o3 + y[2] * (m + M() * n)));
                      fn(xi, fi, yi);
                    }
  }
};

void plan_call(FuzzedDataProvider& in, call_plan& plan, bool backward) {
  dims_t xdims, fdims;
  pick_shapes(in, xdims, fdims);
  const mxArray* X = pick_data(in, mxSINGLE_CLASS, xdims);
  const bool gpu = standin::is_gpu(X);
  const auto follow = [&](const mxArray* a) {
    // Mostly on X's device.
    const bool move =
        gpu && !standin::is_gpu(a) && real_of_class(a, mxSINGLE_CLASS) && in.ConsumeIntegralInRange<int>(0, 7) != 0;
    return move ? standin::to_gpu(a) : a;
  };
  const mxArray* F = follow(pick_data(in, mxSINGLE_CLASS, fdims));
  const dims_t f5 = first_five(fdims);
  dims_t bdims = {1, near(in, f5[4])};
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) bdims = {near(in, 1), bdims[1], near(in, 1)};
  const mxArray* B = follow(pick_data(in, mxSINGLE_CLASS, bdims));
  plan.inputs = {X, F, B};

  conv_params p;
  geometry g;
  g.x = first_five(standin::dims_of(X));
  g.f = first_five(standin::dims_of(F));
  g.y = {0, 0, 0, g.f[4], g.x[4]};
  // dY's shape follows the options: draw them first, insert dY before them.
  call_plan options;
  const bool options_valid = pick_options(in, options, p);
  for (int d = 0; d < 3; ++d) {
    const std::uint64_t extent = sat_add(sat_add(g.x[d], p.pad[2 * d]), p.pad[2 * d + 1]);
    if (extent >= g.f[d] && p.stride[d] != 0) g.y[d] = (extent - g.f[d]) / p.stride[d] + 1;
    g.stride[d] = static_cast<std::int64_t>(p.stride[d]);
    g.lo[d] = static_cast<std::int64_t>(p.pad[2 * d]);
  }
  const mxArray* dY = nullptr;
  if (backward) {
    dims_t ydims = g.y;
    for (std::size_t& s : ydims) s = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? near(in, s) : s;
    if (in.ConsumeIntegralInRange<int>(0, 31) == 0) ydims.push_back(near(in, 1));
    // A huge output size with a 0 elsewhere is still no shape to build.
    bool buildable = count_of(ydims) <= kMaxElements;
    for (std::size_t s : ydims) buildable = buildable && s <= kMaxElements;
    if (!buildable) ydims = {1, 1};
    dY = follow(pick_data(in, mxSINGLE_CLASS, ydims));
    plan.inputs.push_back(dY);
  }
  plan.inputs.insert(plan.inputs.end(), options.inputs.begin(), options.inputs.end());

  bool valid = options_valid;
  for (const mxArray* a : plan.inputs) {
    if (a == X || a == F || a == B || a == dY) {
      valid = valid && real_of_class(a, mxSINGLE_CLASS) && standin::is_gpu(a) == gpu;
    }
  }
  plan.can_succeed = plan.can_succeed && valid;

  if (!backward) {
    plan.outputs = {{mxSINGLE_CLASS, gpu, g.y}};
    plan.check_values = [X, F, B, g](const std::vector<mxArray*>& out) {
      if (g.work() > kMaxReferenceWork) return;
      const std::vector<float> xv = elements<float>(X), fv = elements<float>(F), bv = elements<float>(B);
      const std::vector<float> yv = elements<float>(out[0]);
      std::vector<double> sum(yv.size(), 0.0), magnitude(yv.size(), 0.0);
      for (std::size_t i = 0; i < yv.size(); ++i) {
        const std::size_t m = (i / (g.y[0] * g.y[1] * g.y[2])) % g.M();
        sum[i] = bv[m];
        magnitude[i] = std::fabs(static_cast<double>(bv[m]));
      }
      g.for_each_term([&](std::uint64_t xi, std::uint64_t fi, std::uint64_t yi) {
        const double t = (xi == geometry::kPadding ? 0.0 : static_cast<double>(xv[xi])) * fv[fi];
        sum[yi] += t;
        magnitude[yi] += std::fabs(t);
      });
      for (std::size_t i = 0; i < yv.size(); ++i) expect_close(yv[i], sum[i], magnitude[i], "Y", i);
    };
  } else {
    plan.outputs = {{mxSINGLE_CLASS, gpu, standin::dims_of(X)},
                    {mxSINGLE_CLASS, gpu, standin::dims_of(F)},
                    {mxSINGLE_CLASS, gpu, standin::dims_of(B)}};
    plan.check_values = [X, F, dY, g](const std::vector<mxArray*>& out) {
      if (g.work() > kMaxReferenceWork) return;
      const std::vector<float> xv = elements<float>(X), fv = elements<float>(F), dyv = elements<float>(dY);
      const std::vector<float> dx = elements<float>(out[0]), df = elements<float>(out[1]), db = elements<float>(out[2]);
      std::vector<double> sx(dx.size(), 0.0), mx(dx.size(), 0.0), sf(df.size(), 0.0), mf(df.size(), 0.0);
      g.for_each_term([&](std::uint64_t xi, std::uint64_t fi, std::uint64_t yi) {
        const double tf = (xi == geometry::kPadding ? 0.0 : static_cast<double>(xv[xi])) * dyv[yi];
        sf[fi] += tf;
        mf[fi] += std::fabs(tf);
        if (xi == geometry::kPadding) return;  // the padding receives nothing
        const double tx = static_cast<double>(fv[fi]) * dyv[yi];
        sx[xi] += tx;
        mx[xi] += std::fabs(tx);
      });
      std::vector<double> sb(db.size(), 0.0), mb(db.size(), 0.0);
      const std::uint64_t P = g.y[0] * g.y[1] * g.y[2];
      for (std::size_t i = 0; i < P * g.M() * g.N(); ++i) {
        const std::size_t m = (i / P) % g.M();
        sb[m] += dyv[i];
        mb[m] += std::fabs(static_cast<double>(dyv[i]));
      }
      for (std::size_t i = 0; i < dx.size(); ++i) expect_close(dx[i], sx[i], mx[i], "dX", i);
      for (std::size_t i = 0; i < df.size(); ++i) expect_close(df[i], sf[i], mf[i], "dF", i);
      for (std::size_t i = 0; i < db.size(); ++i) expect_close(db[i], sb[i], mb[i], "dB", i);
    };
  }
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  FuzzedDataProvider in(data, size);
  standin::reset();
  standin::memory_limit(kHostMemory);
  call_plan plan;
  const int form = in.ConsumeIntegralInRange<int>(0, 19);
  if (form < 9) {
    plan.nlhs = 1;
    plan_call(in, plan, false);
  } else if (form < 18) {
    plan.nlhs = 3;
    plan_call(in, plan, true);
  } else {
    // No valid output count: 0 (a statement), 2 or 4, with the inputs of either pass.
    plan.nlhs = in.PickValueInArray({0, 2, 4});
    plan_call(in, plan, in.ConsumeBool());
    plan.can_succeed = false;
  }
  if (in.ConsumeIntegralInRange<int>(0, 30) == 0) {
    // Too few inputs for the pass.
    plan.inputs.resize(in.ConsumeIntegralInRange<std::size_t>(0, 2));
    plan.can_succeed = false;
  }
  if (!plan.can_succeed) {
    plan.outputs.clear();
    plan.check_values = nullptr;
  }
  run_and_check(in, plan);
  standin::reset();
  return 0;
}
