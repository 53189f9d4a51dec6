/*
 * Shows an editable curve of points over a logarithmic frequency axis, with a response line and,
 * when wanted, analyser bars behind it. Pointer handlers turn positions into points and write them
 * to the PPeq; its changes return through PeqEditorListener, which marks the cached graph stale.
 * draw rebuilds that graph only when it is stale or the bars were switched, while the bars are
 * painted on every draw. The curve and the response share one coverage layer, so each pass must
 * run prepareLayer, plotSegment and finishLayer in that order before the other starts.
 */
#include "gui/scopes/peq_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/draw/canvas.h"
#include "gui/draw/gui_theme.h"
#include "gui/scopes/coverage.h"
#include "gui/scopes/log_frequency_axis.h"
#include "gui/scopes/scope_scratch.h"
#include "gui/toolkit/context_menu.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "params/displays/peq_param.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kPeqLabelSlot = 3;
constexpr uint32_t kMarkerA = 0xFF408030u;
constexpr uint32_t kMarkerB = 0xFF00FFFFu;
constexpr float kResponseStep = 0.0002442599f;  // 1 / 4094
constexpr int32_t kResponseValues = 2048;
constexpr float kTopHz = 24000.0f;
constexpr int32_t kBarGap = 3;
constexpr uint32_t kBarFaintAlpha = 0x99;
constexpr float kNarrowBar = 0.2f;
// Scratch floats the bars borrow (the analyser's block in the drawing
// context's shared buffer).
constexpr int32_t kBarScratch = 8192;

// Makes one plain function per member hook for the message and menu tables. The untyped pointer
// registered beside it must be the PeqEditor itself.
template <int (PeqEditor::*Hook)()>
int editorHandler(void* editor, void** /*slot*/) {
  return (static_cast<PeqEditor*>(editor)->*Hook)();
}

