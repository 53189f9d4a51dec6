#include "gui/toolkit/keyboard_navigation.h"

#include "gui/text/text_widget.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

// The walk starts again from one end of the root: forward the root itself
// when it takes the hover, else its first child that does; backward from
// its last child, the root last.
bool restartAtRoot(GuiView& view, int direction) {
  Widget* root = view.root;
  if (root == nullptr) return false;
  return root->updateHover(direction);
}

int onTab(void* data, void**) {
  auto& view = *static_cast<GuiView*>(data);
  return moveHover(view, inputState().shiftHeld() ? 0 : 1) ? 1 : 0;
}

int onNextHover(void* data, void**) { return moveHover(*static_cast<GuiView*>(data), 1) ? 1 : 0; }

int onPreviousHover(void* data, void**) {
  return moveHover(*static_cast<GuiView*>(data), 0) ? 1 : 0;
}

int onPasteRequest(void* data, void**) {
  auto& view = *static_cast<GuiView*>(data);
  // The text arrives later, as the clipboard-text message.
  return view.clipboard != nullptr && view.clipboard->requestPaste() ? 1 : 0;
}

}  // namespace

bool moveHover(GuiView& view, int direction) {
  Widget* hover = view.hoverWidget;
  if (hover != nullptr && !view.hoverActive) {
    view.hoverActive = 1;
    hover->updateHoverState();
    if (!view.hoverActive && inputState().cursorIndex != 0) inputState().setCursor(0);
    return true;
  }
  if (hover != nullptr && hover->hoverFromChild(direction, nullptr)) return true;
  return restartAtRoot(view, direction);
}

void installKeyboardNavigation(GuiView& view, Widget& root) {
  root.addMessageHandler(static_cast<int>(Msg::Tab), {&view, onTab});
  root.addMessageHandler(static_cast<int>(Msg::StepUp), {&view, onNextHover});
  root.addMessageHandler(static_cast<int>(Msg::StepDown), {&view, onPreviousHover});
  root.addMessageHandler(static_cast<int>(Msg::Paste), {&view, onPasteRequest});
}

}  // namespace quillon
