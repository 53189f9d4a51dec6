// The scope traces' ink: the coverage of a segment is the exact area
// integral of its band, checked against the worked values and against a
// fine numerical integration of the band done here; then the conversion of
// coverage to one colour and the light-background test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gui/scopes/coverage.h"

namespace quillon {
namespace {

struct CoveragePicture {
  CoveragePicture(int32_t w, int32_t h)
      : values(static_cast<size_t>(w * h), 0.0f), width(w), height(h) {}
  CoverageBuffer buffer() { return CoverageBuffer{values.data(), width, height}; }
  float at(int32_t x, int32_t y) const { return values[static_cast<size_t>(y * width + x)]; }
  std::vector<float> values;
  int32_t width;
  int32_t height;
};

// The band's ink over pixel (px, py) by a midpoint rule on an n x n grid:
// points whose distance across the major axis from the centre line is at
// most h, with the major coordinate inside the segment, carry 1 / h. The
// major axis is y for steep segments and for the row sweep.
double referenceInk(double x0, double y0, double x1, double y1, double w, int px, int py,
                    bool rowMajor, int n = 300) {
  const bool steep = rowMajor || std::fabs(y1 - y0) > std::fabs(x1 - x0);
  double a0 = steep ? y0 : x0, b0 = steep ? x0 : y0, a1 = steep ? y1 : x1, b1 = steep ? x1 : y1;
  if (a1 < a0) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const double run = a1 - a0;
  if (run == 0) return 0;
  const double h = w * run / std::hypot(x1 - x0, y1 - y0);
  // Pixels clear of the segment's box widened by the band get nothing.
  const double reach = w + 1;
  if (px + 1 < std::min(x0, x1) - reach || px > std::max(x0, x1) + reach ||
      py + 1 < std::min(y0, y1) - reach || py > std::max(y0, y1) + reach)
    return 0;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = px + (i + 0.5) / n, y = py + (j + 0.5) / n;
      const double a = steep ? y : x, b = steep ? x : y;
      if (a < a0 || a > a1) continue;
      const double centre = b0 + (b1 - b0) * (a - a0) / run;
      if (std::fabs(b - centre) <= h) sum += 1.0 / h;
    }
  }
  return sum / (double(n) * n);
}

TEST(LineCoverage, WorkedSegmentsOfWidthOne) {
  {
    CoveragePicture p(16, 8);
    CoverageBuffer b = p.buffer();
    addLineCoverage(b, 2, 3, 12, 3, 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const float want = (x >= 2 && x <= 11 && (y == 2 || y == 3)) ? 1.0f : 0.0f;
        EXPECT_NEAR(p.at(x, y), want, 1e-6) << x << "," << y;
      }
  }
  {
    CoveragePicture p(16, 8);
    CoverageBuffer b = p.buffer();
    addLineCoverage(b, 2.5f, 3.5f, 11.25f, 3.5f, 1);
    const float rows[3] = {0.5f, 1.0f, 0.5f};
    for (int k = 0; k < 3; ++k) {
      for (int x = 3; x <= 10; ++x) EXPECT_NEAR(p.at(x, 2 + k), rows[k], 1e-6) << x;
      EXPECT_NEAR(p.at(2, 2 + k), rows[k] * 0.5f, 1e-6);
      EXPECT_NEAR(p.at(11, 2 + k), rows[k] * 0.25f, 1e-6);
      EXPECT_EQ(p.at(12, 2 + k), 0.0f);
      EXPECT_EQ(p.at(1, 2 + k), 0.0f);
    }
    EXPECT_EQ(p.at(5, 1), 0.0f);
    EXPECT_EQ(p.at(5, 5), 0.0f);
  }
  {
    CoveragePicture p(16, 8);
    CoverageBuffer b = p.buffer();
    addLineCoverage(b, 2, 3, 12, 5, 1);
    EXPECT_NEAR(p.at(2, 2), 0.90, 0.005);
    EXPECT_NEAR(p.at(2, 3), 1.02, 0.005);
    EXPECT_NEAR(p.at(2, 4), 0.08, 0.005);
    EXPECT_NEAR(p.at(2, 2) + p.at(2, 3) + p.at(2, 4), 2.0, 1e-5);
  }
}

// Exact against the numerical integral for flat, steep, reversed and
// sub-pixel segments, and two units of ink per unit of the major axis.
TEST(LineCoverage, MatchesTheBandIntegralAtEverySlope) {
  const struct {
    float x0, y0, x1, y1, w;
    bool rowMajorCall;
  } cases[] = {
      {1.3f, 2.2f, 13.7f, 6.9f, 1.0f, false},   // flat, rising
      {14.1f, 1.5f, 2.6f, 7.4f, 0.75f, false},  // flat, right to left
      {3.2f, 0.6f, 7.9f, 14.3f, 1.0f, false},   // steep: swept by rows
      {9.5f, 13.2f, 4.1f, 1.8f, 1.5f, false},   // steep, upwards
      {4.4f, 5.3f, 5.1f, 5.6f, 0.5f, false},    // shorter than a pixel
      {1.2f, 4.1f, 12.8f, 6.2f, 1.0f, true},    // flat through the row sweep
      {7.0f, 1.0f, 7.0f, 12.0f, 2.0f, false},   // vertical
  };
  for (const auto& c : cases) {
    CoveragePicture p(16, 16);
    CoverageBuffer b = p.buffer();
    if (c.rowMajorCall)
      addLineCoverageRowMajor(b, c.x0, c.y0, c.x1, c.y1, c.w);
    else
      addLineCoverage(b, c.x0, c.y0, c.x1, c.y1, c.w);
    double total = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        total += p.at(x, y);
        // Points on the band's edge make the grid rule off by about 1 / n
        // of a pixel's ink.
        EXPECT_NEAR(p.at(x, y), referenceInk(c.x0, c.y0, c.x1, c.y1, c.w, x, y, c.rowMajorCall),
                    0.02 / c.w)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1 << " at " << x << "," << y;
      }
    const bool steep = c.rowMajorCall || std::fabs(c.y1 - c.y0) > std::fabs(c.x1 - c.x0);
    const double run = steep ? std::fabs(c.y1 - c.y0) : std::fabs(c.x1 - c.x0);
    EXPECT_NEAR(total, 2.0 * run, 1e-4);
  }
}

