// Exception of the convolution path; the gateway turns it into a host error.
#pragma once

#include <stdexcept>

struct conv3d_ex : std::runtime_error {
  explicit conv3d_ex(const char* msg) : std::runtime_error(msg) {}
};
