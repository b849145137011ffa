// Which windows cover a coordinate: the one rule that the gathering
// kernels of the pooling and the convolution backward passes share.
#pragma once

#include "array/device_fn.h"

// The output positions o along one dimension whose windows cover volume
// coordinate x, o*s - lo <= x <= o*s - lo + extent - 1 with 0 <= o < n, as
// [first, last]; empty when first > last. 64-bit inside, since x + lo may
// pass 2^31.
TORVANE_HD void covering_windows(int x, int lo, int extent, int s, int n, int& first, int& last) {
  const long long top = static_cast<long long>(x) + lo;  // >= 0
  const long long low = top - extent + 1;
  const long long a = low <= 0 ? 0 : (low + s - 1) / s;
  const long long b = top / s;
  first = static_cast<int>(a);
  last = static_cast<int>(b < n - 1 ? b : n - 1);
}
