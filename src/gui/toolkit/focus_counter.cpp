#include "gui/toolkit/focus_counter.h"

#include <cstdio>
#include <string>

#include "gui/text/text_widget.h"

namespace quillon {

bool FocusCounter::show(int32_t newPosition) {
  position = newPosition;
  if (total <= 0 || label == nullptr) return false;
  char text[32];
  if (position >= 1) {
    std::snprintf(text, sizeof text, "%d/%d", position, total);
  } else {
    std::snprintf(text, sizeof text, "%d", total);
  }
  const std::u32string shown(text, text + std::char_traits<char>::length(text));
  if (shown == label->text) return false;
  label->setText(shown);
  return true;
}

}  // namespace quillon
