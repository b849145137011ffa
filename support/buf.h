// Grow-only buffers of floats on the host and on the device. A buffer is
// empty (data null, count 0) or holds count floats; alloc replaces what it
// holds, free returns it. Neither fills: the scratch layer does that.
#pragma once

#include <cstdint>

struct buf_t {
  constexpr buf_t() = default;

  // Frees what the buffer holds, then holds exactly n floats.
  virtual void alloc(std::uint64_t n) = 0;
  virtual void free() = 0;

  // True when the buffer holds nothing or fewer than n floats.
  bool need_realloc(std::uint64_t n) const;

  float* data = nullptr;
  std::int32_t count = 0;

 protected:
  // Not virtual, and no action: the static buffers are never destroyed.
  ~buf_t() = default;
  // count is 32-bit: larger requests throw sm_ex before anything is freed.
  static void check_fits(std::uint64_t n);
};

// Host memory from the C runtime (through torvane::scratch_malloc).
struct buf_cpu_t final : buf_t {
  constexpr buf_cpu_t() = default;
  void alloc(std::uint64_t n) override;
  void free() override;
};

// Device memory from cudaMalloc.
struct buf_gpu_t final : buf_t {
  constexpr buf_gpu_t() = default;
  void alloc(std::uint64_t n) override;
  void free() override;
};
