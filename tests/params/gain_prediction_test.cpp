#include <gtest/gtest.h>

#include <cmath>

#include "../processing/chain_path.h"
#include "params/instance_model.h"
#include "params/model/model.h"
#include "processing/chain/chain_agc.h"
#include "processing/chain/chain_host.h"
#include "processing/chain_controls.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

// The AGC section's prediction of the static gain after it: which factors
// enter the reference-copy gain and the bass-mix gain, and where the
// settings that give the factors come from.
namespace {

using namespace chain_test;

constexpr double kPi = 3.14159265358979323846;

// The bass protection's factor, in double precision from its definition.
double bassProtectionWanted(double clip, double boost) {
  const double a = std::sqrt(0.01 * boost);
  const double d = 327.68 * clip;
  const double r = d / (std::sin(a * kPi / 2.0) + 1e-25);
  const double theta = std::clamp((kPi / 2.0 / 10000.0) / (d + 1e-25) * a, -kPi / 2, kPi / 2);
  const double s = r * 10000.0 * std::sin(theta);
  return 1.0 + 1.4 * (std::max(s, 1.0) - 1.0);
}

void expectNear(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 2e-6 * std::max(1.0, std::fabs(want))) << what;
}

// One factor switched on alone, at one KORB place: whether it belongs to the
// static-gain product (or only to the reference-copy gain) and whether it
// scales the generated bass.
struct OneFactor {
  PredictedFactor factor;
  int32_t korbPlace;
  int32_t eqLocation;
  int32_t boostPlace;
  int32_t bassMultibandAfter;
  bool intoStatic;  // into G (else only into C)
  bool intoBass;
};

constexpr OneFactor kOneFactor[] = {
    {kPredictSeparateAgc, 0, 0, 0, 0, true, false},
    {kPredictLegacyBassBoost, 0, 0, 1, 0, true, true},
    {kPredictLegacyBassBoost, 0, 0, 0, 0, true, false},
    {kPredictLegacyBassBoost, 1, 0, 1, 0, true, true},
    {kPredictLegacyBassBoost, 2, 0, 1, 0, true, false},
    {kPredictLegacyBassBoost, 2, 0, 2, 0, true, true},
    {kPredictLegacyBassBoost, 3, 0, 2, 0, true, false},
    {kPredictOldMultiband, 0, 0, 0, 0, true, false},
    {kPredictEqualizer, 0, 2, 0, 0, true, true},
    {kPredictEqualizer, 0, 1, 0, 0, true, false},
    {kPredictEqualizer, 1, 2, 0, 0, true, false},
    {kPredictEqualizer, 1, 3, 0, 0, true, true},
    {kPredictEqualizer, 2, 4, 0, 0, true, false},
    {kPredictMultiband1, 0, 0, 0, 0, true, true},
    {kPredictMultiband1, 1, 0, 0, 0, true, false},
    {kPredictMultiband1, 2, 0, 0, 0, true, false},
    {kPredictMultiband2, 0, 0, 0, 0, true, true},
    {kPredictMultiband2, 1, 0, 0, 0, true, true},
    {kPredictMultiband2, 2, 0, 0, 0, true, false},
    {kPredictBassMultiband, 0, 0, 0, 1, true, true},
    {kPredictBassMultiband, 0, 0, 0, 0, true, false},
    {kPredictBassMultiband, 1, 0, 0, 1, true, false},
    {kPredictKorbEq, 0, 0, 0, 0, true, true},
    {kPredictKorbEq, 3, 0, 0, 0, true, true},
    {kPredictIcn2, 2, 0, 0, 0, true, true},
    {kPredictPostAgcGain, 0, 0, 0, 0, false, false},
    {kPredictPostAgcEngine, 0, 0, 0, 0, false, false},
    {kPredictSecondSingleband, 1, 0, 0, 0, false, true},
    {kPredictLoudnessAmplification, 0, 0, 0, 0, false, true},
    {kPredictSinglebandMaxVolume, 2, 0, 0, 0, false, true},
    {kPredictBassProtection, 3, 0, 0, 0, false, true},
};

TEST(GainPrediction, EachFactorEntersTheGainsItsPlaceAsksFor) {
  constexpr double kAgc = 1.5, kFactor = 1.3;
  for (const OneFactor& c : kOneFactor) {
    GainPredictionInputs in;
    in.agcOn = 1;
    in.agcGain = float(kAgc);
    for (float& f : in.factor) f = 7.0f;  // off factors must not count
    in.on[c.factor] = 1;
    in.factor[c.factor] = float(kFactor);
    in.korbPlace = c.korbPlace;
    in.eqLocation = c.eqLocation;
    in.legacyBoostPlace = c.boostPlace;
    in.bassMultibandAfter = c.bassMultibandAfter;
    const GainPrediction p = predictGains(in);
    const double g = 1.125 * kAgc * (c.intoStatic ? kFactor : 1.0);
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << " KORB place " << c.korbPlace);
    expectNear(p.staticGain, g, "static gain");
    expectNear(p.referenceGain, g * (c.intoStatic ? 1.0 : kFactor), "reference-copy gain");
    expectNear(p.bassMix, c.intoBass ? kFactor : 1.0, "bass-mix gain");
  }
}

