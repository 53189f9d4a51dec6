// Mid/side work of the engine bands: a matrix band compresses mid and side
// apart and returns left and right; the AGC multiband holds its whole block
// as mid and side. Measured on tones through the whole stage.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dynamics/engine.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// A mid tone and a side tone at their amplitudes (L = mid + side,
// R = mid - side).
struct StereoTones {
  double midHz, midAmplitude, sideHz, sideAmplitude;
};

// Change in dB of the mid and side tones over the middle of the last of 40
// windowed frames.
struct MidSideChange {
  double midDb, sideDb;
  int32_t freeBuffers;
};

// From block `idleFrom` on, band 0 is idle.
MidSideChange runTones(MultibandCompressor& m, const StereoTones& t, int32_t idleFrom = 40) {
  StageFixture f;
  const int32_t n = f.size(), hop = n - f.geometry.overlap;
  std::vector<float> in(2 * kBandRow);
  for (int32_t block = 0; block < 40; ++block) {
    m.settings().keepBandZero = block >= idleFrom ? 1 : 0;
    for (int32_t i = 0; i < n; ++i) {
      const double s = static_cast<double>(block * hop + i) / kRate;
      const double mid = t.midAmplitude * std::sin(kTwoPi * t.midHz * s);
      const double side = t.sideAmplitude * std::sin(kTwoPi * t.sideHz * s);
      in[i] = f.rows[i] = f.windows.Wo[i] * static_cast<float>(mid + side);
      in[kBandRow + i] = f.rows[kBandRow + i] = f.windows.Wo[i] * static_cast<float>(mid - side);
    }
    m.run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  }
  std::vector<float> midIn(n), sideIn(n), midOut(n), sideOut(n);
  for (int32_t i = 0; i < n; ++i) {
    midIn[i] = 0.5f * (in[i] + in[kBandRow + i]);
    sideIn[i] = 0.5f * (in[i] - in[kBandRow + i]);
    midOut[i] = 0.5f * (f.rows[i] + f.rows[kBandRow + i]);
    sideOut[i] = 0.5f * (f.rows[i] - f.rows[kBandRow + i]);
  }
  auto db = [&](const std::vector<float>& out, const std::vector<float>& ref, double hz) {
    return 20 * std::log10(amplitudeAt(out.data(), n / 4, 3 * n / 4, hz, kRate) /
                           amplitudeAt(ref.data(), n / 4, 3 * n / 4, hz, kRate));
  };
  return MidSideChange{db(midOut, midIn, t.midHz), db(sideOut, sideIn, t.sideHz), f.freeBuffers()};
}

// Five engine bands, the lowest up to 300 Hz, every band at threshold
// 1,000 and ratio 10.
void fiveBands(MultibandCompressor& m, int32_t mode) {
  MultibandSettings& s = m.settings();
  s.mode = mode;
  s.bandCount = 5;
  const float edges[5] = {300.0f, 1000.0f, 3000.0f, 6000.0f, 12000.0f};
  for (int32_t b = 0; b < 5; ++b) {
    s.bandFrequency[b] = edges[b];
    m.bandSettings(b).threshold = 1000.0f;
    m.bandSettings(b).ratio = 10.0f;
    m.engineSettings(b).ratioMax = 10.0f;
  }
}

// Band 0 of an adaptive Multiband 1: with its matrix on, a loud side and a
// quiet mid in the same band are held apart; the mono mix brings the mid's
// level into the side's detection.
TEST(MatrixBands, MidAndSideAreCompressedApart) {
  const StereoTones loudSide{60, 100, 70, 10000}, loudMid{60, 10000, 70, 100};
  struct Row {
    const char* what;
    uint8_t matrix;
    float monoMix;
    StereoTones tones;
    double midLow, midHigh, sideLow, sideHigh;  // dB
    int32_t idleFrom = 40;
  } rows[] = {
      {"left/right: the loud side pulls the mid down", 0, 0.125f, loudSide, -99, -6, -99, -6},
      {"matrix: the loud side alone falls", 1, 0.125f, loudSide, -1, 1, -99, -6},
      {"matrix: the loud mid alone falls", 1, 0.125f, loudMid, -99, -6, -1, 1},
      {"matrix, full mono mix: the side follows the mid", 1, 1.0f, loudMid, -99, -6, -99, -6},
      // 0.14 of the mid's 10,000 puts the side's detection 3 dB over.
      {"matrix, mono mix just above off", 1, 0.14f, loudMid, -99, -6, -99, -1},
      // Held down for 39 blocks, then idle: its stale curve is not applied.
      {"matrix band idle in the last block", 1, 0.125f, loudSide, -0.5, 0.5, -0.5, 0.5, 39},
  };
  for (const Row& r : rows) {
    auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
    fiveBands(*m, 3);
    m->engineSettings(0).matrixMode = r.matrix;
    m->engineSettings(0).matrixMonoMix = r.monoMix;
    const MidSideChange c = runTones(*m, r.tones, r.idleFrom);
    EXPECT_EQ(m->matrixBand(0), r.matrix) << r.what;
    EXPECT_GE(c.midDb, r.midLow) << r.what;
    EXPECT_LE(c.midDb, r.midHigh) << r.what;
    EXPECT_GE(c.sideDb, r.sideLow) << r.what;
    EXPECT_LE(c.sideDb, r.sideHigh) << r.what;
    EXPECT_EQ(c.freeBuffers, kScratchCount) << r.what;
  }
}

