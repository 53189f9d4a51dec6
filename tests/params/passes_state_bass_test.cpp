#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "dsp/filter_design.h"
#include "params/displays/peq_param.h"
#include "params/model/view_flags.h"
#include "params/objects/float_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

class BassStateServices : public FakePassServices {
 public:
  // An instance with an FM/AM output, so the output switches can be used.
  BassStateServices() { set(PassState::FmAmAvailable, 1); }
};

// The bass and loudness section of a standard tree, with its master switches
// on and a block size every stage accepts.
class BassState : public StateTest<BassStateServices> {
 protected:
  BassState() {
    for (int32_t id :
         {PARAM_AllBassHighs_Enabled, PARAM_LoudnessOn, PARAM_korb_on, PARAM_korb_equalizer_on,
          PARAM_NCME_BASS_on, PARAM_BassBoost_Enabled, PARAM_BE_on, PARAM_wena_on, PARAM_HE_on,
          PARAM_HBRIGHTNESS_on, PARAM_BassVelbran_Enabled, PARAM_BassClipper_Enabled}) {
      setLive(*in.model, id, 1);
    }
    setLive(*in.model, PARAM_QualityLatency_BlockSize, 12);
    settle();
  }

  // The legacy-clipper warning's two modes, with the clipper settings that
  // let them count (bass clipping on, no limiter run, a gap method).
  void legacyClipperModes(bool on) {
    setLive(*in.model, PARAM_bass_clip_enabled, 1);
    setLive(*in.model, PARAM_clipper_run_as_limiter, 0);
    setLive(*in.model, PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod, 1);
    setLive(*in.model, PARAM_bass_clipping_delay_legacy_mode, on ? 1 : 0);
    setLive(*in.model, PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on, on);
    setLive(*in.model, PARAM_clipper_bass_high_imd_reduction_legacy, on);
    settle();
  }

  void version(bool legacy, int32_t v) {
    in.passes->flags.legacyProcessing = legacy;
    in.passes->flags.processingVersion = v;
  }
};

// Legacy files gate each movable block by a version that depends on where
// the block sits, as the value pass last stored the place.
TEST_F(BassState, VersionThresholdCases) {
  const struct {
    bool legacy;
    int32_t version, korbPlace, velbranPlace, heOn;
    int32_t block;
    bool korb, korbEq, velbran, wena, exciter, highsExciter;
  } cases[] = {
      // New processing: every gated switch, whatever the version.
      {false, 0, 0, 0, 1, 12, true, true, true, true, true, true},
      // Only the block size still holds Deepcore and the bass exciter back.
      {false, 0, 0, 0, 1, 8, false, true, true, true, false, true},
      {true, 34, 0, 0, 1, 12, true, true, true, false, false, true},
      {true, 35, 0, 0, 1, 12, true, true, true, true, false, true},
      {true, 57, 0, 0, 1, 12, true, true, true, true, false, true},
      {true, 58, 0, 0, 1, 12, true, true, true, true, true, true},
      {true, 58, 0, 0, 1, 9, true, true, true, true, false, true},
      // Deepcore first in the chain needs 32, its equaliser 34.
      {true, 32, 0, 0, 1, 12, true, false, true, false, false, false},
      // Deepcore between the multibands: 46 and 47; the highs exciter takes
      // the equaliser's threshold.
      {true, 46, 1, 0, 1, 12, true, false, true, true, false, false},
      {true, 47, 1, 0, 1, 12, true, true, true, true, false, true},
      // Tarvine Bass after the multibands: 53.
      {true, 52, 0, 5, 1, 12, true, true, false, true, false, true},
      {true, 53, 0, 5, 1, 12, true, true, true, true, false, true},
  };
  for (const auto& c : cases) {
    version(c.legacy, c.version);
    setLive(*in.model, PARAM_korb_before_mb, c.korbPlace);
    setLive(*in.model, PARAM_BassVelbran_place, c.velbranPlace);
    setLive(*in.model, PARAM_QualityLatency_BlockSize, c.block);
    settle();
    std::string name = std::string(c.legacy ? "legacy " : "new ") + std::to_string(c.version) +
                       ", Deepcore at " + std::to_string(c.korbPlace) + ", Tarvine at " +
                       std::to_string(c.velbranPlace) + ", block " + std::to_string(c.block);
    EXPECT_EQ(at(PARAM_korb_on)->enabled, c.korb) << name;
    EXPECT_EQ(at(PARAM_korb_equalizer_on)->enabled, c.korbEq && c.korb) << name;
    EXPECT_EQ(at(PARAM_BassVelbran_Enabled)->enabled, c.velbran) << name;
    EXPECT_EQ(at(PARAM_wena_on)->enabled, c.wena) << name;
    EXPECT_EQ(at(PARAM_BE_on)->enabled, c.exciter) << name;
    EXPECT_EQ(at(PARAM_HE_on)->enabled, c.highsExciter) << name;
  }
}

