/*
 * Turns pointer and key messages into button actions and keeps the look of the button, its caption
 * and its icon in step. The constructors register static handlers that forward to the virtual
 * press and activate, so a subclass changes the behaviour by overriding those. A plain button acts
 * on the press; a labelled one only records it and acts in onRelease. State changes pass through
 * setStateFlags, which hands them on to the child parts.
 */
#include "gui/toolkit/button.h"

#include "gui/text/text_widget.h"
#include "gui/toolkit/button_looks.h"
#include "gui/toolkit/cursor_shapes.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/search_marking.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

int onPress(void* button, void** /*slot*/) { return static_cast<Button*>(button)->press(); }

int onActivateKey(void* button, void** /*slot*/) {
  return static_cast<Button*>(button)->activate();
}

}  // namespace

Button::Button(WidgetContext* context, uint8_t axis) : BoxLayout(context, axis) {
  // The handler gets this back as an untyped pointer, so onPress must cast to the same type that
  // is registered here.
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &onPress});
  for (Msg key : {Msg::Return, Msg::Compose, Msg::Push})
    addMessageHandler(static_cast<int>(key), {this, &onActivateKey});
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
  enableHover(kHandCursor);
}

bool Button::holdsActiveHover() const {
  const GuiView& v = view();
  return v.hoverWidget == this && v.hoverActive;
}

int Button::press() {
  // Taking the hover is not enough: the hover must also be active on this button before the action
  // runs.
  if (takeHoverIfTarget() && holdsActiveHover()) return activate();
  return 0;
}

void Button::setFocusable(std::string_view query, bool match) {
  std::u32string needle = searchTextOf(query);
  lowerInPlace(needle);
  // The cast gives null when there is no label or the label is not a TextWidget.
  markSearchMatches(*this, dynamic_cast<TextWidget*>(label), needle, match ? 1 : 0);
}

void Button::updateHoverState() { setStateFlags(kStateHover, isEnabled() && holdsActiveHover()); }

int32_t Button::applyEnabled(bool enabled, int32_t enabledCursor, int32_t disabledCursor) {
  // Stored first because isEnabled reads it. The steps below ask isEnabled instead of the
  // argument, so an override of it has the last word.
  disabled = !enabled;
  if (!handlers) handlers = std::make_unique<MessageHandlerTable>();
  handlers->hoverEnabled = isEnabled();
  setStateFlags(kStateDisabled, !isEnabled());
  const int32_t cursor = isEnabled() ? enabledCursor : disabledCursor;
  // A negative cursor leaves the stored one alone; setEnabled of the base passes -1 for both
  // states.
  if (cursor >= 0) handlers->cursor = cursor;
  return cursor;
}

void Button::setEnabled(bool enabled) { applyEnabled(enabled, -1, -1); }

bool Button::storeToggled(bool on, bool highlight) {
  if (toggled == on && labelHighlight == highlight) return false;
  toggled = on;
  // Must be stored before the flag is set, since setStateFlags reads it to choose the caption's
  // toggled look.
  labelHighlight = highlight;
  setStateFlags(kStateToggled, on);
  // The look and the cursor follow the enabled state again.
  setEnabled(isEnabled());
  return true;
}

int32_t Button::setToggled(bool on, bool highlight) {
  if (!storeToggled(on, highlight)) return 0;
  return handlers ? handlers->cursor : 0;
}

void Button::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  if (!label) return;
  // The caption shows the highlight byte as its toggled look.
  if (mask == kStateToggled) {
    // The button itself has already taken on; only the caption follows labelHighlight, so a
    // toggled button can keep an unhighlighted caption. The test is for equality, so a mask
    // combining several flags does not get this treatment.
    label->setStateFlags(mask, labelHighlight != 0);
    return;
  }
  if (mask == kStateFocus) {
    const uint64_t before = label->stateMask;
    label->setStateFlags(mask, on);
    // Repaints the caption only if its mask really changed.
    if (before != label->stateMask) label->invalidateRect(label->innerRect);
    return;
  }
  label->setStateFlags(mask, on);
}

