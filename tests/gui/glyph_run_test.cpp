/*
 * Checks text layout and drawing against results worked out apart from the run: widths from
 * lineWidth, pixels from a second drawing or from the blend rule spelled out per channel.
 * Characters pass through a LayoutCursor, which carries pen, line top and entry index between
 * calls, into a run's entries; draw then paints those entries into memory held by FilledCanvas. A
 * fresh cursor starts a new layout of the same run, and truncate has to follow it to drop
 * leftovers of a longer text. The zoom test changes font state and therefore builds its own
 * FontSet instead of using the shared one.
 */
#include "gui/text/glyph_run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "gui/draw/canvas.h"
#include "gui/text/number_label_cache.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::lineWidth;

std::u32string codes(const GlyphRun& run) {
  std::u32string s;
  for (const RunEntry& e : run.entries) s += static_cast<char32_t>(e.code);
  return s;
}

// Lays out the text from a fresh cursor but keeps the run's old entries, so a second call
// exercises their reuse. The cut at cursor.index removes what a longer earlier text left: "Limbo"
// after "Limiter" goes from 7 entries to 5. The cursor's widest covers finished lines only, so the
// pen of the last line is compared with it too.
int32_t layOut(GlyphRun& run, std::u32string_view text) {
  LayoutCursor cursor;
  cursor.cache = run.cache;
  for (char32_t ch : text) run.appendGlyph(ch, cursor);
  run.truncate(static_cast<size_t>(cursor.index));
  return std::max(cursor.widest, cursor.penX);
}

// The canvas points into data, so the object must stay where it was built while it is drawn on; a
// copy's canvas would still address the first object's pixels. The clip lists the x range before
// the y range.
struct FilledCanvas {
  FilledCanvas(int32_t w, int32_t h, uint32_t fill)
      : width(w), height(h), data(size_t(w) * h, fill) {
    canvas.pixels = data.data();
    canvas.stride = w;
    canvas.clip = {0, w, 0, h};
  }
  int32_t width, height;
  std::vector<uint32_t> data;
  Canvas canvas;
};

TEST(GlyphRun, LayoutSumsAdvancesAndKerning) {
  GlyphCache& c = sharedFontSet().cache(7);
  GlyphRun run(&c);
  const std::u32string text = U"Tomato Yoga";
  EXPECT_EQ(layOut(run, text), lineWidth(c, text));
  // Proves that the font kerns "To" tighter than its two advances. Without this, the width check
  // above could pass with kerning ignored on both sides.
  EXPECT_LT(lineWidth(c, U"To"), c.direct['T']->advance + c.direct['o']->advance);
  ASSERT_EQ(run.entries.size(), text.size());
  // An entry's penX is the pen after its glyph, so entry 1 holds the width of both "T" and "o".
  EXPECT_EQ(run.entries[1].penX, lineWidth(c, U"To"));
}

TEST(GlyphRun, MaskLaysOutAndDrawsBullets) {
  GlyphCache& c = sharedFontSet().cache(3);
  GlyphRun masked(&c);
  masked.mask = 1;
  masked.colour = 0xFF000000;
  EXPECT_EQ(layOut(masked, U"abc"), lineWidth(c, U"\u2022\u2022\u2022"));
  EXPECT_EQ(codes(masked), U"abc");  // the text itself is kept
  GlyphRun bullets(&c);
  bullets.colour = 0xFF000000;
  layOut(bullets, U"\u2022\u2022\u2022");
  FilledCanvas a(60, 30, 0xFFFFFFFF), b(60, 30, 0xFFFFFFFF);
  masked.draw(a.canvas, 2, 2);
  bullets.draw(b.canvas, 2, 2);
  EXPECT_EQ(a.data, b.data);
  // Guards the comparison above, which two blank canvases would also pass.
  EXPECT_NE(a.data, FilledCanvas(60, 30, 0xFFFFFFFF).data);
}

TEST(GlyphRun, LineBreaks) {
  GlyphCache& c = sharedFontSet().cache(3);
  GlyphRun run(&c);
  LayoutCursor cursor;
  cursor.cache = &c;
  // A break as the very first character moves down one line and leaves widest at 0, since the line
  // it ends is empty.
  run.appendGlyph(10, cursor);
  EXPECT_EQ(cursor.lineTop, c.lineHeight);
  EXPECT_EQ(cursor.widest, 0);
  EXPECT_EQ(cursor.penX, 0);
  for (char32_t ch : std::u32string(U"wide line\nab")) run.appendGlyph(ch, cursor);
  EXPECT_EQ(cursor.widest, lineWidth(c, U"wide line"));
  // The same cursor has now seen two breaks, the lone one above and the one inside the text, hence
  // two line heights.
  EXPECT_EQ(cursor.lineTop, 2 * c.lineHeight);
  EXPECT_EQ(cursor.penX, lineWidth(c, U"ab"));  // no kerning across the break
}

