#include "gui/draw/gui_theme.h"

#include <algorithm>
#include <cmath>

#include "gui/draw/colour_channel.h"
#include "gui/toolkit/widget.h"

namespace quillon {

namespace {

constexpr float kByteScale = 0.003921569f;  // 1/255

uint32_t withAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | alpha << 24; }

uint32_t opaque(uint32_t colour) { return colour | 0xFF000000u; }

// The styles the derivation assigns, in the order they are built: a style
// is only merged into another after it is complete.
constexpr int kDerivedStyles[] = {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,  17,  18, 19,
                                  20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,  33,  43, 47,
                                  48, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 148, 149, 150};

// A status colour (a meter zone, the alert red) as it reads on the ground:
// kept when it stands out by the text contrast, else its channels scaled
// towards black on a light ground (towards white on a dark one) in 1/32
// steps until it does. Meter bars end in short segments that read like
// glyphs beside their readings, so they keep the contrast text keeps.
uint32_t legibleStatusColour(uint32_t colour, uint32_t ground) {
  colour = opaque(colour);
  ground = opaque(ground);
  const bool darken = isLightColour(ground);
  for (int step = 0; step <= 32; ++step) {
    uint32_t c = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t v = (colour >> shift) & 0xFFu;
      const uint32_t scaled = darken ? v * static_cast<uint32_t>(32 - step) / 32u
                                     : v + (255u - v) * static_cast<uint32_t>(step) / 32u;
      c |= scaled << shift;
    }
    if (contrastRatio(c, ground) >= kMinTextContrast) return c;
  }
  return darken ? 0xFF000000u : 0xFFFFFFFFu;
}

}  // namespace

void StyleColors::set(uint64_t stateMask, StyleEntry entry) {
  if (stateMask == 0) return;
  entries[stateMask] = entry;
}

uint32_t StyleColors::colorFor(uint32_t colour, uint64_t stateMask) const {
  auto position = entries.end();
  while (position != entries.begin() && stateMask != 0) {
    --position;
    const uint64_t key = position->first;
    if ((key & stateMask) != key) continue;
    const StyleEntry& entry = position->second;
    colour = entry.blend ? blendOver(entry.colour, colour) : entry.colour;
    stateMask ^= key;
    position = entries.end();
  }
  return colour;
}

Style& Style::merge(const Style& source) {
  if (source.backgroundOpacity != 255) backgroundOpacity = source.backgroundOpacity == 0 ? 0 : 255;
  if (source.frameOpacity != 255) frameOpacity = source.frameOpacity == 0 ? 0 : 255;
  auto mergeColors = [](StyleColors& into, const StyleColors& from) {
    if (from.base != 0) into.base = from.base;
    for (const auto& [key, entry] : from.entries) into.set(key, entry);
  };
  mergeColors(background, source.background);
  mergeColors(frame, source.frame);
  mergeColors(text, source.text);
  return *this;
}

uint32_t blendOver(uint32_t s, uint32_t d) {
  const float as = static_cast<float>(colourChannel(s, 24));
  const float ad = static_cast<float>(colourChannel(d, 24));
  const float w = ad * (1.0f - as * kByteScale);
  const float a = as + w;
  if (a * kByteScale == 0.0f) return 0;
  uint32_t out = static_cast<uint32_t>(a + 0.5f) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const float mixed = (as * static_cast<float>(colourChannel(s, shift)) +
                         w * static_cast<float>(colourChannel(d, shift))) /
                        a;
    out |= static_cast<uint32_t>(mixed + 0.5f) << shift;
  }
  return out;
}

float relativeLuminance(uint32_t colour) {
  auto linear = [](uint32_t v) {
    const float x = static_cast<float>(v) * kByteScale;
    return v > 10 ? std::pow((x + 0.055f) * (1.0f / 1.055f), 2.4f) : x * (1.0f / 12.92f);
  };
  return 0.2126f * linear(colourChannel(colour, 16)) + 0.7152f * linear(colourChannel(colour, 8)) +
         0.0722f * linear(colourChannel(colour, 0));
}

bool isLightColour(uint32_t colour) { return relativeLuminance(colour) > 0.179f; }

