/*
 * Checks text layout by working out the expected result a second time from the glyph cache's
 * advances and kerning, then comparing it with what the widgets placed, measured or painted. The
 * widget tests build a world of their own, set mode and text, and run a frame before they need
 * positions, pixels or pointer hits. Glyph runs and sizes are often read straight after a setter,
 * without a frame. One helper turns index ranges into strings, another wraps text with a plain
 * greedy loop. The painter installed for the glyph switch is shared state, so that test clears it
 * at its end.
 */
#include "gui/text/text_widget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/fonts/font_set.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/page_stack.h"
#include "text_fixture.h"

namespace quillon {
namespace {

using text_test::lineWidth;
using text_test::placed;
using text_test::TextWorld;

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Ranges are half open: {0, 2} of "a-b c" gives "a-". Comparing strings instead of indices keeps
// the case table readable, but an empty piece no longer tells where it lay.
std::vector<std::u32string> pieces(std::u32string_view text, const Ranges& ranges) {
  std::vector<std::u32string> out;
  for (const auto& [s, e] : ranges) out.emplace_back(text.substr(s, e - s));
  return out;
}

// The table fixes what belongs to a word: hyphens stay with the word before them, leading hyphens
// form a word of their own, and a blank between words is in neither list. Of two newlines in a row
// the first ends the word "a\n" and the second is in no word, yet both are units. Leading blanks
// give an empty first word, and a trailing blank is a unit but not a word.
TEST(TextBreaks, WordsAndUnits) {
  struct Case {
    std::u32string text;
    std::vector<std::u32string> words;
    std::vector<std::u32string> units;  // empty: not checked
  };
  const Case cases[] = {
      {U"a-b c", {U"a-", U"b", U"c"}, {U"a", U"-", U"b", U"c"}},
      {U"x--", {U"x--"}, {}},
      {U"--x", {U"--", U"x"}, {}},
      {U"a - b", {U"a", U"-", U"b"}, {}},
      {U"a\tb", {U"a", U"b"}, {}},
      {U"well-known, fine.", {U"well-", U"known,", U"fine."}, {}},
      {U"x,y 3.5", {U"x,y", U"3.5"}, {}},
      {U"a\n\nb", {U"a\n", U"b"}, {U"a", U"\n", U"\n", U"b"}},
      {U"\nab", {U"\n", U"ab"}, {}},
      {U"  ab", {U"", U"ab"}, {}},
      {U"", {U""}, {U""}},
      {U"a b ", {U"a", U"b"}, {U"a", U"b", U" "}},
      {U"3.5 dB", {U"3.5", U"dB"}, {U"3", U".", U"5", U"dB"}},
      {U"x (y)", {U"x", U"(y)"}, {U"x", U"(", U"y", U")"}},
      {U"Δέλτα-ω", {U"Δέλτα-", U"ω"}, {U"Δέλτα", U"-", U"ω"}},
  };
  for (const Case& c : cases) {
    LineBreaks breaks;
    breakIntoWords(c.text, breaks);
    EXPECT_EQ(pieces(c.text, breaks.words), c.words) << "words of " << c.text.size();
    if (!c.units.empty()) {
      EXPECT_EQ(pieces(c.text, breaks.units), c.units);
    }
  }
  // Checked by index, because the strings above could not tell {0, 0} from another empty range.
  // Even an empty text has one word and one unit, so neither list is empty.
  LineBreaks empty;
  breakIntoWords(U"", empty);
  EXPECT_EQ(empty.words, (Ranges{{0, 0}}));
  EXPECT_EQ(empty.units, (Ranges{{0, 0}}));
}

// The wrapped placement, computed from the advances: each gap and word
// goes on the line when the line stays within the width, else a new line
// starts (a gap at a break is dropped).
std::u32string expectedWrap(GlyphCache& c, std::u32string_view text, int32_t width) {
  // out collects the whole result and line only the part since the last break, which is what gets
  // measured. With room for just "aa bb", the text "aa bb cc" puts "aa", " " and "bb" on the line;
  // the next blank is too much, so it becomes the newline, and "cc" starts on the empty line.
  std::u32string out, line;
  size_t i = 0;
  while (i < text.size()) {
    const bool blank = text[i] == U' ';
    size_t j = i;
    while (j < text.size() && (text[j] == U' ') == blank) ++j;
    const std::u32string token(text.substr(i, j - i));
    i = j;
    // The whole line is measured again with the token, so kerning across the joint counts. An
    // empty line takes its token whatever the width: a word too wide for the room stays whole, and
    // no second newline follows a dropped blank.
    if (!line.empty() && lineWidth(c, line + token) > width) {
      out += U'\n';
      line.clear();
      if (blank) continue;
    }
    line += token;
    out += token;
  }
  return out;
}

TEST(TextWidget, TheFiveModesPlaceAndMeasureAsTheFontGives) {
  TextWorld world;
  const std::u32string text = U"alpha beta gamma delta epsilon";
  GlyphCache& c = sharedFontSet().cache(3);
  const int32_t natural = lineWidth(c, text);
  // Half the natural width makes sure that the text cannot fit, so the modes have to differ in
  // what they place.
  const int32_t room = natural / 2;
  const int32_t span = c.lineSpan;

  auto& unbounded = world.make<TextWidget>({0, 0}, {room, span}, 3);
  auto& wrapped = world.make<TextWidget>({0, 20}, {room, kNotFixed}, 3);
  auto& plain = world.make<TextWidget>({0, 100}, {room, span}, 3);
  auto& cut = world.make<TextWidget>({0, 120}, {room, span}, 3);
  auto& cutShort = world.make<TextWidget>({200, 120}, {kNotFixed, kNotFixed}, 3);
  unbounded.setMode(kTextUnbounded);
  wrapped.setWrapped();
  plain.setMode(kTextPlain);
  plain.setKeepChars(5);
  cut.keepThreeChars();
  cutShort.setMode(kTextCutOffShort);
  cutShort.keepThreeChars();
  for (TextWidget* w : {&unbounded, &wrapped, &plain, &cut, &cutShort}) w->setText(text);
  world.frame();

  // 0: never cut, whatever the room; short = natural.
  EXPECT_EQ(placed(unbounded.run), text);
  EXPECT_EQ(unbounded.run.measuredWidth, natural);
  EXPECT_EQ(unbounded.shortSize, (Point{natural, span}));

  // 1: words within the room, short width the widest word, height follows.
  const std::u32string lines = expectedWrap(c, text, room);
  // Without a break in the expected text the wrapped checks below would pass for a widget that
  // never wraps.
  ASSERT_NE(lines.find(U'\n'), std::u32string::npos);
  EXPECT_EQ(placed(wrapped.run), lines);
  int32_t widestWord = 0;
  for (std::u32string_view word : {U"alpha", U"beta", U"gamma", U"delta", U"epsilon"})
    widestWord = std::max(widestWord, lineWidth(c, word));
  EXPECT_EQ(wrapped.shortSize.x, widestWord);
  const auto breaksCount = static_cast<int32_t>(std::count(lines.begin(), lines.end(), U'\n'));
  // Each break adds a lineHeight and the last line counts as lineSpan, so two breaks give 2 *
  // lineHeight + span.
  EXPECT_EQ(wrapped.shortSize.y, breaksCount * c.lineHeight + span);
  EXPECT_EQ(wrapped.size.y, wrapped.shortSize.y);

  // 2: as it is; short width from the first keepChars characters.
  EXPECT_EQ(placed(plain.run), text);
  EXPECT_EQ(plain.shortSize, (Point{lineWidth(c, U"alpha"), span}));

  // 3: the first three stay, then what fits before the ellipsis.
  size_t keep = 3;
  // Takes one more character as long as the longer prefix still leaves room for the ellipsis, so
  // keep ends at the longest prefix that fits. It starts at 3 because those characters stay even
  // where the room is too small.
  while (keep < text.size() && lineWidth(c, text.substr(0, keep + 1)) <= room - c.ellipsisWidth)
    ++keep;
  EXPECT_EQ(placed(cut.run), text.substr(0, keep) + U"...");
  EXPECT_EQ(cut.shortSize.x, lineWidth(c, U"alp..."));
  EXPECT_EQ(cut.fullSize.x, natural);

  // 4: laid out at its short size (preferred = short), so it is cut too.
  EXPECT_EQ(cutShort.prefSize, cutShort.shortSize);
  EXPECT_EQ(cutShort.size.x, lineWidth(c, U"alp..."));
  EXPECT_EQ(placed(cutShort.run), U"alp...");
}

// A wrapped text in a column that is laid out again at another width: the
// text wraps anew and the column learns its new height in the same pass,
// so the row below it moves with its last line (a long Description cut
// off after the lines it had at the first, wider width).
TEST(TextWidget, AWrappedTextGivenAnotherWidthMovesTheRowsBelowIt) {
  TextWorld world;
  world.buffer.resize(400, 400);
  const std::u32string text =
      U"one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
  GlyphCache& c = sharedFontSet().cache(3);
  const int32_t natural = lineWidth(c, text);
  auto& column = world.make<BoxLayout>({0, 0}, {natural / 2, kNotFixed}, 1);
  // These two live on the stack and are not held by the world, unlike the column made above. They
  // go away before the world does, so they have to be taken out of the column at the end of the
  // test.
  TextWidget wrapped(&world.context, 3), below(&world.context, 3);
  wrapped.setWrapped();
  wrapped.setText(text);
  below.setText(U"below");
  for (TextWidget* t : {&wrapped, &below}) {
    column.addChild(t);
    t->updateVisibility();
  }
  // The expected height comes from wrapping the text independently at the given width, in the same
  // way as in the mode test: breaks times lineHeight plus one lineSpan.
  auto heightAt = [&](int32_t width) {
    const std::u32string lines = expectedWrap(c, text, width);
    return static_cast<int32_t>(std::count(lines.begin(), lines.end(), U'\n')) * c.lineHeight +
           c.lineSpan;
  };
  // Wider first, then narrower (more lines), then wider again (fewer).
  for (const int32_t width : {natural / 2, natural / 4, natural / 2}) {
    column.fixedSize.x = width;
    column.updateLayout();
    // The pass that wraps the text anew lays out the column again; the
    // next finds nothing left to do.
    int32_t frames = 0;
    // Runs one frame at least and four at most. The bound turns a layout that keeps asking for
    // another pass into a failed check instead of a test that hangs.
    do {
      world.frame();
    } while (world.root.needsLayout && ++frames < 4);
    EXPECT_FALSE(world.root.needsLayout) << width;  // settled, no layout loop
    const int32_t height = heightAt(width);
    // More than one line is needed here, or the row below would stand in the right place even if
    // the text had not wrapped.
    ASSERT_GT(height, c.lineSpan) << width;
    EXPECT_EQ(placed(wrapped.run), expectedWrap(c, text, width)) << width;
    EXPECT_EQ(wrapped.size.y, height) << width;
    EXPECT_EQ(below.relativePosition.y, height) << width;
    EXPECT_EQ(column.size.y, height + below.size.y) << width;
  }
  column.removeChild(&below, true);
  column.removeChild(&wrapped, true);
}

TEST(TextWidget, ShortSizesAtTheEdges) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  auto& fresh = world.make<TextWidget>({0, 0}, {30, c.lineSpan}, 3);
  fresh.setText(U"Compressor threshold");
  world.frame();
  // A new widget cuts from the first character on: the ellipsis alone is
  // its least width.
  EXPECT_EQ(fresh.mode, kTextCutOff);
  EXPECT_EQ(fresh.shortSize.x, c.ellipsisWidth);
  EXPECT_EQ(placed(fresh.run).substr(placed(fresh.run).size() - 3), U"...");

