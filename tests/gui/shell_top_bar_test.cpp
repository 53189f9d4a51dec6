#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gui/shell/page_controller.h"
#include "gui/toolkit/button.h"
#include "gui/widgets/bool_control_large.h"
#include "params/displays/meters.h"
#include "params/objects/enum_param.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"
#include "shell_world.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

bool holds(const CompositeWidget& container, const Widget* w) {
  return std::find(container.children.begin(), container.children.end(), w) !=
         container.children.end();
}

// Each status item of the model stands twice, the side bar's item in its
// upper panel and the second bar's at the bottom, each with its own
// widget and the page it opens.
TEST(TopBarWiring, EveryStatusItemStandsInTheSideBarAndAtTheBottom) {
  struct Row {
    int32_t id;
    const char* url;
  };
  const Row rows[] = {
      {ID_CPU_ACTUAL, "/sysconfig/resources"},
      {ID_CPU_GUI, "/sysconfig/resources"},
      {ID_Sc_Input, "/ioconfig/soundcards"},
      {ID_Sc_Input2, "/ioconfig/soundcards"},
      {ID_Sc_Normal, "/ioconfig/soundcards"},
      {ID_Sc_Fm, "/ioconfig/soundcards"},
      {ID_Sc_Lqll, "/ioconfig/soundcards"},
      {ID_BANDPASSMINI_MiniInfo, "/processing/frequency/bandpass"},
      {PARAM_FM_PreemphasisTime_Mini, "/signal/fm_transmitter"},
      {NOSAVEPARAM_SETTINGS_SEARCH_0, ""},
  };
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  size_t at = 0;
  for (const Row& row : rows) {
    Parameter* p = w.model().getParam(row.id);
    if (p == nullptr) continue;
    ASSERT_LT(at + 1, c.miniItems.size()) << row.id;
    TopBarItem* first = c.miniItems[at];
    TopBarItem* second = c.miniItems[at + 1];
    at += 2;
    for (TopBarItem* item : {first, second}) {
      EXPECT_EQ(item->parameter(), p) << row.id;
      EXPECT_EQ(item->address, row.url) << row.id;
      EXPECT_EQ(item->clickable(), row.url[0] != '\0') << row.id;
      EXPECT_EQ(item->caption.text, paramCaptionText(p)) << row.id;
    }
    // The address names a page of the window, as the browser's structure
    // names it.
    if (row.url[0] != '\0') {
      EXPECT_NE(c.navigator.findPageByUrl(row.url), nullptr) << row.url;
    }
    EXPECT_EQ(first->secondBar, 0);
    EXPECT_EQ(second->secondBar, 1);
    EXPECT_TRUE(holds(c.sideBar.upperPanel, first)) << row.id;
    EXPECT_TRUE(holds(c.bottomMeters, second)) << row.id;
    // Two widgets of their own, never one shared.
    if (first->cell != nullptr) {
      EXPECT_NE(first->cell.get(), second->cell.get());
    }
  }
  EXPECT_EQ(at, c.miniItems.size());
  EXPECT_GE(at, 2u * 8);  // the default model has the meters and the summaries
  // The side bar's upper panel is where its second arrangement puts it.
  EXPECT_TRUE(holds(c.sideBar.containerC, &c.sideBar.upperPanel));
  EXPECT_TRUE(holds(c.sideBar.containerB, &c.sideBar.containerC));
}