uint32_t premultipliedRounded(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Adding 127 rounds to nearest: a = 128 and c = 200 give 25727 / 255 = 100.
  auto mul = [a](uint32_t c) { return (c * a + 127u) / 255u; };
  return (a << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

// Straight colour `top` (alpha aT) over straight `under` (alpha aU): the
// straight result, alpha A = aT + aU (1 - aT / 255).
uint32_t compositeStraightFloat(uint32_t top, uint32_t under) {
  // White at alpha 128 over opaque black: rest is 127, the total alpha 255 and each channel 128.
  const float aT = static_cast<float>(colourAlpha(top));
  const float aU = static_cast<float>(colourAlpha(under));
  const float rest = aU * (1.0f - aT / 255.0f);
  const float a = aT + rest;
  // Two fully transparent colours would otherwise divide by zero below.
  if (a <= 0.0f) return 0;
  auto channel = [&](uint32_t t, uint32_t u) {
    return static_cast<uint32_t>(
        std::lround((aT * static_cast<float>(t) + rest * static_cast<float>(u)) / a));
  };
  return (static_cast<uint32_t>(a) << 24) | (channel(colourRed(top), colourRed(under)) << 16) |
         (channel(colourGreen(top), colourGreen(under)) << 8) |
         channel(colourBlue(top), colourBlue(under));
}

uint32_t withAlphaOf(uint32_t colour, float coverage) {
  // The colour's own alpha is replaced, not scaled. Coverage above 1 is capped, but a negative one
  // must not come in, since it is cast to unsigned.
  const auto a = static_cast<uint32_t>(255.0f * std::min(coverage, 1.0f));
  return (a << 24) | (colour & 0xFFFFFFu);
}

uint32_t toPremultiplied(uint32_t straight) {
  return premultipliedRounded(colourAlpha(straight), colourRed(straight), colourGreen(straight),
                              colourBlue(straight));
}

// The grid's three weights by frequency: decades, halves, the rest.
uint32_t frequencyLineColour(int32_t hz, const PeqColours& c) {
  if (hz == 100 || hz == 1000 || hz == 10000) return c.gridMajor;
  if (hz == 50 || hz == 500 || hz == 5000) return c.gridMedium;
  return c.gridMinor;
}

}  // namespace

PeqColours PeqColours::from(const GuiTheme* theme) {
  // Background and accent are forced opaque in both cases; the three grid colours keep their
  // alpha, which is the strength blendGridPixel draws them with.
  if (theme == nullptr) return {0xFF000000u, 0x54FFFFFFu, 0x33FFFFFFu, 0x19FFFFFFu, 0xFF00D2FFu};
  // The scope palette: background, the three grid weights, the light
  // accent.
  return {theme->palette(0) | 0xFF000000u, theme->palette(2), theme->palette(3), theme->palette(4),
          theme->palette(8) | 0xFF000000u};
}

float peqColumn(float hz, int32_t width) {
  // 10 Hz falls on column 0 and 24000 Hz on `width`, so 100 Hz at width 1000 is near column 296.
  // The frequency must be above zero; below 10 Hz the result is negative.
  return static_cast<float>(width) * (std::log(hz) - kLn10) * kInvLn2400;
}

float peqFrequencyAt(float fraction) { return logAxisFrequency(fraction); }

float peqRow(float value, float range, int32_t height, bool unipolar) {
  // A zero or negative range counts as 1, which keeps the division below defined.
  const float r = range > 0.0f ? range : 1.0f;
  const float h = static_cast<float>(height);
  // With range 12 and height 240, the value 6 lands on row 60 of a two-sided graph and on row 120
  // of a unipolar one. Zero is the middle row in the first case and the bottom in the second.
  const float y = unipolar ? h * (1.0f - value / r) : h * 0.5f * (1.0f - value / r);
  const float last = static_cast<float>(std::max(height - 1, 0));
  if (!(y >= 0.0f)) return 0.0f;  // also NaN
  return std::min(y, last);
}

uint32_t blendGridPixel(uint32_t pixel, uint32_t colour) {
  const uint32_t a = colourAlpha(colour);
  auto channel = [a](uint32_t d, uint32_t s) {
    // The weights add up to 257 / 256, yet two channels of 255 still give at most 255, so no
    // channel carries into its neighbour when the word is put together.
    return ((d * (256u - a)) >> 8) + ((s * (a + 1u)) >> 8);
  };
  // Alpha blends toward 255. Over a cleared pixel a line of alpha 51 therefore leaves alpha 51 and
  // colours already scaled by it, which is the form needed when the graph is laid over the bars.
  return (channel(pixel >> 24, 255u) << 24) |
         (channel((pixel >> 16) & 0xFFu, colourRed(colour)) << 16) |
         (channel((pixel >> 8) & 0xFFu, colourGreen(colour)) << 8) |
         channel(pixel & 0xFFu, colourBlue(colour));
}

void drawPeqFrequencyGrid(uint32_t* pixels, int32_t width, int32_t height, const PeqColours& c) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  for (int32_t decade = 10; decade <= 10000; decade *= 10) {
    // Starting at 2 and ending at 10 draws each power of ten once: 20 to 100, 200 to 1000, and so
    // on. The last decade stops after 20000.
    for (int32_t m = 2; m <= 10; ++m) {
      const int32_t hz = m * decade;
      if (hz > 20000) break;
      const auto column = static_cast<int32_t>(peqColumn(static_cast<float>(hz), width) + 0.5f);
      // Lines that would touch the graph's left or right border are left out.
      if (column < 2) continue;
      if (column >= width - 1) break;
      const uint32_t colour = frequencyLineColour(hz, c);
      for (int32_t y = 0; y < height; ++y) {
        uint32_t& p = pixels[static_cast<int64_t>(y) * width + column];
        p = blendGridPixel(p, colour);
      }
    }
  }
}

void drawPeqLevelGrid(uint32_t* pixels, int32_t width, int32_t height, int32_t range, bool unipolar,
                      const PeqColours& c) {
  if (pixels == nullptr || width <= 0 || height <= 0 || range <= 0) return;
  const float r = static_cast<float>(range);
  const float last = static_cast<float>(height - 1);
  // The two ends of the range get no line, as they would lie on the graph's border.
  for (int32_t k = unipolar ? 1 : 1 - range; k <= range - 1; ++k) {
    const float kf = static_cast<float>(k);
    // A two-sided graph of height 241 and range 12 puts k = 6 on row 180. There k counts downward,
    // which changes nothing since the lines are symmetric about zero; a unipolar k counts upward
    // from the bottom.
    const float y = unipolar ? 0.5f + last * (1.0f - kf / r) : 0.5f + last * (0.5f + 0.5f * kf / r);
    const auto row = static_cast<int32_t>(y);
    if (row <= 1) continue;
    if (row >= height - 1) break;
    const int32_t step = unipolar ? 5 : 6;
    // The zero line is the strongest, and exists only on a two-sided graph. Every sixth line is
    // medium, or every fifth on a unipolar one.
    const uint32_t colour = k == 0 ? c.gridMajor : k % step == 0 ? c.gridMedium : c.gridMinor;
    uint32_t* line = pixels + static_cast<int64_t>(row) * width;
    for (int32_t x = 0; x < width; ++x) line[x] = blendGridPixel(line[x], colour);
  }
}

