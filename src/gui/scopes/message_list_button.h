#pragma once

// The message list of the instance in the window: a drop-down button that
// shows a warning glyph and the number of current messages, and whose popup
// lists the messages, each with a close part, above a "Clear all messages"
// button (or the text of the empty list).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"
#include "gui/toolkit/drop_down_button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class CorvaneKoekErrorButton;
class PCorvaneKoekError;

// "%d" of a translated count text replaced by n and "%%" by "%"; any other
// conversion is kept as text, so a translation can never make the
// formatting read an argument that is not there.
std::string formatMessageCount(const char* format, int32_t n);

// One entry of the list: the message, its repeat count from 2 on, and the
// close part that dismisses it.
class CorvaneKoekErrorRow : public BoxLayout {
 public:
  CorvaneKoekErrorRow(WidgetContext* context, CorvaneKoekErrorButton& owner, int32_t index);
  ~CorvaneKoekErrorRow() override;

  // The activation keys on the close part: dismisses while the close part
  // holds the hover; not handled otherwise.
  int onActivate();
  // A press on the close part takes the hover and dismisses.
  int onPress();
  // Dismisses the row's entry: 0 while the hover is not active, 1 else
  // (also when the entry was already free).
  int dismiss();

  CorvaneKoekErrorButton& owner;
  int32_t index;
  TextWidget text;
  TextWidget count;
  SimpleLabel closePart;
};

class CorvaneKoekErrorButton : public DropDownButton, public QuietListener {
 public:
  CorvaneKoekErrorButton(WidgetContext* context, Parameter* parameter);
  ~CorvaneKoekErrorButton() override;

  // The bound item when it is the message list (kind 39), else null.
  Parameter* parameter() override;
  void refreshCaption() override { refreshTexts(); }
  void refreshValue() override { refreshRows(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  bool updateLayout() override;

  // The count text on the face, the empty-list text and the clear label.
  void refreshTexts();
  // One shown row per entry in use, then the texts.
  void refreshRows();
  // The widest of list, clear button and empty text; at most twice the
  // size unit of the button's frame when it has one.
  int32_t popupWidth();
  // Dismisses every message; 0 when there was none.
  int clearAllMessages();

  PCorvaneKoekError* list();

  static constexpr char32_t kWarningGlyph = 0xF071;
  static constexpr char32_t kCloseGlyph = 0xF00D;

  BoxLayout messageList;
  TextWidget emptyText;
  LabeledButton clearButton;
  std::vector<std::unique_ptr<CorvaneKoekErrorRow>> rows;
  int32_t shownCount = 0;
  int32_t lastPopupWidth = 0;
  // The least width of the face: the popup content's, up to the limit.
  int32_t innerWidth = 0;
  // The size unit of the button's frame look (0: none, no limit).
  int32_t sizeUnit = 0;

 private:
  Parameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
