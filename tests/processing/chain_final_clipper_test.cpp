// Stage FC in the running chain: engine F brings every block under the
// ceiling, and the settings record reaches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "blocks/composite_filter.h"
#include "chain_path.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/final_clipper_stage.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/chain/dynamics_binding.h"
#include "processing/chain/processing_chain.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace chain_test {
namespace {

struct FcPath {
  explicit FcPath(int32_t threads = 1) : path(1024, threads) {
    ChainStages& s = *path.stages;
    s.enables[kEnCompositeClip] = 0;
    s.enables[kEnFinalClipPreStage] = 1;
    // Each thread's chain has its own clipper.
    for (size_t t = 0; t < path.chains.size(); ++t) {
      auto* c = new FinalClipperStage(nullptr, kJobFinalClipper, 1, 0, s.clipperLinks, 0);
      path.chains[t]->installLocal(kLocalFinalClipper, c);
      if (t == 0) clipper = c;
    }
  }
  Path<false> path;
  FinalClipperStage* clipper;
};

// Every sample of the block after the chain, against the simple-mode
// ceiling of stage FC: 0.98 x 32,768.
TEST(ChainFinalClipper, LoudBlocksLeaveUnderTheCeiling) {
  FcPath fc;
  const float ceiling = 0.98f * 32768.0f;
  for (int32_t b = 0; b < 4; ++b) {
    std::vector<float> x = testBlock(1024, b);
    float inputPeak = 0.0f;
    for (float& v : x) {
      v *= 200000.0f;
      inputPeak = std::max(inputPeak, std::fabs(v));
    }
    ASSERT_GT(inputPeak, 2.0f * ceiling);
    fc.path.runBlock(0, b % 8, x.data());
    float peak = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(x[c * kRow + i]));
    }
    EXPECT_LE(peak, ceiling * 1.122f) << b;
    EXPECT_GT(peak, 0.5f * ceiling) << b;
  }
}

// "Extra loudness": the clipper drive in force (the drive, kept as its
// value minus 1, times the quick loudness and, while on, the final
// limiter's pre-amp) goes into engine F. A block the drive keeps under the
// ceiling leaves at exactly drive x its level; a hot one near the ceiling.
TEST(ChainFinalClipper, ClipperDriveGoesIntoTheClip) {
  struct Case {
    float driveField, quick;
    uint8_t preAmpOn;
    float preAmp;
    double drive;
  } cases[] = {
      {0.0f, 1.0f, 0, 1.0f, 1.0},
      {1.0f, 1.0f, 0, 1.0f, 2.0},
      {0.5f, 1.25f, 1, 0.8f, 1.5 * 1.25 * 0.8},
  };
  const float ceiling = 0.98f * 32768.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    FcPath fc;
    auto record = std::make_unique<ProcessingSettings>();
    storeSetting(record->PARAM_Loudness, c.driveField);
    storeSetting(record->PARAM_QUICK_ExtraLoudness, c.quick);
    storeSetting(record->PARAM_FinalLimiterEnabled, c.preAmpOn);
    storeSetting(record->PARAM_FinalLimiterPreAmp, c.preAmp);
    bindDynamicsBlocks(*fc.path.stages, *record, false);
    std::vector<float> x = testBlock(1024, 2);
    float top = 0.0f;
    for (float v : x) top = std::max(top, std::fabs(v));
    for (float& v : x) v *= 0.3f * 32768.0f / top;
    const std::vector<float> in = x;
    fc.path.runBlock(0, 0, x.data());
    for (int32_t c2 = 0; c2 < 2; ++c2) {
      for (int32_t i = 0; i < 1024; ++i) {
        const size_t k = size_t(c2) * kRow + i;
        ASSERT_NEAR(x[k], c.drive * in[k], 0.05) << c2 << " " << i;
      }
    }
    std::vector<float> hot = testBlock(1024, 3);
    for (float& v : hot) v *= 200000.0f;
    fc.path.runBlock(0, 1, hot.data());
    float peak = 0.0f;
    for (int32_t i = 0; i < 1024; ++i)
      peak = std::max({peak, std::fabs(hot[i]), std::fabs(hot[kRow + i])});
    EXPECT_LE(peak, ceiling * 1.122f);
  }
}

