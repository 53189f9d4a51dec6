#include "params/objects/switches.h"
#include "fixture.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

class SwitchesTest : public ParamsFixture {
 protected:
  PBool* makeBool(int32_t id, uint8_t value = 0, int32_t style = 1) {
    return add(
        new PBool(model.get(), 8, 8, id, value, style, "Key", nullptr, nullptr, "Switch", 0));
  }
};

TEST_F(SwitchesTest, SettingTheSameValueChangesNothing) {
  PBool* b = makeBool(1);
  b->lastSetVariant = 2;
  EXPECT_FALSE(b->setValue(0));
  EXPECT_EQ(b->lastSetVariant, 2);
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_FALSE(b->valueChanged.test(v));
  EXPECT_TRUE(b->setValue(1));
  EXPECT_EQ(b->lastSetVariant, 5);
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_TRUE(b->valueChanged.test(v));
}

TEST_F(SwitchesTest, BlockedParameterRefusesSettersButLoadRecordsLive) {
  PBool* b = makeBool(1);
  b->setActiveBase(true, false);
  EXPECT_FALSE(b->setValue(1));
  EXPECT_FALSE(b->restoreVariant(-1, 1, 0));
  b->live = 1;  // as if set before it was blocked
  EXPECT_FALSE(b->loadSetting(0, "0"));
  EXPECT_EQ(b->live, 1);
  EXPECT_EQ(b->lastLoaded, 1);
  EXPECT_EQ(b->lastSetVariant, 2);
}

TEST_F(SwitchesTest, FactoryDefaultAndRestoreVariants) {
  PBool* b = makeBool(1, 0);
  b->setFactoryDefault(0);
  EXPECT_FALSE(b->hasFactoryDefault);
  EXPECT_FALSE(b->restoreVariant(-1, 4, 0));
  EXPECT_EQ(b->lastSetVariant, 4);
  b->setFactoryDefault(1);
  EXPECT_TRUE(b->hasFactoryDefault);
  EXPECT_EQ(b->live, 0);
  EXPECT_TRUE(b->restoreVariant(-1, 3, 0));
  EXPECT_EQ(b->lastLoaded, 1);
  EXPECT_EQ(b->live, 1);
  EXPECT_TRUE(b->matchesVariant(3));
  EXPECT_TRUE(b->restoreVariant(-1, 1, 0));
  EXPECT_EQ(b->live, 0);
  EXPECT_EQ(b->lastLoaded, 1);
  b->setStyle(0);
  EXPECT_FALSE(b->restoreVariant(-1, 2, 0));
  EXPECT_EQ(b->lastSetVariant, 1);
  EXPECT_FALSE(b->styleBitA());
}

TEST_F(SwitchesTest, CheckStoredVariantOnlyForDisabledFactoryValue) {
  PBool* b = makeBool(1, 0);
  b->setFactoryDefault(1);
  b->setValue(1);
  EXPECT_FALSE(b->checkStoredVariant());  // enabled
  b->setEnabled(false);
  EXPECT_TRUE(b->checkStoredVariant());
  EXPECT_EQ(b->live, 0);
}

TEST_F(SwitchesTest, LoadParsesLikeStrtol) {
  PBool* b = makeBool(1);
  struct Case {
    const char* text;
    uint8_t value;
  };
  for (Case c : {Case{"7", 1}, Case{"abc", 0}, Case{"1", 1}, Case{"0", 0}, Case{"-2", 1}}) {
    b->loadSetting(0, c.text);
    EXPECT_EQ(b->live, c.value) << c.text;
    EXPECT_EQ(b->lastLoaded, c.value) << c.text;
    EXPECT_EQ(b->lastSetVariant, 2);
  }
  EXPECT_EQ(b->fromFloat(0.5f), 1);
  EXPECT_EQ(b->fromFloat(0.49f), 0);
  b->setValue(1);
  EXPECT_EQ(b->settingText(0, 0), "1");
}

TEST_F(SwitchesTest, ApplyFloatValueKeepsVariantWhenConfirming) {
  PBool* b = makeBool(1);
  b->loadSetting(0, "1");
  EXPECT_EQ(b->lastSetVariant, 2);
  b->applyFloatValue(0, 1.0f);
  EXPECT_EQ(b->lastSetVariant, 2);
  b->applyFloatValue(0, 0.0f);
  EXPECT_EQ(b->lastSetVariant, 5);
}

TEST_F(SwitchesTest, EditRightsAndExcluded) {
  PBool* b = makeBool(1);
  b->markEditableChanged(3);
  EXPECT_TRUE(b->editRightChanged.test(3));
  EXPECT_TRUE(b->editRightChanged.test(11));
  b->markEditableChanged(11);
  EXPECT_TRUE(b->takeEditableChanged(11));
  EXPECT_TRUE(b->excluded());
  b->setSaveMode(false);
  EXPECT_FALSE(b->excluded());
  model->viewEditMask[2] = 0x40;
  b->updateViewMembership();
  EXPECT_FALSE(b->editableInView(2));
  EXPECT_TRUE(b->editableInView(-1));
}

