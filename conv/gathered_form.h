// The convolution's dX (and the transposed convolution's forward pass) at
// unit strides, as a forward convolution of dY with the flipped filter:
//
//   dX[x] = sum over taps t of dY[x + lower - d t] F[t]
//         = sum over taps t' of dY[x - lower' + d t'] F[f - 1 - t'],
//   lower' = d (f - 1) - lower,
//
// with the input and output maps exchanged. Its blocks write disjoint
// elements of dX, so they run side by side over positions and instances,
// where the scatter of windows can share out only the input maps.
#pragma once

#include "conv/conv3d_blas_cpu.h"

// Whether dX of g is gathered: every stride is 1, and both sides have
// elements, taps and maps (else there is no product to form).
bool gathers_dx(const conv_geometry& g);

// The forward convolution that gives dX of g: dY [Y1 Y2 Y3 M N] as its
// input volume, a filter of M input and C output maps, dX as its output.
conv_geometry gathered_geometry(const conv_geometry& g);

// out (K' x C, for the filter of gathered_geometry(g)) = f (K x M) with
// its taps reversed along each dimension and its maps exchanged.
void flip_filter(const conv_geometry& g, const mat_view& f, float* out);
