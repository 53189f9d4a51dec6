#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "params/displays/peq_param.h"
#include "params/lists/pages.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

class ProcessingStateServices : public PassServices {
 public:
  bool highpassAutoNonLinear() override { return autoNonLinear; }
  double state(PassState which, int32_t) override {
    return which == PassState::FmAmAvailable ? transmitterOutputs : 0;
  }
  bool autoNonLinear = false;
  double transmitterOutputs = 0;
};

// The processing section of a standard tree, its switches on, the value
// pass having stored them.
class ProcessingState : public StateTest<ProcessingStateServices> {
 protected:
  ProcessingState() {
    for (int32_t id : {PARAM_LowpassFilterEnabled, PARAM_NCME_on, PARAM_NATURALDYNAMICS_On,
                       PARAM_AllPhase_Enabled, PARAM_PhaseRotator_Enabled}) {
      setLive(*in.model, id, 1);
    }
    setLive(*in.model, PARAM_HighpassFilterFrequency, 80);
    settle();
  }
};

TEST_F(ProcessingState, HighpassPhaseModeCases) {
  const struct {
    int32_t mode;
    bool autoNonLinear;
    bool orderEnabled, orderAvailable, preciseEnabled, sideChainsAvailable;
  } cases[] = {
      {0, false, false, true, true, true},   // automatic, running phase linear
      {0, true, true, true, false, true},    // automatic, running without
      {1, false, false, false, true, true},  // always phase linear
      {2, false, true, true, false, false},  // never phase linear
  };
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_HighpassFilterPhaseLinearMode, c.mode);
    services.autoNonLinear = c.autoNonLinear;
    settle();
    std::string name = "mode " + std::to_string(c.mode) + (c.autoNonLinear ? " non-linear" : "");
    EXPECT_EQ(at(PARAM_HighpassFilter_non_phase_linear_order)->enabled, c.orderEnabled) << name;
    EXPECT_EQ(at(PARAM_HighpassFilter_non_phase_linear_order)->available, c.orderAvailable) << name;
    EXPECT_EQ(at(PARAM_highpass_precise_filter_2019)->enabled, c.preciseEnabled) << name;
    EXPECT_EQ(at(PARAM_highpass_in_side_chains)->available, c.sideChainsAvailable) << name;
  }
  // The high-pass at its "off" end is out of range: the mode is not enabled.
  setLive(*in.model, PARAM_HighpassFilterFrequency, 0);
  settle();
  EXPECT_FALSE(at(PARAM_HighpassFilterPhaseLinearMode)->enabled);
}

// Per-band items exist for the bands in use; the right edge of the last band
// and the left edge of the first do not.
TEST_F(ProcessingState, BandCountCases) {
  const struct {
    int32_t switchId, bandsId, thresholdBase, rightBase, leftBase1, graph;
  } blocks[] = {
      {PARAM_NCME_on, PARAM_NCME_Bands, PARAM_NCME_threshold_band0,
       PARAM_NCME_steepness_right_band0, PARAM_NCME_steepness_left_band1, ID_NCME_GRAPH},
      {PARAM_NATURALDYNAMICS_On, PARAM_NATURALDYNAMICS_Bands, PARAM_Expander_Multiplier_band0,
       PARAM_NATURALDYNAMICS_steepness_right_band0, PARAM_NATURALDYNAMICS_steepness_left_band1,
       ID_NATURALDYNAMICS_GRAPH},
  };
  for (const auto& block : blocks) {
    for (int32_t n : {1, 4, 9}) {
      setLive(*in.model, block.bandsId, n);
      settle();
      std::string name = std::to_string(block.bandsId) + " with " + std::to_string(n) + " bands";
      for (int32_t b = 0; b < 9; ++b) {
        EXPECT_EQ(at(block.thresholdBase + b)->available, b < n) << name << ", band " << b;
        EXPECT_EQ(at(block.thresholdBase + b)->enabled, b < n) << name << ", band " << b;
        if (b == 8) continue;
        EXPECT_EQ(at(block.rightBase + b)->available, b + 1 < n) << name << ", right edge " << b;
        if (Parameter* left = in.model->getParam(block.leftBase1 + b)) {
          EXPECT_EQ(left->available, b + 1 < n) << name << ", left edge " << b + 1;
        }
      }
      // The band graph is left out of models that cannot draw it yet.
      if (Parameter* graph = in.model->getParam(block.graph)) {
        EXPECT_EQ(graph->available, n > 1) << name;
      }
    }
    // Switched off, the bands in use stay available but are disabled.
    setLive(*in.model, block.switchId, 0);
    settle();
    EXPECT_TRUE(at(block.thresholdBase)->available);
    EXPECT_FALSE(at(block.thresholdBase)->enabled);
  }
}