TEST_F(SwitchesTest, StatusStyleIsNotSavedNorRemote) {
  PBool* status = makeBool(1, 0, 2);
  EXPECT_FALSE(status->isSaved());
  EXPECT_EQ(status->widgetKind(), 4);
  RemoteRequest request{3};
  int32_t words[2] = {1, 1};
  EXPECT_FALSE(status->applyRemoteValue(&request, words, 1, nullptr));
  EXPECT_EQ(status->live, 0);
  EXPECT_EQ(makeBool(2, 0, 0)->widgetKind(), 3);
  EXPECT_EQ(makeBool(3, 0, 1)->widgetKind(), 5);
  EXPECT_EQ(makeBool(4, 0, 9)->widgetKind(), 3);
}

TEST_F(SwitchesTest, RemoteValueWarnsAndMarksModified) {
  PBool* b = makeBool(1);
  PBool* warning = makeBool(2);
  warning->setVisibleInView(-1, false);
  b->warningId = 2;
  RemoteRequest request{3};
  int32_t words[2] = {1, 5};
  EXPECT_TRUE(b->applyRemoteValue(&request, words, 1, nullptr));
  EXPECT_EQ(b->live, 1);
  EXPECT_TRUE(warning->visible.test(3));
  EXPECT_FALSE(warning->visible.test(2));
  EXPECT_TRUE(session.modified);
  EXPECT_TRUE(session.autoSavePending);
  session.modified = false;
  EXPECT_FALSE(b->applyRemoteValue(&request, words, 0, nullptr));
  EXPECT_FALSE(b->setWithWarning(3, 1));  // unchanged: no warning, no mark
  EXPECT_FALSE(session.modified);
}

TEST_F(SwitchesTest, MissingWarningIsReported) {
  PBool* b = makeBool(1);
  b->warningId = 777;
  testing::internal::CaptureStderr();
  b->setWithWarning(0, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Modification warning id Unknown ID not found\n");
  EXPECT_TRUE(session.modified);
}

TEST_F(SwitchesTest, JsonMembersOfASwitch) {
  PBool* b = makeBool(1, 1);
  RemoteRequest request{1};
  std::string reply;
  b->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"value_text\": \"YES\", \"value\": \"1\", \"type\": \"bool\"");
  b->applyJson(&request, nullptr);
  b->applyJson(&request, "0");
  EXPECT_EQ(b->live, 0);
}

TEST_F(SwitchesTest, BinaryRecordSendsChangedOrFullValue) {
  PBool* b = makeBool(1, 1);
  int16_t out[4];
  int32_t pos = 0;
  RemoteRequest request{2};
  RecordContext context;
  b->appendChangedValue(&request, &context, out, &pos);
  EXPECT_EQ(pos, 0);
  context.sendAll = true;
  b->appendChangedValue(&request, &context, out, &pos);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(out[0], 1);
}

int presses = 0;
int32_t lastView = -5;
int countSwitchPress(void*, int32_t view) {
  ++presses;
  lastView = view;
  return 0;
}

TEST_F(SwitchesTest, ButtonsPressFromJsonAndRemote) {
  ButtonAction action{nullptr, countSwitchPress};
  PButton* button = add(new PButton(model.get(), 8, 8, 20001, TYPE_BUTTON, &action, "Go"));
  RemoteRequest request{4};
  presses = 0;
  for (const char* text : {"0", "", static_cast<const char*>(nullptr)}) {
    button->applyJson(&request, text);
  }
  EXPECT_EQ(presses, 0);
  button->applyJson(&request, "1");
  button->applyJson(&request, "yes");
  EXPECT_EQ(presses, 2);
  int32_t words[2] = {20001, 0};
  EXPECT_TRUE(button->applyRemoteValue(&request, words, 1, nullptr));
  EXPECT_EQ(presses, 3);
  EXPECT_EQ(lastView, 4);
  button->setEnabled(false);
  button->press(0);
  EXPECT_EQ(presses, 3);
  button->setRemoteEditable(false);
  // The pass view (the web records) and the local window hear it; the web
  // views follow the pass view.
  EXPECT_TRUE(button->editRightChanged.test(11));
  EXPECT_TRUE(button->editRightChanged.test(0));
  for (int32_t v = 1; v < kPassView; ++v) EXPECT_FALSE(button->editRightChanged.test(v));
}

TEST_F(SwitchesTest, LinksSendCountedUrlAndHideLocally) {
  PLink* link = add(new PLink(model.get(), 8, 8, 20002, "sdp/hd.sdp", 2, "HD"));
  int16_t out[16];
  int32_t pos = 0;
  link->appendExtraValue(out, &pos, 0);
  ASSERT_EQ(pos, 7);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], ('s' << 8) | 'd');
  EXPECT_EQ(out[6], 2);
  EXPECT_FALSE(link->visible.test(0));
  EXPECT_TRUE(link->visible.test(1));

  PLink* shortLink = add(new PLink(model.get(), 8, 8, 20003, "abc", 0, "Short"));
  pos = 0;
  shortLink->appendExtraValue(out, &pos, 0);
  ASSERT_EQ(pos, 4);
  EXPECT_EQ(out[2], 'c' << 8);
  EXPECT_TRUE(shortLink->visible.test(0));

  link->setRemoteEditable(false);
  for (int32_t v = 0; v < kViewCount; ++v) {
    EXPECT_FALSE(link->editableInView(v));
    EXPECT_TRUE(link->takeEditableChanged(v));
  }
  link->setRemoteEditable(false);
  EXPECT_FALSE(link->takeEditableChanged(3));
}

}  // namespace

}  // namespace quillon
