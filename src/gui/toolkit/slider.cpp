/*
 * Links one numeric parameter to a filled bar, step buttons, a marker for the loaded value and a
 * typed entry. Input reaches the bar as message codes; handleCode turns them into stepBy or dragTo
 * calls on the value interface, or opens the entry page. The display goes the other way:
 * refreshValue reads the text and live position back, after which syncPosition moves the fill and
 * adjusts the running drag, and the marker is placed last. The wheel, drag and key steps share the
 * bar's fraction and dragDistance, so a change to one path affects the others. One static pointer
 * records which slider has its entry open.
 */
#include "gui/toolkit/slider.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/context_menu_rows.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/search_marking.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/model/model.h"
#include "params/objects/control.h"
#include "params/objects/parameter.h"
#include "params/objects/valued.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int32_t kValueFontSlot = 3;
constexpr int32_t kIconFontSlot = 14;
// The pointer has to have been on the bar for more than 0.3 seconds before the wheel steps it,
// unless the arming parameter is on.
constexpr int64_t kWheelRestNanos = 300'000'000;
// The theme's records without a background: plain, and with light text.
constexpr int kClearStyle = 0;
constexpr int kClearTextStyle = 4;
// Room for a typed number with its unit.
constexpr int32_t kTypedChars = 64;

bool altHeld() {
  const InputState& in = inputState();
  return in.modifierDown[InputState::AltLeft] || in.modifierDown[InputState::AltRight];
}

// Any of these keys held during a wheel turn arms the wheel for the rest of the hover.
bool anyModifierHeld() { return controlHeld() || altHeld() || inputState().shiftHeld(); }

void hidePointer() { inputState().pointerHidden = true; }

// A state bit on a widget through its own setStateFlags.
void applyBit(Widget* w, uint64_t mask, bool on) {
  if (w) w->setStateFlags(mask, on);
}

}  // namespace

int64_t monotonicRawNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  // The seconds are widened before the multiplication so that it runs in 64 bits: 2 s and 5 ns
  // give 2,000,000,005.
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Null while no entry is open. The editEnded callback and the destructor clear it, so it does not
// outlive the slider it points to.
Slider* Slider::edited = nullptr;

// --- the bar ---

SliderBar::SliderBar(WidgetContext* context, Slider* slider)
    : Widget(context), PointerHider(*this, 0, true), slider(slider) {
  // The frame's size value is how far the handle reaches past the fill.
  barFrame.minWidth = 6;
  frame = &barFrame;
  // Code 7 is missing here because claimRightPress registers it. A new code needs an entry in this
  // list, a case built with the macro below and a case in handleCode; without the macro case a
  // null function would be registered.
  for (int code : {1, 2, 3, 6, 11, 21, 34, 35, 43, 44, 45, 46, 47, 48, 49, 50}) {
    MessageFunction f = nullptr;
    switch (code) {
// The code is a template argument of onMessage, so it must be a compile-time constant. The switch
// turns the loop's runtime number into the matching instantiation.
#define QL_BAR_CODE(n)            \
  case n:                         \
    f = &SliderBar::onMessage<n>; \
    break;
      QL_BAR_CODE(1)
      QL_BAR_CODE(2)
      QL_BAR_CODE(3)
      QL_BAR_CODE(6)
      QL_BAR_CODE(11)
      QL_BAR_CODE(21)
      QL_BAR_CODE(34)
      QL_BAR_CODE(35)
      QL_BAR_CODE(43)
      QL_BAR_CODE(44)
      QL_BAR_CODE(45)
      QL_BAR_CODE(46)
      QL_BAR_CODE(47)
      QL_BAR_CODE(48)
      QL_BAR_CODE(49)
      QL_BAR_CODE(50)
#undef QL_BAR_CODE
    }
    // The handler receives this as a void pointer and casts it straight back to SliderBar, so the
    // pointer passed here has to be the SliderBar one and not that of its PointerHider base.
    addMessageHandler(code, {this, f});
  }
  claimRightPress();
}

void SliderBar::claimRightPress() {
  addMessageHandler(static_cast<int>(Msg::RightPress), {this, &SliderBar::onMessage<7>});
}

