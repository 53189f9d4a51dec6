#pragma once

#include <cstdint>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/widgets/number_entry.h"

namespace quillon {

class PHex;

// A box painted in one of the five skin colours of the theme (display
// modes 0 to 4: main dark, main light, accent, background, block); it
// follows the theme when that changes. Other modes: no style, no frame.
class ColourSwatch : public PlainWidget {
 public:
  ColourSwatch(WidgetContext* context, int32_t mode);
  bool updateColors() override;

  // The skin colour the mode names; 0 for a mode outside 0 to 4.
  uint32_t skinColour() const;

  const int32_t mode;
  Style own;
  FrameRecord swatchFrame;
};

// A hexadecimal parameter beside a swatch of the colour it sets: the
// number entry with its caption, then the swatch. The factory builds it for
// every display mode but 5, which takes the number entry alone.
class HexColourEntry : public BoxLayout {
 public:
  HexColourEntry(WidgetContext* context, PHex* item);
  ~HexColourEntry() override;

  // Display mode 5 is the entry alone: no swatch row.
  static constexpr int16_t kEntryAloneMode = 5;
  static bool wantsSwatch(int16_t displayMode) { return displayMode != kEntryAloneMode; }

  NumberEntry entry;
  ColourSwatch swatch;
};

}  // namespace quillon