void resolveShadowed(float* layer, int32_t width, int32_t height, uint32_t colour, float k,
                     uint32_t background) {
  if (layer == nullptr) return;
  // Columns are the outer loop because a cell's shadow falls on the row beneath it, so each column
  // carries its own shadow from top to bottom.
  for (int32_t x = 0; x < width; ++x) {
    uint32_t shadow = 0;
    for (int32_t y = 0; y < height; ++y) {
      float& cell = layer[static_cast<int64_t>(y) * width + x];
      const float c = cell;
      uint32_t out = 0;
      // Cells no line touched hold exactly 0, since the layer is cleared before plotting.
      if (c * k != 0.0f) {
        // Full coverage with k = 0.5 gives the ink alpha 127 and leaves a shadow of alpha 51 for
        // the next row.
        out = toPremultiplied(compositeStraightFloat(withAlphaOf(colour, c * k), shadow));
        shadow = withAlphaOf(background, 0.4f * c * k);
      } else if (shadow != 0) {
        // Past the lower edge of a line the shadow shows alone for one row and then ends.
        out = toPremultiplied(shadow);
        shadow = 0;
      }
      // The same four bytes change from a coverage float to a premultiplied colour word; memcpy
      // does this without breaking the aliasing rules.
      std::memcpy(&cell, &out, sizeof out);
    }
  }
}

PeqPoint peqPointAt(Point offset, Point graph, int32_t points, float range, bool unipolar) {
  PeqPoint p;
  if (points <= 0) return p;
  const float gx = graph.x > 0 ? static_cast<float>(offset.x) / static_cast<float>(graph.x) : 0.0f;
  const float gy = graph.y > 0 ? static_cast<float>(offset.y) / static_cast<float>(graph.y) : 0.0f;
  // Halves round away from zero: the middle of a graph with 21 points gives 10.5 and so point 11.
  // Positions outside the graph clamp to the first or last point.
  p.index = std::clamp(static_cast<int32_t>(std::lroundf(gx * static_cast<float>(points))), 0,
                       points - 1);
  const float t = unipolar ? gy : 2.0f * gy;
  // A quarter of the way down with range 12 gives 6 on a two-sided graph and 9 on a unipolar one.
  // Only the index is clamped here: a pointer above the graph yields a value beyond the range.
  p.value = (t - 1.0f) * -range;
  return p;
}

// ------------------------------------------------------------ listener

Parameter* PeqEditorListener::parameter() {
  return parameter_ != nullptr && parameter_->kind == TYPE_PEQ ? parameter_ : nullptr;
}

void PeqEditorListener::refreshValue() { editor_.markStale(); }
void PeqEditorListener::refreshEnabled() { editor_.refreshActiveState(); }
void PeqEditorListener::refreshData() { editor_.refreshFrame(); }

void PeqEditorListener::setHidden(bool hidden) {
  // Hiding in the middle of a stroke ends it first, so the held pointer state does not outlast the
  // visible editor.
  if (hidden) editor_.cancelPress();
  editor_.setSuppressed(hidden);
}

// ------------------------------------------------------------ editor

PeqEditor::PeqEditor(WidgetContext* context, Parameter* parameter)
    : DisplayWidget(context),
      cursor(context, kPeqLabelSlot),
      markerA(context, kPeqLabelSlot),
      markerB(context, kPeqLabelSlot),
      item_(parameter),
      listener_(*this, parameter),
      binding(*this, listener_, parameter) {
  colours = PeqColours::from(context->theme);
  // The graph's least size; the cell's layout stretches it.
  displaySize = {kLeastWidth, kLeastHeight};
  // The readout floats above the pages in the window's overlay layer.
  cursor.enterOverlay(view());
  // If the layer is not a composite the markers get no parent, and updateReadout then never shows
  // them.
  if (auto* overlay = dynamic_cast<CompositeWidget*>(view().overlayLayers[0])) {
    for (Widget* part : {static_cast<Widget*>(&markerA), static_cast<Widget*>(&markerB)}) {
      part->setFloating(true);
      part->setVisible(false);
      overlay->addChild(part);
    }
  }
  if (item_ != nullptr && item_->model != nullptr)
    spectrumSetting = item_->model->getParam(kSpectrumSettingId);
  addImage(graph);
  addImage(layer);
  addMessageHandler(static_cast<int>(Msg::LeftPress), {this, &editorHandler<&PeqEditor::onPress>});
  addMessageHandler(static_cast<int>(Msg::LeftDrag), {this, &editorHandler<&PeqEditor::onDrag>});
  addMessageHandler(static_cast<int>(Msg::LeftRelease),
                    {this, &editorHandler<&PeqEditor::onRelease>});
  addMessageHandler(static_cast<int>(Msg::ControlDown),
                    {this, &editorHandler<&PeqEditor::onControlDown>});
  addMessageHandler(static_cast<int>(Msg::ControlUp),
                    {this, &editorHandler<&PeqEditor::onControlUp>});
  addMessageHandler(static_cast<int>(Msg::PointerMove), {this, &Widget::onPointerMotion});
  enableHover(0);
  addContextMenu(ContextMenu::kFactoryRow, {this, &editorHandler<&PeqEditor::restoreFactory>});
  addContextMenu(ContextMenu::kLoadedRow, {this, &editorHandler<&PeqEditor::restoreLoaded>});
  // Last, once the images, markers and handlers exist, because from here the listener may call
  // into the editor.
  binding.attach();
}

