// Weightings and reshapings of the clip engine's limit spectra.

#include "clipper/engine/limit_spectra.h"

#include "clipper/engine/histogram_bin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillon {
namespace clip {
namespace {

TEST(BandWeightCurve, AllowancesByBand) {
  std::vector<float> out(1026, -1.0f);
  // No allowances: every weight 1.
  buildBandWeightCurve(out.data(), 1024, BandWeights{});
  for (int32_t j = 0; j <= 512; ++j) ASSERT_EQ(out[j], 1.0f) << j;
  EXPECT_EQ(out[513], -1.0f);
  // Standard variant, highs above mids: the blend follows its square root.
  // 1,024 points at 48 kHz: bin 64 is 3,000 Hz, bin 128 is 6,000 Hz.
  BandWeights w;
  w.mid = 0.0f;
  w.high = 1.0f;
  buildBandWeightCurve1024(out.data(), w);
  EXPECT_NEAR(out[64], 1.031754, 1e-5);
  for (int32_t j = 128; j <= 512; ++j) ASSERT_EQ(out[j], 2.0f) << j;
  EXPECT_EQ(out[59], 1.0f);  // 2,765.6 Hz: still the mids
  // Narrow variant: linear 3,000 to 5,000 Hz even with differing bands
  // (40 Hz bins: bin 100 is 4,000 Hz, halfway).
  w = BandWeights{};
  w.mid = 1.0f;
  w.variant = 1;
  buildBandWeightCurve(out.data(), 1200, w);
  EXPECT_NEAR(out[100], 1.5, 1e-6);
  EXPECT_NEAR(out[75], 2.0, 1e-6);   // 3,000 Hz
  EXPECT_NEAR(out[125], 1.0, 1e-6);  // 5,000 Hz
  // Bass to mids, linear from 150 to 350 Hz (250 Hz halfway: bin 10 of a
  // 1,920-point frame at 25 Hz per bin); bin 0 takes the bass value even
  // when bin 1 lies far above 150 Hz.
  w = BandWeights{};
  w.low = 2.0f;
  buildBandWeightCurve(out.data(), 1920, w);
  EXPECT_NEAR(out[10], 2.0, 1e-6);
  EXPECT_EQ(out[5], 3.0f);
  buildBandWeightCurve(out.data(), 128, w);  // 375 Hz per bin
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], 1.0f);
}

// A flat limit array at 20,000 with a 20 dB notch (bins 0 .. 2,048 of a
// 4,096-point block, first band centre 128).
struct FloorFixture {
  explicit FloorFixture(float level = 20000.0f, int32_t notch = 1000)
      : limit(2 * 2049, level), level(level), notch(notch) {
    limit[2 * notch] = limit[2 * notch + 1] = level / 10.0f;
  }
  std::vector<float> limit;
  float level;
  int32_t notch;
};

TEST(RaiseLimitFloor, FillsANotchUpToTheRaiseFactor) {
  struct Case {
    const char* name;
    int32_t variant;
    float raise;
    std::vector<int32_t> lowered;  // bins at a tenth of the flat level
    int32_t notch;                 // the bin measured
    double expected;               // its value after, over the flat level
  };
  // The floor of every band is the flat level itself (strength 3.5 above
  // it), so the nearest untouched neighbours' share (0.92388 at +-1,
  // 0.70711 at +-2) is the target; the raise factor 1 + 1 doubles the
  // notch, 1 + 20 lets it reach the target. The narrow variant raises by
  // 1 + sqrt(3.5 / 2) from 12 kHz up (bin 512 of 2,048 at 48 kHz). The last
  // bin raised is 8 below the top.
  const Case cases[] = {
      {"doubled", 0, 1.0f, {1000}, 1000, 0.2},
      {"to the neighbours", 0, 20.0f, {1000}, 1000, 0.92388},
      {"narrow variant", 1, 1.0f, {1000}, 1000, 0.1 * (1.0 + std::sqrt(1.75))},
      {"wide notch, open above", 0, 20.0f, {998, 999, 1000, 1001}, 1000, 0.70711},
      {"last bin raised", 0, 20.0f, {2040}, 2040, 0.92388},
  };
  for (const Case& c : cases) {
    FloorFixture f(20000.0f, c.lowered[0]);
    for (int32_t j : c.lowered) f.limit[2 * j] = f.limit[2 * j + 1] = f.level / 10.0f;
    FloorSettings s;
    s.variant = c.variant;
    s.raise = c.raise;
    FloorBands bands;
    raiseLimitFloor(s, 128, 2048, f.limit.data(), 1.0f, bands);
    EXPECT_NEAR(f.limit[2 * c.notch] / f.level, c.expected, 1e-5) << c.name;
    EXPECT_EQ(f.limit[2 * c.notch + 1], f.limit[2 * c.notch]) << c.name;
    for (int32_t j = 0; j <= 2048; ++j) {
      if (std::find(c.lowered.begin(), c.lowered.end(), j) != c.lowered.end()) continue;
      ASSERT_EQ(f.limit[2 * j], f.level) << c.name << " " << j;
      ASSERT_EQ(f.limit[2 * j + 1], f.level) << c.name << " " << j;
    }
  }
}

