/*
 * Calls the MEX entry point once with no options on a 4 x 4 x 4 single array, and checks the
 * halved output sizes and that no GPU handle stays live.
 */
#include <gtest/gtest.h>

#include "standin/mex_host.h"

TEST(Smoke, ForwardDefaults) {
  std::vector<float> x(64);
  for (int i = 0; i < 64; ++i) x[i] = static_cast<float>(i % 7);
  const mxArray* in[] = {standin::make_single({4, 4, 4}, x)};
  mxArray* out[2] = {nullptr, nullptr};
  mexFunction(2, out, 1, in);
  EXPECT_EQ(standin::dims_of(out[0]), (standin::dims_t{2, 2, 2}));
  EXPECT_EQ(standin::live_gpu_handles(), 0);
  standin::reset();
}
