#pragma once

#include <cstdint>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/scroll_panel.h"

namespace quillon {

// A scrolling page whose content is a column it owns: children added to
// the frame go into the column. Embedded panels register with it.
class PageFrame : public Panel {
 public:
  explicit PageFrame(WidgetContext* context);
  ~PageFrame() override;

  void addChild(Widget* child) override;
  int removeChild(Widget* child, bool clearParent) override;

  BoxLayout& container() const { return *static_cast<BoxLayout*>(content); }

  int32_t embeddedCount = 0;
};

// A closable notice on a page frame: a header row (title, close glyph)
// above a body holding the message in its own scrolling panel. It starts
// suppressed; while suppressed it stays out of the frame's column, and
// shown again it comes back at the column's end.
class EmbeddedPanel : public BoxLayout {
 public:
  EmbeddedPanel(WidgetContext* context, PageFrame& pageFrame, std::u32string_view titleText,
                std::u32string_view messageText);
  ~EmbeddedPanel() override;

  bool updateLayout() override;
  bool suppressionChanged(bool previous) override;

  // The notice classes' close; nothing here.
  virtual void close() {}

  PageFrame& pageFrame;
  int32_t frameSize = 0;
  BoxLayout headerRow;
  TextWidget title;
  TextWidget closeGlyph;
  TextWidget message;
  Panel messagePanel;
  BoxLayout body;

 private:
  static int onClosePress(void* panel, void** slot);
  static int onCloseKey(void* panel, void** slot);
  static int onClosePopups(void* panel, void** slot);
};

}  // namespace quillon