// A stored place beyond the table, a negative one too, takes its last
// threshold (16 for Tarvine Bass); the live choice is not read.
TEST_F(BassState, PlaceBeyondTheTableTakesTheLastThreshold) {
  version(true, 16);
  settle();
  for (int32_t place : {7, -1, 0}) {
    in.settings->PARAM_BassVelbran_place = place;
    in.model->updateVisibility();
    EXPECT_EQ(at(PARAM_BassVelbran_Enabled)->enabled, place != 0) << place;
  }
}

// The master switch holds every bass and highs stage back.
TEST_F(BassState, MasterSwitchGatesTheStages) {
  setLive(*in.model, PARAM_AllBassHighs_Enabled, 0);
  settle();
  EXPECT_FALSE(at(PARAM_korb_on)->enabled);
  EXPECT_FALSE(at(PARAM_BassBoost_Enabled)->enabled);
  EXPECT_FALSE(at(PARAM_BassVelbran_Enabled)->enabled);
  // A disabled switch counts as off for its page, whatever its value.
  EXPECT_FALSE(at(PARAM_korb1_on)->enabled);
  EXPECT_FALSE(at(ID_OPEN_TB_AMP_0)->enabled);
}

// Bass EQ bands (option values 2..9): most items stop one band short, the
// gate and split items do not, and the threshold items follow the mode.
TEST_F(BassState, BassEqBandCases) {
  for (int32_t mode : {0, 1}) {
    for (int32_t n : {2, 5, 9}) {
      setLive(*in.model, PARAM_ncme_bass_mode_pelko, mode);
      setLive(*in.model, PARAM_NCME_BASS_Bands, n);
      settle();
      std::string name = "mode " + std::to_string(mode) + ", " + std::to_string(n) + " bands";
      for (int32_t k = 0; k < 9; ++k) {
        std::string band = name + ", band " + std::to_string(k);
        EXPECT_EQ(at(PARAM_NCME_BASS_effect_strength_band0 + k)->available, n - 1 > k) << band;
        EXPECT_EQ(at(PARAM_NCME_BASS_effect_strength_band0 + k)->enabled, n - 1 > k) << band;
        EXPECT_EQ(at(PARAM_NCME_BASS_gate_threshold_hard_band0 + k)->available, n > k) << band;
        EXPECT_EQ(at(PARAM_NCME_BASS_Freq_band0 + k)->available, n > k) << band;
        bool wide = mode == 0 ? n - 1 > k : n > k;
        EXPECT_EQ(at(PARAM_NCME_BASS_threshold_band0 + k)->available, wide) << band;
        EXPECT_EQ(at(PARAM_NCME_BASS_Label_band0 + k)->available, wide) << band;
        EXPECT_EQ(at(PARAM_NCME_BASS_Label_band0 + k)->enabled, n > k) << band;
      }
      EXPECT_EQ(at(ID_NCME_BASS_GRAPH)->available, n > 1) << name;
    }
  }
  // Switched off by a disabled control: the live value no longer counts.
  version(true, 10);
  settle();
  EXPECT_FALSE(at(PARAM_NCME_BASS_on)->enabled);
  EXPECT_FALSE(at(PARAM_NCME_BASS_Freq_band0)->enabled);
  EXPECT_TRUE(at(PARAM_NCME_BASS_Freq_band0)->available);
}

// The enable and visibility passes show a Bass EQ band's output mix in the
// factor the record holds for that band, as the value passes do.
TEST_F(BassState, BassEqOutputMixShowsThePublishedFactor) {
  setLive(*in.model, PARAM_NCME_BASS_Bands, 9);
  settle();
  auto* mix = number(PARAM_NCME_BASS_amplification_out_band0 + 3);
  ASSERT_NE(mix, nullptr);
  in.settings->bassEqBandMix[3] = 0.25f;
  in.model->updateVisibility();
  EXPECT_EQ(mix->displayScale, 0.25f);
  in.settings->bassEqBandMix[3] = 3.0f;
  in.model->updateEnableFlags(true);
  EXPECT_EQ(mix->displayScale, 3.0f);
  EXPECT_EQ(number(PARAM_NCME_BASS_amplification_out_band0 + 4)->displayScale, 1.0f);
}