TEST(LineCoverage, VerticalBandGivesOneOverWidth) {
  CoveragePicture p(12, 12);
  CoverageBuffer b = p.buffer();
  addLineCoverage(b, 5, 2, 5, 10, 2);  // band x in [3, 7]
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 3 && x <= 6 && y >= 2 && y <= 9;
      EXPECT_NEAR(p.at(x, y), inside ? 0.5f : 0.0f, 1e-6) << x << "," << y;
    }
}

TEST(LineCoverage, EdgesAccumulationAndNothingCases) {
  // Above row 0 and left of column 0: the visible pixels get exactly their
  // own squares' ink.
  CoveragePicture p(8, 8);
  CoverageBuffer b = p.buffer();
  addLineCoverage(b, -3.0f, 0.25f, 5.0f, 0.25f, 1);  // band y in [-0.75, 1.25]
  for (int x = 0; x < 8; ++x) {
    EXPECT_NEAR(p.at(x, 0), x < 5 ? 1.0f : 0.0f, 1e-6);
    EXPECT_NEAR(p.at(x, 1), x < 5 ? 0.25f : 0.0f, 1e-6);
  }
  // A second segment adds to what is there.
  addLineCoverage(b, 0.0f, 0.25f, 2.0f, 0.25f, 1);
  EXPECT_NEAR(p.at(1, 0), 2.0f, 1e-6);
  EXPECT_NEAR(p.at(3, 0), 1.0f, 1e-6);

  // Equal end points, a torn coordinate, a segment wholly outside, or no
  // buffer: nothing is written.
  CoveragePicture q(8, 8);
  CoverageBuffer c = q.buffer();
  addLineCoverage(c, 3.5f, 3.5f, 3.5f, 3.5f, 1);
  addLineCoverage(c, 1.0f, NAN, 6.0f, 2.0f, 1);
  addLineCoverage(c, 1.0f, 2.0f, INFINITY, 2.0f, 1);
  addLineCoverage(c, 20.0f, -30.0f, 90.0f, -20.0f, 1);
  addLineCoverageRowMajor(c, 1.0f, 4.0f, 7.0f, 4.0f, 1);  // no run along y
  for (float v : q.values) EXPECT_EQ(v, 0.0f);
  CoverageBuffer none{nullptr, 8, 8};
  addLineCoverage(none, 0, 0, 5, 5, 1);  // must not crash
  // Far-away end points reach in only where the buffer is.
  addLineCoverage(c, -1e9f, 4.0f, 1e9f, 4.0f, 1);
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(q.at(x, 3) + q.at(x, 4), 2.0f, 1e-4);
}

uint32_t premultiply(uint32_t colour, uint32_t alpha) {
  uint32_t out = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((((colour >> shift) & 255u) * (alpha + 1)) >> 8) << shift;
  return out;
}

TEST(ResolveCoverage, AlphaFromCoverageTimesGain) {
  const uint32_t colour = 0xFF3C96E1u;
  const struct {
    float v, gain;
    uint32_t alpha;
  } cases[] = {
      {1.0f, 1.0f, 255}, {2.5f, 1.0f, 255},  {0.5f, 1.0f, 127},
      {0.5f, 0.5f, 63},  {0.25f, 2.0f, 127}, {-0.4f, 1.0f, 0},
  };
  for (const auto& c : cases) {
    float cell[2] = {c.v, 0.0f};
    CoverageBuffer b{cell, 2, 1};
    resolveCoverage(b, colour, c.gain);
    uint32_t words[2];
    std::memcpy(words, cell, sizeof words);
    EXPECT_EQ(words[0], premultiply(colour, c.alpha)) << c.v << " x " << c.gain;
    EXPECT_EQ(words[1], 0u);  // no coverage stays transparent
  }
  // Full coverage is the full colour.
  EXPECT_EQ(premultiply(colour, 255), colour);
  // A torn value is taken as no ink.
  float torn = NAN;
  CoverageBuffer t{&torn, 1, 1};
  resolveCoverage(t, colour, 1.0f);
  uint32_t word;
  std::memcpy(&word, &torn, sizeof word);
  EXPECT_EQ(word, 0u);
}

// The light test from the sRGB decoding: the grey threshold lies between
// 117 and 118.
TEST(BrightBackground, RelativeLuminanceAbove0179) {
  auto luminance = [](uint32_t c) {
    auto lin = [](uint32_t v) {
      const double x = v / 255.0;
      return v > 10 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92;
    };
    return 0.2126 * lin((c >> 16) & 255) + 0.7152 * lin((c >> 8) & 255) + 0.0722 * lin(c & 255);
  };
  const uint32_t colours[] = {0xFF202020u, 0xFFE0E0E0u, 0xFF757575u, 0xFF767676u,
                              0xFF00FF00u, 0xFF0000FFu, 0xFFFF0000u, 0x00FFFFFFu};
  for (uint32_t c : colours)
    EXPECT_EQ(isBrightBackground(c), luminance(c) > 0.179) << std::hex << c;
  EXPECT_FALSE(isBrightBackground(0xFF202020u));
  EXPECT_TRUE(isBrightBackground(0xFFE0E0E0u));
}

}  // namespace
}  // namespace quillon
