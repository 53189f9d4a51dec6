/*
 * Checks the icon name table for duplicates, fixed counts and known code points, then against the
 * fonts, where each code point needs a glyph in the face of its style. The later tests cover how a
 * text such as "fas plus" becomes a font slot and a code point. The numeric value of IconStyle
 * serves as an array index throughout: 0 solid, 1 regular, 2 brands.
 */
#include "gui/text/icon_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "font_fixture.h"

namespace quillon {
namespace {

TEST(IconNames, TablesHoldTheNamesOfEachStyle) {
  int counts[3] = {0, 0, 0};
  std::set<std::pair<int, std::string>> seen;
  for (const IconName& icon : iconNames()) {
    ++counts[static_cast<int>(icon.style)];
    // The key pairs style and name, so notdef may stand in both the solid and the regular table,
    // while a repeat within one style makes insert return false.
    EXPECT_TRUE(seen.insert({static_cast<int>(icon.style), icon.name}).second) << icon.name;
  }
  // Exact totals, so adding or removing a name means changing the count of its style here too.
  EXPECT_EQ(counts[0], 115);
  EXPECT_EQ(counts[1], 4);
  EXPECT_EQ(counts[2], 2);
  // Code points the interface relies on, as the icon set assigns them.
  const std::tuple<IconStyle, const char*, int32_t> telling[] = {
      {IconStyle::solid, "plus", 0x2B},
      {IconStyle::solid, "period", 0x2E},
      {IconStyle::solid, "exclamation", 0x21},
      {IconStyle::solid, "xmark", 0xF00D},
      {IconStyle::solid, "power-off", 0xF011},
      {IconStyle::solid, "gear", 0xF013},
      {IconStyle::solid, "eye", 0xF06E},
      {IconStyle::solid, "rss", 0xF09E},
      {IconStyle::solid, "copy", 0xF0C5},
      {IconStyle::solid, "bars", 0xF0C9},
      {IconStyle::solid, "ellipsis", 0xF141},
      {IconStyle::solid, "notdef", 0xE1FE},
      {IconStyle::solid, "filter-list", 0xE17C},
      {IconStyle::solid, "trash-can-clock", 0xE2AA},
      {IconStyle::solid, "play-pause", 0xE22F},
      {IconStyle::solid, "waveform", 0xF8F1},
      {IconStyle::solid, "0", 0x30},
      {IconStyle::solid, "9", 0x39},
      {IconStyle::solid, "gauge-high", 0xF625},
      {IconStyle::regular, "eraser", 0xF12D},
      {IconStyle::regular, "notdef", 0xE1FE},
      {IconStyle::regular, "square", 0xF0C8},
      {IconStyle::regular, "square-minus", 0xF146},
      {IconStyle::brands, "square-facebook", 0xF082},
      {IconStyle::brands, "square-twitter", 0xF081}};
  for (const auto& [style, name, code] : telling)
    EXPECT_EQ(iconCodePoint(style, name), code) << name;
}

TEST(IconNames, EveryCodePointHasAGlyphInItsFace) {
  // Solid, regular and brands: faces 4, 5 and 6, the primary faces of slots
  // 14, 13 and 16.
  FontSet& fonts = sharedFontSet();
  // The order must follow the values of IconStyle, because the loop below picks the face by them.
  FT_Face faces[3] = {fonts.cache(14).face, fonts.cache(13).face, fonts.cache(16).face};
  for (const IconName& icon : iconNames()) {
    EXPECT_NE(FT_Get_Char_Index(faces[static_cast<int>(icon.style)], icon.codePoint), 0u)
        << icon.name << " U+" << std::hex << icon.codePoint;
  }
  // Rendered, not only mapped: the aliases added at build time draw ink.
  for (int32_t code : {0x2E, 0xE17C, 0xE2AA, 0xE22F, 0xF8F1, 0xF347, 0xF34B, 0xF519}) {
    const Glyph* g = fonts.cache(14).glyphFor(code);
    EXPECT_NE(g->bitmap.coverage, nullptr) << std::hex << code;
    // A glyph with ink from some other face would pass the check above; this one ties it to the
    // slot's primary face.
    EXPECT_EQ(g->face, fonts.cache(14).face) << std::hex << code;
  }
  EXPECT_NE(fonts.cache(13).glyphFor(0xF12D)->bitmap.coverage, nullptr);
}

TEST(IconNames, ParseIconSpec) {
  struct Case {
    const char* text;
    int32_t style;
    uint8_t found;
    int32_t slot;
    int32_t code;
  };
  // Style word and caption style pick the slot together: fas gives 15 in style 0 but 21 in style
  // 2. The slot is set even when the name is not found and the code stays 0. A leading fa- makes
  // no difference: fa-house and house both give 0xF015.
  const Case cases[] = {
      {"far square", 0, 1, 13, 0xF0C8},
      {"fas square", 0, 1, 15, 0xF0C8},
      {"fab square-twitter", 0, 1, 16, 0xF081},
      {"fas plus", 0, 1, 15, 0x2B},
      {"fas fa-house", 0, 1, 15, 0xF015},
      {"fas house", 2, 1, 21, 0xF015},
      {"far square", 3, 1, 18, 0xF0C8},
      {"fas", 0, 1, -1, 0},         // one word: only found
      {"", 0, 0, -1, 0},            // empty: nothing
      {"fas  house", 0, 1, 15, 0},  // two blanks: the name is the empty word
      {"fas no-such-icon", 0, 1, 15, 0},
      {"fa house", 0, 1, 15, 0},   // no such style word
      {"far house", 0, 1, 13, 0},  // not in the regular table
  };
  for (const Case& c : cases) {
    IconSpec result;
    parseIconSpec(result, c.text, c.style);
    EXPECT_EQ(result.found, c.found) << c.text;
    EXPECT_EQ(result.fontSlot, c.slot) << c.text;
    EXPECT_EQ(result.codePoint, c.code) << c.text;
  }
}

TEST(IconNames, FontSlotsOfCaptionStyles) {
  // In style 0 the two flags lead to the slots that fab, far and fas get from the parser: 16, 13
  // and 15.
  EXPECT_EQ(fontSlotForStyleEx(0, 1, true, true), 16);
  EXPECT_EQ(fontSlotForStyleEx(0, 1, true, false), 13);
  EXPECT_EQ(fontSlotForStyleEx(0, 1, false, false), 15);
  EXPECT_EQ(fontSlotForStyleEx(1, 1, true, true), 15);
  const std::pair<int32_t, int32_t> plain[] = {{0, 14}, {2, 21}, {3, 18}, {4, 19}, {7, 15}};
  for (auto [style, slot] : plain) EXPECT_EQ(fontSlotForStyle(style, 0), slot) << style;
}

}  // namespace
}  // namespace quillon
