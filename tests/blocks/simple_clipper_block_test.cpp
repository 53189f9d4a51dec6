// The simple clipper's look-ahead limiter on tone bursts.

#include "blocks/simple_clipper_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "blocks_helpers.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"

namespace quillon {
namespace {

// d = 32, a 1,024-sample look-ahead (32 blocks), release over 16 blocks.
void configureTypical(SimpleLimiterRecord* r, bool difference = false) {
  SimpleClipperBlock::configure(r, 32, 1024, 32, 16, 1.0f / 31.0f, 1.0f / 16.0f, 1.0f / 32.0f, 1.0f,
                                1.0f, difference, false);
}

TEST(SimpleClipperBlock, BurstsAboveTheCeilingStayUnderIt) {
  auto block = std::make_unique<SimpleClipperBlock>(nullptr);
  SimpleLimiterRecord* r = block->limiter;
  configureTypical(r);
  const double amp = 32767.0 * 2.0;  // +6 dB
  double peakOut = 0.0;
  for (int32_t i = 0; i < 48000 * 2; ++i) {
    const bool on = (i / 4800) % 2 == 1;  // 100 ms bursts
    const float x = on ? float(amp * std::sin(2 * kPi * 1000.0 * i / 48000.0)) : 0.0f;
    float g;
    const float y = SimpleClipperBlock::limitSample(r, &g, x);
    peakOut = std::max(peakOut, std::fabs(double(y)));
    ASSERT_GT(g, 0.0f);
    ASSERT_LE(g, 1.0f);
  }
  EXPECT_LT(20.0 * std::log10(peakOut / 32767.0), 0.1);
  EXPECT_GT(peakOut, 32767.0 * 0.8);  // it limits, it does not mute
}

TEST(SimpleClipperBlock, BelowTheCeilingReturnsTheInputDelayed) {
  for (bool difference : {false, true}) {
    auto block = std::make_unique<SimpleClipperBlock>(nullptr);
    SimpleLimiterRecord* r = block->limiter;
    configureTypical(r, difference);
    std::vector<float> in(8000), out(8000);
    for (int32_t i = 0; i < 8000; ++i) in[i] = float(20000.0 * std::sin(i * 0.01));
    for (int32_t i = 0; i < 8000; ++i) {
      float g;
      out[i] = SimpleClipperBlock::limitSample(r, &g, in[i]);
      ASSERT_EQ(g, 1.0f);
    }
    for (int32_t i = 1024; i < 8000; ++i) ASSERT_EQ(out[i], difference ? 0.0f : in[i - 1024]);
  }
}

TEST(SimpleClipperBlock, SilenceGivesZeroPeaksAndBoundsHold) {
  auto block = std::make_unique<SimpleClipperBlock>(nullptr);
  SimpleLimiterRecord* r = block->limiter;
  // Out-of-range shape values are brought inside the record's arrays.
  SimpleClipperBlock::configure(r, 0, 5000, 400, 300, 0.1f, 0.1f, 0.1f, 1.0f, 1.0f, false, true);
  EXPECT_EQ(r->ringMask, 1023);
  EXPECT_EQ(r->blockLength, 1);
  EXPECT_EQ(r->lookAheadBlocks, 255);
  EXPECT_EQ(r->releaseBlocks, 255);
  for (int32_t i = 0; i < 3000; ++i) {
    float g;
    SimpleClipperBlock::limitSample(r, &g, 0.0f);
  }
  for (float p : r->peaks) ASSERT_EQ(p, 0.0f);
  block->gain = 0.5f;
  block->reset();
  EXPECT_EQ(block->gain, 1.0f);
}

// Blocks of four samples through a hand-checked trace of the block
// analysis (attack a, release step rs, approach 1/4 of the distance per
// sample): the gains at the listed samples follow from the peak table the
// analysis builds, 32767 / (32767 + excess).
struct TraceCase {
  const char* what;
  int32_t lookAhead, release;
  float attack, releaseStep;
  bool releaseShape;
  std::vector<float> blockValues;                  // one constant per block
  std::vector<std::pair<int32_t, double>> excess;  // sample -> excess there
};

TEST(SimpleClipperBlock, BlockAnalysisTraces) {
  const TraceCase cases[] = {
      // The 200,000 block's attack ramp (step 50,000) passes exactly
      // through the 50,000 block two before it and goes on unchanged, so
      // the silent block between rises to 100,000: the excess heads for
      // 100,000 - 32,767 from 17,233 (left by the 50,000 block).
      {"ramp through a peak",
       3,
       0,
       0.25f,
       0.0f,
       false,
       {50000.0f, 0.0f, 200000.0f, 0.0f, 0.0f},
       {{7, 0.0}, {11, 17233.0}, {12, 29733.0}, {15, 67233.0}, {19, 167233.0}}},
      // Release shape: the two slots before the look-ahead, oldest first,
      // weighted 0.5 and 1.0, keep a 100,000 block (and its 50,000 attack
      // slot) in the target after it has left the look-ahead.
      {"weighted release",
       2,
       3,
       0.5f,
       0.5f,
       true,
       {100000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
       {{7, 67233.0}, {11, 67233.0}, {15, 17233.0}, {19, 67233.0}, {23, 17233.0}, {27, 0.0}}},
  };
  for (const TraceCase& c : cases) {
    auto block = std::make_unique<SimpleClipperBlock>(nullptr);
    SimpleLimiterRecord* r = block->limiter;
    SimpleClipperBlock::configure(r, 4, 16, c.lookAhead, c.release, c.attack, c.releaseStep, 0.25f,
                                  1.0f, 1.0f, false, c.releaseShape);
    std::vector<double> gains;
    for (float v : c.blockValues) {
      for (int32_t i = 0; i < 4; ++i) {
        float g;
        SimpleClipperBlock::limitSample(r, &g, v);
        gains.push_back(g);
      }
    }
    for (const auto& [at, excess] : c.excess) {
      ASSERT_LT(size_t(at), gains.size());
      const double expected = 32767.0 / (32767.0 + excess);
      EXPECT_NEAR(gains[at], expected, 1e-6 * expected) << c.what << " sample " << at;
    }
  }
}

// The pre-stage's three paths, told apart by a 1 kHz tone 6 dB over the
// limiter's range in the new samples and a constant after them (the rest of
// the transform frame): the plain path applies the level to the whole
// frame; the limiter path rewrites only the new samples, limiting them when
// the look-ahead link and full mode are on and only delaying them (level
// applied, the block treated as circular) otherwise.
TEST(SimpleClipperBlock, PreStagePathsByTheirSwitches) {
  enum Path { kPlain, kLimited, kDelayOnly };
  struct Case {
    uint8_t bypass, limiter, mode, engage, link;
    Path path;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, kLimited},   {0, 1, 1, 0, 1, kLimited}, {1, 1, 1, 1, 1, kPlain},
      {0, 0, 1, 1, 1, kPlain},     {0, 1, 0, 0, 1, kPlain},   {0, 1, 0, 1, 1, kDelayOnly},
      {0, 1, 1, 1, 0, kDelayOnly},
  };
  constexpr int32_t kNew = 2048, kFrame = 4096;
  constexpr double kLevel = 2.0, kTail = 3.0;
  FrameGeometry geometry{};
  geometry.size = kFrame;
  geometry.order = 12;
  geometry.sampleRate = 48000.0f;
  for (const Case& c : cases) {
    SimpleClipperBlock block(nullptr);
    PreStageSettings s;
    s.enable = 1;
    s.limiter = c.limiter;
    s.mode = c.mode;
    s.engage = c.engage;
    s.lookAheadLink = c.link;
    s.drive = 1.0f;
    s.level = float(kLevel);
    block.preStage = &s;
    block.bypass = c.bypass;
    uint8_t toggle = 0;
    std::vector<float> row(kChannelRowStride);
    double peak = 0.0, offLevel = 0.0, tailLow = 1e9, tailHigh = 0.0;
    for (int32_t call = 0; call < 8; ++call) {
      std::vector<double> x(kNew);
      for (int32_t i = 0; i < kNew; ++i) {
        // The level divides the input into the limiter's range: 6 dB over.
        x[i] = 32767.0 * std::sin(2 * kPi * 1000.0 * (call * kNew + i) / 48000.0);
        row[i] = float(x[i]);
      }
      for (int32_t i = kNew; i < kFrame; ++i) row[i] = float(kTail);
      block.prepareStage(&geometry, kNew, row.data(), 1, &toggle);
      if (call < 2) continue;
      for (int32_t i = 0; i < kNew; ++i) {
        peak = std::max(peak, std::fabs(double(row[i])));
        offLevel = std::max(offLevel, std::fabs(row[i] - kLevel * x[i]));
      }
      for (int32_t i = kNew; i < kFrame; ++i) {
        tailLow = std::min(tailLow, double(row[i]));
        tailHigh = std::max(tailHigh, double(row[i]));
      }
    }
    const int32_t at = int32_t(&c - cases);
    if (c.path == kLimited) {
      EXPECT_LE(peak, 32767.0 * std::pow(10.0, 0.1 / 20.0)) << at;
      EXPECT_GE(peak, 0.8 * 32767.0) << at;
    } else {
      EXPECT_LT(offLevel, 1e-3 * 32767.0) << at;
    }
    const double tail = c.path == kPlain ? kLevel * kTail : kTail;
    EXPECT_EQ(tailLow, tail) << at;
    EXPECT_EQ(tailHigh, tail) << at;
  }
}

// With the peak history on, each 2,048-sample segment's output peak lands
// in the next entry of the 64-entry ring, and the index names the entry
// being filled.
TEST(SimpleClipperBlock, PeakHistoryKeepsSegmentsInOrder) {
  SimpleClipperBlock block(nullptr);
  PreStageSettings s;
  s.enable = s.limiter = s.mode = s.engage = s.lookAheadLink = 1;
  block.preStage = &s;
  block.peakHistory = 1;
  FrameGeometry geometry{};
  geometry.size = 4096;
  geometry.order = 12;
  geometry.sampleRate = 48000.0f;
  uint8_t toggle = 0;
  std::vector<float> row(kChannelRowStride);
  const double amplitudes[] = {1000.0, 4000.0, 2000.0, 8000.0, 500.0};
  for (double a : amplitudes) {
    for (int32_t i = 0; i < 2048; ++i) row[i] = float(a * std::sin(2 * kPi * 750.0 * i / 48000.0));
    block.prepareStage(&geometry, 2048, row.data(), 1, &toggle);
  }
  EXPECT_EQ(block.words[1], 5);
  for (int32_t k = 0; k < 5; ++k)
    EXPECT_NEAR(block.history[k], amplitudes[k], 1e-3 * amplitudes[k]) << k;
}

}  // namespace
}  // namespace quillon
