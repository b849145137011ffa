// Failure injection shared by the stand-ins: a countdown armed for the n-th
// call from now (1 = the next one).
#pragma once

namespace hostexec {

struct fault_countdown {
  // n <= 0 disarms.
  void arm(int n) { left = n > 0 ? n : 0; }
  // Counts one call; true for the call the countdown was armed for.
  bool fires() { return left > 0 && --left == 0; }

  int left = 0;
};

}  // namespace hostexec
