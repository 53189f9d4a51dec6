/*
 * Provides the drawing steps of a picture that plots pairs of values as dots around a centre.
 * gonioGeometry derives the margins, inner box and centre that the plotting, zone and scale steps
 * share, so they need the geometry of the same picture size. Dots add ink to a float coverage
 * buffer, whereas fading, tinting and the scale work directly on ARGB words.
 */
#include "gui/scopes/gonio_picture.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

constexpr float kFarCoordinate = 400000.0f;

float placeCoordinate(float v, int32_t centre, int32_t size) {
  // Written as a negated comparison so that NaN fails it too and lands on the centre like any huge
  // value. Other values are clamped to the picture's edge.
  if (!(std::fabs(v) < kFarCoordinate)) return static_cast<float>(centre);
  return std::min(std::max(v, 0.0f), static_cast<float>(size - 1));
}

void setPixel(uint32_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y,
              uint32_t colour) {
  // Clipping here lets the zone and scale loops run past the picture without their own bounds
  // checks.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[static_cast<int64_t>(y) * width + x] = colour;
}

}  // namespace

// A width of 200 gives a margin of 8 with divisor 25, hence iw 184, cx 100 and xr 191; divisor 8
// widens the margin to 25. xr and yb are the last column and row inside the margins, not one past
// them.
GonioGeometry gonioGeometry(int32_t width, int32_t height, bool halfHeight) {
  const float divisor = halfHeight ? 8.0f : 25.0f;
  GonioGeometry g;
  g.mx = static_cast<int32_t>(static_cast<float>(width + 1) / divisor + 0.5f);
  g.my = static_cast<int32_t>(static_cast<float>(height + 1) / divisor + 0.5f);
  g.iw = width - 2 * g.mx;
  g.ih = height - 2 * g.my;
  g.cx = g.mx + g.iw / 2;
  g.cy = g.my + g.ih / 2;
  g.xr = width - 1 - g.mx;
  g.yb = height - 1 - g.my;
  return g;
}

void gonioPoint(const GonioGeometry& g, int32_t width, int32_t height, float a, float b, float* x,
                float* y) {
  // A span of 65536 covers the inner box, so with cx 100 and iw 184 a value of 32768 lands at 192.
  // b is subtracted because rows grow downwards.
  const float px = static_cast<float>(g.cx) + a * static_cast<float>(g.iw) / 65536.0f;
  const float py = static_cast<float>(g.cy) - b * static_cast<float>(g.ih) / 65536.0f;
  *x = placeCoordinate(px, g.cx, width);
  *y = placeCoordinate(py, g.cy, height);
}

void plotGonioDots(CoverageBuffer& coverage, const GonioGeometry& g, const float* a, const float* b,
                   int32_t n, float r) {
  // Rejects zero, negative and NaN radii, since addLineCoverage needs a positive width.
  if (!(2.0f * r > 0.0f)) return;
  for (int32_t i = 0; i < n; ++i) {
    float x = 0.0f;
    float y = 0.0f;
    gonioPoint(g, coverage.width, coverage.height, a[i], b[i], &x, &y);
    // A horizontal segment of length 2r with half-thickness r is a square dot. Its total ink is
    // 4r, so r = 2 gives a 4 x 4 square holding 8.
    addLineCoverage(coverage, x - r, y, x + r, y, r);
  }
}

void fadeTowardsBackground(uint32_t* pixels, int64_t count, uint32_t background) {
  // Each pass keeps 231/256 of a byte and adds a fixed share of the background, computed once. The
  // colour share is 26/256 because 25/256 would round down and take white to 230 + 24 = 254.
  uint32_t add = 25u << 24;
  for (int shift : {16, 8, 0}) add |= (((background >> shift) & 0xFFu) * 26u / 256u) << shift;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    uint32_t faded = 0;
    for (int shift : {24, 16, 8, 0}) faded |= (((p >> shift) & 0xFFu) * 231u / 256u) << shift;
    // No byte carries into the next: 255 * 231 / 256 + 25 = 255.
    pixels[i] = faded + add;
  }
}

