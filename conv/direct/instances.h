// Where the engine finds each instance of a forward pass's volume and
// output. By default the instances follow one another in both arrays. A
// dilated layer whose residues are the instances of a dense layer
// (conv/dilated_form.h) can have them read and written where they lie in
// its own arrays, without the copies that split and merge them: residue
// (a2, a3) of the layer's instance n0 is the dense layer's instance
// n0 * d2 * d3 + a2 + d2 * a3, whose volume position j (and output k) is
// the layer's a + d j (a + d k) along dims 2 and 3. This holds where d
// divides the layer's volume and lower pad along each split dimension, so
// that every residue's volume is X / d of its elements (its pad the
// layer's / d). Dim 1 keeps its positions, so rows stay runs.
#pragma once

#include <cstdint>

#include "conv/direct/box.h"
#include "conv/direct/geometry.h"

namespace torvane::direct {

struct instance_layout {
  std::int64_t d[2] = {1, 1};  // residues along dims 2 and 3
  std::int64_t classes() const { return d[0] * d[1]; }
};

// The dilated layer whose residues are g's instances (g itself for the
// default layout): its sizes, pads and dilations.
geometry layer_geometry(const geometry& g, const instance_layout& r);

// Instance n of g's volume (C maps) in X, the layer's volume.
volume_view instance_volume(const geometry& g, const instance_layout& r, const float* X, std::int64_t n);

// Where instance n of g's output lies in the layer's output: from
// `instance` (the layer's instance that holds it, M maps of `map_stride`
// positions each), its first position at `first` and each next one along
// dims 1-3 `step` further.
struct output_place {
  std::int64_t instance;
  std::int64_t first;
  std::int64_t step[3];
  std::int64_t map_stride;
};
output_place instance_output(const geometry& g, const instance_layout& r, std::int64_t n);

}  // namespace torvane::direct
