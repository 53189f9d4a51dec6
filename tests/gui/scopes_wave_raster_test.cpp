#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/scopes/wave_raster.h"
#include "params/displays/canvas.h"
#include "params/displays/subpixel_kernel.h"

namespace quillon {

namespace {

// A coverage map with its own bytes.
struct OwnedMap {
  OwnedMap(int32_t width, int32_t height)
      : bytes(static_cast<size_t>(ByteMap::bytesFor(width, height))),
        map{bytes.data(), width, height} {}
  uint8_t at(int32_t x, int32_t y) const { return map.row(y)[x]; }
  std::vector<uint8_t> bytes;
  ByteMap map;
};

// The span records of a width, every one empty as the drawing context
// leaves the first five and the spread overwrites the rest.
struct OwnedRecords {
  explicit OwnedRecords(int32_t width) {
    for (auto& a : arrays) a.assign(static_cast<size_t>(4 * width + 8), kEmptySpan);
    for (int k = 0; k < 3; ++k) pointers[k] = arrays[k].data();
  }
  std::vector<SpanRecord> arrays[3];
  SpanRecord* pointers[3];
};

// Rows from the values independently of the geometry's own arithmetic.
int32_t rowOf(const WaveGeometry& g, double v) {
  return static_cast<int32_t>(g.centre - g.span / 65536.0 * v);
}

}  // namespace

TEST(WaveRaster, MarginsPlaceFullScaleOnTheGuideRows) {
  struct Case {
    int32_t height;
    bool half;
  } cases[] = {{200, false}, {200, true}, {99, false}, {31, true}};
  for (const Case& c : cases) {
    const WaveGeometry g = waveGeometry(400, c.height, c.half);
    const double divisor = c.half ? 8.0 : 25.0;
    const auto margin = static_cast<int32_t>(std::floor((c.height + 1) / divisor + 0.5));
    EXPECT_EQ(g.margin, margin) << c.height;
    EXPECT_EQ(g.span, c.height - 1 - 2 * margin);
    // Full scale reaches the margin rows (within the half row an odd span
    // leaves).
    EXPECT_NEAR(g.rowOf(32768.0f), margin, 0.5) << c.height;
    EXPECT_NEAR(g.rowOf(-32768.0f), c.height - 1 - margin, 0.5) << c.height;
  }
}

TEST(WaveRaster, SilenceInColumnModeIsOneFullRowAtTheCentre) {
  const int32_t w = 500;
  const int32_t h = 120;
  OwnedMap m(w, h);
  OwnedRecords records(w);
  std::vector<float> values(10000, 0.0f);
  const WaveGeometry g = waveGeometry(w, h, false);
  rasterColumns(m.map, nullptr, records.pointers, {values.data(), nullptr, 10000, 0}, 0, g);
  for (int32_t x = 0; x < w; ++x) {
    for (int32_t y = 0; y < h; ++y) {
      ASSERT_EQ(m.at(x, y), y == g.centre ? 207 : 0) << x << "," << y;
    }
  }
}

// Record r holds the quarter columns r - 5 .. r: a value in the first
// quarter of a pixel column reaches it and the next one, a value in its
// last quarter the two after it.
TEST(WaveRaster, QuarterColumnsReachTheNextPixelColumns) {
  const int32_t w = 40;
  const int32_t points = 20 * w;  // five points per quarter column
  struct Case {
    int32_t quarter;
    std::vector<int32_t> lit;
  } cases[] = {{4 * 10, {10, 11}}, {4 * 10 + 3, {10, 11, 12}}};
  for (const Case& c : cases) {
    OwnedMap m(w, 100);
    OwnedRecords records(w);
    std::vector<float> values(points, 0.0f);
    values[static_cast<size_t>(5 * c.quarter + 2)] = 20000.0f;  // inside that quarter only
    const WaveGeometry g = waveGeometry(w, 100, false);
    rasterColumns(m.map, nullptr, records.pointers, {values.data(), nullptr, points, 0}, 0, g);
    const int32_t peakRow = rowOf(g, 20000.0);
    for (int32_t x = 0; x < w; ++x) {
      const bool lit = std::find(c.lit.begin(), c.lit.end(), x) != c.lit.end();
      EXPECT_EQ(m.at(x, peakRow) != 0, lit) << "quarter " << c.quarter << " column " << x;
    }
  }
}

TEST(WaveRaster, BandFillCountsTheRecordsOverEachRow) {
  const WaveGeometry g = waveGeometry(10, 200, false);
  const SpanRecord e = kEmptySpan;
  struct Case {
    const char* name;
    SpanRecord records[4];
    // (value of the first row, value of the last row, coverage) spans
    std::vector<std::array<double, 3>> spans;
  } cases[] = {
      {"four alike",
       {{-1000, 1000}, {-1000, 1000}, {-1000, 1000}, {-1000, 1000}},
       {{1000, -1000, 207}}},
      // Nested ranges: one record more per step inwards.
      {"nested",
       {{-8000, 8000}, {-6000, 6000}, {-4000, 4000}, {-2000, 2000}},
       {{8000, 6000, 52}, {6000, 4000, 104}, {4000, 2000, 156}, {2000, -2000, 207}}},
      // Only negative marks at -5000 (first record) and -25000 (last): 207
      // on the first, 52 from below it down to the second.
      {"apart", {{-5000, -5000}, e, e, {-25000, -25000}}, {{-5000, -5000, 207}}},
      // Four single values apart: the tops all go to the highest, then one
      // record fewer per gap downwards.
      {"four apart", {{1000, 1000}, {-1000, -1000}, {-3000, -3000}, {-5000, -5000}}, {}},
  };
  for (const Case& c : cases) {
    OwnedMap m(10, 200);
    fillBandColumn(m.map, 3, c.records, g);
    std::vector<int32_t> expected(200, 0);
    if (std::string(c.name) == "apart") {
      for (int32_t y = rowOf(g, -5000) + 1; y <= rowOf(g, -25000); ++y) expected[y] = 52;
      expected[rowOf(g, -5000)] = 207;
    } else if (std::string(c.name) == "four apart") {
      const int32_t rows[4] = {rowOf(g, 1000), rowOf(g, -1000), rowOf(g, -3000), rowOf(g, -5000)};
      expected[rows[0]] = 207;
      for (int32_t k = 0; k < 3; ++k)
        for (int32_t y = rows[k] + 1; y <= rows[k + 1]; ++y) expected[y] = 156 - 52 * k;
    } else {
      for (const auto& s : c.spans) {
        // Top rows from maxima, bottom rows from minima; an inner band's
        // rows start where the outer one's end.
        const int32_t top = rowOf(g, s[0]);
        const int32_t bottom = rowOf(g, s[1]);
        if (s[2] == 207) {
          for (int32_t y = top; y <= bottom; ++y) expected[y] = 207;
        } else {
          for (int32_t y = top; y < bottom; ++y) expected[y] = static_cast<int32_t>(s[2]);
          const int32_t mirrorTop = rowOf(g, -s[1]) + 1;
          const int32_t mirrorBottom = rowOf(g, -s[0]);
          for (int32_t y = mirrorTop; y <= mirrorBottom; ++y)
            expected[y] = static_cast<int32_t>(s[2]);
        }
      }
    }
    for (int32_t y = 0; y < 200; ++y) EXPECT_EQ(m.at(3, y), expected[y]) << c.name << " row " << y;
    for (int32_t y = 0; y < 200; ++y) EXPECT_EQ(m.at(2, y), 0) << "a neighbour column changed";
  }
  OwnedMap untouched(10, 200);
  const SpanRecord none[4] = {e, e, e, e};
  fillBandColumn(untouched.map, 3, none, g);
  EXPECT_TRUE(std::all_of(untouched.bytes.begin(), untouched.bytes.end(),
                          [](uint8_t b) { return b == 0; }));
}

// The second map draws only marked points; a marked 0 is non-negative.
TEST(WaveRaster, SecondMapTakesOnlyMarkedPoints) {
  const int32_t w = 50;
  const int32_t points = 20 * w;
  std::vector<float> values(points, 0.0f);
  std::vector<float> marks(points, 0.0f);
  for (int32_t i = 0; i < points; ++i) values[i] = (i / 100) % 2 == 0 ? 12000.0f : -12000.0f;
  // Columns 0..4 hold +12000, 5..9 -12000, ...; mark the first 200 points
  // (columns 0..9) and point 600 (column 30) with value 0.
  for (int32_t i = 0; i < 200; ++i) marks[i] = 1.0f;
  values[600] = 0.0f;
  marks[600] = 1.0f;
  OwnedMap m1(w, 100);
  OwnedMap m2(w, 100);
  OwnedRecords records(w);
  const WaveGeometry g = waveGeometry(w, 100, false);
  rasterColumns(m1.map, &m2.map, records.pointers, {values.data(), marks.data(), points, 0}, 0, g);
  const int32_t up = rowOf(g, 12000.0);
  const int32_t down = rowOf(g, -12000.0);
  EXPECT_EQ(m2.at(2, up), 207);
  EXPECT_EQ(m2.at(7, down), 207);
  EXPECT_EQ(m2.at(2, down), 0);
  EXPECT_EQ(m2.at(20, up), 0);  // unmarked
  EXPECT_EQ(m1.at(20, up), 207);
  EXPECT_GT(m2.at(30, g.centre), 0);  // the marked zero
  EXPECT_EQ(m2.at(32, g.centre), 0);
}

// 200 points over 800 pixels: stamped segments join the points, on steep
// slopes too (the walk takes the larger of the column and row distance).
TEST(WaveRaster, LineModeLeavesNoGapsOnSteepSlopes) {
  const int32_t w = 800;
  const int32_t h = 300;
  std::vector<float> values(200);
  for (int32_t i = 0; i < 200; ++i) values[i] = i % 2 == 0 ? 30000.0f : -30000.0f;
  OwnedMap m(w, h);
  const WaveGeometry g = waveGeometry(w, h, false);
  rasterLine(m.map, nullptr, kSubpixelKernel, {values.data(), nullptr, 200, 0}, 0, g);
  // Between points 10 and 11 (columns 40..44) every row of the swing
  // carries ink somewhere.
  for (int32_t y = rowOf(g, 30000.0) + 1; y < rowOf(g, -30000.0); ++y) {
    int32_t best = 0;
    for (int32_t x = 40; x <= 44; ++x) best = std::max<int32_t>(best, m.at(x, y));
    EXPECT_GT(best, 0) << "row " << y;
  }
  // Nothing is drawn outside the swing.
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_EQ(m.at(x, rowOf(g, 30000.0) - 2), 0);
    EXPECT_EQ(m.at(x, rowOf(g, -30000.0) + 3), 0);
  }
}