// Can be negative when the frame is larger than the bar; positionChildren guards against that
// before it computes the fill.
int32_t SliderBar::barTrackLength() const {
  const Insets f = frameInsets();
  return size[axis] - (axis ? f.top + f.bottom : f.left + f.right);
}

Rect SliderBar::trackRect() const {
  const Insets f = frameInsets();
  // Rect takes both x bounds first and then both y bounds. Widget::position is spelled out because
  // plain position means the 0..1 value in this class.
  return Rect{Widget::position.x + f.left, Widget::position.x + size.x - f.right,
              Widget::position.y + f.top, Widget::position.y + size.y - f.bottom};
}

bool SliderBar::hovered() const {
  const GuiView& v = view();
  return v.hoverWidget == this && v.hoverActive;
}

void SliderBar::updateLook() {
  // The pressed look stands for two states: a drag with the pointer hidden, and the knob mode that
  // a push toggles.
  setStateFlags(kStatePressed, (inputState().pointerHidden && pressRecorded()) || active);
}

void SliderBar::updateHoverState() {
  GuiView& v = view();
  if (v.hoverWidget == this) {
    // A disabled bar may hold the hover but does not show it.
    setStateFlags(kStateHover, v.hoverActive && enabled);
    if (!v.hoverActive) wheelArmed = 0;
    // The start is stamped only while it is zero, so repeated calls during one hover do not
    // restart the rest time that the wheel waits for.
    if (v.hoverActive && hoverStart == 0) hoverStart = monotonicRawNanos();
    return;
  }
  setStateFlags(kStateHover, false);
  const bool wasActive = active;
  // Leaving the bar ends the knob mode, disarms the wheel and zeroes the hover start. The next
  // visit has to earn wheel steps again.
  active = 0;
  wheelArmed = 0;
  hoverStart = 0;
  if (wasActive) updateLook();
}

// After a wheel step some widget took, the bar refuses the pointer near
// that point and for half a second, so a panel scrolled under a resting
// pointer keeps the wheel.
bool SliderBar::yieldsHover() const { return inputState().pointerClearOfScroll(); }

void SliderBar::updateHandleRect() {
  const Rect track = trackRect();
  // With a reach of 6, a track from 10 to 110 and a fill of 40 pixels, the handle runs from 4 to
  // 56 before it is clipped to the widget.
  const int32_t reach = frame ? frame->minWidth : 0;
  Rect handle = track;
  if (axis == 0) {
    handle.x0 = track.x0 - reach;
    handle.x1 = track.x0 + fillLength + reach;
  } else {
    handle.y0 = track.y0 - reach;
    handle.y1 = track.y0 + fillLength + reach;
  }
  handleRect = intersect(handle, Rect{Widget::position.x, Widget::position.x + size.x,
                                      Widget::position.y, Widget::position.y + size.y});
}

void SliderBar::positionChildren() {
  // Rounds down, so the fill reaches the whole track only at position 1: a track of 118 at 0.5
  // fills 59 pixels. A negative length counts as zero.
  fillLength = static_cast<int32_t>(
      std::floor(static_cast<float>(std::max(barTrackLength(), 0)) * position));
  updateHandleRect();
}

bool SliderBar::contentAreaChanged(const Rect& previousPaintRect) {
  const bool changed = Widget::contentAreaChanged(previousPaintRect);
  // The handle is built from Widget::position, so it has to follow when the bar moves even though
  // the fill length stays the same.
  updateHandleRect();
  return changed;
}

bool SliderBar::updateColors() {
  const uint32_t before = colour;
  const bool changed = Widget::updateColors();
  if (colour != before) updateHandleRect();
  if (fillLength > 0) invalidateRect(innerRect);
  return changed;
}

void SliderBar::draw(Canvas& canvas) {
  // At position zero nothing is painted, not even a thin edge.
  if (fillLength <= 0) return;
  // The fill lies under the caption and the value: the theme's fill keeps
  // them legible on it.
  const uint32_t c = style ? style->text.colorFor(style->text.base, stateMask) : 0xFF3C6478u;
  const uint32_t a = c >> 24;
  // Scales a channel by alpha without a division. Adding one keeps opaque colours exact: alpha 255
  // returns the channel unchanged, and alpha 127 turns 200 into 100.
  auto premultiply = [a](uint32_t channel) { return ((a + 1) * channel) >> 8; };
  const uint32_t filled = a << 24 | premultiply((c >> 16) & 255u) << 16 |
                          premultiply((c >> 8) & 255u) << 8 | premultiply(c & 255u);
  const Rect track = trackRect();
  Rect fill = track;
  if (axis == 0)
    fill.x1 = track.x0 + fillLength;
  else
    fill.y1 = track.y0 + fillLength;
  canvas.fillRect(fill, filled);
}

