/*
 * Checks how the value passes set up the system side of the model: log-in forms, thread placement,
 * the top bar, the chain strip and notices. The fixture puts a controllable service object into
 * the passes, and tests change its fields or the model's items before running passB or passA.
 * Results are read from the availability flags, live texts and the values the passes keep in their
 * reads. Some tests write to the settings record instead, since pass A carries loaded values from
 * there into the items.
 */
#include "params/displays/meters.h"
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

struct TopBarServices : FakeValueServices {
  bool fmOutputActive() override { return fm; }
  bool amOutputActive() override { return am; }
  bool newVersionNotice() override { return notice; }
  // Null stands for no name being offered, which the load test uses to check that the old text is
  // kept.
  const char* currentPresetName() override { return preset; }
  bool fm = false, am = false, notice = false;
  const char* preset = nullptr;
};

class SystemValueTest : public ValuePassTest {
 protected:
  // The base set-up has to come first, because in.passes is dereferenced right after it. The
  // services must be in place before a test runs its first pass.
  void SetUp() override {
    ValuePassTest::SetUp();
    in.passes->valueServices = &services;
  }
  // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // returning bool. A missing id is reported and then counts as not offered, so a check for false
  // still fails the test.
  bool available(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << id;
    return p != nullptr && p->available;
  }
  TopBarServices services;
};

// Log-in is offered to a protected view until it is logged in; the native
// window (view 0) may be left out.
TEST_F(SystemValueTest, LoginFormsFollowProtectionAndSession) {
  // Excluding the native window affects view 0 alone: row three offers it neither form, while view
  // 1 in row four still gets the log-in. In row five the session in view 5 swaps log-in for
  // log-out. The info page appears just when protection is off.
  const struct {
    bool protection, excludeNative, loggedIn;
    int32_t view;
    bool login, logout, info;
  } cases[] = {
      {false, false, false, 3, false, false, true}, {true, false, false, 0, true, false, false},
      {true, true, false, 0, false, false, false},  {true, true, false, 1, true, false, false},
      {true, true, true, 5, false, true, false},
  };
  for (const auto& c : cases) {
    Parameter* any = in.model->getParam(PARAM_PASSWORD_PROTECTIONON_ANY);
    ASSERT_NE(any, nullptr);
    any->setEnabled(true);
    item<PBool>(PARAM_PASSWORD_PROTECTIONON_ANY)->setValue(c.protection ? 1 : 0);
    item<PBool>(PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE)->setValue(c.excludeNative ? 1 : 0);
    in.model->loggedIn[c.view] = c.loggedIn ? 1 : 0;
    passB();
    EXPECT_EQ(available(ID_OPEN_PASSWORD_LOGIN1_0 + c.view), c.login) << c.view;
    EXPECT_EQ(available(NOSAVEPARAM_PASSWORD_LOGIN2_0 + c.view), c.login) << c.view;
    EXPECT_EQ(available(NOSAVEPARAM_PASSWORD_LOGOUT2_0 + c.view), c.logout) << c.view;
    EXPECT_EQ(available(ID_OPEN_PASSWORD_INFO), c.info);
    EXPECT_EQ(available(ID_OPEN_ACCOUNT), c.protection);
  }
}

TEST_F(SystemValueTest, ThreadMasksAndManualPlacement) {
  auto* threads = item<PEnum>(PARAM_cpu_nof_threads);
  ASSERT_NE(threads, nullptr);
  threads->setValue(3);
  item<PBool>(PARAM_ALLOW_MULTICORE_new)->setValue(0);
  passB();
  for (int32_t i = 0; i < 7; ++i) {
    // A thread count of 3 offers the first three of the seven masks, at offsets 0 to 2.
    EXPECT_EQ(available(PARAM_CPU_AFFINITY_NORM_1_NEW_0 + i), i < 3) << i;
    EXPECT_FALSE(available(PARAM_CPU_AFFINITY_NORM_2_NEW_0 + i)) << i;
  }
  item<PEnum>(PARAM_CPU_PREFERENCES)->setValue(0);
  passB();
  EXPECT_FALSE(available(ID_OPEN_PER_THREAD_SETTINGS_ALWAYS));
  EXPECT_TRUE(available(ID_OPEN_PER_THREAD_SETTINGS));
  auto* mask = item<PHex>(PARAM_CPU_AFFINITY_NORM_1_NEW_0 + 1);
  ASSERT_NE(mask, nullptr);
  // Picks a mask that surely differs from the present one, 4 if it is 2 and otherwise 2, since the
  // pass reacts to a change.
  mask->setValue(mask->getValue(5) == 2 ? 4 : 2);
  passB();
  // The edited mask moves the preference from 0 to 3 within the same pass, so the two settings
  // pages have already swapped when they are checked below.
  EXPECT_EQ(in.passes->reads.v(PARAM_CPU_PREFERENCES), 3);
  EXPECT_TRUE(available(ID_OPEN_PER_THREAD_SETTINGS_ALWAYS));
  EXPECT_FALSE(available(ID_OPEN_PER_THREAD_SETTINGS));
}