// An item a page table does not list follows the page's switch; the page
// itself is passed over.
TEST_F(ProcessingState, PageDefaultFollowsTheSwitchAndLeavesPagesAlone) {
  setLive(*in.model, PARAM_NCME_on, 0);
  settle();
  EXPECT_FALSE(at(PARAM_NCME_sudden_jump_protection_on)->enabled);
  EXPECT_TRUE(at(ID_SUBLEVEL_NCME_LEVELS)->enabled);
  setLive(*in.model, PARAM_NCME_on, 1);
  settle();
  EXPECT_TRUE(at(PARAM_NCME_sudden_jump_protection_on)->enabled);
  // Its own row wins over the page default.
  EXPECT_EQ(at(ID_NCME_MAIN)->enabled, at(PARAM_NCME_on)->enabled);
}

TEST_F(ProcessingState, DeprecatedSettingsCases) {
  const struct {
    bool show;
    bool multibandOn;
    bool earlyCondition, pageCondition, pageMet;
  } cases[] = {
      {false, false, true, true, false},
      {false, true, true, true, true},
      {true, false, false, false, false},
      {true, true, false, false, true},
  };
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_Force_show_deprecated_settings, c.show);
    if (in.model->getParam(PARAM_MultibandEnabled) != nullptr)
      setLive(*in.model, PARAM_MultibandEnabled, c.multibandOn);
    settle();
    std::string name =
        std::string(c.show ? "shown" : "hidden") + (c.multibandOn ? ", old multiband on" : "");
    EXPECT_EQ(at(PARAM_PhaseRotator_EARLY)->hasCondition, c.earlyCondition) << name;
    EXPECT_FALSE(at(PARAM_PhaseRotator_EARLY)->conditionMet) << name;
    if (Parameter* page = in.model->getParam(ID_SUBLEVEL_MULTIBAND)) {
      EXPECT_EQ(page->hasCondition, c.pageCondition) << name;
      EXPECT_EQ(page->conditionMet,
                c.pageMet && in.model->getParam(PARAM_MultibandEnabled)->enabled)
          << name;
    }
  }
}

// Features newer than a legacy file's processing version stay disabled.
TEST_F(ProcessingState, LegacyVersionGateCases) {
  const struct {
    bool legacy;
    int32_t version;
    bool allPhase, phaseEqualizer;
  } cases[] = {{false, 0, true, true},
               {true, 17, false, false},
               {true, 18, true, false},
               {true, 19, true, true}};
  for (const auto& c : cases) {
    in.passes->flags.legacyProcessing = c.legacy;
    in.passes->flags.processingVersion = c.version;
    setLive(*in.model, PARAM_phaseequalizer_on, 1);
    settle();
    EXPECT_EQ(at(PARAM_AllPhase_Enabled)->enabled, c.allPhase) << c.version;
    EXPECT_EQ(at(PARAM_phaseequalizer_on)->enabled, c.phaseEqualizer) << c.version;
    // A switch whose own control is disabled counts as off for what follows.
    EXPECT_EQ(at(ID_PHEQ_MAIN)->enabled, c.phaseEqualizer) << c.version;
  }
}

TEST_F(ProcessingState, HearSwitchesFollowTheHearFlag) {
  setLive(*in.model, PARAM_NCME_Bands, 4);
  for (bool hear : {false, true, false}) {
    setLive(*in.model, PARAM_GUI_enable_hear_and_difference, hear);
    settle();
    EXPECT_EQ(at(PARAM_bandpass_hear)->enabled, hear);
    EXPECT_EQ(at(PARAM_NCME_monitor_band0)->enabled, hear);
    EXPECT_EQ(at(PARAM_lowpass_diff)->enabled, hear);
    EXPECT_FALSE(at(PARAM_bandpass_hear)->isSaved());
  }
}