TEST(WaveRaster, LineModeDrawsWildValuesOnTheMiddleRow) {
  const int32_t w = 100;
  const int32_t h = 51;
  std::vector<float> values = {NAN, 1e12f, -1e12f, INFINITY};
  OwnedMap m(w, h);
  const WaveGeometry g = waveGeometry(w, h, false);
  rasterLine(m.map, nullptr, kSubpixelKernel, {values.data(), nullptr, 4, 0}, 0, g);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(m.at(25 * i, (h - 1) / 2), 207) << i;
}

// A trace drawn once fades over 38 frames: 207, 120, 94, 77, 66, 59, 53,
// ..., 18, then one less per frame.
TEST(WaveRaster, PersistenceFadesThroughTheAfterglow) {
  OwnedMap m(1, 1);
  m.map.row(0)[0] = 207;
  uint32_t pa[256];
  uint32_t pb[256];
  uint32_t pc[256];
  const WavePalettes p{pa, pb, pc};
  buildWavePalettes(p, 0x000000, 0xFFFFFF);
  uint32_t pixel = 0;
  std::vector<int32_t> seen;
  for (int32_t frame = 0; frame < 40; ++frame) {
    composeWave(&pixel, m.map, nullptr, p, true);
    seen.push_back(m.at(0, 0));
  }
  const std::vector<int32_t> first = {120, 94, 77, 66, 59, 53};
  EXPECT_EQ(std::vector<int32_t>(seen.begin(), seen.begin() + 6), first);
  EXPECT_GT(seen[36], 0);
  EXPECT_EQ(seen[37], 0);
  auto at18 = std::find(seen.begin(), seen.end(), 18);
  ASSERT_NE(at18, seen.end());
  for (auto it = at18; *it > 0; ++it) EXPECT_EQ(*(it + 1), *it - 1);
}