// With composite clipping the clipper runs in the output pass instead, in
// full mode: its ceiling is the full 32,768, which FC's simple mode never
// reaches.
TEST(ChainFinalClipper, CompositeClippingMovesTheClipperToTheOutputPass) {
  FcPath fc;
  fc.path.stages->enables[kEnCompositeClip] = 1;
  fc.path.stages->enables[kEnFinalClipPreStage] = 0;
  std::vector<float> x = testBlock(1024, 0);
  for (float& v : x) v *= 200000.0f;
  fc.path.runBlock(0, 0, x.data());
  float peak = 0.0f;
  for (int32_t i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(x[i]));
  EXPECT_LE(peak, 32768.0f * 1.0001f);
  EXPECT_GT(peak, 0.99f * 32768.0f);
}

// Pass 1 clips under the chain's AM asymmetry gains: the positive peaks at
// 0.9 of full scale, the negative at 0.7, each reached.
TEST(ChainFinalClipper, PassOneClipsUnderTheAsymmetryGains) {
  FcPath fc;
  fc.path.stages->enables[kEnCompositeClip] = 1;
  fc.path.stages->enables[kEnFinalClipPreStage] = 0;
  fc.path.stages->enables[kEnHardLimit] = 0;
  fc.path.stages->peakLimits[0] = 0.9f;
  fc.path.stages->peakLimits[1] = 0.7f;
  std::vector<float> x = testBlock(1024, 0);
  for (float& v : x) v *= 200000.0f;
  fc.path.runBlock(0, 0, x.data());
  float top = 0.0f, bottom = 0.0f;
  for (int32_t i = 0; i < 1024; ++i) top = std::max(top, x[i]), bottom = std::min(bottom, x[i]);
  EXPECT_LE(top, 0.9f * 32768.0f * 1.0001f);
  EXPECT_GE(bottom, -0.7f * 32768.0f * 1.0001f);
  EXPECT_GT(top, 0.85f * 32768.0f);
  EXPECT_LT(bottom, -0.65f * 32768.0f);
}

// Stage FC on the final clipper's channel drivers: loud blocks leave near
// the ceiling (their last spectral limit may leave them up to 1 dB over),
// with the same bits whether one thread or seven take the blocks.
TEST(ChainFinalClipper, ChannelDriversClipAlikeOnOneAndSevenThreads) {
  createFftSetups();
  installEngineDrivers(true);
  FcPath one(1), seven(7);
  installEngineDrivers(false);
  const float ceiling = 0.98f * 32768.0f;
  for (int32_t b = 0; b < 8; ++b) {
    std::vector<float> x = testBlock(1024, b);
    for (float& v : x) v *= 200000.0f;
    std::vector<float> y = x;
    one.path.runBlock(0, b % 8, x.data());
    seven.path.runBlock(b % 7, b % 8, y.data());
    // Simple mode: strictness 0, so the drivers' final pass runs 2 passes.
    EXPECT_EQ(one.clipper->clipper->lastPasses[0], 2) << b;
    float peak = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(x[c * kRow + i], y[c * kRow + i]) << b << " " << c << " " << i;
        peak = std::max(peak, std::fabs(x[c * kRow + i]));
      }
    }
    EXPECT_LE(peak, ceiling * 1.122f) << b;
    EXPECT_GT(peak, 0.5f * ceiling) << b;
  }
  releaseFftSetups();
}

