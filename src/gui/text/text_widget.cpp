/*
 * Turns a UTF-32 text into placed, measured and painted glyphs, and does the same for single icon
 * glyphs. A text change breaks the text into words where the mode needs them, grows the buffers,
 * places the glyphs into the run and then compares the result with the natural size to decide on
 * the tooltip. Measuring works without storing a layout and yields three sizes: natural, short
 * (the minimum) and full (the preferred one). Highlights and editing force plain placement, so
 * gaining or losing that state calls for a new measure and placement. The tooltip label belongs to
 * the view and is shared, with tooltipTarget naming the text that may change it.
 */
#include "gui/text/text_widget.h"

#include <algorithm>
#include <climits>
#include <cwctype>

#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/page_stack.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

// A newline is not blank here; it falls to isControl, which is what makes it end a word rather
// than count as a gap.
bool isBlank(char32_t c) {
  return c == U' ' || c == U'\t' || std::iswblank(static_cast<wint_t>(c));
}
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
// Letters and digits of every script: the C locale's iswalnum knows only
// ASCII, so letters beyond Latin-1's symbols count too (punctuation blocks
// and the two Latin-1 operators excepted).
bool isWordChar(char32_t c) {
  if (c < 0x80) return std::iswalnum(static_cast<wint_t>(c)) != 0;
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  return !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F);
}

enum class CharClass { Blank, Control, Word, Other };

// The order of the tests decides: a tab is below 0x20 and would pass as a control character if
// blanks were not tested first.
CharClass classOf(char32_t c) {
  if (isBlank(c)) return CharClass::Blank;  // a tab too
  if (isControl(c)) return CharClass::Control;
  if (isWordChar(c)) return CharClass::Word;
  return CharClass::Other;
}

// Room a text's one or more lines need, placed plain.
Point measurePlain(GlyphRun& run, std::u32string_view text) {
  // The cursor is the whole state of this pass and is thrown away afterwards. The width takes the
  // larger of widest and penX so that the line the pen stands on counts too.
  LayoutCursor cursor;
  cursor.measureOnly = 1;
  cursor.cache = run.cache;
  for (char32_t c : text) run.appendGlyph(c, cursor);
  return {std::max(cursor.widest, cursor.penX), cursor.lineTop + run.cache->lineSpan};
}

// The alternating gap and word ranges, each as one appendWord.
void placeWords(GlyphRun& run, std::u32string_view text, const LineBreaks& breaks, int32_t width,
                LayoutCursor& cursor) {
  // Words may touch, since a hyphen splits without a blank, so a gap is placed only where one
  // exists. For "a-b c" the words are [0,2), [2,3) and [4,5): no gap before the second, the gap
  // [3,4) before the third. Blanks after the last word go in as a final gap, so each character
  // gets its turn.
  size_t at = 0;
  for (const auto& [start, end] : breaks.words) {
    const auto s = static_cast<size_t>(start), e = static_cast<size_t>(end);
    if (s > at) run.appendWord(text, at, s, width, cursor);
    run.appendWord(text, s, e, width, cursor);
    at = std::max(at, e);
  }
  if (at < text.size()) run.appendWord(text, at, text.size(), width, cursor);
}

// Scales by a + 1 and shifts by 8, so that alpha 255 leaves a channel unchanged and alpha 0 clears
// it. For 0x80FF0000 the red channel is 255 * 129 >> 8 = 128, giving 0x80800000.
uint32_t premultipliedColour(uint32_t argb) {
  const uint32_t a = argb >> 24;
  uint32_t out = a << 24;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((((argb >> shift) & 0xFF) * (a + 1)) >> 8) << shift;
  return out;
}

// One buffer per thread, shared by all text widgets: reserveText grows it and findText overwrites
// it. Its content holds only until the next use, so keep nothing in it between calls.
std::u32string& scratchText() {
  thread_local std::u32string scratch;
  return scratch;
}

