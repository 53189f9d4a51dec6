#include "gui/draw/gui_theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace quillon {
namespace {

// The float blend of the theme written out in doubles; empty when a rounded
// value lies so close to a half that float and double may round apart.
std::optional<uint32_t> blendInDoubles(uint32_t s, uint32_t d) {
  const double as = s >> 24, ad = d >> 24;
  const double w = ad * (1 - as / 255), a = as + w;
  if (a == 0) return 0u;
  auto rounded = [](double v) -> std::optional<uint32_t> {
    const double fraction = v - std::floor(v);
    if (std::fabs(fraction - 0.5) < 1e-3) return std::nullopt;
    return static_cast<uint32_t>(std::floor(v + 0.5));
  };
  auto alpha = rounded(a);
  if (!alpha) return std::nullopt;
  uint32_t out = *alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    auto c = rounded((as * ((s >> shift) & 255) + w * ((d >> shift) & 255)) / a);
    if (!c) return std::nullopt;
    out |= *c << shift;
  }
  return out;
}

double luminanceInDoubles(uint32_t colour) {
  auto linear = [](uint32_t v) {
    const double x = v / 255.0;
    return v > 10 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92;
  };
  return 0.2126 * linear((colour >> 16) & 255) + 0.7152 * linear((colour >> 8) & 255) +
         0.0722 * linear(colour & 255);
}

uint32_t withAlpha(uint32_t c, uint32_t a) { return (c & 0xFFFFFFu) | a << 24; }

