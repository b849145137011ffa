// Positions of a box walked in column-major order (dim 1 fastest), each
// giving two offsets: where it reads (in the copied box of the input) and
// where it writes (in the output instance). The passes cut such walks
// into register tiles.
#pragma once

#include <cstdint>

namespace torvane::direct {

struct lattice {
  std::int64_t n[3];         // positions along dims 1-3
  std::int64_t in_step[3];   // read offset per position along each dim
  std::int64_t out_step[3];  // write offset per position along each dim
  std::int64_t in0 = 0, out0 = 0;

  std::int64_t count() const { return n[0] * n[1] * n[2]; }
};

class lattice_walk {
 public:
  explicit lattice_walk(const lattice& l) : l_(l), in_(l.in0), out_(l.out0) {}
  std::int64_t in() const { return in_; }
  std::int64_t out() const { return out_; }
  void next() {
    in_ += l_.in_step[0];
    out_ += l_.out_step[0];
    if (++u_[0] < l_.n[0]) return;
    in_ -= l_.in_step[0] * u_[0];
    out_ -= l_.out_step[0] * u_[0];
    u_[0] = 0;
    in_ += l_.in_step[1];
    out_ += l_.out_step[1];
    if (++u_[1] < l_.n[1]) return;
    in_ -= l_.in_step[1] * u_[1];
    out_ -= l_.out_step[1] * u_[1];
    u_[1] = 0;
    in_ += l_.in_step[2];
    out_ += l_.out_step[2];
    ++u_[2];
  }

 private:
  lattice l_;
  std::int64_t u_[3] = {0, 0, 0};
  std::int64_t in_, out_;
};

// The next `rows` positions of a walk as the rows of a register tile of
// kernel_rows: where each reads in vol, where it writes; a short tile
// repeats its last position (whose sums are then not stored).
inline void take_rows(lattice_walk& walk, const float* vol, std::int64_t rows, int kernel_rows, const float** base,
                      std::int64_t* out_at) {
  for (std::int64_t r = 0; r < rows; ++r, walk.next()) {
    base[r] = vol + walk.in();
    out_at[r] = walk.out();
  }
  for (std::int64_t r = rows; r < kernel_rows; ++r) base[r] = base[rows - 1];
}

}  // namespace torvane::direct
