// Per-band dynamics through the whole stage: a loud low tone is held down
// in its own band while a quiet high tone passes, measured on the output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/engine.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

TEST(MultibandEngineMode, LoudBandFallsQuietBandStays) {
  StageFixture f;
  auto stage = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
  MultibandSettings& s = stage->settings();
  s.mode = 2;
  s.bandCount = 5;
  const float centres[5] = {100.0f, 400.0f, 1200.0f, 3000.0f, 8000.0f};
  for (int32_t b = 0; b < 5; ++b) {
    s.bandFrequency[b] = centres[b];
    DynamicsBandSettings& band = stage->bandSettings(b);
    band.threshold = 1000.0f;
    band.ratio = 10.0f;
    stage->engineSettings(b).ratioMax = 10.0f;
  }
  const int32_t n = f.size(), hop = n - f.geometry.overlap;
  const double rate = 48000.0;
  std::vector<float> in(2 * kBandRow);
  double lowIn = 0, lowOut = 0, highIn = 0, highOut = 0;
  for (int32_t block = 0; block < 40; ++block) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(block * hop + i) / rate;
        // Frames reach the stage windowed, as the chain prepares them.
        in[c * kBandRow + i] = f.rows[c * kBandRow + i] =
            f.windows.Wo[i] * static_cast<float>(10000.0 * std::sin(2 * kPi * 100.0 * t) +
                                                 100.0 * std::sin(2 * kPi * 3000.0 * t));
      }
    stage->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    lowIn = amplitudeAt(in.data(), n / 4, 3 * n / 4, 100.0, rate);
    lowOut = amplitudeAt(f.rows.data(), n / 4, 3 * n / 4, 100.0, rate);
    highIn = amplitudeAt(in.data(), n / 4, 3 * n / 4, 3000.0, rate);
    highOut = amplitudeAt(f.rows.data(), n / 4, 3 * n / 4, 3000.0, rate);
  }
  const double lowDb = 20 * std::log10(lowOut / lowIn);
  const double highDb = 20 * std::log10(highOut / highIn);
  EXPECT_LE(lowDb, -6.0) << "the 100 Hz band is 20 dB over its threshold";
  EXPECT_LT(std::fabs(highDb), 1.0) << "the 3 kHz band is under its threshold";
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

// The adaptive bands hand each other the lowest drop factor their kernels
// left in the previous block, with the stage's link scale; the plain kinds
// keep the engines' own 1.0.
TEST(MultibandEngineMode, AdaptiveBandsShareTheLowestDropFactor) {
  struct Row {
    const char* what;
    int32_t mode;
    int32_t floorWord;
    uint8_t idleBandZero = 0;  // left out of the floor and keeps its own 1.0
  } rows[] = {{"adaptive, linked", 3, 0},
              {"adaptive, scale 2", 3, 2},
              {"adaptive, band 0 idle", 3, 0, 1},
              {"plain kind", 2, 0}};
  for (const Row& r : rows) {
    StageFixture f;
    auto stage = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
    MultibandSettings& s = stage->settings();
    s.mode = r.mode;
    s.bandCount = 4;
    s.floorWord = r.floorWord;
    s.keepBandZero = r.idleBandZero;
    for (int32_t b = 0; b < 4; ++b) {
      stage->engineSettings(b).dropThresholdEnd = 0.001f;
      stage->engineSettings(b).dropThreshold = 0.05f + 0.1f * b;
    }
    for (int32_t block = 0; block < 12; ++block) {
      float lowest = 1.0f;
      for (int32_t b = r.idleBandZero; b < 4; ++b)
        for (int32_t c = 0; c < 2; ++c)
          lowest = std::min(lowest, stage->bandEngine(b)->adaptiveDropFactor[c].load());
      f.fillNoise(block, block < 6 ? 8000.0f : 300.0f);
      stage->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
      for (int32_t b = 0; b < 4; ++b) {
        const bool linked = r.mode == 3 && !(b == 0 && r.idleBandZero);
        const DynamicsEngine* e = stage->bandEngine(b);
        for (int32_t c = 0; c < 2; ++c)
          ASSERT_EQ(e->dropLinkLevel[c], linked ? lowest : 1.0f) << r.what << " block " << block;
        ASSERT_EQ(e->dropLinkScale, linked ? float(r.floorWord) : 1.0f) << r.what;
      }
    }
  }
}

}  // namespace

}  // namespace quillon
