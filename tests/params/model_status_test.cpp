/*
 * Sets the FM switches and the pre-emphasis time in a small model and checks the three status
 * flags that the session derives from them. The flags change only when updateStatusFlags runs,
 * called directly or through updateModel.
 */
#include "fixture.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

class StatusFlagsTest : public ParamsFixture {
 protected:
  PBool* addSwitch(int32_t id) {
    return add(new PBool(model.get(), 8, 8, id, 0, 0, "", nullptr, nullptr, "Switch", 0));
  }
  // Kept out of the constructor so that a test can first update the flags on a model without these
  // settings.
  void build() {
    fm = addSwitch(PARAM_FM_Enabled);
    pre = addSwitch(PARAM_FM_PreemphasisEnabled);
    // A time below 0 stands for "no pre-emphasis time".
    preTime = add(new PInt(model.get(), 8, 8, PARAM_FM_PreemphasisTime, TYPE_INT, -1, 1, 2, 0, "",
                           nullptr, nullptr, "Time", "%d"));
    bs412 = addSwitch(PARAM_bs412_on);
    stereo = addSwitch(PARAM_FM_StereoEncoder);
    polar = addSwitch(PARAM_FM_StereoEncoder_Polar);
  }
  PBool *fm, *pre, *bs412, *stereo, *polar;
  PInt* preTime;
};

TEST_F(StatusFlagsTest, BytesFollowTheFmSettings) {
  build();
  struct Case {
    uint8_t fm, pre;
    int64_t time;
    uint8_t bs412, stereo, polar;
    bool preActive, bs412Active, polarActive;
  };
  // The cases share one model, so each sets all six inputs. In the last one pre-emphasis is
  // switched off despite a valid time, and polar is on without the stereo encoder, so BS.412 alone
  // is in force.
  const Case cases[] = {
      {1, 1, 0, 1, 1, 1, true, true, true},
      {0, 1, 0, 1, 1, 1, false, false, false},   // FM output off: nothing is in force
      {1, 1, -1, 0, 1, 0, false, false, false},  // negative time, BS.412 and polar off
      {1, 0, 1, 1, 0, 1, false, true, false},    // polar needs the stereo encoder
  };
  for (const Case& c : cases) {
    fm->setValue(c.fm);
    pre->setValue(c.pre);
    preTime->setValue(c.time);
    bs412->setValue(c.bs412);
    stereo->setValue(c.stereo);
    polar->setValue(c.polar);
    session.updateStatusFlags();
    EXPECT_EQ(session.preEmphasisActive, c.preActive);
    EXPECT_EQ(session.bs412Active, c.bs412Active);
    EXPECT_EQ(session.polarStereoActive, c.polarActive);
  }
}

TEST_F(StatusFlagsTest, MissingSettingsReadAsOffAndUpdateModelRefreshes) {
  // The flags start as true, so reading false afterwards proves that the update wrote them.
  session.preEmphasisActive = true;
  session.polarStereoActive = true;
  session.updateStatusFlags();
  EXPECT_FALSE(session.preEmphasisActive);
  EXPECT_FALSE(session.polarStereoActive);
  EXPECT_EQ(session.statusSource, nullptr);

  build();
  fm->setValue(1);
  bs412->setValue(1);
  // No direct call to updateStatusFlags here: updateModel has to refresh the flags itself.
  model->updateModel(&session, 0);
  EXPECT_TRUE(session.bs412Active);
}

}  // namespace

}  // namespace quillon