// One glyph at a widget's content position, its ink starting there, within
// the widget's rectangle.
void drawSingleGlyph(Canvas& canvas, GlyphCache& cache, char32_t code, const Widget& widget,
                     uint32_t colour) {
  if ((colour >> 24) == 0) return;
  const Rect saved = canvas.intersectClip(widget.outerRect);
  if (!canvas.clip.empty()) {
    const Glyph& g = *cache.glyphFor(code);
    const GlyphRun ink(&cache);
    // Starting the pen at minus the bitmap's left bearing cancels that bearing, which puts the ink
    // itself at the content origin.
    int32_t penX = -g.bitmap.left;
    ink.drawGlyph(canvas, g, widget.childrenOrigin.x, widget.childrenOrigin.y, penX, 0, 0, colour,
                  false);
  }
  canvas.clip = saved;
}

}  // namespace

// After a call neither list of words is ever empty: an empty text gives the word [0,0), and so
// does a text of blanks alone. measureChildren relies on this when it takes an empty list to mean
// that the text was not broken yet. Both lists are cleared but keep their storage.
void breakIntoWords(std::u32string_view text, LineBreaks& breaks) {
  auto& words = breaks.words;
  auto& units = breaks.units;
  words.clear();
  units.clear();
  const auto n = static_cast<int32_t>(text.size());
  // Words: the text starts inside an open word, so leading blanks close an
  // empty one and a leading control character is a word of its own.
  bool open = true;
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    switch (classOf(c)) {
      case CharClass::Blank:
        if (open) words.emplace_back(start, i);
        open = false;
        break;
      case CharClass::Control:
        // The control character joins the word it ends: "ab\ncd" gives [0,3) and [3,5). After a
        // blank no word is open, so the character stays in the gap, which placeWords still hands
        // to the run.
        if (open) words.emplace_back(start, i + 1);
        open = false;
        break;
      default:
        if (!open) {
          open = true;
          start = i;
        }
        // A line may break after a hyphen, with the hyphen staying on the upper line. In a row of
        // hyphens the break comes after the last one, so "a--b" gives [0,3) and [3,4); a hyphen
        // before a blank or at the end splits nothing.
        if (c == U'-' && i + 1 < n && !isBlank(text[i + 1]) && text[i + 1] != U'-') {
          words.emplace_back(start, i + 1);
          start = i + 1;
        }
        break;
    }
  }
  if (open) words.emplace_back(start, n);

  // Units are runs of one class, except that each control character stands alone. Blank runs are
  // left out unless they end the text: "a-b c " gives [0,1), [1,2), [2,3), [4,5) and [5,6),
  // without the blank at 3.
  for (int32_t i = 0; i < n;) {
    const CharClass k = classOf(text[i]);
    int32_t j = i + 1;
    if (k != CharClass::Control)
      while (j < n && classOf(text[j]) == k) ++j;
    if (k != CharClass::Blank || j == n) units.emplace_back(i, j);
    i = j;
  }
  if (n == 0) units.emplace_back(0, 0);
}

// Takes the nearest fully opaque colour, starting with the widget itself. Translucent grounds are
// passed over rather than mixed in, and black stands in when no ancestor is opaque.
uint32_t groundUnder(const Widget& widget) {
  for (const Widget* w = &widget; w != nullptr; w = w->parent)
    if ((w->colour >> 24) == 0xFF) return w->colour;
  return 0xFF000000u;
}

uint32_t textColourFor(const Widget& widget, uint8_t alphaOverride) {
  // A style's colour is what the text asks for; what it is drawn in also
  // reads on the ground below it, whatever the skin (a text without a
  // style takes the better of black and white there).
  const uint32_t wanted =
      widget.style != nullptr && widget.style->text.base != 0
          ? widget.style->text.colorFor(widget.style->text.base, widget.stateMask)
          : 0;
  const bool dimmed = (widget.stateMask & (kStateGreyed | kStateDisabled)) != 0;
  // The widget may be another kind, such as a SimpleLabel or a glyph page, which has no second
  // ground. In that case the first ground is passed twice.
  const auto* text = dynamic_cast<const TextWidget*>(&widget);
  const uint32_t ground = groundUnder(widget);
  const uint32_t other =
      text != nullptr && text->alsoOver != nullptr && text->alsoOver->text.base != 0
          ? text->alsoOver->text.colorFor(text->alsoOver->text.base,
                                          widget.stateMask & kStateGreyed)
          : ground;
  uint32_t c = legibleTextColour(wanted, ground, other, dimmed);
  // 0xFF means that there is no override, so the alpha from legibleTextColour stays. Other values,
  // 0 included, replace it, and draw skips the glyphs at alpha 0.
  if (alphaOverride != 0xFF) c = (c & 0xFFFFFFu) | uint32_t{alphaOverride} << 24;
  return c;
}

