// A strided convolution whose taps all read one residue of the stride
// along every dimension (the stride divides the dilation there, or the
// filter has one tap) reads only the elements X[r + s k], r = -lower mod s.
// It is a convolution of unit strides over that subsampled volume, with
// dilation d / s and lower pad (lower + r) / s, of the same positions and
// taps, so F serves as it is. Subsampled, a dilated-context layer's wide
// windows at stride 2 fit the direct engine, and the products' copies run
// along whole rows. Backward, the engine's dX of the subsampled volume is
// dX on its elements, and 0 on the others, which no tap reads.
#pragma once

#include "conv/conv3d_blas_cpu.h"

// Whether g reads one residue along every dimension, at a stride above 1
// along some, with elements of X on it.
bool reads_one_residue(const conv_geometry& g);

// The unit-stride convolution over the subsampled volume; first receives r.
conv_geometry subsampled_geometry(const conv_geometry& g, std::uint64_t first[3]);

// out (h's volume, [n1 n2 n3 C N]) = the elements r + s k of X (g's).
void subsample(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, const float* X,
               float* out);
// The elements r + s k of dX (g's) = in (h's volume); the others are left
// as they are (they meet no tap, so their gradient is 0).
void unsubsample(const conv_geometry& g, const std::uint64_t first[3], const conv_geometry& h, const float* in,
                 float* dX);
