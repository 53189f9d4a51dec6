#pragma once

#include <cstdint>

namespace quillon {

// The drawing steps of the composite-signal spectrum picture, on plain
// buffers so that each step can be checked alone. The maps have a row
// stride of width + 5 bytes and height + 1 rows; the image is width x
// height ARGB words.
namespace mpx_picture {

// Map row stride for an image `width` wide.
inline int32_t mapStride(int32_t width) { return width + 5; }

// The two colour tables of a redraw: the fill by fill level and the trace
// added on top by coverage.
struct Palettes {
  uint32_t fill[256];
  uint32_t trace[256];
};
void buildPalettes(uint32_t background, uint32_t accent, Palettes& out);

// Row (may lie outside 0 .. height - 1) of bin j of a magnitude buffer
// laid out as the parameter's spectrum reader gives it (bins 0 .. 4095 at
// 1 .. 4096), on the level curve `levels` (130 entries).
float binRow(const float* magnitudes, int32_t j, int32_t height, const float* levels);

// Fills (minimum, maximum) row pairs of 4 x width quarter columns from
// `count` bins; `pairs` holds (width + 2) x 4 pairs, the first five of
// them empty on entry. Pair p ends as the union of quarter columns
// p - 2 .. p + 1, which widens a steep curve by a column either way.
void quarterColumns(const float* magnitudes, int32_t count, int32_t width, int32_t height,
                    const float* levels, float* pairs);

// Coverage of every column from its four quarter-column spans.
void coverage(const float* pairs, int32_t width, int32_t height, uint8_t* coverageMap);

// Fill (carried down every column, faded through the afterglow with
// persistence), colour and the coverage map cleared again.
void compose(uint8_t* coverageMap, uint8_t* fillMap, int32_t width, int32_t height, bool persistent,
             const Palettes& palettes, uint32_t* image);

// Eight level lines, 5 dB apart: lightened on a dark background, darkened
// on a light one.
void levelLines(uint32_t* image, int32_t width, int32_t height, bool lightBackground);

}  // namespace mpx_picture

}  // namespace quillon
