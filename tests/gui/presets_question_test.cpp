/*
 * Checks that a question panel and the model question behind it stay in step, both when an answer
 * button is pressed and when the panel is closed. Each test takes a question already shown in view
 * 0, places a panel on it, then reads the outcome from the question's visible bit and
 * selectedAnswer. The closing test reuses one question for three cases, so it sets the state again
 * between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui/widgets/presets/question_panel.h"
#include "params/messages/warnings.h"
#include "params/texts/utf.h"
#include "widgets_model_world.h"

namespace quillon {
namespace {

struct QuestionWorld : widgets_test::ModelWorld {
  // A question of the default model with at least two answers, shown in
  // the window's view.
  PQuestion* question() {
    for (int32_t i = 0; i < model->count(); ++i) {
      Parameter* p = model->at(i);
      // The kind is tested first because the static_cast is valid only for a question; && keeps it
      // from running on other parameters.
      if (p->kind == TYPE_QUESTION && static_cast<PQuestion*>(p)->buttons.size() >= 2) {
        auto* q = static_cast<PQuestion*>(p);
        q->selectedAnswer = nullptr;
        q->setVisibleInView(0, true);
        return q;
      }
    }
    return nullptr;
  }
  static void choose(LabeledButton& button) { button.action.function(button.action.argument, 0); }
  static std::u32string caption(LabeledButton& button) {
    return static_cast<TextWidget*>(button.label)->text;
  }
};

TEST(QuestionPanel, OneButtonPerAnswerInOrderAndAnAnswerIsRecorded) {
  QuestionWorld w;
  PQuestion* q = w.question();
  ASSERT_NE(q, nullptr);
  auto& panel = w.place<QuestionPanel>({0, 0}, q);
  ASSERT_EQ(panel.answerButtons.size(), q->buttons.size());
  for (size_t i = 0; i < q->buttons.size(); ++i) {
    std::u32string expected;
    assignUtf8(expected, q->buttons[i]->label, false);
    EXPECT_EQ(QuestionWorld::caption(*panel.answerButtons[i]), expected) << i;
  }
  WarningButton* last = q->buttons.back().get();
  // The selectedAnswer check below counts on this flag, so it is set here whatever the model gave
  // the answer.
  last->selects = true;
  QuestionWorld::choose(*panel.answerButtons.back());
  EXPECT_FALSE(q->visible.test(0));
  EXPECT_EQ(q->selectedAnswer, last);

  // New texts reach the buttons on the next state change.
  std::strncpy(q->buttons[0]->label, "Other words", sizeof q->buttons[0]->label - 1);
  panel.refreshValue();
  EXPECT_EQ(QuestionWorld::caption(*panel.answerButtons[0]), U"Other words");
}

TEST(QuestionPanel, ClosingDismissesOrPicksTheDefaultAnswer) {
  QuestionWorld w;
  PQuestion* q = w.question();
  ASSERT_NE(q, nullptr);
  auto& panel = w.place<QuestionPanel>({0, 0}, q);
  // With code 0 closing hides the question and records no answer, unlike the unmatched code -9999
  // further down.
  q->defaultCode = 0;
  EXPECT_EQ(panel.close(), 1);
  EXPECT_FALSE(q->visible.test(0));
  EXPECT_EQ(q->selectedAnswer, nullptr);

  // The second answer, recorded when chosen.
  WarningButton* chosen = q->buttons[1].get();
  chosen->selects = true;
  // The close above cleared the visible bit; without showing the question again the next check
  // would pass trivially.
  q->setVisibleInView(0, true);
  q->defaultCode = chosen->code;
  EXPECT_EQ(panel.close(), 1);
  EXPECT_FALSE(q->visible.test(0));
  EXPECT_EQ(q->selectedAnswer, chosen);

  // A default that names no answer changes nothing.
  q->selectedAnswer = nullptr;
  q->setVisibleInView(0, true);
  q->defaultCode = -9999;
  // Still returns 1 though the question stays visible, so the result does not tell whether it was
  // dismissed.
  EXPECT_EQ(panel.close(), 1);
  EXPECT_TRUE(q->visible.test(0));
  EXPECT_EQ(q->selectedAnswer, nullptr);
}

}  // namespace
}  // namespace quillon
