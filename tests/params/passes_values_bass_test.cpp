#include <cstring>

#include "params/displays/peq_param.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

// The Bass EQ's band rows by the band count and the mode; the first band
// has no left steepness.
TEST_F(ValuePassTest, BassEqBandRowsFollowTheBandCount) {
  const struct {
    int32_t bands, mode, band;
    bool monitor, threshold, gate, label, graph;
  } cases[] = {
      // The fewest bands offered is 2.
      {2, 0, 0, true, true, true, true, true},     {2, 0, 1, false, false, true, false, true},
      {2, 1, 1, false, true, true, true, true},  // the mode widens the threshold test
      {9, 1, 8, false, true, true, true, true},    {9, 0, 8, false, false, true, false, true},
      {4, 0, 2, true, true, true, true, true},     {4, 0, 3, false, false, true, false, true},
      {4, 0, 4, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    item<PEnum>(PARAM_NCME_BASS_Bands)->setValue(c.bands);
    item<PEnum>(PARAM_ncme_bass_mode_pelko)->setValue(c.mode);
    ASSERT_EQ(item<PEnum>(PARAM_NCME_BASS_Bands)->getValue(5), c.bands);
    passB();
    auto at = [&](int32_t first) { return in.model->getParam(first + c.band)->available; };
    EXPECT_EQ(at(PARAM_NCME_BASS_monitor_band0), c.monitor) << c.bands << c.mode << c.band;
    EXPECT_EQ(at(PARAM_NCME_BASS_amplification_out_band0), c.monitor)
        << c.bands << c.mode << c.band;
    EXPECT_EQ(at(PARAM_NCME_BASS_threshold_band0), c.threshold) << c.bands << c.mode << c.band;
    EXPECT_EQ(at(PARAM_NCME_BASS_itu1770_bass_band0), c.threshold) << c.bands << c.mode << c.band;
    EXPECT_EQ(at(PARAM_NCME_BASS_gate_threshold_hard_band0), c.gate) << c.bands << c.mode << c.band;
    EXPECT_EQ(at(PARAM_NCME_BASS_Freq_band0), c.gate) << c.bands << c.mode << c.band;
    EXPECT_EQ(at(PARAM_NCME_BASS_Label_band0), c.label) << c.bands << c.mode << c.band;
    EXPECT_EQ(in.model->getParam(ID_NCME_BASS_GRAPH)->available, c.graph) << c.bands;
  }
  // Band 8 has no right steepness, band 0 no left one: the rows after the
  // frequency run are still theirs.
  item<PEnum>(PARAM_NCME_BASS_Bands)->setValue(9);
  passB();
  EXPECT_EQ(in.model->getParam(PARAM_NCME_BASS_steepness_left_band0 + 1)->available, true);
  EXPECT_EQ(in.model->getParam(PARAM_NCME_BASS_steepness_right_band0 + 7)->available, true);
}

// A band label shows its frequency in whole hertz, in both passes.
TEST_F(ValuePassTest, BassEqLabelShowsTheFrequency) {
  item<PEnum>(PARAM_NCME_BASS_Bands)->setValue(9);
  for (float hz : {120.4f, 63.0f}) {
    item<PFloat>(PARAM_NCME_BASS_Freq_band0 + 2)->setValue(hz);
    passB();
    char expected[16];
    std::snprintf(expected, sizeof expected, "%.0f Hz", static_cast<double>(hz));
    EXPECT_STREQ(item<TextParameter>(PARAM_NCME_BASS_Label_band0 + 2)->live, expected);
  }
  in.settings->PARAM_NCME_BASS_Freq_band0 = 250.0f;
  passA();
  EXPECT_STREQ(item<TextParameter>(PARAM_NCME_BASS_Label_band0)->live, "250 Hz");
}

// Settings without a field are reset by pass A on every run.
TEST_F(ValuePassTest, FieldlessBassEqSettingsAreReset) {
  item<PFloat>(PARAM_NCME_BASS_flat_frequency_response)->setValue(0.5f);
  item<PBool>(PARAM_NCME_BASS_HIDEMEDIAN)->setValue(1);
  passB();
  passA();
  EXPECT_EQ(item<PFloat>(PARAM_NCME_BASS_flat_frequency_response)->getValue(5), 0.0f);
  EXPECT_EQ(item<PBool>(PARAM_NCME_BASS_HIDEMEDIAN)->getValue(5), 0);
}

// The two highs hear switches share one byte: the one turned last decides,
// and pass A gives the byte to both.
TEST_F(ValuePassTest, HighsHearSwitchesShareOneByte) {
  auto* wena = item<PBool>(PARAM_wena_hear);
  auto* exciter = item<PBool>(PARAM_HE_hear);
  const struct {
    const char* step;
    PBool* turned;
    uint8_t to;
  } steps[] = {{"highs on", wena, 1},  {"highs off", wena, 0},     {"exciter on", exciter, 1},
               {"highs off", wena, 0}, {"exciter on", exciter, 1}, {"exciter off", exciter, 0},
               {"highs on", wena, 1},  {"exciter off", exciter, 0}};
  passB();
  passA();
  for (const auto& s : steps) {
    s.turned->setValue(s.to);
    passB();
    EXPECT_EQ(in.settings->PARAM_wena_hear, s.to) << s.step;
    passA();
    EXPECT_EQ(wena->getValue(5), s.to) << s.step;
    EXPECT_EQ(exciter->getValue(5), s.to) << s.step;
    passB();
    EXPECT_EQ(in.settings->PARAM_wena_hear, s.to) << s.step << " (settled)";
  }
}

// The Deepcore curve is drawn by hand unless its parametric band is on; the
// band's rows show only then.
TEST_F(ValuePassTest, KorbEqualizerParametricBand) {
  auto* curve = item<PPeq>(PARAM_korb_equalizer_peq);
  for (int32_t on : {1, 0}) {
    item<PEnum>(PARAM_KORB_EQ_PEQ_on)->setValue(on);
    ASSERT_EQ(item<PEnum>(PARAM_KORB_EQ_PEQ_on)->getValue(5), on);
    passB();
    EXPECT_EQ(curve->editableInView(-1), on != 1) << on;
    for (int32_t id : {ID_KORB_EQ_PEQ, PARAM_KORB_EQ_PEQ_Frequency_0, PARAM_KORB_EQ_PEQ_Q_0}) {
      EXPECT_EQ(in.model->getParam(id)->available, on == 1) << on << " " << id;
    }
  }
}

// A changed Q forces the curve's recomputation in that pass, which takes
// the Q's change mark, so the curve settles again afterwards.
TEST_F(ValuePassTest, KorbEqualizerRefreshesOnceOnAChange) {
  auto* curve = item<PPeq>(PARAM_korb_equalizer_peq);
  passB();
  passB();
  curve->valueChanged.take(0);
  passB();
  EXPECT_FALSE(curve->valueChanged.take(0));
  auto* q = item<PFloat>(PARAM_KORB_EQ_PEQ_Q_0);
  q->setValue(q->getValue(5) == 1.0f ? 2.0f : 1.0f);
  passB();
  EXPECT_TRUE(curve->valueChanged.take(0));
  EXPECT_FALSE(q->valueChanged.test(kPassView));
  passB();
  curve->valueChanged.take(0);
  passB();
  EXPECT_FALSE(curve->valueChanged.take(0));
}

// Pass B copies a curve's points and change count into its block; pass A
// takes the block's points back.
TEST_F(ValuePassTest, CurveBlocksCarryThePoints) {
  for (int32_t id : {PARAM_korb_equalizer_peq, PARAM_reverb_equalizer_peq}) {
    auto* curve = item<PPeq>(id);
    ASSERT_TRUE(curve->setFloatAt(5, 3.5f));
    passB();
    const CurveBlock& block = id == PARAM_korb_equalizer_peq
                                  ? in.settings->PARAM_korb_equalizer_peq
                                  : in.settings->PARAM_reverb_equalizer_peq;
    EXPECT_EQ(block.points[5], 3.5f) << id;
    EXPECT_EQ(block.count, curve->live->changeCounter) << id;
    ASSERT_TRUE(curve->setFloatAt(5, -1.0f));
    passA();
    EXPECT_EQ(curve->live->points[5], 3.5f) << id;
  }
}

// Display multipliers: the Deepcore levels against the quick bass slider,
// the pre-filter against its low-pass, the exciter's harmonics against
// their volume and the exciter's.
TEST_F(ValuePassTest, BassDisplayMultipliers) {
  item<PFloat>(PARAM_QUICK_KORB)->setValue(1.5f);
  item<PFloat>(PARAM_BE_volume)->setValue(0.5f);
  item<PFloat>(PARAM_exciter_volume_2 + 1)->setValue(2.0f);
  passB();
  auto scale = [&](int32_t id) { return item<PFloat>(id)->displayScale; };
  EXPECT_FLOAT_EQ(scale(PARAM_korb1_volume), 1.5f);
  EXPECT_FLOAT_EQ(scale(PARAM_korb_korbEqualizer_effectStrength), 1.5f);
  EXPECT_FLOAT_EQ(scale(PARAM_korb2_lpf_pre_filter),
                  item<PFloat>(PARAM_korb2_lowpass_freq)->getValue(5));
  EXPECT_FLOAT_EQ(scale(PARAM_exciter_volume_2 + 1), 0.5f);
  EXPECT_FLOAT_EQ(scale(PARAM_exciter_original_mul_mid1_2 + 1), 1.0f);
  EXPECT_FALSE(item<PBool>(PARAM_korb_hear)->isSaved());
}

// A Bass EQ band's output mix shows in the display factor the Bass EQ
// published in the record for that band, in both value passes.
TEST_F(ValuePassTest, BassEqOutputMixShowsThePublishedFactor) {
  in.settings->bassEqBandMix[0] = 0.5f;
  in.settings->bassEqBandMix[8] = 4.0f;
  passB();
  auto scale = [&](int32_t band) {
    return item<PFloat>(PARAM_NCME_BASS_amplification_out_band0 + band)->displayScale;
  };
  EXPECT_EQ(scale(0), 0.5f);
  EXPECT_EQ(scale(1), 1.0f);
  EXPECT_EQ(scale(8), 4.0f);
  in.settings->bassEqBandMix[8] = 2.0f;
  passA();
  EXPECT_EQ(scale(8), 2.0f);
}

// The Duverodevazu rows show while it is off, the bass boost rows while it
// is on; the Tarvine Bass page shows while that stage is on or deprecated
// settings are shown.
TEST_F(ValuePassTest, BassBoostAndTarvinePages) {
  for (uint8_t on : {1, 0}) {
    item<PBool>(PARAM_DUVERODEVAZU_on)->setValue(on);
    auto* velbran = item<PBool>(PARAM_BassVelbran_Enabled);
    velbran->setValue(on);
    velbran->enabled = true;
    passB();
    EXPECT_EQ(in.model->getParam(PARAM_DUVERODEVAZU_headroom)->available, on == 0);
    EXPECT_EQ(in.model->getParam(PARAM_BassBoost_ClipLevel)->available, on == 1);
    EXPECT_EQ(in.model->getParam(ID_SUBLEVEL_BASSVELBRAN)->available, on == 1);
  }
  item<PBool>(PARAM_Force_show_deprecated_settings)->setValue(1);
  passB();
  passB();
  EXPECT_TRUE(in.model->getParam(ID_SUBLEVEL_BASSVELBRAN)->available);
}

}  // namespace

}  // namespace quillon