uint32_t selectionColour(const GuiTheme* theme, bool focused) {
  if (focused) {
    const uint32_t accent = theme ? theme->inputs().mainLight & 0xFFFFFFu : 0x00D2FFu;
    return 0x90000000u | accent;
  }
  return 0x70808080u;
}

// Comparing first keeps a colour update that changes nothing from causing a repaint. The colour
// depends on style, state and ground, so a change in one of them shows only after this has run
// again.
bool refreshRunColour(Widget& widget, GlyphRun& run) {
  const uint32_t c = textColourFor(widget, run.alphaOverride);
  if (c == run.colour) return false;
  run.colour = c;
  widget.invalidateRect(widget.outerRect);
  return true;
}

void blendHighlight(Canvas& canvas, const Rect& rect, uint32_t colour) {
  // Callers pass straight ARGB while the canvas gets premultiplied colour, so the conversion
  // belongs here and must not be done by the caller as well.
  canvas.fillRect(rect, premultipliedColour(colour));
}

// --- TextWidget ---

TextWidget::TextWidget(WidgetContext* context, int32_t fontSlot) : Widget(context) {
  run.cache = &context->fonts->cache(fontSlot);
  run.alphaOverride = 0xFF;
  run.contrast = 0;
  addMessageHandler(static_cast<int>(Msg::PointerMove),
                    {this, [](void* data, void**) {
                       static_cast<TextWidget*>(data)->updateTooltip();
                       return 0;
                     }});
}

TextWidget::~TextWidget() {
  // updateTooltip stores this widget in the view as a plain pointer, which would dangle after
  // destruction.
  if (context->view && context->view->tooltipTarget == this) context->view->tooltipTarget = nullptr;
}

void TextWidget::wrapLines() { relayoutText(); }
void TextWidget::applyFont() {}
void TextWidget::drawOverlay(Canvas& /*canvas*/) {}
Point TextWidget::textOffset() const { return {}; }
bool TextWidget::isEditing() const { return false; }
void TextWidget::textChanged() {}

// The count only grows; a smaller or equal one is ignored and reported as false, so the reserved
// room is never taken back.
bool TextWidget::setMinChars(int32_t count) {
  if (count <= minChars) return false;
  minChars = count;
  reserveText();
  if (mode != kTextWrapped && keepChars >= 0) updateTooltip();
  return true;
}

// Reserves ahead so that later placing and marking need not allocate for texts up to this length.
// Wrapped text adds one place per word boundary, which is why relayoutText breaks the words before
// it calls this.
void TextWidget::reserveText() {
  size_t needed = text.size();
  if (mode == kTextWrapped && breaks && !breaks->words.empty()) needed += breaks->words.size() - 1;
  size_t least = static_cast<size_t>(std::max(minChars, 0));
  // Room for the ellipsis after the kept characters.
  if ((mode == kTextCutOff || mode == kTextCutOffShort) && keepChars < minChars) least += 2;
  needed = std::max(needed, least);
  text.reserve(needed);
  scratchText().reserve(needed);
  run.entries.reserve(needed);
  highlights.reserve(needed);
  if (mode == kTextWrapped || mode == kTextPlain) {
    makeBreaks();
    breaks->words.reserve(needed);
    breaks->units.reserve(needed);
  }
}

void TextWidget::makeBreaks() {
  if (!breaks) breaks = std::make_unique<LineBreaks>();
}

int32_t TextWidget::caretWidth() const { return frame && frame->pointX > 0 ? frame->pointX : 0; }

// Entries store the pen position after their glyph, so the start of one is read from the entry
// before it: index 3 reads entries[2]. An index past the end gives the end of the last entry,
// which is where a caret after the text stands.
Point TextWidget::startOf(int32_t index) const {
  if (index <= 0 || run.entries.empty()) return {};
  const RunEntry& e = run.entries[std::min<size_t>(index, run.entries.size()) - 1];
  return {e.penX, e.lineTop};
}

bool TextWidget::replaceText(std::u32string_view newText) {
  if (std::u32string_view(text) == newText) return false;
  text.assign(newText);
  return true;
}