// Where the navigation side bar and the mini meters show, for every pair
// of the two settings.
TEST(TopBarWiring, TheSettingsPlaceTheSideBarAndTheMiniMeters) {
  struct Case {
    int32_t nav;   // 0 none, 1 left, 2 right
    int32_t mini;  // 0 nowhere, 1 in the side bar (bottom while it is hidden), 2 bottom
    bool sideBar, inner, bottom;
  };
  const Case cases[] = {
      {0, 0, false, false, false}, {0, 1, false, false, true}, {0, 2, false, false, true},
      {1, 0, true, false, false},  {1, 1, true, true, false},  {1, 2, true, false, true},
      {2, 1, true, true, false},   {2, 2, true, false, true},
  };
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  auto* nav = dynamic_cast<PEnum*>(w.model().getParam(PARAM_NavMenu_Location));
  auto* mini = dynamic_cast<PEnum*>(w.model().getParam(PARAM_MiniInfo_Location));
  ASSERT_NE(nav, nullptr);
  ASSERT_NE(mini, nullptr);
  for (const Case& k : cases) {
    nav->setValue(k.nav);
    mini->setValue(k.mini);
    c.refreshParameters();
    const std::string at = std::to_string(k.nav) + "/" + std::to_string(k.mini);
    EXPECT_EQ(c.sideBar.hidden == 0, k.sideBar) << at;
    EXPECT_EQ(c.sideBar.upperPanel.hidden == 0, k.inner) << at;
    EXPECT_EQ(c.bottomMeters.hidden == 0, k.bottom) << at;
    // Left of the pages, or right of them.
    const bool leftOfPages = c.pageRow.children.front() == &c.sideBar;
    if (k.nav != 0) {
      EXPECT_EQ(leftOfPages, k.nav == 1) << at;
    }
    w.frame();
    // With its meters in it the bar stands beside the pages, on its side.
    if (k.inner) {
      EXPECT_GT(c.sideBar.outerRect.x1, c.sideBar.outerRect.x0) << at;
      EXPECT_EQ(c.sideBar.outerRect.x1 <= c.pageScroll.outerRect.x0, k.nav == 1) << at;
      EXPECT_EQ(c.sideBar.outerRect.x0 >= c.pageScroll.outerRect.x1, k.nav == 2) << at;
    }
    if (k.bottom) {
      EXPECT_LE(c.pageScroll.outerRect.y1, c.bottomMeters.outerRect.y0) << at;
      EXPECT_GT(c.bottomMeters.outerRect.y1, c.bottomMeters.outerRect.y0) << at;
    }
  }
}

// The side bar's and bottom bar's items that show a meter.
std::vector<TopBarItem*> itemsOf(const PageController& c, const Parameter* meter) {
  std::vector<TopBarItem*> items;
  for (TopBarItem* item : c.miniItems)
    if (item->parameter() == meter) items.push_back(item);
  return items;
}

// A status meter's reading reaches both of its items at the next refresh.
TEST(TopBarWiring, BothItemsOfAMeterShowItsReading) {
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  auto* cpu = dynamic_cast<PDisplayOne*>(w.model().getParam(ID_CPU_ACTUAL));
  ASSERT_NE(cpu, nullptr);
  ASSERT_NE(cpu->displayFormat[0], '\0');
  const std::vector<TopBarItem*> items = itemsOf(c, cpu);
  ASSERT_EQ(items.size(), 2u);
  for (const float reading : {0.25f, 0.625f}) {
    cpu->committed[0].main = reading;
    cpu->markViewChanged(0, 1);
    c.refreshParameters();
    const double shown = cpu->scale.scaleKind == 2 ? reading * 100.0 : reading;
    char text[64];
    std::snprintf(text, sizeof text, cpu->displayFormat, shown);
    std::u32string expected;
    utf8ToUtf32String(expected, text);
    for (TopBarItem* item : items) {
      EXPECT_EQ(item->valueText.hidden, 0);
      EXPECT_EQ(item->valueText.text, expected) << reading;
    }
  }
}

// The side bar's input buffer meter: the meter tick keeps 1.0 as its main
// value (its bar lit in the device status's colour) and the ring's fill as
// its limit value; the item prints the fill, and nothing without a buffer.
TEST(TopBarWiring, TheInputBufferItemShowsTheFill) {
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  auto* buffer = dynamic_cast<PDisplayOne*>(w.model().getParam(ID_Sc_Input));
  ASSERT_NE(buffer, nullptr);
  ASSERT_STREQ(buffer->displayFormat, "%.1f %%");
  const std::vector<TopBarItem*> items = itemsOf(c, buffer);
  ASSERT_FALSE(items.empty());
  const struct {
    float code, fill;
    const char* shown;
  } cases[] = {{-4.0f, 0.125f, "12.5 %"}, {-1.0f, 0.5f, "50.0 %"}, {-3.0f, -1.0f, ""}};
  for (const auto& k : cases) {
    buffer->committed[0].main = 1.0f;
    buffer->committed[0].second = k.code;
    buffer->committed[0].limit = k.fill;
    buffer->markViewChanged(0, 1);
    c.refreshParameters();
    std::u32string expected;
    utf8ToUtf32String(expected, k.shown);
    for (TopBarItem* item : items) EXPECT_EQ(item->valueText.text, expected) << k.fill;
  }
}