PeqEditor::~PeqEditor() {
  // No refresh may arrive while the press, the display slots and the markers are being given up.
  binding.detach();
  cancelPress();
  releaseDisplaySlot(graph);
  releaseDisplaySlot(layer);
  // The markers are members but hang in the window's overlay, which would otherwise keep pointers
  // to them.
  for (Widget* part : {static_cast<Widget*>(&markerB), static_cast<Widget*>(&markerA)})
    if (part->parent != nullptr) part->parent->removeChild(part, true);
}

PPeq* PeqEditor::curve() const {
  return item_ != nullptr && item_->kind == TYPE_PEQ ? static_cast<PPeq*>(item_) : nullptr;
}

bool PeqEditor::isActive() const { return curve() != nullptr && activeFor(item_); }

bool PeqEditor::enabledForView() const {
  return item_ != nullptr && item_->shownEnabled() && item_->editableInView(0);
}

bool PeqEditor::spectrumWanted() const {
  // Without either analyser there is nothing to draw as bars. With one, a model that lacks the
  // setting counts as switched on.
  PPeq* p = curve();
  if (p == nullptr || (p->analyserA == nullptr && p->analyserB == nullptr)) return false;
  return spectrumSetting == nullptr || spectrumSetting->valueAsFloat(0) != 0.0f;
}

bool PeqEditor::pointerOverEditor() const { return containsPoint(outerRect, inputState().pointer); }

PeqPoint PeqEditor::pointUnderPointer() const {
  PPeq* p = curve();
  if (p == nullptr) return {};
  const Point at = inputState().pointer - childrenOrigin;
  return peqPointAt(at, contentSize, p->pointCount,
                    static_cast<float>(loadValue(p->live->displayRange)), p->curveKind != 0);
}

void PeqEditor::writePoint(const PeqPoint& point) {
  PPeq* p = curve();
  // An index below zero stands for no point, so callers may pass such a point on without checking.
  if (p == nullptr || point.index < 0) return;
  // The session becomes modified only when setFloatAt reports true.
  if (p->setFloatAt(point.index, point.value) && p->session != nullptr) p->session->modified = true;
}

// --- input

int PeqEditor::onPress() {
  InputState& input = inputState();
  if (freeDrawing == 0) {
    // A normal press must hit the editor; a free-drawing press takes the hover wherever the
    // pointer is and scrolls the editor into view.
    if (!takeHoverIfTarget()) return 0;
  } else {
    takeHover();
    scrollIntoView(this);
  }
  // The press is still reported as handled, but no stroke starts on an inactive or read-only
  // curve.
  if (!active || !enabledForView()) return 1;
  if (freeDrawing == 0 || pointerOverEditor()) {
    lastPoint = pointUnderPointer();
    writePoint(lastPoint);
  }
  // This doubles as the press flag: cancelPress puts kNoPress back to end the stroke.
  pressPosition = input.pointer;
  input.pointerHeld = true;
  return 1;
}