  auto& plain = world.make<TextWidget>({0, 40}, {kNotFixed, kNotFixed}, 3);
  plain.setMode(kTextPlain);
  plain.disableCutOffTooltip();
  plain.setText(U"abc");
  // With the cut-off tooltip disabled the plain mode asks for no width at all, while its height is
  // still one line.
  EXPECT_EQ(plain.shortSize, (Point{0, c.lineSpan}));

  // Reserving room changes no size.
  const Point before[2] = {plain.shortSize, plain.fullSize};
  // Returns true only when the reserve grows: 40 is new, 40 again and 10 are already covered. Only
  // the string's capacity changes, not its length, which is why both sizes must stay as they were.
  EXPECT_TRUE(plain.setMinChars(40));
  EXPECT_FALSE(plain.setMinChars(40));
  EXPECT_FALSE(plain.setMinChars(10));
  EXPECT_EQ(plain.shortSize, before[0]);
  EXPECT_EQ(plain.fullSize, before[1]);
  EXPECT_GE(plain.text.capacity(), 40u);
}

TEST(TextWidget, CutsWithinTheFrameAndNotWhileHighlighted) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  FrameRecord frame;
  // Inset and border add up to 8 on each side, which makes the 16 taken off the width below.
  frame.insetLeft = frame.insetRight = 6;
  frame.borderLeft = frame.borderRight = 2;
  const std::u32string text = U"Stereo enhancer depth";
  const int32_t width = lineWidth(c, text) / 2;
  auto& w = world.make<TextWidget>({0, 0}, {width, kNotFixed}, 3);
  w.setFrame(&frame);
  w.setText(text);
  world.frame();
  // The room is the width less both sides of the frame.
  const int32_t room = width - 16;
  size_t keep = 0;
  while (keep < text.size() && lineWidth(c, text.substr(0, keep + 1)) <= room - c.ellipsisWidth)
    ++keep;
  EXPECT_EQ(placed(w.run), text.substr(0, keep) + U"...");
  w.addHighlight({0, 6});  // highlights show the text whole
  EXPECT_EQ(placed(w.run), text);
  // An empty search drops the highlight, and with it the reason to show the text whole. The run is
  // read without a frame in between, so the call itself has to place the glyphs again.
  w.findText(U"", 0);
  EXPECT_EQ(placed(w.run), text.substr(0, keep) + U"...");
}

