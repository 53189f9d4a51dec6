/*
 * Builds compact level meters with a row or column of scale numbers, and pairs two of them into
 * the resampler's panel. A DbReadout picks the labelled boundaries of its scale, sizes itself from
 * them and draws them at matching offsets, so measure() and draw() both go through
 * labelledValues(). Parameter changes arrive through the binding and end in refreshActive() or
 * refreshErrorLook(), which grey the numbers or hide them. The factories create the readout, hand
 * it to its LevelDisplay and call attach() last, since attach() measures and starts the binding.
 */
#include "gui/scopes/level_display.h"

#include <algorithm>
#include <cmath>

#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/text/glyph_run.h"
#include "gui/text/number_label_cache.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/objects/parameter.h"

namespace quillon {

namespace {

constexpr int kTextOnBackground = 5;
// Labels past this many are not drawn: the registered scales have far fewer.
constexpr int32_t kMaxLabels = 256;

}  // namespace

// ------------------------------------------------------------ readout

DbReadout::DbReadout(WidgetContext* context, Parameter* parameter, Parameter* partner,
                     const MeterScale* scale, bool vertical, int16_t readoutKind)
    : Widget(context),
      vertical(vertical ? 1 : 0),
      scale(scale),
      readoutKind(readoutKind),
      param_(parameter),
      partner_(partner),
      binding(*this, *this, parameter) {
  setSizePolicy(vertical ? Point{0, 4} : Point{4, 0});
  updateColors();
}

// The binding goes first, while the members its callbacks use still exist.
DbReadout::~DbReadout() { binding.detach(); }

std::unique_ptr<DbReadout> DbReadout::create(WidgetContext* context, Parameter* parameter,
                                             Parameter* partner, bool vertical) {
  auto r =
      std::make_unique<DbReadout>(context, parameter, partner, meterScaleOf(parameter), vertical);
  r->attach();
  return r;
}

// Walks the inner boundaries 1 to |range| - 1, so the two ends of the scale get no number.
// Horizontal values rise from the low end, vertical ones fall from the high end, whatever the sign
// of range. With scaleStart -60, range 60 and scaleStep 10, the horizontal walk gives -50 at index
// 10 up to -10 at index 50; the vertical walk gives -10 at index 10 down to -50. A missing scale
// yields 0 labels.
int32_t DbReadout::labelledValues(int32_t* values, int32_t* indexes, int32_t capacity) const {
  if (scale == nullptr) return 0;
  const int32_t r = std::abs(scale->range);
  int32_t n = 0;
  for (int32_t i = 1; i < r && n < capacity; ++i) {
    const int32_t v = vertical == 0 ? scale->scaleStart + std::min(scale->range, 0) + i
                                    : scale->scaleStart + std::max(scale->range, 0) - i;
    // The zero test comes first because a remainder by 0 is undefined. Negative values work, as
    // the remainder of a multiple is 0 for either sign.
    if (scale->scaleStep == 0 || v % scale->scaleStep != 0) continue;
    values[n] = v;
    indexes[n] = i;
    ++n;
  }
  return n;
}

// With length 200, divisions 60 and a label 25 wide, index 10 lies at 33 and the label starts at
// 33 - 12 = 21. Index 59 lies at 197 and would start at 185, which is cut to 200 - 25 = 175 so the
// label ends inside. A label longer than the axis starts at 0. divisions must not be 0; draw()
// sees to that by leaving when the range is 1 or less.
int32_t DbReadout::labelOffset(int32_t index, int32_t size, int32_t length, int32_t divisions) {
  const float spacing = static_cast<float>(length) / static_cast<float>(divisions);
  const int32_t centred = nearestInt(static_cast<double>(static_cast<float>(index) * spacing)) -
                          static_cast<int32_t>(std::floor(static_cast<double>(size) * 0.5));
  return std::max(std::min(centred, std::max(length - size, 0)), 0);
}

bool DbReadout::measure() {
  Point m;
  if (context->fonts != nullptr && context->fonts->labels) {
    int32_t values[kMaxLabels];
    int32_t indexes[kMaxLabels];
    const int32_t n = labelledValues(values, indexes, kMaxLabels);
    for (int32_t k = 0; k < n; ++k) {
      const GlyphRun* run = context->fonts->labels->label(values[k], scale->scaleKind);
      const Point s{run->measuredWidth, run->measuredHeight};
      // vertical is 0 or 1 and serves as the axis index, so one loop covers both directions: sizes
      // add up along the axis and the largest counts across it.
      m[vertical] += s[vertical];
      m[1 - vertical] = std::max(m[1 - vertical], s[1 - vertical]);
    }
  }
  if (m == measured) return false;
  measured = m;
  return true;
}

void DbReadout::broadcastWithArgument(void* glyphCache) {
  Widget::broadcastWithArgument(glyphCache);
  // A new layout is requested only when the size differs, but the repaint below always follows, as
  // new glyphs can have the same size.
  if (measure()) requestRemeasure();
  invalidateRect(outerRect);
}

bool DbReadout::updateColors() {
  const bool changed = Widget::updateColors();
  // The colour depends on stateMask, so whoever changes the greyed flag has to call this again, as
  // refreshActive() does.
  labelColour = style != nullptr ? style->text.colorFor(style->text.base, stateMask)
                                 : context->theme->palette(kTextOnBackground);
  return changed;
}

void DbReadout::draw(Canvas& canvas) {
  if (scale == nullptr || context->fonts == nullptr || !context->fonts->labels) return;
  const int32_t r = std::abs(scale->range);
  // A range of 1 or less has no inner boundary to label, and a fully transparent colour would show
  // nothing.
  if (r <= 1 || (labelColour >> 24) == 0) return;
  const Insets f = frameInsets();
  const Rect area{position.x + f.left, position.x + size.x - f.right, position.y + f.top,
                  position.y + size.y - f.bottom};
  const int32_t length = vertical != 0 ? area.y1 - area.y0 : area.x1 - area.x0;
  int32_t values[kMaxLabels];
  int32_t indexes[kMaxLabels];
  const int32_t n = labelledValues(values, indexes, kMaxLabels);
  for (int32_t k = 0; k < n; ++k) {
    GlyphRun* run = context->fonts->labels->label(values[k], scale->scaleKind);
    const Point s{run->measuredWidth, run->measuredHeight};
    const int32_t along = s[vertical];
    const int32_t offset = labelOffset(indexes[k], along, length, r);
    const int32_t x = vertical != 0 ? area.x0 : area.x0 + offset;
    const int32_t y = vertical != 0 ? area.y0 + offset : area.y0;
    const Rect label{x, x + s.x, y, y + s.y};
    // The clip is narrowed to one label at a time and put back at the end of the pass; otherwise
    // the next label would be cut by this one's rectangle.
    const Rect before = canvas.intersectClip(label);
    if (!canvas.clip.empty()) {
      // Set before each draw because the run belongs to the fonts' label store and not to this
      // readout.
      run->colour = labelColour;
      run->draw(canvas, x, y);
    }
    canvas.clip = before;
  }
}

// Expects param_ to be a PResampleStatus whenever its kind is TYPE_RESAMPLE, as the cast relies on
// it. A resampler that is disabled or in mode 0 is inactive for both readouts.
bool DbReadout::isActive() const {
  if (param_ == nullptr) return false;
  if (param_->kind != TYPE_RESAMPLE) return param_->shownEnabled();
  const auto& s = *static_cast<const PResampleStatus*>(param_);
  if (!s.enabled || s.resampleMode == 0) return false;
  // The rate readout greys while the rate is boosted, whatever the override.
  return readoutKind == MeterBar::kRateReadout ? !resamplerTurbo(s) : s.shownEnabled();
}

void DbReadout::refreshValue() {
  if (param_ != nullptr && param_->kind == TYPE_RESAMPLE) {
    refreshActive();
    return;
  }
  // A device's report comes and goes with the meter's values, not with its
  // enabled state: the scale gives way to it as soon as it shows, so the
  // report never stands between the bar and its numbers.
  refreshErrorLook();
}

void DbReadout::refreshActive() {
  active = isActive() ? 1 : 0;
  const bool grey = active == 0;
  // Compares before setting, so the colours are worked out again only when the grey state flips.
  if (((stateMask & kStateGreyed) != 0) != grey) {
    setStateFlags(kStateGreyed, grey);
    updateColors();
  }
  invalidateRect(outerRect);
  refreshErrorLook();
}

// Has an effect only with an owner and two TYPE_DISPLAYONE parameters. createOne() is the factory
// that sets owner, so the displays from createTwo() and the resampler leave here at once.
void DbReadout::refreshErrorLook() {
  if (owner == nullptr || partner_ == nullptr || param_ == nullptr) return;
  if (param_->kind != TYPE_DISPLAYONE || partner_->kind != TYPE_DISPLAYONE) return;
  const bool error = meterShowsError(*static_cast<PDisplayOne*>(partner_));
  if ((hidden != 0) != error) {
    hidden = error ? 1 : 0;
    updateVisibility();
  }
  owner->setErrorLook(error);
}

// ------------------------------------------------------------ level display

LevelDisplay::LevelDisplay(WidgetContext* context, bool labelMode,
                           std::unique_ptr<CompactMeter> meterPart,
                           std::unique_ptr<DbReadout> readoutPart)
    : BoxLayout(context, 1),
      labelMode(labelMode ? 1 : 0),
      meter(std::move(meterPart)),
      readout(std::move(readoutPart)) {
  // The arguments were moved from above, so from here on only the members meter and readout may be
  // used.
  setDistribution(kFromStart);
  addChild(meter.get());
  addChild(readout.get());
  meter->updateVisibility();
  readout->updateVisibility();
}

// The layout holds plain pointers to parts that the unique_ptr members own. They are unlinked here
// because members are destroyed before the BoxLayout base, which would otherwise be left with
// dangling children.
LevelDisplay::~LevelDisplay() {
  removeChild(readout.get(), true);
  removeChild(meter.get(), true);
}

void LevelDisplay::setErrorLook(bool on) {
  if ((errorLook != 0) == on) return;
  errorLook = on ? 1 : 0;
  invalidateRect(outerRect);
}

std::unique_ptr<LevelDisplay> LevelDisplay::createOne(WidgetContext* context, Parameter* parameter,
                                                      bool labelMode) {
  auto readout =
      std::make_unique<DbReadout>(context, parameter, parameter, meterScaleOf(parameter), false);
  DbReadout* r = readout.get();
  auto display = std::make_unique<LevelDisplay>(
      context, labelMode, CompactMeter::createOne(context, parameter, false, labelMode),
      std::move(readout));
  // Set before attach(), because refreshErrorLook() does nothing while owner is null. The raw
  // pointer r stays valid after the move, as the readout itself does not change place.
  r->owner = display.get();
  r->attach();
  return display;
}

std::unique_ptr<LevelDisplay> LevelDisplay::createTwo(WidgetContext* context, Parameter* parameter,
                                                      Parameter* scaleParameter, bool labelMode,
                                                      bool mono) {
  // The numbers follow scaleParameter, while the meter shows parameter, which is passed as the
  // partner.
  auto readout = std::make_unique<DbReadout>(context, scaleParameter, parameter,
                                             meterScaleOf(scaleParameter), false);
  DbReadout* r = readout.get();
  auto display = std::make_unique<LevelDisplay>(
      context, labelMode, CompactMeter::createTwo(context, parameter, false, labelMode, mono),
      std::move(readout));
  r->attach();
  return display;
}

std::unique_ptr<LevelDisplay> ResampleReadout::create(WidgetContext* context, Parameter* parameter,
                                                      int16_t readoutKind, bool labelMode) {
  // The readout keeps this address, so both scales must outlive it.
  const MeterScale* scale =
      readoutKind == MeterBar::kRateReadout ? &resampleRateScale() : &resampleFillScale();
  auto readout =
      std::make_unique<DbReadout>(context, parameter, parameter, scale, false, readoutKind);
  DbReadout* r = readout.get();
  auto display = std::make_unique<LevelDisplay>(
      context, labelMode, CompactMeter::createResample(context, parameter, readoutKind, labelMode),
      std::move(readout));
  r->attach();
  return display;
}

ResamplePanel::ResamplePanel(WidgetContext* context, Parameter* parameter, bool labelMode)
    : BoxLayout(context, 1),
      rate(ResampleReadout::create(context, parameter, MeterBar::kRateReadout, labelMode)),
      filling(ResampleReadout::create(context, parameter, MeterBar::kFillReadout, labelMode)) {
  setDistribution(kFromStart);
  addChild(rate.get());
  addChild(filling.get());
  rate->updateVisibility();
  filling->updateVisibility();
}

ResamplePanel::~ResamplePanel() {
  // The filling readout goes before the rate readout.
  removeChild(filling.get(), true);
  filling.reset();
  removeChild(rate.get(), true);
  rate.reset();
}

}  // namespace quillon