// All factors at once, then the legacy bass-mix rule: the generated bass
// takes the factors after the static-gain product only, whatever the place.
TEST(GainPrediction, LegacyBassMixTakesOnlyTheFactorsAfterTheStaticGain) {
  GainPredictionInputs in;
  in.agcOn = 0;
  in.korbPlace = 1;
  in.eqLocation = 3;
  in.legacyBoostPlace = 1;
  double g = 1.125, after = 1.0, bass = 1.0;
  for (int32_t f = 0; f < kPredictCount; ++f) {
    in.on[f] = 1;
    in.factor[f] = 1.0f + 0.05f * float(f + 1);
    const double v = in.factor[f];
    if (f <= kPredictIcn2)
      g *= v;
    else
      after *= v;
  }
  // At KORB place 1: the legacy boost, the equaliser (location 3),
  // Multiband 2 and every factor from the KORB equaliser on.
  for (int32_t f : {kPredictLegacyBassBoost, kPredictEqualizer, kPredictMultiband2, kPredictKorbEq,
                    kPredictIcn2, kPredictSecondSingleband, kPredictLoudnessAmplification,
                    kPredictSinglebandMaxVolume, kPredictBassProtection})
    bass *= in.factor[f];
  GainPrediction p = predictGains(in);
  expectNear(p.staticGain, g, "static gain");
  expectNear(p.referenceGain, g * after, "reference-copy gain");
  expectNear(p.bassMix, bass, "bass-mix gain");

  in.legacyMix = 1;
  p = predictGains(in);
  expectNear(p.referenceGain, g * after, "reference-copy gain, legacy");
  EXPECT_NEAR(p.bassMix, after, 1e-5 * after) << "legacy bass-mix gain";

  // A multiband with no band left makes every gain 0; the legacy rule
  // divides by at least 0.00001, never by 0.
  in.factor[kPredictMultiband1] = 0.0f;
  p = predictGains(in);
  EXPECT_EQ(p.staticGain, 0.0f);
  EXPECT_EQ(p.referenceGain, 0.0f);
  EXPECT_EQ(p.bassMix, 0.0f);
}

TEST(GainPrediction, BassProtectionFactorFollowsItsFormula) {
  struct Case {
    float clip, boost;
  };
  constexpr Case kCases[] = {{100, 100}, {50, 25}, {200, 100}, {10, 1},
                             {100, 0},   {0, 50},  {1, 64},    {150, 81}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "clip " << c.clip << " %, boost " << c.boost << " %");
    expectNear(bassProtectionFactor(c.clip, c.boost), bassProtectionWanted(c.clip, c.boost),
               "factor");
  }
  // A full deep-bass boost: pi/2 over sin(pi/2), 1 + 1.4 x (pi/2 - 1).
  EXPECT_NEAR(bassProtectionFactor(100, 100), 1.0 + 1.4 * (kPi / 2 - 1), 1e-5);
}

// The settings the factors come from reach the prediction through the
// settings record and the chain controls of the block.
class GainPredictionSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    instance_ = createInstanceModel(&base_, 0);
    instance_.model->passes.copyValuesToProcessing(*instance_.model);
    fw_ = std::make_unique<FrameWork>(false);
    installEverywhere(*fw_->chains->stages, 1.0f);
    g_.update(1024, 512, 10, 48000.0f);
  }
  void TearDown() override {
    fw_->stopWorkers.store(1);
    fw_.reset();
    destroyInstanceModel(instance_);
  }
  ProcessingSettings& record() { return *base_.settings; }
  GainPredictionInputs inputs() {
    fillChainControls(base_, *fw_, g_, false);
    const ChainStages& s = *fw_->chains->stages;
    return gainPredictionInputs(s, s);
  }

  FftSetups ffts_;
  CommonBase base_;
  InstanceModel instance_;
  std::unique_ptr<FrameWork> fw_;
  FrameGeometry g_{};
};

