// Max pooling on host arrays with plain loops.
#pragma once

#include "pool/maxpool3d.h"

struct maxpool3d_cpu : maxpool3d {
  explicit maxpool3d_cpu(const maxpool3d& configured) { copy_from(configured); }
  void fprop() override;
  void bprop() override;
};