TEST(GlyphRun, UnchangedTextKeepsEntriesAndAChangeCutsThere) {
  GlyphCache& c = sharedFontSet().cache(3);
  GlyphRun run(&c);
  layOut(run, U"Limiter");
  for (RunEntry& e : run.entries) e.highlighted = 1;  // marks the entries kept
  layOut(run, U"Limiter");
  for (const RunEntry& e : run.entries) EXPECT_EQ(e.highlighted, 1);
  layOut(run, U"Limbo");
  ASSERT_EQ(codes(run), U"Limbo");
  // "Limiter" and "Limbo" share "Lim", so entries 0 to 2 keep their mark. Entries 3 and 4 are laid
  // out anew and come back unmarked, although "Limiter" had entries at those places.
  const uint8_t kept[5] = {1, 1, 1, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run.entries[i].highlighted, kept[i]) << i;
  // The new entries carry on from the pen of the last kept one, so the final pen equals a layout
  // from scratch.
  EXPECT_EQ(run.entries[4].penX, lineWidth(c, U"Limbo"));
}

TEST(GlyphRun, MeasureOnlyLeavesTheRunAlone) {
  GlyphCache& c = sharedFontSet().cache(3);
  GlyphRun run(&c);
  layOut(run, U"abc");
  LayoutCursor cursor;
  cursor.cache = &c;
  // The cursor still advances, to index 4 here, while the run keeps its three entries. That makes
  // it possible to measure a text without losing the layout in place.
  cursor.measureOnly = 1;
  for (char32_t ch : std::u32string(U"xyz!")) run.appendGlyph(ch, cursor);
  EXPECT_EQ(codes(run), U"abc");
  EXPECT_EQ(cursor.penX, lineWidth(c, U"xyz!"));
  EXPECT_EQ(cursor.index, 4);
}

TEST(GlyphRun, WordsBreakLines) {
  GlyphCache& c = sharedFontSet().cache(3);
  const std::u32string text = U"Gain reduction";
  const int32_t gain = lineWidth(c, U"Gain");
  const int32_t whole = lineWidth(c, text);
  struct Case {
    const char* name;
    int32_t maxWidth;
    std::u32string codes;
    int32_t lineTopOfLast;
  };
  const Case cases[] = {
      {"fits", whole, U"Gain reduction", 0},
      // " reduction" does not fit: the line breaks and the word starting
      // with a blank is dropped.
      {"blank word dropped", whole - 1, U"Gain\n", c.lineHeight},
      // Narrower than "Gain": the first word still stands on its line.
      {"too wide at line start", gain / 2, U"Gain\n", c.lineHeight},
  };
  for (const Case& k : cases) {
    GlyphRun run(&c);
    LayoutCursor cursor;
    cursor.cache = &c;
    run.appendWord(text, 0, 4, k.maxWidth, cursor);
    // The second word begins at index 4, the blank, so the blank belongs to " reduction" and not
    // to "Gain".
    run.appendWord(text, 4, text.size(), k.maxWidth, cursor);
    EXPECT_EQ(codes(run), k.codes) << k.name;
    EXPECT_EQ(run.entries.back().lineTop, k.lineTopOfLast) << k.name;
  }
  // A word that does not fit starts the next line and is laid out there.
  GlyphRun run(&c);
  LayoutCursor cursor;
  cursor.cache = &c;
  run.appendWord(U"Gain", 0, 4, gain + 5, cursor);
  // On the new line the pen starts from 0, without an advance or kerning from "Gain", so the
  // result equals the width of the word alone.
  EXPECT_EQ(run.appendWord(U"limiter", 0, 7, gain + 5, cursor), lineWidth(c, U"limiter"));
  EXPECT_EQ(codes(run), U"Gain\nlimiter");
  EXPECT_EQ(run.entries.back().lineTop, c.lineHeight);
}

