/*
 * Maps icon names to code points and text styles to font slots; parseIconSpec splits a two-word
 * spec and uses both lookups to fill an IconSpec.
 */
#include "gui/text/icon_names.h"

namespace quillon {

namespace {

constexpr IconName kIconNames[] = {
#include "gui/text/icon_names.inc"
};

struct StyleWord {
  std::string_view word;
  IconStyle style;
};
constexpr StyleWord kStyleWords[] = {
    {"fas", IconStyle::solid}, {"far", IconStyle::regular}, {"fab", IconStyle::brands}};

}  // namespace

std::span<const IconName> iconNames() { return kIconNames; }

int32_t iconCodePoint(IconStyle style, std::string_view name) {
  if (name.starts_with("fa-")) name.remove_prefix(3);
  for (const IconName& icon : kIconNames) {
    if (icon.style == style && name == icon.name) return icon.codePoint;
  }
  return 0;
}

int32_t fontSlotForStyle(int32_t textStyle, int32_t base) {
  return fontSlotForStyleEx(textStyle, base, false, false);
}

int32_t fontSlotForStyleEx(int32_t textStyle, int32_t base, bool smallFlag, bool largeFlag) {
  switch (textStyle) {
    case 0:
      // The large flag wins when both are set.
      return largeFlag ? 16 : smallFlag ? 13 : base + 14;
    case 2:
      return 21;
    case 3:
      return 18;
    case 4:
      return 19;
    default:
      return 15;
  }
}

void parseIconSpec(IconSpec& result, std::string_view text, int32_t style) {
  result.found = !text.empty();
  if (text.empty()) return;
  const size_t blank = text.find(' ');
  // A single word counts as found but leaves the slot and code point as the caller set them.
  if (blank == std::string_view::npos) return;
  const std::string_view first = text.substr(0, blank);
  std::string_view second = text.substr(blank + 1);
  // Text after a further blank is dropped: "fas house big" looks up "house".
  second = second.substr(0, second.find(' '));
  // The slot is set even for an unknown style word, whose code point stays 0.
  result.fontSlot = fontSlotForStyleEx(style, 1, first == "far", first == "fab");
  result.codePoint = 0;
  for (const StyleWord& s : kStyleWords) {
    if (s.word == first) {
      result.codePoint = iconCodePoint(s.style, second);
      break;
    }
  }
}

}  // namespace quillon
