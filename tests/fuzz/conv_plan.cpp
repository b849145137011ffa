// Fuzzed calls of torvane_conv and torvane_convt: forward and backward
// calls with X, F, B and dY that mostly fit each other and sometimes do
// not, wrong output counts, every class and storage in every position,
// option names and values of every kind (an outsize mostly within its
// range), and a host that fails to allocate at any point. Valid calls are
// checked against the documented output sizes and, when small enough,
// against the sums straight from the definitions.
#include "conv_plan.h"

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
// Valid calls up to this many multiply-adds (the pads' zeros included)
// are run. Under the sanitizers and the comparison tracing a convolution
// matrix's copies run a thousand times slower than natively: a transposed
// convolution of 6.3 M outputs of 16 taps (0.12 s natively) took 165 s.
constexpr std::uint64_t kMaxCallWork = std::uint64_t{1} << 23;
// What an output position costs the engine's register tiles there, in
// multiply-adds, however few its terms: a convolution of one tap onto 5.5
// M outputs, nearly all in the pad, took 45 s.
constexpr std::uint64_t kPositionWork = 64;
// Sizes, strides and element counts of a call stay below 2^31.
constexpr std::uint64_t kMaxInt32 = (std::uint64_t{1} << 31) - 1;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax64 / b ? kMax64 : a * b; }

struct conv_params {
  std::uint64_t stride[3] = {1, 1, 1};
  std::uint64_t pad[6] = {0, 0, 0, 0, 0, 0};
  std::uint64_t dilation[3] = {1, 1, 1};
  std::uint64_t outsize[3] = {0, 0, 0};
  bool outsize_given = false;
  std::uint64_t pads(int d) const { return sat_add(pad[2 * d], pad[2 * d + 1]); }
};

// The extent of the dilated filter along dimension d: its taps lie
// dilation apart (a filter of size 0 has none).
std::uint64_t dilated_extent(const dims_t& f, const conv_params& p, int d) {
  return f[d] == 0 ? 0 : sat_add(sat_mul(p.dilation[d], f[d] - 1), 1);
}

// The transposed convolution's output sizes along dimension d: the smallest
// and largest that outsize may choose ((X - 1) * stride + dilated extent -
// pads, plus 0 to stride - 1). False where the pads leave no output.
bool transposed_range(const dims_t& x, const dims_t& f, const conv_params& p, int d, std::uint64_t& lo,
                      std::uint64_t& hi) {
  if (x[d] == 0 || p.stride[d] == 0) return false;
  const std::uint64_t bare = sat_add(sat_mul(x[d] - 1, p.stride[d]), dilated_extent(f, p, d));
  const std::uint64_t top = sat_add(bare, p.stride[d] - 1);
  if (top <= p.pads(d)) return false;
  lo = bare > p.pads(d) ? bare - p.pads(d) : 1;
  hi = top - p.pads(d);
  return true;
}

// An outsize value: mostly sizes within the range the other options give
// (a scalar where they agree), sometimes any value.
value pick_outsize(FuzzedDataProvider& in, const dims_t& x, const dims_t& f, const conv_params& p) {
  std::vector<double> sizes(3);
  bool in_range = in.ConsumeIntegralInRange<int>(0, 4) != 0;
  for (int d = 0; d < 3 && in_range; ++d) {
    std::uint64_t lo = 0, hi = 0;
    in_range = transposed_range(x, f, p, d, lo, hi) && hi - lo < 64;
    if (in_range) sizes[d] = static_cast<double>(lo + in.ConsumeIntegralInRange<std::uint64_t>(0, hi - lo));
  }
  if (!in_range) return pick_value(in, 3);
  if (sizes[0] == sizes[1] && sizes[1] == sizes[2] && in.ConsumeBool()) sizes.resize(1);
  return as_value(standin::make_double(sizes));
}

