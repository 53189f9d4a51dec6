/*
 * Tests the work around a running session: the settings path of an instance, the list of error
 * messages, and what the model does on each update. The first two are checked on their own; the
 * others use the fixture's model and session, add the parameters they need and replace the model's
 * hooks with lambdas. A call to updateModel then pulls data from the hooks and passes it on to the
 * parameters, where the test reads it. Parameters are found by id, so the numbers given to the
 * constructors matter.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "params/lists/pages.h"
#include "params/messages/error_list.h"
#include "params/objects/enum_param.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"

namespace quillon {

namespace {

using SessionTest = ParamsFixture;

TEST(InstanceFolder, PathRules) {
  std::string base = testing::TempDir() + "/ql_session_x";
  struct Case {
    std::string in;
    int32_t number;
    std::string out;
  };
  // Instance 0 keeps the given path, with ".rc" added if it lacks it. Higher numbers get a file in
  // the ".instances" folder, counted from one: number 1 becomes instance_002.
  const Case cases[] = {{base + ".rc", 0, base + ".rc"},
                        {base, 0, base + ".rc"},
                        {base + ".rc", 1, base + ".instances/instance_002.rc"},
                        {base + ".rc", 2, base + ".instances/instance_003.rc"}};
  for (const Case& c : cases) {
    char path[256] = {};
    std::strncpy(path, c.in.c_str(), sizeof path - 1);
    instanceFolderPath(path, c.number);
    EXPECT_EQ(std::string(path), c.out);
  }
  struct stat info;
  // Nothing in this test makes the folder, so the path function has to.
  EXPECT_EQ(stat((base + ".instances").c_str(), &info), 0);
  char longPath[256];
  std::memset(longPath, 'p', 255);
  // The text fills the buffer, leaving no room for ".rc"; the path must keep its length.
  longPath[255] = '\0';
  instanceFolderPath(longPath, 0);
  EXPECT_EQ(std::strlen(longPath), 255u);
}

TEST(ErrorListSlots, CountsReplacesAndOverflows) {
  ErrorList list;
  list.post("card lost", 0, 1);
  // With code 0 the same text again raises the count of its slot.
  list.post("card lost", 0, 2);
  EXPECT_EQ(list.slots[0].count, 2);
  list.post("sound card 1", -9, 3);
  // With a code other than 0 the code identifies the message: the new text replaces the old one
  // and the count stays 1.
  list.post("sound card 1 again", -9, 4);
  EXPECT_EQ(list.slots[1].text, "sound card 1 again");
  EXPECT_EQ(list.slots[1].count, 1);
  // Two slots are taken, so these 61 fill slots 2 to 62. The next message is refused and the last
  // slot, 63, tells of the overflow instead.
  for (int i = 0; i < 61; ++i) list.post(("m" + std::to_string(i)).c_str(), 0, 5);
  EXPECT_FALSE(list.post("one too many", 0, 6));
  EXPECT_EQ(list.slots[63].text, "Cannot display any more errors");
  EXPECT_EQ(list.slots[63].code, -1);
  // A count of zero marks a slot as free, so a full list takes messages again.
  list.slots[10].count = 0;  // dismissed
  EXPECT_TRUE(list.post("reuse", 0, 7));
  EXPECT_EQ(list.slots[10].text, "reuse");
}

// The least that can own an error list: a parameter under the id the session looks for, which also
// implements ErrorListOwner.
class ErrorListParam : public Parameter, public ErrorListOwner {
 public:
  explicit ErrorListParam(Model* m) : Parameter(m, 8, 8, kErrorListId, TYPE_CORVANEKOEKERROR, "") {}
  ErrorList& errorList() override { return list; }
  ErrorList list;
};

TEST_F(SessionTest, SoundCardErrorsAndDehummerNote) {
  testing::internal::CaptureStdout();
  // Before the error parameter is added, the message can only go to standard output.
  session.addErrorMessage("x", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not find PCorvaneKoekError parameter\n");
  ErrorListParam* errors = add(new ErrorListParam(model.get()));
  PDisplayText* popup = add(
      new PDisplayText(model.get(), 8, 8, 20668, TYPE_DISPLAYTEXT, 512, "", "Sound card", "%s"));
  // Hidden first, so that being visible later is the work of updateModel.
  popup->setVisibleInView(-1, false);
  bool learning = false;
  model->hooks.soundCardErrors = [] {
    return std::vector<SoundCardError>{{"USB", 0, "gone"}, {"HDMI", 2, "busy"}};
  };
  model->hooks.dehummerLearning = [&] { return learning; };
  model->updateModel(&session, 0);
  // The card index is shown counted from one, and the code is -8 minus the index: index 2 reads
  // "HDMI 3" and has code -10.
  EXPECT_EQ(errors->list.slots[0].text, "USB 1: gone");
  EXPECT_EQ(errors->list.slots[0].code, -8);
  EXPECT_EQ(errors->list.slots[1].code, -10);
  EXPECT_STREQ(popup->live, "USB 1: gone\nHDMI 3: busy");
  EXPECT_TRUE(popup->visible.test(5));
  learning = true;
  model->updateModel(&session, 0);
  // The hook still reports both cards, yet the learning note lands in slot 2 and stays there with
  // a count of 1, so repeated updates use up no further slots.
  model->updateModel(&session, 0);
  EXPECT_EQ(errors->list.slots[2].code, -3);
  EXPECT_EQ(errors->list.slots[2].count, 1);
  testing::internal::CaptureStdout();
  session.showPopup(777, "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Popup Unknown ID does not exist\n");
}

TEST_F(SessionTest, CompositeRangeFollowsSwitches) {
  auto makeSwitch = [&](int32_t id, uint8_t on) {
    return add(new PBool(model.get(), 8, 8, id, on, 1, "K", nullptr, nullptr, "S", 0));
  };
  PBool* fm = makeSwitch(109, 1);
  PBool* sca = makeSwitch(501, 0);
  PBool* rds2 = makeSwitch(9144, 1);
  // The range follows which switches are on: 80000 with FM and the second RDS switch, 96000 once
  // 501 joins them.
  EXPECT_EQ(model->compositeDisplayRange(), 80000);
  sca->setValue(1);
  EXPECT_EQ(model->compositeDisplayRange(), 96000);
  // A disabled switch counts as off although its value is still 1; with 9144 off as well, only 109
  // is left and the range falls to 62000.
  sca->setEnabled(false);
  rds2->setValue(0);
  EXPECT_EQ(model->compositeDisplayRange(), 62000);
  fm->setValue(0);
  EXPECT_EQ(model->compositeDisplayRange(), 24000);
  int32_t applied = 0;
  Parameter* composite = add(new PBegin(model.get(), 8, 8, 20251, "MPX"));
  model->hooks.setCompositeRange = [&](Parameter* p, int32_t hz) {
    EXPECT_EQ(p, composite);
    applied = hz;
  };
  model->updateModel(&session, 0);
  // Also proves that the hook ran, since the check inside it would otherwise be skipped unnoticed.
  EXPECT_EQ(applied, 24000);
}

TEST_F(SessionTest, RoutingNamesMarkTheRoutingChoices) {
  model->outputRouting.append(0, "Out1", "Output 1");
  model->outputRouting.append(1, "Out2", "Output 2");
  PEnum* routing = add(new PEnum(model.get(), 8, 8, 523, &model->outputRouting, 1, 0, 0, "Route",
                                 nullptr, nullptr, "Route", 0));
  // Clears the flags for all views, so that a set flag below comes from the rebuild.
  routing->optionsChanged.putAll(0);
  // The same names again change nothing, and no view is told to redraw its choices.
  model->buildOutputRoutingNames({"Output 1", "Output 2"});
  EXPECT_FALSE(routing->optionsChanged.test(3));
  model->buildOutputRoutingNames({"Main", "Output 2"});
  EXPECT_STREQ(model->outputRouting.item(0).shownText(), "Main");
  // Only the shown text changes; the key stays the same.
  EXPECT_STREQ(model->outputRouting.item(0).key(), "Out1");
  EXPECT_TRUE(routing->optionsChanged.test(3));
  EXPECT_EQ(routing->optionsChanged.get(11), 1);
}

}  // namespace

}  // namespace quillon