// A changed band-split frequency is kept between its neighbours; only the
// changed one moves, and the last band has no upper bound.
TEST_F(ProcessingState, BandSplitOrderingClamp) {
  auto freq = [&](int32_t b) { return dynamic_cast<PFloat*>(at(PARAM_NCME_Freq_band0 + b)); };
  setLive(*in.model, PARAM_NCME_Bands, 3);
  const float start[] = {200, 1000, 5000};
  for (int32_t b = 0; b < 3; ++b) freq(b)->setValue(start[b]);
  settle();
  freq(1)->setValue(8000);
  settle();
  EXPECT_EQ(freq(1)->getValue(5), 5000.0f);
  EXPECT_EQ(freq(2)->getValue(5), 5000.0f);
  freq(1)->setValue(100);
  settle();
  EXPECT_EQ(freq(1)->getValue(5), 200.0f);
  EXPECT_EQ(freq(0)->getValue(5), 200.0f);
  freq(2)->setValue(20000);
  settle();
  EXPECT_EQ(freq(2)->getValue(5), 20000.0f);
  // An unchanged item is left alone even out of order; its own write is not
  // seen as a change by the next pass.
  freq(0)->setValue(900);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(freq(0)->getValue(5), 200.0f);
  EXPECT_FALSE(freq(0)->takeViewChanged(kPassView));
}

// A settings load holds off the enable pass unless it is forced.
TEST_F(ProcessingState, LoadingHoldsOffTheEnablePassUnlessForced) {
  setLive(*in.model, PARAM_NCME_Bands, 9);
  settle();
  setLive(*in.model, PARAM_NCME_Bands, 1);
  in.passes->flags.settingsLoading = true;
  in.model->updateEnableFlags(false);
  EXPECT_TRUE(at(PARAM_NCME_Label_band8)->available);
  in.model->updateEnableFlags(true);
  EXPECT_FALSE(at(PARAM_NCME_Label_band8)->available);
}

}  // namespace

namespace {

// The AGC types: the legacy AGC's pages and rows against the current ones.
TEST_F(ProcessingState, AgcTypeCases) {
  setLive(*in.model, PARAM_DualbandEnabled, 1);
  const struct {
    int32_t type, legacyBands;
    int32_t agcBands;
    bool legacyPage, secondBand, bandsPage, matrix, legacyMatrix, outBar3;
  } cases[] = {
      // The legacy AGC has at most three bands: its fourth bar never shows.
      {1, 2, 3, true, false, false, false, true, false},
      {1, 3, 3, true, true, false, false, true, false},
      {2, 3, 2, false, false, true, true, false, false},
      {2, 3, 3, false, false, true, true, false, true},
      {3, 3, 3, false, false, true, true, false, true},
  };
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_Agc_Type12, c.type);
    setLive(*in.model, PARAM_Dualband_UseTwoBands, c.legacyBands);
    setLive(*in.model, PARAM_AGC2_UseTwoBands, c.agcBands);
    settle();
    std::string name =
        "type " + std::to_string(c.type) + ", " + std::to_string(c.legacyBands) + " bands";
    EXPECT_EQ(at(ID_SUBLEVEL_AGC_BANDS)->available, c.legacyPage) << name;
    EXPECT_EQ(at(PARAM_DualbandAtt2)->available, c.secondBand) << name;
    EXPECT_EQ(at(ID_SUBLEVEL_AGC2_BANDS)->available, c.bandsPage) << name;
    EXPECT_EQ(at(PARAM_Agc2_matrix)->available, c.matrix) << name;
    EXPECT_EQ(at(PARAM_multibandAgc_matrix)->available, c.legacyMatrix) << name;
    if (Parameter* bar = in.model->getParam(ID_Agc_OutBarX_3)) {
      EXPECT_EQ(bar->available, c.outBar3) << name;
    }
  }
}

// A gate below its hard threshold is raised to it; one above is left alone.
TEST_F(ProcessingState, GateIsRaisedToTheHardThreshold) {
  auto* hard = dynamic_cast<PFloat*>(at(PARAM_AGC2_gate_threshold_hard));
  auto* gate = dynamic_cast<PFloat*>(at(PARAM_AGC2_gate));
  ASSERT_TRUE(hard != nullptr && gate != nullptr);
  float low = hard->minimum + (hard->maximum - hard->minimum) * 0.25f;
  float high = hard->minimum + (hard->maximum - hard->minimum) * 0.75f;
  hard->setValue(high);
  gate->setValue(low);
  in.model->updateVisibility();
  EXPECT_EQ(gate->getValue(5), hard->getValue(5));
  hard->setValue(low);
  gate->setValue(high);
  in.model->updateVisibility();
  EXPECT_EQ(gate->getValue(5), high);
}