TEST(GlyphRun, FittingCutsWithAnEllipsis) {
  GlyphCache& c = sharedFontSet().cache(3);
  const std::u32string text = U"Multiband limiter";
  const int32_t width = lineWidth(c, text);
  struct Case {
    int32_t boxWidth;
    int32_t boxHeight;
    bool cut;
  };
  // Text counts as fitting only with room for the ellipsis to spare. At one pixel less than width
  // + ellipsisWidth it is cut, and a box one pixel lower than lineSpan cuts it even when the width
  // is sufficient.
  const Case cases[] = {{width + c.ellipsisWidth, c.lineSpan, false},
                        {width + c.ellipsisWidth - 1, c.lineSpan, true},
                        {width + c.ellipsisWidth, c.lineSpan - 1, true}};
  for (const Case& k : cases) {
    for (uint8_t measureOnly : {0, 1}) {
      GlyphRun run(&c);
      LayoutCursor cursor;
      cursor.cache = &c;
      cursor.measureOnly = measureOnly;
      run.appendFitting(text, cursor, k.boxWidth, k.boxHeight, 0);
      if (measureOnly) {
        EXPECT_TRUE(run.entries.empty());
      } else {
        const std::u32string laid = codes(run);
        EXPECT_EQ(laid.size() != text.size() || laid != text, k.cut) << k.boxWidth;
        if (k.cut) {
          EXPECT_TRUE(laid.ends_with(U"...")) << k.boxWidth;
          // The last entry is the final dot, so this pen bounds the cut text together with its
          // ellipsis.
          EXPECT_LE(run.entries.back().penX, k.boxWidth) << k.boxWidth;
        }
      }
      if (!k.cut) {
        EXPECT_EQ(cursor.penX, width);
      }
    }
  }
  // Characters before firstChecked go in even when they do not fit.
  GlyphRun run(&c);
  LayoutCursor cursor;
  cursor.cache = &c;
  // The box is 1 pixel wide, so nothing fits. The five characters before index 5 go in unchecked,
  // the sixth is the first to be tested, and the ellipsis follows "Multi".
  run.appendFitting(text, cursor, 1, c.lineSpan, 5);
  EXPECT_EQ(codes(run), U"Multi...");
}

TEST(GlyphRun, InkStaysInsideTheRunBox) {
  GlyphCache& c = sharedFontSet().cache(7);
  GlyphRun run(&c);
  run.colour = 0xFF2060C0;
  const int32_t width = layOut(run, U"Quillon FM 98.4");
  FilledCanvas p(400, 80, 0xFF000000);
  const int32_t x = 20, y = 15;
  run.draw(p.canvas, x, y);
  int inked = 0;
  for (int32_t py = 0; py < p.height; ++py) {
    for (int32_t px = 0; px < p.width; ++px) {
      if (p.data[size_t(py) * p.width + px] == 0xFF000000) continue;
      ++inked;
      // Ink may reach 2 pixels past the pen range on either side, because a glyph's bitmap need
      // not start at its pen or end at its advance. Vertically no slack is given.
      EXPECT_GE(px, x - 2);
      EXPECT_LT(px, x + width + 2);
      EXPECT_GE(py, y);
      EXPECT_LT(py, y + c.lineSpan);
    }
  }
  EXPECT_GT(inked, 200);
  // The fully covered pixels carry the text colour.
  bool solid = false;
  for (uint32_t v : p.data) solid = solid || v == 0xFF2060C0;
  EXPECT_TRUE(solid);
}

TEST(GlyphRun, DrawPlacesEachGlyphAtItsPen) {
  // The run drawn whole against its glyphs drawn one by one at the pens
  // summed here, with the base line at capOffset below the line top.
  GlyphCache& c = sharedFontSet().cache(7);
  GlyphRun run(&c);
  run.colour = 0xFFFFFFFF;
  const std::u32string text = U"Tom\nAjo";
  layOut(run, text);
  FilledCanvas whole(200, 100, 0xFF000000), single(200, 100, 0xFF000000);
  run.draw(whole.canvas, 5, 7);
  // Pen and previous both restart at a break, so "A" is not kerned against the "m" of the line
  // above.
  int32_t pen = 0, lineY = 0;
  uint32_t previous = 0;
  for (char32_t ch : text) {
    if (ch == U'\n') {
      pen = 0;
      previous = 0;
      lineY += c.lineHeight;
      continue;
    }
    const Glyph& g = *c.glyphFor(ch);
    if (previous != 0) pen += g.kerningAfter(previous);
    // drawGlyph takes the pen by reference and moves it on by the advance, which is why the loop
    // adds only the kerning, and does so before the call.
    run.drawGlyph(single.canvas, g, 5, 7, pen, lineY, c.capOffset - g.bitmap.top, run.colour,
                  false);
    previous = ch;
  }
  EXPECT_EQ(whole.data, single.data);
  // The first glyph's ink starts at its left bearing.
  const GlyphBitmap& t = c.direct['T']->bitmap;
  int32_t firstColumn = 200;
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 0; x < 200; ++x) {
      if (whole.data[size_t(y) * 200 + x] != 0xFF000000) firstColumn = std::min(firstColumn, x);
    }
  }
  // The minimum runs over both lines, so the check also needs "A" on the second line to begin no
  // further left than "T".
  EXPECT_EQ(firstColumn, 5 + t.left);
}

