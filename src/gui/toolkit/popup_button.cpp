#include "gui/toolkit/popup_button.h"

#include <algorithm>
#include <cmath>

#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/toolkit/gui_view.h"

namespace quillon {

namespace {

int32_t quarterOf(int32_t length) {
  return static_cast<int32_t>(std::lroundf(static_cast<float>(length) * 0.25f));
}

}  // namespace

// --- PopupPanel ---

PopupPanel::PopupPanel(WidgetContext* context, PopupButton& owner)
    : BoxLayout(context, 1), owner(owner) {}

void PopupPanel::positionChildren() {
  // A right-aligned popup may have grown: its right edge stays put. Any
  // other is kept inside the layer at its new size.
  if (owner.horizontalPlacement == PopupButton::kAtEnd)
    owner.placePopup();
  else
    repositionFloating();
  BoxLayout::positionChildren();
}

bool PopupPanel::measureChildren() {
  const bool changed = BoxLayout::measureChildren();
  if (changed) owner.measureChildren();
  return changed;
}

// --- PopupButton ---

PopupButton::PopupButton(WidgetContext* context, const ButtonRecord& record,
                         int32_t verticalPlacement)
    : BoxLayout(context, 0), styleKind(record.kind), popup(context, *this), layer(record.layer) {
  popupStyle.backgroundOpacity = 255;
  popupStyle.frameOpacity = 255;
  popup.addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &PopupButton::onPopupPress});
  for (Msg key : {Msg::Return, Msg::Compose, Msg::Push})
    popup.addMessageHandler(static_cast<int>(key), {this, &PopupButton::onPopupKey});
  popup.addMessageHandler(static_cast<int>(Msg::PointerMove), {&popup, &Widget::onPointerMotion});
  popup.setFrame(&popupFrame);
  popup.setStyle(&popupStyle);
  // The layer gives the popup the size it asks for.
  popup.sizePolicy = {0, 0};
  popup.setFloating(true);
  popup.hidden = 1;
  popup.updateVisibility();
  setStyle(styleKind != 0 ? button_looks::dropDownStyle(context->theme)
                          : button_looks::plainButtonStyle(context->theme));
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &PopupButton::onPress});
  for (Msg key : {Msg::Return, Msg::Compose, Msg::Push})
    addMessageHandler(static_cast<int>(key), {this, &PopupButton::onActivateKey});
  addMessageHandler(static_cast<int>(Msg::Escape), {this, &PopupButton::onEscape});
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
  enableHover(kHandCursor);
  this->verticalPlacement = verticalPlacement;
  if (layer) layer->addChild(&popup);
}

PopupButton::~PopupButton() {
  // The popup lives exactly as long as the button: it leaves the layer
  // (and the hover, focus and target inside it go) before it is destroyed.
  if (popup.parent) {
    popup.parent->removeChild(&popup, true);
  } else {
    popup.releaseInteraction();
  }
  popup.setFloating(false);
}

void PopupButton::releaseFromContext() {
  BoxLayout::releaseFromContext();
  popup.releaseFromContext();
}

bool PopupButton::holdsActiveHover() const {
  const GuiView& v = view();
  return v.hoverWidget == this && v.hoverActive;
}

void PopupButton::updateHoverState() { setStateFlags(kStateHover, open || holdsActiveHover()); }

bool PopupButton::hoverFromChild(int direction, Widget* from) {
  if (open) closePopup();
  return BoxLayout::hoverFromChild(direction, from);
}

bool PopupButton::passFocusToParent(int direction, Widget* from) {
  if (open) closePopup();
  return BoxLayout::passFocusToParent(direction, from);
}

void PopupButton::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  popup.setStateFlags(mask, on);
}

void PopupButton::updateChildColors() {
  BoxLayout::updateChildColors();
  // The popup starts from the button's colour.
  popupStyle.background.base = colour;
  popup.updateColors();
}

void PopupButton::positionChanged() { placePopup(); }

void PopupButton::adjustRequestedSize(Point& requested) {
  if (requested == size) return;
  updatePopupWidth(requested.x);
}

void PopupButton::positionChildren() {
  placePopup();
  BoxLayout::positionChildren();
}

bool PopupButton::measureChildren() {
  const bool changed = BoxLayout::measureChildren();
  minimumPopupWidth = contentWidth();
  updatePopupWidth(size.x);
  return changed;
}

void PopupButton::inheritedStateChanged() {
  BoxLayout::inheritedStateChanged();
  // A button that leaves the screen (its page hid) takes its popup along.
  if (offscreen && open) setOpen(false);
}

void PopupButton::updatePopupWidth(int32_t buttonWidth) {
  const int32_t width = std::max(buttonWidth, minimumPopupWidth);
  if (popup.fixedSize.x == width) return;
  popup.fixedSize.x = width;
  if (popup.updateSizeHints() && !popup.effectivelyHidden && popup.parent)
    popup.parent->childrenChanged();
}

int32_t PopupButton::contentWidth() {
  if (!listWidget) return 0;
  Point minimum, preferred;
  listWidget->measureHints(minimum, preferred);
  return popupFrame.horizontal() + preferred.x;
}

