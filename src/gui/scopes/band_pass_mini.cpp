/*
 * Shows a parameter's two cut-off frequencies around an icon, with a caption that appears only
 * when there is a differing limit to report. The binding calls back into this same object: a new
 * value rewrites the texts, and a change of enabled state greys the box and its texts together.
 */
#include "gui/scopes/band_pass_mini.h"

#include <cstdio>

#include "gui/text/text_helpers.h"
#include "params/displays/status.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kBandPassIconSlot = 15;

// Null for a parameter of another kind; the update methods then return without touching the texts.
PBandpassMini* asBandpass(Parameter* p) {
  return p != nullptr && p->kind == TYPE_BANDPASSMINI ? dynamic_cast<PBandpassMini*>(p) : nullptr;
}

}  // namespace

BandPassMini::BandPassMini(WidgetContext* context, Parameter* parameter, bool variant)
    : BoxLayout(context, 0),
      highPassText(context, variant ? 3 : 1),
      icon(context, kBandPassIconSlot),
      lowPassText(context, variant ? 3 : 1),
      caption(context, variant ? 3 : 1),
      item_(asBandpass(parameter)),
      binding(*this, *this, parameter) {
  // The second element ends the one-character string.
  const char32_t glyph[2] = {variant ? kIconVariant : kIcon, 0};
  icon.assignText(glyph);
  highPassText.setMinChars(10);
  lowPassText.setMinChars(10);
  caption.setMinChars(16);
  caption.setMode(variant ? kTextPlain : kTextWrapped);
  for (TextWidget* t : {&highPassText, &icon, &lowPassText, &caption}) {
    t->setSizePolicy({3, 3});
    addChild(t);
    t->updateVisibility();
  }
  // Hidden until updateCaption() finds something to say.
  caption.hidden = 1;
  caption.updateVisibility();
  binding.attach();
}

BandPassMini::~BandPassMini() { binding.detach(); }

Parameter* BandPassMini::parameter() { return item_; }

void BandPassMini::updateCaption() {
  if (item_ == nullptr) return;
  const PBandpassMini& p = *item_;
  std::snprintf(highPassString, sizeof highPassString, "%d Hz", p.highPass);
  setUtf8(highPassText, highPassString);
  // With a limit of 5000 and a setting of 15000, the text reads "5000 Hz" if the limit is in
  // force. Otherwise it reads "15000 Hz", and kind 1 adds the caption "(AM: 5000 Hz)".
  const bool limited = p.transmitterLimits != 0;
  std::snprintf(lowPassString, sizeof lowPassString, "%d Hz",
                limited ? p.transmitterLowPass : p.lowPass);
  setUtf8(lowPassText, lowPassString);
  const bool shown = !limited && p.transmitterKind != 0;
  if (shown) {
    // The 15-byte buffer just holds a five-digit frequency with its terminator; snprintf cuts off
    // anything longer.
    std::snprintf(captionString, sizeof captionString, "(%s: %d Hz)",
                  p.transmitterKind == 1 ? "AM" : "FM", p.transmitterLowPass);
    setUtf8(caption, captionString);
  }
  if ((caption.hidden == 0) != shown) {
    caption.hidden = shown ? 0 : 1;
    caption.updateVisibility();
  }
}

void BandPassMini::updateEnabled() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  // The qualified call changes the box alone, since the override would pass the flag to the texts,
  // which are compared one by one below.
  if (((stateMask & kStateGreyed) != 0) != grey) BoxLayout::setStateFlags(kStateGreyed, grey);
  for (TextWidget* t : {&highPassText, &icon, &lowPassText, &caption})
    if (((t->stateMask & kStateGreyed) != 0) != grey) t->setStateFlags(kStateGreyed, grey);
}

// Flags set from outside reach the texts too, so the line changes its look as one.
void BandPassMini::setStateFlags(uint64_t mask, bool on) {
  BoxLayout::setStateFlags(mask, on);
  for (TextWidget* t : {&highPassText, &icon, &lowPassText, &caption}) t->setStateFlags(mask, on);
}

}  // namespace quillon