TEST(RaiseLimitFloor, LeavesTheArrayAloneWhereItDoesNotApply) {
  struct Case {
    const char* name;
    float level;
    int32_t variant, bins;
  };
  const Case cases[] = {
      {"highs mean 4,000", 4000.0f, 0, 2048},
      {"narrow variant at 1,024 bins", 20000.0f, 1, 1024},
      {"unhandled size", 20000.0f, 0, 700},
  };
  for (const Case& c : cases) {
    FloorFixture f(c.level, 500);
    const std::vector<float> before = f.limit;
    FloorSettings s;
    s.variant = c.variant;
    s.raise = 20.0f;
    FloorBands bands;
    raiseLimitFloor(s, c.bins / 16, c.bins, f.limit.data(), 1.0f, bands);
    EXPECT_EQ(f.limit, before) << c.name;
  }
  // A flat array without a notch stays as it is.
  std::vector<float> flat(2 * 2049, 20000.0f);
  const std::vector<float> before = flat;
  FloorBands bands;
  raiseLimitFloor(FloorSettings{}, 128, 2048, flat.data(), 1.0f, bands);
  EXPECT_EQ(flat, before);
}

TEST(HighBandExcess, HighsOverLows) {
  // 1,024 points at 48 kHz: the low sum ends below bin 42 (2,000 Hz), the
  // high sum starts at bin 53 (2,500 Hz); bin 45 counts for neither.
  std::vector<float> spectrum(1026, 0.0f);
  EXPECT_EQ(highBandExcess(spectrum.data(), 1024, 48000.0f), 0.0f);
  spectrum[2 * 45] = 1e6f;
  spectrum[2 * 10] = 300.0f;
  EXPECT_EQ(highBandExcess(spectrum.data(), 1024, 48000.0f), 0.0f);
  spectrum[2 * 100] = 400.0f;
  spectrum[2 * 100 + 1] = 300.0f;  // |X| = 500
  const double low = std::sqrt(1.0 + 300.0 * 300.0), high = std::sqrt(1.0 + 500.0 * 500.0);
  EXPECT_NEAR(highBandExcess(spectrum.data(), 1024, 48000.0f), (high - low) / low, 1e-6);
  spectrum[2 * 200] = 1000.0f;  // high over twice low
  EXPECT_EQ(highBandExcess(spectrum.data(), 1024, 48000.0f), 1.0f);
  spectrum[2 * 512] = 1e9f;  // the Nyquist bin is not counted
  spectrum[2 * 10] = 1e5f;
  EXPECT_EQ(highBandExcess(spectrum.data(), 1024, 48000.0f), 0.0f);
}

TEST(BandGains, ScaleEveryLimitSpectrum) {
  const int32_t n = 4096, N = 512;
  std::vector<float> whole(n + 2), shortRows(134 * 544), longRows(22 * 2080);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = float(1 + i % 7);
  for (size_t i = 0; i < shortRows.size(); ++i) shortRows[i] = float(1 + i % 5);
  for (size_t i = 0; i < longRows.size(); ++i) longRows[i] = float(1 + i % 3);
  LimitSpectra l;
  l.whole = whole.data();
  l.shortFrames = shortRows.data();
  l.longFrames = longRows.data();
  l.n = n;
  l.N = N;
  const std::vector<float> w0 = whole, s0 = shortRows, l0 = longRows;
  const float unity[3] = {1.0f, 1.0f, 1.0f};
  applyBandGains(l, unity, 256, 512);
  EXPECT_EQ(whole, w0);
  EXPECT_EQ(shortRows, s0);
  EXPECT_EQ(longRows, l0);

  const float gains[3] = {0.5f, 1.0f, 2.0f};
  applyBandGains(l, gains, 256, 512);
  auto ratio = [](const std::vector<float>& now, const std::vector<float>& was, int32_t i) {
    return double(now[i]) / double(was[i]);
  };
  // Whole block (11.72 Hz per bin): lows, mids, highs and the high blend,
  // whose edges are bins 344 and 512 (4,000 and 6,000 Hz, multiples of 8).
  EXPECT_DOUBLE_EQ(ratio(whole, w0, 2 * 8), 0.5);
  EXPECT_DOUBLE_EQ(ratio(whole, w0, 2 * 8 + 1), 0.5);
  EXPECT_DOUBLE_EQ(ratio(whole, w0, 2 * 200), 1.0);
  EXPECT_DOUBLE_EQ(ratio(whole, w0, 2 * 2048), 2.0);
  // The low blend: bins 21 .. 42 (250 and 500 Hz rounded, not raised).
  for (int32_t j : {0, 9, 21}) {
    const double a = 1.0 - (j + 0.5) / 23.0;
    EXPECT_NEAR(ratio(whole, w0, 2 * (21 + j)), 0.5 * a + (1.0 - a), 1e-6) << j;
  }
  EXPECT_DOUBLE_EQ(ratio(whole, w0, 2 * 43), 1.0);
  for (int32_t j : {0, 50, 167}) {
    const double a = 1.0 - (j + 0.5) / 169.0;
    EXPECT_NEAR(ratio(whole, w0, 2 * (344 + j)), a + 2.0 * (1.0 - a), 1e-6) << j;
  }
  // Short frames start every 256 samples while they fit: 15 of them.
  EXPECT_DOUBLE_EQ(ratio(shortRows, s0, 14 * 544), 0.5);           // bin 0
  EXPECT_DOUBLE_EQ(ratio(shortRows, s0, 14 * 544 + 2 * 20), 1.0);  // 1,875 Hz
  EXPECT_DOUBLE_EQ(ratio(shortRows, s0, 14 * 544 + 2 * 256), 2.0);
  EXPECT_EQ(shortRows[15 * 544], s0[15 * 544]);
  // 1,024-point frames every 512 samples: 7; bin 107 (5,015.6 Hz) blends.
  const double w = (6000.0 - 107 * 46.875) * 0.0005;
  EXPECT_NEAR(ratio(longRows, l0, 6 * 2080 + 2 * 107), w + 2.0 * (1.0 - w), 1e-6);
  EXPECT_DOUBLE_EQ(ratio(longRows, l0, 6 * 2080 + 2 * 64), 1.0);
  EXPECT_DOUBLE_EQ(ratio(longRows, l0, 6 * 2080 + 2 * 512), 2.0);
  EXPECT_EQ(longRows[7 * 2080 + 2], l0[7 * 2080 + 2]);
}