TEST(TextWidget, MaskedTextMeasuresBullets) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  auto& w = world.make<TextWidget>({0, 0}, {kNotFixed, kNotFixed}, 3);
  // Set before the text, since setText is what measures. The width has to be that of three
  // bullets, one for each character, and must give away nothing of the glyphs behind them.
  w.run.mask = 1;
  w.setText(U"Wm1");
  EXPECT_EQ(w.naturalSize.x, lineWidth(c, U"\u2022\u2022\u2022"));
}

class CountingText : public TextWidget {
 public:
  using TextWidget::TextWidget;
  // Forwards to the base so that the widget is still laid out; the count shows how often the
  // virtual path was taken.
  void wrapLines() override {
    ++relayouts;
    TextWidget::wrapLines();
  }
  void textChanged() override { ++changes; }
  int relayouts = 0;
  int changes = 0;
};

TEST(TextWidget, TheSameTextAgainChangesNothing) {
  TextWorld world;
  auto& w = world.make<CountingText>({0, 0}, {kNotFixed, kNotFixed}, 3);
  w.setText(U"Gain");
  // Setting an equal text must return before both hooks, so each count stays at 1 from the first
  // call.
  w.setText(U"Gain");
  EXPECT_EQ(w.relayouts, 1);
  EXPECT_EQ(w.changes, 1);
  w.assignText(U"Gain 2");  // builders: no virtual re-layout, no textChanged
  EXPECT_EQ(w.relayouts, 1);
  EXPECT_EQ(w.changes, 1);
  EXPECT_EQ(placed(w.run), U"Gain 2");
}

