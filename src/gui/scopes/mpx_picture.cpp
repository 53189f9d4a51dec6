/*
 * Turns spectrum magnitudes into an ARGB picture in separate passes over buffers the caller owns.
 * quarterColumns folds the bins, through binRow, into row spans; coverage paints those spans into
 * a map; compose looks the map up in the palettes and writes pixels; levelLines adjusts pixels
 * already composed. Two things outlast a redraw: compose leaves the coverage map zeroed, which
 * coverage depends on, and with persistence it keeps a faded fill map.
 */
#include "gui/scopes/mpx_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/scopes/afterglow.h"
#include "gui/scopes/coverage.h"

namespace quillon::mpx_picture {

namespace {

constexpr float kEmptyMin = 10000000.0f;
constexpr float kEmptyMax = -10000000.0f;
constexpr int32_t kShifts[3] = {16, 8, 0};

int32_t channelOf(uint32_t c, int32_t shift) { return static_cast<int32_t>((c >> shift) & 0xFF); }

int32_t spanRow(float y, int32_t height) {
  // Truncation toward zero, then the picture's rows.
  auto r = static_cast<int32_t>(std::max(std::min(y, 1e9f), -1e9f));
  return std::min(std::max(r, 0), height - 1);
}

void setRows(uint8_t* column, int32_t stride, int32_t from, int32_t to, uint8_t value) {
  // A run whose `from` lies below its `to` row writes nothing; coverage relies on this when spans
  // share an edge.
  for (int32_t r = from; r <= to; ++r) column[static_cast<int64_t>(r) * stride] = value;
}

}  // namespace

void buildPalettes(uint32_t background, uint32_t accent, Palettes& out) {
  const bool light = isBrightBackground(background);
  for (int32_t i = 0; i < 256; ++i) {
    // Index 207, full coverage, already reaches 255; index 104 gives 128.
    const int32_t a = std::min(255 * i / 207, 255);
    uint32_t fill = static_cast<uint32_t>(a) << 24;
    uint32_t trace = 0;
    for (int32_t shift : kShifts) {
      const int32_t bg = channelOf(background, shift);
      const int32_t ac = channelOf(accent, shift);
      const int32_t mix = ((255 - a) * bg + a * ac) >> 8;
      fill |= static_cast<uint32_t>(mix) << shift;
      if (!light) {
        const int32_t white = ((255 - a) * bg + 255 * a) >> 8;
        // The accent cannot exceed 255, so this stays non-negative, and fill plus trace at one
        // index gives the background mixed with white.
        trace += static_cast<uint32_t>(white - mix) << shift;
      } else {
        // A negative step per channel: added to the fill as a 32-bit sum,
        // the masks make each byte borrow from the one above.
        const int32_t t = ((255 - a) * bg - a * ac) / 256;
        // Half the difference is roughly minus the accent's share, so the trace darkens the fill:
        // background 255, accent 100 and a = 255 give t = -99, mix = 99 and h = -99, leaving 0.
        const auto h = static_cast<uint32_t>((t - mix) / 2);
        const uint32_t mask = shift == 16 ? 0xFF0000u : shift == 8 ? 0xFFFFu : 0xFFu;
        trace += (h << shift) & mask;
      }
    }
    out.fill[i] = fill;
    out.trace[i] = trace;
  }
}

float binRow(const float* magnitudes, int32_t j, int32_t height, const float* levels) {
  const float sum = magnitudes[j] + magnitudes[j + 1] + magnitudes[j + 2];
  const float v = 0.5f * sum;
  float a;
  if (v >= 0.0f && sum <= 8589934592.0f) {  // 2^33; false for NaN and infinities
    a = std::min(std::sqrt(std::max(v * 9.0909094e-9f, 1e-7f)), 1.0f);
  } else {
    a = std::sqrt(1e-7f);
  }
  const float f = 128.0f * a;
  // At a = 1, k is 128 and entry 129 is still read, with weight 0, which is why the curve needs
  // 130 entries.
  const auto k = static_cast<int32_t>(f);
  const float w = f - static_cast<float>(k);
  const float level = levels[k] * (1.0f - w) + levels[k + 1] * w;
  return -static_cast<float>(height - 1) * level;
}

void quarterColumns(const float* magnitudes, int32_t count, int32_t width, int32_t height,
                    const float* levels, float* pairs) {
  const float s = static_cast<float>(width) / static_cast<float>(count);
  const auto ncols = static_cast<int32_t>(static_cast<float>(count) * s + 0.5f);
  const float q = 0.25f / s;
  for (int32_t i = 1; i <= 4 * ncols; ++i) {
    const auto lo = static_cast<int32_t>(q * static_cast<float>(i - 1) + 0.5f);
    // Each quarter shares its end bin with the next one's start, leaving no gap in the curve. The
    // last hi is count and binRow reads two floats further, so magnitudes must be readable up to
    // index count + 2.
    const auto hi = static_cast<int32_t>(q * static_cast<float>(i) + 0.5f);
    float mn = kEmptyMin, mx = kEmptyMax;
    for (int32_t j = lo; j <= hi; ++j) {
      const float y = binRow(magnitudes, j, height, levels);
      mn = std::min(mn, y);
      mx = std::max(mx, y);
    }
    float* p = pairs + 2 * (i - 1);
    for (int32_t k = 0; k < 3; ++k) {
      p[2 * k] = std::min(p[2 * k], mn);
      p[2 * k + 1] = std::max(p[2 * k + 1], mx);
    }
    // This pair is assigned, not folded, which initialises it for the later quarters; only the
    // leading pairs must arrive empty.
    p[6] = mn;
    p[7] = mx;
  }
}

void coverage(const float* pairs, int32_t width, int32_t height, uint8_t* coverageMap) {
  const int32_t stride = mapStride(width);
  for (int32_t x = 0; x < width; ++x) {
    int32_t t[4], b[4];
    for (int32_t k = 0; k < 4; ++k) {
      t[k] = spanRow(pairs[2 * (4 * x + k)], height);
      b[k] = spanRow(pairs[2 * (4 * x + k) + 1], height);
    }
    // Tops 10, 12, 14, 16 with bottoms 20, 22, 24, 26 give 52 on rows 10-11, 104 on 12-13, 156 on
    // 14-15, 207 on 16-20, then the same steps down to row 26.
    std::sort(t, t + 4);
    std::sort(b, b + 4);
    uint8_t* column = coverageMap + x;
    setRows(column, stride, t[0], t[1] - 1, 52);
    setRows(column, stride, t[1], t[2] - 1, 104);
    setRows(column, stride, t[2], t[3] - 1, 156);
    setRows(column, stride, t[3], b[0], 207);
    setRows(column, stride, b[0] + 1, b[1], 156);
    setRows(column, stride, b[1] + 1, b[2], 104);
    setRows(column, stride, b[2] + 1, b[3], 52);
  }
}

void compose(uint8_t* coverageMap, uint8_t* fillMap, int32_t width, int32_t height, bool persistent,
             const Palettes& palettes, uint32_t* image) {
  const int32_t stride = mapStride(width);
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* cov = coverageMap + static_cast<int64_t>(row) * stride;
    uint8_t* fill = fillMap + static_cast<int64_t>(row) * stride;
    uint8_t* above = row > 0 ? fill - stride : nullptr;
    uint32_t* out = image + static_cast<int64_t>(row) * width;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t c = cov[x];
      cov[x] = 0;
      int32_t g = std::min<int32_t>(c, 138);
      // Coverages 52, 104, 156 and 207 become fill levels 78, 156, 207 and 207.
      g = (g + g / 2) & 0xFF;
      g = std::max<int32_t>(g, fill[x]);
      if (above != nullptr) {
        // The row above still holds this redraw's fill here; only once it is carried down may it
        // be faded for the next redraw.
        g = std::max<int32_t>(g, above[x]);
        above[x] = persistent ? kAfterglow[above[x]] : 0;
      }
      fill[x] = static_cast<uint8_t>(g);
      out[x] = (palettes.fill[g] + palettes.trace[c]) | 0xFF000000u;
    }
  }
  if (height > 0) {
    // No row below fades the last one, so it is done here.
    uint8_t* last = fillMap + static_cast<int64_t>(height - 1) * stride;
    for (int32_t x = 0; x < width; ++x) last[x] = persistent ? kAfterglow[last[x]] : 0;
  }
}

void levelLines(uint32_t* image, int32_t width, int32_t height, bool lightBackground) {
  const float band = static_cast<float>(height - 1) / 9.0f;
  for (int32_t i = 1; i <= 8; ++i) {
    const auto y = static_cast<int32_t>(0.5f + static_cast<float>(i) * band);
    uint32_t* row = image + static_cast<int64_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t out = 0xFF000000u;
      for (int32_t shift : kShifts) {
        int32_t c = channelOf(row[x], shift);
        c = lightBackground ? std::min(c, 170) : std::max(c, 85);
        out |= static_cast<uint32_t>(c) << shift;
      }
      row[x] = out;
    }
  }
}

}  // namespace quillon::mpx_picture