TEST(WaveRaster, PalettesBlendTheTraceOverTheBackground) {
  uint32_t pa[256];
  uint32_t pb[256];
  uint32_t pc[256];
  const uint32_t bg = 0x102030;
  const uint32_t fg = 0x00D2FF;
  buildWavePalettes({pa, pb, pc}, bg, fg);
  for (int32_t v : {0, 1, 52, 104, 156, 206, 207, 255}) {
    const int32_t a = std::min(255 * v / 207, 255);
    auto mix = [&](uint32_t x, uint32_t y) {
      uint32_t out = 0;
      for (int shift : {16, 8, 0}) {
        const int32_t cx = static_cast<int32_t>((x >> shift) & 0xFF);
        const int32_t cy = static_cast<int32_t>((y >> shift) & 0xFF);
        out |= static_cast<uint32_t>((a * cy + (255 - a) * cx) / 256) << shift;
      }
      return out;
    };
    EXPECT_EQ(pa[v], 0xFF000000u | mix(bg, fg)) << v;
    EXPECT_EQ(pb[v], (static_cast<uint32_t>(a) << 24) | mix(bg, fg)) << v;
    EXPECT_EQ(pc[v], (static_cast<uint32_t>(a) << 24) | mix(bg, 0xFF4000)) << v;
  }
  // Two signals: the higher coverage's colour shows, opaque.
  OwnedMap m1(2, 1);
  OwnedMap m2(2, 1);
  m1.map.row(0)[0] = 207;
  m2.map.row(0)[0] = 52;
  m1.map.row(0)[1] = 52;
  m2.map.row(0)[1] = 207;
  uint32_t out[2];
  composeWave(out, m1.map, &m2.map, {pa, pb, pc}, false);
  EXPECT_EQ(out[0], 0xFF000000u | pb[207]);
  EXPECT_EQ(out[1], 0xFF000000u | pc[207]);
}

