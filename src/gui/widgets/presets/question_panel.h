#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class PQuestion;
class WarningButton;

// A question (kind 32): its title with a close icon, the question text and
// one button per answer, in the answers' order. An answer button presses
// that answer for view 0; closing picks the question's default answer, or
// dismisses the question without one when it has none.
class QuestionPanel : public BoxLayout, public QuietListener {
 public:
  QuestionPanel(WidgetContext* context, Parameter* question);
  ~QuestionPanel() override;

  // The bound item when it is a question, else null.
  Parameter* parameter() override;
  // An answer kept while the passes were busy is pressed first.
  void refreshValue() override;
  void refreshData() override { updateAnswers(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  // Relabels the answer buttons from the answers' current texts.
  void updateAnswers();
  // The close icon and the page's hiding: always handled.
  int close();

  BoxLayout header;
  TextWidget title;
  SimpleLabel closeIcon;
  TextWidget text;
  std::vector<std::unique_ptr<LabeledButton>> answerButtons;

  static constexpr char32_t kCloseGlyph = 0xF00D;
  static constexpr int32_t kMinTextChars = 23;

 private:
  PQuestion* question();

 public:
  // Presses an answer for view 0 when the passes are free, else keeps it
  // for a later frame.
  void press(WarningButton* answer);

 private:
  Parameter* item_;
  std::vector<std::pair<QuestionPanel*, WarningButton*>> targets_;
  WarningButton* waitingAnswer_ = nullptr;
  ParamBinding binding;
};

}  // namespace quillon