// Speed thresholds are shown against their speeds; a speed of 0 uses the
// stated floor, so no multiplier is infinite.
TEST_F(ProcessingState, DisplayMultiplierCases) {
  auto* threshold = dynamic_cast<PFloat*>(at(PARAM_Singleband1A_attackSpeedThreshold));
  ASSERT_NE(threshold, nullptr);
  const struct {
    float speed, scale;
  } cases[] = {{0.0f, 7500.0f / 0.003f}, {0.5f, 7500.0f / 0.5f}, {0.003f, 7500.0f / 0.003f}};
  for (const auto& c : cases) {
    dynamic_cast<PFloat*>(at(PARAM_Singleband1_downspeed))->setValue(c.speed);
    in.model->updateVisibility();
    EXPECT_EQ(threshold->displayScale, c.scale) << c.speed;
  }
}

// A changed AGC band split is kept between the bands beside it; the first
// is bounded below only by its own range.
TEST_F(ProcessingState, AgcBandSplitClamp) {
  auto freq = [&](int32_t id) { return dynamic_cast<PFloat*>(at(id)); };
  setLive(*in.model, PARAM_AGC2_UseTwoBands, 3);
  freq(PARAM_AGC2_Freq_band0)->setValue(200);
  freq(PARAM_AGC2_Freq_band1)->setValue(1000);
  freq(PARAM_AGC2_Freq_band2)->setValue(5000);
  settle();
  freq(PARAM_AGC2_Freq_band1)->setValue(8000);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(freq(PARAM_AGC2_Freq_band1)->getValue(5), 5000.0f);
  freq(PARAM_AGC2_Freq_band1)->setValue(100);
  in.model->updateEnableFlags(false);
  EXPECT_EQ(freq(PARAM_AGC2_Freq_band1)->getValue(5), 200.0f);
  EXPECT_EQ(freq(PARAM_AGC2_Freq_band0)->getValue(5), 200.0f);
  EXPECT_FALSE(at(PARAM_AGC2_Freq_band1)->takeViewChanged(kPassView));
}

// Soft gates are raised to their hard gates on every enable pass.
TEST_F(ProcessingState, AdaptiveSoftGatesFollowTheHardGates) {
  for (int32_t k = 0; k < 4; ++k) {
    auto* hard = dynamic_cast<PFloat*>(
        in.model->getParam(PARAM_AGC2A_ADAPTIVE_gate_threshold_hard_band0 + k));
    auto* soft = dynamic_cast<PFloat*>(
        in.model->getParam(PARAM_AGC2A_ADAPTIVE_gate_threshold_soft_band0 + k));
    if (hard == nullptr || soft == nullptr) continue;
    float low = hard->minimum + (hard->maximum - hard->minimum) * 0.25f;
    float high = hard->minimum + (hard->maximum - hard->minimum) * 0.75f;
    hard->setValue(high);
    soft->setValue(low);
    in.model->updateEnableFlags(false);
    EXPECT_EQ(soft->getValue(5), hard->getValue(5)) << k;
  }
}

// The enable pass takes the change mark of every item of an equaliser, also
// when an earlier one already asked for the redraw, and redraws the curve
// in its curve view until a value pass settles it.
TEST_F(ProcessingState, EqualiserChangesAreAllTaken) {
  auto* gain = dynamic_cast<PFloat*>(at(PARAM_EQ_PEQ_Gain_0));
  auto* q = dynamic_cast<PFloat*>(at(PARAM_EQ_PEQ_Q_HF));
  Parameter* curve = at(PARAM_equalizer_peq);
  ASSERT_TRUE(gain != nullptr && q != nullptr);
  settle();
  in.model->updateEnableFlags(false);
  curve->takeViewChanged(0);
  in.model->updateEnableFlags(false);
  EXPECT_FALSE(curve->takeViewChanged(0));
  gain->setValue(gain->getValue(5) == 3.0f ? 2.0f : 3.0f);
  q->setValue(q->getValue(5) * 0.5f);
  in.model->updateEnableFlags(false);
  EXPECT_FALSE(gain->takeViewChanged(kPassView));
  EXPECT_FALSE(q->takeViewChanged(kPassView));
  EXPECT_TRUE(curve->takeViewChanged(0));
  in.model->updateEnableFlags(false);
  EXPECT_TRUE(curve->takeViewChanged(0));
  in.model->copyValuesToProcessing();
  in.model->updateEnableFlags(false);
  curve->takeViewChanged(0);
  in.model->updateEnableFlags(false);
  EXPECT_FALSE(curve->takeViewChanged(0));
}