// Name/value pairs into plan.inputs; answers whether every pair is one the
// module accepts. outsize is an option of the transposed convolution only;
// its values are drawn last, once the other options are known.
bool pick_options(FuzzedDataProvider& in, call_plan& plan, conv_params& p, conv_function function, const dims_t& x,
                  const dims_t& f) {
  const bool transposed = function == conv_function::transposed;
  bool valid = true;
  std::vector<std::size_t> outsize_slots;
  const int pairs = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < pairs; ++i) {
    const name n = pick_name(in, {"stride", "pad", "dilation", "outsize"});
    plan.inputs.push_back(n.pa);
    if (i == pairs - 1 && in.ConsumeIntegralInRange<int>(0, 15) == 0) {
      valid = false;  // a name without value
      break;
    }
    if (transposed && n.is_char && n.text == "outsize") {
      outsize_slots.push_back(plan.inputs.size());
      plan.inputs.push_back(nullptr);
      continue;
    }
    const value v = pick_value(in, in.ConsumeBool() ? 1 : (n.text == "pad" ? 6 : 3));
    plan.inputs.push_back(v.pa);
    if (n.is_char && n.text == "stride") {
      valid = set_from(v, p.stride) && valid;
    } else if (n.is_char && n.text == "pad") {
      valid = set_from(v, p.pad) && valid;
    } else if (n.is_char && n.text == "dilation") {
      valid = set_from(v, p.dilation) && valid;
    } else {
      valid = false;
    }
  }
  for (std::size_t slot : outsize_slots) {
    const value v = pick_outsize(in, x, f, p);
    plan.inputs[slot] = v.pa;
    valid = set_from(v, p.outsize) && valid;
    p.outsize_given = true;
  }
  for (int d = 0; d < 3; ++d) valid = valid && p.stride[d] != 0 && p.dilation[d] != 0;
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

// Sizes of X and F, mostly fitting together (the maps of X those of F's
// fourth dimension, or of its fifth for the transposed convolution, whose
// X is the smaller volume), sometimes with sizes past the fifth dimension.
void pick_shapes(FuzzedDataProvider& in, conv_function function, dims_t& xdims, dims_t& fdims) {
  const auto small = [&in](std::size_t lo, std::size_t hi) { return in.ConsumeIntegralInRange<std::size_t>(lo, hi); };
  if (function == conv_function::convolution) {
    xdims = {small(1, 6), small(1, 6), small(1, 6), small(1, 3), small(0, 3)};
    fdims = {small(1, xdims[0] + 1), small(1, xdims[1] + 1), small(1, xdims[2] + 1), near(in, xdims[3]), small(0, 3)};
  } else {
    xdims = {small(1, 4), small(1, 4), small(1, 4), small(1, 3), small(0, 3)};
    fdims = {small(1, 4), small(1, 4), small(1, 4), small(0, 3), near(in, xdims[3])};
  }
  if (in.ConsumeIntegralInRange<int>(0, 9) == 0) xdims.push_back(small(0, 2));
  if (in.ConsumeIntegralInRange<int>(0, 19) == 0) fdims.push_back(small(0, 2));
  if (in.ConsumeIntegralInRange<int>(0, 19) == 0) xdims = pick_dims(in);
  if (in.ConsumeIntegralInRange<int>(0, 19) == 0) fdims = pick_dims(in);
  while (count_of(xdims) > kMaxElements) xdims[0] = 1, xdims[4] = 1;
  while (count_of(fdims) > kMaxElements) fdims[4] = 1, fdims[3] = 1;
}

template <typename T>
std::vector<T> elements(const mxArray* a) {
  return standin::values<T>(standin::is_gpu(a) ? standin::to_host(a) : a);
}