void SliderBar::syncPosition() {
  // The clamp keeps the fill inside the track even if the interface reports a position beyond
  // either end.
  const float p = std::clamp(slider->valueInterface->position(VARIANT_LIVE), 0.0f, 1.0f);
  // An unchanged position needs no repaint. With the pointer hidden the distance is dropped as
  // well, so movement that changed nothing does not pile up.
  if (p == position) {
    fraction = 0.0f;
    if (inputState().pointerHidden) dragDistance = 0;
    return;
  }
  const float old = position;
  position = p;
  positionChildren();
  invalidateRect(outerRect);
  const float d = p - old;
  fraction = d;
  // The distance already turned into value is taken off: on a 200 pixel track a move from 0.40 to
  // 0.45 uses 10 pixels, so a distance of 14 leaves 4. With the pointer hidden the whole distance
  // counts as used.
  dragDistance = inputState().pointerHidden
                     ? 0
                     : dragDistance - static_cast<int32_t>(
                                          std::lroundf(static_cast<float>(barTrackLength()) * d));
}

void SliderBar::stepWithSign(int32_t steps, int32_t mode) {
  const float sign = steps < 0 ? -1.0f : 1.0f;
  fraction += sign;
  slider->valueInterface->stepBy(steps, mode);
  fraction -= sign;
}

void SliderBar::wheelStep(int wheelAxis) {
  InputState& in = inputState();
  float d = in.scrollStep[wheelAxis];
  if (d == 0.0f) return;
  // A turn on the bar's own axis counts with its sign reversed; a turn on the other axis keeps its
  // sign.
  if (wheelAxis == axis) d = -d;
  // The carry holds what a turn left over, and after a value change the
  // moved distance: a turn the other way starts afresh, or the first notch
  // back would only cancel that remainder and do nothing.
  const float carry = (fraction < 0.0f) == (d < 0.0f) ? fraction : 0.0f;
  const float acc = d + carry;
  // Cleared as soon as it is read, so the same turn cannot be counted twice.
  in.scrollStep[wheelAxis] = 0.0f;
  // Control or a hidden pointer selects mode 1 and wins over Shift, which selects mode 2. dragStep
  // uses the same order.
  const int32_t mode = in.pointerHidden || controlHeld() ? 1 : in.shiftHeld() ? 2 : 0;
  if ((acc < 0.0f && position == 0.0f) || (acc >= 0.0f && position == 1.0f) ||
      (acc == 0.0f && position == 0.0f)) {
    // At an end: the turn is dropped with its carry, so a turn back acts at
    // once. The step still runs, and leaves a value in range as it is.
    dragDistance = 0;
    fraction = 0.0f;
    slider->valueInterface->stepBy(0, mode);
    return;
  }
  // Truncation goes toward zero, so both directions need a whole notch. A turn of 0.6 on a carry
  // of 0.5 makes 1.1: one step is taken and about 0.1 is kept for the next turn.
  const auto steps = static_cast<int32_t>(std::trunc(acc));
  slider->valueInterface->stepBy(steps, mode);
  // Written after stepBy because a refresh during the step sets fraction through syncPosition,
  // which would otherwise replace the carry.
  fraction = acc - static_cast<float>(steps);
}

void SliderBar::beginDrag() {
  PointerHider::beginDrag();
  // Control held at the start of a drag makes it relative from the first movement.
  if (controlHeld()) {
    hidePointer();
    updateLook();
  }
}