void PopupButton::setList(ItemSelection* selection, Widget* widget) {
  list = selection;
  listWidget = widget;
}

void PopupButton::listChanged() {
  sizeHintsStale = 1;
  needsLayout = 1;
  const bool measured = measureChildren();
  const bool laidOut = updateLayout();
  if ((!measured || !laidOut) && parent) parent->childrenChanged();
}

void PopupButton::setOpen(bool now) {
  if (static_cast<bool>(open) == now) return;
  open = now;
  updateHoverState();
  popup.setVisible(now);
  placePopup();
  if (!open) return;
  if (list && list->owner == this) {
    const bool empty = list->firstItem() == nullptr;
    if (empty || (listWidget && listWidget->isSuppressed())) {
      // Nothing to choose: closed again at once, the button keeps the hover.
      closePopup();
      return;
    }
    if (list->hasCommitted) {
      SelectionItem* holder = nullptr;
      for (SelectionItem* item : list->items)
        if (item->value == list->committedValue) {
          holder = item;
          break;
        }
      list->select(holder, false, true);
    }
  }
  GuiView& v = view();
  if (v.hoverWidget == this) {
    v.hoverWidget = nullptr;
    v.hoverActive = 0;
    updateHoverState();
    InputState& input = inputState();
    if (input.cursorIndex != 0) input.setCursor(0);
  }
  if (popup.isHoverTarget())
    popup.takeHover();
  else
    popup.moveHoverInChildren(1, nullptr);
  if (inputState().eventTarget == this && v.hoverWidget) {
    // Opened by the pointer: the keys' highlight waits for a key.
    v.hoverActive = 0;
    v.hoverWidget->updateHoverState();
    InputState& input = inputState();
    if (input.cursorIndex != 0) input.setCursor(0);
  }
}

void PopupButton::placePopup() {
  if (!open) return;
  const Rect& o = outerRect;
  if (o.x0 > position.x + 5 || o.x1 - o.x0 < quarterOf(size.x) || o.y0 > position.y + 5 ||
      o.y1 - o.y0 < quarterOf(size.y)) {
    setOpen(false);
    return;
  }
  const Point pointer = inputState().pointer;
  Point at;
  at.x = horizontalPlacement == kAtStart ? position.x
         : horizontalPlacement == kAtEnd ? position.x + size.x - popup.size.x
                                         : pointer.x;
  at.y = verticalPlacement == kAtStart ? position.y
         : verticalPlacement == kAtEnd ? position.y + size.y
                                       : pointer.y;
  // The popup's parent, not the stored layer: a layer that went first has
  // left the popup without a parent, and the pointer to it dangles.
  if (popup.parent) at = at - popup.parent->childrenOrigin;
  popup.setPosition(at);
  popup.repositionFloating();
}

bool PopupButton::pressClosesPopup() {
  const Point pointer = inputState().pointer;
  // A press on the button is the button's own: its toggle closes.
  if (containsPoint(outerRect, pointer)) return false;
  const Style* s = popup.style;
  const bool paints = !s || s->backgroundOpacity != 0 ||
                      (s->frameOpacity != 0 && popup.frame && popup.frame->hasBorder());
  if (paints && !popup.mouseTransparent) return !containsPoint(popup.outerRect, pointer);
  for (const Widget* child : popup.children)
    if (!child->effectivelyHidden && child->isUnderPointer()) return false;
  return true;
}

void PopupButton::closePopup() {
  if (!open) return;
  setOpen(false);
  takeHover();
}

bool PopupButton::toggle() {
  const bool wasOpen = open != 0;
  setOpen(!wasOpen);
  return wasOpen && !open;
}

int PopupButton::onPress(void* data, void** /*slot*/) {
  auto* b = static_cast<PopupButton*>(data);
  // Only a press on the button itself: a press that chose from the popup
  // leaves the button holding the hover, and must not open it again.
  if (!b->takeHoverIfTarget() || !b->holdsActiveHover()) return 0;
  if (b->toggle()) b->afterClose();
  return 1;
}

int PopupButton::onActivateKey(void* data, void** /*slot*/) {
  auto* b = static_cast<PopupButton*>(data);
  if (!b->holdsActiveHover()) return 0;
  if (b->toggle()) b->afterClose();
  return 1;
}

int PopupButton::onEscape(void* data, void** /*slot*/) {
  auto* b = static_cast<PopupButton*>(data);
  if (!b->open) return 0;
  b->setOpen(false);
  b->takeHover();
  return 1;
}

int PopupButton::onPopupPress(void* data, void** /*slot*/) {
  auto* b = static_cast<PopupButton*>(data);
  if (b->open && b->pressClosesPopup()) b->setOpen(false);
  return 0;  // the press still reaches the widget under the pointer
}

int PopupButton::onPopupKey(void* data, void** /*slot*/) {
  auto* b = static_cast<PopupButton*>(data);
  if (b->open) b->setOpen(false);
  return 0;
}

}  // namespace quillon
