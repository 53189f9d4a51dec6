/*
 * Checks how the stereo pages react to settings and to one outside value, the reverb distance. The
 * fixture switches the stereo blocks on once; each test then changes a few values, calls settle()
 * and reads the flags or scale of the affected items. Two tests call model passes directly,
 * because there the effect of a particular pass is what matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "params/displays/peq_param.h"
#include "params/objects/float_params.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// Lets a test choose the reverb distance the passes read; it starts at 0 and can be changed
// between two settles.
class StereoStateServices : public PassServices {
 public:
  double reverbWorkingDistance() override { return distance; }
  double distance = 0;
};

// The stereo pages of a standard tree with every stereo block on.
class StereoState : public StateTest<StereoStateServices> {
 protected:
  StereoState() {
    // The blocks start on, so a flag that later reads false comes from the test's own change.
    for (int32_t id :
         {PARAM_AllStereo_Enabled, PARAM_StereoBoost_Enabled, PARAM_StereoImage_Enabled,
          PARAM_StereoDelay_Enabled, PARAM_stereo_reverb_on, PARAM_reverb_equalizer_on}) {
      set(id, 1);
    }
    settle();
  }
};

TEST_F(StereoState, PlateReverbHasNoDepth) {
  // The second 0 proves that the depth items come back after the plate setting, not just that they
  // go away.
  for (int32_t plate : {0, 1, 0}) {
    set(PARAM_StereoReverb_plate, plate);
    settle();
    for (int32_t id : {PARAM_StereoReverb_size_room_z, PARAM_StereoReverb_source_room_z,
                       PARAM_StereoReverb_pos_room_z}) {
      EXPECT_EQ(at(id)->available, plate != 1) << plate;
      EXPECT_EQ(at(id)->enabled, plate != 1) << plate;
    }
    EXPECT_TRUE(at(PARAM_StereoReverb_size_room_x)->enabled);
  }
}

// The delay's high-pass needs blocks of more than 256 samples (choice 8).
TEST_F(StereoState, DelayHighpassFollowsTheBlockSize) {
  const struct {
    int32_t blockSize;
    bool enabled;
  } cases[] = {{8, false}, {9, true}};
  // Choices 8 and 9 lie on either side of the limit, so a comparison that is off by one fails a
  // row.
  for (const auto& c : cases) {
    set(PARAM_QualityLatency_BlockSize, c.blockSize);
    settle();
    // Stops here if the passes read another block size than the one just set, since the flags
    // below would then say nothing about this case.
    ASSERT_EQ(in.passes->reads.v(PARAM_QualityLatency_BlockSize), c.blockSize);
    EXPECT_EQ(at(PARAM_StereoDelay_highpass_start)->enabled, c.enabled) << c.blockSize;
    EXPECT_EQ(at(PARAM_StereoDelay_highpass_end)->enabled, c.enabled) << c.blockSize;
  }
}

// The goniometer at the end of the pages shows while any stereo effect runs;
// switching all stereo off disables every effect's switch.
TEST_F(StereoState, GoniometerAndMasterSwitch) {
  EXPECT_TRUE(at(ID_OPEN_GONIO2_2)->available);
  for (int32_t id :
       {PARAM_StereoBoost_Enabled, PARAM_StereoImage_Enabled, PARAM_StereoDelay_Enabled})
    set(id, 0);
  settle();
  // The reverb is still on and is enough to keep the goniometer.
  EXPECT_TRUE(at(ID_OPEN_GONIO2_2)->available);
  set(PARAM_stereo_reverb_on, 0);
  settle();
  EXPECT_FALSE(at(ID_OPEN_GONIO2_2)->available);
  set(PARAM_stereo_reverb_on, 1);
  set(PARAM_AllStereo_Enabled, 0);
  settle();
  // The reverb's own value is 1 again, so only the master switch can have disabled it.
  EXPECT_FALSE(at(PARAM_stereo_reverb_on)->enabled);
  EXPECT_FALSE(at(PARAM_StereoReverb_wall_fade)->enabled);
  EXPECT_FALSE(at(ID_OPEN_GONIO2_2)->available);
}

// The reverb curve is drawn by hand only while the parametric settings are
// off; a band's frequency and Q matter only while its gain does.
TEST_F(StereoState, ReverbEqualizer) {
  set(PARAM_REVERB_EQ_PEQ_on, 1);
  set(PARAM_REVERB_EQ_PEQ_Gain_0 + 2, 3);
  set(PARAM_REVERB_EQ_PEQ_Gain_0 + 3, 0);
  settle();
  EXPECT_TRUE(at(ID_REVERB_EQ_PEQ)->available);
  EXPECT_FALSE(at(PARAM_reverb_equalizer_peq)->editableInView(-1));
  // Band ids are consecutive: band 2 has gain 3 and keeps its frequency enabled, band 3 has gain 0
  // and loses its Q.
  EXPECT_TRUE(at(PARAM_REVERB_EQ_PEQ_Frequency_0 + 2)->enabled);
  EXPECT_FALSE(at(PARAM_REVERB_EQ_PEQ_Q_0 + 3)->enabled);
  set(PARAM_REVERB_EQ_PEQ_on, 0);
  settle();
  EXPECT_FALSE(at(ID_REVERB_EQ_PEQ)->available);
  EXPECT_TRUE(at(PARAM_reverb_equalizer_peq)->editableInView(-1));
  EXPECT_FALSE(at(PARAM_REVERB_EQ_PEQ_Gain_0)->enabled);
  // Both passes take every setting's change mark.
  set(PARAM_REVERB_EQ_PEQ_Gain_0 + 1, 2);
  set(PARAM_REVERB_EQ_PEQ_Q_HF, 5);
  in.model->updateVisibility();
  EXPECT_FALSE(at(PARAM_REVERB_EQ_PEQ_Gain_0 + 1)->takeViewChanged(kPassView));
  EXPECT_FALSE(at(PARAM_REVERB_EQ_PEQ_Q_HF)->takeViewChanged(kPassView));
}

TEST_F(StereoState, WallRoughnessScaleFollowsTheRoom) {
  auto* wall = dynamic_cast<PFloat*>(at(PARAM_StereoReverb_wall_smoothness_errors));
  float before = wall->displayScale;
  services.distance = 0;
  settle();
  // A distance of 0 leaves the scale as it was, whereas 2.5 below gives 2.5 * 100 = 250.
  EXPECT_EQ(wall->displayScale, before);
  services.distance = 2.5;
  settle();
  EXPECT_FLOAT_EQ(wall->displayScale, 250.0f);
  // Every pass shows the same figure.
  auto enable = [](Model& m) { m.updateEnableFlags(false); };
  auto store = [](Model& m) { m.copyValuesToProcessing(); };
  auto load = [](Model& m) { m.copyValuesFromProcessing(); };
  auto visibility = [](Model& m) { m.updateVisibility(); };
  // The unary plus turns each lambda into a plain function pointer; the list needs one common
  // type.
  for (void (*pass)(Model&) : {+enable, +store, +load, +visibility}) {
    // Overwrites the scale first, so 250 must come from this pass and not from the one before.
    wall->setDisplayScale(1.0f);
    pass(*in.model);
    EXPECT_FLOAT_EQ(wall->displayScale, 250.0f);
  }
}

TEST_F(StereoState, HearSwitchesFollowTheHearFlag) {
  for (bool hear : {false, true}) {
    set(PARAM_GUI_enable_hear_and_difference, hear);
    settle();
    EXPECT_EQ(at(PARAM_StereoDelay_hear)->enabled, hear);
    EXPECT_EQ(at(PARAM_StereoDiff)->enabled, hear);
    EXPECT_EQ(at(PARAM_stereo_reverb_hear)->enabled, hear);
    EXPECT_FALSE(at(PARAM_StereoDelay_hear)->isSaved());
  }
}

}  // namespace

}  // namespace quillon