// Scrolling moves the old picture left by width - X + 1 columns, clears
// from X - 4 on and, after the new drawing, puts the last three old
// columns back at X - 4 .. X - 2 (the last half and half).
TEST(WaveRaster, ScrollKeepsTheOldPictureAndJoinsTheSeam) {
  const int32_t w = 20;
  OwnedMap m(w, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < w; ++x) m.map.row(y)[x] = static_cast<uint8_t>(10 * x + y);
  const int32_t x = 12;  // columns from 8 on are drawn again
  shiftForScroll(m.map, x);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t c = 0; c < x - 4; ++c) EXPECT_EQ(m.at(c, y), 10 * (c + w - x + 1) + y) << c;
    for (int32_t c = x - 4; c < w; ++c) EXPECT_EQ(m.at(c, y), 0) << c;
  }
  for (int32_t c = x - 4; c < w; ++c) m.map.row(0)[c] = 100;  // the new drawing
  joinSeam(m.map, x);
  EXPECT_EQ(m.at(x - 4, 0), 170);
  EXPECT_EQ(m.at(x - 3, 0), 180);
  EXPECT_EQ(m.at(x - 2, 0), 100 / 2 + 190 / 2);
  EXPECT_EQ(m.at(x - 1, 0), 100);
}

TEST(WaveRaster, ScrollingRedrawKeepsAllButTheNewPointsAndAJoint) {
  struct Case {
    int32_t points, pending, width;
    int64_t kept;
  } cases[] = {
      {1000, 100, 100, 1000 - 100 - 30},  // round(3000 / 99) = 30
      {1000, 0, 100, 970},
      {1000, 980, 100, 0},  // less than a column would stay
      {1000, 100, 1, 0},
      {50, 10, 800, 40},  // under a point's worth of joint
      {1000, 0, 2, 0},    // three columns' worth is more than the window
  };
  for (const Case& c : cases)
    EXPECT_EQ(keptScopePoints(c.points, c.pending, c.width), c.kept)
        << c.points << " " << c.pending << " " << c.width;
}

