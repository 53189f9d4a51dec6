#pragma once

#include <cstdint>

#include "gui/scopes/afterglow.h"

namespace quillon {

// The drawing kernels of the window's waveform scopes: 8-bit coverage
// maps (full coverage 207) that a palette turns into pixels. A map has
// height + 1 rows of width + 5 bytes; the columns past the width are
// guards the scrolling keeps its seam in and the 2 x 2 stamps may reach.
struct ByteMap {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;

  int32_t stride() const { return width + 5; }
  uint8_t* row(int32_t y) const { return data + static_cast<int64_t>(y) * stride(); }
  static int64_t bytesFor(int32_t width, int32_t height) {
    return (static_cast<int64_t>(height) + 1) * (static_cast<int64_t>(width) + 5);
  }
};

constexpr uint8_t kFullCoverage = 207;

// Where full scale lands: rows margin and height - 1 - margin.
struct WaveGeometry {
  int32_t margin = 0;
  int32_t span = 0;
  int32_t centre = 0;
  float scale = 0.0f;  // rows per unit of value

  float rowOf(float v) const { return static_cast<float>(centre) - scale * v; }
};

// The margin is (h + 1) / 8 at half height, else (h + 1) / 25, rounded.
WaveGeometry waveGeometry(int32_t width, int32_t height, bool halfHeight);

// One (minimum, maximum) record per quarter column; the empty record
// takes any value.
struct SpanRecord {
  float low;
  float high;
};
constexpr SpanRecord kEmptySpan = {10000000.0f, -10000000.0f};

// Writes one pixel column of a map from its four records: 52 per record
// whose rows hold a row, 207 where all four do, the gaps of records that
// do not overlap joined by rows of 52. All four empty: nothing.
void fillBandColumn(const ByteMap& map, int32_t x, const SpanRecord* records,
                    const WaveGeometry& g);

// The points of the window and, when shown, the second signal that marks
// them (read at i >> rateShift; non-zero marks).
struct WavePoints {
  const float* values = nullptr;
  const float* marks = nullptr;
  int32_t count = 0;
  int32_t rateShift = 0;

  bool marked(int32_t i) const { return marks[i >> rateShift] != 0.0f; }
};

// The quarter-column records of columns xKeep .. width - 1: `records`
// (three arrays of 4 * width + 8 records, the five from 4 * xKeep on
// emptied by the caller) are filled for all points (array 0) and, with
// marks, the marked negative (1) and non-negative (2) points; then the map
// columns are written from them.
void rasterColumns(const ByteMap& map1, const ByteMap* map2, SpanRecord* const records[3],
                   const WavePoints& points, int32_t xKeep, const WaveGeometry& g);

// Stamps points max(keep - 1, 0) on, joining them by walked segments, into
// map 1 and, where marked, map 2. `stamps` is the sub-pixel kernel.
void rasterLine(const ByteMap& map1, const ByteMap* map2, const uint32_t* stamps,
                const WavePoints& points, int32_t keep, const WaveGeometry& g);

// The declipper scope's per-sample path: every sample is stamped, a jump
// of more than a pixel walked; marks go to map 2 (jumps only between two
// marked samples) and, with veil curves, each curve's point goes to the
// veil map as an exact-position dot.
void rasterSamples(const ByteMap& trace, const ByteMap& marker, const ByteMap* veil,
                   const uint32_t* stamps, const WavePoints& points, const float* veilA,
                   const float* veilB, const WaveGeometry& g);
// The four coverages of a point at exact sub-pixel offsets: the bilinear
// weights scaled so the largest is 224 / largest^0.75, at most 207.
void stampExact(const ByteMap& map, float x, float y);

// Before the new part is drawn (X = the first column past the redrawn
// joint): keeps the last three columns in the guards, moves the picture
// left by width - X + 1 columns and clears columns X - 4 on.
void shiftForScroll(const ByteMap& map, int32_t x);
// After it: puts the three kept columns back at X - 4 .. X - 2, the last
// one blended half and half with the new drawing.
void joinSeam(const ByteMap& map, int32_t x);
// Clears columns 0 .. width - 1 of every row.
void clearColumns(const ByteMap& map);

// The three palettes of the scope from the background and the trace
// colour: A opaque, B and C with the coverage as alpha (C in orange).
struct WavePalettes {
  uint32_t* a;
  uint32_t* b;
  uint32_t* c;
};
void buildWavePalettes(const WavePalettes& p, uint32_t background, uint32_t trace);

// The declipper's veil view where no trace lies: the veil ramp and the
// marker tint mixed and laid over the background by the larger coverage.
void composeVeil(uint32_t* image, const ByteMap& trace, const ByteMap& marker, const ByteMap& veil,
                 const WavePalettes& p, uint32_t background);

// Turns the maps into the image (width x height words), fading them when
// `persistent`. Without map 2 one signal is drawn.
void composeWave(uint32_t* image, const ByteMap& map1, const ByteMap* map2, const WavePalettes& p,
                 bool persistent);

}  // namespace quillon