int PeqEditor::onDrag() {
  if (!pressActive()) return 0;
  InputState& input = inputState();
  // Each handled way out records the pointer and keeps it held, even when no point was written.
  const auto finish = [&] {
    pressPosition = input.pointer;
    input.pointerHeld = true;
    return 1;
  };
  if (freeDrawing != 0) {
    // Leaving the editor sideways ends the stroke; coming back starts one.
    if (input.pointer.x < outerRect.x0 || input.pointer.x >= outerRect.x1) {
      // The negative index makes the next drag inside start afresh, so no line is drawn from the
      // exit point to the entry point.
      lastPoint = {-1, 0.0f};
      return finish();
    }
    if (lastPoint.index < 0) {
      lastPoint = pointUnderPointer();
      writePoint(lastPoint);
      return finish();
    }
  } else if (lastPoint.index < 0) {
    // A normal drag without a start point stays idle until onControlUp or a new press supplies
    // one.
    return finish();
  }
  const PeqPoint to = pointUnderPointer();
  const PeqPoint from = lastPoint;
  lastPoint = to;
  // Equal indices would make the span zero and the division below undefined, so only the value is
  // written.
  if (to.index == from.index) {
    writePoint(to);
    return finish();
  }
  // A fast drag skips points: the ones between lie on the straight line.
  const int32_t step = to.index > from.index ? 1 : -1;
  const float span = static_cast<float>(to.index - from.index);
  // Both ends are written. From point 4 at 0 to point 8 at 6 the values are 0, 1.5, 3, 4.5 and 6;
  // a leftward drag runs the same line with step -1.
  for (int32_t k = from.index;; k += step) {
    const float t = static_cast<float>(k - from.index) / span;
    writePoint({k, from.value + (to.value - from.value) * t});
    if (k == to.index) break;
  }
  return finish();
}

void PeqEditor::cancelPress() {
  if (!pressActive()) return;
  // Reset before updateReadout, which would otherwise still see an active press and keep the
  // readout up.
  pressPosition = {kNoPress, kNoPress};
  InputState& input = inputState();
  input.revealPointer();
  input.pointerHeld = false;
  updateReadout();
}

int PeqEditor::onRelease() {
  if (!pressActive()) return 0;
  cancelPress();
  return 1;
}

int PeqEditor::onControlDown() {
  const GuiView& v = view();
  // Free drawing starts only on the editor under the pointer, and only if its curve may be edited.
  if (v.hoverWidget != this || !v.hoverActive || !active || !enabledForView()) return 0;
  freeDrawing = 1;
  if ((stateMask & kStatePressed) == 0) setStateFlags(kStatePressed, true);
  return 1;
}

int PeqEditor::onControlUp() {
  if (freeDrawing == 0) return 0;
  freeDrawing = 0;
  if ((stateMask & kStatePressed) != 0) setStateFlags(kStatePressed, false);
  // A free stroke that left sideways has no start point, and normal dragging ignores that state.
  // Taking the point under the pointer lets the held press go on.
  if (pressActive()) {
    lastPoint = pointUnderPointer();
    writePoint(lastPoint);
  }
  return 1;
}

int PeqEditor::restoreFactory() {
  if (item_ != nullptr) item_->restoreAndMarkModified(0, 1);
  return 1;
}

int PeqEditor::restoreLoaded() {
  if (item_ != nullptr) item_->restoreAndMarkModified(0, 2);
  return 1;
}

// --- state

void PeqEditor::updateHoverState() {
  const GuiView& v = view();
  const bool hover = v.hoverWidget == this && v.hoverActive;
  // Only a change of the flag costs a redraw; the readout below is updated either way.
  if (((stateMask & kStateHover) != 0) != hover) {
    setStateFlags(kStateHover, hover);
    invalidate();
  }
  updateReadout();
}

void PeqEditor::updateInheritedState() {
  DisplayWidget::updateInheritedState();
  if (!effectivelyHidden) {
    // Becoming visible again forces a rebuild at the next draw.
    graph.computed = 0;
    return;
  }
  // A hidden editor must not stay the window's hover widget or keep its pointer shape.
  if (view().hoverWidget == this) {
    clearHover();
    inputState().setCursor(0);
  }
}

void PeqEditor::resize() {
  DisplayWidget::resize();
  graph.computed = 0;
}

void PeqEditor::markStale() {
  updateReadout();
  graph.computed = 0;
  // An inactive editor only keeps the mark and rebuilds when it is next drawn.
  if (active) invalidate();
}

// Asks for a redraw if bars are shown or wanted: the second test brings them in after the setting
// is switched on, the first gives the one draw that removes them after it is switched off.
void PeqEditor::refreshFrame() {
  if (!active) return;
  // The bars follow the live signal while the picture is reused.
  if (shownSpectrum != 0 || spectrumWanted()) invalidate();
}

void PeqEditor::refreshActiveState() {
  DisplayWidget::refreshActiveState();
  updateReadout();
}

void PeqEditor::updateReadout() {
  const InputState& input = inputState();
  // Hover alone is not enough; the pointer must also be inside the outer rectangle. A held press
  // keeps the readout up even outside it.
  const bool under =
      view().hoverWidget == this && active && containsPoint(outerRect, input.pointer);
  Widget* markers[] = {&markerA, &markerB};
  if (!(pressActive() || under)) {
    cursor.setShown(false);
    for (Widget* part : markers)
      if (!part->hidden) part->setVisible(false);
    return;
  }
  // Position and colours are set before anything is shown, so no part appears at its old place.
  cursor.place(input.pointer.x, childrenOrigin.x, childrenOrigin.y, contentSize.x, contentSize.y);
  markerA.colour = kMarkerA;
  markerB.colour = kMarkerB;
  cursor.setShown(true);
  for (Widget* part : markers)
    if (part->hidden && part->parent != nullptr) part->setVisible(true);
}