void TextWidget::setText(std::u32string_view newText) {
  if (!replaceText(newText)) return;
  // The layout is done before textChanged, so an override of that hook finds the new glyphs
  // placed.
  wrapLines();
  textChanged();
  // New glyphs in the same measured size ("200" for "223") are repainted
  // too: the ground under the old ones first.
  invalidateRect(outerRect);
}

void TextWidget::assignText(std::u32string_view newText) {
  if (!replaceText(newText)) return;
  relayoutText();
  invalidateRect(outerRect);
}

void TextWidget::setWrapped() {
  mode = kTextWrapped;
  wrapLines();
}

void TextWidget::setMode(int32_t newMode) {
  if (newMode == mode) return;
  mode = newMode;
  wrapLines();
}

// The order matters: reserveText counts the words just found, and updateTooltip compares the run's
// measured size, which placeGlyphs sets, with the natural size.
void TextWidget::relayoutText() {
  if (mode == kTextWrapped || mode == kTextPlain) {
    makeBreaks();
    breakIntoWords(text, *breaks);
  }
  reserveText();
  refreshState();
  placeGlyphs();
  updateTooltip();
}

void TextWidget::setKeepChars(int32_t count) {
  keepChars = count;
  if (mode == kTextCutOff || mode == kTextCutOffShort) reserveText();
  GuiView* v = context->view;
  if (count >= 0 && v && v->tooltipTarget == this && v->tooltip && !v->tooltip->hidden)
    v->tooltip->setVisible(false);
  requestRemeasure();
  placeGlyphs();
}

void TextWidget::remeasureAndPlace() {
  requestRemeasure();
  placeGlyphs();
}

void TextWidget::remeasure() {
  requestRemeasure();
  updateTooltip();
  requestLayout();
  refreshState();
}

// Returns whether one of the three sizes changed, which adjustRequestedSize uses to decide on a
// new layout. Short and full start out as the natural size, and the branches below change only
// what differs for their mode.
bool TextWidget::measureChildren() {
  const Point before[3] = {naturalSize, shortSize, fullSize};
  naturalSize = measurePlain(run, text);
  shortSize = fullSize = naturalSize;
  const int32_t span = run.cache->lineSpan;
  const auto length = static_cast<int32_t>(text.size());
  if (mode == kTextWrapped) {
    makeBreaks();
    if (breaks->words.empty()) breakIntoWords(text, *breaks);
    int32_t widest = 0;
    for (const auto& [s, e] : breaks->words)
      widest = std::max(widest, measurePlain(run, std::u32string_view(text).substr(s, e - s)).x);
    breaks->widestWord = widest;
  }
  auto keptPlain = [&] {
    // With keepChars 3 the minimum is the width of the first three characters; with 0 or less it
    // is no width at all but still one line high. A text no longer than keepChars keeps its
    // natural size as the minimum.
    if (keepChars >= length) return;
    if (keepChars <= 0) {
      shortSize = {0, span};
      return;
    }
    shortSize = measurePlain(run, std::u32string_view(text).substr(0, keepChars));
  };
  // Editing is tested first, then highlights, because both are placed plain whatever the mode. The
  // empty branch leaves short and full at the natural size.
  if (isEditing()) {
    keptPlain();
  } else if (!highlights.empty() || mode == kTextUnbounded) {
  } else if (mode == kTextWrapped) {
    shortSize.x = breaks->widestWord;
    if (wrapsInGivenWidth != 0) shortSize.x = fullSize.x = 0;
    // The height of wrapped text is known only for a given width, so the words are placed once
    // without storing them. Before the first layout the size is zero and the plain height stands
    // in.
    if (size.x != 0 || size.y != 0) {
      const Insets f = frameInsets();
      LayoutCursor cursor;
      cursor.measureOnly = 1;
      cursor.cache = run.cache;
      placeWords(run, text, *breaks, size.x - f.left - f.right, cursor);
      shortSize.y = fullSize.y = cursor.lineTop + span;
    }
  } else if (mode == kTextPlain) {
    keptPlain();
  } else if (keepChars < length) {
    // With no room at all appendFitting yields the shortest cut that still honours keepChars, and
    // its extent becomes the minimum size.
    LayoutCursor cursor;
    cursor.measureOnly = 1;
    cursor.cache = run.cache;
    run.appendFitting(text, cursor, 0, 0, static_cast<size_t>(std::max(keepChars, 0)));
    shortSize = {std::max(cursor.widest, cursor.penX), cursor.lineTop + span};
  }
  // The caret's width goes into the requested sizes but not into naturalSize, which placeGlyphs
  // and updateTooltip compare with the glyphs alone.
  shortSize.x += caretWidth();
  fullSize.x += caretWidth();
  return !(before[0] == naturalSize) || !(before[1] == shortSize) || !(before[2] == fullSize);
}

