#pragma once

#include <memory>
#include <string>
#include <utility>

#include "font_fixture.h"
#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "widget_fixture.h"

namespace quillon::text_test {

// No caret or selection end in a text entry.
inline constexpr int32_t kNone = TextEntry::kNone;

// Width of one line from the cache's advances and kerning, summed here.
inline int32_t lineWidth(GlyphCache& c, std::u32string_view text) {
  int32_t x = 0;
  uint32_t previous = 0;
  for (char32_t ch : text) {
    const Glyph* g = c.glyphFor(ch);
    if (previous != 0) x += g->kerningAfter(previous);
    x += g->advance;
    previous = ch;
  }
  return x;
}

// The characters a run holds, newlines it inserted included.
inline std::u32string placed(const GlyphRun& run) {
  std::u32string s;
  for (const RunEntry& e : run.entries) s += static_cast<char32_t>(e.code);
  return s;
}

// A widget world with the built-in fonts and a 400 x 200 buffer.
struct TextWorld : widget_test::WidgetWorld {
  TextWorld() {
    context.fonts = &sharedFontSet();
    buffer.resize(400, 200);
    buffer.resetDirty();
  }

  // A shown widget under the root at a place; a fixed size where given.
  template <class W, class... Args>
  W& make(Point at, Point fixed, Args&&... args) {
    auto widget = std::make_unique<W>(&context, std::forward<Args>(args)...);
    W& w = *widget;
    w.setPosition(at);
    w.fixedSize = fixed;
    owned.push_back(std::move(widget));
    root.addChild(&w);
    w.updateVisibility();
    return w;
  }
};

// The point inside a widget's text just right of where character i starts.
inline Point pointAt(const TextWidget& w, int32_t i) {
  const Point start = w.startOf(i);
  return w.childrenOrigin + w.textOffset() + start + Point{1, 2};
}

}  // namespace quillon::text_test