int SliderBar::pressOnTrack() {
  InputState& in = inputState();
  if (!containsPoint(trackRect(), in.pointer)) return 0;
  if (!PointerHider::pressOnTrack()) return 0;
  // Copied after the base press has run and before the value changes, because syncPosition
  // overwrites fraction. It is passed as the whole target here, whereas dragStep adds it to the
  // position.
  const float target = fraction;
  if (controlHeld()) {
    // No jump: the relative drag starts from the value as it is, not from
    // the distance to the pressed point.
    if (!in.pointerHidden) hidePointer();
    dragDistance = 0;
    fraction = 0.0f;
  } else if (in.pointerHidden) {
    slider->valueInterface->dragTo(1, target);
  } else {
    slider->valueInterface->dragTo(in.shiftHeld() ? 2 : 0, target);
  }
  updateLook();
  return 1;
}

void SliderBar::dragStep() {
  InputState& in = inputState();
  const int32_t length = barTrackLength();
  // With the pointer hidden each unit of distance is worth 0.01 whatever the bar's length, so 25
  // units ask for 0.25. Otherwise the track length is the scale: 30 pixels on a track of 120 also
  // give 0.25. The zero length case avoids a division by zero.
  if (in.pointerHidden)
    fraction = static_cast<float>(dragDistance) * 0.01f;
  else
    fraction = length == 0 ? 1.0f : static_cast<float>(dragDistance) / static_cast<float>(length);
  float target;
  int32_t mode;
  if (in.pointerHidden || controlHeld()) {
    mode = 1;
    // Pushing further against an end discards the distance, so the first movement back takes
    // effect at once instead of working off the overshoot.
    if ((position == 1.0f && fraction >= 0.0f) || (position == 0.0f && fraction <= 0.0f)) {
      dragDistance = 0;
      fraction = 0.0f;
      target = position;
    } else {
      target = position + fraction;
    }
  } else {
    // The sum may lie outside 0..1 when the pointer is beyond the bar. It is handed on unclamped;
    // syncPosition clamps the position it reads back.
    target = position + fraction;
    mode = in.shiftHeld() ? 2 : 0;
  }
  slider->valueInterface->dragTo(mode, target);
}

int SliderBar::handleCode(int code) {
  // The one gate for all input: a disabled bar answers 0 to each code, including the right press
  // that would open the menu.
  if (!enabled) return 0;
  InputState& in = inputState();
  switch (static_cast<Msg>(code)) {
    case Msg::Wheel: {
      if (!takeHoverIfTarget()) return 0;
      if (anyModifierHeld()) wheelArmed = 1;
      bool step;
      Model* model = slider->valueInterface->owner ? slider->valueInterface->owner->model : nullptr;
      // The parameter is looked up on each turn, so a change to it takes effect at once. Without
      // an owner, a model or an available parameter the rest time decides.
      Parameter* arming = model ? model->getParam(PARAM_RequireActivateSliders) : nullptr;
      if (arming && arming->available && arming->valueAsFloat(VARIANT_LIVE) != 0.0f)
        step = wheelArmed != 0;
      else
        step = hoverStart != 0 && monotonicRawNanos() - hoverStart > kWheelRestNanos;
      // Both axes are tried, and one without movement returns early. When no step is allowed the
      // turn stays in scrollStep, yet the message is still answered with 1.
      if (step) {
        wheelStep(0);
        wheelStep(1);
      }
      return 1;
    }
    case Msg::LeftPress: {
      // If the entry cannot be opened, the Alt press goes on as an ordinary press on the bar.
      if (altHeld() && takeHoverIfTarget() && slider->editAsText(false)) return 1;
      updateHandleRect();
      const int took = onPress();
      if (took) updateLook();
      return took;
    }
    case Msg::LeftRelease: {
      const int r = onRelease();
      updateLook();
      return r;
    }
    case Msg::MiddlePress:
      takeHoverIfTarget();
      if (hovered()) wheelArmed = 1;
      return hovered() ? 1 : 0;
    case Msg::LongPress:
    case Msg::RightPress:
    case Msg::ControlDown:
      // During a recorded press these three codes switch the drag to the relative, hidden pointer
      // form; they do not end it.
      if (!pressRecorded()) {
        // Without a drag a right press opens the context menu.
        return code == static_cast<int>(Msg::RightPress) ? openContextMenu(this, nullptr) : 0;
      }
      if (!in.pointerHidden) hidePointer();
      updateLook();
      return 1;
    case Msg::Left:
    case Msg::Right:
      if (!hovered()) return 0;
      // Left and Right step in mode 0, or in mode 1 with Control; Down and Up below use mode 2
      // whatever is held.
      stepWithSign(code == static_cast<int>(Msg::Left) ? -1 : 1, controlHeld() ? 1 : 0);
      return 1;
    case Msg::Down:
    case Msg::Up:
      if (!hovered()) return 0;
      stepWithSign(code == static_cast<int>(Msg::Down) ? -1 : 1, 2);
      return 1;
    case Msg::StepUp:
    case Msg::StepDown:
      // The step codes act only after a push has switched the knob mode on, which lasts until the
      // next push or until the hover leaves.
      if (!hovered() || !active) return 0;
      stepWithSign(code == static_cast<int>(Msg::StepUp) ? 1 : -1, controlHeld() ? 1 : 0);
      return 1;
    case Msg::Push:
      if (!hovered()) return 0;
      active = !active;
      updateLook();
      return 1;
    case Msg::Compose:
    case Msg::Return:
      if (!hovered()) return 0;
      return slider->editAsText(false) ? 1 : 0;
    case Msg::Char:
      if (!hovered()) return 0;
      if (!slider->editAsText(false)) return 0;
      // The entry holds the hover now: the character goes to it.
      if (view().hoverWidget == &slider->textEntry) slider->handleMessage(code);
      return 1;
    default:
      return 0;
  }
}