// The main equaliser's curve is drawn by hand only while its parametric
// settings are off; the band counts warn before a change.
TEST_F(ProcessingState, EqualiserEditableAndBandWarnings) {
  setLive(*in.model, PARAM_equalizer_on, 1);
  Parameter* curve = at(PARAM_equalizer_peq);
  for (int32_t mode : {1, 0}) {
    setLive(*in.model, PARAM_EQ_PEQ_on, mode);
    settle();
    EXPECT_EQ(curve->editableInView(-1), mode != 1) << mode;
  }
  EXPECT_EQ(dynamic_cast<PEnum*>(at(PARAM_NCME_Bands))->warningId, PARAM_WARNING_NCMEBANDS);
  EXPECT_EQ(dynamic_cast<PEnum*>(at(PARAM_NATURALDYNAMICS_Bands))->warningId,
            PARAM_WARNING_NDBANDS);
}

// Each parametric equaliser's curve shows disabled while its parametric
// switch is off or not enabled; the reverb equaliser's items are taken too.
TEST_F(ProcessingState, EqualiserCurvesShowDisabledWhileParametricOff) {
  const struct {
    int32_t curve, on;
  } equalisers[] = {{PARAM_equalizer_peq, PARAM_EQ_PEQ_on},
                    {PARAM_Llb_peq, PARAM_Llb_PEQ_on},
                    {PARAM_Dualband_peq, PARAM_AGC2_PEQ_on},
                    {PARAM_reverb_equalizer_peq, PARAM_REVERB_EQ_PEQ_on}};
  for (const auto& q : equalisers) {
    auto* curve = dynamic_cast<PPeq*>(at(q.curve));
    ASSERT_NE(curve, nullptr) << q.curve;
    Parameter* on = at(q.on);
    for (int32_t mode : {1, 0}) {
      setLive(*in.model, q.on, mode);
      on->enabled = true;
      in.model->updateEnableFlags(true);
      EXPECT_EQ(curve->displayDisabled, mode == 1 ? 0 : 1) << q.curve << " mode " << mode;
    }
    setLive(*in.model, q.on, 1);
    on->enabled = false;
    in.model->updateEnableFlags(true);
    EXPECT_EQ(curve->displayDisabled, 1) << q.curve << " switch not enabled";
    on->enabled = true;
  }
  auto* gain = dynamic_cast<PFloat*>(at(PARAM_REVERB_EQ_PEQ_Gain_LF_ZUVIV));
  ASSERT_NE(gain, nullptr);
  gain->setValue(gain->getValue(5) == 1.0f ? 2.0f : 1.0f);
  in.model->updateEnableFlags(true);
  EXPECT_FALSE(gain->takeViewChanged(kPassView));
}

// The enable pass alone: the AGC's pages by type and band count.
TEST_F(ProcessingState, AgcEnablePassCases) {
  auto available = [&](int32_t id) { return at(id)->available; };
  setLive(*in.model, PARAM_DualbandEnabled, 1);
  const struct {
    int32_t type, bands;
    bool band0, band2, adaptive, speedLimit, suddenJump, dynamics, legacyPage;
  } cases[] = {
      {2, 2, true, false, false, true, true, true, false},
      {2, 4, true, true, false, true, true, true, false},
      {2, 1, false, false, false, true, true, true, false},
      {3, 3, true, true, true, false, false, false, false},
      {1, 3, false, false, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_Agc_Type12, c.type);
    setLive(*in.model, PARAM_AGC2_UseTwoBands, c.bands);
    in.model->updateEnableFlags(true);
    SCOPED_TRACE(testing::Message() << "type " << c.type << " bands " << c.bands);
    EXPECT_EQ(available(PARAM_AGC2BASS_DualbandVol0), c.band0);
    EXPECT_EQ(available(PARAM_AGC2_DualbandVol2), c.band2);
    EXPECT_EQ(available(PARAM_AGC2A_ADAPTIVE_square_window_band1), c.adaptive);
    EXPECT_EQ(available(PARAM_AGC2_attackSpeedThreshold), c.speedLimit);
    EXPECT_EQ(available(PARAM_AGC2_sudden_jump_protection_on), c.suddenJump);
    EXPECT_EQ(available(ID_OPEN_AGC2_DYNAMICS), c.dynamics);
    EXPECT_EQ(available(ID_OPEN_AGCGATE), c.legacyPage);
    EXPECT_EQ(available(PARAM_Singleband1_threshold), c.legacyPage);
  }
}

