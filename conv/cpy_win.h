// One window of one instance of a volume, and the copies between windows
// and rows of a convolution matrix. Row r of the matrix holds its window's
// elements in the column-major order of one filter (f1 fastest, then f2,
// f3, the input map c); an element outside the volume is 0 in the matrix
// and is skipped on the way back.
//
// A copy covers a run of n windows that follow each other along dimension
// 1 (one stride apart) into n consecutive rows: the matrix is column-major,
// so each filter element then moves as one strided run of n values instead
// of n scattered ones.
#pragma once

#include <cstdint>

#include "support/mat_view.h"

struct cpy_win {
  float* pvol;                 // first element of the instance
  std::int64_t beg[4];         // first coordinate of the window; negative in the lower pad
  std::uint64_t szX[4];        // the volume's sizes along dims 1-4
  std::uint64_t szF[4];        // the window's extent along dims 1-4
  std::uint64_t stepX[4];      // element step of each dimension: 1, X1, X1*X2, X1*X2*X3
  std::uint64_t stride1 = 1;   // distance along dimension 1 between the windows of a run

  // Writes every entry of rows r ... r + n - 1.
  void vol_to_convmat_row(const mat_view& convmat, std::uint64_t r, std::uint64_t n = 1) const;
  // Adds rows r ... r + n - 1 into the volume elements they were copied from.
  void convmat_row_to_vol(const mat_view& convmat, std::uint64_t r, std::uint64_t n = 1) const;

 private:
  template <typename Inside, typename Outside>
  void walk_rows(const mat_view& convmat, std::uint64_t r, std::uint64_t n, Inside inside, Outside outside) const;
};
