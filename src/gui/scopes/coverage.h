#pragma once

#include <cstdint>

namespace quillon {

// A float picture the scope traces accumulate anti-aliased ink into before
// it becomes one colour's pixels. Pixel (x, y) covers [x, x+1) x [y, y+1);
// y grows downwards; row stride = width.
struct CoverageBuffer {
  float* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// Adds the ink of the segment (x0, y0)-(x1, y1) with width parameter w > 0:
// a band of half-thickness w * (run along the major axis) / length around
// the centre line, whose density gives every unit of the major axis 2 units
// of ink whatever the slope. Each pixel inside the buffer receives the exact
// integral of that density over its square; pixels outside receive nothing.
// Segments steeper than 45 degrees go to the row-major sweep.
void addLineCoverage(CoverageBuffer& buffer, float x0, float y0, float x1, float y1, float w);
// The same model swept along y (exact for every slope).
void addLineCoverageRowMajor(CoverageBuffer& buffer, float x0, float y0, float x1, float y1,
                             float w);

// Turns every non-zero coverage value v of the buffer into the premultiplied
// ARGB word of `colour` at alpha min(v * gain, 1) (negative as 0); zeros stay
// transparent. The words replace the floats in place.
void resolveCoverage(CoverageBuffer& buffer, uint32_t colour, float gain);

// Whether a background is light enough for dark traces and darkening grid
// lines: its sRGB relative luminance above 0.179.
bool isBrightBackground(uint32_t colour);

inline uint32_t colourAlpha(uint32_t colour) { return colour >> 24; }
inline uint32_t colourRed(uint32_t colour) { return (colour >> 16) & 0xFFu; }
inline uint32_t colourGreen(uint32_t colour) { return (colour >> 8) & 0xFFu; }
inline uint32_t colourBlue(uint32_t colour) { return colour & 0xFFu; }

// The scope's report when its coverage buffer or anti-alias layer is
// missing: a crash-level program message with the restart hint. The trace
// that needed it is skipped; the rest of the picture is drawn.
extern const char* const kMissingBufferMessage;
void postMissingBufferMessage();

}  // namespace quillon