// Under the threshold the decoded side carries the side boost, whatever the
// side's threshold; the mid passes. Rows for a matrix band of Multiband 1
// and for the AGC multiband's whole block, there with the band's relative
// threshold, which the band scales out again.
TEST(MatrixBands, UnderThresholdTheSideTakesItsBoost) {
  struct Row {
    const char* what;
    uint8_t wholeBlock;
    float boost, sideThreshold, relativeThreshold;
  } rows[] = {
      {"band, no boost", 0, 1.0f, 1.0f, 1.0f},
      {"band, boost 2", 0, 2.0f, 1.0f, 1.0f},
      {"band, boost 2, side threshold 0.5", 0, 2.0f, 0.5f, 1.0f},
      {"band, boost 1.5, side threshold 1.8", 0, 1.5f, 1.8f, 1.0f},
      {"block, no boost, side threshold 0.5", 1, 1.0f, 0.5f, 1.0f},
      {"block, boost 2, side threshold 1.5", 1, 2.0f, 1.5f, 1.0f},
      {"block, boost 2, relative threshold 0.5", 1, 2.0f, 1.0f, 0.5f},
  };
  for (const Row& r : rows) {
    auto m = r.wholeBlock ? std::make_unique<MultibandCompressor>(0, 110, 0, 0, 1, 2)
                          : std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
    fiveBands(*m, r.wholeBlock ? 2 : 3);
    DynamicsSettings& d = m->engineSettings(0);
    d.matrixMode = 1;
    d.matrixSideBoost = r.boost;
    d.matrixSideThreshold = r.sideThreshold;
    d.matrixRelativeThreshold = r.relativeThreshold;
    const MidSideChange c = runTones(*m, {60, 200, 90, 200});
    EXPECT_EQ(m->wholeBlockMidSide(), r.wholeBlock) << r.what;
    EXPECT_NEAR(c.midDb, 0.0, 0.1) << r.what;
    EXPECT_NEAR(c.sideDb, 20 * std::log10(r.boost), 0.1) << r.what;
    EXPECT_EQ(c.freeBuffers, kScratchCount) << r.what;
  }
}

// Under the threshold, with no boost, a matrix band gives what the band
// gives on left and right, also beside an idle band of the serial path and
// with the refilter on.
TEST(MatrixBands, UnityMatrixBandGivesTheLeftAndRightResult) {
  struct Row {
    const char* what;
    uint8_t idleBandZero;
    float refilter;
  } rows[] = {{"plain", 0, 0.0f}, {"band 0 idle, refilter on", 1, 0.5f}};
  for (const Row& r : rows) {
    StageFixture f;
    // Frames reach the stage windowed, as the chain prepares them.
    f.fillNoise(5, 200.0f);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < f.size(); ++i) f.rows[c * kBandRow + i] *= f.windows.Wo[i];
    std::vector<float> out[2];
    for (uint8_t matrix : {0, 1}) {
      auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
      fiveBands(*m, 3);
      m->settings().keepBandZero = r.idleBandZero;
      m->settings().refilterAmount = r.refilter;
      m->engineSettings(2).matrixMode = matrix;
      m->engineSettings(2).matrixSideThreshold = 0.6f;
      std::vector<float> rows = f.rows;
      for (int32_t block = 0; block < 30; ++block) {
        rows = f.rows;
        m->run(f.geometry, nullptr, 2, false, rows.data(), 2);
      }
      EXPECT_EQ(m->matrixBand(2), matrix) << r.what;
      out[matrix] = rows;
    }
    double worst = 0;
    for (size_t i = 0; i < out[0].size(); ++i)
      worst = std::max(worst, double(std::fabs(out[0][i] - out[1][i])));
    EXPECT_LT(worst, 200.0 * 1e-5) << r.what;
  }
}

// A whole mid/side block without bands still goes back to left and right:
// L = m + s and R = m - s, the side scaled by the boost.
TEST(MatrixBands, WholeBlockWithoutBandsReturnsLeftAndRight) {
  StageFixture f;
  auto m = std::make_unique<MultibandCompressor>(0, 110, 0, 0, 1, 2);
  m->settings().mode = 2;
  m->settings().bandCount = 0;
  DynamicsSettings& d = m->engineSettings(0);
  d.matrixMode = 1;
  d.matrixSideBoost = 1.5f;
  d.matrixSideThreshold = 0.75f;
  f.fillNoise(3, 5000.0f);
  const std::vector<float> in = f.rows;
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  ASSERT_EQ(m->wholeBlockMidSide(), 1);
  double worst = 0;
  for (int32_t i = 0; i < f.size(); ++i) {
    const double l = in[i], r = in[kBandRow + i];
    const double mid = 0.5 * (l + r), side = 0.5 * (l - r) * 1.5;
    worst = std::max(worst, std::fabs(f.rows[i] - (mid + side)));
    worst = std::max(worst, std::fabs(f.rows[kBandRow + i] - (mid - side)));
  }
  EXPECT_LT(worst, 5000.0 * 1e-5);
}

}  // namespace

}  // namespace quillon
