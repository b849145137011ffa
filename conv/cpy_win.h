// One window of one instance of a volume, and the copies between that
// window and one row of a convolution matrix. Row r of the matrix holds
// the window's elements in the column-major order of one filter
// (f1 fastest, then f2, f3, the input map c); an element outside the
// volume is 0 in the matrix and is skipped on the way back.
#pragma once

#include <cstdint>

#include "support/mat_view.h"

struct cpy_win {
  float* pvol;                 // first element of the instance
  std::int64_t beg[4];         // first coordinate of the window; negative in the lower pad
  std::uint64_t szX[4];        // the volume's sizes along dims 1-4
  std::uint64_t szF[4];        // the window's extent along dims 1-4
  std::uint64_t stepX[4];      // element step of each dimension: 1, X1, X1*X2, X1*X2*X3

  // Writes every entry of row r.
  void vol_to_convmat_row(const mat_view& convmat, std::uint64_t r) const;
  // Adds row r into the volume elements it was copied from.
  void convmat_row_to_vol(const mat_view& convmat, std::uint64_t r) const;

 private:
  template <typename Inside, typename Outside>
  void walk_row(const mat_view& convmat, std::uint64_t r, Inside inside, Outside outside) const;
};
