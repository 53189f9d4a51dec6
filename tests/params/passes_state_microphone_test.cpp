/*
 * These tests cover the microphone chain in the enable pass: rows by band count, display factors,
 * dehummer status, virtual microphones and the corrections that keep gates and band splits in
 * order. The fixture turns the second input and its blocks on and settles once; a case then sets
 * values and mostly runs the forced enable pass alone. Besides parameter values, the passes read
 * the dehummer state from the fake services and the compressor factors from the processing
 * settings, and the tests write to both directly. Some passes also write back, correcting a value
 * or starting a training, so the order of setting and running matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// The second input is active; the dehummers are the shared fake's.
class MicrophoneStateServices : public FakePassServices {
 public:
  // Overrides a single state and hands the others to the shared fake, so the dehummer answers
  // still come from its held states.
  double state(PassState which, int32_t index) override {
    switch (which) {
      case PassState::Input2Active:
        return 1;
      default:
        return FakePassServices::state(which, index);
    }
  }
  // Returns a reference to entry 1, the microphone's dehummer, so a test can change what the next
  // pass reads and see what the pass changed.
  DehummerState& microphone() { return dehummer.held[1]; }
};

// The microphone chain with its blocks on; each case runs the enable pass
// alone, which a settings load forces.
class MicEnablePass : public StateTest<MicrophoneStateServices> {
 protected:
  MicEnablePass() {
    set(PARAM_INPUT2_Mode, 0);
    for (int32_t id : {PARAM_pnr_on_MIC, PARAM_NoiseEnabled_MIC, PARAM_MULTIBAND3_MIC_on,
                       PARAM_Singleband2_on_MIC}) {
      set(id, 1);
    }
    // The blocks are settled before a case begins, so the case's own enable pass is not the first
    // one to see them switched on.
    settle();
  }
  // The argument true forces the pass, as a settings load does.
  void enablePass() { in.model->updateEnableFlags(true); }
  bool available(int32_t id) { return at(id)->available; }
  const char* text(int32_t id) {
    auto* t = dynamic_cast<TextParameter*>(at(id));
    // An id that is no text parameter gives an empty text, so the comparison fails with a message
    // instead of reading through null.
    return t != nullptr ? t->live : "";
  }
};

TEST_F(MicEnablePass, MultibandBandCountCases) {
  const struct {
    int32_t bands;
    int32_t lastBand;   // the last band whose settings are available
    int32_t lastRight;  // the last band with a right steepness, -1 none
    // For n bands the last band is n - 1 and the last right steepness n - 2, since the top band
    // has no neighbour to its right. Three bands give bands 0 to 2 and steepnesses 0 to 1; one
    // band gives -1, so no steepness is expected.
    bool graph;
  } cases[] = {{1, 0, -1, false}, {3, 2, 1, true}, {9, 8, 7, true}};
  for (const auto& c : cases) {
    set(PARAM_MULTIBAND3_MIC_Bands, c.bands);
    enablePass();
    for (int32_t k = 0; k < 9; ++k) {
      SCOPED_TRACE(testing::Message() << "bands " << c.bands << " band " << k);
      EXPECT_EQ(available(PARAM_MULTIBAND3_MIC_threshold_band0 + k), k <= c.lastBand);
      EXPECT_EQ(available(ID_MULTIBAND3_MIC_OutBar_band0 + k), k <= c.lastBand);
      EXPECT_EQ(available(PARAM_MULTIBAND3_MIC_Freq_band0 + k), k <= c.lastBand);
      // There are eight right steepnesses for nine bands; adding 8 to the first id would reach a
      // different parameter.
      if (k < 8) {
        EXPECT_EQ(available(PARAM_MULTIBAND3_MIC_steepness_right_band0 + k), k <= c.lastRight);
      }
    }
    EXPECT_EQ(available(ID_MULTIBAND3_MIC_GRAPH), c.graph);
  }
}

TEST_F(MicEnablePass, DisplayMultiplierCases) {
  set(PARAM_MULTIBAND3_MIC_Bands, 3);
  set(PARAM_MULTIBAND3_MIC_AttackMultiplier, 0.002);
  set(PARAM_MULTIBAND3_MIC_downspeed_band0, 0.001);
  set(PARAM_AGC2_downspeed_MIC, 0);
  enablePass();
  // All nine bands carry the factor, although three are in use.
  for (int32_t k = 0; k < 9; ++k) {
    EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_downspeed_band0 + k)->displayScale, 0.001f) << k;
  }
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_attackSpeedThreshold_band0)->displayScale,
                  1000000.0f);
  // The wideband time was set to 0, and the divisor stops at 0.003 instead: 7500 / 0.003 gives
  // 2,500,000 where a plain division would have no finite result.
  EXPECT_FLOAT_EQ(number(PARAM_AGC2_attackSpeedThreshold_MIC)->displayScale, 7500.0f / 0.003f);
  set(PARAM_NoiseLevel_MIC, 0.5);
  enablePass();
  // The expected factor is read back from the level parameter, so the check holds for the value it
  // really stored.
  EXPECT_FLOAT_EQ(number(PARAM_NoiseGate_Band1_MIC + 3)->displayScale,
                  number(PARAM_NoiseLevel_MIC)->getValue(5));
}

// Shapes and levels show with the factors the compressors keep in the
// record: every model update shows them (and keeps the band count's change
// warning), a forced enable pass the shapes.
TEST_F(MicEnablePass, CompressorFactorsFromTheRecord) {
  // A reference into the live settings: the assignments below, and the later ones, are what the
  // next pass reads.
  ProcessingSettings::MicrophoneFactors& f = in.settings->microphone;
  f.attackResistanceFactor[0] = 2.0f;
  f.releaseResistanceFactor[8] = 4.0f;
  f.densityFactor[3] = 0.5f;
  f.outputFactor[1] = 8.0f;
  f.widebandAttackResistanceFactor = 3.0f;
  f.widebandReleaseResistanceFactor = 5.0f;
  auto* bands = dynamic_cast<PEnum*>(at(PARAM_MULTIBAND3_MIC_Bands));
  ASSERT_NE(bands, nullptr);
  // The warning is cleared first, so finding it afterwards proves that the update put it there.
  bands->setWarningId(0);
  in.model->updateVisibility();
  EXPECT_EQ(bands->warningId, PARAM_WARNING_MB3MICBANDS);
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_attackResistance_band0)->displayScale, 2.0f);
  // Band 1 was given no factor and must stay at 1, which shows that band 0's factor is not spread
  // over its neighbours.
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_attackResistance_band0 + 1)->displayScale, 1.0f);
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_releaseResistance_band0 + 8)->displayScale, 4.0f);
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_DensityDrive_band0 + 3)->displayScale, 0.5f);
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_amplification_out_band0 + 1)->displayScale, 8.0f);
  EXPECT_FLOAT_EQ(number(PARAM_Singleband3_attackResistance_MIC)->displayScale, 3.0f);
  EXPECT_FLOAT_EQ(number(PARAM_Singleband3_releaseResistance_MIC)->displayScale, 5.0f);
  // Changed again without a model update: the forced enable pass alone must take over one band
  // shape and one wideband shape.
  f.attackResistanceFactor[0] = 7.0f;
  f.widebandReleaseResistanceFactor = 9.0f;
  enablePass();
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_attackResistance_band0)->displayScale, 7.0f);
  EXPECT_FLOAT_EQ(number(PARAM_Singleband3_releaseResistance_MIC)->displayScale, 9.0f);
}

TEST_F(MicEnablePass, DehummerStatusAndTrainingButtons) {
  const struct {
    // The data column stands for a usable filter and decides between the buttons: without data the
    // first is offered, with data the second. The continuous column changes the status text but
    // not the buttons.
    double on, data, training, continuous;
    const char* status;
    bool first, second;  // the training buttons available
  } cases[] = {
      {0, 0, 0, 0, "Off.", true, false},
      {1, 0, 1, 0, "Training...", true, false},
      {1, 0, 0, 0,
       "No filter data, please train based on silence with ONLY the disturbing tones present.",
       true, false},
      {1, 1, 0, 0, "Filtering based on previous training.", false, true},
      {1, 1, 0, 1, "Filtering based on continuous learning.", false, true},
  };
  for (const auto& c : cases) {
    set(PARAM_pnr_on_MIC, c.on);
    set(PARAM_pnr_continuous_learning_MIC, c.continuous);
    // Both filter fields follow the one data column, so a case has either a held and matching
    // filter or none.
    services.microphone().filterHeld = services.microphone().filterMatches = c.data != 0;
    services.microphone().training = c.training != 0;
    settle();
    enablePass();
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(text(NOSAVEPARAM_dehummer_status_MIC), c.status);
    EXPECT_EQ(available(PARAM_analysis_collect_data_MIC), c.first);
    EXPECT_EQ(available(PARAM_analysis_collect_data_add_MIC), c.second);
  }
  // A click on the first button starts the training; both show it.
  services.microphone() = DehummerState{};
  set(PARAM_analysis_collect_data_MIC, 1);
  // The dehummer state was just reset, so a training found running after this pass can come only
  // from the click. The second button was not set here; its value of 1 is the pass mirroring the
  // first.
  enablePass();
  EXPECT_TRUE(services.microphone().training);
  EXPECT_EQ(in.passes->reads.v(PARAM_analysis_collect_data_add_MIC), 1);
}

TEST_F(MicEnablePass, VirtualMicrophoneCases) {
  const struct {
    double channels, inputs, downmix;
    // The first microphone is there in all four cases. The second needs two channels and no stereo
    // downmix, and the first one's balance needs two input channels: {2, 1, 0} keeps both
    // microphones but drops the balance.
    bool mic0, mic1, balance0;
  } cases[] = {
      {2, 2, 0, true, true, true},
      {2, 1, 0, true, true, false},
      {1, 2, 0, true, false, true},
      {2, 2, 1, true, false, true},
  };
  for (const auto& c : cases) {
    set(ID_INPUT2CHANNELS_LISTMANAGER, c.channels);
    set(ID_INPUTCHANNELS_LISTMANAGER, c.inputs);
    set(PARAM_VOXIL_DownmixStereo, c.downmix);
    settle();
    // The count belongs to a list manager, so the test makes sure the passes really read the
    // intended number before judging the rows.
    ASSERT_EQ(in.passes->reads.v(ID_INPUT2CHANNELS_LISTMANAGER), c.channels);
    enablePass();
    SCOPED_TRACE(testing::Message() << c.channels << " " << c.inputs << " " << c.downmix);
    EXPECT_EQ(available(PARAM_MIC_NAME_0), c.mic0);
    EXPECT_EQ(available(PARAM_MIC_Virtual_0_level), c.mic0);
    EXPECT_EQ(available(PARAM_MIC_NAME_1), c.mic1);
    EXPECT_EQ(available(PARAM_MIC_Virtual_1_OUTPUT), c.mic1);
    EXPECT_EQ(available(PARAM_MIC_Virtual_0_balance), c.balance0);
    // A balance without its microphone is refused; whether the second balance shows while the
    // microphone exists is left open.
    EXPECT_FALSE(available(PARAM_MIC_Virtual_1_balance) && !c.mic1);
  }
}

TEST_F(MicEnablePass, GatesAreRaisedAndBandSplitsKeepTheirOrder) {
  set(PARAM_MULTIBAND3_MIC_gate_threshold_hard_band2, 0.5);
  set(PARAM_MULTIBAND3_MIC_gate_threshold_soft_band2, 0.1);
  set(PARAM_Singleband3_gate_threshold_hard_MIC, 0.4);
  set(PARAM_Singleband2_gate_MIC, 0.05);
  enablePass();
  // The lower gate is raised to the upper one: soft 0.1 under hard 0.5 becomes 0.5, and below the
  // wideband gate rises from 0.05 to 0.4.
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_gate_threshold_soft_band2)->getValue(5),
                  number(PARAM_MULTIBAND3_MIC_gate_threshold_hard_band2)->getValue(5));
  EXPECT_FLOAT_EQ(number(PARAM_Singleband2_gate_MIC)->getValue(5),
                  number(PARAM_Singleband3_gate_threshold_hard_MIC)->getValue(5));

  set(PARAM_MULTIBAND3_MIC_Bands, 3);
  set(PARAM_MULTIBAND3_MIC_Freq_band0, 200);
  set(PARAM_MULTIBAND3_MIC_Freq_band1, 1000);
  set(PARAM_MULTIBAND3_MIC_Freq_band2, 4000);
  // This pass takes in the ordered splits 200, 1000 and 4000, so the next one sees band 1 as the
  // one that moved.
  enablePass();
  // Band 1 moved above band 2 comes back to it; band 2 is not moved.
  set(PARAM_MULTIBAND3_MIC_Freq_band1, 6000);
  enablePass();
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_Freq_band1)->getValue(5),
                  number(PARAM_MULTIBAND3_MIC_Freq_band2)->getValue(5));
  // Read back after the correction, so the following steps build on the value in the parameter.
  float band2 = number(PARAM_MULTIBAND3_MIC_Freq_band2)->getValue(5);
  // The last band in use has no upper neighbour.
  set(PARAM_MULTIBAND3_MIC_Freq_band2, band2 + 1000);
  enablePass();
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_Freq_band2)->getValue(5), band2 + 1000);
  // An unchanged pair that violates the order is left alone.
  number(PARAM_MULTIBAND3_MIC_Freq_band0)->setValue(band2 + 2000);
  // Taking both change marks for the pass's view makes the new value look unchanged to the pass.
  // Band 0 then stands about 2000 above bands 1 and 2, and the pass must not pull it down.
  number(PARAM_MULTIBAND3_MIC_Freq_band0)->takeViewChanged(kPassView);
  number(PARAM_MULTIBAND3_MIC_Freq_band0)->takeViewStateChanged(kPassView);
  enablePass();
  EXPECT_FLOAT_EQ(number(PARAM_MULTIBAND3_MIC_Freq_band0)->getValue(5), band2 + 2000);
}

TEST_F(MicEnablePass, CompatibilitySwitchesFollowTheDeprecatedFlag) {
  for (bool show : {false, true}) {
    set(PARAM_Force_show_deprecated_settings, show ? 1 : 0);
    // The deprecated flag is copied to processing before the enable pass, which then decides about
    // the conditions.
    in.model->copyValuesToProcessing();
    enablePass();
    for (int32_t id : {PARAM_MULTIBAND3_MIC_allow_SPEEDUP,
                       PARAM_MULTIBAND3_MIC_compatibility_skip_flat_frequency,
                       PARAM_Singleband3_allow_SPEEDUP_MIC}) {
      // While deprecated settings are hidden the switches carry a condition that is not met;
      // showing them removes the condition itself rather than meeting it.
      EXPECT_EQ(at(id)->hasCondition, !show) << id;
      EXPECT_FALSE(at(id)->conditionMet) << id;
    }
  }
}

}  // namespace

}  // namespace quillon