// Duverodevazu: its own sliders while its mode is on, the legacy ones
// while it is off.
TEST_F(BassState, DuverodevazuModeCases) {
  for (int32_t mode : {0, 1}) {
    setLive(*in.model, PARAM_DUVERODEVAZU_on, mode);
    settle();
    EXPECT_EQ(at(PARAM_DUVERODEVAZU_headroom)->enabled, mode == 0) << mode;
    EXPECT_EQ(at(PARAM_DUVERODEVAZU_headroom)->available, mode == 0) << mode;
    EXPECT_EQ(at(PARAM_BassBoost_Freq1)->enabled, mode == 1) << mode;
    EXPECT_EQ(at(PARAM_BassBoost_Freq1)->available, mode == 1) << mode;
  }
  setLive(*in.model, PARAM_bassboost_before_mb, 2);
  settle();
  EXPECT_FALSE(at(ID_OPEN_DUVERODEVAZU_BETWEEN_MBS)->available);
  EXPECT_TRUE(at(ID_OPEN_DUVERODEVAZU_AFTER_MBS)->available);
}

// The Deepcore curve is editable by hand only while its parametric band is
// off; a changed band forces a redraw that stays asked for until a value
// pass settles it.
TEST_F(BassState, KorbEqualizerCurve) {
  auto* curve = dynamic_cast<PPeq*>(at(PARAM_korb_equalizer_peq));
  ASSERT_NE(curve, nullptr);
  setLive(*in.model, PARAM_KORB_EQ_PEQ_on, 1);
  settle();
  EXPECT_FALSE(curve->editableInView(-1));
  EXPECT_TRUE(at(PARAM_KORB_EQ_PEQ_Q_0)->available);
  setLive(*in.model, PARAM_KORB_EQ_PEQ_on, 0);
  settle();
  EXPECT_TRUE(curve->editableInView(-1));
  EXPECT_FALSE(at(PARAM_KORB_EQ_PEQ_Q_0)->available);
  // The change marks of the band are taken by the pass.
  number(PARAM_KORB_EQ_PEQ_Q_0)
      ->setValue(number(PARAM_KORB_EQ_PEQ_Q_0)->getValue(5) == 2.0f ? 3.0f : 2.0f);
  curve->takeViewChanged(0);
  in.model->updateVisibility();
  EXPECT_FALSE(at(PARAM_KORB_EQ_PEQ_Q_0)->takeViewChanged(kPassView));
  EXPECT_TRUE(curve->takeViewChanged(0));
  in.model->updateVisibility();
  EXPECT_TRUE(curve->takeViewChanged(0));
  // A value pass settles it.
  in.model->copyValuesToProcessing();
  in.model->updateVisibility();
  curve->takeViewChanged(0);
  in.model->updateVisibility();
  EXPECT_FALSE(curve->takeViewChanged(0));
}

// The enable pass shows the Deepcore curve in its curve view: a change of
// its parametric band redraws it, and the redraw stays asked for until a
// value pass settles it. Another view shows nothing of a curve.
TEST_F(BassState, EnablePassShowsTheKorbCurveInItsCurveView) {
  auto* curve = dynamic_cast<PPeq*>(at(PARAM_korb_equalizer_peq));
  ASSERT_NE(curve, nullptr);
  auto enablePass = [&] { in.model->updateEnableFlags(true); };
  enablePass();
  curve->takeViewChanged(0);
  enablePass();
  EXPECT_FALSE(curve->takeViewChanged(0));
  for (int32_t id : {PARAM_KORB_EQ_PEQ_on, PARAM_KORB_EQ_PEQ_Frequency_0, PARAM_KORB_EQ_PEQ_Q_0}) {
    Parameter* changed = at(id);
    changed->markViewChanged(kPassView, 1);
    enablePass();
    EXPECT_FALSE(changed->takeViewChanged(kPassView)) << id;
    EXPECT_TRUE(curve->takeViewChanged(0)) << id;
    enablePass();
    EXPECT_TRUE(curve->takeViewChanged(0)) << id;
    in.model->copyValuesToProcessing();
    enablePass();
    curve->takeViewChanged(0);
    enablePass();
    EXPECT_FALSE(curve->takeViewChanged(0)) << id;
  }
  curve->setView(PPeq::kCurveView + 1, true);
  EXPECT_FALSE(curve->takeViewChanged(0));
  curve->setView(PPeq::kCurveView, true);
  EXPECT_TRUE(curve->takeViewChanged(0));
}

