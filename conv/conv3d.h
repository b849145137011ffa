// The 3-D convolution operator: parameters, the eight arrays of one call,
// and the shape checks, geometry and output creation that the host and
// the GPU passes share.
//
//   X [X1 X2 X3 C N]   F [F1 F2 F3 C M]   B 1 x M   Y, dY [Y1 Y2 Y3 M N]
//   Yi = (Xi + lower pad i + higher pad i - Fi) / stride i + 1
#pragma once

#include <cstdint>

#include "array/call_type.h"
#include "array/dev_array.h"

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
  // unpadded volume (the stride plays no part).
  bool is_fully_connected() const;

  // Y1, Y2, Y3, M, N after the shape checks; throws conv3d_ex.
  void output_dims(dims5_t out) const;

  call_type_t call_type;
  std::uint64_t pad[6];   // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
  std::uint64_t stride[3];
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
};

// Elements of one feature map of one instance: size(a,1)*size(a,2)*size(a,3).
std::uint64_t get_vol_numel(const dev_array_t& a);
// First element of instance k (0-based, along dimension 5) of a single array.
float* get_instance_data(const dev_array_t& a, std::uint64_t k);
