#include <string>

#include "params/messages/warnings.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

TEST(ClockText, Cases) {
  const int64_t s = 1000000000;
  const struct {
    PtpClockReading clock;
    ClockTextKind kind;
    const char* text;
  } cases[] = {
      {{90000 * s, 2}, ClockTextKind::Hd, "System uptime, day 1, 01:00:00.000000"},
      {{90000 * s + 1234567, 0}, ClockTextKind::Fm, "System (uptime), day 1, 01:00:00.001234"},
      // Valid time, not locked.
      {{1766000000 * s + 5000, 1}, ClockTextKind::Hd, "System 2025/12/17 19:33:20.000005"},
      // Locked: the direction comes from the flag, not from the number; a
      // text is at most 63 characters.
      {{1766000000 * s, 2, 1234567, false, 45678900, true},
       ClockTextKind::Hd,
       "PTP 2025/12/17 19:33:20.000000 adjusted -1.23 ms (+45.67 ms raw"},
      {{1766000000 * s, 2, 0, true, 9990000, false},
       ClockTextKind::Hd,
       "PTP 2025/12/17 19:33:20.000000 adjusted +0.00 ms (-9.99 ms raw)"},
      // Past 2038: the same text on every platform.
      {{4102444800 * s, 0}, ClockTextKind::Fm, "System 2100/01/01 00:00:00.000000"},
      // 1984 is the first calendar year.
      {{441763200 * s, 0}, ClockTextKind::Hd, "System 1984/01/01 00:00:00.000000"},
      {{441763199 * s, 0}, ClockTextKind::Hd, "System uptime, day 5112, 23:59:59.000000"},
  };
  for (const auto& c : cases) {
    char text[64];
    formatClockText(c.clock, c.kind, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(ValuePassTest, ClockTextsAreWrittenByBothValuePasses) {
  fake.clock = {90000LL * 1000000000, 0};
  auto* hd = item<PString>(PARAM_Output1_PTP_STATE);
  ASSERT_NE(hd, nullptr);
  passA();
  EXPECT_STREQ(hd->live, "System uptime, day 1, 01:00:00.000000");
  fake.clock.nanoseconds += 1000000000;
  passB();
  EXPECT_STREQ(hd->live, "System uptime, day 1, 01:00:01.000000");
  // The passes' own texts leave the change mark alone.
  EXPECT_FALSE(hd->textChanged);
}

// A text typed on a clock entry replaces the composed one in the next pass
// B only; pass A composes it always.
TEST_F(ValuePassTest, TypedClockTextReplacesTheComposedOnceInPassB) {
  fake.clock = {90000LL * 1000000000, 0};
  auto* fm = item<PString>(PARAM_FMOutput1_PTP_STATE);
  ASSERT_NE(fm, nullptr);
  fm->setText("typed");
  passA();
  EXPECT_STREQ(fm->live, "System (uptime), day 1, 01:00:00.000000");
  fm->setText("typed");
  passB();
  EXPECT_STREQ(fm->live, "typed");
  EXPECT_FALSE(fm->textChanged);
  passB();
  EXPECT_STREQ(fm->live, "System (uptime), day 1, 01:00:00.000000");
}

// The second input offers the command line or the stream URL by device.
TEST_F(ValuePassTest, SecondInputOffersCommandOrUrlByDevice) {
  const struct {
    int32_t device;
    uint8_t fullCommand;
    bool useCmd, cmd, url;
  } cases[] = {
      {-800000, 0, true, false, true},
      {-800000, 1, true, true, false},
      {-600000, 0, false, false, true},
      {3, 1, false, false, false},
  };
  for (const auto& c : cases) {
    // No field binds the device items yet: the rule reads their live values.
    item<PEnum>(NOSAVEPARAM_INPUT2_Device)->setValue(c.device);
    item<PBool>(PARAM_Input2_FFMPEG_USE_CMD)->setValue(c.fullCommand);
    passA();
    EXPECT_EQ(in.model->getParam(PARAM_Input2_FFMPEG_USE_CMD)->available, c.useCmd) << c.device;
    EXPECT_EQ(in.model->getParam(PARAM_INPUT2_FFMPEG_CMD)->available, c.cmd) << c.device;
    EXPECT_EQ(in.model->getParam(PARAM_INPUT2_URL)->available, c.url) << c.device;
  }
}

// A synchronisation group is offered while its choice is not off (2).
TEST_F(ValuePassTest, FollowGroupsTrackTheirChoice) {
  for (int32_t choice : {0, 1, 2}) {
    item<PEnum>(PARAM_sample_rate_follow_enabled)->setValue(choice);
    item<PEnum>(PARAM_sample_rate_follow_enabled2_NORMAL)->setValue(2 - choice);
    passA();
    EXPECT_EQ(in.model->getParam(PARAM_sample_rate_follow_speed)->available, choice != 2) << choice;
    EXPECT_EQ(in.model->getParam(PARAM_sample_rate_follow_speed_NORMAL)->available, choice != 0)
        << choice;
  }
}

}  // namespace

namespace {

TEST_F(ValuePassTest, ChannelSelectionSaysMono) {
  const struct {
    int32_t left, right;
    const char* hint;
  } cases[] = {{-1, -1, " (mono)"}, {3, 3, " (mono)"}, {-1, 4, " (mono)"}, {3, 5, ""}};
  for (const auto& c : cases) {
    auto* left = item<PEnum>(PARAM_AsioInput1_1);
    auto* right = item<PEnum>(PARAM_AsioInput1_2);
    ASSERT_NE(left, nullptr);
    left->setValue(c.left);
    right->setValue(c.right);
    passB();
    ASSERT_EQ(in.passes->reads.v(PARAM_AsioInput1_1), c.left)
        << "channel " << c.left << " is not offered";
    EXPECT_STREQ(item<PDisplayText>(PARAM_NONSTANDARD_INPUT1CHANNELS)->live, c.hint)
        << c.left << " " << c.right;
  }
}

// A new input device asks whether to reset the channels only while a
// channel was moved off its default; otherwise the question answers itself.
TEST_F(ValuePassTest, ChannelResetQuestionAsksOnlyForMovedChannels) {
  auto* question = item<PQuestion>(PARAM_RESET_INPUT1CHANNELS);
  auto* device = item<PEnum>(NOSAVEPARAM_INPUT1_Device);
  auto* right = item<PEnum>(PARAM_AsioInput1_2);
  ASSERT_NE(question, nullptr);
  const int32_t view = 3;
  passA();
  ASSERT_NE(question->selectedAnswer, nullptr);
  EXPECT_EQ(question->selectedAnswer->code, question->defaultCode);
  device->setValueForView(view, -800000);
  EXPECT_FALSE(question->visible.test(view));

  right->setValue(5);
  ASSERT_FALSE(in.passes->reads.atDefault(PARAM_AsioInput1_2));
  passA();
  EXPECT_EQ(question->selectedAnswer, nullptr);
  device->setValueForView(view, -600000);
  EXPECT_TRUE(question->visible.test(view));
  // Input 2 has its own question.
  EXPECT_NE(item<PQuestion>(PARAM_RESET_INPUT2CHANNELS)->selectedAnswer, nullptr);
}

TEST_F(ValuePassTest, SecondTiltStageIsOfferedWhileUnlinked) {
  const struct {
    bool on, linked, deprecated;
    float rc2;
    bool offered;
  } cases[] = {
      {true, false, false, 2.0f, true},  {true, true, false, 2.0f, false},
      {true, false, false, 5.0f, false}, {true, true, true, 2.0f, true},
      {false, false, true, 2.0f, false},
  };
  for (const auto& c : cases) {
    for (int32_t id : {PARAM_inputtilt_on, PARAM_inputtilt_rc2_link_to_rc})
      in.model->getParam(id)->setEnabled(true);
    item<PBool>(PARAM_inputtilt_on)->setValue(c.on ? 1 : 0);
    item<PBool>(PARAM_inputtilt_rc2_link_to_rc)->setValue(c.linked ? 1 : 0);
    item<PBool>(PARAM_Force_show_deprecated_settings)->setValue(c.deprecated ? 1 : 0);
    item<PFloat>(PARAM_inputtilt_rc2)->setValue(c.rc2);
    passB();
    EXPECT_EQ(in.model->getParam(PARAM_inputtilt_rc2)->available, c.offered)
        << c.rc2 << c.linked << c.deprecated;
    EXPECT_EQ(in.model->getParam(PARAM_inputtilt_rc2_link_to_rc)->available, c.offered);
  }
}

}  // namespace

}  // namespace quillon
