/*
 * Checks the rules that enable, offer and fill in the repair section's items, on a tree whose
 * services are fakes. A test writes live values, service fields or settings directly, runs a pass,
 * then reads enabled and available flags, status texts, or what was handed to the services and
 * settings. The fixture's constructor settles the tree once with the section switched on, so each
 * test starts from that state. Tests call settle() where the settled result counts, and a single
 * visibility or enable pass where that pass alone has to do the work. Table rows share one tree,
 * so values set by one row are still there in the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

// Feeds the passes a phase shift the test picks and records the last loudness measurement choice
// they hand back.
class RepairStateServices : public FakePassServices {
 public:
  // The main dehummer holds matching filter data and is not training.
  RepairStateServices() { dehummer.held[0] = {false, true, true, false}; }
  float phaseInversionShift() override { return shift; }
  void setLoudnessMeasurement(bool onRf) override { measurementOnRf = onRf ? 1 : 0; }
  float shift = 0.0f;
  // -1 means no call has come in. The setter stores only 0 or 1, so a call that never happens
  // cannot match an expected value.
  int32_t measurementOnRf = -1;
};

// The repair section of a standard tree with its switches on.
class RepairState : public StateTest<RepairStateServices> {
 protected:
  // All switches are written before the one settle(), so rules that depend on several of them see
  // the finished combination. Tests then change only what they are about.
  RepairState() {
    for (int32_t id :
         {PARAM_pnr_on, PARAM_declipper_on, PARAM_dequantizer_on, PARAM_DelossifierEnabled,
          PARAM_Delossifier_SpectralHole_On, PARAM_NoiseEnabled, PARAM_StereoAzimuth_Enabled}) {
      setLive(*in.model, id, 1);
    }
    // The item can be absent from a tree, hence the null check. 12 is above both block size limits
    // tested below (10 and 11), so block size holds back neither the filler nor the killer at the
    // start.
    if (in.model->getParam(PARAM_QualityLatency_BlockSize) != nullptr) {
      setLive(*in.model, PARAM_QualityLatency_BlockSize, 12);
    }
    settle();
  }
};

// Switches of features newer than a legacy file's processing version stay
// disabled; without the legacy flag every one is enabled.
TEST_F(RepairState, LegacyVersionCases) {
  // The order here is the column order of on[7] below. A new switch needs a new column in every
  // row and a higher loop bound.
  const int32_t switches[] = {PARAM_pnr_on,           PARAM_declipper_on,
                              PARAM_dequantizer_on,   PARAM_DelossifierEnabled,
                              PARAM_NoiseEnabled,     PARAM_StereoAzimuth_Enabled,
                              PARAM_StereoFixPhase_on};
  // The first row shows that the version is ignored without the legacy flag, even at -5. The
  // others bracket each switch's first version: PARAM_pnr_on is off at -1 and on at 0, the next
  // three switches come in between 1 and 3, the two stereo ones between 4 and 6, and
  // PARAM_NoiseEnabled is still off at 6.
  const struct {
    bool legacy;
    int32_t version;
    bool on[7];
  } cases[] = {
      {false, -5, {true, true, true, true, true, true, true}},
      {true, 3, {true, true, true, true, false, false, false}},
      {true, 6, {true, true, true, true, false, true, true}},
      {true, 0, {true, false, false, false, false, false, false}},
      {true, -1, {false, false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    // The flags are plain fields that the passes read, so a change shows only after the settle()
    // below.
    in.passes->flags.legacyProcessing = c.legacy;
    in.passes->flags.processingVersion = c.version;
    settle();
    for (int32_t k = 0; k < 7; ++k) {
      EXPECT_EQ(enabled(switches[k]), c.on[k])
          << "version " << c.version << ", switch " << switches[k];
    }
  }
}

// The dehummer's controls follow its filter data and training.
TEST_F(RepairState, DehummerFilterCases) {
  // Stays on for all the cases, so within the table PARAM_pnr_diff changes only with the filter
  // data and training.
  setLive(*in.model, PARAM_GUI_enable_hear_and_difference, 1);
  // The multiplier needs both sets of filter data and no training, while the reset needs only the
  // first set. Exactly one of the two collect switches is offered per row: the adding one when the
  // filter is ready, the plain one otherwise. With data1 true and data2 false, for example, reset
  // is on, the multiplier is off and plain collecting is offered.
  const struct {
    const char* name;
    bool data1, data2, training;
    bool multiplier, reset, collect, add;
  } cases[] = {
      {"filter ready", true, true, false, true, true, false, true},
      {"training", true, true, true, false, true, true, false},
      {"no second filter data", true, false, false, false, true, true, false},
      {"no filter data", false, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    services.dehummer.held[0] = {c.training, c.data1, c.data2, false};
    settle();
    EXPECT_EQ(enabled(PARAM_pnr_min_multiplier), c.multiplier) << c.name;
    EXPECT_EQ(enabled(PARAM_pnr_diff), c.multiplier) << c.name;
    EXPECT_EQ(enabled(PARAM_PNR_RESET), c.reset) << c.name;
    // These two are checked through available, a flag separate from the enabled one read above.
    EXPECT_EQ(in.model->getParam(PARAM_analysis_collect_data)->available, c.collect) << c.name;
    EXPECT_EQ(in.model->getParam(PARAM_analysis_collect_data_add)->available, c.add) << c.name;
    EXPECT_FALSE(in.model->getParam(PARAM_analysis_collect_data)->isSaved()) << c.name;
  }
}

// Runs as one sequence: each row writes a single value, settles and checks a single item, on top
// of what the earlier rows left behind.
TEST_F(RepairState, ItemRuleCases) {
  const int32_t kTopType = PARAM_Delossifier_SpectralHole_reconstruct_top_type;
  const int32_t kSlowUp = PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up;
  const int32_t kStronger =
      PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up_flutter_stronger;
  // Row order matters. PARAM_pnr_continuous_learning is set to 1 while the dehummer is off, so its
  // time stays disabled, and the later "dehummer on" row enables it only because that 1 is still
  // in place. Likewise kStronger comes on with top type 1 because kSlowUp was set a row earlier. A
  // row with an empty name repeats the setting before it to check another item.
  const struct {
    const char* name;
    int32_t set;
    double value;
    int32_t item;
    bool enabled;
    int available;  // -1: no rule sets it
  } cases[] = {
      {"spectra before the declipper", PARAM_pnr_after_declipper, 0, ID_OPEN_DEHUMMER_SPECTRA_0,
       true, true},
      {"", PARAM_pnr_after_declipper, 0, ID_OPEN_DEHUMMER_SPECTRA_1, true, false},
      {"spectra after the declipper", PARAM_pnr_after_declipper, 1, ID_OPEN_DEHUMMER_SPECTRA_0,
       true, false},
      {"", PARAM_pnr_after_declipper, 1, ID_OPEN_DEHUMMER_SPECTRA_1, true, true},
      {"top type 1", kTopType, 1, kSlowUp, true, true},
      {"top type 0", kTopType, 0, kSlowUp, false, false},
      {"slow up on, top type 0", kSlowUp, 1, kStronger, false, false},
      {"top type 1 again", kTopType, 1, kStronger, true, true},
      {"declipper on", PARAM_declipper_on, 1, PARAM_pnr_after_declipper, true, -1},
      {"declipper off", PARAM_declipper_on, 0, PARAM_pnr_after_declipper, false, -1},
      {"dehummer off", PARAM_pnr_on, 0, PARAM_pnr_min_multiplier, false, -1},
      {"", PARAM_pnr_on, 0, ID_OPEN_PNR, true, -1},  // the switch's flag, not its value
      {"learning on", PARAM_pnr_continuous_learning, 1, PARAM_pnr_continuous_learning_time, false,
       -1},
      {"dehummer on", PARAM_pnr_on, 1, PARAM_pnr_continuous_learning_time, true, -1},
      {"learning off", PARAM_pnr_continuous_learning, 0, PARAM_pnr_continuous_learning_time, false,
       -1},
      {"", PARAM_pnr_continuous_learning, 0, ID_OPEN_QLX_LOW_LATENCY_MODE, false, -1},
      {"", PARAM_pnr_continuous_learning, 0, PARAM_Delossifier_SpectralHole_Diff, false, -1},
      {"", PARAM_pnr_continuous_learning, 0, PARAM_FmHiss_on, true, -1},
  };
  for (const auto& c : cases) {
    setLive(*in.model, c.set, c.value);
    settle();
    Parameter* p = in.model->getParam(c.item);
    // Stops the whole test rather than one row, as p is dereferenced next.
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->enabled, c.enabled) << c.name << " " << c.item;
    // available is an int so that -1 can stand beside false and true; such rows check the enabled
    // flag only.
    if (c.available >= 0) {
      EXPECT_EQ(p->available, c.available != 0) << c.name << " " << c.item;
    }
  }
}

// The headers above the quick-adjust sliders are shown whatever the
// modules' switches say.
TEST_F(RepairState, QuickAdjustHeadersAreAlwaysEnabled) {
  for (int32_t id : {ID_SUBLEVEL_NONAME, ID_SUBLEVEL_QUICKADJUST, ID_SUBLEVEL_PROCESSING_TOGGLES,
                     ID_OPEN_PROCESSING_TOGGLES, ID_SUBLEVEL_REPAIR_TOGGLES, ID_OPEN_REPAIR_TOGGLES,
                     ID_QUICK_SETUP0}) {
    // Cleared by hand first, so the check passes only if the visibility pass itself turns the
    // header back on. A flag left over from the constructor would prove nothing.
    at(id)->setEnabled(false);
    in.model->updateVisibility();
    EXPECT_TRUE(enabled(id)) << id;
  }
}

// The spectral hole filler needs a block size above 10, the pre-ringing
// killer one above 11; heavy processing above 3 blocks the filler only
// while its own control is enabled.
TEST_F(RepairState, BlockSizeAndHeavyProcessingCases) {
  if (in.model->getParam(PARAM_QualityLatency_BlockSize) == nullptr)
    GTEST_SKIP() << "no block size item";
  // The rows sit on both sides of each limit: 11 is above 10 but not above 11, so the filler runs
  // without the killer, and 10 stops both.
  const struct {
    int32_t blockSize;
    bool filler, killer;
  } cases[] = {{12, true, true}, {11, true, false}, {10, false, false}};
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_QualityLatency_BlockSize, c.blockSize);
    settle();
    EXPECT_EQ(enabled(PARAM_Delossifier_SpectralHole_On), c.filler) << c.blockSize;
    EXPECT_EQ(enabled(PARAM_Delossifier_PreringingKiller_Enabled), c.killer) << c.blockSize;
  }
  if (Parameter* heavy = in.model->getParam(PARAM_block_heavy_processing)) {
    // The loop ends at block size 10, which disables the filler by itself. Going back to 12 leaves
    // heavy processing as the only thing that can block it.
    setLive(*in.model, PARAM_QualityLatency_BlockSize, 12);
    setLive(*in.model, PARAM_block_heavy_processing, 4);
    heavy->setEnabled(true);
    settle();
    EXPECT_FALSE(enabled(PARAM_Delossifier_SpectralHole_On));
    // The value stays at 4, so the filler's return shows that the rule looks at the control's
    // enabled flag as well as its value.
    heavy->setEnabled(false);
    settle();
    EXPECT_TRUE(enabled(PARAM_Delossifier_SpectralHole_On));
  }
}

// A changed azimuth limit marks the azimuth display changed once.
TEST_F(RepairState, AzimuthDisplayRedrawsOnceOnALimitChange) {
  Parameter* display = in.model->getParam(OUTPUT_AZIMUTH);
  if (display == nullptr) GTEST_SKIP() << "no azimuth display";
  auto* limit = dynamic_cast<PFloat*>(in.model->getParam(PARAM_StereoLimitAzimuth));
  ASSERT_NE(limit, nullptr);
  // Takes away a mark the constructor's passes may have left, so the true below can only come from
  // the new limit.
  display->takeViewChanged(0);
  // Moves to whichever end the limit is not at, which makes the value differ whatever the default
  // is.
  limit->setValue(limit->getValue(5) == limit->minimum ? limit->maximum : limit->minimum);
  in.model->updateVisibility();
  EXPECT_TRUE(display->takeViewChanged(0));
  // A second pass with the same limit must not mark the display again.
  in.model->updateVisibility();
  EXPECT_FALSE(display->takeViewChanged(0));
}

// The dehummer's status line, in the order its conditions are tested.
TEST_F(RepairState, DehummerStatusCases) {
  auto* status = dynamic_cast<PString*>(in.model->getParam(NOSAVEPARAM_dehummer_status));
  ASSERT_NE(status, nullptr);
  // Each row sets both switches and the filter state, so unlike the item rules these rows do not
  // depend on their order.
  for (const auto& c : kDehummerStatusCases) {
    setLive(*in.model, PARAM_pnr_on, c.on);
    setLive(*in.model, PARAM_pnr_continuous_learning, c.continuous);
    services.dehummer.held[0] = {c.training, c.data1, c.data2, false};
    settle();
    EXPECT_STREQ(status->live, c.text);
  }
}

// A changed training switch sets the training flag and both switches.
TEST_F(RepairState, TrainingSwitches) {
  setLive(*in.model, PARAM_pnr_continuous_learning, 0);
  services.dehummer.held[0].filterMatches = false;  // no filter data: training is offered
  settle();
  // Either switch can start or stop training. The pass takes the changed one as the request, sets
  // the service's training flag from it and brings the other switch to the same value.
  setLive(*in.model, PARAM_analysis_collect_data, 1);
  in.model->updateVisibility();
  EXPECT_TRUE(services.dehummer.held[0].training);
  EXPECT_EQ(dynamic_cast<PBool*>(in.model->getParam(PARAM_analysis_collect_data_add))->getValue(5),
            1);
  // Switched off through the other switch this time, to show that the link works in both
  // directions.
  setLive(*in.model, PARAM_analysis_collect_data_add, 0);
  in.model->updateVisibility();
  EXPECT_FALSE(services.dehummer.held[0].training);
  EXPECT_EQ(dynamic_cast<PBool*>(in.model->getParam(PARAM_analysis_collect_data))->getValue(5), 0);
  // Training the processing side ends is not started again by the marks
  // the switches got when they were brought in line.
  setLive(*in.model, PARAM_analysis_collect_data, 1);
  in.model->updateVisibility();
  // Stands for the processing ending its training by itself while the switch just set is still at
  // 1.
  services.dehummer.held[0].training = false;
  in.model->updateVisibility();
  EXPECT_FALSE(services.dehummer.held[0].training);
}

// The switch is tested before the shift: the first row has 0.5 and still reads "Off.". With it on,
// 0.0005 counts as in phase, 0.5 as a 90 degree shift and 0.999 as anti-phase, so the limits lie
// somewhere between those values.
TEST_F(RepairState, PhaseStatusCases) {
  const struct {
    bool on;
    float shift;
    const char* text;
  } cases[] = {
      {false, 0.5f, "Off."},
      {true, 0.0005f, "Input phase ok."},
      {true, 0.5f, "SHIFTING INPUT PHASE BY 90 DEGREES."},
      {true, 0.999f, "INPUT IS IN ANTI-PHASE, INVERTING."},
  };
  auto* status = dynamic_cast<PString*>(in.model->getParam(NOSAVEPARAM_stereo_phase_inversion));
  ASSERT_NE(status, nullptr);
  for (const auto& c : cases) {
    setLive(*in.model, PARAM_StereoImage_PhaseFix_Enabled, c.on);
    services.shift = c.shift;
    settle();
    EXPECT_STREQ(status->live, c.text) << c.shift;
  }
}

// The noise gate's band levels follow the stored levels, never below 0.1;
// the loudness measurement follows the RF output.
TEST_F(RepairState, ValuesHandedToTheProcessing) {
  // Written straight to the settings, not through the model's items, because the pass computes the
  // levels from these stored fields.
  in.settings->PARAM_NoiseLevel = 0.5f;
  in.settings->PARAM_NoiseGate_Band1 = 2.0f;
  in.settings->PARAM_NoiseGate_Band2 = 0.0f;
  in.model->updateVisibility();
  // 0.5 * 40.96 * 2 gives 40.96. Scaling by powers of two is exact in float, so an exact
  // comparison holds here.
  EXPECT_EQ(in.settings->noiseGateLevel[0], 0.5f * 40.96f * 2.0f);
  // The product for this band is 0, which the lower bound raises to 0.1. Band numbers start at 1
  // and the array at 0.
  EXPECT_EQ(in.settings->noiseGateLevel[1], 0.1f);
  // On first, then off, so the second round has to change the value the first one recorded.
  for (uint8_t rf : {1, 0}) {
    in.settings->OUTPUT_FM_RF_On = rf;
    in.model->updateVisibility();
    EXPECT_EQ(services.measurementOnRf, rf);
    if (Parameter* level = in.model->getParam(ID_r128_normal_level)) {
      EXPECT_EQ(level->enabled, rf != 0);
    }
  }
}

// Boosting after the processing lifts the 0 dB limit; the limit caps the
// post amplifier's range.
TEST_F(RepairState, PostAmplifierLimit) {
  auto* amp = dynamic_cast<PFloat*>(in.model->getParam(PARAM_PostAmp));
  ASSERT_NE(amp, nullptr);
  setLive(*in.model, PARAM_PostAmp, 1.0);
  setLive(*in.model, PARAM_PostAmpLimit, 1);
  settle();
  EXPECT_EQ(amp->maximum, 1.0f);
  // Widened by hand, as the amplifier is then set to 2.0, above the cap of 1.0. The pass finds the
  // value over the cap, turns the limit switch off and leaves the maximum at 10. Had the value
  // stayed at 1.0, the cap would have been kept.
  amp->maximum = 10.0f;
  amp->setValue(2.0f);
  in.model->updateVisibility();
  EXPECT_EQ(dynamic_cast<PBool*>(in.model->getParam(PARAM_PostAmpLimit))->getValue(5), 0);
  EXPECT_EQ(amp->maximum, 10.0f);
}

// The enable pass alone (as a settings load forces it) repeats the status
// lines, the choice-driven groups and the values handed to the processing.
TEST_F(RepairState, EnablePassRepeatsTheSection) {
  // No visibility pass runs in this test after the constructor's settle(), so what changes below
  // comes from the enable pass.
  auto enablePass = [&] { in.model->updateEnableFlags(true); };
  auto available = [&](int32_t id) { return in.model->getParam(id)->available; };
  auto* dehummer = dynamic_cast<PString*>(in.model->getParam(NOSAVEPARAM_dehummer_status));
  auto* phase = dynamic_cast<PString*>(in.model->getParam(NOSAVEPARAM_stereo_phase_inversion));
  ASSERT_NE(dehummer, nullptr);
  ASSERT_NE(phase, nullptr);

  // The first round puts each choice on one side and the second round, further down, flips the
  // filter data, declipper order, top type and voice detection. A result left over from the first
  // round would therefore fail in the second.
  services.dehummer.held[0].filterMatches = false;
  services.dehummer.held[0].training = false;
  setLive(*in.model, PARAM_StereoImage_PhaseFix_Enabled, 1);
  services.shift = 0.5f;
  setLive(*in.model, PARAM_pnr_after_declipper, 1);
  setLive(*in.model, PARAM_Delossifier_SpectralHole_reconstruct_top_type, 1);
  setLive(*in.model, PARAM_VoiceDetection_On, 0);
  enablePass();
  EXPECT_STREQ(
      dehummer->live,
      "No filter data, please train based on silence with ONLY the disturbing tones present.");
  EXPECT_TRUE(available(PARAM_analysis_collect_data));
  EXPECT_FALSE(available(PARAM_analysis_collect_data_add));
  EXPECT_STREQ(phase->live, "SHIFTING INPUT PHASE BY 90 DEGREES.");
  EXPECT_FALSE(available(ID_OPEN_DEHUMMER_SPECTRA_0));
  EXPECT_TRUE(available(ID_OPEN_DEHUMMER_SPECTRA_1));
  EXPECT_TRUE(
      available(PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up_flutter_stronger));
  EXPECT_FALSE(available(ID_OPEN_SPEECHDETECTION_OUT3));

  services.dehummer.held[0].filterMatches = true;
  setLive(*in.model, PARAM_pnr_after_declipper, 0);
  setLive(*in.model, PARAM_Delossifier_SpectralHole_reconstruct_top_type, 0);
  setLive(*in.model, PARAM_VoiceDetection_On, 1);
  in.settings->PARAM_NoiseLevel = 1.0f;
  in.settings->PARAM_NoiseGate_Band7 = 0.5f;
  enablePass();
  EXPECT_FALSE(available(PARAM_analysis_collect_data));
  EXPECT_TRUE(available(PARAM_analysis_collect_data_add));
  EXPECT_TRUE(available(ID_OPEN_DEHUMMER_SPECTRA_0));
  EXPECT_FALSE(available(PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up));
  EXPECT_TRUE(available(ID_OPEN_SPEECHDETECTION_OUT3));
  // 1.0 * 40.96 * 0.5 is 20.48, well above the lower bound of 0.1, so the product itself is
  // stored.
  EXPECT_EQ(in.settings->noiseGateLevel[6], 40.96f * 0.5f);

  auto* amp = dynamic_cast<PFloat*>(in.model->getParam(PARAM_PostAmp));
  ASSERT_NE(amp, nullptr);
  setLive(*in.model, PARAM_PostAmpLimit, 1);
  // Only the maximum is moved here and the amplifier's value is left alone, so the limit switch
  // stays in force and the pass pulls the maximum back to 1.0.
  amp->maximum = 10.0f;
  enablePass();
  EXPECT_EQ(amp->maximum, 1.0f);
}

}  // namespace

}  // namespace quillon
