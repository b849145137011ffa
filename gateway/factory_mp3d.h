// Turns the arguments of one call into a ready pooling operator.
#pragma once

#include "array/mex_api.h"
#include "pool/maxpool3d.h"

struct factory_mp3d {
  virtual maxpool3d* parse_and_create(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) = 0;

 protected:
  ~factory_mp3d() = default;  // factories live only as locals of the gateway
};

struct factory_mp3d_homebrew final : factory_mp3d {
  // Returns a maxpool3d_cpu or maxpool3d_gpu on the heap; the caller owns it.
  // Every failure throws; nothing is reported from here.
  maxpool3d* parse_and_create(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) override;

  void parse_options(maxpool3d& op, int start, int nrhs, const mxArray* prhs[]) const;
  void set_pool(maxpool3d& op, const mxArray* value) const;
  void set_stride(maxpool3d& op, const mxArray* value) const;
  void set_pad(maxpool3d& op, const mxArray* value) const;
  void check_pad_pool(const maxpool3d& op) const;
  void check_stride(const maxpool3d& op) const;

 private:
  // The backward form's third input: szX, or the first option name.
  int read_size_argument(maxpool3d& op, int nrhs, const mxArray* prhs[]) const;
};
