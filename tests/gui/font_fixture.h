#pragma once

#include "gui/fonts/font_set.h"

namespace quillon {

// One font set with the built-in faces, laid out at 96 DPI, shared by the
// tests that only read it (a fresh one costs 22 x 128 rendered glyphs).
inline FontSet& sharedFontSet() {
  static FontSet* fonts = [] {
    auto* f = new FontSet("/nonexistent-font-folder/");
    f->relayout();
    return f;
  }();
  return *fonts;
}

}  // namespace quillon
