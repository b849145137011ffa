// Max pooling on gpuArrays: one CUDA thread per output element.
#pragma once

#include "pool/maxpool3d.h"

struct maxpool3d_gpu : maxpool3d {
  explicit maxpool3d_gpu(const maxpool3d& configured) { copy_from(configured); }
  void fprop() override;
  void bprop() override;
};