// --- the marker ---

SliderMarker::SliderMarker(WidgetContext* context, Slider* slider)
    : TextWidget(context, kIconFontSlot), slider(slider) {
  assignText(U"\uF0D8");
  setSizePolicy({0, 0});
  enableHover();
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, [](void* data, void**) {
                                                         auto* m = static_cast<SliderMarker*>(data);
                                                         if (!m->takeHoverIfTarget()) return 0;
                                                         return m->slider->restoreLoaded() ? 1 : 0;
                                                       }});
}

bool SliderMarker::updateColors() {
  const bool changed = TextWidget::updateColors();
  const GuiView& v = view();
  const bool isHovered = v.hoverWidget == this && v.hoverActive;
  // Passes 255 while the pointer is on the marker and 0x7F otherwise. This runs after the base
  // call so that the marker's own choice of colour stands.
  const uint32_t wanted = textColourFor(*this, isHovered ? 255 : 0x7F);
  if (run.colour != wanted) {
    run.colour = wanted;
    invalidateRect(paintRect());
    return true;
  }
  return changed;
}

void SliderMarker::update() {
  Slider& s = *slider;
  // An empty std::function throws when called, so its presence is tested before its answer is
  // asked for.
  if (s.unavailable || !s.loadedDiffers || !s.loadedDiffers()) {
    setVisible(false);
    return;
  }
  const float r = s.valueInterface->position(VARIANT_LOADED);
  setVisible(true);
  const SliderBar& bar = s.bar;
  // Centres the marker on the loaded value: for a bar 120 wide, a position of 0.5 and a marker 10
  // wide, the left edge lands at 55.
  setPosition({static_cast<int32_t>(std::lroundf(static_cast<float>(bar.size.x) * r -
                                                 static_cast<float>(prefSize.x) * 0.5f)),
               bar.size.y - prefSize.y});
  updateColors();
  GuiView& v = view();
  TextWidget* hint = v.tooltip;
  if (!hint) return;
  const bool isHovered = v.hoverWidget == this && v.hoverActive;
  if (isHovered) {
    const char* text = s.referenceInterface->owner
                           ? s.referenceInterface->owner->variantText(0, VARIANT_LOADED)
                           : nullptr;
    std::u32string shown;
    if (text) utf8ToUtf32(shown, text, std::char_traits<char>::length(text), true);
    // The text is set before prefSize is read below, since the hint is centred by its own width: a
    // marker 10 wide under a hint 40 wide shifts it 15 pixels to the left.
    hint->setText(shown);
    const Point origin = hint->parent ? hint->parent->childrenOrigin : Point{};
    hint->setPosition(Point{position.x + (size.x - hint->prefSize.x) / 2,
                            position.y + size.y + hint->prefSize.y} -
                      origin);
    // The view has one tooltip for its widgets. The marker notes itself as the target and later
    // hides the hint only if it is still the target, so it leaves another widget's hint alone.
    v.tooltipTarget = this;
    if (hint->hidden) hint->setVisible(true);
  } else if (v.tooltipTarget == this) {
    if (!hint->hidden) hint->setVisible(false);
    v.tooltipTarget = nullptr;
  }
}

