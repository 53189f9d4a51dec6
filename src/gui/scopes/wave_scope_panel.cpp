/*
 * Joins a waveform scope and its caption in one widget and turns pointer, wheel and key messages
 * into zooms of the parameter's time span. Parameter changes come in through the binding and the
 * listener, which update the caption, the scope's redraw decision and the greyed state. Messages
 * come in through onMessage, whose template argument tells handleCode which one it is. Each
 * message needs the hover, and codes 43 and 44 also need the panel to be selected.
 */
#include "gui/scopes/wave_scope_panel.h"

#include <cmath>
#include <string>

#include "gui/fonts/font_set.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/slider.h"
#include "params/objects/valued.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kCaptionFontSlot = 3;
// The panel's size unit in pixels at a font scale of 1: the scope asks for
// two units across and one down.
constexpr float kSizeUnit = 100.0f;
// A press counts as a tap while it moves less than this (in GUI units)
// and for this long.
constexpr int32_t kTapDistanceSquared = 400;
// Half a second. The distance above is a square, so 400 stands for 20 units.
constexpr int64_t kTapNanos = 500000000;

}  // namespace

// Gives null for a parameter that is not of its own kind, so callers must expect that.
Parameter* WavePanelListener::parameter() {
  PWave* p = panel_.param;
  return p != nullptr && p->isOwnKind() ? p : nullptr;
}

void WavePanelListener::refreshValue() { panel_.onValueChanged(); }

void WavePanelListener::refreshEnabled() { panel_.refreshShownState(); }

void WavePanelListener::setHidden(bool hidden) { panel_.setSuppressed(hidden); }

WaveScopePanel::WaveScopePanel(WidgetContext* context, PWave* parameter)
    : PlainContainer(context),
      param(parameter),
      caption(context, kCaptionFontSlot),
      scope(context, parameter),
      binding_(*this, listener_, parameter) {
  // The panel takes the pointer; its parts only show.
  scope.mouseTransparent = 1;
  caption.mouseTransparent = 1;
  addChild(&scope);
  addChild(&caption);
  caption.setMinChars(kCaptionChars);
  caption.setMode(kTextPlain);
  scope.updateVisibility();
  caption.updateVisibility();
  updateVisibility();
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &onMessage<0>});
  addMessageHandler(static_cast<int>(Msg::Wheel), {this, &onMessage<1>});
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &onMessage<2>});
  // Code 49 shares the handler of 47 and code 50 that of 48, so handleCode never sees 49 or 50
  // itself.
  for (int code : {43, 44, 45, 47, 48, 49, 50}) {
    MessageFunction f = nullptr;
    switch (code) {
      case 43:
        f = &onMessage<43>;
        break;
      case 44:
        f = &onMessage<44>;
        break;
      case 45:
        f = &onMessage<45>;
        break;
      case 47:
      case 49:
        f = &onMessage<47>;
        break;
      default:
        f = &onMessage<48>;
        break;
    }
    addMessageHandler(code, {this, f});
  }
  enableHover(0);
  requestLayout();
  // Attached last, because the listener's callbacks use the caption and the scope set up above.
  binding_.attach();
}

WaveScopePanel::~WaveScopePanel() {
  // Detached first, so that no parameter callback reaches the scope after its maps are given back.
  binding_.detach();
  scope.releaseMaps();
  releaseDisplaySlot(scope.image);
}

bool WaveScopePanel::hovered() const {
  const GuiView& v = view();
  return v.hoverWidget == this && v.hoverActive;
}

void WaveScopePanel::setSelected(bool on) {
  selected = on ? 1 : 0;
  for (Widget* part :
       {static_cast<Widget*>(&caption), static_cast<Widget*>(&scope), static_cast<Widget*>(this)})
    applyStateBits(*part, kStateFocus, on);
}

void WaveScopePanel::updateHoverState() {
  const GuiView& v = view();
  const bool hover = v.hoverWidget == this && v.hoverActive;
  // Selection ends with the hover, so the codes that need it cannot zoom a panel the pointer has
  // left.
  if (!hover && selected) setSelected(false);
  for (Widget* part :
       {static_cast<Widget*>(&caption), static_cast<Widget*>(&scope), static_cast<Widget*>(this)})
    applyStateBits(*part, kStateHover, hover);
}

