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

// The same for a filter of `taps` taps d apart (dilated extent
// d*(taps - 1) + 1): the positions o whose window has a tap on x, that is
// x + lo - o*s = f*d for some 0 <= f < taps, with 0 <= o < n. They recur
// every step = d / gcd(s, d) positions: first, first + step, ... up to
// last; none when first > last. With d = 1 they are covering_windows'.
TORVANE_HD void covering_taps(int x, int lo, int taps, int d, int s, int n, int& first, int& last, int& step) {
  const long long extent = taps == 0 ? 0 : static_cast<long long>(d) * (taps - 1) + 1;  // below 2^31
  covering_windows(x, lo, static_cast<int>(extent), s, n, first, last);
  int a = s, b = d;
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  step = d / a;
  // The first on a tap lies among the first step positions of the range.
  const long long top = static_cast<long long>(x) + lo;
  for (int k = 0; k < step && first + k <= last; ++k) {
    if ((top - static_cast<long long>(first + k) * s) % d == 0) {
      first += k;
      return;
    }
  }
  first = last + 1;
}
