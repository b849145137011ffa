// Scratch for the engine's passes in the benchmarks: bytes on a 64-byte
// boundary, as the host passes take them.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

class aligned_block {
 public:
  explicit aligned_block(std::uint64_t bytes) : lines_(bytes / 64 + 1) {}
  void* data() { return lines_.data(); }

 private:
  struct alignas(64) line {
    unsigned char b[64];
  };
  std::vector<line> lines_;
};

}  // namespace bench