TEST_F(SystemValueTest, TopBarShowsTheWavesOfTheRunningOutput) {
  const struct { bool fm, am; } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    services.fm = c.fm;
    services.am = c.am;
    // Tying the notice to the FM flag makes it run 0, 1, 0 over the cases, which shows that pass A
    // clears the value as well as setting it.
    services.notice = c.fm;
    passA();
    EXPECT_EQ(available(OUTPUT_NORMAL_WAVE), !c.fm && !c.am);
    EXPECT_EQ(available(OUTPUT_FM_WAVE_ALWAYS), c.fm);
    EXPECT_EQ(available(ID_FM_LRBar), c.fm);
    EXPECT_EQ(available(OUTPUT_AM_GONIO_ALWAYS), c.am);
    EXPECT_EQ(in.passes->reads.v(PARAM_SHOW_NEWVERSION), c.fm ? 1 : 0);
  }
}

// A loaded configuration shows the bass block's meter at its place before
// any state pass.
TEST_F(SystemValueTest, ChainStripFollowsBlockPlaces) {
  Parameter* enabled = in.model->getParam(PARAM_BassVelbran_Enabled);
  ASSERT_NE(enabled, nullptr);
  enabled->setEnabled(true);
  item<PBool>(PARAM_BassVelbran_Enabled)->setValue(1);
  // Going from 2 to 4 on the same model also checks that the meter at the old place is withdrawn
  // when the block moves.
  for (int32_t place : {2, 4}) {
    item<PEnum>(PARAM_BassVelbran_place)->setValue(place);
    passB();
    passA();
    EXPECT_TRUE(available(place == 2 ? ID_OPEN_BASSVELBRAN_OUT3_2 : ID_OPEN_BASSVELBRAN_OUT3_4))
        << place;
    EXPECT_FALSE(available(place == 2 ? ID_OPEN_BASSVELBRAN_OUT3_4 : ID_OPEN_BASSVELBRAN_OUT3_2))
        << place;
  }
}

// After a load pass A shows the top bar as the state pass would: the
// preset's name, the level meters, the group headers without a category.
TEST_F(SystemValueTest, TopBarIsSetUpAfterALoad) {
  auto* preset = item<TextParameter>(ID_ENUMACTION_PRESETBREVIK);
  auto* input = item<PDisplayTwo>(OUTPUT_LEVEL_INPUT);
  auto* output = item<PDisplayTwo>(OUTPUT_LEVEL_HARDLIMIT);
  ASSERT_TRUE(preset != nullptr && input != nullptr && output != nullptr);
  preset->setValue(const_cast<char*>("Loaded"));
  passA();  // no name offered: the text stays
  EXPECT_STREQ(preset->live, "Loaded");
  services.preset = "Morning Show";
  input->setChannels(0, 0);
  input->setMode(0);
  output->setChannels(0, 0);
  // Starts the headers with a category, so the zero masks expected below have to come from pass A.
  for (int32_t id : {ID_OPEN_IO_MPX, ID_OPEN_CLIPPER_BC3, ID_OPEN_WAVE_INPUT})
    in.model->getParam(id)->setCategoryMask(8);
  passA();
  EXPECT_STREQ(preset->live, "Morning Show");
  EXPECT_EQ(input->alertMode, 1);
  EXPECT_EQ(input->displayMode, 28);
  EXPECT_EQ(output->alertMode, 2);
  EXPECT_EQ(output->alertColour, 16);
  for (int32_t id : {ID_OPEN_IO_MPX, ID_OPEN_CLIPPER_BC3, ID_OPEN_WAVE_INPUT}) {
    EXPECT_EQ(in.model->getParam(id)->visibilityMask, 0u) << id;
  }
}

// A notice and the choice that keeps its answer agree after pass A, both
// ways: a loaded choice selects the answer, a pressed answer sets the choice.
TEST_F(SystemValueTest, NoticesFollowTheirChoices) {
  auto* question = item<PWarningBase>(PARAM_WARNING_CLOSE);
  ASSERT_NE(question, nullptr);
  // The rest of the test relies on this link between the notice and its choice; without it neither
  // direction could work.
  ASSERT_EQ(question->linkedChoice, in.model->getParam(PARAM_close_dontshow));
  storeSetting(in.settings->PARAM_close_dontshow, 1);
  passA();
  // Must stop the test on null, as the next line dereferences the answer.
  ASSERT_NE(question->selectedAnswer, nullptr);
  EXPECT_EQ(question->selectedAnswer->code, 1);
  storeSetting(in.settings->PARAM_close_dontshow, 0);
  passA();
  // A choice of 0 removes the selection altogether, not just its code.
  EXPECT_EQ(question->selectedAnswer, nullptr);
  question->selectAnswer(1);
  passA();
  // The test last stored 0 in the record, yet the choice ends at 1, so a freshly pressed answer
  // wins over the loaded value in this run.
  EXPECT_EQ(question->linkedChoice->live, 1);
  // The pass has to use up the press; a mark left standing could let the old answer override a
  // choice loaded later.
  EXPECT_FALSE(question->answerChanged);
}

}  // namespace

}  // namespace quillon