Point TextWidget::measurePreferredVirtual() {
  return mode == kTextCutOffShort ? shortSize : fullSize;
}

void TextWidget::assignChildSizes() { placeGlyphs(); }

void TextWidget::placeGlyphs() {
  const Insets f = frameInsets();
  const Point available{size.x - f.left - f.right, size.y - f.top - f.bottom};
  // Room is capped at the natural size, so being equal to it means that the whole text fits. With
  // 50 by 20 available and a natural size of 80 by 16 the room is 50 by 16 and the text is wrapped
  // or cut; with 100 by 20 it is 80 by 16 and placed plain.
  const Point room = mode == kTextUnbounded ? naturalSize
                                            : Point{std::min(available.x, naturalSize.x),
                                                    std::min(available.y, naturalSize.y)};
  const bool plain = room == naturalSize || room.x <= 0 || room.y <= 0 || effectivelyHidden ||
                     isEditing() || !highlights.empty() || mode == kTextUnbounded ||
                     mode == kTextPlain;
  LayoutCursor cursor;
  cursor.cache = run.cache;
  if (plain) {
    for (char32_t c : text) run.appendGlyph(c, cursor);
  } else if (mode == kTextWrapped) {
    makeBreaks();
    placeWords(run, text, *breaks, room.x, cursor);
  } else {
    run.appendFitting(text, cursor, room.x, room.y, static_cast<size_t>(std::max(keepChars, 0)));
  }
  // The run's entries are reused from the previous placement, so those left over from a longer
  // text have to go.
  run.truncate(static_cast<size_t>(cursor.index));
  const int32_t width = std::max(cursor.widest, cursor.penX);
  const int32_t height = cursor.lineTop + run.cache->lineSpan;
  // Repaints only when the extent changed. A caller that swaps glyphs within the same extent has
  // to invalidate the widget itself, as setText and assignText do.
  if (width == run.measuredWidth && height == run.measuredHeight) return;
  run.measuredWidth = width;
  run.measuredHeight = height;
  invalidateRect(outerRect);
}

bool TextWidget::anyChildShown() {
  const bool nowEmpty = text.empty();
  if (nowEmpty == static_cast<bool>(empty)) return false;
  empty = nowEmpty;
  invalidateRect(paintRect());
  return true;
}

void TextWidget::broadcastWithArgument(void* glyphCache) {
  if (glyphCache != run.cache) return;
  remeasureAndPlace();
  updateTooltip();
}

bool TextWidget::updateColors() {
  const bool changed = Widget::updateColors();
  // The refresh stands on the left of the || so that it runs even when the base class already
  // reported a change.
  return refreshRunColour(*this, run) || changed;
}

void TextWidget::setStateFlags(uint64_t mask, bool on) {
  const uint64_t before = stateMask;
  Widget::setStateFlags(mask, on);
  // The selection colour differs with focus, so a real change of that bit repaints the ranges;
  // without ranges nothing visible here depends on it.
  if (((before ^ stateMask) & kStateFocus) && !highlights.empty()) invalidateRect(outerRect);
}

void TextWidget::positionChanged() { updateTooltip(); }

void TextWidget::adjustRequestedSize(Point& requested) {
  if (mode != kTextWrapped || isEditing() || !highlights.empty()) return;
  if (requested == size) return;
  // The height of wrapped text follows the width it is given.
  size = requested;
  if (!measureChildren()) return;
  // The boxes above learn the new height at once: they measured the text
  // at another width (on one line before the first layout, in a wider or
  // narrower dialog before), and kept its lines cut to that height.
  updateLayout();
}

