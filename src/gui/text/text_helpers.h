#pragma once

#include <string>
#include <string_view>

#include "gui/text/text_widget.h"
#include "params/texts/utf.h"

namespace quillon {

// Small helpers several units share to put a text into a text widget.

// Shows a UTF-8 text (a parameter name's length at most).
inline void setUtf8(TextWidget& text, const char* utf8) {
  std::u32string wide;
  utf8ToUtf32String(wide, utf8);
  text.setText(wide);  // re-wraps and notifies only when it differs
}

// Sets a text and re-measures it when it changed.
inline void showText(TextWidget& text, std::u32string_view value) {
  if (text.text == value) return;
  text.setText(value);
  text.requestRemeasure();
}

}  // namespace quillon