TEST_F(GainPredictionSettingsTest, LoudnessSinglebandAndBassProtectionFactorsFromTheSettings) {
  ProcessingSettings& r = record();
  storeSetting(r.PARAM_r128_amplification, 1.6f);
  storeSetting(r.PARAM_bs412_amplification, 0.7f);
  storeSetting(r.PARAM_Singleband_compr_maxvol, 2.5f);
  storeSetting(r.PARAM_BassProtection_FilterLevel, 80.0f);
  storeSetting(r.PARAM_BassProtection_BassBoost, 36.0f);
  storeSetting(r.PARAM_FM_Enabled, uint8_t(1));
  storeSetting(r.PARAM_Singleband_on, uint8_t(1));
  storeSetting(r.PARAM_Singleband2_on, uint8_t(0));
  storeSetting(r.PARAM_Singleband_AgcStyle, uint8_t(0));
  storeSetting(r.PARAM_composite_clipper_on, uint8_t(1));
  storeSetting(r.PARAM_BassProtection_Enabled, uint8_t(1));

  struct Case {
    uint8_t bs412, r128;
    int32_t location;
    uint8_t rmsStyle;
    bool amplification;  // the first pass runs before the multibands
    float amplificationFactor;
    bool maxVolume, bassProtection;
  };
  const float protection = float(bassProtectionWanted(80.0, 36.0));
  const Case kCases[] = {
      {1, 0, 0, 0, true, 0.7f, false, false},  // BS.412 first pass: its amplification
      {0, 1, 0, 0, true, 1.6f, false, false},  // R128 mode: its own amplification
      {1, 0, 1, 0, false, 0.0f, true, true},   // the pass sits late
      {0, 0, 0, 0, false, 0.0f, true, true},   // no loudness control
      {0, 0, 0, 1, false, 0.0f, false, true},  // RMS-style single band: no maximum volume
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "BS.412 " << int(c.bs412) << " R128 " << int(c.r128) << " location "
                 << c.location << " RMS style " << int(c.rmsStyle));
    storeSetting(r.PARAM_bs412_on, c.bs412);
    storeSetting(r.PARAM_bs412_r128_mode, c.r128);
    storeSetting(r.PARAM_bs412_Location, c.location);
    storeSetting(r.PARAM_Singleband_AgcStyle, c.rmsStyle);
    const GainPredictionInputs in = inputs();
    EXPECT_EQ(in.on[kPredictLoudnessAmplification] != 0, c.amplification);
    if (c.amplification) {
      EXPECT_EQ(in.factor[kPredictLoudnessAmplification], c.amplificationFactor);
    }
    EXPECT_EQ(in.on[kPredictSinglebandMaxVolume] != 0, c.maxVolume);
    EXPECT_EQ(in.factor[kPredictSinglebandMaxVolume], 2.5f);
    EXPECT_EQ(in.on[kPredictBassProtection] != 0, c.bassProtection);
    EXPECT_NEAR(in.factor[kPredictBassProtection], protection, 2e-6 * protection);
  }
}

TEST_F(GainPredictionSettingsTest, PlacesAndTheLegacyBoostFromTheSettings) {
  ProcessingSettings& r = record();
  storeSetting(r.PARAM_korb_before_mb, int32_t(2));
  storeSetting(r.PARAM_korb_compatibility_legacy_incoming_copy, uint8_t(1));
  storeSetting(r.PARAM_equalizer_before_mb, int32_t(4));
  storeSetting(r.PARAM_NCME_BASS_on, uint8_t(1));
  storeSetting(r.PARAM_NCME_BASS_after_mb1, int32_t(1));
  storeSetting(r.PARAM_BassBoost_Enabled, uint8_t(1));
  storeSetting(r.PARAM_DUVERODEVAZU_on, uint8_t(1));
  storeSetting(r.PARAM_BassBoost_Strength2, 1.25f);
  storeSetting(r.PARAM_bassboost_before_mb, int32_t(2));
  GainPredictionInputs in = inputs();
  EXPECT_EQ(in.korbPlace, 2);
  EXPECT_EQ(in.legacyMix, 1);
  EXPECT_EQ(in.eqLocation, 4);
  EXPECT_EQ(in.bassMultibandAfter, 1);
  EXPECT_EQ(in.on[kPredictBassMultiband], 1) << "the bass multiband at its later place counts";
  EXPECT_EQ(in.on[kPredictLegacyBassBoost], 1);
  EXPECT_EQ(in.legacyBoostPlace, 2);
  EXPECT_NEAR(in.factor[kPredictLegacyBassBoost], 1.0 + 0.7991149 * 1.25, 1e-6);

  storeSetting(r.PARAM_DUVERODEVAZU_on, uint8_t(0));  // the engine pair instead
  in = inputs();
  EXPECT_EQ(in.on[kPredictLegacyBassBoost], 0);
}

}  // namespace

}  // namespace quillon