TEST(TextWidget, HighlightsMergeInInsertionOrder) {
  struct Case {
    std::vector<HighlightRange> before;
    int32_t current;
    HighlightRange added;
    std::vector<HighlightRange> after;
  };
  // Ranges that overlap or just touch are joined: {3, 6} joins {0, 3}, while {4, 6} leaves a gap
  // and stays apart. The joined range keeps the place of an earlier one instead of being sorted.
  // The current range takes no part: with {0, 3} current, {2, 6} joins only {5, 8} and gives {2,
  // 8}.
  const Case cases[] = {
      {{{0, 3}}, -1, {3, 6}, {{0, 6}}},
      {{{0, 3}}, -1, {4, 6}, {{0, 3}, {4, 6}}},
      {{{0, 3}, {5, 8}}, -1, {2, 6}, {{0, 8}}},
      {{{0, 3}, {5, 8}}, 0, {2, 6}, {{0, 3}, {2, 8}}},
      {{{5, 8}, {0, 2}}, -1, {10, 12}, {{5, 8}, {0, 2}, {10, 12}}},
      {{{9, 10}, {0, 3}, {5, 8}}, 2, {1, 4}, {{9, 10}, {0, 4}, {5, 8}}},
  };
  TextWorld world;
  auto& w = world.make<TextWidget>({0, 0}, {kNotFixed, kNotFixed}, 3);
  w.setText(U"0123456789abc");
  for (const Case& c : cases) {
    w.highlights = c.before;
    w.currentHighlight = c.current;
    w.addHighlight(c.added);
    EXPECT_EQ(w.highlights, c.after);
  }
  // The current range's index follows the removals before it.
  w.highlights = {{0, 2}, {3, 4}, {6, 7}};
  w.currentHighlight = 2;
  // {2, 3} touches both {0, 2} and {3, 4}, so the three become {0, 4} and the list loses an entry.
  // The current range {6, 7} moves from index 2 to 1.
  w.addHighlight({2, 3});
  EXPECT_EQ(w.highlights, (std::vector<HighlightRange>{{0, 4}, {6, 7}}));
  EXPECT_EQ(w.currentHighlight, 1);
}