// The navigation switch hides what the side bar holds where it has a
// place, all but the toggle that shows it again (the bar's own toggle on
// its side); the mini meters it held go to the bottom while it is hidden
// and come back with it. Where the bar has no place the switch is not
// offered. The settings are changed one after the other, so each row also
// shows the change from the row before.
TEST(TopBarWiring, TheNavigationSwitchHidesTheSideBar) {
  struct Case {
    int32_t nav, mini, hidden;
    bool sideBar, inner, bottom, offered;
  };
  const Case cases[] = {
      {1, 1, 0, true, true, false, true},   {1, 1, 1, true, false, true, true},
      {1, 1, 0, true, true, false, true},   {2, 1, 1, true, false, true, true},
      {2, 2, 1, true, false, true, true},   {2, 2, 0, true, false, true, true},
      {1, 0, 1, true, false, false, true},  {0, 1, 1, false, false, true, false},
      {0, 1, 0, false, false, true, false}, {1, 1, 0, true, true, false, true},
  };
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  auto* nav = dynamic_cast<PEnum*>(w.model().getParam(PARAM_NavMenu_Location));
  auto* mini = dynamic_cast<PEnum*>(w.model().getParam(PARAM_MiniInfo_Location));
  auto* hidden = dynamic_cast<PBool*>(w.model().getParam(PARAM_NavMenu_Hidden));
  ASSERT_NE(nav, nullptr);
  ASSERT_NE(mini, nullptr);
  ASSERT_NE(hidden, nullptr);
  for (const Case& k : cases) {
    nav->setValue(k.nav);
    mini->setValue(k.mini);
    hidden->setValue(k.hidden);
    c.refreshParameters();
    const std::string at =
        std::to_string(k.nav) + "/" + std::to_string(k.mini) + "/" + std::to_string(k.hidden);
    EXPECT_EQ(c.sideBar.hidden == 0, k.sideBar) << at;
    EXPECT_EQ(c.sideBar.upperPanel.hidden == 0 && c.sideBar.hidden == 0, k.inner) << at;
    EXPECT_EQ(c.bottomMeters.hidden == 0, k.bottom) << at;
    EXPECT_EQ(hidden->available, k.offered) << at;
    // Hidden, the bar still shows the toggle of its side.
    if (k.hidden != 0 && k.sideBar) {
      Widget* toggle = k.nav == 2 ? c.sideBar.hideToggle2.get() : c.sideBar.hideToggle1.get();
      ASSERT_NE(toggle, nullptr) << at;
      EXPECT_EQ(toggle->hidden, 0) << at;
      EXPECT_EQ(toggle->effectivelyHidden, 0) << at;
    }
  }
}

// The label settings leave the top bar's buttons their glyphs only; the
// preset's name goes too only when both say so, and every label comes
// back when they are switched off again (the bar's last two bytes do not
// keep an earlier hiding).
TEST(TopBarWiring, TheLabelSettingsHideTheTopBarCaptions) {
  struct Case {
    uint8_t labels, preset;
    bool buttonLabels, presetLabel;
  };
  const Case cases[] = {
      {0, 0, true, true}, {1, 0, false, true},  {1, 1, false, false},
      {0, 1, true, true}, {1, 1, false, false}, {0, 0, true, true},
  };
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  auto* labels = dynamic_cast<PBool*>(w.model().getParam(PARAM_HideTopBarLabels));
  auto* preset = dynamic_cast<PBool*>(w.model().getParam(PARAM_HidePresetToo));
  ASSERT_NE(labels, nullptr);
  ASSERT_NE(preset, nullptr);
  ASSERT_FALSE(c.topBarButtons.empty());
  ASSERT_NE(c.presetButton, nullptr);
  auto labelOf = [](Widget* w) -> Widget* {
    if (auto* large = dynamic_cast<BoolControlLarge*>(w)) return large->caption.get();
    auto* button = dynamic_cast<Button*>(w);
    return button != nullptr ? button->label : nullptr;
  };
  for (const Case& k : cases) {
    labels->setValue(k.labels);
    preset->setValue(k.preset);
    c.refreshParameters();
    w.frame();
    const std::string at = std::to_string(k.labels) + "/" + std::to_string(k.preset);
    for (Widget* b : c.topBarButtons) {
      Widget* label = labelOf(b);
      ASSERT_NE(label, nullptr) << at;
      EXPECT_EQ(label->hidden == 0, k.buttonLabels) << at;
      // The glyph stays: a shown button keeps its place in the bar.
      if (b->effectivelyHidden == 0) {
        EXPECT_GT(b->size.x, 0) << at;
      }
    }
    // The preset button follows the bar's fourth byte (its label, when
    // it shows one).
    EXPECT_EQ(c.topBarLabelBytes[3] == 0, k.presetLabel) << at;
    if (Widget* label = labelOf(c.presetButton)) {
      EXPECT_EQ(label->hidden == 0, k.presetLabel) << at;
    }
  }
}

}  // namespace
}  // namespace quillon