// --- the slider ---

Slider::Slider(WidgetContext* context, std::u32string_view captionText, bool hasCaption,
               ValueFormatter* valueInterface, ControlInterface* referenceInterface)
    : PageStack(context),
      valueInterface(valueInterface),
      referenceInterface(referenceInterface),
      bar(context, this),
      trackHolder(context),
      valueArea(context),
      minusGlyph(context, kIconFontSlot, U'\uF068'),
      plusGlyph(context, kIconFontSlot, U'+'),
      minusButton(context, {this, [](void* s, int32_t) { static_cast<Slider*>(s)->stepDown(); }},
                  0),
      plusButton(context, {this, [](void* s, int32_t) { static_cast<Slider*>(s)->stepUp(); }}, 0),
      row(context, 0),
      valueText(context, kValueFontSlot),
      valueHolder(context, 0),
      entryBinding(*referenceInterface, kTypedChars, [this] { return bar.enabled != 0; }),
      textEntry(context, &entryBinding, false, false) {
  // The holders and the texts paint no background: the caption and the
  // value text lie over the bar.
  if (context->theme) {
    const Style* clear = &context->theme->style(kClearStyle);
    const Style* text = &context->theme->style(kClearTextStyle);
    for (Widget* w : {static_cast<Widget*>(&trackHolder), static_cast<Widget*>(&valueArea),
                      static_cast<Widget*>(&valueHolder), static_cast<Widget*>(&row)})
      w->setStyle(clear);
    valueText.setStyle(text);
    bar.setStyle(&context->theme->style(theme_roles::kSliderTrack));
    // The value text and the caption lie over the bar's fill as well.
    valueText.alsoOver = &context->theme->style(theme_roles::kSliderTrack);
  }
  row.setDistribution(kFromStart);
  valueHolder.setDistribution(kFromStart);
  // The texts lie over the bar, so they let the pointer through to it; otherwise a press on the
  // caption or the number would not reach the bar. The glyphs on the step buttons do the same for
  // their buttons.
  valueText.mouseTransparent = 1;
  valueHolder.mouseTransparent = 1;
  valueText.setSizePolicy({2, 3});
  valueText.setMinChars(100);
  minusButton.icon = &minusGlyph;
  plusButton.icon = &plusGlyph;
  minusButton.addChild(&minusGlyph);
  plusButton.addChild(&plusGlyph);
  minusGlyph.mouseTransparent = plusGlyph.mouseTransparent = 1;
  textEntry.slider = this;
  // The entry hands the row back when its edit ends.
  textEntry.editEnded = [this] {
    // Cleared only if this slider still owns it, because another slider may have recorded itself
    // in the meantime.
    if (edited == this) edited = nullptr;
    setCurrentPage(&row);
  };

  if (hasCaption) {
    caption = std::make_unique<TextWidget>(context, kValueFontSlot);
    caption->setText(captionText);
    // Passes the caption's own length when it is short: four characters give 4, nine give 5.
    caption->setKeepChars(std::min<int32_t>(static_cast<int32_t>(captionText.size()), 5));
    caption->mouseTransparent = 1;
    caption->setSizePolicy({4, 3});
    if (context->theme) {
      caption->setStyle(&context->theme->style(kClearTextStyle));
      caption->alsoOver = &context->theme->style(theme_roles::kSliderTrack);
    }
  }

  ControlInterface& ref = *referenceInterface;
  // Capturing ref by reference binds to the interface object itself, not to this constructor's
  // local name, so the callbacks stay valid afterwards as long as that object lives. A missing
  // owner or text gives an empty string.
  auto variantText = [&ref](int32_t variant) -> std::string {
    const char* text = ref.owner ? ref.owner->variantText(0, variant) : nullptr;
    return text ? text : "";
  };
  // A numeric parameter keeps both stored values; whether one is offered
  // now is the shown callable's answer.
  factoryLabel = [variantText] { return variantText(VARIANT_DEFAULT); };
  factoryShown = [&ref] { return ref.showsDefaultMark(); };
  factoryDiffers = [&ref] { return ref.differsFromDefault(); };
  bar.addContextMenu(
      ContextMenu::kFactoryRow,
      {this, [](void* s, void**) { return static_cast<Slider*>(s)->restoreFactory() ? 1 : 0; }},
      factoryDiffers, factoryShown, factoryLabel);
  loadedLabel = [variantText] { return variantText(VARIANT_LOADED); };
  loadedShown = [&ref] { return ref.showsLoadedMark(); };
  loadedDiffers = [&ref] { return ref.differsFromLoaded(); };
  bar.addContextMenu(
      ContextMenu::kLoadedRow,
      {this, [](void* s, void**) { return static_cast<Slider*>(s)->restoreLoaded() ? 1 : 0; }},
      loadedDiffers, loadedShown, loadedLabel);
  marker = std::make_unique<SliderMarker>(context, this);

  // The nesting is bar and marker in the track holder, that and the text holder sharing the value
  // area, and the value area beside the two buttons in the row. The row and the text entry are the
  // two pages.
  trackHolder.addChild(&bar);
  trackHolder.addChild(marker.get());
  trackHolder.current = &bar;
  if (caption) valueHolder.addChild(caption.get());
  valueHolder.addChild(&valueText);
  valueArea.addChild(&trackHolder);
  valueArea.addChild(&valueHolder);
  valueArea.current = &valueHolder;
  row.addChild(&valueArea);
  row.addChild(&minusButton);
  row.addChild(&plusButton);
  addPage(&row);
  addPage(&textEntry);
  for (Widget* w : {static_cast<Widget*>(&bar), static_cast<Widget*>(marker.get()),
                    static_cast<Widget*>(&trackHolder), static_cast<Widget*>(&valueText),
                    static_cast<Widget*>(&valueHolder), static_cast<Widget*>(&valueArea),
                    static_cast<Widget*>(&minusGlyph), static_cast<Widget*>(&plusGlyph),
                    static_cast<Widget*>(&minusButton), static_cast<Widget*>(&plusButton)})
    w->updateVisibility();
  if (caption) caption->updateVisibility();
  // Hidden after the visibility pass; the refresh at the end of the constructor shows it if the
  // loaded value differs.
  marker->hide();

  // A restricted view gets no menu row for typing a value. A context without a view does get one.
  if (!context->view || !context->view->restricted)
    bar.addContextMenu(
        ContextMenu::kTypeRow,
        {this, [](void* s, void**) { return static_cast<Slider*>(s)->editAsText(true) ? 1 : 0; }});
  // The context menu's opener shares the right press with the drag.
  bar.claimRightPress();
  // Comes last because it writes to the value text, the bar and the marker, which must all be in
  // place.
  refreshValue();
}