// The terms of the sums, in the convolution's roles: vol is the larger
// volume (torvane_conv's X, torvane_convt's Y) with F's C maps of its
// fourth dimension, out the smaller (torvane_conv's Y, torvane_convt's X)
// with F's M maps of its fifth. Output position o of out meets, through
// filter offset f, the 0-based coordinate o * stride - lower pad +
// f * dilation of vol.
struct geometry {
  dims_t vol, out, f;
  std::int64_t stride[3], lo[3], dilation[3];
  std::uint64_t C() const { return f[3]; }
  std::uint64_t M() const { return f[4]; }
  std::uint64_t N() const { return out[4]; }
  std::uint64_t vol_positions() const { return vol[0] * vol[1] * vol[2]; }
  std::uint64_t out_positions() const { return out[0] * out[1] * out[2]; }
  std::uint64_t work() const {
    return sat_mul(sat_mul(sat_mul(out_positions(), f[0] * f[1] * f[2]), C() * M()), N());
  }
  // The multiply-adds of a pass that gathers over the volume's positions
  // (dX, the transposed convolution's Y) or over the outputs, the larger;
  // each position counts as at least kPositionWork of them.
  std::uint64_t most_work() const {
    const std::uint64_t positions = vol_positions() > out_positions() ? vol_positions() : out_positions();
    const std::uint64_t terms = sat_mul(sat_mul(sat_mul(f[0], f[1]), f[2]), C() * M());
    return sat_mul(sat_mul(positions, terms > kPositionWork ? terms : kPositionWork), N());
  }
  // Calls fn(vol element, f element, out element) for every term; a
  // coordinate outside vol passes kPadding as its vol element.
  static constexpr std::uint64_t kPadding = ~std::uint64_t{0};
  template <typename Fn>
  void for_each_term(Fn fn) const {
    for (std::uint64_t n = 0; n < N(); ++n)
      for (std::uint64_t m = 0; m < M(); ++m)
        for (std::uint64_t o3 = 0; o3 < out[2]; ++o3)
          for (std::uint64_t o2 = 0; o2 < out[1]; ++o2)
            for (std::uint64_t o1 = 0; o1 < out[0]; ++o1)
              for (std::uint64_t c = 0; c < C(); ++c)
                for (std::uint64_t f3 = 0; f3 < f[2]; ++f3)
                  for (std::uint64_t f2 = 0; f2 < f[1]; ++f2)
                    for (std::uint64_t f1 = 0; f1 < f[0]; ++f1) {
                      const std::uint64_t o[3] = {o1, o2, o3}, fo[3] = {f1, f2, f3};
                      std::int64_t p[3];
                      bool inside = true;
                      for (int d = 0; d < 3; ++d) {
                        p[d] = static_cast<std::int64_t>(o[d]) * stride[d] - lo[d] +
                               static_cast<std::int64_t>(fo[d]) * dilation[d];
                        inside = inside && p[d] >= 0 && p[d] < static_cast<std::int64_t>(vol[d]);
                      }
                      const std::uint64_t vi =
                          !inside ? kPadding
                                  : static_cast<std::uint64_t>(p[0]) +
                                        vol[0] * (static_cast<std::uint64_t>(p[1]) +
                                                  vol[1] * (static_cast<std::uint64_t>(p[2]) + vol[2] * (c + C() * n)));
                      const std::uint64_t fi = f1 + f[0] * (f2 + f[1] * (f3 + f[2] * (c + C() * m)));
                      const std::uint64_t oi = o1 + out[0] * (o2 + out[1] * (o3 + out[2] * (m + M() * n)));
                      fn(vi, fi, oi);
                    }
  }
};

// Sums from the definition, each with the sum of its terms' magnitudes.
struct sums {
  std::vector<double> sum, magnitude;
  explicit sums(std::size_t n) : sum(n, 0.0), magnitude(n, 0.0) {}
  void add(std::size_t i, double t) {
    sum[i] += t;
    magnitude[i] += std::fabs(t);
  }
};

double vol_value(const std::vector<float>& v, std::uint64_t vi) {
  return vi == geometry::kPadding ? 0.0 : static_cast<double>(v[vi]);
}

// out(o) = sum of vol(o * stride - lower pad + f * dilation) * F(f): the
// convolution's forward pass, the transposed one's dX. A coordinate in the
// padding counts as a zero of vol, which a NaN or an infinity of F still meets.
sums volume_to_out(const geometry& g, const std::vector<float>& vol, const std::vector<float>& f, std::size_t n) {
  sums s(n);
  g.for_each_term([&](std::uint64_t vi, std::uint64_t fi, std::uint64_t oi) { s.add(oi, vol_value(vol, vi) * f[fi]); });
  return s;
}

