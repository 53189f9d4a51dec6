/*
 * Finds a font's built-in index by comparing its file name, case-sensitively and in full, with the
 * names in table order.
 */
#include "gui/fonts/builtin_fonts.h"

namespace quillon {

int builtinFontIndex(std::string_view fileName) {
  static constexpr std::string_view kNames[9] = {
      "Consolas.ttf",        "fas.otf",     "fab.otf",      "far.otf", "leelawadee.ttf",
      "leelawadee-bold.ttf", "segoeui.ttf", "segoeuib.ttf", "lcd.ttf"};
  for (int i = 0; i < 9; ++i) {
    if (kNames[i] == fileName) return i;
  }
  return -1;
}

}  // namespace quillon