TEST(TextWidget, FindMarksEveryMatchAndKeepsTheCurrentRange) {
  TextWorld world;
  auto& w = world.make<TextWidget>({0, 0}, {kNotFixed, kNotFixed}, 3);
  w.setText(U"Gain, gain, GAINgain; Ωmega ωmega");
  // The search ignores case. In "GAINgain" the matches 12 to 16 and 16 to 20 touch, so they end up
  // as the one range {12, 20}.
  w.findText(U"gain", 1);
  EXPECT_EQ(w.highlights, (std::vector<HighlightRange>{{0, 4}, {6, 10}, {12, 20}}));
  w.findText(U"ωmega", 1);  // Greek capitals are lowered too
  EXPECT_EQ(w.highlights, (std::vector<HighlightRange>{{22, 27}, {28, 33}}));
  w.findText(U"aa", 1);  // matches do not overlap
  EXPECT_TRUE(w.highlights.empty());
  w.setText(U"aaaa");
  w.findText(U"aa", 1);
  EXPECT_EQ(w.highlights, (std::vector<HighlightRange>{{0, 4}}));
  w.highlights = {{0, 1}, {2, 3}};
  w.currentHighlight = 1;
  // An empty search removes the other ranges but keeps the current one, whose index drops from 1
  // to 0 with the removal of {0, 1}.
  w.findText(U"", 1);
  EXPECT_EQ(w.highlights, (std::vector<HighlightRange>{{2, 3}}));
  EXPECT_EQ(w.currentHighlight, 0);
  w.findText(U"a", 0);  // bit 0 clear: no search
  EXPECT_EQ(w.highlights.size(), 1u);
}

TEST(TextWidget, IndexAtPointTakesTheNearerEdge) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  auto& w = world.make<TextWidget>({10, 10}, {kNotFixed, kNotFixed}, 3);
  world.frame();
  EXPECT_EQ(w.indexAtPoint({50, 50}), 0);  // empty
  w.setMode(kTextUnbounded);
  w.setText(U"WiW\nab");
  world.frame();
  const Point o = w.childrenOrigin;
  // penX is the right edge of the entry's glyph, so for the first one it is also its width. A
  // point left of the middle gives index 0, one right of it gives 1.
  const int32_t wEnd = w.run.entries[0].penX;
  EXPECT_EQ(w.indexAtPoint(o + Point{wEnd / 2 - 1, 2}), 0);
  EXPECT_EQ(w.indexAtPoint(o + Point{wEnd / 2 + 1, 2}), 1);
  EXPECT_EQ(w.indexAtPoint(o + Point{wEnd + 1, 2}), 1);  // inside the i
  EXPECT_EQ(w.indexAtPoint(o + Point{300, 2}), 3);       // right of line 1: its newline
  EXPECT_EQ(w.indexAtPoint(o + Point{0, c.lineHeight + 2}), 4);
  EXPECT_EQ(w.indexAtPoint(o + Point{300, c.lineHeight + 2}), 6);  // past the last glyph
}