// Loudness: the switch the section latched at its start gates what follows,
// so a legacy file's switch turns the advanced clipper off one run later.
TEST_F(BassState, LoudnessSwitchLagsOneRun) {
  version(true, 65);
  in.model->updateVisibility();
  EXPECT_FALSE(at(PARAM_LoudnessOn)->enabled);
  EXPECT_TRUE(at(PARAM_Loudness_ZarvexDefaults)->enabled);
  in.model->updateVisibility();
  EXPECT_FALSE(at(PARAM_Loudness_ZarvexDefaults)->enabled);
  EXPECT_TRUE(at(ID_NEEDS_ADVANCED_CLIPPER)->available);
  // The final limiter reads the live switch, still on.
  EXPECT_FALSE(at(ID_SUBLEVEL_FINALLIMITER)->available);
  version(true, 66);
  settle();
  EXPECT_TRUE(at(PARAM_LoudnessOn)->enabled);
  EXPECT_TRUE(at(PARAM_Loudness_ZarvexDefaults)->enabled);
  EXPECT_FALSE(at(ID_NEEDS_ADVANCED_CLIPPER)->available);
  setLive(*in.model, PARAM_LoudnessOn, 0);
  settle();
  EXPECT_TRUE(at(ID_SUBLEVEL_FINALLIMITER)->available);
  EXPECT_TRUE(at(PARAM_FinalLimiterEnabled)->available);
  EXPECT_FALSE(at(PARAM_Loudness_ZarvexDefaults)->enabled);
}

// BS.412 against the R128 mode and the multiband peak compressor.
TEST_F(BassState, Bs412ModeCases) {
  if (in.model->getParam(PARAM_bs412_on) == nullptr) GTEST_SKIP() << "no BS.412 switch";
  const struct {
    bool bs, r128, multiband;
    bool amplification, peakEnabled, peakAvailable, compressAvailable, deesserAvailable, location;
  } cases[] = {
      {true, false, false, true, false, false, true, true, true},
      {true, false, true, true, false, true, true, true, true},
      // The R128 switch is disabled while BS.412 is on: it changes nothing.
      {true, true, true, true, false, true, true, true, true},
      {false, true, false, false, false, false, true, false, false},
  };
  // The BS.412 switch is enabled only with the FM output on.
  setLive(*in.model, PARAM_FM_Enabled, 1);
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_bs412_on, c.bs);
    if (in.model->getParam(PARAM_bs412_r128_mode) != nullptr)
      setLive(*in.model, PARAM_bs412_r128_mode, c.r128);
    else if (c.r128)
      continue;
    setLive(*in.model, PARAM_bs412_use_multiband, c.multiband);
    settle();
    std::string name = std::string(c.bs ? "BS.412" : "-") + (c.r128 ? " R128" : "") +
                       (c.multiband ? " multiband" : "");
    EXPECT_EQ(at(PARAM_bs412_amplification)->enabled, c.amplification) << name;
    EXPECT_EQ(at(PARAM_bs412_peak_compressor_threshold)->enabled, c.peakEnabled) << name;
    EXPECT_EQ(at(PARAM_bs412_peak_compressor_threshold)->available, c.peakAvailable) << name;
    EXPECT_EQ(at(PARAM_bs412_power_push)->available, c.compressAvailable) << name;
    EXPECT_EQ(at(ID_OPEN_SINGLE_GEN2_412)->available, c.compressAvailable) << name;
    EXPECT_EQ(at(PARAM_bs412_smart_deesser)->available, c.deesserAvailable) << name;
    EXPECT_EQ(at(PARAM_bs412_Location)->available, c.location) << name;
  }
}

// Block sizes that the bass clipper and the small filter need.
TEST_F(BassState, BlockSizeCases) {
  const struct {
    int32_t block;
    bool bassClipper, smallFilter;
  } cases[] = {
      {7, false, false}, {8, true, false}, {9, true, false}, {10, true, true}, {11, true, false}};
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_QualityLatency_BlockSize, c.block);
    settle();
    EXPECT_EQ(at(PARAM_BassClipper_Enabled)->enabled, c.bassClipper) << c.block;
    EXPECT_EQ(at(PARAM_clipper_smallfilter)->enabled, c.smallFilter) << c.block;
  }
}