double contrastInDoubles(uint32_t a, uint32_t b) {
  const double la = luminanceInDoubles(a), lb = luminanceInDoubles(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The alert red and the three meter zones of the palette.
bool isStatusColour(int index) { return index == 11 || (index >= 14 && index <= 16); }

TEST(ThemeBlend, HalfWhiteOverBlackAndRandomPairs) {
  EXPECT_EQ(blendOver(0x80FFFFFFu, 0xFF000000u), 0xFF808080u);
  EXPECT_EQ(blendOver(0u, 0u), 0u);
  EXPECT_EQ(blendOver(0xFF123456u, 0x80ABCDEFu), 0xFF123456u);
  std::mt19937 random(109);
  int compared = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t s = random(), d = random();
    if (auto expected = blendInDoubles(s, d)) {
      EXPECT_EQ(blendOver(s, d), *expected) << std::hex << s << " over " << d;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1500);
}

TEST(ThemeLuminance, LightAboveThreshold) {
  for (uint32_t grey = 0; grey < 256; ++grey) {
    const uint32_t colour = 0xFF000000u | grey * 0x010101u;
    EXPECT_NEAR(relativeLuminance(colour), luminanceInDoubles(colour), 1e-6);
    EXPECT_EQ(isLightColour(colour), luminanceInDoubles(colour) > 0.179) << grey;
  }
  EXPECT_FALSE(isLightColour(0xFF757575u));
  EXPECT_TRUE(isLightColour(0xFF777777u));
  EXPECT_TRUE(isLightColour(0xFF00FF00u));  // green weighs most
  EXPECT_FALSE(isLightColour(0xFF0000FFu));
}

TEST(StyleColorsResolve, LargestContainedKeyFirst) {
  const uint32_t base = 0xFF101010u, X = 0xFF0000AAu, Y = 0xFF00BB00u, Z = 0xFFCC0000u;
  StyleColors colours;
  colours.base = base;
  colours.set(2, {X, 0});
  colours.set(16, {Y, 0});
  colours.set(34, {Z, 0});
  colours.set(32, {0xFF777777u, 0});
  colours.set(0, {0xFFFFFFFFu, 0});  // never stored
  EXPECT_EQ(colours.entries.count(0), 0u);
  struct Case {
    uint64_t mask;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, base},  // mask 0: the base even with entries
      {18, X},    // 16 first, then 2 overrides it
      {16, Y},
      {34, Z},  // 34 as a whole; 32 and 2 are consumed
      {32, 0xFF777777u},
      {1, base},  // no key inside the mask
      {uint64_t{1} << 40 | 16, Y},
  };
  for (const Case& c : cases) EXPECT_EQ(colours.colorFor(base, c.mask), c.expected) << c.mask;
}

TEST(StyleColorsResolve, BlendEntriesGoOverTheColourSoFar) {
  StyleColors colours;
  colours.set(1, {0x80FFFFFFu, 1});
  colours.set(2, {0xFF000000u, 0});
  EXPECT_EQ(colours.colorFor(0xFF000000u, 1), 0xFF808080u);
  // The replacing entry 2 applies first, the blend of 1 then goes over it.
  EXPECT_EQ(colours.colorFor(0xFF00FF00u, 3), 0xFF808080u);
  colours.set(1, {0x80FFFFFFu, 1});  // the same again changes nothing
  EXPECT_EQ(colours.entries.size(), 2u);
}

TEST(StyleMerge, OpacitiesBasesAndEntries) {
  Style into, source;
  into.text.base = 0xFF111111u;
  into.frame.base = 0xFF222222u;
  into.text.set(4, {0xFF333333u, 0});
  source.backgroundOpacity = 0;
  source.frameOpacity = 7;  // any value but 0 and 255 becomes 255
  source.text.base = 0xFF444444u;
  source.text.set(4, {0xFF555555u, 1});
  source.text.set(8, {0xFF666666u, 0});
  into.frameOpacity = 0;
  into.merge(source);
  EXPECT_EQ(into.backgroundOpacity, 0);
  EXPECT_EQ(into.frameOpacity, 255);
  EXPECT_EQ(into.text.base, 0xFF444444u);
  EXPECT_EQ(into.frame.base, 0xFF222222u);  // a base of 0 is not copied
  EXPECT_EQ(into.text.entries.at(4), (StyleEntry{0xFF555555u, 1}));
  EXPECT_EQ(into.text.entries.at(8), (StyleEntry{0xFF666666u, 0}));
  // Opacities of 255 in the source leave the style's own as they are.
  into.frameOpacity = 0;
  into.merge(Style{});
  EXPECT_EQ(into.backgroundOpacity, 0);
  EXPECT_EQ(into.frameOpacity, 0);
}

TEST(GuiThemeConstruct, FirstStylesAndChangedFlag) {
  GuiTheme theme;
  EXPECT_TRUE(theme.changed);
  EXPECT_EQ(theme.style(0).backgroundOpacity, 0);
  EXPECT_EQ(theme.style(1).text.base, 0xFFFF0000u);
  EXPECT_EQ(theme.style(2).text.base, 0xFF00FF00u);
  EXPECT_EQ(theme.style(4).backgroundOpacity, 0);
  EXPECT_EQ(theme.style(4).text.base, 0xFFFFFFFFu);
  EXPECT_EQ(theme.style(12).frame.base, 0u);  // derived only by applyColors
}

// The palette as the derivation gives it, worked out here from the inputs.
std::array<uint32_t, kPaletteSize> paletteFor(const ThemeInputs& in) {
  const uint32_t B = in.background | 0xFF000000u, K = in.block | 0xFF000000u;
  const double fade = std::clamp(static_cast<double>(in.blockFade), 0.0, 1.0);
  const uint32_t t = *blendInDoubles(withAlpha(K, static_cast<uint32_t>(fade * 255)), B);
  const uint32_t over = luminanceInDoubles(t) > 0.179 ? 0 : 0xFFFFFFu;
  const uint32_t R = luminanceInDoubles(B) > 0.179 ? 0xFF000000u : 0xFFFFFFFFu;
  return {B,
          t,
          withAlpha(R, 0x54),
          withAlpha(R, 0x33),
          withAlpha(R, 0x19),
          R,
          withAlpha(R, 0x54),
          withAlpha(R, 0xA9),
          in.mainLight | 0xFF000000u,
          in.mainAccent | 0xFF000000u,
          withAlpha(in.mainDark, 0xCC),
          0xFFFF0000u,
          0x54000000u | over,
          0x19000000u | over,
          0xFF00D2FFu,
          0xFFFF6400u,
          0xFFFF0000u,
          0xCC999999u,
          withAlpha(in.mainLight, 0xCC)};
}

TEST(GuiThemeDerive, PaletteForDefaultWhiteYrkAndFadeLimits) {
  ThemeInputs white;
  white.background = 0xFFFFFF;
  white.block = 0x000000;
  ThemeInputs overOne, belowZero;
  overOne.blockFade = 3.0f;
  belowZero.blockFade = -1.0f;
  const ThemeInputs cases[] = {ThemeInputs{}, white, yrkThemeInputs(), overOne, belowZero};
  for (const ThemeInputs& inputs : cases) {
    GuiTheme theme;
    theme.setInputs(inputs);
    theme.applyColors();
    EXPECT_FALSE(theme.changed);
    const auto expected = paletteFor(inputs);
    for (int i = 0; i < kPaletteSize; ++i) {
      if (isStatusColour(i)) continue;
      EXPECT_EQ(theme.palette(i), expected[i])
          << "index " << i << " background " << std::hex << inputs.background;
    }
    // The status colours (alert red, the meter zones) keep their own colour
    // where it reads on the ground; elsewhere a darker (lighter) shade of
    // the same hue, the brightest (darkest) of the 1/32 steps that reads.
    const uint32_t ground = inputs.background | 0xFF000000u;
    const bool light = luminanceInDoubles(ground) > 0.179;
    for (int i = 0; i < kPaletteSize; ++i) {
      if (!isStatusColour(i)) continue;
      const uint32_t own = expected[i], got = theme.palette(i);
      const std::string at = "index " + std::to_string(i) + " ground " + std::to_string(ground);
      if (contrastInDoubles(own, ground) >= 4.5) {
        EXPECT_EQ(got, own) << at;
        continue;
      }
      EXPECT_GE(contrastInDoubles(got, ground), 4.5) << at;
      int step = 0;
      for (; step <= 32; ++step) {
        uint32_t c = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          const uint32_t v = (own >> shift) & 255;
          c |= (light ? v * (32 - step) / 32 : v + (255 - v) * step / 32) << shift;
        }
        if (c == got) break;
      }
      ASSERT_LE(step, 32) << at << ": not a shade of its own colour";
      ASSERT_GT(step, 0) << at;
      uint32_t brighter = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t v = (own >> shift) & 255;
        brighter |= (light ? v * (33 - step) / 32 : v + (255 - v) * (step - 1) / 32) << shift;
      }
      EXPECT_LT(contrastInDoubles(brighter, ground), 4.5) << at << ": a step less would read";
    }
    EXPECT_EQ(theme.style(6).background.base, inputs.mainDark | 0xFF000000u);
  }
  // The figures stated for the default skin and for a white background.
  GuiTheme defaults;
  defaults.applyColors();
  EXPECT_EQ(defaults.palette(1), 0xFF262626u);  // block at alpha 38 over black
  EXPECT_EQ(defaults.palette(2), 0x54FFFFFFu);
  GuiTheme light;
  light.setInputs(white);
  light.applyColors();
  EXPECT_EQ(light.palette(5), 0xFF000000u);
  EXPECT_EQ(light.palette(7), 0xA9000000u);
  GuiTheme full;
  full.setInputs(overOne);
  full.applyColors();
  EXPECT_EQ(full.palette(1), 0xFFFFFFFFu);  // fade 1: the block itself
}