Slider::~Slider() {
  if (edited == this) edited = nullptr;
  // Members go after this body: the entry must not hand the row back then.
  textEntry.editEnded = nullptr;
}

void Slider::refreshValue() {
  const char* text = referenceInterface->localDisplayText();
  std::u32string shown;
  // Without a display text the string stays empty, which clears the old value instead of leaving
  // it on show.
  if (text) utf8ToUtf32(shown, text, std::char_traits<char>::length(text), true);
  valueText.setText(shown);
  bar.syncPosition();
  if (marker) marker->update();
}

// The buttons step in mode 1, the same as an arrow key with Control held.
void Slider::stepDown() { bar.stepWithSign(-1, 1); }

void Slider::stepUp() { bar.stepWithSign(1, 1); }

bool Slider::restoreLoaded() {
  const bool done = referenceInterface->resetToLoaded();
  // The display is refreshed whether or not the reset did anything; the result only tells the menu
  // or the marker if the action was taken.
  refreshValue();
  return done;
}

bool Slider::restoreFactory() {
  const bool done = referenceInterface->resetToDefault();
  refreshValue();
  return done;
}

bool Slider::editAsText(bool scroll) {
  // A disabled setting takes no typed value either.
  if (!bar.enabled) return false;
  // Ending the other slider's edit runs its editEnded, which clears the shared pointer, so this
  // slider records itself only afterwards.
  if (edited && edited != this && edited->textEntry.editing) edited->textEntry.cancelEdit();
  edited = this;
  setCurrentPage(&textEntry);
  textEntry.takeHover();
  // Taking the hover can fail, so the view is asked who holds it before the entry receives a
  // press.
  if (view().hoverWidget != &textEntry) return false;
  if (scroll) textEntry.scrollIntoView(&textEntry);
  // The press at the text's length starts the edit at the end of the value.
  textEntry.pressAt(textEntry.length());
  return true;
}