// The gap protection rows against the clipper mode (LG), the gap method and
// the new gap protection's level.
TEST_F(BassState, GapProtectionCases) {
  const struct {
    int32_t legacyMode, method, level;
    bool methodAvail, curveAvail, priority, threshold, newBass, oldAlways;
  } cases[] = {
      // The current mode counts the method as 2.
      {0, 0, 0, false, true, true, false, false, true},
      {0, 1, 1, false, true, true, true, false, false},
      {1, 0, 1, true, false, false, true, true, false},
      {1, 1, 1, true, false, true, true, true, false},
      {1, 2, 0, true, false, true, false, false, true},
  };
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_bass_clipping_delay_legacy_mode, c.legacyMode);
    setLive(*in.model, PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod,
            c.method);
    setLive(*in.model, PARAM_clipper_new_highs_gap_protection, c.level);
    settle();
    std::string name = "mode " + std::to_string(c.legacyMode) + ", method " +
                       std::to_string(c.method) + ", level " + std::to_string(c.level);
    EXPECT_EQ(at(PARAM_clipper_new_highs_gap_protection_LoudHighsGapProtectionMethod)->available,
              c.methodAvail)
        << name;
    EXPECT_EQ(at(PARAM_loudHighsGapProtection_new_highs_curve_on)->available, c.curveAvail) << name;
    EXPECT_EQ(at(PARAM_loudHighsGapProtection_high_frequency_priority)->available, c.priority)
        << name;
    EXPECT_EQ(at(PARAM_new_highs_gap_protection_threshold)->available, c.threshold) << name;
    EXPECT_EQ(at(PARAM_clipper_new_bass_gap_protection_on)->available, c.newBass) << name;
    EXPECT_EQ(at(PARAM_clipper_highs_gap_protection_always)->available, c.oldAlways) << name;
    EXPECT_FALSE(at(PARAM_new_highs_gap_protection_bass_priority)->available) << name;
  }
}

// The loudness sliders show against the quick extra loudness and the final
// limiter's pre-amplification while that limiter is on.
TEST_F(BassState, LoudnessDisplayMultiplier) {
  setLive(*in.model, PARAM_QUICK_ExtraLoudness, 1.5);
  setLive(*in.model, PARAM_FinalLimiterPreAmp, 2.0);
  for (bool limiter : {true, false}) {
    setLive(*in.model, PARAM_FinalLimiterEnabled, limiter);
    settle();
    EXPECT_FLOAT_EQ(number(PARAM_Loudness)->displayScale, limiter ? 3.0f : 1.5f) << limiter;
    float f = limiter ? 2.0f : 1.0f;
    EXPECT_EQ(number(PARAM_Loudness_Normal)->displayScale, number(PARAM_Loudness)->getValue(5) * f)
        << limiter;
  }
}

// The harmonics show above the removal offset.
TEST_F(BassState, HarmonicsShowAboveTheOffset) {
  setLive(*in.model, PARAM_BASSCLIPPER_remove_harmonics,
          number(PARAM_BASSCLIPPER_remove_harmonics)->maximum);
  setLive(*in.model, PARAM_BASSCLIPPER_remove_harmonics_type_experimental, 1);
  PFloat* offset = number(PARAM_BASSCLIPPER_remove_all_harmonics_offset);
  float value = offset->minimum + (offset->maximum - offset->minimum) * 0.5f;
  offset->setValue(value);
  settle();
  for (int32_t h = 0; h < 9; ++h) {
    EXPECT_EQ(number(PARAM_BASSCLIPPER_remove_specific_harmonic_x3 + h)->displayOffset, value) << h;
    EXPECT_TRUE(at(PARAM_BASSCLIPPER_remove_specific_harmonic_x3 + h)->enabled) << h;
  }
  setLive(*in.model, PARAM_BASSCLIPPER_remove_harmonics_type_experimental, 0);
  settle();
  EXPECT_FALSE(at(PARAM_BASSCLIPPER_remove_specific_harmonic_x3)->available);
}