// The FM output pass hands the chain's composite filter to the clipper
// while it is set up for the block: the clipper's composite stage runs on
// the pass (the clipper reports the block processed by its stages) and the
// stereo composite of the output stays at full modulation; without the
// set-up the pass is clipped by the engines alone (each channel at full
// scale). With a settings record the Kelvomask, its "Strictness (CPU)" and
// its "Legacy mode (bad, lower CPU)" reach the stage (third round).
TEST(ChainFinalClipper, FmPassRunsTheCompositeStage) {
  createFftSetups();  // the program makes them at start-up
  auto record = std::make_unique<ProcessingSettings>();
  record->PARAM_clipper_kelvomask = 1;
  record->PARAM_kelvomask_before902_legacy_mode = 1;
  record->PARAM_kelvo_audioquality = 1;
  record->PARAM_kelvo_sides_level = 40.0f;
  for (int32_t round = 0; round < 3; ++round) {
    const int32_t ready = round > 0 ? 1 : 0;
    FcPath fc;
    if (round == 2) fc.clipper->bindRecord(record.get());
    fc.path.stages->enables[kEnCompositeClip] = 1;
    fc.path.stages->enables[kEnFinalClipPreStage] = 0;
    fc.path.stages->controls.fmOn = 1;
    ProcessingChain& chain = *fc.path.chains[0];
    CompositeFilter& f = *chain.composite;
    f.setSizeLog2(12);
    for (int32_t set = 0; set < 2; ++set) {
      float* sub = f.subcarrier(set);
      for (int32_t i = 0; i < 4096; ++i)
        sub[i] = float(std::sin(2.0 * 3.14159265358979 * 38000.0 * i / 192000.0));
    }
    chain.compositeBuilder->ready = ready != 0;
    std::vector<float> x = testBlock(1024, 1);
    for (int32_t i = 0; i < 1024; ++i) {
      x[i] *= 200000.0f;
      x[kRow + i] = -x[i];
    }
    fc.path.runBlock(0, 0, x.data());
    EXPECT_EQ(fc.clipper->clipper->options.processed, ready ? 1 : 0);
    if (round == 2) {
      EXPECT_EQ(fc.clipper->stages->kelvoMask, 1);
      EXPECT_EQ(fc.clipper->stages->maskOffsetSwitch, 1);
      EXPECT_EQ(fc.clipper->stages->kelvoStrictness, 1);
    }
    // The composite at the frame's samples (L + R + S (L - R), S at 38 kHz),
    // over that of full-scale mono.
    double composite = 0.0, channel = 0.0;
    for (int32_t i = 0; i < 1024; ++i) {
      const double l = x[i], r = x[kRow + i];
      const double sub = std::sin(2.0 * 3.14159265358979 * 38000.0 * i / 48000.0);
      composite = std::max(composite, std::fabs(l + r + sub * (l - r)) / 65536.0);
      channel = std::max({channel, std::fabs(l), std::fabs(r)});
    }
    // Within 1 dB (measured 0.10 dB with the stage; 1.00 from the engines).
    EXPECT_LE(composite, 1.122) << round;
    // The engines alone hold each channel to full scale; the composite stage
    // lets a channel of pure L-R content past it where the subcarrier is
    // small, as composite clipping does.
    if (!ready) {
      EXPECT_LE(channel, 32768.0 * 1.0001);
    }
  }
  releaseFftSetups();
}

// With composite clipping on, engine 0's drive section takes the block's
// side spectrum while the clip mode (CPU limit level) is below 4: the
// analysis leaves the complex spectrum of R - L there, the drive section
// turns it into its limit form, one magnitude per bin (held as (v, v)).
// From level 4 the analysis is off and the buffer is not touched.
TEST(ChainFinalClipper, CompositePassDrivesEngineZeroWithTheSideSpectrum) {
  createFftSetups();
  for (int32_t level : {3, 4}) {
    installEngineDrivers(true);
    FcPath fc;
    installEngineDrivers(false);
    ChainStages& s = *fc.path.stages;
    s.enables[kEnCompositeClip] = 1;
    s.enables[kEnFinalClipPreStage] = 0;
    s.controls.fmOn = 1;
    s.levelWord = level;
    ProcessingChain& chain = *fc.path.chains[0];
    chain.composite->setSizeLog2(12);
    chain.compositeBuilder->ready = true;
    SideSpectrum& side = fc.clipper->stages->side;
    const float marker = 12345.0f;
    std::fill(side.side, side.side + 1024 + 2, marker);
    std::vector<float> x(2 * kRow, 0.0f);
    const std::vector<float> a = testBlock(1024, 1), b = testBlock(1024, 2);
    for (int32_t i = 0; i < 1024; ++i) {
      x[i] = 120000.0f * a[i];
      x[kRow + i] = 60000.0f * b[i];
    }
    fc.path.runBlock(0, 0, x.data());
    ASSERT_EQ(fc.clipper->clipper->options.processed, 1) << level;
    EXPECT_EQ(side.sideAnalysisOn, level < 4 ? 1 : 0);
    int32_t pairs = 0, positive = 0, untouched = 0;
    for (int32_t k = 0; k <= 512; ++k) {
      const float re = side.side[2 * k], im = side.side[2 * k + 1];
      pairs += re == im ? 1 : 0;
      positive += re > 0.0f ? 1 : 0;
      untouched += re == marker && im == marker ? 1 : 0;
    }
    if (level < 4) {
      EXPECT_EQ(pairs, 513);
      EXPECT_EQ(positive, 513);
    } else {
      EXPECT_EQ(untouched, 513);
    }
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace chain_test
}  // namespace quillon
