#pragma once

#include <cstdint>

#include "gui/scopes/coverage.h"

namespace quillon {

// The goniometer's frame: margins of (size + 1) / 25 (or / 8 at half
// height), the inner area full scale reaches, its centre and far edges.
struct GonioGeometry {
  int32_t mx = 0;
  int32_t my = 0;
  int32_t iw = 0;
  int32_t ih = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  int32_t xr = 0;
  int32_t yb = 0;
};
GonioGeometry gonioGeometry(int32_t width, int32_t height, bool halfHeight);

// Where a sample pair lands: x from the first signal, y from the second
// (positive upwards); a coordinate past +-400,000 (or not a number) goes
// to the centre, any other is kept inside the picture.
void gonioPoint(const GonioGeometry& g, int32_t width, int32_t height, float a, float b, float* x,
                float* y);

// Adds n dots of half-size r (ink 1 / r over the square, the line
// coverage of a horizontal segment 2r long) into the coverage buffer.
void plotGonioDots(CoverageBuffer& coverage, const GonioGeometry& g, const float* a, const float* b,
                   int32_t n, float r);

// The afterglow of the persistent picture: every byte c of every pixel
// becomes floor(c * 231 / 256) plus a tenth of the background (alpha 25),
// so it moves towards the background and stays opaque.
void fadeTowardsBackground(uint32_t* pixels, int64_t count, uint32_t background);

// The zone tint: everything outside the rhombus of the inner area's edge
// midpoints takes the zone colour (the background moved towards red), less
// a band of dx columns at the rhombus's left side and its rows from
// yb - dy down; dx and dy grow as the zone factor falls from 1 to 0.
void tintGonioZone(uint32_t* pixels, int32_t width, int32_t height, const GonioGeometry& g,
                   float zoneFactor, uint32_t background, bool bright);

// The scale: the centre row and column, the inner frame and the two 45
// degree diagonals from the left corners, lighter than a dark background
// (darker than a bright one).
void drawGonioScale(uint32_t* pixels, int32_t width, int32_t height, const GonioGeometry& g,
                    uint32_t background, bool bright);

}  // namespace quillon
