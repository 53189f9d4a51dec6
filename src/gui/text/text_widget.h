#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/text/glyph_run.h"
#include "gui/toolkit/widget.h"

namespace quillon {

class GlyphCache;

// A highlighted character range [from, to).
struct HighlightRange {
  int32_t from = 0;
  int32_t to = 0;
  friend bool operator==(const HighlightRange&, const HighlightRange&) = default;
};

// The word and selection-unit ranges of a text, [start, end) each.
struct LineBreaks {
  std::vector<std::pair<int32_t, int32_t>> words;
  std::vector<std::pair<int32_t, int32_t>> units;
  int32_t widestWord = 0;
};

// Rebuilds both lists: words are what a wrapped line never splits, units
// what a double click selects.
void breakIntoWords(std::u32string_view text, LineBreaks& breaks);

// The window's clipboard as text widgets use it (UTF-8 text). The window
// fills it; everything runs on the loop thread.
class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  // Offers the text to other programs; false when it was refused.
  virtual bool copyText(std::string_view utf8) = 0;
  // Asks the clipboard's owner for its text, which arrives later as the
  // clipboard-text message; false when nobody owns the clipboard.
  virtual bool requestPaste() = 0;
  // The text that arrived with the last clipboard-text message; false when
  // the transfer was refused (too large, incremental, not text).
  virtual bool takePasted(std::string* utf8) = 0;
};

// Ways a text is placed in its room.
enum TextMode : int32_t {
  kTextUnbounded = 0,  // as it is; only newlines break
  kTextWrapped = 1,    // words within the width
  kTextPlain = 2,      // as it is, short size from keepChars
  kTextCutOff = 3,     // cut with "..." where it does not fit
  kTextCutOffShort = 4,
};

// A text shown with one glyph cache: placed plain, wrapped at words or cut
// off with an ellipsis, with highlighted ranges and a tooltip that shows a
// cut-off text whole.
class TextWidget : public Widget {
 public:
  TextWidget(WidgetContext* context, int32_t fontSlot);
  ~TextWidget() override;

  // The text class's own operations.
  virtual void wrapLines();                  // 79
  virtual void applyFont();                  // 80
  virtual bool setMinChars(int32_t count);   // 81
  virtual void reserveText();                // 82
  virtual void drawOverlay(Canvas& canvas);  // 83
  virtual Point textOffset() const;          // 84
  virtual bool isEditing() const;            // 85
  virtual void textChanged();                // 86

  void broadcastWithArgument(void* glyphCache) override;  // a glyph cache changed
  bool updateColors() override;
  void setStateFlags(uint64_t mask, bool on) override;
  void remeasure() override;
  void positionChanged() override;
  void adjustRequestedSize(Point& requested) override;
  void draw(Canvas& canvas) override;
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override;  // places the glyphs
  bool measureChildren() override;   // measures the text
  bool anyChildShown() override;     // the empty flag
  Point measureMinimum() override { return shortSize; }
  Point measurePreferred() override { return fullSize; }
  Point measurePreferredVirtual() override;

  // Replaces the text when it differs (then wrapLines and textChanged).
  void setText(std::u32string_view newText);
  // The same for builders: the text class's own re-layout, no textChanged.
  void assignText(std::u32string_view newText);
  void setWrapped();
  void setMode(int32_t newMode);
  void setKeepChars(int32_t count);
  void disableCutOffTooltip() {
    if (keepChars != -1) setKeepChars(-1);
  }
  void keepThreeChars() {
    if (keepChars != 3) setKeepChars(3);
  }

  // Appends a range and merges it with the ranges it overlaps or touches
  // (the current range never merges).
  void addHighlight(HighlightRange range);
  // Marks every occurrence of needle (lower case) when bit 0 of flags is
  // set, after clearing the ranges but the current one.
  void findText(std::u32string_view needle, int32_t flags);
  // The caret index nearest to a window point.
  int32_t indexAtPoint(Point point) const;
  // Shows the whole text in the view's tooltip while the pointer rests on
  // a cut-off text and no button is held; hides it otherwise.
  void updateTooltip();
  // Offers text[from, to) to other programs through the view's clipboard.
  bool copyToClipboard(int32_t from, int32_t to) const;

  bool hasHighlightedState() const { return isEditing() || !highlights.empty(); }
  int32_t caretWidth() const;
  GlyphCache& glyphCache() const { return *run.cache; }
  // Where entry i starts: the pen position after entry i - 1.
  Point startOf(int32_t index) const;

  // A second ground the text may lie on (a slider's fill under its
  // caption): the text colour of that style, opaque; the text reads on
  // both grounds.
  const Style* alsoOver = nullptr;
  GlyphRun run;
  int32_t mode = kTextCutOff;
  Point shortSize;
  Point fullSize;
  Point naturalSize;
  std::u32string text;
  int32_t minChars = 0;
  uint8_t empty = 1;
  int32_t keepChars = 0;
  std::unique_ptr<LineBreaks> breaks;
  int32_t currentHighlight = -1;
  std::vector<HighlightRange> highlights;
  uint8_t rotaryActive = 0;
  // Wrapped text that asks its row for no width of its own: it takes the
  // width the row has from its other children and grows downwards, so a
  // long text that comes and goes never widens the row.
  uint8_t wrapsInGivenWidth = 0;

 protected:
  // The text class's re-layout: breaks, storage, measuring, placing.
  void relayoutText();
  bool replaceText(std::u32string_view newText);
  // Re-measures and re-places after the highlighted state changed.
  void remeasureAndPlace();
  void placeGlyphs();
  void makeBreaks();
};

// One glyph of a symbol face (an icon), as buttons and menu rows show it.
class SimpleLabel : public Widget {
 public:
  SimpleLabel(WidgetContext* context, int32_t fontSlot, char32_t glyphCode);

  void broadcastWithArgument(void* glyphCache) override;
  bool updateColors() override;
  void remeasure() override;
  void adjustRequestedSize(Point& requested) override;
  void draw(Canvas& canvas) override;
  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override;
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return measured; }
  Point measurePreferred() override { return measured; }

  // Fixes the size along axis (0 width, 1 height) from the other axis's
  // size so the glyph keeps its shape.
  void fitAxis(int axis);

  GlyphRun run;
  Point measured;
  char32_t glyphCode;
  uint8_t fitted = 0;
  uint8_t fittedAxis = 0;
  bool policyChanged = false;

 private:
  void applyFit();
  int32_t fittedLength(int32_t otherAxisSize) const;
};

// Lets the toolkit's glyph pages (GlyphSwitch) measure and draw their glyph
// as a SimpleLabel does, from the font slot they name. The window installs
// it once before it builds the pages.
void installGlyphPagePainter();

// The text colour of a style for a state (opaque black without a style),
// its alpha replaced by the override unless that is 255.
uint32_t textColourFor(const Widget& widget, uint8_t alphaOverride);
// Sets the run's colour from the widget's style and state; true (and the
// widget invalidated) when it changed.
bool refreshRunColour(Widget& widget, GlyphRun& run);
// The theme's selection colours (straight ARGB), with and without focus.
uint32_t selectionColour(const GuiTheme* theme, bool focused);
// pixel * (256 - a) / 256 + colour premultiplied by (a + 1) / 256.
void blendHighlight(Canvas& canvas, const Rect& rect, uint32_t colour);

}  // namespace quillon