TEST(GuiThemeDerive, StyleRowsResolveToTheirColours) {
  GuiTheme theme;
  theme.applyColors();
  const uint32_t t = theme.palette(1), L = theme.palette(8), A = theme.palette(9);
  const uint32_t o = 0x33FFFFFFu, m = 0x19FFFFFFu;  // dark surface: white overlays
  const uint32_t e = 0x33FFFFFFu;                   // dark title colour 0x821E82
  struct Case {
    int style;
    const StyleColors Style::*part;
    uint64_t mask;
    uint32_t expected;
  };
  const Case cases[] = {
      {11, &Style::frame, 0, 0xFF000000u},
      {12, &Style::frame, 0, o},
      {12, &Style::frame, 34, t},
      {12, &Style::frame, 6, L},
      {12, &Style::frame, 2, m},
      {22, &Style::background, 1, *blendInDoubles(o, 0)},  // 19's hover over nothing
      {23, &Style::frame, 4, L},                           // from 12
      {24, &Style::text, 0, 0xFFFFFFFFu},
      {24, &Style::text, 2, o},
      {28, &Style::text, 0, 0xD8FFFFFFu},
      {28, &Style::text, 2, o},  // from 24
      {30, &Style::text, 2, e},  // from 29
      {29, &Style::text, 2, e},
      {30, &Style::text, 0, 0xD8FFFFFFu},
      {43, &Style::background, 16, 0xFFFFFFFFu},
      {43, &Style::background, 18, o},
      {43, &Style::background, 48, 0u},
      {43, &Style::background, 2, 0u},
      {43, &Style::text, 16, 0xFF000000u},
      {43, &Style::text, 48, 0xFFFFFFFFu},
      {47, &Style::text, 0, 0xFFFFFFFFu},  // inverse of black
      {48, &Style::background, 16, 0xFF00FF00u},
      {54, &Style::background, 16, A},
      {54, &Style::background, 50, t},
      {54, &Style::frame, 6, L},  // through 23 from 12
      {148, &Style::background, 0, t},
      {149, &Style::text, 0, e},
      {150, &Style::text, 0, 0x54FFFFFFu},
  };
  for (const Case& c : cases) {
    const StyleColors& colours = theme.style(c.style).*c.part;
    EXPECT_EQ(colours.colorFor(colours.base, c.mask), c.expected)
        << "style " << c.style << " mask " << c.mask;
  }
  EXPECT_EQ(theme.style(11).backgroundOpacity, 0);  // merged from style 0
  EXPECT_EQ(theme.style(150).backgroundOpacity, 0);
  EXPECT_EQ(theme.style(11).text.base, 0u);

  // Rows by their stored entries: key, colour and whether it blends.
  struct Stored {
    int style;
    const StyleColors Style::*part;
    uint64_t key;
    StyleEntry entry;
  };
  const Stored stored[] = {
      {13, &Style::background, 2, {0x99000000u, 1}},
      {14, &Style::background, 2, {0x99000000u, 1}},
      {15, &Style::text, 2, {0x99000000u, 1}},
      {16, &Style::text, 2, {0x99000000u, 1}},
      {17, &Style::background, 1, {0x33FFFFFFu, 1}},
      {18, &Style::background, 1, {0x33000000u, 1}},
      {19, &Style::background, 1, {o, 1}},
      {20, &Style::background, 1, {o, 1}},
      {21, &Style::background, 4, {L, 0}},
      {22, &Style::background, 3, {m, 1}},
      {25, &Style::text, 2, {*blendInDoubles(o, withAlpha(0xFFFFFF, 38)), 0}},
      {26, &Style::text, 32, {o, 0}},
      {27, &Style::text, 32, {0x33FFFFFFu, 0}},
      {31, &Style::text, 2, {e, 0}},
      {43, &Style::frame, 32, {0, 0}},
      {48, &Style::background, 18, {0, 0}},
      {54, &Style::background, 48, {t, 0}},
  };
  for (const Stored& c : stored) {
    const auto& entries = (theme.style(c.style).*c.part).entries;
    ASSERT_EQ(entries.count(c.key), 1u) << "style " << c.style << " key " << c.key;
    EXPECT_EQ(entries.at(c.key), c.entry) << "style " << c.style << " key " << c.key;
  }
  const uint32_t swatches[] = {0xFF808080u, 0xFF821E82u, L, A, 0xFF000000u, 0xFFFFFFFFu};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(theme.style(5 + i).background.base, swatches[i]) << 5 + i;
  EXPECT_EQ(theme.style(33).text.base, 0xD8FFFFFFu);  // Q on the dark title colour: white
  EXPECT_EQ(theme.style(48).frame.base, o);
  EXPECT_EQ(theme.style(52).text.base, 0xFF00FF00u);
  EXPECT_EQ(theme.style(53).text.base, 0xFFFF0000u);
}