// --- drawing

void PeqEditor::draw(Canvas& canvas) {
  if (!active || curve() == nullptr) return;
  // The theme's colours follow the skin: a change redraws the picture.
  if (const PeqColours now = PeqColours::from(context->theme); !(now == colours)) {
    colours = now;
    graph.computed = 0;
  }
  const bool spectrum = spectrumWanted();
  // The two kinds of picture differ in more than the bars: one has an opaque background and the
  // other a transparent one, so switching needs a full rebuild.
  if (graph.computed == 0 || (spectrum ? 1 : 0) != shownSpectrum) {
    graph.computed = 1;
    shownSpectrum = spectrum ? 1 : 0;
    rebuild(spectrum);
  }
  const Point at = contentOrigin();
  if (shownSpectrum == 0) {
    graph.blit(canvas, at.x, at.y);
    return;
  }
  // The bars paint the background themselves and come first; the graph is then laid over them
  // through its alpha.
  drawSpectrumBars(canvas);
  if (graph.pixels != nullptr)
    canvas.drawImage(graph.pixels, graph.width, graph.height, at.x, at.y);
}

void PeqEditor::rebuild(bool spectrum) {
  PPeq* p = curve();
  if (p == nullptr || graph.pixels == nullptr || graph.width <= 0 || graph.height <= 0) return;
  const int64_t count = static_cast<int64_t>(graph.width) * graph.height;
  // Cleared to zero for the bars to show through, or filled with the background when the graph
  // stands alone.
  std::fill(graph.pixels, graph.pixels + count, spectrum ? 0u : colours.background);
  drawPeqFrequencyGrid(graph.pixels, graph.width, graph.height, colours);
  drawPeqLevelGrid(graph.pixels, graph.width, graph.height, loadValue(p->live->displayRange),
                   p->curveKind != 0, colours);
  // The response is drawn second and so lies over the curve. Both passes use the one layer and
  // cannot be interleaved.
  plotCurve(spectrum);
  plotResponse(spectrum);
}

void PeqEditor::plotSegment(float x0, float y0, float x1, float y1) {
  // The rows a segment can ink: its own, widened by the line's half-width
  // and a pixel of spread on either side.
  const float margin = target.halfWidth + 2.0f;
  const auto top = static_cast<int32_t>(std::floor(std::min(y0, y1) - margin));
  // Exclusive end. With a half-width of 0.5 the margin is 2.5, so a segment between rows 10 and 14
  // marks rows 7 to 17 and gives 18 here.
  const auto bottom = static_cast<int32_t>(std::ceil(std::max(y0, y1) + margin)) + 1;
  inkTop_ = std::clamp(std::min(inkTop_, top), int32_t{0}, layer.height);
  inkBottom_ = std::clamp(std::max(inkBottom_, bottom), int32_t{0}, layer.height);
  plotAntiAliasedLine(target, x0, y0, x1, y1);
}

void PeqEditor::finishLayer(uint32_t colour, float k, bool spectrum) {
  // Only the band of rows the curve inked is converted and blended (the
  // shadow reaches one row below it); the rest of the layer stays zero.
  const int32_t w = layer.width;
  const int32_t top = inkTop_;
  // If nothing was plotted, top is still the layer height and the band comes out empty.
  const int32_t bottom = std::min(inkBottom_ + 1, layer.height);
  if (top < bottom) {
    // The band starts at the first marked row, so no shadow from above it can be missing.
    float* band = layer.coverage() + static_cast<int64_t>(top) * w;
    if (spectrum)
      resolveShadowed(band, w, bottom - top, colour, k, colours.background);
    else
      resolveLayer(band, static_cast<int64_t>(bottom - top) * w, colour, 1.0f);
    Canvas::blendRows(graph.pixels, graph.width, 0, graph.width, top, bottom, layer.pixels,
                      layer.width, layer.height);
  }
  // Left for the next prepareLayer, which must clear these rows before the layer takes another
  // line.
  clearTop_ = top;
  clearBottom_ = bottom;
  // Dropping the target leaves no pointer into the layer between passes.
  target = PlotTarget{};
}