void tintGonioZone(uint32_t* pixels, int32_t width, int32_t height, const GonioGeometry& g,
                   float zoneFactor, uint32_t background, bool bright) {
  const auto r = static_cast<int32_t>((background >> 16) & 0xFF);
  const auto gr = static_cast<int32_t>((background >> 8) & 0xFF);
  const auto b = static_cast<int32_t>(background & 0xFF);
  // Red moves less than green and blue on a bright background and more on a dark one, so both
  // zones turn reddish: white gives (127, 31, 31), black (128, 32, 32). The limits stop a channel
  // from spilling into its neighbour.
  const uint32_t zone = bright ? 0xFF000000u | static_cast<uint32_t>(std::max(r - 128, 0)) << 16 |
                                     static_cast<uint32_t>(std::max(gr - 224, 0)) << 8 |
                                     static_cast<uint32_t>(std::max(b - 224, 0))
                               : 0xFF000000u | static_cast<uint32_t>(std::min(r + 128, 255)) << 16 |
                                     static_cast<uint32_t>(std::min(gr + 32, 255)) << 8 |
                                     static_cast<uint32_t>(std::min(b + 32, 255));
  // Half of what zoneFactor leaves over: a factor of 1 gives no extra strip, and 0.5 over 183
  // columns gives dx = 46. These strips lie above yb and to the right of mx.
  const float k = (1.0f - zoneFactor) / 2.0f;
  const auto dy = static_cast<int32_t>(0.5f + static_cast<float>(g.yb - g.my) * k);
  const auto dx = static_cast<int32_t>(0.5f + static_cast<float>(g.xr - g.mx) * k);
  // Integer products: the rhombus edges are the same on every machine.
  const int64_t hU = g.cy - g.my;
  const int64_t hL = g.yb - g.cy;
  const int64_t wL = g.cx - g.mx;
  const int64_t wR = g.xr - g.cx;
  auto put = [&](int32_t x, int32_t y) { setPixel(pixels, width, height, x, y, zone); };
  for (int32_t y = 0; y < height; ++y) {
    if (y < g.my || y >= g.yb - dy) {
      for (int32_t x = 0; x < width; ++x) put(x, y);
      continue;
    }
    const bool upper = y < g.cy;
    const int64_t rise = upper ? g.cy - y : y - g.cy;
    const int64_t h = upper ? hU : hL;
    for (int32_t x = 0; x < g.mx + dx && x < width; ++x) put(x, y);
    // Compares (x - mx) / wL with rise / h by cross-multiplying. The tinted part of a row shrinks
    // from the whole left half at the top to the edge column at the centre row.
    for (int32_t x = g.mx + dx; x < g.cx && h * (x - g.mx) <= rise * wL; ++x) put(x, y);
    for (int32_t x = g.cx; x < width; ++x) {
      const int64_t left = h * (g.xr - x);
      // Pixels exactly on the right edge are tinted in the upper half only. Beyond xr the left
      // side turns negative, so the right margin is filled without a loop of its own.
      if (upper ? left <= rise * wR : left < rise * wR) put(x, y);
    }
  }
}

void drawGonioScale(uint32_t* pixels, int32_t width, int32_t height, const GonioGeometry& g,
                    uint32_t background, bool bright) {
  if (width <= 0 || height <= 0) return;
  uint32_t colour = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const uint32_t c = (background >> shift) & 0xFFu;
    // Caps channels at 85 on a bright background and raises them to at least 85 on a dark one, so
    // 200 becomes 85 and so does 20.
    colour |= (bright ? std::min(c, 0x55u) : std::max(c, 0x55u)) << shift;
  }
  auto put = [&](int32_t x, int32_t y) { setPixel(pixels, width, height, x, y, colour); };
  const auto centreRow = static_cast<int32_t>(static_cast<float>(g.cy) + 0.5f);
  const auto centreColumn = static_cast<int32_t>(static_cast<float>(g.cx) + 0.5f);
  for (int32_t x = 0; x < width; ++x) put(x, centreRow);
  for (int32_t x = g.mx; x <= g.xr; ++x) {
    put(x, g.my);
    put(x, g.yb);
  }
  for (int32_t y = g.my; y <= g.yb; ++y) {
    put(g.mx, y);
    put(g.xr, y);
  }
  for (int32_t y = 0; y < height; ++y) put(centreColumn, y);
  // 45 degrees from the left corners: the square's diagonals on a wide
  // picture, the picture's own on a tall one.
  const float t =
      height > 1 ? std::min(1.0f, static_cast<float>(width - 1) / static_cast<float>(height - 1))
                 : 1.0f;
  // One pass draws both diagonals, the second mirrored vertically. At 200 x 100, t is 1 and they
  // end at column 99; at 100 x 200, t is 99/199 and the last row also reaches column 99.
  for (int32_t k = 0; k < height; ++k) {
    const auto x = static_cast<int32_t>(0.5f + static_cast<float>(k) * t);
    put(x, k);
    put(x, height - 1 - k);
  }
}

}  // namespace quillon
