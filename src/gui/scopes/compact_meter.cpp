/*
 * Lays out a level bar with an optional row of text and keeps both in step with one parameter. A
 * static factory constructs the meter, adjusts the bar's flags and then calls buildCaption, which
 * adds the children, attaches the binding and sets the first active state. From then on
 * refreshValue marks the bar stale and rewrites the texts, while refreshActive greys the meter and
 * hides its caption when the bar is inactive. The destructor detaches the binding before it takes
 * the children out.
 */
#include "gui/scopes/compact_meter.h"

#include <cstdio>
#include <cstring>

#include "gui/text/text_helpers.h"
#include "gui/toolkit/input_state.h"
#include "gui/toolkit/messages.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kCompactMeterTextSlot = 3;
constexpr int32_t kNoErrorSource = 13;
// Both limits count bytes without the terminator, so the buffers are one larger and snprintf cuts
// whatever is longer.
constexpr size_t kValueChars = 31;
constexpr size_t kTitleChars = 127;
// Between an error text and the reading, so the two never run together.
constexpr FrameRecord kCaptionGap{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, -1000, 10, 0};

void showPart(Widget& part, bool shown) {
  // Nothing happens when the part is already in the wanted state, so frequent refreshes don't call
  // updateVisibility again.
  if ((part.hidden == 0) == shown) return;
  part.hidden = shown ? 0 : 1;
  part.updateVisibility();
}

}  // namespace

// ------------------------------------------------------------ caption

bool meterShowsError(const PDisplayOne& meter) {
  // With this slot a status text doesn't count as an error. MeterCaption::update makes the same
  // test, and the two must agree.
  if (meter.deviceSlot == kNoErrorSource) return false;
  char status[sizeof meter.statusText];
  meter.copyStatusText(status, sizeof status);
  return status[0] != '\0';
}

MeterCaption::MeterCaption(WidgetContext* context)
    : BoxLayout(context, 0),
      title(context, kCompactMeterTextSlot),
      value(context, kCompactMeterTextSlot) {
  setDistribution(kFromEnd);
  setFrame(&kCaptionGap);
  title.setSizePolicy({3, 3});
  value.setSizePolicy({2, 3});
  title.setMode(kTextCutOff);
  value.setMode(kTextPlain);
  addChild(&title);
  addChild(&value);
  title.updateVisibility();
  value.updateVisibility();
}

void MeterCaption::setTitle(const char* utf8) {
  char cut[kTitleChars + 1] = {};
  std::snprintf(cut, sizeof cut, "%s", utf8);
  setUtf8(title, cut);
}

void MeterCaption::setValue(const char* utf8) {
  char cut[kValueChars + 1] = {};
  std::snprintf(cut, sizeof cut, "%s", utf8);
  setUtf8(value, cut);
}

// Replaces the mode and size policy set in the constructor. update() touches only the text and
// visibility, so one call lasts.
void MeterCaption::wrapTitleInGivenWidth() {
  title.wrapsInGivenWidth = 1;
  title.setMode(kTextWrapped);
  // Its lines start at the row's start: a centred text of no width of its
  // own began in the middle and ran past the end.
  title.setSizePolicy({4, 3});
}

void MeterCaption::update(PDisplayOne& meter) {
  char status[sizeof meter.statusText];
  meter.copyStatusText(status, sizeof status);
  const bool error = meter.deviceSlot != kNoErrorSource && status[0] != '\0';
  // Without an error the title keeps its old text and is merely hidden.
  if (error) setTitle(status);
  showPart(title, error);

  // A meter with a format shows its reading as text.
  const bool showValue = showsReading != 0 && meter.displayFormat[0] != '\0';
  if (showValue) {
    char text[kValueChars + 1];
    meter.readingText(0, text, sizeof text);
    setValue(text);
  }
  showPart(value, showValue);
}

// ------------------------------------------------------------ meter

CompactMeter::CompactMeter(WidgetContext* context, Parameter* parameter, bool vertical,
                           bool labelMode)
    : BoxLayout(context, 1),
      labelMode(labelMode ? 1 : 0),
      bar(context, parameter),
      param_(parameter),
      binding(*this, *this, parameter) {
  bar.owner = this;
  bar.vertical = vertical ? 1 : 0;
  const MeterScale* scale = meterScaleOf(parameter);
  // Without a scale the range counts as not negative, so the bar is not inverted.
  bar.inverted = scale != nullptr && scale->range < 0 ? 1 : 0;
  // Exclusive or: a vertical bar with a negative range gives 1 ^ 1 = 0, while either condition
  // alone gives 1.
  bar.reversed = bar.vertical ^ bar.inverted;
  bar.noScale = scale == nullptr || scale->scaleKind == 0 ? 1 : 0;
  bar.painter.axis = bar.vertical;
  // The side painter gets the opposite axis to the main one, but both share one scale.
  bar.sidePainter.axis = bar.vertical == 0 ? 1 : 0;
  bar.painter.scale = bar.sidePainter.scale = scale;
  bar.setThickness(bar.thickness);
  setDistribution(kFromStart);
  addMessageHandler(static_cast<int>(Msg::RightPress), {this, &CompactMeter::onClick});
}

