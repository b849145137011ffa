// Exception of the static scratch buffers; every message begins "staticMem:".
#pragma once

#include <stdexcept>

struct sm_ex : std::runtime_error {
  explicit sm_ex(const char* msg) : std::runtime_error(msg) {}
};
