// The dynamics blocks in their slots of a path: each slot holds its block,
// the block acts when its switch is on, and one or several threads give the
// same output.

#include <cmath>
#include <random>

#include "blocks/analysis/voice_detector.h"
#include "blocks/bass_protection.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/agc_stage.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "blocks/dynamics/singleband_stage.h"
#include "chain_path.h"
#include "processing/chain/dynamics_binding.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

using chain_test::expectRowsEqual;
using chain_test::kRow;
using chain_test::Path;

// The FFT set-ups exist before the path's chains size their work areas.
using chain_test::FftSetups;

struct DynamicsPath {
  FftSetups setups;
  WindowSet windows{};
  Path<false> path;
  std::unique_ptr<ProcessingSettings> record = std::make_unique<ProcessingSettings>();

  explicit DynamicsPath(int32_t threads) : path(1024, threads, 10) {
    allocThreadBuffers(&windows, false);
    path.geometry.windows = &windows;
    path.geometry.update(1024, 512, 10, 48000.0f);
  }
  ~DynamicsPath() { freeWindowSet(&windows); }
  void bind() { bindDynamicsBlocks(*path.stages, *record, false); }
};

TEST(DynamicsSlots, EachSlotHoldsItsBlock) {
  DynamicsPath w(1);
  ChainStages& s = *w.path.stages;
  EXPECT_NE(dynamic_cast<VoiceDetector*>(s.slots[kSlotVoiceDetector]), nullptr);
  EXPECT_NE(dynamic_cast<NoiseGate*>(s.slots[kSlotNoiseGate]), nullptr);
  EXPECT_NE(dynamic_cast<NoiseGate*>(s.slots[kSlotWenaGate]), nullptr);
  EXPECT_NE(dynamic_cast<NoiseGate*>(s.slots[kSlotMicGate]), nullptr);
  EXPECT_NE(dynamic_cast<AgcStage*>(s.slots[kSlotAgc]), nullptr);
  EXPECT_NE(dynamic_cast<Agc2*>(s.slots[kSlotAgc2]), nullptr);
  EXPECT_NE(dynamic_cast<Mb2Stage*>(s.slots[kSlotOldMultiband]), nullptr);
  EXPECT_NE(s.kinds[kSlotSingleband].singleband, nullptr);
  EXPECT_NE(dynamic_cast<PreemphasisLimiter*>(s.slots[kSlotOnePassDeesser]), nullptr);
  auto* twoPass = dynamic_cast<PreemphasisLimiter*>(s.slots[kSlotTwoPassDeesser]);
  ASSERT_NE(twoPass, nullptr);
  EXPECT_EQ(twoPass->deemphasis, s.overlaps[kOverlapDeesserEmphasis]);
}

TEST(DynamicsSlots, EnablesAndDerivedValuesFollowTheSettings) {
  DynamicsPath w(1);
  ChainStages& s = *w.path.stages;
  ProcessingSettings& r = *w.record;
  storeSetting(r.PARAM_NoiseEnabled, uint8_t{1});
  storeSetting(r.PARAM_Singleband_on, uint8_t{1});
  storeSetting(r.PARAM_Singleband2_on, uint8_t{0});
  storeSetting(r.PARAM_MAIN_loudness_deesser, 100000.0f);
  storeSetting(r.PARAM_wena_NoiseLevel, 0.5f);
  storeSetting(r.PARAM_MultibandVol1, 1000.0f);
  storeSetting(r.PARAM_MultibandVol2, 2000.0f);
  storeSetting(r.PARAM_MultibandVol3, 3000.0f);
  storeSetting(r.PARAM_VoiceDetection_On, uint8_t{1});
  w.bind();
  EXPECT_EQ(s.enables[kEnNoiseGate], 1);
  EXPECT_EQ(s.enables[kEnSingleband], 1);
  EXPECT_EQ(s.enables[kEnDeesser], 1);
  EXPECT_FLOAT_EQ(s.wenaGateThreshold, 0.5f * 409.6f);
  EXPECT_FLOAT_EQ(s.oldMultibandLevel[2], 3000.0f);
  EXPECT_EQ(s.slots[kSlotVoiceDetector]->enable, 1);
  // SB2 takes SB1's place; the de-esser is off at its top limit and with
  // the factory loudness settings.
  storeSetting(r.PARAM_Singleband2_on, uint8_t{1});
  storeSetting(r.PARAM_MAIN_loudness_deesser, 200000.0f);
  w.bind();
  EXPECT_EQ(s.enables[kEnSingleband], 0);
  EXPECT_EQ(s.enables[kEnDeesser], 0);
  storeSetting(r.PARAM_MAIN_loudness_deesser, 100000.0f);
  storeSetting(r.PARAM_Loudness_ZarvexDefaults, uint8_t{1});
  w.bind();
  EXPECT_EQ(s.enables[kEnDeesser], 0);
}

