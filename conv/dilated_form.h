// A convolution of unit strides whose filter is dilated by d along some
// dimension reads, for the outputs p = a + d k of one residue a, only the
// elements X[a - lower + d j]: the outputs of each residue are a dense
// convolution (dilation 1, no pad) of their own subsampled volume, whose
// j = k + t runs over K + f - 1 elements when the residue holds K outputs.
// Where d divides the outputs along each such dimension, every residue holds
// K = P / d of them, and the residues become instances of one dense
// convolution of the same F: a dilated-context layer whose windows are too
// wide for the direct engine (3^3 taps of 64 maps at dilation 8) runs on
// it as d^3 times the instances over small volumes. Where d also divides X
// and the lower pad, a residue's volume is its X / d elements, padded by
// the dense layer as the layer pads X (lower / d); else its windows' K + f
// - 1 elements, with zeros beyond X and no pad. Each element of X lies
// in one residue's volume at most, so backward the dense layer's dX is dX
// there, and 0 on the elements that no window reaches; no residue holds an
// output beyond the layer's, so dF sums the layer's terms only.
#pragma once

#include <cstdint>
#include <vector>

#include "conv/conv3d_blas_cpu.h"

// Along each dimension, the residues and where their elements lie in g's
// volume: element j of residue a's volume is X[origin[a] + step j]; step is
// d along a split dimension, else 1 with the one residue at 0.
struct dilation_split {
  std::uint64_t residues[3];
  std::uint64_t step[3];
  std::vector<std::int64_t> origin[3];
  std::uint64_t classes() const { return residues[0] * residues[1] * residues[2]; }
};

// Whether g splits so (unit strides, some dimension dilated with more than
// one tap, d dividing the outputs along each), with the dense layer's
// volumes at most a few times the size of X. Without along_rows, dim 1
// keeps its dilation: the dense layer's rows stay whole, so that its
// register tiles lie within rows (the engine then leaves out the taps on
// the pad along dims 2 and 3 of more of them).
bool splits_by_dilation(const conv_geometry& g, bool along_rows);

// The dense layer: the residues are its instances, n * classes + class.
conv_geometry dilation_split_geometry(const conv_geometry& g, bool along_rows, dilation_split& s);

// Whether the dense layer's instances can be read and written where they
// lie in g's arrays (conv/direct/instances.h): dim 1 is not split, and
// along every split dimension d divides X and the lower pad, so that each
// residue's volume is X's elements themselves.
bool splits_in_place(const conv_geometry& g, const dilation_split& s);

// out (h's volume) = the residues' elements of X (g's), 0 beyond X.
void split_volume(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* X, float* out);
// dX (g's, zeros where it should hold them) = the elements of in (h's
// volume) that lie in X.
void merge_volume(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* in, float* dX);
// out (h's outputs) = the residues' outputs of Y (g's, [y1 y2 y3 M N]).
void split_outputs(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* Y, float* out);
// Y (g's outputs) = in (h's outputs): every output lies in one residue.
void merge_outputs(const conv_geometry& g, const dilation_split& s, const conv_geometry& h, const float* in, float* Y);
