// The 3-D convolution operator: parameters, the eight arrays of one call,
// and the shape checks, geometry and output creation that the host and
// the GPU passes share.
//
//   X [X1 X2 X3 C N]   F [F1 F2 F3 C M]   B 1 x M   Y, dY [Y1 Y2 Y3 M N]
//   Yi = (Xi + lower pad i + higher pad i - Di) / stride i + 1,
//   Di = dilation i * (Fi - 1) + 1, the filter's dilated extent.
//
// The transposed convolution runs the same convolution the other way: its
// X ([X1 X2 X3 M N]) plays the part of the convolution's output and its Y
// ([Y1 Y2 Y3 C N], bias 1 x C) that of the convolution's input, so its
// forward pass is the convolution's dX (plus the bias) and its dX the
// convolution's forward pass. Every pass sees the call through sides():
// the convolution's input volume and its output, whichever arrays hold them.
#pragma once

#include <cstdint>

#include "array/call_type.h"
#include "array/dev_array.h"

// The convolution of a call in its own terms: its input volume, vol
// [V1 V2 V3 C N] (X, or the transposed convolution's Y), and its output,
// out [O1 O2 O3 M N] (Y, or the transposed convolution's X).
struct conv_sides {
  std::uint64_t vol[5];
  std::uint64_t out[5];
};

struct conv3d {
  conv3d();
  virtual ~conv3d() = default;  // handles release in reverse order: dY first, F last
  virtual void fprop() {}
  virtual void bprop() {}

  // Forward: checks F and B against X and the filter against the padded
  // volume, then creates Y (single, 5-D, unwritten) on X's device.
  void create_Y();
  // Backward: the same checks, then size(dY) against the output size.
  void check_dY() const;
  // Backward: zero-filled gradients of the sizes of X, F and B; dX also
  // unwritten, for a pass that writes or zeroes all of it itself.
  void create_dX();
  void create_unwritten_dX();
  void create_dF();
  void create_dB();

  // One output position per instance and map: the filter covers the whole
  // unpadded input volume of the convolution (the stride plays no part),
  // undilated. Never throws: for a call that breaks the shape rules the
  // pass refuses it before it matters.
  bool is_fully_connected() const;

  // Y1, Y2, Y3 and its maps and instances after the shape checks; throws
  // conv3d_ex. For the transposed convolution's backward pass without
  // 'outsize', the spatial sizes are those of dY where they are possible.
  void output_dims(dims5_t out) const;
  // Both volumes of the convolution, after the checks of output_dims.
  conv_sides sides() const;

  // The filter's extent along spatial dimension i with its taps dilation
  // apart; 0 for an empty filter. Saturates.
  std::uint64_t dilated_extent(int i) const;

  call_type_t call_type;
  std::uint64_t pad[6];   // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
  std::uint64_t stride[3];
  std::uint64_t dilation[3];
  // The transposed convolution (torvane_convt), and its chosen output size
  // along dims 1-3 ('outsize'), when given.
  bool transposed;
  bool outsize_given;
  std::uint64_t outsize[3];
  dev_array_t F;
  dev_array_t dF;
  dev_array_t B;
  dev_array_t dB;
  dev_array_t X;
  dev_array_t dX;
  dev_array_t Y;
  dev_array_t dY;

 protected:
  // Copies parameters, handles (each GPU handle gets its own mxGPUArray) and call_type.
  void copy_from(const conv3d& other);

 private:
  void check_shapes() const;
  void convolution_dims(dims5_t out) const;
  void transposed_dims(dims5_t out) const;
};

// Elements of one feature map of one instance: size(a,1)*size(a,2)*size(a,3).
std::uint64_t get_vol_numel(const dev_array_t& a);
// First element of instance k (0-based, along dimension 5) of a single array.
float* get_instance_data(const dev_array_t& a, std::uint64_t k);
