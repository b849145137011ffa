// Exception of the pooling path; the gateway turns it into a host error.
#pragma once

#include <stdexcept>

struct mp3d_ex : std::runtime_error {
  explicit mp3d_ex(const char* msg) : std::runtime_error(msg) {}
};