// A band's top and histogram against the running loops they stand for,
// over spans shorter and longer than eight bins and not multiples of it,
// levels of every kind: below 1, zeros of both signs, subnormals, huge,
// infinite, NaN (which must never become the top and counts in bin 0).
// Finite levels alone spread the counts over every cell, where a huge top
// puts nearly all of them in cell 0.
TEST(RaiseLimitFloor, BandTopAndHistogramAreTheRunningLoops) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1e-40f, 0.5f, 3e38f, inf, -inf, std::nanf(""), -7.0f};
  uint32_t state = 9;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  std::vector<float> mixed(2 * 2049), spread(2 * 2049);
  for (size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = next() % 11 == 0 ? specials[next() % 9] : float(next() >> 8) / 4096.0f;
  for (size_t i = 0; i < spread.size(); ++i) spread[i] = float(next() >> 8) / 4096.0f;
  struct Span {
    int32_t lo, hi;
  } spans[] = {{0, 0}, {3, 9}, {8, 15}, {8, 16}, {40, 72}, {96, 171}, {1536, 2048}, {700, 1301}};
  for (const std::vector<float>* levels : {&mixed, &spread})
    for (const Span& s : spans) {
      const std::vector<float>& limit = *levels;
      float top = 1.0f;
      for (int32_t j = s.lo; j <= s.hi; ++j) top = std::max(top, limit[2 * j]);
      float want[33] = {}, got[33] = {};
      for (int32_t j = s.lo; j <= s.hi; ++j)
        want[histogramBin(0.5f + limit[2 * j] * 32.0f / top, 32)] += 1.0f;
      EXPECT_EQ(std::bit_cast<uint32_t>(bandTop(limit.data(), s.lo, s.hi)),
                std::bit_cast<uint32_t>(top))
          << s.lo << " .. " << s.hi;
      bandHistogram(limit.data(), s.lo, s.hi, top, got);
      for (int32_t i = 0; i < 33; ++i) EXPECT_EQ(got[i], want[i]) << s.lo << " bin " << i;
    }
  // A finite top with a NaN after it in the same lane of eight: the NaN
  // must not take the top's place; it still counts in bin 0 only.
  std::vector<float> finite(mixed.size());
  for (size_t i = 0; i < finite.size(); ++i) finite[i] = 1.0f + float(next() >> 8) / 65536.0f;
  finite[2 * 96] = 1e6f;
  finite[2 * 104] = std::nanf("");
  float want[33] = {}, got[33] = {};
  const float top = bandTop(finite.data(), 96, 171);
  EXPECT_EQ(top, 1e6f);
  for (int32_t j = 96; j <= 171; ++j)
    want[histogramBin(0.5f + finite[2 * j] * 32.0f / top, 32)] += 1.0f;
  bandHistogram(finite.data(), 96, 171, top, got);
  for (int32_t i = 0; i < 33; ++i) EXPECT_EQ(got[i], want[i]) << "finite bin " << i;
}

}  // namespace
}  // namespace clip
}  // namespace quillon