TEST(TextWidget, HighlightIsBlendedBehindTheCoveredGlyphs) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  auto& w = world.make<TextWidget>({10, 10}, {kNotFixed, kNotFixed}, 3);
  w.setText(U"      ");  // blanks: no ink over the highlight
  world.frame();
  const Point o = w.childrenOrigin;
  // As penX is a right edge, character 1 begins at the penX of entry 0 and character 2 ends at
  // that of entry 2. The range {1, 3} therefore covers x0 to x1.
  const int32_t x0 = w.run.entries[0].penX, x1 = w.run.entries[2].penX;
  const int32_t y = o.y + c.lineSpan / 2;
  // Read before the highlight is added: it is the destination of the blend and the value expected
  // just outside the range.
  const uint32_t before = world.pixel(o.x + (x0 + x1) / 2, y);
  w.addHighlight({1, 3});
  world.frame();
  const uint32_t colour = selectionColour(&world.theme, false);
  const uint32_t a = colour >> 24;
  uint32_t expected = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Colour channels are first scaled by the alpha, while the alpha channel is taken as it is;
    // then the old pixel's share is added. With an alpha of 128, a channel of 200 over 100 gives
    // (200 * 129 >> 8) + (100 * 128 >> 8) = 100 + 50 = 150.
    const uint32_t s = shift == 24 ? a : (((colour >> shift) & 0xFF) * (a + 1)) >> 8;
    expected |= (s + ((((before >> shift) & 0xFF) * (256 - a)) >> 8)) << shift;
  }
  EXPECT_EQ(world.pixel(o.x + (x0 + x1) / 2, y), expected);
  // The highlight covers lineSpan rows from the text's origin: row o.y is inside, row o.y +
  // lineSpan is the first one outside.
  EXPECT_EQ(world.pixel(o.x + x0 + 1, o.y), expected);
  EXPECT_EQ(world.pixel(o.x + x0 - 1, y), before);
  EXPECT_EQ(world.pixel(o.x + x1 + 1, y), before);
  EXPECT_EQ(world.pixel(o.x + x0 + 1, o.y + c.lineSpan), before);
  // Focus switches to the focused colour.
  w.setStateFlags(kStateFocus, true);
  world.frame();
  EXPECT_NE(world.pixel(o.x + (x0 + x1) / 2, y), expected);
}

TEST(TextWidget, CutOffTextShowsTheTooltipWhileNoButtonIsHeld) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  auto& tip = world.make<TextWidget>({0, 150}, {kNotFixed, kNotFixed}, 3);
  tip.setMode(kTextUnbounded);
  tip.setVisible(false);
  world.view.tooltip = &tip;
  auto& cut = world.make<TextWidget>({10, 10}, {40, c.lineSpan}, 3);
  auto& wrapped = world.make<TextWidget>({10, 40}, {40, kNotFixed}, 3);
  auto& silent = world.make<TextWidget>({10, 100}, {40, c.lineSpan}, 3);
  auto& fits = world.make<TextWidget>({200, 10}, {kNotFixed, kNotFixed}, 3);
  const std::u32string longText = U"Multiband compressor release";
  cut.setText(longText);
  wrapped.setWrapped();
  wrapped.setText(longText);
  silent.disableCutOffTooltip();
  silent.setText(longText);
  fits.setText(U"Gain");
  world.frame();

  world.pointerAt({15, 15}, Msg::PointerMove);
  EXPECT_FALSE(tip.hidden);
  EXPECT_EQ(tip.text, longText);
  EXPECT_EQ(world.view.tooltipTarget, &cut);
  EXPECT_EQ(tip.relativePosition, cut.childrenOrigin);

  // A press position inside the window stands for a held button, and -1000, -1000 for none. It is
  // global input state, so it is put back before the checks go on.
  inputState().pressPosition[0] = {15, 15};
  world.pointerAt({16, 15}, Msg::PointerMove);
  EXPECT_TRUE(tip.hidden);
  inputState().pressPosition[0] = {-1000, -1000};
  world.pointerAt({15, 15}, Msg::PointerMove);
  EXPECT_FALSE(tip.hidden);
  world.pointerAt({205, 15}, Msg::PointerMove);  // a text that fits
  EXPECT_TRUE(tip.hidden);
  for (Point at : {Point{15, 45}, Point{15, 105}}) {  // wrapped; keepChars -1
    world.pointerAt(at, Msg::PointerMove);
    EXPECT_TRUE(tip.hidden);
  }
  // A text cut near the layer's right edge: its tooltip moves left until
  // its end is inside.
  const int32_t edge = tip.parent->size.x;
  auto& nearEdge = world.make<TextWidget>({edge - 50, 70}, {40, c.lineSpan}, 3);
  nearEdge.setText(longText);
  world.frame();
  world.pointerAt({edge - 45, 75}, Msg::PointerMove);
  ASSERT_FALSE(tip.hidden);
  EXPECT_EQ(world.view.tooltipTarget, &nearEdge);
  EXPECT_LT(tip.relativePosition.x, nearEdge.childrenOrigin.x);
  EXPECT_EQ(tip.relativePosition.x + tip.prefSize.x, edge);
}

