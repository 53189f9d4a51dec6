/*
 * Hands a search to a control's caption and makes the control focusable only while that search is
 * active and non-empty.
 */
#include "gui/toolkit/search_marking.h"

#include "gui/text/text_widget.h"
#include "params/texts/utf.h"

namespace quillon {

void markSearchMatches(Widget& widget, TextWidget* caption, std::u32string_view text,
                       int32_t flags) {
  if (caption != nullptr) caption->findText(text, flags);
  const uint8_t now = (flags & 1) != 0 && !text.empty() ? 1 : 0;
  // An unchanged flag returns early, so updateFocusability runs only when focusability flips.
  if (now == widget.focusable) return;
  widget.focusable = now;
  widget.updateFocusability();
}

std::u32string searchTextOf(std::string_view utf8) {
  std::u32string out;
  if (!utf8.empty()) utf8ToUtf32(out, utf8.data(), utf8.size(), true);
  return out;
}

}  // namespace quillon