void TextWidget::addHighlight(HighlightRange range) {
  const bool before = hasHighlightedState();
  highlights.push_back(range);
  // Each merge starts the search again, as a widened range may now reach one it missed. Adding
  // [2,5) to [0,2) and [5,7) first gives [0,5) and [5,7), then [0,7). Erasing an entry before the
  // current range moves that range down, so its index follows.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < highlights.size() && !merged; ++i) {
      if (static_cast<int32_t>(i) == currentHighlight) continue;
      for (size_t j = i + 1; j < highlights.size(); ++j) {
        if (static_cast<int32_t>(j) == currentHighlight) continue;
        HighlightRange& a = highlights[i];
        const HighlightRange b = highlights[j];
        if (a.from > b.to || b.from > a.to) continue;
        a = {std::min(a.from, b.from), std::max(a.to, b.to)};
        highlights.erase(highlights.begin() + static_cast<std::ptrdiff_t>(j));
        if (currentHighlight > static_cast<int32_t>(j)) --currentHighlight;
        merged = true;
        break;
      }
    }
  }
  invalidateRect(outerRect);
  // The first range switches the text to plain placement, hence the new layout; further ranges
  // only need the repaint.
  if (before != hasHighlightedState()) remeasureAndPlace();
}

void TextWidget::findText(std::u32string_view needle, int32_t flags) {
  const bool before = hasHighlightedState();
  bool cleared = false;
  if (highlights.size() == 1 && currentHighlight == 0) {
  } else if (currentHighlight >= 0) {
    const HighlightRange keep = highlights[static_cast<size_t>(currentHighlight)];
    highlights.assign(1, keep);
    currentHighlight = 0;
    cleared = true;
  } else if (!highlights.empty()) {
    highlights.clear();
    cleared = true;
    if (!isEditing() && before != hasHighlightedState()) remeasureAndPlace();
  }
  if (cleared) invalidateRect(outerRect);
  // The empty needle must stop here: it would match at every position and the search below would
  // never advance.
  if (needle.empty() || !(flags & 1)) return;
  std::u32string& lowered = scratchText();
  // Positions found in the lowered copy mark ranges of text, so lowering has to leave each
  // character at its index.
  lowered = text;
  lowerInPlace(lowered);
  // The search goes on behind each match, so matches do not overlap. "aa" in "aaaa" is found at 0
  // and 2, and addHighlight joins the two touching ranges to [0,4).
  for (size_t at = lowered.find(needle); at != std::u32string::npos;
       at = lowered.find(needle, at + needle.size()))
    addHighlight({static_cast<int32_t>(at), static_cast<int32_t>(at + needle.size())});
}

int32_t TextWidget::indexAtPoint(Point point) const {
  const auto& entries = run.entries;
  if (entries.empty()) return 0;
  const Point p = point - (childrenOrigin + textOffset());
  const int32_t span = run.cache->lineSpan;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Point start = startOf(static_cast<int32_t>(i));
    if (p.y >= start.y + span) continue;
    // A newline stands for the rest of its line.
    if (entries[i].code == 10) return static_cast<int32_t>(i);
    const int32_t end = entries[i].penX;
    if (end < p.x) continue;
    // The nearer edge of the glyph wins: for one from 10 to 20, x = 14 gives the index before it
    // and x = 16 the one after. The exact middle goes to the index before.
    return static_cast<int32_t>(i) + (end - p.x < p.x - start.x ? 1 : 0);
  }
  return static_cast<int32_t>(entries.size());
}