// The declipper's per-sample path: a jump is walked in the trace, and in
// the marker map only between two marked samples.
TEST(WaveRaster, SampleJumpsMarkOnlyBetweenMarkedSamples) {
  const int32_t w = 40;
  const int32_t h = 100;
  const WaveGeometry g = waveGeometry(w, h, true);
  // Samples 0..3 ten columns apart: a jump up (both marked), a jump down
  // (from marked to unmarked), flat.
  std::vector<float> values = {-20000.0f, 20000.0f, -20000.0f, -20000.0f};
  std::vector<float> marks = {1.0f, 1.0f, 0.0f, 0.0f};
  std::vector<float> veilA(4, 10000.0f);
  std::vector<float> veilB(4, -10000.0f);
  OwnedMap trace(w, h);
  OwnedMap marker(w, h);
  OwnedMap veil(w, h);
  // Only four samples over 40 columns: not enough for the dense path.
  rasterSamples(trace.map, marker.map, &veil.map, kSubpixelKernel,
                {values.data(), marks.data(), 4, 0}, veilA.data(), veilB.data(), g);
  const int32_t mid = rowOf(g, 0.0);
  auto inkIn = [&](const OwnedMap& m, int32_t x0, int32_t x1) {
    int32_t best = 0;
    for (int32_t x = x0; x <= x1; ++x) best = std::max<int32_t>(best, m.at(x, mid));
    return best;
  };
  // Both jumps cross the middle row half way (columns 5 and 15).
  EXPECT_GT(inkIn(trace, 3, 7), 0);
  EXPECT_GT(inkIn(trace, 13, 17), 0);
  EXPECT_GT(inkIn(marker, 3, 7), 0);
  EXPECT_EQ(inkIn(marker, 13, 17), 0);
  EXPECT_GT(veil.at(20, rowOf(g, 10000.0)), 0);
  EXPECT_GT(veil.at(20, rowOf(g, -10000.0)), 0);
  EXPECT_EQ(veil.at(20, mid), 0);
}

// An exact-position dot: bilinear shares, the largest scaled to
// 224 / largest^0.75, none above 207.
TEST(WaveRaster, ExactDotsShareByArea) {
  struct Case {
    float x, y;
    int32_t tl, tr, bl, br;
  } cases[] = {
      {3.0f, 3.0f, 207, 0, 0, 0},
      {3.5f, 3.5f, 158, 158, 158, 158},  // 0.25 * 224 / 0.25^0.75
      {3.25f, 3.0f, 207, 69, 0, 0},      // 0.75 -> 207 (limited); 0.25 * 224 / 0.75^0.75
  };
  for (const Case& c : cases) {
    OwnedMap m(8, 8);
    stampExact(m.map, c.x, c.y);
    EXPECT_EQ(m.at(3, 3), c.tl) << c.x << "," << c.y;
    EXPECT_EQ(m.at(4, 3), c.tr) << c.x << "," << c.y;
    EXPECT_EQ(m.at(3, 4), c.bl) << c.x << "," << c.y;
    EXPECT_EQ(m.at(4, 4), c.br) << c.x << "," << c.y;
  }
}

}  // namespace quillon
