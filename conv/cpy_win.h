// The copies between the windows of a volume and rows of a convolution
// matrix. Row r of the matrix holds its window's elements in the
// column-major order of one filter (f1 fastest, then f2, f3, the input map
// c), the filter's taps dil apart along each spatial dimension; an element
// outside the volume is 0 in the matrix and is skipped on the way back.
//
// A copy covers a batch of lines. A line is a run of n windows that follow
// each other along dimension 1 (one stride apart) in n consecutive rows:
// the matrix is column-major, so each filter element of a line moves as one
// strided run of n values. The batch is walked one matrix column at a time
// across all its lines, so that the writes into the matrix (or into the
// volume, on the way back) stream through memory instead of jumping
// between all the columns for every line.
#pragma once

#include <cstdint>

#include "support/mat_view.h"

struct win_line {
  float* pvol;          // first element of the line's instance
  std::int64_t beg[3];  // first coordinate of its first window; negative in the lower pad
  std::uint64_t row;    // the matrix row of its first window
  std::uint64_t n;      // windows in the line
};

struct cpy_win {
  // The most lines one copy takes.
  static constexpr std::uint64_t kMaxLines = 128;

  std::uint64_t szX[4];       // the volume's sizes along dims 1-4
  std::uint64_t szF[4];       // the filter's taps along dims 1-4
  std::uint64_t dil[3] = {1, 1, 1};  // the distance of two taps along dims 1-3
  std::uint64_t stepX[4];     // element step of each dimension: 1, X1, X1*X2, X1*X2*X3
  std::uint64_t stride1 = 1;  // distance along dimension 1 between the windows of a line

  // Writes every entry of the lines' rows.
  void vol_to_convmat(const mat_view& convmat, const win_line* lines, std::uint64_t count) const;
  // Adds the lines' rows into the volume elements they were copied from:
  // each element receives its entries in increasing row order. Entries
  // that stand for elements outside the volume may be overwritten.
  void convmat_to_vol(const mat_view& convmat, const win_line* lines, std::uint64_t count) const;
};