// A transmitter low-pass takes over from the processing's own in the same
// run that shows it on the compact display.
TEST_F(ProcessingState, TransmitterLowpassTakesOverInOneRun) {
  services.transmitterOutputs = 1;
  setLive(*in.model, PARAM_FM_Enabled, 1);
  setLive(*in.model, PARAM_FM_LowpassFilterFrequency_Enabled, 0);
  settle();
  EXPECT_TRUE(enabled(PARAM_LowpassFilterFrequency));
  EXPECT_FALSE(enabled(ID_Lowpass_Overridden_By_FM));
  setLive(*in.model, PARAM_FM_LowpassFilterFrequency_Enabled, 1);
  in.model->updateVisibility();
  EXPECT_FALSE(enabled(PARAM_LowpassFilterFrequency));
  EXPECT_TRUE(enabled(ID_Lowpass_Overridden_By_FM));
}

// Every model update: the current AGC's band pages by type and band count
TEST_F(ProcessingState, AgcBandPageCases) {
  setLive(*in.model, PARAM_DualbandEnabled, 1);
  setLive(*in.model, PARAM_GUI_enable_hear_and_difference, 1);
  const int32_t items[] = {PARAM_AGC2BASS_DualbandVol0,
                           PARAM_AGC2BASS_DualbandVol1,
                           PARAM_AGC2_DualbandVol2,
                           PARAM_AGC2_DualbandVol3,
                           PARAM_AGC2_downspeed,
                           PARAM_AGC2_attackSpeedThreshold2,
                           PARAM_AGC2_Freq_band1,
                           PARAM_AGC2_steepness_right_band1,
                           PARAM_AGC2A_ADAPTIVE_square_window_band1,
                           PARAM_AGC2A_ADAPTIVE_square_window_band3,
                           PARAM_AGC2_monitor_band1};
  const struct {
    int32_t type, bands;
    const char* enabled;  // per item: 1 enabled, 0 not
    const char* available;
  } cases[] = {
      {2, 3, "11101111101", "11101111001"}, {2, 1, "00001010101", "01001000001"},
      {3, 2, "11001010101", "11001010101"}, {3, 4, "11111111111", "11111011111"},
      {1, 4, "00001000001", "00000000000"},
  };
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_Agc_Type12, c.type);
    setLive(*in.model, PARAM_AGC2_UseTwoBands, c.bands);
    settle();
    for (size_t k = 0; k < sizeof items / sizeof items[0]; ++k) {
      SCOPED_TRACE(testing::Message()
                   << "type " << c.type << " bands " << c.bands << " item " << items[k]);
      EXPECT_EQ(enabled(items[k]), c.enabled[k] == '1');
      EXPECT_EQ(at(items[k])->available, c.available[k] == '1');
    }
  }
}

