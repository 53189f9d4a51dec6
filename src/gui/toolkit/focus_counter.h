#pragma once

#include <cstdint>

namespace quillon {

class TextWidget;

// A page's keyboard-focus counter: the focused widget's position among the
// page's focusable widgets and their total, shown in a label as "3/12",
// or as the total alone ("12") while no widget there has the focus.
struct FocusCounter {
  int32_t position = 0;
  int32_t total = 0;  // kept by the page
  TextWidget* label = nullptr;

  // Stores the position and, when the page has focusable widgets, shows
  // it. True when the label's text changed.
  bool show(int32_t newPosition);
};

}  // namespace quillon
