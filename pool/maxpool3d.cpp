/*
 * Checks the sizes of a pooling call and creates its output arrays, for both directions. Going
 * forward, create_Y must run before create_ind, which copies Y's shape, and before window(), which
 * narrows sizes that create_Y has bounded. Going backward, the two checks on dY and ind come
 * first, then create_dX works back from dY's shape to a size for dX. A failed check leaves by
 * throwing mp3d_ex.
 */
#include "pool/maxpool3d.h"

#include "array/size_limits.h"
#include "pool/mp3d_ex.h"

namespace {

using torvane::add_sat;
using torvane::mul_sat;

// Padded extents saturate instead of wrapping.
std::uint64_t padded_extent(const maxpool3d& op, std::uint64_t x, int d) {
  return add_sat(add_sat(x, op.pad[2 * d]), op.pad[2 * d + 1]);
}

void check_parameter_range(std::uint64_t v) {
  if (v > kMaxElements) throw mp3d_ex(torvane::kParameterTooLarge);
}

}  // namespace

void check_element_count(std::uint64_t n) {
  if (n > kMaxElements) throw mp3d_ex(torvane::kArrayTooLarge);
}

void check_element_count(const dims5_t dims) {
  std::uint64_t numel = 1;
  for (int d = 0; d < 5; ++d) numel = mul_sat(numel, dims[d]);
  check_element_count(numel);
  // An empty array can still carry a huge size, which a host cannot keep.
  for (int d = 0; d < 5; ++d) {
    if (dims[d] > kMaxElements) throw mp3d_ex(torvane::kSizeTooLarge);
  }
}

maxpool3d::maxpool3d() : call_type(FPROP), pad{0, 0, 0, 0, 0, 0}, pool{2, 2, 2}, stride{2, 2, 2} {}

// The host pass builds itself from a configured operator through this copy, so a new field must be
// added here too, or the pass would not receive its value.
void maxpool3d::copy_from(const maxpool3d& other) {
  for (int i = 0; i < 6; ++i) pad[i] = other.pad[i];
  for (int i = 0; i < 3; ++i) {
    pool[i] = other.pool[i];
    stride[i] = other.stride[i];
  }
  ind = other.ind;
  X = other.X;
  dX = other.dX;
  Y = other.Y;
  dY = other.dY;
  call_type = other.call_type;
}

void maxpool3d::create_Y() {
  dims5_t ydims;
  for (int d = 0; d < 3; ++d) {
    // Must hold before the unsigned subtraction below, which would otherwise wrap to a huge output
    // size.
    if (padded_extent(*this, X.get_size(d), d) < pool[d]) {
      throw mp3d_ex("pooling window size should not be greater than feature map size.");
    }
  }
  check_element_count(X.get_numel());
  for (int d = 0; d < 3; ++d) {
    const std::uint64_t extent = padded_extent(*this, X.get_size(d), d);
    // This also bounds pool and the lower pad, since neither exceeds the extent here; window()
    // relies on it for its casts.
    check_parameter_range(extent);
    check_parameter_range(stride[d]);
    // Size 5 with pads 1 and 1, pool 3 and stride 2 gives (7 - 3) / 2 + 1 = 3; a remainder is
    // dropped, so size 6 gives 3 as well.
    ydims[d] = (extent - pool[d]) / stride[d] + 1;
  }
  ydims[3] = X.get_size(3);
  ydims[4] = X.get_size(4);
  Y.set_pa(create_5d_single(ydims, X.get_dev()));
}

void maxpool3d::create_ind() { ind.set_pa(Y.create_same_size(mxINT32_CLASS)); }

void maxpool3d::check_dY_ind_dev() const {
  if (dY.get_dev() != ind.get_dev()) {
    throw mp3d_ex("In bprop(): dY and ind must be both gpuArray or CPU mxArray.\n");
  }
}

void maxpool3d::check_dY_ind_numel() const {
  check_element_count(dY.get_numel());
  // The backward pass reads dY and ind with one shared position, so their counts must match even
  // though their shapes are not compared.
  if (ind.get_numel() != dY.get_numel()) {
    throw mp3d_ex("In bprop(): ind must have as many elements as dY.");
  }
}

void maxpool3d::create_dX() {
  // Zero dimensions mean that no dX was given; one already set is kept as it is.
  if (dX.get_ndims() != 0) return;
  dims5_t xdims;
  for (int d = 0; d < 3; ++d) {
    const std::uint64_t z = dY.get_size(d);
    // The smallest extent that yields z windows; an empty dY dimension
    // yields an empty dX dimension instead of a wrapped-around size.
    const std::uint64_t tail = pool[d] - pad[2 * d] - pad[2 * d + 1];  // >= 1 after the pad check
    // With 3 outputs, stride 2, pool 3 and pads 1 and 1, this gives 2 * 2 + 1 = 5, even if the
    // forward input had size 6.
    xdims[d] = z == 0 ? 0 : add_sat(mul_sat(z - 1, stride[d]), tail);
  }
  xdims[3] = dY.get_size(3);
  xdims[4] = dY.get_size(4);
  check_element_count(xdims);
  create_dX(xdims);
}

void maxpool3d::create_dX(const dims5_t dims) {
  // Both passes write every element of dX when there are gradients to
  // route; without any, it stays as created.
  if (dY.get_numel() != 0) {
    dX.set_pa(create_5d_single(dims, dY.get_dev()));
  } else {
    dX.set_pa(create_zeros_5d_single(dims, dY.get_dev()));
  }
}

pool_window maxpool3d::window() const {
  pool_window w{};
  for (int d = 0; d < 3; ++d) {
    w.x[d] = static_cast<std::int32_t>(X.get_size(d));
    w.y[d] = static_cast<std::int32_t>(Y.get_size(d));
    w.pool[d] = static_cast<std::int32_t>(pool[d]);
    w.stride[d] = static_cast<std::int32_t>(stride[d]);
    w.lo[d] = static_cast<std::int32_t>(pad[2 * d]);
  }
  return w;
}