void TextWidget::updateTooltip() {
  // A negative keepChars is the off switch that disableCutOffTooltip sets.
  if (keepChars < 0 || mode == kTextWrapped || !context->view) return;
  GuiView& v = view();
  if (v.tooltip == this) return;  // the label never shows itself
  const InputState& input = inputState();
  const bool resting = containsPoint(outerRect, input.pointer) &&
                       (input.eventTarget == nullptr || input.eventTarget == this);
  bool cutOff = false;
  if (resting) {
    // The text under the pointer claims the shared label even when it is not cut off, so that the
    // label of the text the pointer left gets hidden.
    v.tooltipTarget = this;
    const Point preferred = measurePreferred();
    // Cut off means that the content begins outside the rectangle, that the rectangle is smaller
    // than the preferred size, or that fewer glyphs were placed than the natural extent holds.
    cutOff = childrenOrigin.x < outerRect.x0 || childrenOrigin.y < outerRect.y0 ||
             outerRect.x1 - outerRect.x0 < preferred.x ||
             outerRect.y1 - outerRect.y0 < preferred.y || run.measuredWidth < naturalSize.x ||
             run.measuredHeight < naturalSize.y;
  }
  // A text that is not the target must leave the label alone, or it would hide the one another
  // text is showing.
  if ((!resting || !cutOff) && v.tooltipTarget != this) return;
  TextWidget* tip = v.tooltip;
  if (!tip || tip == this) return;
  bool buttonHeld = false;
  // The point (-1000, -1000) stands for a button that is not pressed.
  for (const Point& press : input.pressPosition)
    if (!(press == Point{-1000, -1000})) buttonHeld = true;
  if (resting && cutOff && !buttonHeld) {
    const Point parentOrigin = tip->parent ? tip->parent->childrenOrigin : Point{};
    // Shown over the text, it lets the pointer through to it.
    tip->mouseTransparent = 1;
    const Insets f = tip->frameInsets();
    if (tip->run.cache != run.cache) {
      tip->run.cache = run.cache;
      tip->remeasureAndPlace();
    }
    tip->setText(text);
    // Shown first: a hidden label keeps the size it had when hidden.
    if (tip->hidden) tip->setVisible(true);
    // prefSize is read just below and has to belong to the text set above.
    tip->updateSizeHints();
    // Over the text, but inside the layer it shows in (the window): a text
    // cut near the right edge showed its end past it.
    Point at = childrenOrigin - parentOrigin - Point{f.left, f.top};
    // In a layer 400 wide, a label of 150 wanted at 300 moves to 250. One wider than the layer
    // starts at 0, because the max is applied last.
    if (tip->parent != nullptr)
      at.x = std::max(0, std::min(at.x, tip->parent->size.x - tip->prefSize.x));
    tip->setPosition(at);
  } else if (!tip->hidden) {
    tip->setVisible(false);
  }
}

bool TextWidget::copyToClipboard(int32_t from, int32_t to) const {
  GuiView* v = context->view;
  if (!v || !v->clipboard) return false;
  const auto n = static_cast<int32_t>(text.size());
  // Clamping from first and then to against it turns a reversed range into an empty one instead of
  // a negative length.
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  const std::u32string part =
      text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  // UTF-8 needs at most four bytes per code point, plus the closing NUL. The string is then cut at
  // the first NUL, which is where the written text ends.
  std::string utf8(part.size() * 4 + 1, '\0');
  utf32ToUtf8(utf8.data(), utf8.size(), part);
  utf8.resize(std::char_traits<char>::length(utf8.data()));
  return v->clipboard->copyText(utf8);
}

void TextWidget::draw(Canvas& canvas) {
  const Rect saved = canvas.intersectClip(outerRect);
  if (canvas.clip.empty()) {
    canvas.clip = saved;
    return;
  }
  for (RunEntry& e : run.entries) e.highlighted = 0;
  const Point origin = childrenOrigin + textOffset();
  if (!highlights.empty()) {
    const uint32_t colour =
        selectionColour(context->theme, rotaryActive || (stateMask & kStateFocus) != 0);
    const int32_t span = run.cache->lineSpan;
    const int32_t least = run.cache->ellipsisWidth / 3;
    const auto count = static_cast<int32_t>(run.entries.size());
    for (const HighlightRange& range : highlights) {
      const int32_t to = std::clamp(range.to, 0, count);
      int32_t i = std::clamp(range.from, 0, count);
      while (i < to) {
        // One rectangle behind each stretch of covered glyphs on one line.
        const Point start = startOf(i);
        int32_t endX = start.x;
        // Highlighted text is placed plain, so newlines are what ends a line here. The newline is
        // consumed without taking its pen position into endX, and a stretch that holds nothing
        // else draws no rectangle.
        for (; i < to; ++i) {
          RunEntry& e = run.entries[static_cast<size_t>(i)];
          e.highlighted = 1;
          if (e.code == 10) {
            ++i;
            break;
          }
          endX = e.penX;
        }
        if (endX > start.x)
          blendHighlight(canvas,
                         {origin.x + start.x, origin.x + std::max(endX, start.x + least),
                          origin.y + start.y, origin.y + start.y + span},
                         colour);
      }
    }
  }
  if (run.colour >> 24) run.draw(canvas, origin.x, origin.y);
  // The caller's clip is back before the overlay is drawn, so drawOverlay is not held to outerRect
  // by this method.
  canvas.clip = saved;
  drawOverlay(canvas);
}