TEST(GuiThemeDerive, RecolouringDependsOnTheInputsOnly) {
  ThemeInputs white;
  white.background = 0xFFFFFF;
  GuiTheme recoloured;
  recoloured.applyColors();
  recoloured.setInputs(white);
  EXPECT_TRUE(recoloured.changed);
  recoloured.applyColors();
  GuiTheme fresh;
  fresh.setInputs(white);
  fresh.applyColors();
  for (int n = 0; n < kStyleCount; ++n) {
    const Style &a = recoloured.style(n), &b = fresh.style(n);
    for (auto part : {&Style::background, &Style::frame, &Style::text}) {
      EXPECT_EQ((a.*part).base, (b.*part).base) << n;
      EXPECT_EQ((a.*part).entries, (b.*part).entries) << n;
    }
    EXPECT_EQ(a.backgroundOpacity, b.backgroundOpacity) << n;
  }
  EXPECT_EQ(recoloured.style(47).text.base, 0xFF000000u);
}

// Greyed text goes back towards its ground as far as 5:1 allows (4.5:1 and
// the margin), at most to 0xA0 of the legible colour: on an open list's mid
// grey it reads plainly quieter than its neighbours. Each case: a greyed
// style's wish (a faint overlay) and the ground it is drawn on.
TEST(LegibleText, GreyedTextStandsAsFarBackAsTheContrastAllows) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x33FFFFFFu, 0xFF5C5C5Cu},                              // an open page list's rows
      {0x33FFFFFFu, 0xFF262626u},                              // the default surface
      {0x33FFFFFFu, 0xFF000000u}, {0x33000000u, 0xFFE8E8E0u},  // a light skin
      {0x33000000u, 0xFFFFFFFFu},
  };
  auto channel = [](uint32_t c, int shift) { return static_cast<double>((c >> shift) & 255); };
  for (const auto& [wanted, ground] : cases) {
    const uint32_t plain = legibleTextColour(wanted, ground, false);
    const uint32_t greyed = legibleTextColour(wanted, ground, true);
    const std::string at = std::to_string(wanted) + " on " + std::to_string(ground);
    EXPECT_GE(contrastInDoubles(greyed, ground), 5.0) << at;
    // How far towards the plain colour the greyed one stands, from the
    // green channel (plain and ground differ there in every case).
    const double g = channel(ground, 8), p = channel(plain, 8);
    ASSERT_NE(p, g) << at;
    const double share = (channel(greyed, 8) - g) / (p - g);
    EXPECT_GE(share, 0xA0 / 255.0 - 0.01) << at << ": no further back than 0xA0";
    if (share <= 0xA0 / 255.0 + 0.01) continue;
    // Not at the deepest step: one step (4/255) further back would read
    // below 5:1.
    uint32_t further = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const double v = channel(ground, shift) +
                       (share - 4.0 / 255.0) * (channel(plain, shift) - channel(ground, shift));
      further |= static_cast<uint32_t>(std::lround(v)) << shift;
    }
    EXPECT_LT(contrastInDoubles(further, ground), 5.0) << at << ": it could stand further back";
  }
}

}  // namespace
}  // namespace quillon
