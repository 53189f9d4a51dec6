/*
 * Checks when warnings and questions show themselves in a view, refuse to, or close at once, and
 * how a remote press answers them. The tests build items through the fixture, open them with
 * setVisibleInView, answer them through press, and use syncAnswer to bring an item and its linked
 * choice into step. Time comes from fakeNow, which makeWarning wires into each warning. Both
 * fakeNow and pressed outlive a test, so one that counts showings or presses must set its own
 * starting value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fixture.h"
#include "params/messages/warnings.h"
#include "params/objects/enum_param.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

int32_t fakeNow = 1000;
int32_t fakeWarningsClock() { return fakeNow; }

int pressed = 0;
// Ignores both arguments: the tests ask only whether a press reached the handler, and how often.
void countWarningPress(void*, int32_t) { ++pressed; }

class WarningsTest : public ParamsFixture {
 protected:
  PEnum* makeChoice(int32_t id) {
    return add(
        new PEnum(model.get(), 8, 8, id, nullptr, 0, 24, 0, "Dont", nullptr, nullptr, "Choice", 0));
  }
  // The clock is replaced before the warning is handed back, so no showing a test makes depends on
  // real time. A null choice gives a warning with nothing to remember its answer in.
  PWarning* makeWarning(int32_t id, PEnum* choice, bool answers) {
    auto* w = add(new PWarning(model.get(), 8, 8, id, choice, "Title", "Message", answers));
    w->clock = fakeWarningsClock;
    return w;
  }
  // Puts the item's id in front of the values but leaves it out of the count: {1, 0} for item 500
  // goes out as {500, 1, 0} with a count of 2. The result is 1 for a press that was taken and 0
  // for one that was refused.
  int press(Parameter* p, int32_t view, std::vector<int32_t> values) {
    RemoteRequest request;
    request.view = view;
    values.insert(values.begin(), p->id);
    return p->applyRemoteValue(&request, values.data(), static_cast<int32_t>(values.size()) - 1,
                               nullptr);
  }
};

TEST_F(WarningsTest, KindsAndLists) {
  PWarning* popup = makeWarning(500, nullptr, false);
  // The short constructor, with no title or message, is what makes the mini kind.
  PWarning* mini = add(new PWarning(model.get(), 8, 8, 501));
  EXPECT_EQ(popup->kind, TYPE_WARNING);
  EXPECT_EQ(mini->kind, TYPE_WARNINGMINI);
  EXPECT_FALSE(mini->translatable);
  EXPECT_EQ(session.popupList.size(), 1u);
  EXPECT_EQ(session.miniList.size(), 1u);
  EXPECT_EQ(session.buttonList.size(), 2u);  // both Close buttons
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_FALSE(popup->visible.test(v));
}

TEST_F(WarningsTest, FloodGuardRefusesFourthShowingPerView) {
  PWarning* w = makeWarning(500, nullptr, false);
  fakeNow = 1000;
  // Showings at 1000, 1005 and 1010 use up the allowance and leave the clock at 1015. Hiding in
  // between matters, since only a change from hidden to shown counts.
  for (int i = 0; i < 3; ++i) {
    w->setVisibleInView(1, true);
    EXPECT_TRUE(w->visible.test(1)) << i;
    w->setVisibleInView(1, false);
    fakeNow += 5;
  }
  w->setVisibleInView(1, true);
  EXPECT_FALSE(w->visible.test(1));
  // The limit is exact: 49 after the first showing is still refused, 50 after it is allowed. The
  // refused tries at 1015 and 1049 do not prolong the wait.
  fakeNow = 1049;
  w->setVisibleInView(1, true);
  EXPECT_FALSE(w->visible.test(1));
  w->setVisibleInView(2, true);  // another view is not affected
  EXPECT_TRUE(w->visible.test(2));
  fakeNow = 1050;
  w->setVisibleInView(1, true);
  EXPECT_TRUE(w->visible.test(1));
}

TEST_F(WarningsTest, GuardsHoldThroughAPlainParameterPointer) {
  PEnum* choice = makeChoice(601);
  PWarning* w = makeWarning(500, choice, true);
  // Calls through the base type meet the guards only if they are dispatched to the warning's own
  // version.
  Parameter* p = w;
  fakeNow = 3000;
  for (int i = 0; i < 3; ++i) {
    p->setVisibleInView(1, true);
    p->setVisibleInView(1, false);
  }
  p->setVisibleInView(1, true);
  EXPECT_FALSE(w->visible.test(1));  // flood guard
  // View -1 addresses all views, yet each still applies its own guard: view 1 stays refused while
  // 0 and 11 open.
  p->setVisibleInView(-1, true);
  EXPECT_FALSE(w->visible.test(1));
  EXPECT_TRUE(w->visible.test(0));
  EXPECT_TRUE(w->visible.test(11));
  w->selectAnswer(4);
  // Far past the showings at 3000, so the flood guard cannot be what closes the notice below.
  fakeNow = 4000;
  // The call for all views reached view 2 as well; hiding it first makes the next call a new
  // showing.
  p->setVisibleInView(2, false);
  p->setVisibleInView(2, true);
  EXPECT_FALSE(w->visible.test(2));  // remembered answer closes it at once
}

TEST_F(WarningsTest, ShowingAShownNoticeIsNotCounted) {
  PWarning* w = makeWarning(500, nullptr, false);
  fakeNow = 2000;
  for (int i = 0; i < 6; ++i) w->setVisibleInView(3, true);
  EXPECT_TRUE(w->visible.test(3));
  EXPECT_EQ(w->showCount[3], 1);
}

TEST_F(WarningsTest, HelpBoxAndMiniAreNeverRefused) {
  // The id alone exempts this warning: built the same way with id 500, it would be refused at the
  // fourth showing.
  PWarning* help = makeWarning(24461, nullptr, false);
  PWarning* mini = add(new PWarning(model.get(), 8, 8, 501));
  // The clock stands still, so all six showings fall at one instant, twice what an ordinary
  // warning is allowed.
  fakeNow = 3000;
  for (int i = 0; i < 6; ++i) {
    help->setVisibleInView(1, true);
    mini->setVisibleInView(1, true);
    EXPECT_TRUE(help->visible.test(1));
    EXPECT_TRUE(mini->visible.test(1));
    help->setVisibleInView(1, false);
    mini->setVisibleInView(1, false);
  }
}

TEST_F(WarningsTest, LinkedChoiceOffersAnswersOnlyWithCheckBox) {
  PEnum* plain = makeChoice(600);
  PEnum* offered = makeChoice(601);
  makeWarning(500, plain, false);
  PWarning* w = makeWarning(502, offered, true);
  // Without the check box there is no answer to remember, so the linked choice is withdrawn.
  EXPECT_FALSE(plain->available);
  EXPECT_TRUE(offered->available);
  ASSERT_EQ(w->answers.count(), 2);
  EXPECT_STREQ(w->answers.item(1).shownText(), "Don't warn me again");
  EXPECT_STREQ(w->answers.item(1).key(), "1");
  // Key and value differ: the key is the text "1", while the choice stores 4.
  EXPECT_EQ(w->answers.item(1).value, 4);
}

TEST_F(WarningsTest, RememberedCloseAnswerClosesLaterShowings) {
  PEnum* choice = makeChoice(601);
  PWarning* w = makeWarning(500, choice, true);
  w->setVisibleInView(1, true);
  EXPECT_EQ(press(w, 1, {1, 0}), 1);  // Close with the box ticked
  EXPECT_FALSE(w->visible.test(1));
  // The press is remembered by the warning; the choice is read only after this call has passed the
  // answer on.
  w->syncAnswer();
  EXPECT_EQ(choice->getValue(5), 4);
  fakeNow = 5000;
  w->setVisibleInView(2, true);
  EXPECT_FALSE(w->visible.test(2));  // answered at once
  choice->setValue(0);               // "Warn me"
  // The sync works in the other direction too: a choice set back to 0 clears the remembered
  // answer, so the next showing stays open.
  w->syncAnswer();
  EXPECT_EQ(w->selectedAnswer, nullptr);
  w->setVisibleInView(2, true);
  EXPECT_TRUE(w->visible.test(2));
}

TEST_F(WarningsTest, QuestionButtonsAndPresses) {
  PEnum* choice = makeChoice(601);
  auto* q = add(new PQuestion(model.get(), 8, 8, 700, choice, "Bands", "Reset?"));
  // A question starts with one answer and its choice withdrawn. A plain button changes neither;
  // the first answer button adds the second answer and makes the choice available.
  EXPECT_FALSE(choice->available);
  ASSERT_EQ(q->answers.count(), 1);
  pressed = 0;
  q->addButton("Yes", false, false, countWarningPress, nullptr, 3);
  q->addAnswerButton("Yes, and don't ask again", "Always set to default", countWarningPress,
                     nullptr, 7, false);
  EXPECT_TRUE(choice->available);
  EXPECT_EQ(q->answers.count(), 2);
  EXPECT_STREQ(q->answers.item(1).key(), "7");
  // Reading one past the last answer throws instead of returning a stand-by item.
  EXPECT_THROW(q->answers.item(2), std::out_of_range);

  q->setVisibleInView(1, true);
  EXPECT_EQ(press(q, 1, {99}), 0);  // names no button
  EXPECT_TRUE(q->visible.test(1));
  EXPECT_EQ(press(q, 1, {0}), 1);  // no default: only hides
  EXPECT_FALSE(q->visible.test(1));
  EXPECT_EQ(pressed, 0);
  q->setVisibleInView(1, true);
  // A press names a button by its value, here the 7 given to addAnswerButton, and the same number
  // becomes the remembered answer.
  EXPECT_EQ(press(q, 1, {7}), 1);
  EXPECT_EQ(pressed, 1);
  q->syncAnswer();
  EXPECT_EQ(choice->getValue(5), 7);
}

// A view answers only a question it shows: a record from a view that never
// showed it (or from a hidden, unavailable or already answered question)
// presses nothing.
TEST_F(WarningsTest, AViewAnswersOnlyAQuestionItShows) {
  auto* q = add(new PQuestion(model.get(), 8, 8, 700, nullptr, "Stop", "Really?"));
  q->addButton("Yes", false, false, countWarningPress, nullptr, 3);
  PWarning* w = makeWarning(500, nullptr, false);
  pressed = 0;
  EXPECT_EQ(press(q, 1, {3}), 0) << "shown nowhere";
  q->setVisibleInView(1, true);
  w->setVisibleInView(1, true);
  EXPECT_EQ(press(q, 2, {3}), 0) << "shown in another view";
  EXPECT_EQ(press(w, 2, {0, 0}), 0);
  // For setVisibleInView -1 means all views, but as the sender of a press it matches none, even
  // while view 1 shows the question.
  EXPECT_EQ(press(q, -1, {3}), 0) << "no view";
  EXPECT_EQ(pressed, 0);
  EXPECT_TRUE(q->visible.test(1));
  EXPECT_TRUE(w->visible.test(1));
  q->setAvailable(false);
  EXPECT_EQ(press(q, 1, {3}), 0) << "unavailable";
  // Making it available again is enough: the question was not shown anew, yet view 1 may answer
  // it.
  q->setAvailable(true);
  EXPECT_EQ(press(q, 1, {3}), 1);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(press(q, 1, {3}), 0) << "answered: no longer shown";
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(press(w, 1, {0, 0}), 1);
  EXPECT_FALSE(w->visible.test(1));
}

TEST_F(WarningsTest, QuestionRecordCarriesMessageAndButtons) {
  auto* q = add(new PQuestion(model.get(), 8, 8, 700, nullptr, "T", "Abc"));
  q->addButton("OK", false, true, nullptr, nullptr, -2);
  RemoteRequest request;
  request.view = 2;
  int16_t out[64];
  int32_t pos = 0;
  q->appendChangedValue(&request, nullptr, out, &pos);
  std::vector<int16_t> words(out, out + pos);
  // Text is packed two characters to a word, the first in the high byte, after its length: "Abc"
  // is 3, 0x4162, 0x6300 with a zero filling the odd place, and "OK" is 2, 0x4F4B. The -2 is the
  // button's value.
  std::vector<int16_t> expected = {3, 0x4162, 0x6300, 1, 0, 2, 0x4F4B, -2, -1};
  EXPECT_EQ(words, expected);
  pos = 0;
  // The first call settled the change for this view, so a second one adds no words.
  q->appendChangedValue(&request, nullptr, out, &pos);
  EXPECT_EQ(pos, 0);
}

TEST_F(WarningsTest, SetMessageTranslatesAndReportsChange) {
  PWarning* w = makeWarning(500, nullptr, false);
  // The table holds patterns: 3 and 12 fill {0} and {1}, and the translation may put them in
  // another order.
  model->translations["Band {0} of {1}"] = "{1}: Band {0}";
  EXPECT_TRUE(w->setMessage("Band 3 of 12"));
  EXPECT_EQ(w->message, "12: Band 3");
  // A repeat counts as no change although the stored text, "12: Band 3", differs from the
  // argument.
  EXPECT_FALSE(w->setMessage("Band 3 of 12"));
}

}  // namespace

namespace {

TEST_F(WarningsTest, ModelTranslatesAndExportsTheButtonList) {
  makeWarning(500, nullptr, false);
  auto* q = add(new PQuestion(model.get(), 8, 8, 700, nullptr, "T", "M"));
  q->addButton("Reset", false, true, countWarningPress, nullptr, 3);
  std::string folder = testing::TempDir();
  {
    // The inner block closes the file, so its text is written out before loadTranslation reads it.
    std::ofstream file(folder + "/Buttons.qll");
    file << "Close = Fermer\n";
  }
  model->loadTranslation(folder.c_str(), "Buttons");
  EXPECT_STREQ(session.buttonList[0]->label, "Fermer");
  EXPECT_STREQ(session.buttonList[1]->label, "Reset");

  model->exportTranslations(folder.c_str(), nullptr);
  std::ifstream file(folder + "/Export.qll");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Labels are padded to 194 columns: five letters and 189 spaces, then the equals sign. A label
  // without a translation gets the same line with nothing after it.
  EXPECT_NE(all.find("Close" + std::string(194 - 5, ' ') + "= Fermer\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Reset" + std::string(194 - 5, ' ') + "= \n"), std::string::npos) << all;
  // A label exported once is not written again.
  EXPECT_EQ(all.find("Close", all.find("Close") + 1), std::string::npos);
  // Export re-applies the table: the label keeps its translation.
  EXPECT_STREQ(session.buttonList[0]->label, "Fermer");
}

}  // namespace

}  // namespace quillon
