// The taps that reach the volume, output row by output row. Along dims 2
// and 3 an output row near the volume's faces has taps on the pad, whose
// terms are the zeros of its box's copy: C2's 16^3 outputs at pad 1 spend
// 8% of their multiply-adds on them, a 4^3 volume at pad 1 31%. A register
// tile whose rows lie in such rows takes the steps of the taps that reach
// only, with offsets of its class's own, reading the full panel's rows of
// those taps. A term left out is a zero times a finite tap, which adds +0 or -0 to a sum that is never -0
// (it starts at +0): the same bits as the full sum. (Times an infinite or
// NaN tap it adds NaN, a term that the definition does not have.)
#pragma once

#include <cstdint>
#include <vector>

#include "conv/direct/geometry.h"
#include "conv/direct/scratch.h"

namespace torvane::direct {

// Taps a ... b - 1 along one dimension.
struct tap_range {
  std::int64_t a = 0, b = 0;
  std::int64_t size() const { return b - a; }
  bool operator==(const tap_range& o) const { return a == o.a && b == o.b; }
};

struct tap_classes {
  std::int64_t f[3] = {1, 1, 1};
  std::int64_t rows = 1, planes = 1;   // output positions along dim 1, and dims 1-2: an offset's row and plane
  // Along dims 1-3, every tap last; along dim 1 every tap alone where the
  // classes do not look at it.
  std::vector<tap_range> ranges[3];
  std::vector<tap_range> reach[3];     // per output position along each dim (none along an unlooked dim 1)

  // 0: no classes (every tile takes every step).
  std::int64_t count() const { return std::int64_t(ranges[0].size() * ranges[1].size() * ranges[2].size()); }
  // Every tap along every dimension: the class of the whole step list.
  std::int64_t full() const { return count() - 1; }
  // Taps per input map of class k, and those taps in ascending order.
  std::int64_t taps(std::int64_t k) const;
  void tap_list(std::int64_t k, std::int64_t* out) const;
  // The class of a tile whose rows write at out_at[0 ... rows - 1] in an
  // instance of the output: the taps that reach for any of its rows.
  std::int64_t class_of(const std::int64_t* out_at, std::int64_t rows) const;
};

// The classes of the forward pass of g, or none where every output row
// reaches the volume with every tap along dims 2 and 3, where too few
// terms would be left out to pay for the classes' shorter runs of steps,
// or where the classes would hold too many taps. Along dim 1 too where
// tiles of tile_rows positions along it leave out at least
// kLeastSkippedAlongRows of its terms (dim1_tile_skip), and the classes
// so made are not too many; 0: not along dim 1.
tap_classes forward_tap_classes(const geometry& g, std::int64_t tile_rows = 0);

// The share of the terms along dim 1 that tiles of `rows` consecutive
// positions, from the start of each output row, leave out in g's forward
// pass: the taps that reach for none of a tile's positions. 0 where the
// rows are no whole number of tiles.
double dim1_tile_skip(const geometry& g, std::int64_t rows);
// A row tile kernel of 8 positions (in place of the run kernel, whose
// tiles of 32 span any reach along dim 1) pays for itself from this
// share: with AVX-512 it ran 4% slower on D2's dense layer.
constexpr double kLeastSkippedAlongRows = 1.0 / 8;
// The same for the transposed pass at unit strides, whose outputs are the
// volume's positions and whose taps reach dY.
tap_classes transposed_tap_classes(const geometry& g);

// The steps of a tile class (tiles.h).
struct step_class;

// Where a pass finds its classes' steps: each class's tiles read the full
// panels (maps x taps x lanes per block of maps, maps the pass's input
// maps) at the rows of their taps, through a list of those rows' places
// made once per plan (panel_at); their offsets lie in a chunk's scratch.
// Reading the full panels, a class needs no panels of its own: copies of
// them took D2's dense layer 5.4 times the filter's panels, 2.4 MB.
struct class_layout {
  tap_classes classes;
  std::vector<std::int64_t> offset_at;  // per class, in the chunk's class offsets; the full one's: 0
  std::vector<std::int64_t> panel_at;   // every class's panel rows but the full one's, class after class
  std::int64_t offset_count = 0;

  class_layout() = default;
  class_layout(const tap_classes& c, std::int64_t maps, std::int64_t lanes);
  std::int64_t count() const { return classes.count(); }
  // The chunk's steps of each class into by_class, from the full offsets
  // off (maps x taps, each map's those of map 0 moved by one stride, as
  // repeat_for_maps makes them): class offsets into class_off
  // (offset_count), list (taps) as room for a tap list.
  void chunk_steps(const std::int64_t* off, std::int64_t* class_off, std::int64_t* list, step_class* by_class) const;

 private:
  std::int64_t maps_ = 0;
};

// A worker's class steps stay the same from chunk to chunk wherever the
// chunks' boxes are alike (all of C2's 64 but none), and chunk_steps wrote
// 80 KB of them per chunk of C2's dX. A worker keeps its last chunk's
// under their key (the taps' offsets in map 0, the map stride and the
// panels) in a memo at the start of its scratch, with every piece that
// the steps point into at fixed places after it; each call of a pass
// forgets the memos first, since its scratch is new.
class class_steps_memo {
 public:
  // Taken first from a worker's scratch, for up to `taps` taps per map.
  class_steps_memo(scratch_cursor& cursor, std::int64_t taps)
      : key_(cursor.take<std::int64_t>(taps + 3)) {}
  static void forget(void* worker_scratch) { static_cast<std::int64_t*>(worker_scratch)[0] = 0; }
  // Whether the steps made last are those of these offsets (off[0 ...
  // taps - 1] of map 0), map stride and panels; if not, they become the
  // key, for the steps the caller then makes.
  bool holds(const std::int64_t* off, std::int64_t taps, std::int64_t map_stride, const float* panels);

 private:
  std::int64_t* key_;  // taps + 1 (0: nothing kept), map stride, panels, offsets
};

}  // namespace torvane::direct
