#include "conv/conv3d.h"

#include <cstdio>

#include "array/size_limits.h"
#include "conv/conv3d_ex.h"
#include "conv/conv_refusals.h"

using torvane::add_sat;
using torvane::mul_sat;

conv3d::conv3d()
    : call_type(FPROP),
      pad{0, 0, 0, 0, 0, 0},
      stride{1, 1, 1},
      dilation{1, 1, 1},
      transposed(false),
      outsize_given(false),
      outsize{0, 0, 0} {}

void conv3d::copy_from(const conv3d& other) {
  for (int i = 0; i < 6; ++i) pad[i] = other.pad[i];
  for (int i = 0; i < 3; ++i) {
    stride[i] = other.stride[i];
    dilation[i] = other.dilation[i];
    outsize[i] = other.outsize[i];
  }
  transposed = other.transposed;
  outsize_given = other.outsize_given;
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

std::uint64_t conv3d::dilated_extent(int i) const {
  const std::uint64_t f = F.get_size(i);
  return f == 0 ? 0 : add_sat(mul_sat(dilation[i], f - 1), 1);
}

namespace {

std::uint64_t pads_of(const std::uint64_t* pad, int i) { return add_sat(pad[2 * i], pad[2 * i + 1]); }

// Every array of a call holds fewer than 2^31 elements; the product
// saturates, so a huge output cannot wrap into a small one.
void check_numel(const dims5_t out, const dev_array_t& in) {
  std::uint64_t numel = 1;
  for (int d = 0; d < 5; ++d) numel = mul_sat(numel, out[d]);
  if (numel > torvane::kMaxInt32 || in.get_numel() > torvane::kMaxInt32) throw conv3d_ex(torvane::kArrayTooLarge);
}

template <typename... Args>
[[noreturn]] void refuse(const char* format, Args... args) {
  char text[320];
  std::snprintf(text, sizeof text, format, args...);
  throw conv3d_ex(text);
}

}  // namespace

// Both passes read F as K x M and B as one value per map: an F with other
// maps than X, or a B of another count, would make them read outside.
void conv3d::check_shapes() const {
  if (transposed) {
    if (F.get_size(4) != X.get_size(3)) throw conv3d_ex(torvane::kTransposedMaps);
    if (F.get_size(3) != B.get_size(1)) throw conv3d_ex(torvane::kTransposedBias);
    if (B.get_numel() != F.get_size(3)) throw conv3d_ex(torvane::kTransposedBiasRow);
    return;
  }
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
  if (transposed) {
    transposed_dims(out);
  } else {
    convolution_dims(out);
  }
}

void conv3d::convolution_dims(dims5_t out) const {
  for (int i = 0; i < 3; ++i) {
    // Saturating: a huge pad cannot wrap into a small padded extent.
    const std::uint64_t extent = add_sat(X.get_size(i), pads_of(pad, i));
    if (extent < dilated_extent(i)) throw conv3d_ex("Filter size should not be greater than feature map size.");
  }
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t extent = add_sat(X.get_size(i), pads_of(pad, i));
    if (extent > torvane::kMaxInt32 || stride[i] > torvane::kMaxInt32 || dilated_extent(i) > torvane::kMaxInt32) {
      throw conv3d_ex(torvane::kParameterTooLarge);
    }
    out[i] = (extent - dilated_extent(i)) / stride[i] + 1;
  }
  out[3] = F.get_size(4);
  out[4] = X.get_size(4);
  check_numel(out, X);
}

// Yi = (Xi - 1) * si + Di - pads + ai with 0 <= ai < si: the sizes whose
// convolution with the same filter and options has Xi positions.
void conv3d::transposed_dims(dims5_t out) const {
  for (int i = 0; i < 3; ++i) {
    if (X.get_size(i) == 0) throw conv3d_ex(torvane::kTransposedNoPositions);
  }
  const auto bare_of = [&](int i) { return add_sat(mul_sat(X.get_size(i) - 1, stride[i]), dilated_extent(i)); };
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t bare = bare_of(i);
    const std::uint64_t pads = pads_of(pad, i);
    // Without 'outsize' the forward pass takes a = 0; the backward pass
    // takes dY's size, any a in range.
    const bool from_dY = !outsize_given && call_type == BPROP && dY.get_pa() != nullptr;
    const std::uint64_t top = add_sat(bare, stride[i] - 1);
    const bool any = top > pads;
    if (!any || (!outsize_given && !from_dY && bare <= pads)) {
      refuse(torvane::kTransposedNoOutput, i + 1, i + 1, i + 1, static_cast<unsigned long long>(bare),
             static_cast<unsigned long long>(pads));
    }
    const std::uint64_t lo = bare > pads ? bare - pads : 1;
    const std::uint64_t hi = top - pads;
    if (outsize_given) {
      if (outsize[i] < lo || outsize[i] > hi) {
        refuse(torvane::kOutsizeRange, static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), i + 1);
      }
      out[i] = outsize[i];
    } else if (from_dY) {
      // Any size in range, read from dY; another one fails check_dY.
      const std::uint64_t given = dY.get_size(i);
      out[i] = given >= lo && given <= hi ? given : lo;
    } else {
      out[i] = lo;
    }
  }
  // The padded extent of the largest output stays within 32 bits, as the
  // convolution's does.
  for (int i = 0; i < 3; ++i) {
    if (add_sat(bare_of(i), stride[i] - 1) > torvane::kMaxInt32 || stride[i] > torvane::kMaxInt32 ||
        pads_of(pad, i) > torvane::kMaxInt32) {
      throw conv3d_ex(torvane::kParameterTooLarge);
    }
  }
  out[3] = F.get_size(3);
  out[4] = X.get_size(4);
  check_numel(out, X);
}

conv_sides conv3d::sides() const {
  conv_sides s{};
  dims5_t ydims;
  output_dims(ydims);
  for (int d = 0; d < 5; ++d) {
    const std::uint64_t x = X.get_size(d);
    s.vol[d] = transposed ? ydims[d] : x;
    s.out[d] = transposed ? x : ydims[d];
  }
  return s;
}

bool conv3d::is_fully_connected() const {
  for (std::uint64_t p : pad) {
    if (p != 0) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (dilated_extent(i) != F.get_size(i)) return false;
  }
  if (!transposed) {
    for (int i = 0; i < 3; ++i) {
      if (X.get_size(i) != F.get_size(i)) return false;
    }
    return true;
  }
  // X holds one position, and Y is as large as one filter: the size that
  // 'outsize' or dY gives, or the smallest.
  for (int i = 0; i < 3; ++i) {
    if (X.get_size(i) != 1) return false;
    const std::uint64_t y = outsize_given ? outsize[i] : (call_type == BPROP ? dY.get_size(i) : F.get_size(i));
    if (y != F.get_size(i)) return false;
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