int CompactMeter::onClick(void* data, void** /*slot*/) {
  auto& m = *static_cast<CompactMeter*>(data);
  // Only the meter the press began on, and only once it holds the focus.
  if (inputState().eventTarget != &m || m.param_ == nullptr) return 0;
  // Taking the focus comes before the reset; if it fails, the measurement stays untouched.
  if (!m.setFocusWidget()) return 0;
  switch (m.param_->kind) {
    case TYPE_DISPLAYONE:
      return static_cast<PDisplayOne*>(m.param_)->resetOnClick() ? 1 : 0;
    case TYPE_DISPLAYTWO:
      return static_cast<PDisplayTwo*>(m.param_)->resetOnClick() ? 1 : 0;
    default:
      return 0;
  }
}

CompactMeter::~CompactMeter() {
  // The bar and caption are members, destroyed before the BoxLayout base, so they have to leave
  // the layout here.
  binding.detach();
  // The caption goes first: it is the second child.
  if (caption) removeChild(caption.get(), true);
  removeChild(&bar, true);
}

std::unique_ptr<CompactMeter> CompactMeter::createOne(WidgetContext* context, Parameter* parameter,
                                                      bool vertical, bool labelMode) {
  auto m = std::make_unique<CompactMeter>(context, parameter, vertical, labelMode);
  // An empty title still creates a caption, whose texts update() fills in later; nullptr creates
  // none.
  m->buildCaption(!vertical && !labelMode ? "" : nullptr);
  return m;
}

std::unique_ptr<CompactMeter> CompactMeter::createTwo(WidgetContext* context, Parameter* parameter,
                                                      bool vertical, bool labelMode, bool mono) {
  auto m = std::make_unique<CompactMeter>(context, parameter, vertical, labelMode);
  m->bar.combined = mono ? 1 : 0;
  auto* two = dynamic_cast<PDisplayTwo*>(parameter);
  // A parameter of another class makes the cast null, which leaves centreColours at 0.
  m->bar.centreColours = two != nullptr && two->colour == 27 ? 1 : 0;
  m->buildCaption(nullptr);
  return m;
}

std::unique_ptr<CompactMeter> CompactMeter::createResample(WidgetContext* context,
                                                           Parameter* parameter,
                                                           int16_t readoutKind, bool labelMode) {
  auto m = std::make_unique<CompactMeter>(context, parameter, false, labelMode);
  MeterBar& b = m->bar;
  b.readoutKind = readoutKind;
  // Overrides what the constructor derived from the parameter's own scale, since a readout uses a
  // fixed one.
  b.inverted = b.reversed = b.centreColours = b.noScale = 0;
  b.combined = 1;
  const MeterScale* scale =
      readoutKind == MeterBar::kRateReadout ? &resampleRateScale() : &resampleFillScale();
  b.painter.axis = b.sidePainter.axis = 0;
  b.painter.scale = b.sidePainter.scale = scale;
  const char* title =
      readoutKind == MeterBar::kRateReadout ? "Resampling rate (turbo mode)" : "Buffer filling";
  // The rate title stands only until refreshValue sets its own wording; the filling title stays.
  m->buildCaption(labelMode ? nullptr : title);
  return m;
}

// Call it once, after the bar's flags are set. The binding is attached last, when the children it
// refreshes are in place.
void CompactMeter::buildCaption(const char* title) {
  addChild(&bar);
  bar.updateVisibility();
  if (title != nullptr) {
    caption = std::make_unique<MeterCaption>(context);
    if (title[0] != '\0') caption->setTitle(title);
    addChild(caption.get());
    caption->updateVisibility();
  }
  binding.attach();
  refreshActive();
}

void CompactMeter::refreshValue() {
  // The bar is marked first because meters without a caption return on the next line.
  bar.markStale();
  if (!caption || param_ == nullptr) return;
  if (param_->kind == TYPE_DISPLAYONE) {
    caption->update(*static_cast<PDisplayOne*>(param_));
  } else if (param_->kind == TYPE_RESAMPLE) {
    const auto& s = *static_cast<const PResampleStatus*>(param_);
    char text[kValueChars + 1];
    if (bar.readoutKind == MeterBar::kRateReadout) {
      caption->setTitle(resamplerTurbo(s) ? "Resample rate (turbo mode)" : "Resample rate");
      // Shows the deviation from a ratio of 1: 1.0005 becomes 0.0500%, and a ratio below 1 gives a
      // negative figure.
      std::snprintf(text, sizeof text, "%.4f%%",
                    (static_cast<double>(resamplerRatio(s)) - 1.0) * 100.0);
    } else {
      // A fill of 1.0 reads 50% and 2.0 reads 100%.
      std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(resamplerFill(s)) * 50.0);
    }
    caption->setValue(text);
  }
}

void CompactMeter::refreshActive() {
  // Has to run first, as bar.active decides both the greying and the caption's visibility below.
  bar.refreshActive();
  const bool grey = bar.active == 0;
  if (((stateMask & kStateGreyed) != 0) != grey) setStateFlags(kStateGreyed, grey);
  if (!caption) return;
  if (param_ != nullptr && param_->kind == TYPE_DISPLAYONE)
    caption->update(*static_cast<PDisplayOne*>(param_));
  // Hides the whole row, whatever update() chose for the title and value inside it.
  showPart(*caption, bar.active != 0);
}

}  // namespace quillon
