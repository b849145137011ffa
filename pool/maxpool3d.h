// The 3-D max-pooling operator: parameters, the five arrays of one call,
// the geometry and output creation shared by the host and the GPU pass.
#pragma once

#include <cstdint>

#include "array/call_type.h"
#include "array/dev_array.h"

// Window walk of one pass in the 32-bit signed arithmetic of the kernels.
// Filled once by maxpool3d::window(), after create_Y has proven that every
// value fits.
struct pool_window {
  std::int32_t x[3];       // sizes of X in dims 1-3
  std::int32_t y[3];       // sizes of Y in dims 1-3
  std::int32_t pool[3];
  std::int32_t stride[3];
  std::int32_t lo[3];      // lower pads; the higher pads only shape y
};

struct maxpool3d {
  maxpool3d();
  virtual ~maxpool3d() = default;
  virtual void fprop() {}
  virtual void bprop() {}

  // Forward: checks the window against X and creates Y (single, 5-D) on X's device.
  void create_Y();
  // Forward: creates ind (int32, Y's size) on Y's device.
  void create_ind();
  // Backward: creates dX of the inferred size unless one was given.
  void create_dX();
  // Backward: creates dX of the given size on dY's device, unwritten when
  // dY has elements (the pass writes all of dX: on the host it zeroes each
  // part just before adding into it, on the GPU the gather writes every
  // element), else zeros.
  void create_dX(const dims5_t dims);
  // Backward: dY and ind on one device, with one element each per output.
  void check_dY_ind_dev() const;
  void check_dY_ind_numel() const;

  pool_window window() const;

  call_type_t call_type;
  std::uint64_t pad[6];     // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
  std::uint64_t pool[3];
  std::uint64_t stride[3];
  dev_array_t ind;
  dev_array_t X;
  dev_array_t dX;
  dev_array_t Y;
  dev_array_t dY;

 protected:
  // Copies parameters, handles (each GPU handle gets its own mxGPUArray) and call_type.
  void copy_from(const maxpool3d& other);
};

// The index arithmetic of both passes is signed 32-bit.
constexpr std::uint64_t kMaxElements = (std::uint64_t{1} << 31) - 1;
void check_element_count(std::uint64_t n);
// Refuses a 5-D array of these sizes before it is created; the product
// saturates, so huge sizes cannot wrap into an acceptable count.
void check_element_count(const dims5_t dims);