// --- SimpleLabel ---

SimpleLabel::SimpleLabel(WidgetContext* context, int32_t fontSlot, char32_t glyphCode)
    : Widget(context), glyphCode(glyphCode) {
  run.cache = &context->fonts->cache(fontSlot);
  run.alphaOverride = 0xFF;
  run.cache->glyphFor(glyphCode);
  policyChanged = setSizePolicy({3, 3});
}

bool SimpleLabel::measureChildren() {
  const GlyphBitmap& b = run.cache->glyphFor(glyphCode)->bitmap;
  const Point now{b.width, b.rows};
  if (now == measured) return false;
  measured = now;
  return true;
}

void SimpleLabel::remeasure() {
  measureChildren();
  requestLayout();
  refreshState();
}

void SimpleLabel::broadcastWithArgument(void* glyphCache) {
  if (glyphCache != run.cache) return;
  requestRemeasure();
}

bool SimpleLabel::updateColors() {
  const bool changed = Widget::updateColors();
  return refreshRunColour(*this, run) || changed;
}

void SimpleLabel::draw(Canvas& canvas) {
  drawSingleGlyph(canvas, *run.cache, glyphCode, *this, run.colour);
}

// Both functions look up the cache and the glyph on each call, so they keep no state of their own
// and follow the page's current textStyle and glyph.
void installGlyphPagePainter() {
  GlyphPage::glyphPainter.measure = [](const GlyphPage& page, void*) {
    const GlyphBitmap& b = page.context->fonts->cache(page.textStyle).glyphFor(page.glyph)->bitmap;
    return Point{b.width, b.rows};
  };
  GlyphPage::glyphPainter.draw = [](const GlyphPage& page, Canvas& canvas, void*) {
    drawSingleGlyph(canvas, page.context->fonts->cache(page.textStyle), page.glyph, page,
                    textColourFor(page, 0xFF));
  };
}

void SimpleLabel::fitAxis(int axis) {
  if (fitted && fittedAxis == axis) return;
  // The axis must be set before applyFit, which reads it to choose the size to start from.
  fitted = 1;
  fittedAxis = static_cast<uint8_t>(axis);
  applyFit();
}

int32_t SimpleLabel::fittedLength(int32_t otherAxisSize) const {
  const int axis = fittedAxis;
  const FontSet& fonts = *context->fonts;
  const float scale = axis == 0 ? fonts.verticalScale : fonts.horizontalScale;
  // Divides by the other axis's scale and rounds to the nearest whole number. For 33 at scale 1.5
  // that is 22; a glyph 13 wide is odd, so the result becomes 23.
  auto v = static_cast<int32_t>(static_cast<float>(otherAxisSize) / scale + 0.5f);
  // The same parity as the glyph keeps it centred on whole pixels.
  if ((v & 1) != (measured[axis] & 1)) v += 1;
  return v;
}

void SimpleLabel::applyFit() {
  const int32_t v = fittedLength(size[1 - fittedAxis]);
  // An unchanged length ends the chain here; without this test each layout could ask for another
  // one.
  if (fixedSize[fittedAxis] == v) return;
  fixedSize[fittedAxis] = v;
  updateLayout();
}

void SimpleLabel::adjustRequestedSize(Point& requested) {
  if (!fitted || requested == size) return;
  // The fitted axis follows the size just offered on the other one; the
  // parent lays out again with the new request.
  const int axis = fittedAxis;
  // Uses the offered size rather than the stored one, which still holds the previous layout. The
  // request is corrected in place as well, so this pass already gets the new length.
  const int32_t v = fittedLength(requested[1 - axis]);
  if (fixedSize[axis] == v) return;
  fixedSize[axis] = v;
  requested[axis] = v;
  updateSizeHints();
  if (parent) parent->childrenChanged();
}

}  // namespace quillon