bool PeqEditor::prepareLayer() {
  // Without its layer a curve adds nothing; the grid is still drawn.
  if (layer.pixels == nullptr || layer.width <= 0 || layer.height <= 0) {
    postMissingBufferMessage();
    return false;
  }
  // A new block is cleared whole; after that only the band the last curve
  // inked holds words.
  if (layer.pixels != clearedPixels_ || layer.width != clearedWidth_ ||
      layer.height != clearedHeight_) {
    // Remembering the block and its size is how a replaced or resized layer is noticed; its old
    // clear band would say nothing about the new contents.
    clearedPixels_ = layer.pixels;
    clearedWidth_ = layer.width;
    clearedHeight_ = layer.height;
    clearTop_ = 0;
    clearBottom_ = layer.height;
  }
  if (clearTop_ < clearBottom_) {
    const size_t rows = static_cast<size_t>(clearBottom_ - clearTop_);
    // All-zero bytes are also the float 0.0, so one clear serves both the colour words and the
    // coverage.
    std::memset(layer.pixels + static_cast<int64_t>(clearTop_) * layer.width, 0,
                rows * static_cast<size_t>(layer.width) * sizeof(uint32_t));
  }
  clearTop_ = clearBottom_ = 0;
  // An empty band, top at the height and bottom at 0, so the first segment sets both ends.
  inkTop_ = layer.height;
  inkBottom_ = 0;
  target = {0.5f * guiScale(), layer.coverage(), layer.width, layer.height};
  return true;
}

void PeqEditor::plotCurve(bool spectrum) {
  if (!prepareLayer()) return;
  // No null check here or in plotResponse: rebuild has already made sure there is a curve.
  PPeq& p = *curve();
  const int32_t w = layer.width, h = layer.height;
  const auto range = static_cast<float>(loadValue(p.live->displayRange));
  const bool unipolar = p.curveKind != 0;
  const int32_t n =
      std::clamp(p.pointCount, int32_t{0}, static_cast<int32_t>(FilterDesign::kPoints));
  const float lastX = static_cast<float>(w - 1);
  // The loop below needs two points, so a single one is drawn as a level line across the graph.
  if (n == 1) {
    const float y = peqRow(loadValue(p.live->points[0]), range, h, unipolar);
    plotSegment(0.0f, y, lastX, y);
  }
  for (int32_t i = 1; i < n; ++i) {
    auto at = [&](int32_t j) {
      // Points are spread over w and the last is pinned to w - 1: five points on width 400 sit at
      // 0, 100, 200, 300 and 399.
      return j == n - 1 ? lastX
                        : std::min(static_cast<float>(j) * static_cast<float>(w) /
                                       static_cast<float>(n - 1),
                                   lastX);
    };
    plotSegment(at(i - 1), peqRow(loadValue(p.live->points[i - 1]), range, h, unipolar), at(i),
                peqRow(loadValue(p.live->points[i]), range, h, unipolar));
  }
  // The 0.5 only matters over the bars, where the shadowed path uses it; without them finishLayer
  // resolves at full strength.
  finishLayer(spectrum ? kPeqCurveOverBars : kPeqCurveColour, 0.5f, spectrum);
}

void PeqEditor::plotResponse(bool spectrum) {
  if (!prepareLayer()) return;
  PPeq& p = *curve();
  const int32_t w = layer.width, h = layer.height;
  const auto range = static_cast<float>(loadValue(p.live->displayRange));
  const bool unipolar = p.curveKind != 0;
  p.readResponse(&shownResponse_);
  const float* response = shownResponse_.values;
  // An unset rate falls back to 48000, which keeps the frequencies below meaningful.
  const float rate = shownResponse_.rate > 0.0f ? shownResponse_.rate : 48000.0f;
  const float lastX = static_cast<float>(w - 1);
  float px = 0.0f, py = 0.0f;
  for (int32_t i = 0; i < kResponseValues - 1; ++i) {
    // The values run evenly from 0 to half the rate: at 48000 they are about 11.7 Hz apart and
    // number 2047 is 24000 Hz. The first would be 0 Hz, which has no logarithm, so it is raised to
    // 10.
    const float hz = std::max(static_cast<float>(i) * rate * kResponseStep, 10.0f);
    // Anything from 24000 Hz up is pinned to the right edge; at a rate of 96000 that begins with
    // value 1024.
    const float x = std::clamp(hz < kTopHz ? peqColumn(hz, w) : static_cast<float>(w), 0.0f, lastX);
    const float y = peqRow(response[i], range, h, unipolar);
    if (i > 0) plotSegment(px, py, x, y);
    px = x;
    py = y;
  }
  // The last value goes to the right edge whatever its frequency, so the line always spans the
  // graph.
  plotSegment(px, py, lastX, peqRow(response[kResponseValues - 1], range, h, unipolar));
  finishLayer(colours.lightAccent, 1.0f, spectrum);
}