// The distortion curve's base: 20 log10(1 + v), a negative v counting as 0,
// in the record's curve block (a new level counts as a curve change there)
// and in the curve item.
TEST_F(BassState, DistortionCurveLevel) {
  auto* curve = dynamic_cast<PPeq*>(at(PARAM_Distortion_per));
  ASSERT_NE(curve, nullptr);
  PFloat* base = number(PARAM_ControlledDistortion_lowerlimit);
  const CurveBlock& block = in.settings->PARAM_Distortion_per;
  const struct {
    float v, level;
  } cases[] = {{1.0f, 6.0206f}, {-3.0f, 0.0f}, {3.0f, 12.0412f}, {0.0f, 0.0f}};
  for (bool enablePass : {false, true}) {
    for (const auto& c : cases) {
      base->setValue(c.v);
      if (base->getValue(5) != c.v) continue;  // outside the slider's range
      const float before = block.level;
      const int32_t count = block.count;
      curve->takeViewChanged(0);
      if (enablePass) {
        in.model->updateEnableFlags(true);
      } else {
        in.model->updateVisibility();
      }
      EXPECT_NEAR(block.level, c.level, 1e-4) << c.v << enablePass;
      EXPECT_EQ(block.count, count + (block.level != before ? 1 : 0)) << c.v << enablePass;
      EXPECT_EQ(curve->live->responseFloor, block.level) << c.v << enablePass;
      // A new base redraws the curve.
      if (block.level != before) {
        EXPECT_TRUE(curve->takeViewChanged(0)) << c.v << enablePass;
      }
    }
  }
}

// The highs gates open at the stored noise level times each gate's weight,
// never below 0.1.
TEST_F(BassState, HighsGateLevels) {
  for (int32_t k = 0; k < 7; ++k)
    in.settings->highsGateWeight[k] = 0.5f * static_cast<float>(k + 1);
  in.settings->PARAM_wena_NoiseLevel = 0.0001f;
  in.model->updateVisibility();
  for (int32_t k = 0; k < 7; ++k) {
    EXPECT_EQ(in.settings->highsGateLevel[k],
              std::fmax(0.1f, 0.5f * static_cast<float>(k + 1) * (0.0001f * 409.6f)))
        << k;
  }
  EXPECT_EQ(in.settings->highsGateLevel[3], 0.1f);
  EXPECT_GT(in.settings->highsGateLevel[4], 0.1f);
  in.settings->PARAM_wena_NoiseLevel = 0.0f;
  in.model->updateVisibility();
  for (float level : in.settings->highsGateLevel) EXPECT_EQ(level, 0.1f);
}

// The legacy-clipper warning: shown by the first pass after settings were
// applied with both legacy modes on, hidden once either is off, and not
// shown by turning both on between two applications.
TEST_F(BassState, LegacyClipperWarningCases) {
  Parameter* warning = in.model->getParam(PARAM_WARNING_LEGACYCLIPPER);
  if (warning == nullptr) GTEST_SKIP() << "no legacy clipper warning";
  legacyClipperModes(true);
  bool shownBefore = warning->visible.test(0);
  EXPECT_TRUE(in.passes->legacyClipperWarningShown);
  in.passes->legacyClipperWarningPending = true;
  in.model->updateVisibility();
  EXPECT_FALSE(in.passes->legacyClipperWarningPending);
  EXPECT_TRUE(warning->visible.test(0) || shownBefore);
  legacyClipperModes(false);
  EXPECT_FALSE(warning->visible.test(0));
  EXPECT_FALSE(in.passes->legacyClipperWarningShown);
  // Both on again without a settings application: no showing.
  warning->setVisibleInView(-1, false);
  legacyClipperModes(true);
  EXPECT_FALSE(warning->visible.test(0));
  EXPECT_TRUE(in.passes->legacyClipperWarningShown);
}

// Applying settings that hold both legacy modes shows the warning once: the
// passes after the application show it, later ones leave it as it is.
TEST_F(BassState, SettingsApplicationShowsTheLegacyClipperWarningOnce) {
  Parameter* warning = in.model->getParam(PARAM_WARNING_LEGACYCLIPPER);
  if (warning == nullptr) GTEST_SKIP() << "no legacy clipper warning";
  legacyClipperModes(true);
  warning->setVisibleInView(-1, false);
  settle();
  ASSERT_FALSE(warning->visible.test(0));
  for (bool whole : {false, true}) {
    in.model->refreshAfterSettingsApplied(whole);
    EXPECT_TRUE(warning->visible.test(0)) << whole;
    EXPECT_EQ(in.model->legacyClipperWarningPending, 0) << whole;
    warning->setVisibleInView(-1, false);
    settle();
    EXPECT_FALSE(warning->visible.test(0)) << whole;
  }
  // Settings without the legacy modes: the warning stays hidden.
  setLive(*in.model, PARAM_clipper_bass_high_imd_reduction_legacy, 0);
  in.model->refreshAfterSettingsApplied(true);
  EXPECT_FALSE(warning->visible.test(0));
}

