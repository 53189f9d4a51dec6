/*
 * These tests check what the enable pass and the state pass leave on the menu's parameters: which
 * exist, which category masks the top bar carries and how its level meters are set up. Each test
 * changes parameter values or the answers of the fake services, runs a pass and then reads the
 * flags back from the tree. The flags hold the result of the last pass, so an expectation placed
 * before the pass would see the old state. The services object is shared between the test and the
 * passes, which is how a case switches the transmitter outputs.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "params/displays/meters.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// Answers the passes' state queries from plain fields that a test can change between two passes.
// The FM/AM availability is fixed at 1; a state without a field or fixed answer reads as 0.
class MenuStateServices : public PassServices {
 public:
  double state(PassState which, int32_t) override {
    if (which == PassState::FmOutputActive) return fm;
    if (which == PassState::AmOutputActive) return am;
    if (which == PassState::FastMeter) return fast;
    return which == PassState::FmAmAvailable ? 1 : 0;
  }
  // All start at 0, so a test that sets none of them runs with both transmitter outputs inactive
  // and the fast meter off.
  double fm = 0, am = 0, fast = 0;
};

using MenuState = StateTest<MenuStateServices>;

// The enable pass alone, as a settings load forces it.
void enablePass(Model& m) { m.updateEnableFlags(true); }

TEST_F(MenuState, GroupHeadersBelongToNoCategory) {
  for (int32_t id :
       {ID_OPEN_WAVE_INPUT, ID_OPEN_IO_MPX, ID_OPEN_AGC_OUT3_METERBAR, ID_OPEN_CLIPPER_OUT3}) {
    // A mask is planted first, so a pass that merely left the headers alone would fail the check
    // for 0.
    at(id)->visibilityMask = 8;
    // The mask was written directly to the field, so the view membership is refreshed by hand
    // before the pass runs.
    at(id)->updateViewMembership();
  }
  enablePass(*in.model);
  for (int32_t id :
       {ID_OPEN_WAVE_INPUT, ID_OPEN_IO_MPX, ID_OPEN_AGC_OUT3_METERBAR, ID_OPEN_CLIPPER_OUT3}) {
    EXPECT_EQ(at(id)->visibilityMask, 0u) << id;
    EXPECT_FALSE(at(id)->visible.test(0)) << id;
  }
  // A meter of the strip keeps its own category.
  EXPECT_NE(at(OUTPUT_LEVEL_INPUT)->visibilityMask, 0u);
}

TEST_F(MenuState, TopMetersAreSetUp) {
  auto* input = dynamic_cast<PDisplayTwo*>(at(OUTPUT_LEVEL_INPUT));
  auto* output = dynamic_cast<PDisplayTwo*>(at(OUTPUT_LEVEL_HARDLIMIT));
  auto* outputTop = dynamic_cast<PDisplayTwo*>(at(OUTPUT_LEVEL_HARDLIMIT2));
  // dynamic_cast gives null for another type; the test must stop here because the meters are
  // dereferenced below.
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  ASSERT_NE(outputTop, nullptr);
  // The meters are put into a plain state first, so the alert settings and the input's display
  // mode 28 have to come from the pass.
  input->setChannels(0, 0);
  output->setChannels(0, 0);
  input->setMode(0);
  enablePass(*in.model);
  EXPECT_EQ(input->alertMode, 1);
  EXPECT_EQ(input->alertColour, 16);
  EXPECT_EQ(input->displayMode, 28);
  EXPECT_EQ(output->alertMode, 2);
  EXPECT_EQ(output->alertColour, 16);
  EXPECT_EQ(output->displayMode, 0);
  // On, off and on again: a flag that the pass could set but not clear would fail in the second
  // round.
  for (double fast : {1.0, 0.0, 1.0}) {
    services.fast = fast;
    enablePass(*in.model);
    EXPECT_EQ(outputTop->fast, fast != 0);
  }
}

TEST_F(MenuState, TransmitterOutputCases) {
  // Each transmitter's rows follow its own output, and the normal wave is left for the case where
  // neither is active: fm 1 with am 0 gives the FM rows and takes the normal wave away.
  const struct {
    double fm, am;
    bool fmWave, amWave, normalWave;
  } cases[] = {
      {0, 0, false, false, true},
      {1, 0, true, false, false},
      {0, 1, false, true, false},
      {1, 1, true, true, false},
  };
  for (const auto& c : cases) {
    services.fm = c.fm;
    services.am = c.am;
    enablePass(*in.model);
    SCOPED_TRACE(testing::Message() << "fm " << c.fm << " am " << c.am);
    for (int32_t id : {OUTPUT_FM_WAVE, OUTPUT_FM_WAVE_ALWAYS, PARAM_FM_Display_DBS, ID_FM_LRBar}) {
      EXPECT_EQ(at(id)->available, c.fmWave) << id;
    }
    for (int32_t id : {OUTPUT_AM_WAVE, OUTPUT_AM_WAVE_ALWAYS, OUTPUT_AM_GONIO_ALWAYS}) {
      EXPECT_EQ(at(id)->available, c.amWave) << id;
    }
    EXPECT_EQ(at(OUTPUT_NORMAL_WAVE)->available, c.normalWave);
  }
}

// A movable block's meter shows only in the slot of its position, and only
// while the block is on.
TEST_F(MenuState, ChainSlotCases) {
  // The array index is the block's place, which is what the loop below compares with.
  const int32_t slots[] = {ID_OPEN_BASSVELBRAN_OUT3_0, ID_OPEN_BASSVELBRAN_OUT3_1,
                           ID_OPEN_BASSVELBRAN_OUT3_2, ID_OPEN_BASSVELBRAN_OUT3_3,
                           ID_OPEN_BASSVELBRAN_OUT3_4, ID_OPEN_BASSVELBRAN_OUT3_5};
  const struct {
    double place, on;
    // Place 3 with the block on expects slots[3] and no other; with the block off, -1 equals no k
    // from 0 to 5, so all six slots must be gone.
    int32_t shown;  // the slot available, -1 none
  } cases[] = {{3, 1, 3}, {3, 0, -1}, {0, 1, 0}, {5, 1, 5}};
  for (const auto& c : cases) {
    set(PARAM_BassVelbran_place, c.place);
    set(PARAM_BassVelbran_Enabled, c.on);
    enablePass(*in.model);
    for (int32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(at(slots[k])->available, k == c.shown)
          << "place " << c.place << " on " << c.on << " slot " << k;
    }
  }
  set(PARAM_korb_on, 1);
  set(PARAM_korb_equalizer_on, 0);
  set(PARAM_korb_before_mb, 1);
  // With the position at 1 the items of slot 1 must appear and the plain one must not. The
  // equalizer's own item also needs its switch, which is turned on for the next pass.
  enablePass(*in.model);
  EXPECT_FALSE(at(ID_OPEN_WB_AMP_3)->available);
  EXPECT_TRUE(at(ID_OPEN_WB_AMP_3_1)->available);
  EXPECT_TRUE(at(ID_OPEN_WB_AMP_3_1_FULLNAME)->available);
  EXPECT_FALSE(at(ID_OPEN_KORB_SBB_1)->available);
  set(PARAM_korb_equalizer_on, 1);
  enablePass(*in.model);
  EXPECT_TRUE(at(ID_OPEN_KORB_SBB_1)->available);
  EXPECT_FALSE(at(ID_OPEN_KORB_SBB_2)->available);
}

TEST_F(MenuState, MeterScalesAndBlockOrder) {
  set(PARAM_DualbandEnabled, 1);
  set(PARAM_DualbandEnabled_PRE, 1);
  set(PARAM_Agc_Type12, 1);
  settle();
  enablePass(*in.model);
  EXPECT_FALSE(at(PARAM_AGC_Display_DBS)->available);
  EXPECT_TRUE(at(PARAM_AGC_Display_DBS2)->available);
  set(PARAM_Agc_Type12, 2);
  // The type change is followed by the enable pass alone, without settling, so this pass has to
  // pick up the new type itself.
  enablePass(*in.model);
  EXPECT_TRUE(at(PARAM_AGC_Display_DBS)->available);

  // The MPX power row, its caption with its numbers and bar, only with FM on.
  for (const int32_t fm : {0, 1, 0}) {
    set(PARAM_FM_Enabled, fm);
    enablePass(*in.model);
    for (const int32_t id : {ID_OPEN_MPXPOWER_OUT, PARAM_MpxputLevel_Display_DBS, ID_MpxPowerOut})
      EXPECT_EQ(at(id)->available, fm == 1) << id << " with FM " << fm;
  }

  // The three arrays below run in parallel: order[k] is given places[k] and is expected back in
  // stored[k], so an entry must keep the same index in each.
  const int32_t order[] = {PARAM_NCME_BASS_after_mb1, PARAM_korb_before_mb,
                           PARAM_bassboost_before_mb, PARAM_BassClipper_Location,
                           PARAM_BassVelbran_place,   PARAM_HE_place};
  const double places[] = {1, 2, 1, 1, 4, 1};
  for (int32_t k = 0; k < 6; ++k) set(order[k], places[k]);
  enablePass(*in.model);
  // No copy to processing is requested here; the enable pass itself has to have written the block
  // order into the settings.
  const int32_t stored[] = {loadSetting(in.settings->PARAM_NCME_BASS_after_mb1),
                            loadSetting(in.settings->PARAM_korb_before_mb),
                            loadSetting(in.settings->PARAM_bassboost_before_mb),
                            loadSetting(in.settings->PARAM_BassClipper_Location),
                            loadSetting(in.settings->PARAM_BassVelbran_place),
                            loadSetting(in.settings->PARAM_HE_place)};
  // This compares the settings with the pass's own reads, which would also agree if both had
  // missed the new value. The check for 4 below ties one of them to the number set above.
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(stored[k], in.passes->reads.v(order[k])) << k;
  EXPECT_EQ(stored[4], 4);
}

// The state pass sets the top bar up as the enable pass does: its group
// headers in no category and its three level meters.
TEST_F(MenuState, StatePassSetsUpTheTopBar) {
  const int32_t headers[] = {ID_OPEN_WAVE_INPUT,      ID_OPEN_WAVE_OUTPUT_MPX_QLXFP,
                             ID_OPEN_IO_OUT_SC,       ID_OPEN_NCME_BASS_OUT3_METERBAR_1,
                             ID_OPEN_MULTIBAND5_OUT3, ID_OPEN_CLIPPER_OUT3};
  for (int32_t id : headers) at(id)->setCategoryMask(8);
  auto* input = dynamic_cast<PDisplayTwo*>(at(OUTPUT_LEVEL_INPUT));
  auto* outputTop = dynamic_cast<PDisplayTwo*>(at(OUTPUT_LEVEL_HARDLIMIT2));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(outputTop, nullptr);
  input->setChannels(0, 0);
  input->setMode(0);
  services.fast = 1;
  // The same expectations as for the enable pass, reached through updateVisibility instead of
  // updateEnableFlags.
  in.model->updateVisibility();
  for (int32_t id : headers) EXPECT_EQ(at(id)->visibilityMask, 0u) << id;
  // A wave item that is not among the headers has its category 2, so the pass does not simply
  // clear every mask.
  EXPECT_EQ(at(ID_OPEN_WAVE_OUTPUT_FM)->visibilityMask, 2u);
  EXPECT_EQ(input->alertMode, 1);
  EXPECT_EQ(input->displayMode, 28);
  EXPECT_TRUE(outputTop->fast);
}

}  // namespace

}  // namespace quillon
