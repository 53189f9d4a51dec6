#pragma once

// The texts of a question or a warning notice follow the item's title and
// message strings; the warning notice (kind 42) adds its Close button and,
// when the warning offers it, the "don't show again" check button.

#include <cstdint>
#include <string>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/presets/question_panel.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class WarningButton;

class PWarning;
class PWarningBase;

// Shows `source` (UTF-8) in `text` with its line breaks (LF, CR LF and a
// lone CR each start a line). The text first gets room for the string's
// whole capacity, so a string that grew needs no second layout. True when
// the shown text changed; the text is then re-measured.
bool showNoticeText(TextWidget& text, const std::string& source);

// The question widget of a page cell (kind 32): the question panel whose
// title and message follow the item's caption and value changes.
class QuestionWidget : public QuestionPanel {
 public:
  QuestionWidget(WidgetContext* context, Parameter* question);

  void refreshCaption() override { refreshTitle(); }
  void refreshValue() override;
  // The panel shows itself when its question is shown in the view.
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  bool refreshTitle();
  bool refreshMessage();
};

// A notice panel bound to a warning item (kinds 42 and 43): its title and
// its message.
class WarningNoticeBase : public BoxLayout, public QuietListener {
 public:
  // Binds at once unless a derived notice binds once it is complete.
  WarningNoticeBase(WidgetContext* context, Parameter* warning, bool attachNow = true);
  ~WarningNoticeBase() override;

  // The bound item when it is a warning (kind 42 or 43), else null.
  Parameter* parameter() override;
  void refreshCaption() override { refreshTitle(); }
  // An answer kept while the passes were busy is pressed first.
  void refreshValue() override;
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override;

  virtual bool refreshTitle();
  bool refreshMessage();
  // The notice's action: closes the warning in the local view, as the
  // browser's Close does; always handled.
  virtual int onClick();

  TextWidget title;
  TextWidget message;

 protected:
  PWarningBase* warning();
  Parameter* item_;
  // The default answer of a click while the passes were busy.
  WarningButton* waitingAnswer_ = nullptr;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// The notice of a pop-up warning (kind 42): title, message, the Close
// button and, when the warning offers it, the check button that closes it
// for good.
class WarningNotice : public WarningNoticeBase {
 public:
  WarningNotice(WidgetContext* context, Parameter* warning);
  ~WarningNotice() override;

  bool refreshTitle() override;
  int onClick() override;
  void toggleCheck();

  // Shown only when the warning offers answers.
  std::unique_ptr<LabeledButton> checkButton;
  LabeledButton actionButton;
  std::u32string checkLabel;
  uint8_t checked = 0;

 private:
  PWarning* pwarning();
};

}  // namespace quillon
