// Fuzz target of torvane: forward and backward calls, the older backward
// form, wrong output counts, every class and storage in every position,
// option names and values of every kind, foreign index arrays, and a host
// that fails to allocate at any point. Valid calls are checked against the
// documented output sizes and, element by element, against the index
// convention (forward) and the plain scatter-add (backward).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "fuzz_call.h"
#include "fuzz_values.h"

namespace fuzz {
namespace {

constexpr std::size_t kHostMemory = std::size_t{64} << 20;

struct pool_params {
  std::uint64_t pool[3] = {2, 2, 2};
  std::uint64_t stride[3] = {2, 2, 2};
  std::uint64_t pad[6] = {0, 0, 0, 0, 0, 0};
};

// Name/value pairs; answers whether every pair is one the module accepts.
bool pick_options(FuzzedDataProvider& in, call_plan& plan, pool_params& p) {
  bool valid = true;
  const int pairs = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < pairs; ++i) {
    const name n = pick_name(in, {"pool", "stride", "pad"});
    plan.inputs.push_back(n.pa);
    if (i == pairs - 1 && in.ConsumeIntegralInRange<int>(0, 15) == 0) return false;  // a name without value
    const std::size_t usual = n.text == "pad" ? 6 : 3;
    const value v = pick_value(in, in.ConsumeBool() ? 1 : usual);
    plan.inputs.push_back(v.pa);
    if (n.is_char && n.text == "pool") {
      valid = set_from(v, p.pool) && valid;
    } else if (n.is_char && n.text == "stride") {
      valid = set_from(v, p.stride) && valid;
    } else if (n.is_char && n.text == "pad") {
      valid = set_from(v, p.pad) && valid;
    } else {
      valid = false;
    }
  }
  for (int d = 0; d < 3; ++d) {
    const std::uint64_t lo = p.pad[2 * d];
    const std::uint64_t hi = p.pad[2 * d + 1];
    if (lo >= p.pool[d] || hi >= p.pool[d] - lo || p.stride[d] == 0) valid = false;
  }
  return valid;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The elements of a host array or a gpuArray, on the host.
template <typename T>
std::vector<T> elements(const mxArray* a) {
  const mxArray* host = standin::is_gpu(a) ? standin::to_host(a) : a;
  return standin::values<T>(host);
}

bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

void plan_forward(FuzzedDataProvider& in, call_plan& plan) {
  const dims_t xdims = pick_dims(in);
  const mxArray* X = pick_data(in, mxSINGLE_CLASS, xdims);
  plan.inputs.push_back(X);
  pool_params p;
  const bool options_valid = pick_options(in, plan, p);
  plan.can_succeed = plan.can_succeed && options_valid && real_of_class(X, mxSINGLE_CLASS);

  const dims_t x = first_five(standin::dims_of(X));
  dims_t y = {0, 0, 0, x[3], x[4]};
  for (int d = 0; d < 3; ++d) {
    const std::uint64_t extent = sat_add(sat_add(x[d], p.pad[2 * d]), p.pad[2 * d + 1]);
    if (extent >= p.pool[d] && p.stride[d] != 0) y[d] = (extent - p.pool[d]) / p.stride[d] + 1;
  }
  const bool gpu = standin::is_gpu(X);
  plan.outputs = {{mxSINGLE_CLASS, gpu, y}, {mxINT32_CLASS, gpu, y}};
  // Every index names an element of the slice its output belongs to, and
  // Y carries that element; a window that chose nothing carries -1e20, -42.
  plan.check_values = [X, x](const std::vector<mxArray*>& out) {
    const std::vector<float> xv = elements<float>(X);
    const std::vector<float> yv = elements<float>(out[0]);
    const std::vector<std::int32_t> iv = elements<std::int32_t>(out[1]);
    const dims_t y5 = first_five(standin::dims_of(out[0]));
    const std::size_t per_slice = y5[0] * y5[1] * y5[2];
    const std::size_t volume = x[0] * x[1] * x[2];
    for (std::size_t o = 0; o < yv.size(); ++o) {
      if (iv[o] == -42) {
        if (yv[o] != -1e20f) fault("a window that chose nothing carries " + std::to_string(yv[o]));
        continue;
      }
      const std::size_t k = o / per_slice;
      const auto at = static_cast<std::size_t>(iv[o]) - 1;
      if (iv[o] < 1 || at < k * volume || at >= (k + 1) * volume) {
        fault("index " + std::to_string(iv[o]) + " outside slice " + std::to_string(k));
      }
      if (!same_float(yv[o], xv[at])) fault("Y differs from X(ind) at output " + std::to_string(o));
    }
  };
}

void plan_backward(FuzzedDataProvider& in, call_plan& plan) {
  const dims_t ydims = pick_dims(in);
  const mxArray* dY = pick_data(in, mxSINGLE_CLASS, ydims);
  const dims_t idims = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? pick_dims(in) : ydims;
  const mxArray* ind = in.ConsumeIntegralInRange<int>(0, 9) == 0
                           ? pick_data(in, mxINT32_CLASS, idims)
                           : pick_indices(in, idims, in.ConsumeIntegralInRange<std::size_t>(0, 300));
  if (standin::is_gpu(dY) && !standin::is_gpu(ind) && !mxIsSparse(ind) && in.ConsumeIntegralInRange<int>(0, 7) != 0) {
    ind = standin::to_gpu(ind);
  }
  plan.inputs = {dY, ind};
  plan.can_succeed = plan.can_succeed && real_of_class(dY, mxSINGLE_CLASS) && real_of_class(ind, mxINT32_CLASS) &&
                     standin::is_gpu(dY) == standin::is_gpu(ind) &&
                     mxGetNumberOfElements(dY) == mxGetNumberOfElements(ind);

  // The third input: szX, nothing (the older form), or an option name.
  bool sized = false;
  dims_t xdims(5, 1);
  const int third = in.ConsumeIntegralInRange<int>(0, 3);
  if (third <= 1) {
    const value szX = pick_value(in, in.ConsumeIntegralInRange<std::size_t>(3, 5));
    plan.inputs.push_back(szX.pa);
    if (mxIsChar(szX.pa)) {
      plan.can_succeed = false;  // read as an option name; no more arguments are planned for it
    } else {
      sized = true;
      plan.can_succeed = plan.can_succeed && szX.plain && szX.values.size() >= 3 && szX.values.size() <= 5;
      for (std::size_t d = 0; d < szX.values.size() && d < 5; ++d) xdims[d] = to_u64(szX.values[d]);
    }
  }
  pool_params p;
  plan.can_succeed = pick_options(in, plan, p) && plan.can_succeed;
  if (!sized) {
    const dims_t z = first_five(standin::dims_of(dY));
    for (int d = 0; d < 3; ++d) {
      const std::uint64_t tail = p.pool[d] - p.pad[2 * d] - p.pad[2 * d + 1];
      xdims[d] = z[d] == 0 ? 0 : (z[d] - 1) * p.stride[d] + tail;
    }
    xdims[3] = z[3];
    xdims[4] = z[4];
  }
  plan.outputs = {{mxSINGLE_CLASS, standin::is_gpu(dY), xdims}};
  // dX(ind(i)) += dY(i) in increasing i, indices outside dX skipped.
  plan.check_values = [dY, ind](const std::vector<mxArray*>& out) {
    const std::vector<float> dy = elements<float>(dY);
    const std::vector<std::int32_t> iv = elements<std::int32_t>(ind);
    const std::vector<float> dx = elements<float>(out[0]);
    std::vector<float> want(dx.size(), 0.0f);
    for (std::size_t i = 0; i < dy.size(); ++i) {
      const auto at = static_cast<std::uint32_t>(iv[i]) - 1u;
      if (at < want.size()) want[at] += dy[i];
    }
    for (std::size_t j = 0; j < dx.size(); ++j) {
      if (!same_float(dx[j], want[j])) fault("dX differs from the scatter-add at element " + std::to_string(j));
    }
  };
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
    plan.nlhs = 2;
    plan_forward(in, plan);
  } else if (form < 18) {
    plan.nlhs = 1;
    plan_backward(in, plan);
  } else {
    // No valid output count: 0 (a statement), 3 or 4; with some inputs or none.
    plan.nlhs = in.PickValueInArray({0, 3, 4});
    plan.can_succeed = false;
    if (in.ConsumeBool()) plan_forward(in, plan);
    plan.can_succeed = false;
    plan.outputs.clear();
  }
  if (in.ConsumeIntegralInRange<int>(0, 30) == 0) {
    plan.inputs.clear();  // no input at all
    plan.can_succeed = false;
  }
  if (!plan.can_succeed) plan.outputs.resize(0);
  run_and_check(in, plan);
  standin::reset();
  return 0;
}
