// Pieces of a worker's scratch block, each on a 64-byte boundary.
#pragma once

#include <cstdint>

namespace torvane::direct {

// Takes pieces of a block of scratch, each on a 64-byte boundary; with a
// null block it only counts the bytes (start from nullptr, read used()).
class scratch_cursor {
 public:
  explicit scratch_cursor(void* block) : at_(static_cast<unsigned char*>(block)) {}
  template <typename T>
  T* take(std::int64_t count) {
    const std::uint64_t bytes = (static_cast<std::uint64_t>(count) * sizeof(T) + 63) / 64 * 64;
    T* piece = at_ == nullptr ? nullptr : reinterpret_cast<T*>(at_ + used_);
    used_ += bytes;
    return piece;
  }
  std::uint64_t used() const { return used_; }

 private:
  unsigned char* at_;
  std::uint64_t used_ = 0;
};

// Bytes rounded up to whole cache lines.
inline std::uint64_t round_to_line(std::uint64_t bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace torvane::direct