// vol(z) = sum of F(f) * out(o) over the terms that reach z: the
// convolution's dX, the transposed one's forward pass. The padding receives nothing.
sums out_to_volume(const geometry& g, const std::vector<float>& out, const std::vector<float>& f, std::size_t n) {
  sums s(n);
  g.for_each_term([&](std::uint64_t vi, std::uint64_t fi, std::uint64_t oi) {
    if (vi != geometry::kPadding) s.add(vi, static_cast<double>(f[fi]) * out[oi]);
  });
  return s;
}

// dF(f) = sum of vol(z) * out(o): the filter gradient of both, with the
// roles of the two volumes exchanged (vol is torvane_convt's dY).
sums filter_gradient(const geometry& g, const std::vector<float>& vol, const std::vector<float>& out, std::size_t n) {
  sums s(n);
  g.for_each_term([&](std::uint64_t vi, std::uint64_t fi, std::uint64_t oi) { s.add(fi, vol_value(vol, vi) * out[oi]); });
  return s;
}

// b added to every element of map k of an array of positions x maps x instances.
void add_bias(sums& s, const std::vector<float>& b, std::uint64_t positions, std::uint64_t maps) {
  for (std::size_t i = 0; i < s.sum.size(); ++i) s.add(i, b[(i / positions) % maps]);
}

// The sum over positions and instances of each map: the bias gradient.
sums map_sums(const std::vector<float>& a, std::uint64_t positions, std::uint64_t maps, std::uint64_t instances) {
  sums s(maps);
  for (std::size_t i = 0; i < positions * maps * instances; ++i) s.add((i / positions) % maps, a[i]);
  return s;
}

// Each element compared with its sum from the definition: the sum of the
// magnitudes bounds the rounding of any summation order; sums that leave
// the single range, or that meet NaN or infinity, are not compared.
void expect_close(const std::vector<float>& got, const sums& s, const char* what) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double magnitude = s.magnitude[i];
    if (!std::isfinite(magnitude) || magnitude > 1e30) continue;
    const double tolerance = 1e-3 * magnitude + 1e-35;
    if (!(std::fabs(static_cast<double>(got[i]) - s.sum[i]) <= tolerance)) {
      fault(std::string(what) + " differs from the definition at element " + std::to_string(i) + ": " +
            std::to_string(got[i]) + " instead of " + std::to_string(s.sum[i]));
    }
  }
}

// The output sizes of a valid call, into g.vol (transposed) or g.out;
// false for a call that must be refused. dY: the sizes of a backward
// call's dY, from which the transposed convolution without outsize reads
// its own (any size in range, also where only a size above the smallest
// leaves an output). An outsize that the pads leave room for only above the smallest
// size counts as valid (a module may still refuse it).
bool output_sizes(conv_function function, const conv_params& p, geometry& g, const dims_t* dY) {
  dims_t& y = function == conv_function::transposed ? g.vol : g.out;
  const dims_t& x = function == conv_function::transposed ? g.out : g.vol;
  bool forward_has_output = true;
  y = {0, 0, 0, function == conv_function::transposed ? g.C() : g.M(), x[4]};
  for (int d = 0; d < 3; ++d) {
    if (p.stride[d] == 0 || p.stride[d] > kMaxInt32) return false;
    if (function == conv_function::convolution) {
      const std::uint64_t extent = sat_add(x[d], p.pads(d));
      if (extent < dilated_extent(g.f, p, d) || extent > kMaxInt32 || dilated_extent(g.f, p, d) > kMaxInt32) return false;
      y[d] = (extent - dilated_extent(g.f, p, d)) / p.stride[d] + 1;
      continue;
    }
    std::uint64_t lo = 0, hi = 0;
    if (!transposed_range(x, g.f, p, d, lo, hi) || sat_add(hi, p.pads(d)) > kMaxInt32 || p.pads(d) > kMaxInt32) {
      return false;
    }
    const bool no_pads_left = sat_add(sat_mul(x[d] - 1, p.stride[d]), dilated_extent(g.f, p, d)) <= p.pads(d);
    if (p.outsize_given) {
      if (p.outsize[d] < lo || p.outsize[d] > hi) return false;
      y[d] = p.outsize[d];
    } else if (dY != nullptr) {
      const std::uint64_t given = (*dY)[d];
      if (given < lo || given > hi) return false;
      y[d] = given;
    } else {
      // The forward pass takes the smallest size, which must leave one.
      forward_has_output = forward_has_output && !no_pads_left;
      y[d] = lo;
    }
  }
  return forward_has_output && count_of(y) <= kMaxInt32;
}

