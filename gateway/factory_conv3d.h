// Turns the arguments of one call into a ready convolution operator.
#pragma once

#include "array/mex_api.h"
#include "conv/conv3d.h"

struct factory_conv3d {
  // Y = conv(X, F, B, options...) with nlhs 1, or
  // [dX, dF, dB] = conv(X, F, B, dZdY, options...) with nlhs 3; the
  // transposed convolution (torvane_convt) when transposed is true, which
  // also takes the option 'outsize'.
  // Returns a conv3d_blas_cpu, conv3d_blas_gpu or conv3d_blas_gpu_fc on the
  // heap; the caller owns it. Every failure throws; nothing is reported here.
  static conv3d* parse_and_create(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                                  bool transposed = false);

  static void check_same_dev(const conv3d& op);
  static void parse_options(conv3d& op, int first, int nrhs, const mxArray* prhs[]);
  static void set_stride(conv3d& op, const mxArray* value);
  static void set_pad(conv3d& op, const mxArray* value);
  static void set_dilation(conv3d& op, const mxArray* value);
  static void set_outsize(conv3d& op, const mxArray* value);
  // Every stride and every dilation at least 1.
  static void check_stride(const conv3d& op);
};
