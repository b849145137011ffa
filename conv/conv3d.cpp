#include "conv/conv3d.h"

#include "array/size_limits.h"
#include "conv/conv3d_ex.h"

using torvane::add_sat;

conv3d::conv3d() : call_type(FPROP), pad{0, 0, 0, 0, 0, 0}, stride{1, 1, 1} {}

void conv3d::copy_from(const conv3d& other) {
  for (int i = 0; i < 6; ++i) pad[i] = other.pad[i];
  for (int i = 0; i < 3; ++i) stride[i] = other.stride[i];
  F = other.F;
  dF = other.dF;
  B = other.B;
  dB = other.dB;
  X = other.X;
  dX = other.dX;
  Y = other.Y;
  dY = other.dY;
  call_type = other.call_type;
}

// Both passes read F as K x M and B as M values: an F with other input
// maps than X, or a B of another count, would make them read outside.
void conv3d::check_shapes() const {
  if (F.get_size(3) != X.get_size(3)) {
    throw conv3d_ex("#feature maps of F and X should match: size(F,4)==size(X,4).");
  }
  if (F.get_size(4) != B.get_size(1)) {
    throw conv3d_ex("#Bias should match the output feature map: size(F,5)==size(B,2).");
  }
  if (B.get_numel() != F.get_size(4)) throw conv3d_ex("B must be a 1 x M row of biases, M = size(F,5).");
}

void conv3d::output_dims(dims5_t out) const {
  check_shapes();
  for (int i = 0; i < 3; ++i) {
    // Saturating: a huge pad cannot wrap into a small padded extent.
    const std::uint64_t extent = add_sat(add_sat(X.get_size(i), pad[2 * i]), pad[2 * i + 1]);
    if (extent < F.get_size(i)) throw conv3d_ex("Filter size should not be greater than feature map size.");
  }
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t extent = add_sat(add_sat(X.get_size(i), pad[2 * i]), pad[2 * i + 1]);
    if (extent > torvane::kMaxInt32 || stride[i] > torvane::kMaxInt32) {
      throw conv3d_ex(torvane::kParameterTooLarge);
    }
    out[i] = (extent - F.get_size(i)) / stride[i] + 1;
  }
  out[3] = F.get_size(4);
  out[4] = X.get_size(4);
  // Every array of a call holds fewer than 2^31 elements; the product
  // saturates, so a huge output cannot wrap into a small one.
  std::uint64_t numel = 1;
  for (int d = 0; d < 5; ++d) numel = torvane::mul_sat(numel, out[d]);
  if (numel > torvane::kMaxInt32 || X.get_numel() > torvane::kMaxInt32) throw conv3d_ex(torvane::kArrayTooLarge);
}

bool conv3d::is_fully_connected() const {
  for (int i = 0; i < 3; ++i) {
    if (X.get_size(i) != F.get_size(i)) return false;
  }
  for (std::uint64_t p : pad) {
    if (p != 0) return false;
  }
  return true;
}

void conv3d::create_Y() {
  dims5_t dims;
  output_dims(dims);
  Y.set_pa(create_5d_single(dims, X.get_dev()));
}

void conv3d::check_dY() const {
  dims5_t dims;
  output_dims(dims);
  // Sizes past the fifth count too (they must be 1): dY holds exactly the outputs.
  const std::uint64_t ndims = dY.get_ndims() > 5 ? dY.get_ndims() : 5;
  for (std::uint64_t d = 0; d < ndims; ++d) {
    if (dY.get_size(d) != (d < 5 ? dims[d] : 1)) {
      throw conv3d_ex("In bprop(): size(dzdY) is inconsistent with X and F.");
    }
  }
}

void conv3d::create_dX() { dX.set_pa(X.create_zeros_same_size(mxSINGLE_CLASS)); }
void conv3d::create_unwritten_dX() { dX.set_pa(X.create_same_size(mxSINGLE_CLASS)); }
void conv3d::create_dF() { dF.set_pa(F.create_zeros_same_size(mxSINGLE_CLASS)); }
void conv3d::create_dB() { dB.set_pa(B.create_zeros_same_size(mxSINGLE_CLASS)); }

std::uint64_t get_vol_numel(const dev_array_t& a) { return a.get_size(0) * a.get_size(1) * a.get_size(2); }

float* get_instance_data(const dev_array_t& a, std::uint64_t k) {
  return static_cast<float*>(a.get_data()) + k * get_vol_numel(a) * a.get_size(3);
}