// The first single-band compressor offers its gate speed only while the
// maximum gate speed is offered and set; the wideband compressor offers it
// while the maximum is off.
TEST_F(ProcessingState, GateSpeedCases) {
  auto available = [&](int32_t id) { return at(id)->available; };
  auto inRange = [&](int32_t id) {
    auto* f = dynamic_cast<PFloat*>(at(id));
    ASSERT_NE(f, nullptr);
    f->setValue(0.5f * (f->minimum + f->maximum));
  };
  setLive(*in.model, PARAM_Agc_Type12, 1);
  setLive(*in.model, PARAM_Singleband1_Type12, 2);
  setLive(*in.model, PARAM_Singleband1_DetectionType, 5);
  setLive(*in.model, PARAM_Singleband1A_rms_size, 2);
  setLive(*in.model, PARAM_Singleband1A_max_gate_speed, 0);
  inRange(PARAM_Singleband1_gate);
  setLive(*in.model, PARAM_Singleband2_Type12, 2);
  setLive(*in.model, PARAM_Singleband2_DetectionType, 5);
  setLive(*in.model, PARAM_Singleband3_rms_size, 2);
  setLive(*in.model, PARAM_Singleband3_max_gate_speed, 0);
  inRange(PARAM_Singleband2_gate);
  in.model->updateEnableFlags(true);
  EXPECT_TRUE(available(PARAM_Singleband1A_max_gate_speed));
  EXPECT_FALSE(available(PARAM_Singleband1A_gate_speed));
  EXPECT_TRUE(available(PARAM_Singleband3_max_gate_speed));
  EXPECT_TRUE(available(PARAM_Singleband3_gate_speed));
  setLive(*in.model, PARAM_Singleband1A_max_gate_speed, 1);
  setLive(*in.model, PARAM_Singleband3_max_gate_speed, 1);
  in.model->updateEnableFlags(true);
  EXPECT_TRUE(available(PARAM_Singleband1A_gate_speed));
  EXPECT_FALSE(available(PARAM_Singleband3_gate_speed));
}

// A maximum ratio equal to the ratio leaves no progressive ratio.
TEST_F(ProcessingState, WidebandProgressiveRatio) {
  auto available = [&](int32_t id) { return at(id)->available; };
  setLive(*in.model, PARAM_Singleband2_Type12, 2);
  float ratio = dynamic_cast<PFloat*>(at(PARAM_Singleband2_ratio))->getValue(5);
  setLive(*in.model, PARAM_Singleband3_ratio_max, ratio);
  setLive(*in.model, PARAM_Singleband3_ratio_progressive, 0);
  in.model->updateEnableFlags(true);
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_progressive));
  EXPECT_FALSE(available(PARAM_Singleband3_ratio_max_at));
  EXPECT_TRUE(available(PARAM_Singleband3_ratio_max));
}

// The state pass hands the current AGC's band count to the processing
// side; a negative choice runs two bands.
TEST_F(ProcessingState, AgcBandCountInUse) {
  auto* bands = dynamic_cast<PEnum*>(at(PARAM_AGC2_UseTwoBands));
  ASSERT_NE(bands, nullptr);
  for (int32_t n : {3, 1, 4}) {
    setLive(*in.model, PARAM_AGC2_UseTwoBands, n);
    in.model->updateVisibility();
    EXPECT_EQ(in.settings->agcBandsInUse, n);
  }
  bands->live = -1;
  in.model->updateVisibility();
  EXPECT_EQ(in.settings->agcBandsInUse, 2);
}

// Each compressor offers the detection types of the algorithm its type
// selects, on the state and on the enable pass.
TEST_F(ProcessingState, DetectionListsFollowTheType) {
  const struct {
    int32_t detection, type;
    int32_t other;  // a type of the other algorithm
  } compressors[] = {{PARAM_Singleband1_DetectionType, PARAM_Singleband1_Type12, 1},
                     {PARAM_Singleband2_DetectionType, PARAM_Singleband2_Type12, 1}};
  for (const auto& c : compressors) {
    auto* detection = dynamic_cast<PEnum*>(at(c.detection));
    ASSERT_NE(detection, nullptr);
    setLive(*in.model, c.type, 2);
    in.model->updateEnableFlags(true);
    const OptionList* newer = detection->optionList;
    setLive(*in.model, c.type, c.other);
    in.model->updateEnableFlags(true);
    EXPECT_NE(detection->optionList, newer) << c.detection;
    setLive(*in.model, c.type, 2);
    in.model->updateVisibility();
    EXPECT_EQ(detection->optionList, newer) << c.detection;
  }
}

// With its auto fix on, a wideband resistance shows the compressor's own
// figure on the enable pass too.
TEST_F(ProcessingState, WidebandResistanceFollowsItsAutoFix) {
  auto* resistance = dynamic_cast<PFloat*>(at(PARAM_Singleband3_attackResistance));
  ASSERT_NE(resistance, nullptr);
  in.settings->widebandAttackResistanceFactor = 3;
  for (int32_t autoFix : {1, 0}) {
    setLive(*in.model, PARAM_Singleband3_attackResistance_AutoFix, autoFix);
    in.model->updateEnableFlags(true);
    EXPECT_EQ(resistance->displayScale, autoFix != 0 ? 3.0f : 1.0f) << autoFix;
  }
}

}  // namespace

}  // namespace quillon
