#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillon {

enum class IconStyle : uint8_t { solid, regular, brands };

struct IconName {
  IconStyle style;
  const char* name;
  int32_t codePoint;
};

// Every icon name the interface structure may use, per style (the rows of
// icon_names.inc, made by tools/fonts/make_icon_names.py).
std::span<const IconName> iconNames();

// Code point of name in a style's table (a leading "fa-" is ignored), or 0.
int32_t iconCodePoint(IconStyle style, std::string_view name);

// The font slot of a caption text style, and the same with the icon face
// flags: style 0 takes the brands slot (16) with the large flag, the regular
// slot (13) with the small flag, else base + 14.
int32_t fontSlotForStyle(int32_t textStyle, int32_t base);
int32_t fontSlotForStyleEx(int32_t textStyle, int32_t base, bool smallFlag, bool largeFlag);

struct IconSpec {
  uint8_t found = 0;      // the text was not empty
  int32_t fontSlot = -1;  // -1: not set
  int32_t codePoint = 0;  // 0: no such style or name
};

// Reads "<style word> <name>" (such as "fas house" or "fas fa-house") into
// the icon face's font slot for text style `style` and the code point.
void parseIconSpec(IconSpec& result, std::string_view text, int32_t style);

}  // namespace quillon