// The de-essers and the bass protection divide their limits by the
// clipper drive in force: the drive (kept as its value minus 1), the quick
// loudness and, while on, the final limiter's pre-amp. The low-latency path
// and a damaged record give 0.
TEST(DynamicsSlots, LimitOffsetIsTheClipperDriveInForceMinusOne) {
  struct Case {
    float driveField, quick;
    uint8_t preAmpOn;
    float preAmp;
    bool lowLatency;
    double expected;
  } cases[] = {
      {0.0f, 1.0f, 0, 1.2f, false, 0.0},
      {1.0f, 1.0f, 0, 1.2f, false, 1.0},
      {1.0f, 1.25f, 0, 1.2f, false, 2.0 * 1.25 - 1.0},
      {1.0f, 1.25f, 1, 1.2f, false, 2.0 * 1.25 * 1.2 - 1.0},
      {-0.5f, 1.0f, 1, 0.5f, false, 0.5 * 0.5 - 1.0},
      {1.0f, 1.25f, 1, 1.2f, true, 0.0},
      {-2.0f, 1.0f, 0, 1.0f, false, 0.0},  // drive below 0: not a gain
      {std::nanf(""), 1.0f, 0, 1.0f, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.driveField << " " << c.quick << " " << int(c.preAmpOn)
                                    << " " << c.lowLatency);
    DynamicsPath w(1);
    ProcessingSettings& r = *w.record;
    storeSetting(r.PARAM_Loudness, c.driveField);
    storeSetting(r.PARAM_QUICK_ExtraLoudness, c.quick);
    storeSetting(r.PARAM_FinalLimiterEnabled, c.preAmpOn);
    storeSetting(r.PARAM_FinalLimiterPreAmp, c.preAmp);
    bindDynamicsBlocks(*w.path.stages, r, c.lowLatency);
    ChainStages& s = *w.path.stages;
    for (StageSlot d : {kSlotOnePassDeesser, kSlotTwoPassDeesser}) {
      auto* p = dynamic_cast<PreemphasisLimiter*>(s.slots[d]);
      ASSERT_NE(p, nullptr);
      EXPECT_NEAR(p->limitOffset.load(), c.expected, 1e-6);
    }
    auto* bass = dynamic_cast<BassProtectionStage*>(s.slots[kSlotIldp]);
    ASSERT_NE(bass, nullptr);
    EXPECT_NEAR(bass->level.load(), c.expected, 1e-6);
  }
}

std::vector<float> noiseBlock(int32_t n, uint32_t seed, float level) {
  std::mt19937 random(seed);
  std::normal_distribution<float> d(0.0f, level);
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = d(random);
    x[kRow + i] = d(random);
  }
  return x;
}

// The front-end gate acts on a quiet block when its switch is on: the
// chain's output loses most of its energy against the same chain with the
// gate off. Each block is noise under the frames' output window, as the
// framework cuts the programme into frames.
TEST(DynamicsSlots, NoiseGateActsWhenOn) {
  double energy[2] = {};
  for (uint8_t on : {uint8_t{0}, uint8_t{1}}) {
    DynamicsPath w(1);
    ProcessingSettings& r = *w.record;
    storeSetting(r.PARAM_NoiseEnabled, on);
    storeSetting(r.PARAM_NoiseLevel, 1.0f);
    for (float* b : {&r.PARAM_NoiseGate_Band1, &r.PARAM_NoiseGate_Band2, &r.PARAM_NoiseGate_Band3,
                     &r.PARAM_NoiseGate_Band4, &r.PARAM_NoiseGate_Band5, &r.PARAM_NoiseGate_Band6,
                     &r.PARAM_NoiseGate_Band7})
      storeSetting(*b, 1.0f);
    w.bind();
    for (int32_t k = 0; k < 6; ++k) {
      std::vector<float> x = noiseBlock(1024, uint32_t(k), 5.0f);
      for (int32_t i = 0; i < 1024; ++i) {
        x[i] *= w.windows.Wo[i];
        x[kRow + i] *= w.windows.Wo[i];
      }
      w.path.runBlock(0, k, x.data());
      for (int32_t i = 0; i < 1024; ++i) energy[on] += double(x[i]) * x[i];
    }
    auto* gate = dynamic_cast<NoiseGate*>(w.path.stages->slots[kSlotNoiseGate]);
    EXPECT_EQ(gate->hasRun.load(), on);
  }
  EXPECT_LT(energy[1], 0.1 * energy[0]);
}