// The enable pass keeps a changed Bass EQ split between its neighbours and
// the bass boost frequencies in order, 50 Hz apart; only the changed one
// moves.
TEST_F(BassState, EnablePassClamps) {
  auto freq = [&](int32_t b) { return number(PARAM_NCME_BASS_Freq_band0 + b); };
  setLive(*in.model, PARAM_NCME_BASS_Bands, 3);
  const float start[] = {40, 80, 160};
  for (int32_t b = 0; b < 3; ++b) freq(b)->setValue(start[b]);
  settle();
  freq(1)->setValue(150);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(freq(1)->getValue(5), 150.0f);
  freq(1)->setValue(170);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(freq(1)->getValue(5), 160.0f);
  EXPECT_EQ(freq(2)->getValue(5), 160.0f);

  PFloat* f1 = number(PARAM_BassBoost_Freq1);
  PFloat* f2 = number(PARAM_BassBoost_Freq2);
  PFloat* h1 = number(PARAM_BassBoost_HarmonicsFreq1);
  PFloat* h2 = number(PARAM_BassBoost_HarmonicsFreq2);
  const float order[] = {60, 120, 200, 300};
  PFloat* all[] = {f1, f2, h1, h2};
  for (int32_t k = 0; k < 4; ++k) all[k]->setValue(order[k]);
  settle();
  // The lower edge moved up to the upper: it stays 50 Hz below it.
  f1->setValue(110);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(f1->getValue(5), 70.0f);
  EXPECT_EQ(f2->getValue(5), 120.0f);
  // The upper edge moved down to the lower: 50 Hz above it.
  f1->setValue(60);
  in.model->updateEnableFlags(false);
  f2->setValue(70);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(f2->getValue(5), 110.0f);
  // Past the harmonics' lower edge: lowered to it.
  f2->setValue(250);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(f2->getValue(5), 200.0f);
  EXPECT_EQ(h1->getValue(5), 200.0f);
}

// The enable pass leaves the Kelvomask tuning switches out of settings
// files only while the legacy highs priority is enabled and off.
TEST_F(BassState, EnablePassKelvomaskSaving) {
  const int32_t legacy = PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on;
  const struct {
    bool enabled, on, saved;
  } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
  for (const auto& c : cases) {
    setLive(*in.model, legacy, c.on);
    at(legacy)->setEnabled(c.enabled);
    for (int32_t id : {PARAM_clipper_kelvomask_amplification, PARAM_kelvo_skip_smoothing,
                       PARAM_kelvo_faster_smoothing}) {
      at(id)->setSaveMode(true);
    }
    in.model->updateEnableFlags(true);
    for (int32_t id : {PARAM_clipper_kelvomask_amplification, PARAM_kelvo_skip_smoothing,
                       PARAM_kelvo_faster_smoothing}) {
      EXPECT_EQ(at(id)->isSaved(), c.saved) << id << " enabled " << c.enabled << " on " << c.on;
    }
  }
}

// Deprecated settings of the section with "show deprecated settings" off:
// the bass boost page stays while its switch is on.
TEST_F(BassState, EnablePassDeprecatedConditions) {
  setLive(*in.model, PARAM_Force_show_deprecated_settings, 0);
  for (bool on : {true, false}) {
    setLive(*in.model, PARAM_BassBoost_Enabled, on);
    settle();
    EXPECT_TRUE(at(ID_SUBLEVEL_BASSBOOST)->hasCondition) << on;
    EXPECT_EQ(at(ID_SUBLEVEL_BASSBOOST)->conditionMet, on) << on;
    EXPECT_TRUE(at(PARAM_BassProtection_2Steps)->hasCondition) << on;
    EXPECT_FALSE(at(PARAM_BassProtection_2Steps)->conditionMet) << on;
  }
  setLive(*in.model, PARAM_Force_show_deprecated_settings, 1);
  settle();
  EXPECT_FALSE(at(ID_SUBLEVEL_BASSBOOST)->hasCondition);
  EXPECT_TRUE(at(ID_SUBLEVEL_BASSVELBRAN)->available);
}

