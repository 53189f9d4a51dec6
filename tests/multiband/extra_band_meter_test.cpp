// The extra band's meters: a loud tone in the band after the configured
// ones, which is compressed but not assembled; its gain meter, level meter
// and histogram against the rules computed in the test from the band's
// curve of the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dynamics/engine.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

TEST(ExtraBandMeter, MetersTheExtraBandsCurveEveryBlockAndChannel) {
  struct Row {
    const char* what;
    int32_t channels;
    uint8_t extraBand = 1;
    int32_t kind = 1;        // the band's compressor type
    int32_t margin = 0;      // points left out of the minimum
    uint8_t select = 0;      // meterSelect
    uint8_t divide = 0;      // meterDivide, divisor 2
    int32_t configured = 2;  // bands before the extra one, after the first blocks
    uint8_t history = 0;     // a gain history for the hold, restarted on channel 0
  } rows[] = {
      {"stereo", 2},
      {"mono", 1},
      {"kind 3 shows no reduction", 2, 1, 3},
      {"margin covers the frame", 2, 1, 1, 1 << 12},
      {"measured level, divided gain", 2, 1, 1, 0, 1, 1},
      {"no extra band", 2, 0},
      {"no configured band", 2, 1, 1, 0, 0, 0, 0},
      {"hold follows the history", 2, 1, 1, 0, 0, 0, 2, 1},
  };
  // Pairs (channel 0, channel 1); five floats written: the latest pair is
  // the third.
  const float history[6] = {0.9f, 0.8f, 0.7f, 0.6f, 1.1f, 0.4f};
  const float centres[3] = {100.0f, 1000.0f, 6000.0f};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    StageFixture f;
    auto m = engineBands(3, centres);
    DynamicsEngine* e = m->bandEngine(r.configured);
    DynamicsBandSettings& B = m->bandSettings(r.configured);
    B.outputLevel = 2.0f;
    B.drive = 1.5f;
    B.compressorType = r.kind;
    ExtraBandMeters& M = e->extraMeters;
    M.meterMargin = r.margin;
    M.meterSelect = r.select;
    M.meterDivide = r.divide;
    M.meterDivisor = 2.0f;
    M.meterRefA[0] = M.meterRefA[1] = 0.5f;
    M.meterRefB[0] = M.meterRefB[1] = 0.8f;
    if (r.history) {
      M.meterHistory = history;
      M.meterHistoryCount = 5;
    }
    const int32_t n = f.size(), hop = n - f.geometry.overlap;
    uint64_t total[2] = {}, counts[2][256] = {};
    uint32_t seed = 0;
    for (int32_t block = 0; block < 12; ++block) {
      // The first blocks design three bands; then the band after the
      // configured ones runs on as the extra band with the weights it had.
      m->settings().bandCount = block < 4 ? 3 : r.configured;
      if (block == 11) M.holdReset[0].store(1);
      m->extraBand = block < 4 ? 0 : r.extraBand;
      for (int32_t c = 0; c < r.channels; ++c)
        for (int32_t i = 0; i < n; ++i) {
          const double t = static_cast<double>(block * hop + i) / 48000.0;
          f.rows[c * kBandRow + i] =
              f.windows.Wo[i] * static_cast<float>(12000.0 * std::sin(kTwoPi * 6000.0 * t));
        }
      for (int32_t c = 0; c < 2; ++c) {
        total[c] = e->gainHistogram.total[c];
        std::copy_n(e->gainHistogram.counts[c], 256, counts[c]);
      }
      seed = e->gainHistogram.seed;
      m->run(f.geometry, nullptr, 2, false, f.rows.data(), r.channels);
    }
    if (!r.extraBand) {
      EXPECT_EQ(M.gainMeter[0].load(), 1.0f);
      EXPECT_EQ(M.displayLevel.load(), 0.0f);
      EXPECT_EQ(e->gainHistogram.total[0], total[0]) << "a band that is not there is not counted";
      continue;
    }
    const bool familyA = r.kind == 3;
    ASSERT_EQ(e->familyA != 0, familyA);
    EXPECT_FLOAT_EQ(M.displayLevel.load(), 2.0f * 1.5f * B.outputTrim * B.density);
    for (int32_t c = 0; c < r.channels; ++c) {
      const float* C = e->smoothedGain + c * kChannelStride;
      double low = 1.0;
      for (int32_t i = r.margin / 2; i < n - r.margin / 2; ++i) low = std::min(low, double(C[i]));
      if (c == 0 && r.margin == 0 && r.configured == 2) {
        ASSERT_LT(low, 0.5) << "the loud tone is held down";
      }
      double g = r.kind == 3 ? 1.0 : low / (r.divide ? 2.0 : 1.0);
      if (!r.select) g *= 1.05;
      EXPECT_NEAR(M.gainMeter[c].load(), g, 1e-6 * g) << "channel " << c;
      const double v = r.select ? low / 0.5 : 1.0;
      EXPECT_NEAR(M.levelMeter[c].load(), familyA ? v / 0.8 : v / (0.8 * 2.0), 1e-6)
          << "channel " << c;
      // The histogram's entry: the gain at the centre plus a dither from
      // the generator.
      seed = seed * 214013u + 2531011u;
      const double x = (seed >> 16 & 32767u) / 32768.0 + 256.0 * C[n / 2];
      const int32_t bin = std::clamp(static_cast<int32_t>(std::max(x, 0.0)), 0, 255);
      for (int32_t k : r.channels == 1 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{c}) {
        EXPECT_EQ(e->gainHistogram.total[k], total[k] + 1) << "histogram " << k;
        EXPECT_EQ(e->gainHistogram.counts[k][bin], counts[k][bin] + 1) << "bin " << bin;
      }
    }
    if (r.history) {
      EXPECT_EQ(M.holdMeter[0].load(), 1.0f) << "restarted, then held at the latest 1.1";
      EXPECT_EQ(M.holdMeter[1].load(), 0.4f);
      EXPECT_EQ(M.holdReset[0].load(), 0);
    }
    if (r.channels == 1) {
      EXPECT_EQ(M.gainMeter[1].load(), M.gainMeter[0].load());
      EXPECT_EQ(M.levelMeter[1].load(), M.levelMeter[0].load());
    }
    EXPECT_EQ(f.freeBuffers(), kScratchCount);
  }
}

}  // namespace

}  // namespace quillon
