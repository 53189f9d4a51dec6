#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "gui/toolkit/button.h"

namespace quillon {

class SimpleLabel;
class TextWidget;

// The back or forward arrow of the navigation bar: an icon button whose
// hover look also shows the window's tooltip naming its keyboard shortcut,
// at the pointer when the pointer hovers it, beside the button when the
// keyboard moved the hover there. Disabled (at an end of the history) it
// shows neither.
class NavigationArrowButton : public LabeledButton {
 public:
  static constexpr char32_t kBackGlyph = 0xF060;
  static constexpr char32_t kForwardGlyph = 0xF061;
  // The icon style of the arrows.
  static constexpr int32_t kIconStyle = 21;

  NavigationArrowButton(WidgetContext* context, bool isForward, ButtonAction action);
  ~NavigationArrowButton() override;

  void updateHoverState() override;
  // The caption marks the search text; the button is focusable while a
  // search runs.
  void setFocusable(std::string_view query, bool match) override;

  // The tooltip texts: "Previous page (Alt + Left)", "Next page (Alt + Right)".
  static std::u32string_view tooltipText(bool isForward);

  std::unique_ptr<SimpleLabel> iconPart;
  std::unique_ptr<TextWidget> caption;
  uint8_t isForward;
};

}  // namespace quillon