// A second state pass over settled settings changes no flag of the section.
TEST_F(BassState, SecondRunChangesNothing) {
  setLive(*in.model, PARAM_NCME_BASS_Bands, 4);
  settle();
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < in.model->count(); ++i) {
    if (in.model->at(i)->id == ID_SUBLEVEL_BASSEFFECTS) first = i;
    if (in.model->at(i)->id == PARAM_kelvo_faster_smoothing) last = i;
  }
  ASSERT_TRUE(first >= 0 && last > first);
  struct State {
    bool enabled, available, hasCondition, met;
    float scale;
  };
  auto snapshot = [&](int32_t i) {
    Parameter* p = in.model->at(i);
    auto* f = dynamic_cast<PFloat*>(p);
    return State{p->enabled, p->available, p->hasCondition, p->conditionMet,
                 f ? static_cast<float>(f->displayScale) : 0.0f};
  };
  std::vector<State> before;
  for (int32_t i = first; i <= last; ++i) before.push_back(snapshot(i));
  in.model->updateVisibility();
  for (int32_t i = first; i <= last; ++i) {
    State now = snapshot(i);
    const State& was = before[static_cast<size_t>(i - first)];
    int32_t id = in.model->at(i)->id;
    EXPECT_EQ(now.enabled, was.enabled) << id;
    EXPECT_EQ(now.available, was.available) << id;
    EXPECT_EQ(now.hasCondition, was.hasCondition) << id;
    EXPECT_EQ(now.met, was.met) << id;
    EXPECT_EQ(now.scale, was.scale) << id;
  }
}

// The rows that one switch makes available follow that switch's value in the
// state pass, the enable pass and the value pass alike, also while bass boost
// is off and the switches are disabled: a pass reading an enabled value
// instead would leave the same settings greyed or not by which pass ran last.
TEST_F(BassState, EveryPassGivesTheSameAvailabilityFromTheSwitchValues) {
  const int32_t gapLegacy = PARAM_loudHighsGapProtection_high_frequency_priority_legacy_on;
  setLive(*in.model, PARAM_bass_clipping_delay_legacy_mode, 0);  // the gap method counts as 2
  const struct {
    bool bassBoost, legacyMode, gapLegacyOn;
  } cases[] = {
      {false, true, true}, {false, false, false}, {true, true, false}, {true, false, true}};
  const struct {
    const char* name;
    void (*run)(Model&);
  } passes[] = {{"state", [](Model& m) { m.updateVisibility(); }},
                {"enable", [](Model& m) { m.updateEnableFlags(true); }},
                {"value", [](Model& m) { m.copyValuesToProcessing(); }}};
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_BassBoost_Enabled, c.bassBoost);
    setLive(*in.model, PARAM_DUVERODEVAZU_on, c.legacyMode);
    setLive(*in.model, gapLegacy, c.gapLegacyOn);
    settle();
    // With bass boost off the legacy mode switch is disabled; with the
    // legacy clipper mode off the highs priority switch is.
    ASSERT_EQ(at(PARAM_DUVERODEVAZU_on)->enabled, c.bassBoost);
    ASSERT_FALSE(at(gapLegacy)->enabled);
    for (const auto& pass : passes) {
      pass.run(*in.model);
      const std::string where = std::string(pass.name) + " pass, bass boost " +
                                std::to_string(c.bassBoost) + ", legacy mode " +
                                std::to_string(c.legacyMode) + ", legacy highs priority " +
                                std::to_string(c.gapLegacyOn);
      for (int32_t id :
           {PARAM_DUVERODEVAZU_multiply_effect, PARAM_DUVERODEVAZU_output_lowpass_slope})
        EXPECT_EQ(at(id)->available, !c.legacyMode) << id << ", " << where;
      for (int32_t id : {ID_OPEN_BB_STRENGTH, PARAM_BassBoost_Drive, PARAM_BassBoost_Strength2,
                         PARAM_BassBoost_Freq1, PARAM_BassBoost_PreserveLouderPeaks})
        EXPECT_EQ(at(id)->available, c.legacyMode) << id << ", " << where;
      for (int32_t id : {PARAM_loudHighsGapProtection_highs_offset,
                         PARAM_clipper_new_highs_gap_protection_prefilter_on,
                         PARAM_clipper_new_highs_gap_protection_prefilter_strength,
                         PARAM_clipper_new_highs_gap_protection_preclip_on,
                         PARAM_clipper_new_highs_gap_protection_preclip_level})
        EXPECT_EQ(at(id)->available, !c.gapLegacyOn) << id << ", " << where;
    }
  }
}

}  // namespace

}  // namespace quillon