// The point (-1000, -1000) means no press is held. A press gives the hover up only when the
// pointer is at least 20 units away and half a second has passed; either condition alone keeps it.
// At a GUI scale of 2, 40 pixels sideways are 20 units, so the time then decides. Giving up
// forgets the press, which is why the press fields are mutable.
bool WaveScopePanel::yieldsHover() const {
  if (pressPoint.x == -1000 && pressPoint.y == -1000) return true;
  const InputState& in = inputState();
  const float scale = in.guiScale > 0.0f ? in.guiScale : 1.0f;
  const float dx = static_cast<float>(in.pointer.x - pressPoint.x) / scale;
  const float dy = static_cast<float>(in.pointer.y - pressPoint.y) / scale;
  if (dx * dx + dy * dy < static_cast<float>(kTapDistanceSquared)) return false;
  if (monotonicRawNanos() - pressNanos < kTapNanos) return false;
  pressPoint = {-1000, -1000};
  pressNanos = 0;
  return true;
}

void WaveScopePanel::requestLayout() {
  const float scale = context->fonts != nullptr ? context->fonts->unit : 1.0f;
  const auto u = static_cast<int32_t>(std::lround(kSizeUnit * scale));
  // A font scale of 1.5 asks for 300 x 150 pixels. Only a changed size causes a new measurement.
  const Point wanted{2 * u, u};
  if (!(scope.displaySize == wanted)) {
    scope.displaySize = wanted;
    scope.requestRemeasure();
  }
  PlainContainer::requestLayout();
}

void WaveScopePanel::setStateFlags(uint64_t mask, bool on) {
  // Compared before the base call, while stateMask still holds the old focus bit.
  const bool focusChanged = (mask & kStateFocus) != 0 && ((stateMask & kStateFocus) != 0) != on;
  applyStateBits(caption, mask, on);
  applyStateBits(scope, mask, on);
  PlainContainer::setStateFlags(mask, on);
  if (focusChanged) caption.invalidateRect(caption.outerRect);
}

void WaveScopePanel::onValueChanged() {
  std::u32string text;
  utf8ToUtf32String(text, param->formatValue(0, param->getValue(VARIANT_LIVE)));
  // This also runs for new data with the same span, so the text is set only when it differs.
  if (text != caption.text) caption.setText(text);
  scope.accumulateNewPoints();
  scope.decideRedraw();
}

void WaveScopePanel::refreshShownState() {
  scope.refreshActiveState();
  // Read after refreshActiveState, which brings the flag up to date.
  const bool active = scope.active != 0;
  applyStateBits(caption, kStateGreyed, !active);
  applyStateBits(*this, kStateGreyed, !active);
  // The caption says why no live trace shows.
  const bool showCaption = !active || param->isAtMinimumSpan();
  // True when the caption's state is the wrong one: hidden though wanted, or visible though not
  // wanted.
  if ((caption.hidden != 0) == showCaption) {
    if (showCaption) {
      caption.setVisible(true);
    } else {
      caption.hide();
    }
  }
}

void WaveScopePanel::zoomBy(float factor) { param->zoomBy(0, factor); }

void WaveScopePanel::takePointer() {
  if (inputState().eventTarget != this || view().hoverWidget == this) return;
  takeHoverIfTarget();
}

// Returns 1 for a message the panel used and 0 for one it left alone. Pointer, wheel and press
// first try to take the hover, then test it, since the attempt may not succeed.
int WaveScopePanel::handleCode(int code) {
  InputState& in = inputState();
  switch (code) {
    case 0:
      takePointer();
      return hovered() ? 1 : 0;
    case 1: {
      takePointer();
      if (!hovered()) return 0;
      // Wheel up (+1) zooms in.
      const float d = -in.scrollStep[1];
      // The step is used up here, so it cannot zoom twice.
      in.scrollStep[1] = 0.0f;
      // One step up gives d = -1 and multiplies the span by about 0.905, one step down by about
      // 1.105. The two cancel out, so scrolling back restores the span unless a limit was hit.
      if (d != 0.0f) zoomBy(std::exp(0.1f * d));
      return 1;
    }
    case 2:
      takePointer();
      if (!hovered()) return 0;
      // Place and time start the hold that yieldsHover tests.
      pressPoint = in.pointer;
      pressNanos = monotonicRawNanos();
      return 1;
    case 45:
      if (!hovered()) return 0;
      setSelected(!selected);
      return 1;
    case 43:
    case 44:
      if (!selected || !hovered()) return 0;
      zoomBy(code == 43 ? 0.5f : 2.0f);
      return 1;
    case 47:
      if (!hovered()) return 0;
      zoomBy(2.0f);
      return 1;
    case 48:
      if (!hovered()) return 0;
      zoomBy(0.5f);
      return 1;
    default:
      return 0;
  }
}

}  // namespace quillon