void Slider::applyAvailability(bool showStepButtons) {
  for (Widget* w : {static_cast<Widget*>(this), static_cast<Widget*>(&textEntry),
                    static_cast<Widget*>(&valueText), static_cast<Widget*>(&bar)})
    applyBit(w, kStateToggled, unavailable != 0);
  // The caption follows the owner's state and must come after the loop: setting a bit on the
  // slider itself also passes it to the caption. With only the slider unavailable, the loop greys
  // the caption and the later call clears that again.
  applyBit(caption.get(), kStateToggled, ownerUnavailable != 0);
  // The greyed look (legible, quieter) goes with it.
  for (Widget* w : {static_cast<Widget*>(this), static_cast<Widget*>(&textEntry),
                    static_cast<Widget*>(&valueText), static_cast<Widget*>(&bar)})
    applyBit(w, kStateGreyed, unavailable != 0);
  applyBit(caption.get(), kStateGreyed, ownerUnavailable != 0);
  minusButton.setVisible(showStepButtons);
  plusButton.setVisible(showStepButtons);
  if (marker) marker->update();
}

void Slider::setDisabledLook(bool disabled) {
  for (Widget* w : {static_cast<Widget*>(this), static_cast<Widget*>(&textEntry),
                    static_cast<Widget*>(&valueText), static_cast<Widget*>(caption.get())})
    applyBit(w, kStateDisabled, disabled);
}

void Slider::updateFocusState() {
  const GuiView& v = view();
  const bool focused = v.focusWidget == this && v.focusShown;
  // The base version is called by name to bypass the override below, which would spread the focus
  // bit to the entry and the texts.
  Widget::setStateFlags(kStateFocus, focused);
  bar.setStateFlags(kStateFocus, focused);
}

void Slider::setFocusable(std::string_view query, bool match) {
  markSearchMatches(*this, caption.get(), searchTextOf(query), match ? 1 : 0);
}

void Slider::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  textEntry.setStateFlags(mask, on);
  valueText.setStateFlags(mask, on);
  if (!caption) return;
  // The comparison is exact, so a mask that combines the toggled bit with others hands on the
  // caller's value instead of the owner's state.
  caption->setStateFlags(mask, mask == kStateToggled ? ownerUnavailable != 0 : on);
}

// Both pages get the width of the value holder plus the frame's inner
// margins, so switching to the entry never changes the slider's width.
void Slider::applyPageSizing() {
  // A value holder 150 wide with insets of 4 and 4 gives 158; a frame minimum above that would
  // win.
  int32_t l = valueHolder.prefSize.x + (frame ? frame->insetLeft + frame->insetRight : 0);
  if (frame) l = std::max(l, frame->minWidth);
  for (Widget* page : {static_cast<Widget*>(&row), static_cast<Widget*>(&textEntry)}) {
    // Only a changed width marks the page stale, so repeated layout passes do not measure it again
    // for nothing.
    if (page->fixedSize.x == l) continue;
    page->fixedSize.x = l;
    page->sizeHintsStale = 1;
    page->updateSizeHints();
  }
}

bool Slider::measureChildren() {
  // The widths are fixed first, because the hints read below come from the current page and would
  // otherwise be those of the old width.
  applyPageSizing();
  Point minimum, preferred;
  if (current) {
    minimum = current->minSize;
    preferred = current->prefSize;
  }
  const bool changed = !(minimum == measuredMinimum) || !(preferred == measuredPreferred);
  measuredMinimum = minimum;
  measuredPreferred = preferred;
  return changed;
}

void Slider::requestLayout() {
  applyPageSizing();
  PageStack::requestLayout();
}

void Slider::assignChildSizes() {
  for (Widget* page : children)
    if (!page->effectivelyHidden) page->constrainSize(contentSize);
  // The marker's place depends on the bar's width, so it is worked out again after the pages are
  // sized.
  if (marker) marker->update();
}

}  // namespace quillon