// The AGC lets "Prepare for BS412" through only in blocks for which the
// chain runs the MPX power controller.
TEST(DynamicsSlots, AgcTakesTheBlocksBs412Flag) {
  for (uint8_t on : {uint8_t{1}, uint8_t{0}}) {
    DynamicsPath w(1);
    w.bind();
    w.path.stages->enables[kEnAgc] = 1;
    w.path.stages->controls.bs412Final = on;
    auto* agc = dynamic_cast<AgcStage*>(w.path.stages->slots[kSlotAgc]);
    ASSERT_NE(agc, nullptr);
    agc->bs412Flag = uint8_t(1 - on);
    std::vector<float> x = noiseBlock(1024, 7u, 1000.0f);
    w.path.runBlock(0, 0, x.data());
    EXPECT_EQ(agc->bs412Flag, on);
  }
}

// With the gate, SB1 and the classic multiband on, blocks spread over seven
// threads give the same output as on one.
TEST(DynamicsSlots, OneOrSevenThreadsGiveTheSameOutput) {
  std::vector<std::vector<float>> results[2];
  for (int32_t variant = 0; variant < 2; ++variant) {
    const int32_t threads = variant == 0 ? 1 : 7;
    DynamicsPath w(threads);
    ProcessingSettings& r = *w.record;
    storeSetting(r.PARAM_NoiseEnabled, uint8_t{1});
    storeSetting(r.PARAM_NoiseLevel, 1.0f);
    storeSetting(r.PARAM_Singleband_on, uint8_t{1});
    storeSetting(r.PARAM_Singleband_compr_maxvol, 1.5f);
    storeSetting(r.PARAM_Singleband_compr_upspeed, 0.0001f);
    storeSetting(r.PARAM_Singleband_compr_downspeed, 0.05f);
    storeSetting(r.PARAM_MultibandEnabled, uint8_t{1});
    const float freqs[10] = {50, 120, 250, 500, 1000, 2000, 4000, 7000, 11000, 16000};
    float* const f[10] = {&r.PARAM_Multiband_Freq1, &r.PARAM_Multiband_Freq2,
                          &r.PARAM_Multiband_Freq3, &r.PARAM_Multiband_Freq4,
                          &r.PARAM_Multiband_Freq5, &r.PARAM_Multiband_Freq6,
                          &r.PARAM_Multiband_Freq7, &r.PARAM_Multiband_Freq8,
                          &r.PARAM_Multiband_Freq9, &r.PARAM_Multiband_Freq10};
    float* const v[10] = {&r.PARAM_MultibandVol1, &r.PARAM_MultibandVol2, &r.PARAM_MultibandVol3,
                          &r.PARAM_MultibandVol4, &r.PARAM_MultibandVol5, &r.PARAM_MultibandVol6,
                          &r.PARAM_MultibandVol7, &r.PARAM_MultibandVol8, &r.PARAM_MultibandVol9,
                          &r.PARAM_MultibandVol10};
    for (int32_t b = 0; b < 10; ++b) {
      storeSetting(*f[b], freqs[b]);
      storeSetting(*v[b], 3000.0f);
    }
    storeSetting(r.PARAM_MultibandFinalLimiterValue, 1.0f);
    w.bind();
    w.path.stages->enables[kEnOldMultiband] = 1;
    for (int32_t k = 0; k < 8; ++k) {
      std::vector<float> x = noiseBlock(1024, uint32_t(100 + k), 4000.0f);
      w.path.runBlock(k % threads, k, x.data());
      results[variant].push_back(x);
    }
  }
  for (size_t k = 0; k < results[0].size(); ++k)
    expectRowsEqual(results[1][k], results[0][k], 1024);
}

}  // namespace
}  // namespace quillon