TEST(GlyphRun, HighlightContrastsWithTheBackground) {
  GlyphCache& c = sharedFontSet().cache(7);
  for (uint32_t colour : {0xFFFFFFFFu, 0xFF000000u, 0xFFFFE000u, 0xFF102040u}) {
    for (uint32_t background : {0xFFF0F0F0u, 0xFF101010u}) {
      GlyphRun run(&c);
      run.colour = colour;
      layOut(run, U"HIGH");
      for (RunEntry& e : run.entries) e.highlighted = 1;
      FilledCanvas p(200, 60, background);
      run.draw(p.canvas, 4, 4);
      // Both backgrounds are grey, so blue alone can stand for brightness. Starting from the
      // background's own value makes an undrawn highlight fail: 0xF0 is not below 0x20, and 0x10
      // is not above 0xE0.
      uint32_t extreme = background & 0xFF;
      for (uint32_t v : p.data) {
        const uint32_t blue = v & 0xFF;
        extreme = isBrightColour(background) ? std::min(extreme, blue) : std::max(extreme, blue);
      }
      if (isBrightColour(background)) {
        EXPECT_LT(extreme, 0x20u) << std::hex << colour << " on " << background;
      } else {
        EXPECT_GT(extreme, 0xE0u) << std::hex << colour << " on " << background;
      }
    }
  }
}

TEST(GlyphRun, GlyphBlendPerPixel) {
  // A synthetic 4 x 1 glyph of coverage 1, 128/255, 64/255, 0 against the blend
  // rule computed here per channel.
  GlyphCache& c = sharedFontSet().cache(3);
  Glyph glyph(' ', c);
  glyph.bitmap.width = 4;
  glyph.bitmap.rows = 1;
  glyph.bitmap.left = 0;
  glyph.bitmap.top = 0;
  const uint8_t levels[4] = {255, 128, 64, 0};
  // The bitmap holds the same coverage twice, as bytes and as floats, and the two have to agree.
  glyph.bitmap.levels.reset(new uint8_t[4]{255, 128, 64, 0});
  glyph.bitmap.coverage.reset(new float[4]);
  for (int i = 0; i < 4; ++i) glyph.bitmap.coverage[i] = levels[i] * (1.0f / 255.0f);
  glyph.advance = 5;
  std::mt19937 random(58);
  for (uint32_t colour : {0xFF3366CCu, 0x80FFFFFFu, 0xFF000000u}) {
    for (int trial = 0; trial < 20; ++trial) {
      FilledCanvas p(4, 1, 0);
      // Odd trials force an opaque background, even ones keep a random alpha, so the blend of the
      // alpha channel is exercised as well. The fixed seed makes a failure repeatable.
      for (uint32_t& v : p.data) v = random() | (trial % 2 ? 0xFF000000u : 0u);
      const std::vector<uint32_t> before = p.data;
      GlyphRun run(&c);
      int32_t pen = 0;
      run.drawGlyph(p.canvas, glyph, 0, 0, pen, 0, 0, colour, false);
      EXPECT_EQ(pen, 5);
      // The coverage rule in single precision, as the drawing takes it:
      // trunc(clamp(coverage x alpha / 255) x 255).
      const float alpha = static_cast<float>(colour >> 24) * (1.0f / 255.0f);
      for (int i = 0; i < 4; ++i) {
        // Follow the same float steps as the drawing: a product that lands just under a whole
        // number truncates one lower. With colour 0x80FFFFFF and coverage 128/255, n is
        // trunc(64.25) = 64; over a channel value of 100 that gives (255 x 65 >> 8) + (100 x 192
        // >> 8) = 64 + 75 = 139.
        const auto n =
            static_cast<uint32_t>(std::min(glyph.bitmap.coverage[i] * alpha, 1.0f) * 255.0f);
        uint32_t expected = before[i];
        if (n != 0) {
          expected = 0;
          for (int shift : {0, 8, 16}) {
            const uint32_t cc = (colour >> shift) & 0xFF, d = (before[i] >> shift) & 0xFF;
            expected |= (((cc * (n + 1)) >> 8) + ((d * (256 - n)) >> 8)) << shift;
          }
          expected |= (n + (((before[i] >> 24) * (256 - n)) >> 8)) << 24;
        }
        EXPECT_EQ(p.data[i], expected) << i << " " << std::hex << colour;
      }
      if ((colour >> 24) == 0xFF) {
        // At n = 255 the colour is scaled by 256/256 and the background by 1/256, which truncates
        // to 0 for values up to 255.
        EXPECT_EQ(p.data[0], colour);  // full coverage: the colour itself
      }
    }
  }
  // Clipped out entirely: nothing drawn, the pen still moves.
  FilledCanvas p(4, 1, 0xFF000000);
  p.canvas.clip = {0, 0, 0, 0};
  GlyphRun run(&c);
  int32_t pen = 0;
  run.drawGlyph(p.canvas, glyph, 0, 0, pen, 0, 0, 0xFFFFFFFF, false);
  EXPECT_EQ(pen, 5);
  EXPECT_EQ(p.data, std::vector<uint32_t>(4, 0xFF000000));
  EXPECT_EQ(p.canvas.clip, (Rect{0, 0, 0, 0}));
}

