/*
 * Runs value passes A and B over microphone, repair and output items and checks the result on the
 * items, in the settings record and in the fake services. Here pass B carries values set on items
 * into the record and out to the services, while pass A starts from what the record or a service
 * holds and shows it on the items. A test prepares one side, runs a pass and reads another. State
 * carries over between the passes of a test, so the order of its steps matters.
 */
#include <string>
#include <vector>

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_items.h"

namespace quillon {

namespace {

struct RepairServices : FakeValueServices {
  Dehummers& dehummers() override { return dehummer; }
  void setVirtualMicrophoneActive(int32_t v, bool on) override { active[v] = on; }
  float phaseInversionShift() override { return shift; }
  void setQuickAdjust(const float values[10], float korb, float bassBoost) override {
    quick.assign(values, values + 10);
    bass[0] = korb;
    bass[1] = bassBoost;
  }

  FakeDehummers dehummer;
  // Both start true, so the false expected for microphone 1 in the first downmix case has to come
  // from a call by the pass.
  bool active[2] = {true, true};
  float shift = 0.0f;
  std::vector<float> quick;
  float bass[2] = {};
};

class MicrophoneValueTest : public ServicedValueTest<RepairServices> {
 protected:
  // Setting a switch is not enough where a pass also looks at whether it is enabled: a dehummer
  // switch set to 1 but disabled reads as off.
  void enable(int32_t id) { at(id).setEnabled(true); }
};

// The states rank: a switch that is off or disabled beats training, training beats missing filter
// data, and missing data beats the choice between previous and continuous learning. Both data
// parts are needed; data1 without data2 still gives the message about missing data.
TEST_F(MicrophoneValueTest, DehummerStatusFollowsSwitchTrainingAndFilterData) {
  const struct {
    bool enabled, on, training, data1, data2, continuous;
    const char* text;
  } cases[] = {
      {true, false, true, true, true, false, "Off."},
      {false, true, false, true, true, false, "Off."},
      {true, true, true, false, false, false, "Training..."},
      {true, true, false, true, false, true,
       "No filter data, please train based on silence with ONLY the disturbing tones present."},
      {true, true, false, true, true, false, "Filtering based on previous training."},
      {true, true, false, true, true, true, "Filtering based on continuous learning."},
  };
  for (bool mic : {false, true}) {
    for (const auto& c : cases) {
      int32_t on = mic ? PARAM_pnr_on_MIC : PARAM_pnr_on;
      set(on, c.on);
      at(on).setEnabled(c.enabled);
      set(mic ? PARAM_pnr_continuous_learning_MIC : PARAM_pnr_continuous_learning, c.continuous);
      services.dehummer.held[mic] = {c.training, c.data1, c.data2, false};
      passB();
      EXPECT_STREQ(text(mic ? NOSAVEPARAM_dehummer_status_MIC : NOSAVEPARAM_dehummer_status),
                   c.text)
          << mic;
    }
  }
}

// The two training switches are one: a change of either sets the training
// byte (the second winning) and both then show it; each is offered by turns.
TEST_F(MicrophoneValueTest, TrainingSwitchesActAsOne) {
  for (bool mic : {false, true}) {
    int32_t train = mic ? PARAM_analysis_collect_data_MIC : PARAM_analysis_collect_data;
    int32_t add = mic ? PARAM_analysis_collect_data_add_MIC : PARAM_analysis_collect_data_add;
    services.dehummer.held[mic] = {false, true, true, false};
    passB();
    EXPECT_FALSE(at(train).available);
    EXPECT_TRUE(at(add).available);
    set(train, 1);
    passB();
    EXPECT_TRUE(services.dehummer.held[mic].training) << mic;
    EXPECT_EQ(value(add), 1) << mic;
    // Both changed: the second decides.
    set(train, 1);
    set(add, 0);
    set(train, 0);
    set(train, 1);
    // train now holds 1 and add 0, and train was written last. The byte still ends false, so add
    // wins by its rank and not by the order of writing.
    passB();
    EXPECT_FALSE(services.dehummer.held[mic].training) << mic;
    EXPECT_EQ(value(train), 0) << mic;
    // Pass A shows the byte on both.
    services.dehummer.held[mic].training = true;
    passA();
    EXPECT_EQ(value(train), 1) << mic;
    EXPECT_EQ(value(add), 1) << mic;
    EXPECT_TRUE(at(train).available) << mic;
    EXPECT_FALSE(at(add).available) << mic;
  }
}

TEST_F(MicrophoneValueTest, NoiseGateLevelsAndDisplay) {
  const struct {
    // Band ids follow one another from first, so first + 2 is the third band and lands in
    // levels[2].
    int32_t level, first;
    bool mic;
  } gates[] = {{PARAM_NoiseLevel, PARAM_NoiseGate_Band1, false},
               {PARAM_NoiseLevel_MIC, PARAM_NoiseGate_Band1_MIC, true}};
  for (const auto& g : gates) {
    const float* levels = g.mic ? in.settings->micNoiseGateLevel : in.settings->noiseGateLevel;
    set(g.level, 0.5);
    set(g.first + 2, 0.25);
    passB();
    EXPECT_FLOAT_EQ(levels[2], 0.5f * 40.96f * 0.25f) << g.mic;
    set(g.level, 0.0);
    // A total of 0 makes the product 0 in all seven bands, but the record must then hold the floor
    // of 0.1.
    passB();
    for (int32_t b = 0; b < 7; ++b) EXPECT_FLOAT_EQ(levels[b], 0.1f) << g.mic << " band " << b;
    // Pass A derives the levels from what the record holds.
    (g.mic ? in.settings->PARAM_NoiseLevel_MIC : in.settings->PARAM_NoiseLevel) = 1.0f;
    (g.mic ? in.settings->PARAM_NoiseGate_Band7_MIC : in.settings->PARAM_NoiseGate_Band7) = 0.5f;
    passA();
    EXPECT_FLOAT_EQ(levels[6], 40.96f * 0.5f) << g.mic;
  }
  // Both gates show their bands in multiples of the total removal.
  for (const auto& g : gates) {
    set(g.level, 0.5);
    passB();
    passA();
    EXPECT_FLOAT_EQ(dynamic_cast<PFloat&>(at(g.first + 6)).displayScale, 0.5f) << g.mic;
  }
}

// Downmix: one virtual microphone whatever input 2 reports; without it,
// as many as input 2 has channels.
TEST_F(MicrophoneValueTest, VirtualMicrophonesByChannels) {
  const struct {
    bool downmix;
    int32_t channels1, channels2;
    bool usable0, usable1, balance0;
  } cases[] = {
      {true, 2, 0, true, false, true},
      {false, 1, 1, true, false, false},
      {false, 1, 2, true, true, false},
  };
  for (const auto& c : cases) {
    enable(PARAM_VOXIL_DownmixStereo);
    set(PARAM_VOXIL_DownmixStereo, c.downmix);
    set(ID_INPUTCHANNELS_LISTMANAGER, c.channels1);
    set(ID_INPUT2CHANNELS_LISTMANAGER, c.channels2);
    set(PARAM_MIC_Virtual_0_on, 1);
    set(PARAM_MIC_Virtual_1_on, 1);
    passB();
    EXPECT_EQ(at(PARAM_MIC_Virtual_0_level).available, c.usable0);
    EXPECT_EQ(at(PARAM_MIC_NAME_0 + 1).available, c.usable1);
    EXPECT_EQ(at(PARAM_MIC_Virtual_0_balance).available, c.balance0);
    EXPECT_EQ(services.active[0], c.usable0);
    EXPECT_EQ(services.active[1], c.usable1);
    // The mix reads the same switches from the record.
    EXPECT_EQ(in.settings->microphoneActive[0], c.usable0 ? 1 : 0);
    EXPECT_EQ(in.settings->microphoneActive[1], c.usable1 ? 1 : 0);
    // A microphone that cannot be used keeps its switch: only the running state goes to 0, and the
    // user's choice is not overwritten.
    EXPECT_EQ(value(PARAM_MIC_Virtual_1_on), 1);
  }
  // Switched off, a microphone that is there does not run.
  set(PARAM_MIC_Virtual_0_on, 0);
  // The last case left downmix off with two channels on input 2, so both microphones exist and
  // only the switch stops the first.
  passB();
  EXPECT_FALSE(services.active[0]);
  EXPECT_EQ(in.settings->microphoneActive[0], 0);
  EXPECT_EQ(in.settings->microphoneActive[1], 1);
}

// Bands in use by count; the right slope is the edge to the next band.
TEST_F(MicrophoneValueTest, MultibandBandsInUse) {
  for (int32_t bands : {1, 4, 9}) {
    set(PARAM_MULTIBAND3_MIC_Bands, bands);
    for (bool reverse : {false, true}) {
      passB();
      // The offers must not change when pass A follows pass B, so both passes have to apply the
      // same band rule.
      if (reverse) passA();
      for (int32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(at(PARAM_MULTIBAND3_MIC_threshold_band0 + k).available, k < bands)
            << bands << " " << k;
        EXPECT_EQ(at(ID_MULTIBAND3_MIC_Label_band0 + k).available, k < bands) << bands << " " << k;
        // Nine bands have eight inner edges: with 4 bands the slopes 0 to 2 are offered, with 1
        // band none.
        if (k < 8) {
          EXPECT_EQ(at(PARAM_MULTIBAND3_MIC_steepness_right_band0 + k).available, k < bands - 1);
        }
      }
      EXPECT_EQ(at(ID_MULTIBAND3_MIC_GRAPH).available, bands > 1);
    }
  }
}

TEST_F(MicrophoneValueTest, DisplayMultipliersAndRaisedPartners) {
  set(PARAM_AGC2_downspeed_MIC, 0.001);
  set(PARAM_MULTIBAND3_MIC_downspeed_band0 + 3, 0.3);
  set(PARAM_AGC2_gate_threshold_hard_MIC, 0.5);
  set(PARAM_AGC2_gate_MIC, 0.4);
  ProcessingSettings::MicrophoneFactors& factors = in.settings->microphone;
  factors.releaseResistanceFactor[5] = 17.0f;
  factors.densityFactor[2] = 3.0f;
  factors.outputFactor[8] = 0.5f;
  factors.widebandAttackResistanceFactor = 6.0f;
  passB();
  auto scale = [&](int32_t id) { return dynamic_cast<PFloat&>(at(id)).displayScale; };
  // The time of 0.001 lies below the floor of 0.003, which divides in its place: 7500 / 0.003 =
  // 2500000.
  EXPECT_FLOAT_EQ(scale(PARAM_AGC2_attackSpeedThreshold_MIC), 7500.0f / 0.003f);
  EXPECT_FLOAT_EQ(scale(PARAM_MULTIBAND3_MIC_attackSpeedThreshold_band0 + 3), 10000.0f);
  EXPECT_FLOAT_EQ(scale(PARAM_MULTIBAND3_MIC_releaseResistance_band0 + 5), 17.0f);
  EXPECT_FLOAT_EQ(scale(PARAM_MULTIBAND3_MIC_releaseResistance_band0 + 4), 1.0f);
  EXPECT_FLOAT_EQ(scale(PARAM_MULTIBAND3_MIC_DensityDrive_band0 + 2), 3.0f);
  EXPECT_FLOAT_EQ(scale(PARAM_MULTIBAND3_MIC_amplification_out_band0 + 8), 0.5f);
  EXPECT_FLOAT_EQ(scale(PARAM_Singleband3_attackResistance_MIC), 6.0f);
  EXPECT_FLOAT_EQ(scale(PARAM_Singleband3_releaseResistance_MIC), 1.0f);
  // The gate was set to 0.4, below its hard threshold of 0.5, and is raised to meet it.
  EXPECT_FLOAT_EQ(dynamic_cast<PFloat&>(at(PARAM_AGC2_gate_MIC)).getValue(5), 0.5f);
}

TEST_F(MicrophoneValueTest, InputPhaseStatus) {
  const struct {
    bool on;
    // A shift of 1 corresponds to 180 degrees, so 0.5 shows 90. At 0.001 the angle is 0.18 and
    // prints as 0, yet it already counts as shifting while 0.0005 does not; 0.999 is reported as
    // anti-phase instead of as an angle.
    float shift;
    const char* text;
  } cases[] = {
      {false, 0.5f, "Off."},
      {true, 0.0005f, "Input phase ok."},
      {true, 0.001f, "SHIFTING INPUT PHASE BY 0 DEGREES."},
      {true, 0.5f, "SHIFTING INPUT PHASE BY 90 DEGREES."},
      {true, 0.999f, "INPUT IS IN ANTI-PHASE, INVERTING."},
  };
  for (const auto& c : cases) {
    enable(PARAM_StereoImage_PhaseFix_Enabled);
    set(PARAM_StereoImage_PhaseFix_Enabled, c.on);
    services.shift = c.shift;
    passB();
    passA();
    EXPECT_STREQ(text(NOSAVEPARAM_stereo_phase_inversion), c.text) << c.shift;
  }
}

TEST_F(MicrophoneValueTest, PostAmplifierLimitAndQuickSliders) {
  set(PARAM_PostAmpLimit, 0);
  passB();
  set(PARAM_PostAmp, 2.0);
  set(PARAM_PostAmpLimit, 1);
  set(PARAM_QUICK_Aggressiveness, 0.0);
  set(PARAM_QUICK_Density, 0.25);
  passB();
  // With the gain set to 2 before the same pass, the limit just switched on falls back to 0 and
  // the gain's maximum is 10.
  EXPECT_EQ(value(PARAM_PostAmpLimit), 0);
  EXPECT_FLOAT_EQ(dynamic_cast<PFloat&>(at(PARAM_PostAmp)).maximum, 10.0f);
  ASSERT_EQ(services.quick.size(), 10u);
  EXPECT_FLOAT_EQ(services.quick[0], 100.0f);
  EXPECT_FLOAT_EQ(services.quick[1], 0.25f);
  for (int32_t id : {PARAM_multiband3_on, PARAM_multiband5_on}) {
    enable(id);
    set(id, 1);
  }
  passB();
  // With both compressors on, the two values become their square roots, 100 to 10 and 0.25 to 0.5,
  // so two stages multiplied give the single value again: 10 x 10 = 100.
  EXPECT_FLOAT_EQ(services.quick[0], 10.0f);
  EXPECT_FLOAT_EQ(services.quick[1], 0.5f);
}

// With OUTPUT_FM_RF_On at 1 the record must hold 1 for the display although its item was just set
// to 0; the item's own value does not decide.
TEST_F(MicrophoneValueTest, LoudnessMeasurementMirrorsHeavyMonitoring) {
  set(OUTPUT_FM_RF_On, 1);
  set(PARAM_itu1770_Display, 0);
  passB();
  EXPECT_EQ(in.settings->PARAM_itu1770_Display, 1);
}

// Listening aids of the repair and microphone pages are never saved,
// whatever a settings file asked.
TEST_F(MicrophoneValueTest, ListeningAidsAreNeverSaved) {
  const int32_t ids[] = {PARAM_DualbandDiff_MIC, PARAM_Delossifier_SpectralHole_Diff,
                         PARAM_StereoAzimuth_hear};
  // The items are marked as saved first, so pass B has to clear the mark and cannot pass by
  // finding it clear.
  for (int32_t id : ids) in.model->getParam(id)->setSaveMode(true);
  passB();
  for (int32_t id : ids) EXPECT_FALSE(in.model->getParam(id)->isSaved()) << id;
}

// Repair-page offers in both passes: the dehummer's spectra by its place,
// the slow rise by the reconstruction method, the speech meter by its switch.
TEST_F(MicrophoneValueTest, RepairPageOffers) {
  // Methods 0 and 2 lie on either side of 1, so a rule of "1 or above" or "1 or below" for the
  // slow rise would fail here.
  const struct {
    int32_t place, method;
    bool speech;
  } cases[] = {{0, 1, true}, {1, 0, false}, {0, 2, true}};
  for (bool reverse : {false, true}) {
    for (const auto& c : cases) {
      set(PARAM_pnr_after_declipper, c.place);
      set(PARAM_Delossifier_SpectralHole_reconstruct_top_type, c.method);
      enable(PARAM_VoiceDetection_On);
      set(PARAM_VoiceDetection_On, c.speech);
      passB();
      if (reverse) passA();
      EXPECT_EQ(at(ID_OPEN_DEHUMMER_SPECTRA_0).available, c.place == 0) << c.place;
      EXPECT_EQ(at(ID_OPEN_DEHUMMER_SPECTRA_1).available, c.place == 1) << c.place;
      for (int32_t id :
           {PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up,
            PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up_flutter,
            PARAM_Delossifier_SpectralHole_reconstruct_top_nearby_slow_up_flutter_stronger}) {
        EXPECT_EQ(at(id).available, c.method == 1) << id;
      }
      EXPECT_EQ(at(ID_OPEN_SPEECHDETECTION_OUT3).available, c.speech);
    }
  }
}

// A changed azimuth limit redraws the azimuth display once.
TEST_F(MicrophoneValueTest, AzimuthLimitRedrawsItsDisplay) {
  Parameter& display = at(OUTPUT_AZIMUTH);
  passB();
  // The call reports the mark and clears it, so this one discards whatever the first pass left
  // before the test looks for a new mark.
  display.takeViewChanged(2);
  passB();
  EXPECT_FALSE(display.takeViewChanged(2));
  set(PARAM_StereoLimitAzimuth, value(PARAM_StereoLimitAzimuth) == 20 ? 10 : 20);
  // The limit just set differs from the old one in any case, 20 turning to 10 and other values to
  // 20, so there is a change to report.
  passB();
  EXPECT_TRUE(display.takeViewChanged(2));
  passA();
  EXPECT_FALSE(display.takeViewChanged(2));
}

// Pass A hands the loaded quick sliders on as well.
TEST_F(MicrophoneValueTest, LoadedQuickSlidersReachTheCompressors) {
  in.settings->PARAM_QUICK_Density = 0.36f;
  // Nothing reached quick before, so the ten values must come from pass A itself. The slider
  // arrives as 0.36 and not as its root 0.6, since this test does not switch both compressors on.
  passA();
  ASSERT_EQ(services.quick.size(), 10u);
  EXPECT_FLOAT_EQ(services.quick[1], 0.36f);
}

}  // namespace

}  // namespace quillon