void PeqEditor::drawSpectrumBars(Canvas& canvas) {
  const Point at = contentOrigin();
  const int32_t w = contentSize.x, h = contentSize.y;
  const Rect area{at.x, at.x + w, at.y, at.y + h};
  // The clip in force before is kept, and each way out of the method must put it back.
  const Rect before = canvas.intersectClip(area);
  if (!canvas.clip.empty()) canvas.fillRect(area, colours.background);
  PPeq* p = curve();
  if (p == nullptr || (p->analyserA == nullptr && p->analyserB == nullptr) || w <= 0 || h <= 0) {
    canvas.clip = before;
    return;
  }
  ScopeScratch& scratch = scopeScratchFor(canvas);
  const bool ready = ensureAntiAliasBuffers(scratch, kBarScratch, false);
  if (!ready || scratch.bufferA == nullptr) {
    // From scopeScratchFor on, each exit gives the borrowed scratch back by lowering this count.
    --scratch.useCount;
    canvas.clip = before;
    return;
  }
  float* a = scratch.bufferA;
  float* b = scratch.bufferA + kBands;
  // Both runs start at zero, so a missing analyser reads as silence and draws no bar.
  std::fill(a, a + 2 * kBands, 0.0f);
  // The levels come less the reference, and a level of the reference
  // fills the whole height (a full-scale tone, about 108 on the scale,
  // reaches 4 R / (108 - 4 R) of it: half at R = 9).
  const float range = p->spectrumReference();
  const float delay = p->analysisDelay(0);
  if (p->analyserA != nullptr) p->analyserA->readBands(0, delay, range, a);
  if (p->analyserB != nullptr) p->analyserB->readBands(0, delay, range, b);
  const uint32_t full = toPremultiplied(colours.lightAccent);
  // With two analysers the faint tone is the accent at alpha 153 flattened onto the background, so
  // it covers what lies under it. A lone analyser gets the full accent.
  const uint32_t faint =
      p->analyserA != nullptr && p->analyserB != nullptr
          ? toPremultiplied(compositeStraightFloat(
                (kBarFaintAlpha << 24) | (colours.lightAccent & 0xFFFFFFu), colours.background))
          : full;
  const int32_t gap = frame != nullptr ? frame->spacingX : kBarGap;
  const int32_t bottom = at.y + h;
  int32_t x = 0;
  for (int32_t j = 0; j < kBands; ++j) {
    const int32_t left = kBands - j;
    // Dividing what is left each time spreads the rounding. If there were four bands on width 100
    // with gap 3, the steps would be 25, 26, 26 and 26: bars of 22, 23, 23 and 23 that end exactly
    // at the edge.
    const int32_t step = std::max(0, (w + gap - x) / left);
    const int32_t barWidth = step - gap;
    const int32_t x0 = at.x + x;
    // Advanced before the skip below, so a bar too narrow to draw still uses up its place.
    x += step;
    if (barWidth <= 0) continue;
    // A level equal to the reference fills the height and louder ones are cut there; a reference
    // of zero or less draws no bars.
    const float fa = range > 0.0f ? std::clamp(a[j] / range, 0.0f, 1.0f) : 0.0f;
    const float fb = range > 0.0f ? std::clamp(b[j] / range, 0.0f, 1.0f) : 0.0f;
    auto bar = [&](float fraction, int32_t width, uint32_t colour) {
      const auto pixels = static_cast<int32_t>(std::lround(fraction * static_cast<float>(h)));
      if (pixels > 0 && width > 0)
        canvas.fillRect({x0, x0 + width, bottom - pixels, bottom}, colour);
    };
    const auto narrow =
        static_cast<int32_t>(std::lround(kNarrowBar * static_cast<float>(barWidth)));
    // The taller A goes behind so that B stays visible in front of it. A narrow faint stripe up to
    // the lower height then shows that A continues behind B.
    if (fa > 0.0f && fb < fa) {
      bar(fa, barWidth, faint);
      if (fb > 0.0f) bar(fb, barWidth, full);
      bar(std::min(fa, fb), narrow, faint);
    } else {
      // With B at least as tall, B takes the full width and A appears only as the narrow stripe
      // over it.
      if (fb > 0.0f) bar(fb, barWidth, full);
      if (fa > 0.0f) bar(fa, narrow, faint);
    }
  }
  --scratch.useCount;
  canvas.clip = before;
}

}  // namespace quillon
