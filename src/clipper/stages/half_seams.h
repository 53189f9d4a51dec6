#pragma once

#include <cstdint>

namespace quillon {

// The seams of a frame clipped as two half frames [0, h) and [h, N), each
// treated as circular. Before the halves run, each frame edge takes the
// true neighbours of its half (the head the samples after h, the tail those
// before h) under a raised-cosine fade; after them the two processed copies
// of the samples on either side of h are cross-faded and the edges rebuilt
// from the kept copies, each edge sample pair scaled so that its composite
// (four values per sample from the carrier tables) stays within the edge
// limit, then held to it. With the composite flag the composite carry
// buffer (4N floats, half point 2N) is treated the same way.
class HalfSeams {
 public:
  enum : int32_t { kMaxEdge = 64 };

  // Edge length n and seam width m for a frame order and the long-overlap
  // switch: 16/4, 24/6, 32/8 for orders up to 9, 10, 11 and more; twice n
  // and four times m with the long overlap.
  static void sizes(int32_t order, bool longOverlap, int32_t* n, int32_t* m);

  // Frames of 2^order samples (64 .. 4,096).
  void prepare(float* ch0, float* ch1, int32_t order, bool longOverlap, float* carry);
  // After `prepare`: the per-sample clip levels (N entries) for the halves.
  // The frame edges now hold the half point's neighbours, mixed as prepare
  // mixed them, so their levels are mixed the same way from the levels at
  // the neighbours' own places; a signal under its levels stays under them
  // there. Left with the frame's own levels, the neighbours would be
  // clipped to the frame edges' levels (near zero where the frame is
  // windowed) and the seams would carry those clipped copies into the half
  // point.
  void halfLevels(const float* levels, float* out) const;
  // After `prepare`, for the halves: the carrier tables of the half calls
  // (`count` tables of four values per frame sample, such as the pilot, the
  // subcarrier and its quadrature) take at the frame edges the carriers of
  // the half point's neighbours that the edges now hold, so that each half's
  // composite runs on across its wrap; the halves' decode takes the
  // subcarrier products out with a band limit that would otherwise carry a
  // carrier's phase step at the wrap into the audio beside the half point.
  // `restoreCarriers`, after the halves and before `finish` (which reads the
  // edges' own carriers), puts them back.
  void prepareCarriers(float* const* tables, int32_t count);
  void restoreCarriers(float* const* tables, int32_t count);
  enum : int32_t { kMaxCarrierTables = 3 };
  // `edgeLevels` (at least n entries) times `edgeScale` is the edge limit;
  // `addTable` and `diffTable` hold four values per frame sample (the
  // ancillary carriers and the subcarrier at four times the rate); null
  // tables count as zero.
  void finish(float* ch0, float* ch1, const float* edgeLevels, float edgeScale,
              const float* addTable, const float* diffTable, float* carry);

  float prepWindow[kMaxEdge] = {};
  float seamWindow[kMaxEdge] = {};

 private:
  void restoreEdge(float* ch0, float* ch1, const float* a, const float* b, const float* lambda,
                   float edgeScale, const float* addTable, const float* diffTable, bool tail);

  int32_t frame_ = 0;
  int32_t n_ = 0, m_ = 0;
  int32_t prepKey_[2] = {-1, -1};
  int32_t seamKey_[2] = {-1, -1};
  // Head and tail copies of both channels and of the carry buffer.
  float copies_[6][kMaxEdge] = {};
  bool carried_ = false;
  // Each carrier table's own head and tail (four values per sample).
  float carrierCopies_[kMaxCarrierTables][2][4 * kMaxEdge] = {};
};

}  // namespace quillon
