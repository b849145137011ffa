// The convolution's dX (and the transposed convolution's forward pass) as
// forward convolutions of dY, one per phase of the stride. The elements
// x = r + s q of dX (r fixed along each dimension, 0 <= r < s) receive the
// taps t with r + lower - d t = s y for some y:
//
//   dX[r + s q] = sum over those taps of dY[q + (r + lower - d t) / s] F[t].
//
// Along each dimension these taps are t0, t0 + e, ..., e = s / gcd(s, d),
// m of them, lying D = d e / s apart in dY: a correlation of dY with
// those taps reversed, dilation D and lower pad D (m - 1) - a, a = (r +
// lower - d t0) / s, whose outputs are the phase's elements, with the
// input and output maps exchanged. At unit strides there is one phase,
// every tap, dilation d and lower pad d (f - 1) - lower.
//
// Its blocks write disjoint elements of dX, so they run side by side over
// positions and instances, where the scatter of windows can share out
// only the input maps. Elements of no phase with taps (a stride beyond
// the filter's reach) receive no term.
#pragma once

#include <vector>

#include "conv/conv3d_blas_cpu.h"

// Whether dX of g is gathered: both sides have elements, taps and maps
// (else there is no product to form).
bool gathers_dx(const conv_geometry& g);

// Whether the phases with taps cover every element of dX, as at unit
// strides; elsewhere the rest must be given its value (0, or the bias).
bool phases_cover_dx(const conv_geometry& g);

struct gathered_phase {
  conv_geometry h;              // the forward convolution over dY
  std::uint64_t first[3];       // r
  std::uint64_t tap_first[3];   // t0
  std::uint64_t tap_step[3];    // e
};

// The phases that some tap reaches, at most one per tap.
std::vector<gathered_phase> gathered_phases(const conv_geometry& g);

// out (h.K x C) = the phase's taps of f (K x M), reversed along each
// dimension, with the maps exchanged.
void pack_phase_filter(const conv_geometry& g, const gathered_phase& p, const mat_view& f, float* out);