// The limit for grey lies between 185 (0xB9) and 187 (0xBB). Alpha plays no part, as 0x00BBBBBB is
// bright, and red or blue alone is not enough while red with green is.
TEST(GlyphRun, BrightColours) {
  const std::pair<uint32_t, bool> cases[] = {
      {0xFFFFFFFF, true},  {0xFF000000, false}, {0x00BBBBBB, true},  // 187 grey: bright
      {0xFFB9B9B9, false}, {0xFFFF0000, false}, {0xFFFFFF00, true}, {0xFF0000FF, false}};
  for (auto [colour, bright] : cases)
    EXPECT_EQ(isBrightColour(colour), bright) << std::hex << colour;
}

TEST(NumberLabels, TextsAndIdentity) {
  FontSet& fonts = sharedFontSet();
  NumberLabelCache& labels = *fonts.labels;
  const std::pair<std::pair<int32_t, int32_t>, std::u32string> cases[] = {
      {{-20, 0}, U"-20"},
      {{50, 2}, U"50%"},
      {{50, 0}, U"50"},
      {{0, 1}, U"0"},
      {{-2147483647 - 1, 0}, U"-2147483648"}};
  for (const auto& [key, text] : cases) {
    GlyphRun* run = labels.label(key.first, key.second);
    EXPECT_EQ(codes(*run), text);
    EXPECT_EQ(run->cache, &fonts.cache(0));
    EXPECT_EQ(run->measuredWidth, lineWidth(fonts.cache(0), text));
    EXPECT_EQ(run->measuredHeight, fonts.cache(0).lineSpan);
    // A repeated key must return the same run, not an equal one.
    EXPECT_EQ(labels.label(key.first, key.second), run);
  }
  EXPECT_NE(labels.label(50, 0), labels.label(50, 2));
  EXPECT_EQ(labels.label(50, 1), labels.label(50, 0));  // any kind but 2 is plain
}

TEST(NumberLabels, FollowAZoomStep) {
  FontSet fonts("/nonexistent-font-folder/");
  ASSERT_TRUE(fonts.relayout());
  GlyphRun* run = fonts.labels->label(-120, 2);
  const int32_t before = run->measuredWidth;
  fonts.zoom = 2.0f;
  ASSERT_TRUE(fonts.relayout());
  // The pointer taken before the zoom stays valid: relayout lays the existing run out again in
  // place instead of replacing it.
  EXPECT_EQ(fonts.labels->label(-120, 2), run);
  EXPECT_EQ(run->measuredWidth, lineWidth(fonts.cache(0), U"-120%"));
  // Glyph metrics need not double exactly at zoom 2, so more than one and a half times the old
  // width is enough; 30 would have to exceed 45.
  EXPECT_GT(run->measuredWidth, before + before / 2);
  EXPECT_EQ(run->entries.back().penX, run->measuredWidth);
}

}  // namespace
}  // namespace quillon