LabeledButton::LabeledButton(WidgetContext* context, ClickAction action, int16_t kind, uint8_t axis,
                             bool labelFromKind)
    : Button(context, axis), action(action), kind(kind), labelFromKind(labelFromKind) {
  addMessageHandler(static_cast<int>(Msg::LeftRelease), {this, &LabeledButton::onRelease});
  setStyle(button_looks::labeledStyle(context->theme, kind));
  setFrame(button_looks::labeledFrame(kind, labelFromKind));
}

LabeledButton::~LabeledButton() {
  // The parts leave the children as they go.
  if (icon == ownedIcon_.get()) icon = nullptr;
  // Only a pointer to the owned caption is cleared; a label set from elsewhere is left as it is.
  if (label == ownedLabel_.get()) label = nullptr;
  ownedIcon_.reset();
  ownedLabel_.reset();
}

TextWidget* LabeledButton::setLabel(int type, int32_t fontSlot) {
  if (ownedLabel_) {
    // Replacing a caption destroys the old one, so label is cleared first and pointers returned by
    // earlier calls become invalid.
    if (label == ownedLabel_.get()) label = nullptr;
    ownedLabel_.reset();
  }
  ownedLabel_ = std::make_unique<TextWidget>(context, fontSlot);
  TextWidget& text = *ownedLabel_;
  text.setStyle(button_looks::captionStyle(context->theme, kind));
  // One line cut off by default; type 1 wraps, type 2 is never broken.
  if (type == 1) text.setWrapped();
  text.setSizePolicy({4, 3});
  if (type == 2) text.setMode(kTextUnbounded);
  if (type == 0) text.setFrame(button_looks::captionFrame());
  label = &text;
  // addChild appends, so the order in which setLabel and adoptIcon are called decides which part
  // comes first along the box.
  addChild(&text);
  text.updateVisibility();
  return &text;
}

void LabeledButton::adoptIcon(std::unique_ptr<Widget> part) {
  if (icon == ownedIcon_.get()) icon = nullptr;
  // Deletes the previous icon. A null part therefore just removes the icon.
  ownedIcon_ = std::move(part);
  icon = ownedIcon_.get();
  if (!icon) return;
  addChild(icon);
  icon->updateVisibility();
}

int32_t LabeledButton::setToggled(bool on, bool highlight) {
  if (!storeToggled(on, highlight)) return 0;
  // storeToggled has already put this same cursor in the handler table through setEnabled.
  return isEnabled() ? kHandCursor : kForbiddenCursor;
}

void LabeledButton::setEnabled(bool enabled) {
  applyEnabled(enabled, kHandCursor, kForbiddenCursor);
}

int LabeledButton::press() {
  if (!isEnabled() || !takeHoverIfTarget()) return 0;
  // Remembers that the press began here; without it onRelease ignores the release.
  pressed = 1;
  setStateFlags(kStatePressed, true);
  return 1;
}

int LabeledButton::onRelease(void* data, void** /*slot*/) {
  auto* button = static_cast<LabeledButton*>(data);
  if (!button->pressed) return 0;
  // Cleared before the hover test, so a release elsewhere also ends the pressed look.
  button->pressed = 0;
  button->setStateFlags(kStatePressed, false);
  // Only a release still over the button clicks.
  if (!button->takeHoverIfTarget()) return 0;
  return button->activate();
}

int LabeledButton::activate() {
  if (!isEnabled() || !holdsActiveHover()) return 0;
  if (action.function) action.function(action.argument, 0);
  // Read after the action has run, so an action that ends the hover makes the result 0.
  return view().hoverActive;
}

void LabeledButton::setStateFlags(uint64_t mask, bool on) {
  Button::setStateFlags(mask, on);
  // The icon takes on directly, also for the toggled flag, where the caption takes labelHighlight.
  if (icon) icon->setStateFlags(mask, on);
}

void LabeledButton::setPressedLook(bool on) {
  setStateFlags(kStatePressed, on);  // reaches the label and the icon too
}

}  // namespace quillon
