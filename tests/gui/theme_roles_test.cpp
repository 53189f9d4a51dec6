#include <cstdint>

#include "gui/draw/gui_theme.h"
#include "gui/toolkit/popup_layer.h"
#include "widget_fixture.h"

namespace quillon::widget_test {
namespace {

constexpr uint32_t kAccent = 0xFF6400;  // the default inputs' accent

// The button faces of the derived theme: each paints something of its own
// over any parent, its hover differs from its rest, and held down under the
// pointer (press and hover together, as a press always is) it shows the
// accent, not the hover blended over it.
TEST(ThemeRoles, ButtonFacesPaintAndThePressOutranksTheHover) {
  GuiTheme theme;
  theme.applyColors();
  for (int number :
       {theme_roles::kButtonFace, theme_roles::kCompactButtonFace, theme_roles::kDropDownFace}) {
    SCOPED_TRACE(number);
    const Style& s = theme.style(number);
    EXPECT_EQ(s.backgroundOpacity, 255);
    const uint32_t rest = s.background.colorFor(s.background.base, 0);
    EXPECT_NE(rest >> 24, 0u) << "a face without colour shows its parent's";
    EXPECT_NE(s.background.colorFor(s.background.base, kStateHover), rest);
    EXPECT_EQ(s.background.colorFor(s.background.base, kStatePressed | kStateHover),
              0xFF000000u | kAccent);
    EXPECT_EQ(s.background.colorFor(s.background.base, kStatePressed), 0xFF000000u | kAccent);
  }
  const Style& layer = theme.style(theme_roles::kPopupLayer);
  EXPECT_EQ(layer.backgroundOpacity, 0);
  EXPECT_EQ(layer.frameOpacity, 0);
}

// A layer over the whole window lets the page show through beside its
// popups and lets presses there reach the page; a popup in it keeps its
// place and size and paints.
TEST(ThemeRoles, ThePopupLayerHidesNothingOfThePage) {
  // The styles outlive the widgets that use them.
  Style pageColour, popupColour;
  WidgetWorld world;
  world.theme.applyColors();
  Panel& page = world.addPanel(world.root);
  pageColour.background.base = 0xFF3050A0u;
  Leaf& block = world.add(page, {0, 100, 0, 100});
  block.setStyle(&pageColour);
  PopupLayer layer(&world.context);
  layer.fixedSize = {100, 100};
  world.root.addChild(&layer);
  layer.updateVisibility();
  popupColour.background.base = 0xFFC02020u;
  Leaf& popup = world.add(layer, {60, 90, 60, 80});
  popup.setStyle(&popupColour);
  Recorder presses;
  presses.on(block, Msg::LeftPress, "page", 1);
  world.frame();

  EXPECT_FALSE(layer.effectivelyHidden);
  EXPECT_EQ(world.pixel(20, 20), 0xFF3050A0u);
  EXPECT_EQ(world.pixel(70, 70), 0xFFC02020u);
  EXPECT_EQ(popup.outerRect, (Rect{60, 90, 60, 80}));
  world.pointerAt({20, 20}, Msg::LeftPress);
  EXPECT_EQ(presses.order(), "page* ");

  // With every popup closed it stays shown, still painting nothing.
  popup.hide();
  world.frame();
  EXPECT_FALSE(layer.effectivelyHidden);
  EXPECT_EQ(world.pixel(70, 70), 0xFF3050A0u);
  world.root.removeChild(&layer, true);
}

}  // namespace
}  // namespace quillon::widget_test
