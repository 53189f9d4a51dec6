/*
 * Keeps a page's children in one column and lets notices enter and leave that column as their
 * suppression changes. The frame passes child calls on to the column, while a notice adds or
 * removes itself in `suppressionChanged`. A press, a key on the close glyph and Escape all end in
 * the virtual `close()`. The frame must outlive its notices, because their destructor still counts
 * down in it.
 */
#include "gui/toolkit/page_frame.h"

#include "gui/toolkit/gui_view.h"

namespace quillon {

// --- PageFrame ---

PageFrame::PageFrame(WidgetContext* context) : Panel(context, new BoxLayout(context, 1)) {
  container().setDistribution(kFromStart);
  container().setSizePolicy({3, 3});
}

PageFrame::~PageFrame() {
  // The constructor made this column with new, so the frame deletes it. `content` is cleared
  // first: an `addChild` or `removeChild` that reaches the frame during the delete then does
  // nothing.
  Widget* column = content;
  content = nullptr;
  if (!column) return;
  column->releaseInteraction();
  delete column;
}

void PageFrame::addChild(Widget* child) {
  if (content) container().addChild(child);
}

int PageFrame::removeChild(Widget* child, bool clearParent) {
  return content ? container().removeChild(child, clearParent) : 0;
}

// --- EmbeddedPanel ---

EmbeddedPanel::EmbeddedPanel(WidgetContext* context, PageFrame& pageFrame,
                             std::u32string_view titleText, std::u32string_view messageText)
    : BoxLayout(context, 1),
      pageFrame(pageFrame),
      headerRow(context, 0),
      title(context, 5),
      closeGlyph(context, 18),
      message(context, 3),
      messagePanel(context, &message),
      body(context, 1) {
  suppressed = 1;
  headerRow.setDistribution(kFromStart);
  title.setText(titleText);
  closeGlyph.setText(std::u32string(1, char32_t{0xF00D}));
  message.setMode(kTextWrapped);
  message.setText(messageText);
  headerRow.addChild(&title);
  headerRow.addChild(&closeGlyph);
  body.addChild(&messagePanel);
  BoxLayout::addChild(&headerRow);
  BoxLayout::addChild(&body);
  // Shown leaves show their boxes in turn.
  for (Widget* w : {static_cast<Widget*>(&title), static_cast<Widget*>(&closeGlyph),
                    static_cast<Widget*>(&message)})
    w->updateVisibility();
  // Reserves room for as many children as there are registered notices, counting those still
  // outside the column. This changes capacity only, not the children.
  ++pageFrame.embeddedCount;
  pageFrame.container().children.reserve(static_cast<size_t>(pageFrame.embeddedCount));
  closeGlyph.addMessageHandler(static_cast<int>(Msg::LeftPress),
                               {this, &EmbeddedPanel::onClosePress});
  for (Msg code : {Msg::Compose, Msg::Return, Msg::Push})
    closeGlyph.addMessageHandler(static_cast<int>(code), {this, &EmbeddedPanel::onCloseKey});
  // This handler gets the glyph itself as its data, where the others get the panel.
  closeGlyph.addMessageHandler(static_cast<int>(Msg::PointerMove),
                               {&closeGlyph, &Widget::onPointerMotion});
  closeGlyph.enableHover(2);
  addMessageHandler(static_cast<int>(Msg::Escape), {this, &EmbeddedPanel::onClosePopups});
  updateVisibility();
}

EmbeddedPanel::~EmbeddedPanel() {
  --pageFrame.embeddedCount;
  if (parent) parent->removeChild(this, true);
  // The parts are members: they leave their boxes (and the view) now.
  for (Widget* w : {static_cast<Widget*>(&title), static_cast<Widget*>(&closeGlyph),
                    static_cast<Widget*>(&message), static_cast<Widget*>(&messagePanel),
                    static_cast<Widget*>(&headerRow), static_cast<Widget*>(&body)}) {
    w->releaseInteraction();
    if (w->parent) w->parent->forgetChild(w);
    w->parent = nullptr;
  }
  // `message` is a member, so `messagePanel` must not be left holding it as content when it is
  // destroyed in its turn.
  messagePanel.content = nullptr;
}

// A changed frame size is laid out at once: `frameSize` starts at 0, so a `minWidth` of 2 stores 6
// and goes straight to the layout. With 6 again, the panel refreshes its visibility, stops if
// hidden or without a parent, and otherwise marks the parent for layout too.
bool EmbeddedPanel::updateLayout() {
  const int32_t fromFrame = frame ? frame->minWidth * 3 : 0;
  if (fromFrame != frameSize) {
    frameSize = fromFrame;
    return BoxLayout::updateLayout();
  }
  updateVisibility();
  if (effectivelyHidden || !parent) return false;
  parent->needsLayout = 1;
  return BoxLayout::updateLayout();
}

bool EmbeddedPanel::suppressionChanged(bool previous) {
  const bool now = isSuppressed();
  if (now == previous) return false;
  BoxLayout& column = pageFrame.container();
  // The `parent` tests keep a notice from being added twice or removed when it is not in a column.
  if (!now && !parent)
    column.addChild(this);
  else if (now && parent)
    parent->removeChild(this, true);
  return true;
}

int EmbeddedPanel::onClosePress(void* data, void** /*slot*/) {
  auto* p = static_cast<EmbeddedPanel*>(data);
  if (inputState().eventTarget != &p->closeGlyph || !p->closeGlyph.isUnderPointer()) return 0;
  p->closeGlyph.takeHover();
  const GuiView& v = p->view();
  // Taking the hover may not succeed, so the view is asked who holds it before closing.
  if (v.hoverWidget != &p->closeGlyph) return 0;
  p->close();
  return 1;
}

int EmbeddedPanel::onCloseKey(void* data, void** /*slot*/) {
  auto* p = static_cast<EmbeddedPanel*>(data);
  const GuiView& v = p->view();
  // The key counts only while the glyph holds the active hover.
  if (v.hoverWidget != &p->closeGlyph || !v.hoverActive) return 0;
  p->close();
  return 1;
}

int EmbeddedPanel::onClosePopups(void* data, void** /*slot*/) {
  static_cast<EmbeddedPanel*>(data)->close();
  // Unlike the two handlers above, this returns 0 even though it has closed the notice.
  return 0;
}

}  // namespace quillon
