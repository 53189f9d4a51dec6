/*
 * Builds a row with a hex number entry followed by a painted swatch; both are members of the row,
 * attached in its constructor and detached in its destructor. The swatch takes its display mode
 * once, at construction, and works out its fill again from the theme on each colour update.
 */
#include "gui/widgets/hex_colour_entry.h"

#include "params/objects/int_params.h"

namespace quillon {

namespace {

constexpr int32_t kSwatchModes = 5;

bool hasSkinColour(int32_t mode) { return mode >= 0 && mode < kSwatchModes; }

}  // namespace

ColourSwatch::ColourSwatch(WidgetContext* context, int32_t mode)
    : PlainWidget(context), mode(mode) {
  if (!hasSkinColour(mode)) return;
  swatchFrame.insetLeft = swatchFrame.insetRight = 2;
  swatchFrame.insetTop = swatchFrame.insetBottom = 2;
  swatchFrame.minWidth = 24;
  swatchFrame.minHeight = 12;
  setFrame(&swatchFrame);
  own.frameOpacity = 0;
  own.background.base = skinColour();
  setStyle(&own);
  setSizePolicy({0, 4});
}

uint32_t ColourSwatch::skinColour() const {
  if (!hasSkinColour(mode) || context->theme == nullptr) return 0;
  const ThemeInputs& in = context->theme->inputs();
  const uint32_t colours[kSwatchModes] = {in.mainDark, in.mainLight, in.mainAccent, in.background,
                                          in.block};
  // The top byte is forced to FF whatever the theme holds: 0x00123456 becomes 0xFF123456. A result
  // of 0 therefore means there was no colour to give.
  return colours[mode] | 0xFF000000u;
}

bool ColourSwatch::updateColors() {
  if (style == &own) own.background.base = skinColour();
  return Widget::updateColors();
}

HexColourEntry::HexColourEntry(WidgetContext* context, PHex* item)
    : BoxLayout(context, 0),
      entry(context, item, nullptr, true),
      swatch(context, item->colorIndex) {
  addChild(&entry);
  entry.updateVisibility();
  addChild(&swatch);
  swatch.updateVisibility();
}

HexColourEntry::~HexColourEntry() {
  removeChild(&swatch, true);
  removeChild(&entry, true);
}

}  // namespace quillon