TEST(TextWidget, TooltipOverTheTextLetsThePointerThrough) {
  TextWorld world;
  GlyphCache& c = sharedFontSet().cache(3);
  auto& cut = world.make<TextWidget>({10, 10}, {40, c.lineSpan}, 3);
  cut.setText(U"Multiband compressor release");
  auto& tip = world.make<TextWidget>({0, 150}, {kNotFixed, kNotFixed}, 3);  // topmost
  tip.setMode(kTextUnbounded);
  tip.setVisible(false);
  world.view.tooltip = &tip;
  world.frame();
  world.pointerAt({15, 15}, Msg::PointerMove);
  ASSERT_FALSE(tip.hidden);
  // Lays the tooltip out at its new place over the text; before this frame the pointer would not
  // yet meet both widgets.
  world.frame();
  world.pointerAt({16, 15}, Msg::PointerMove);  // over both: still the text's
  EXPECT_FALSE(tip.hidden);
  EXPECT_EQ(world.view.tooltipTarget, &cut);
  world.pointerAt({300, 190}, Msg::PointerMove);
  EXPECT_TRUE(tip.hidden);
}

TEST(SimpleLabel, MeasuresItsGlyphAndFitsWithTheGlyphsParity) {
  TextWorld world;
  GlyphCache& icons = sharedFontSet().cache(12);
  const char32_t house = 0xF015;
  auto& label = world.make<SimpleLabel>({0, 0}, {kNotFixed, kNotFixed}, 12, house);
  world.frame();
  const GlyphBitmap& b = icons.glyphFor(house)->bitmap;
  EXPECT_EQ(label.measured, (Point{b.width, b.rows}));
  EXPECT_EQ(label.sizePolicy, (Point{3, 3}));
  // The size is written by hand with only the y axis filled, and the x axis is then fitted to that
  // 21. A glyph of odd width keeps 21 and one of even width gets 22, so the space left over splits
  // evenly on both sides.
  label.size = {0, 21};
  label.fitAxis(0);
  const int32_t v = 21 + ((21 & 1) != (b.width & 1) ? 1 : 0);
  EXPECT_EQ(label.fixedSize.x, v);
  label.size = {0, 30};
  label.fitAxis(0);  // already fitted on that axis: kept
  EXPECT_EQ(label.fixedSize.x, v);
}

TEST(SimpleLabel, GlyphPagesMeasureAndDrawTheirGlyph) {
  installGlyphPagePainter();
  TextWorld world;
  const char32_t right = 0xF054, down = 0xF078;  // chevrons
  auto& chevron = world.make<GlyphSwitch>({20, 20}, {kNotFixed, kNotFixed}, 12, right, 12, down);
  Style white;
  white.text.base = 0xFFFFFFFFu;
  chevron.first.setStyle(&white);
  chevron.second.setStyle(&white);
  world.frame();
  const GlyphBitmap& b = sharedFontSet().cache(12).glyphFor(down)->bitmap;
  EXPECT_EQ(chevron.second.measureGlyph(), (Point{b.width, b.rows}));
  // The shown page's glyph has ink inside its box and none outside.
  const Rect box = chevron.second.outerRect;
  ASSERT_FALSE(box.empty());
  int inkInside = 0, inkOutside = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      if ((world.pixel(x, y) & 0xFFFFFF) != (world.pixel(0, 199) & 0xFFFFFF))
        ++(containsPoint(box, {x, y}) ? inkInside : inkOutside);
  EXPECT_GT(inkInside, 10);
  EXPECT_EQ(inkOutside, 0);
  // The painter is a static member and would otherwise stay installed for the tests that run after
  // this one.
  GlyphPage::glyphPainter = {};
}

}  // namespace
}  // namespace quillon