void plan_call(FuzzedDataProvider& in, call_plan& plan, bool backward, conv_function function) {
  const bool transposed = function == conv_function::transposed;
  dims_t xdims, fdims;
  pick_shapes(in, function, xdims, fdims);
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
  const std::size_t biases = transposed ? f5[3] : f5[4];
  dims_t bdims = {1, near(in, biases)};
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) bdims = {near(in, 1), bdims[1], near(in, 1)};
  const mxArray* B = follow(pick_data(in, mxSINGLE_CLASS, bdims));
  plan.inputs = {X, F, B};

  geometry g;
  (transposed ? g.out : g.vol) = first_five(standin::dims_of(X));
  g.f = first_five(standin::dims_of(F));
  const dims_t& x = transposed ? g.out : g.vol;
  // dY's shape follows the options: draw them first, insert dY before them.
  call_plan options;
  conv_params p;
  bool valid = pick_options(in, options, p, function, x, g.f);
  // The shapes the passes read: X's maps those of F, one bias per output map.
  const dims_t b = standin::dims_of(B);
  const std::uint64_t maps = transposed ? g.M() : g.C();
  const std::uint64_t outputs = transposed ? g.C() : g.M();
  valid = valid && x[3] == maps && b.size() >= 2 && b[1] == outputs && count_of(b) == outputs;
  for (int d = 0; d < 3; ++d) {
    g.stride[d] = static_cast<std::int64_t>(p.stride[d] > kMaxInt32 ? 0 : p.stride[d]);
    g.lo[d] = static_cast<std::int64_t>(p.pad[2 * d] > kMaxInt32 ? 0 : p.pad[2 * d]);
    // A filter of one offset along d never meets its dilation.
    g.dilation[d] = g.f[d] > 1 && p.dilation[d] <= kMaxInt32 ? static_cast<std::int64_t>(p.dilation[d]) : 1;
  }
  const mxArray* dY = nullptr;
  if (backward) {
    // A dY of the size of Y, one of the sizes outsize allows when it has
    // none, mostly; sometimes near it or of another rank.
    geometry planned = g;
    output_sizes(function, p, planned, nullptr);
    dims_t ydims = transposed ? planned.vol : planned.out;
    for (int d = 0; d < 3 && transposed && !p.outsize_given; ++d) {
      std::uint64_t lo = 0, hi = 0;
      if (transposed_range(x, g.f, p, d, lo, hi) && hi - lo < 64 && in.ConsumeBool()) {
        ydims[d] = lo + in.ConsumeIntegralInRange<std::uint64_t>(0, hi - lo);
      }
    }
    for (std::size_t& s : ydims) s = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? near(in, s) : s;
    if (in.ConsumeIntegralInRange<int>(0, 31) == 0) ydims.push_back(near(in, 1));
    // A huge output size with a 0 elsewhere is still no shape to build.
    bool buildable = count_of(ydims) <= kMaxElements;
    for (std::size_t s : ydims) buildable = buildable && s <= kMaxElements;
    if (!buildable) ydims = {1, 1};
    dY = follow(pick_data(in, mxSINGLE_CLASS, ydims));
    plan.inputs.push_back(dY);
    const dims_t given = standin::dims_of(dY);
    const dims_t given5 = first_five(given);
    valid = output_sizes(function, p, g, &given5) && valid;
    // dY holds exactly the outputs: sizes past the fifth must be 1.
    valid = valid && host_dims(given) == host_dims(transposed ? g.vol : g.out);
  } else {
    valid = output_sizes(function, p, g, nullptr) && valid;
  }
  plan.inputs.insert(plan.inputs.end(), options.inputs.begin(), options.inputs.end());

  for (const mxArray* a : plan.inputs) {
    if (a == X || a == F || a == B || a == dY) {
      valid = valid && real_of_class(a, mxSINGLE_CLASS) && standin::is_gpu(a) == gpu;
    }
  }
  plan.can_succeed = plan.can_succeed && valid;
  if (!valid) return;  // a call that succeeds must at least be of the planned sizes

  plan.too_slow = g.most_work() > kMaxCallWork;
  const std::uint64_t vol_positions = g.vol_positions(), out_positions = g.out_positions();
  const auto small_enough = [g] { return g.work() <= kMaxReferenceWork; };
  if (!backward) {
    plan.outputs = {{mxSINGLE_CLASS, gpu, transposed ? g.vol : g.out}};
    plan.check_values = [=](const std::vector<mxArray*>& out) {
      if (!small_enough()) return;
      const std::vector<float> xv = elements<float>(X), fv = elements<float>(F), bv = elements<float>(B);
      const std::vector<float> yv = elements<float>(out[0]);
      sums s = transposed ? out_to_volume(g, xv, fv, yv.size()) : volume_to_out(g, xv, fv, yv.size());
      add_bias(s, bv, transposed ? vol_positions : out_positions, transposed ? g.C() : g.M());
      expect_close(yv, s, "Y");
    };
  } else {
    plan.outputs = {{mxSINGLE_CLASS, gpu, standin::dims_of(X)},
                    {mxSINGLE_CLASS, gpu, standin::dims_of(F)},
                    {mxSINGLE_CLASS, gpu, standin::dims_of(B)}};
    plan.check_values = [=](const std::vector<mxArray*>& out) {
      if (!small_enough()) return;
      const std::vector<float> xv = elements<float>(X), fv = elements<float>(F), dyv = elements<float>(dY);
      const std::vector<float> dx = elements<float>(out[0]), df = elements<float>(out[1]), db = elements<float>(out[2]);
      if (transposed) {
        expect_close(dx, volume_to_out(g, dyv, fv, dx.size()), "dX");
        expect_close(df, filter_gradient(g, dyv, xv, df.size()), "dF");
        expect_close(db, map_sums(dyv, vol_positions, g.C(), g.N()), "dB");
      } else {
        expect_close(dx, out_to_volume(g, dyv, fv, dx.size()), "dX");
        expect_close(df, filter_gradient(g, xv, dyv, df.size()), "dF");
        expect_close(db, map_sums(dyv, out_positions, g.M(), g.N()), "dB");
      }
    };
  }
}

}  // namespace

int fuzz_conv_input(const std::uint8_t* data, std::size_t size, conv_function function) {
  FuzzedDataProvider in(data, size);
  standin::reset();
  standin::memory_limit(kHostMemory);
  call_plan plan;
  const int form = in.ConsumeIntegralInRange<int>(0, 19);
  if (form < 9) {
    plan.nlhs = 1;
    plan_call(in, plan, false, function);
  } else if (form < 18) {
    plan.nlhs = 3;
    plan_call(in, plan, true, function);
  } else {
    // No valid output count: 0 (a statement), 2 or 4, with the inputs of either pass.
    plan.nlhs = in.PickValueInArray({0, 2, 4});
    plan_call(in, plan, in.ConsumeBool(), function);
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
  } else if (plan.too_slow) {
    standin::reset();
    return 0;
  }
  run_and_check(in, plan);
  standin::reset();
  return 0;
}

}  // namespace fuzz