float contrastRatio(uint32_t a, uint32_t b) {
  const float la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

uint32_t legibleTextColour(uint32_t wanted, uint32_t ground, bool dimmed) {
  return legibleTextColour(wanted, ground, ground, dimmed);
}

uint32_t legibleTextColour(uint32_t wanted, uint32_t ground, uint32_t otherGround, bool dimmed) {
  ground = opaque(ground);
  otherGround = opaque(otherGround);
  const auto worst = [&](uint32_t c) {
    return std::min(contrastRatio(c, ground), contrastRatio(c, otherGround));
  };
  const uint32_t shown = opaque(blendOver(wanted, ground));
  const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
  const uint32_t ink = worst(black) > worst(white) ? black : white;
  uint32_t text = worst(shown) >= kMinTextContrast ? shown : ink;
  if (!dimmed) return text;
  // Part way back towards the ground, as far as the contrast allows: the
  // text still reads, it only looks quieter than its neighbours. The steps
  // are fine, so on a mid-grey ground (an open list's) greyed text stands
  // as far from the plain as the margin lets it, not one coarse step short.
  for (uint32_t alpha = 0xA0u; alpha < 0x100u; alpha += 0x04u) {
    const uint32_t quieter = opaque(blendOver(withAlpha(text, alpha), ground));
    if (worst(quieter) >= kMinTextContrast + 0.5f) return quieter;
  }
  return text;
}

ThemeInputs yrkThemeInputs() {
  return ThemeInputs{0xCCCCCC, 0xFFFFFF, 0x179DE8, 0x111111, 0xFFFFFF, 0.15f};
}

GuiTheme::GuiTheme() {
  styles_[1].text.base = 0xFFFF0000u;
  styles_[2].text.base = 0xFF00FF00u;
  styles_[3].text.base = 0xFFFF0000u;
  styles_[0].backgroundOpacity = 0;
  styles_[4].merge(styles_[0]);
  styles_[4].text.base = 0xFFFFFFFFu;
}

void GuiTheme::setInputs(const ThemeInputs& inputs) {
  inputs_ = inputs;
  changed = true;
}

void GuiTheme::applyColors() {
  changed = false;
  // Derivation starts from the constructed styles, so the result depends on
  // the inputs alone and not on the colours of an earlier skin.
  for (int number : kDerivedStyles) styles_[number] = Style{};

  const uint32_t D = opaque(inputs_.mainDark);
  const uint32_t L = opaque(inputs_.mainLight);
  const uint32_t A = opaque(inputs_.mainAccent);
  const uint32_t B = opaque(inputs_.background);
  const uint32_t K = opaque(inputs_.block);

  const float fade = std::clamp(inputs_.blockFade, 0.0f, 1.0f);
  const uint32_t fadedBlock = withAlpha(K, static_cast<uint32_t>(fade * 255.0f));
  const uint32_t t = blendOver(fadedBlock, B);

  // Overlays that keep contrast on the surface: black on a light one.
  const uint32_t onSurface = isLightColour(t) ? 0 : 0x00FFFFFFu;
  const uint32_t o = 0x33000000u | onSurface, m = 0x19000000u | onSurface,
                 l = 0xFF000000u | onSurface, h = 0x54000000u | onSurface,
                 g = 0xD8000000u | onSurface;
  const uint32_t f = blendOver(o, fadedBlock);

  const uint32_t onTitle = isLightColour(D) ? 0 : 0x00FFFFFFu;
  const uint32_t e = 0x33000000u | onTitle;
  const uint32_t P = 0xFF000000u | onTitle, a9 = 0xD8000000u | onTitle;
  const uint32_t Q = isLightColour(blendOver(e, D)) ? 0xFF000000u : 0xFFFFFFFFu;
  const uint32_t R = isLightColour(B) ? 0xFF000000u : 0xFFFFFFFFu;

  const uint32_t swatches[] = {0xFF808080u, D, L, A, B, K};
  for (int i = 0; i < 6; ++i) styles_[5 + i].background.base = swatches[i];

  palette_ = {B,
              t,
              withAlpha(R, 0x54),
              withAlpha(R, 0x33),
              withAlpha(R, 0x19),
              R,
              withAlpha(R, 0x54),
              withAlpha(R, 0xA9),
              L,
              A,
              withAlpha(inputs_.mainDark, 0xCC),
              legibleStatusColour(0xFFFF0000u, B),
              h,
              m,
              legibleStatusColour(0xFF00D2FFu, B),
              legibleStatusColour(0xFFFF6400u, B),
              legibleStatusColour(0xFFFF0000u, B),
              0xCC999999u,
              withAlpha(inputs_.mainLight, 0xCC)};

  constexpr uint8_t r = 0, b = 1;
  auto s = [this](int number) -> Style& { return styles_[number]; };

  s(11).merge(s(0)).frame.base = B;
  s(12).frame.base = o;
  for (auto [key, colour] : {std::pair{32, t}, {34, t}, {2, m}, {4, L}, {6, L}})
    s(12).frame.set(key, {colour, r});
  for (int n : {13, 14}) s(n).background.set(2, {0x99000000u, b});
  for (int n : {15, 16}) s(n).text.set(2, {0x99000000u, b});
  s(17).background.set(1, {0x33FFFFFFu, b});
  // The row the keys have chosen in an open list shows where Return goes:
  // clearly darker, so its text keeps its contrast. The current page's row
  // carries the accent, whichever row the keys stand on.
  s(17).background.set(8, {0x80000000u, b});
  s(17).background.set(kStatePressed, {withAlpha(A, 0x99), b});
  s(18).background.set(1, {0x33000000u, b});
  for (int n : {19, 20}) s(n).background.set(1, {o, b});
  s(21).background.set(1, {withAlpha(Q, 0x33), b});
  s(21).background.set(4, {L, r});
  s(22).merge(s(13)).merge(s(19)).background.set(3, {m, b});
  s(23).merge(s(19)).merge(s(12));
  s(24).text.base = l;
  s(24).text.set(2, {o, r});
  s(25).text.base = R;
  s(25).text.set(2, {f, r});
  s(26).merge(s(24)).text.set(32, {o, r});
  s(27).merge(s(25)).text.set(32, {withAlpha(R, 0x33), r});
  s(28).merge(s(24)).text.base = g;
  s(29).text.base = P;
  s(29).text.set(2, {e, r});
  s(30).merge(s(29)).text.base = a9;
  s(31).text.base = Q;
  s(31).text.set(2, {e, r});
  s(33).merge(s(31)).text.base = withAlpha(Q, 0xD8);

  Style& toggle = s(43).merge(s(19)).merge(s(24));
  toggle.background.base = o;
  for (auto [key, colour] : {std::pair{16, 0xFFFFFFFFu}, {32, 0u}, {2, 0u}, {18, o}, {48, 0u}})
    toggle.background.set(key, {colour, r});
  toggle.frame.set(32, {0, r});
  for (auto [key, colour] : {std::pair{16, 0xFF000000u}, {18, l}, {48, l}})
    toggle.text.set(key, {colour, r});

  s(47).background.base = B;
  s(47).frame.base = s(47).text.base = opaque(0x00FFFFFFu - (B & 0x00FFFFFFu));
  s(48).background.base = 0xFFFF0000u;
  for (auto [key, colour] : {std::pair{16, 0xFF00FF00u}, {2, 0u}, {18, 0u}})
    s(48).background.set(key, {colour, r});
  s(48).frame.base = o;
  s(52).text.base = 0xFF00FF00u;
  s(53).text.base = 0xFFFF0000u;
  s(54).merge(s(23));
  for (auto [key, colour] : {std::pair{16, A}, {48, t}, {50, t}, {18, o}})
    s(54).background.set(key, {colour, r});
  // The role styles. The press is keyed with the hover as well: a key of
  // the press alone is applied first and the hover blended over it after.
  for (auto [number, from] : {std::pair{theme_roles::kButtonFace, 54},
                              {theme_roles::kCompactButtonFace, 21},
                              {theme_roles::kDropDownFace, 22}}) {
    Style& face = s(number).merge(s(from));
    face.background.base = o;
    face.background.set(16, {A, r});
    face.background.set(17, {A, r});
  }
  s(theme_roles::kPopupLayer).merge(s(0)).frameOpacity = 0;
  // The track is the surface; its fill takes the light accent a third of
  // the way over it:
  // light text keeps its contrast on it on any dark skin, dark text on a
  // light one (legibleTextColour decides per text).
  Style& slider = s(theme_roles::kSliderTrack);
  slider.background.base = t;
  slider.background.set(kStateHover, {m, b});
  slider.text.base = blendOver(withAlpha(L, 0x60), t);
  // A greyed slider's fill is a quiet grey, no accent.
  slider.text.set(kStateGreyed, {blendOver(withAlpha(l, 0x20), t), r});
  s(theme_roles::kWindowGround).background.base = B;
  s(theme_roles::kTooltip).background.base = D;
  s(theme_roles::kTooltip).frame.base = L;
  s(148).background.base = t;
  s(149).merge(s(42)).text.base = e;
  s(150).merge(s(0)).text.base = h;

  // A copy: re-placing a widget may end its floating.
  const std::vector<Widget*> floating = floatingWidgets_;
  for (Widget* widget : floating) widget->repositionFloating();
}

void GuiTheme::addFloating(Widget* widget) {
  if (std::find(floatingWidgets_.begin(), floatingWidgets_.end(), widget) == floatingWidgets_.end())
    floatingWidgets_.push_back(widget);
}

void GuiTheme::removeFloating(Widget* widget) { std::erase(floatingWidgets_, widget); }

void fillBareRowStyles(GuiTheme& theme, std::initializer_list<int> rowStyles) {
  for (int number : rowStyles) {
    Style& style = theme.style(number);
    if (style.background.base != 0) continue;
    style.background.base = 0xFF3A4250u;
    style.background.set(kStateToggled, {0xFF2F6B8Au, 0});
    style.background.set(kStateHover, {0xFF56627Au, 0});
    // Held down the pointer is over it too: the press outranks the hover.
    style.background.set(kStatePressed | kStateHover, {0xFF7A88A0u, 0});
    style.background.set(kStateSelected, {0xFF4C7A3Cu, 0});
  }
  for (int number : {4, 24, 25, 28}) {
    Style& style = theme.style(number);
    if (style.text.base == 0) style.text.base = 0xFFF0F0F0u;
    style.backgroundOpacity = style.background.base == 0 ? 0 : style.backgroundOpacity;
  }
}

}  // namespace quillon
