#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace quillon {

class Widget;

// Theme colours are straight (not premultiplied) ARGB words.

// One colour of a state: it replaces the colour so far or is blended over it.
struct StyleEntry {
  uint32_t colour = 0;
  uint8_t blend = 0;  // 0 replace, 1 blend over
  friend bool operator==(const StyleEntry&, const StyleEntry&) = default;
};

// A colour by widget state: the base, then entries keyed by state-mask bits.
struct StyleColors {
  uint32_t base = 0;  // 0 = not set; a merge does not copy it
  std::map<uint64_t, StyleEntry> entries;

  // Stores the entry under the key (a key of 0 is never stored: it would
  // match every state).
  void set(uint64_t stateMask, StyleEntry entry);

  // The colour for a state mask, starting from colour: the entry with the
  // largest key inside the mask applies first and consumes its bits; the
  // search restarts for the bits left.
  uint32_t colorFor(uint32_t colour, uint64_t stateMask) const;
};

struct Style {
  uint8_t backgroundOpacity = 255;  // 0 = no background
  uint8_t frameOpacity = 255;
  StyleColors background;
  StyleColors frame;
  StyleColors text;

  // Takes over what source sets: opacities other than 255 (as 0 or 255),
  // bases other than 0 and every entry.
  Style& merge(const Style& source);
};

// Blend of colour s over colour d for theme derivation, in floats.
uint32_t blendOver(uint32_t s, uint32_t d);

// Relative sRGB luminance, and whether dark text reads on the colour.
float relativeLuminance(uint32_t colour);
bool isLightColour(uint32_t colour);

// The least luminance contrast a text keeps against what it is drawn on.
constexpr float kMinTextContrast = 4.5f;
// (lighter + 0.05) / (darker + 0.05) of two opaque colours.
float contrastRatio(uint32_t a, uint32_t b);
// The colour a text is drawn in over an opaque ground: the wanted colour
// (straight ARGB, its alpha blended over the ground) while it keeps
// kMinTextContrast, else black or white, whichever reads better. A dimmed
// text (greyed, disabled) is drawn part way towards the ground, never
// below kMinTextContrast either. The result is opaque.
uint32_t legibleTextColour(uint32_t wanted, uint32_t ground, bool dimmed);
// The same for a text that may lie on either of two grounds: the least of
// its two contrasts counts.
uint32_t legibleTextColour(uint32_t wanted, uint32_t ground, uint32_t otherGround, bool dimmed);

// The skin: five RGB colours (alpha ignored) and the block intensity.
struct ThemeInputs {
  uint32_t mainDark = 0x821E82;  // title bar
  uint32_t mainLight = 0x00D2FF;
  uint32_t mainAccent = 0xFF6400;
  uint32_t background = 0x000000;
  uint32_t block = 0xFFFFFF;
  float blockFade = 0.15f;
};

// The inputs the YRK edition starts with.
ThemeInputs yrkThemeInputs();

constexpr int kStyleCount = 151;

// The widget roles the derivation gives styles among the free numbers.
// Button faces: a translucent overlay of the surface colour over whatever
// they stand on (so they stand out from it), the hover blended over it and
// the accent while held down, the pointer being over them then too. The
// popup layer spans the window above the pages and paints nothing.
namespace theme_roles {
constexpr int kButtonFace = 55;
constexpr int kCompactButtonFace = 56;
constexpr int kDropDownFace = 57;
constexpr int kPopupLayer = 58;
// A slider's track (background) and its filled part (text colour): the
// light accent, translucent enough that the caption and value lying over
// it read on it as on the unfilled track.
constexpr int kSliderTrack = 59;
// The window's ground: the skin's background colour.
constexpr int kWindowGround = 60;
// The tooltip label: the title colour framed in the light accent.
constexpr int kTooltip = 61;
}  // namespace theme_roles
constexpr int kPaletteSize = 19;

// All colours of the GUI: six inputs, the palette derived from them and 151
// styles by number. Styles 11..150 that the derivation does not assign keep
// their constructed (empty) form.
class GuiTheme {
 public:
  GuiTheme();

  // Derives the palette and styles 5..150 from the inputs, then re-places
  // the floating widgets; clears changed.
  void applyColors();

  // Replaces the inputs; the next frame derives the colours again.
  void setInputs(const ThemeInputs& inputs);
  const ThemeInputs& inputs() const { return inputs_; }

  Style& style(int number) { return styles_[number]; }
  const Style& style(int number) const { return styles_[number]; }
  uint32_t palette(int index) const { return palette_[index]; }

  // Floating widgets (tooltips, popups, menus) in the order they began to
  // float; each is placed inside its parent again after a recolouring.
  void addFloating(Widget* widget);
  void removeFloating(Widget* widget);
  const std::vector<Widget*>& floatingWidgets() const { return floatingWidgets_; }

  bool changed = true;
  // The meters and scopes made with this theme's context, and their count.
  std::set<const Widget*> displayWidgets;
  int32_t displayCount = 0;

 private:
  std::array<Style, kStyleCount> styles_;
  ThemeInputs inputs_;
  std::array<uint32_t, kPaletteSize> palette_{};
  std::vector<Widget*> floatingWidgets_;
};

// Colours for the row styles and text styles a theme leaves bare (until its
// role records carry them): a look per state, so rows show apart, and light
// text without a ground of its own.
void fillBareRowStyles(GuiTheme& theme, std::initializer_list<int> rowStyles);

}  // namespace quillon
