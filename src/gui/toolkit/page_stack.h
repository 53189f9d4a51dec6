#pragma once

#include <vector>

#include "gui/toolkit/composite_widget.h"

namespace quillon {

// A composite that shows one of its children, the current page; the other
// pages stay in the tree, hidden.
class PageStack : public CompositeWidget {
 public:
  explicit PageStack(WidgetContext* context) : CompositeWidget(context) {}

  void addPage(Widget* page) { addChild(page); }
  // 0 when nothing changed (the page is current already, is no page of the
  // stack, or is none while autoSelectFirst is set).
  int setCurrentPage(Widget* page);

  void setStateFlags(uint64_t mask, bool on) override;
  // Suppressed with its current page.
  bool isSuppressed() const override { return suppressed || currentSuppressed; }
  bool suppressionChanged(bool previous) override;
  bool measureChildren() override;
  void addChild(Widget* child) override;
  int removeChild(Widget* child, bool clearParent) override;
  // Empties the stack for its owner's destructor: the current page goes
  // last, so no other page is switched to, which would send messages (a
  // window is torn down at the stop off its message loop's thread).
  void removeAllPages();
  void assignChildSizes() override;
  Point measureMinimum() override { return measuredMinimum; }
  Point measurePreferred() override { return measuredPreferred; }

  Widget* current = nullptr;
  std::vector<Widget*> pages;
  uint8_t currentSuppressed = 0;
  uint8_t autoSelectFirst = 1;
  uint8_t showBeforeHide = 1;
  // Set: only the current page counts in the size (a scrolling panel
  // around the stack then scrolls each page by its own height).
  uint8_t measureCurrentOnly = 0;
  Point measuredMinimum;
  Point measuredPreferred;

 private:
  void switchPages(Widget* shown, Widget* leaving);
};

// A page of one glyph (an icon) in a text style. The text layer draws and
// measures it through glyphPainter; until one is installed it has no size
// and draws nothing.
class GlyphPage : public Widget {
 public:
  GlyphPage(WidgetContext* context, int textStyle, char32_t glyph)
      : Widget(context), textStyle(textStyle), glyph(glyph) {}

  struct Painter {
    Point (*measure)(const GlyphPage& page, void* data) = nullptr;
    void (*draw)(const GlyphPage& page, Canvas& canvas, void* data) = nullptr;
    void* data = nullptr;
  };
  static Painter glyphPainter;

  bool allChildrenHidden() const override { return false; }
  void assignChildSizes() override {}
  bool measureChildren() override { return false; }
  bool anyChildShown() override { return false; }
  Point measureMinimum() override { return measureGlyph(); }
  Point measurePreferred() override { return measureGlyph(); }
  void draw(Canvas& canvas) override;

  Point measureGlyph() const;

  int textStyle;
  char32_t glyph;
};

// A page stack of two glyphs, showing the second one first: a widget with
// two looks (a collapsed or expanded chevron).
class GlyphSwitch : public PageStack {
 public:
  GlyphSwitch(WidgetContext* context, int firstStyle, char32_t firstGlyph, int secondStyle,
              char32_t secondGlyph);
  ~GlyphSwitch() override;

  GlyphPage first;
  GlyphPage second;
};

}  // namespace quillon
