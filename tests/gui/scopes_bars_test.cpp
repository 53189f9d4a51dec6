/*
 * Checks the top bar items, the compact meter one of them can hold, and the arrangements of the
 * navigation side bar. The item tests put a real meter parameter into a small model, write a
 * reading or a status text straight into it where one is needed, refresh the item or its cell, and
 * read back texts, handlers, highlights and sizes. The side bar tests fill the bar with plain
 * leaves, call its arranging methods, and compare child lists and hidden flags.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gui/scopes/compact_meter.h"
#include "gui/scopes/navigation_side_bar.h"
#include "gui/scopes/top_bar_item.h"
#include "params/displays/meters.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "text_fixture.h"
#include "widget_fixture.h"

namespace quillon {
namespace {

struct BarsWorld : text_test::TextWorld {
  // Session and model refer to each other: the model is built with the session's address, and the
  // session gets a plain pointer back while the unique_ptr keeps the ownership.
  BarsWorld() : model(new Model(&session)) { session.model = model.get(); }
  // The derived members are destroyed before the base part that holds the root and the owned
  // widgets. Clearing the widgets here lets them go while the model and its meters still exist.
  ~BarsWorld() {
    for (auto& w : owned) root.removeChild(w.get(), true);
    owned.clear();
  }
  PDisplayOne* meter(int32_t mode, const char* format, const char* name = "CPU usage") {
    auto* p = new PDisplayOne(model.get(), 8, 8, 900, mode, 100, 0, 25, 5, nullptr, 0, 1, 34, 13, 0,
                              name, format);
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  // Declared before the model, so it exists when the model is built and is still there when the
  // model is destroyed.
  InstanceSession session;
  std::unique_ptr<Model> model;
};

TEST(TopBarItem, ValueTextFollowsTheMeter) {
  struct Case {
    int32_t mode;
    const char* format;
    float value;
    const char* text;
  };
  const Case cases[] = {
      {2, "%.0f %%", 0.5f, "50 %"},  // percent: the reading times 100
      {0, "%.2f", 0.5f, "0.50"},
      {2, "%.0f %%", -1.0f, ""},  // no reading
  };
  // A fresh world for each case keeps one case's reading out of the next.
  for (const Case& c : cases) {
    BarsWorld w;
    PDisplayOne* p = w.meter(c.mode, c.format);
    auto item = makeTopBarItem(&w.context, false, p, nullptr, "/cpu", true);
    // The reading goes straight into the committed data in place of running any processing. In
    // mode 2 the 0.5 is shown as 0.5 x 100 = 50, in mode 0 it goes unchanged into the format and
    // gives 0.50.
    p->committed[0].main = c.value;
    item->refreshValue();
    // Holds for the case without a reading too: the widget stays shown with an empty text.
    EXPECT_EQ(item->valueText.hidden, 0);
    // Widens byte by byte, which is right for these texts because they are plain ASCII.
    std::u32string expected(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(item->valueText.text, expected) << c.format << " " << c.value;
  }
}

TEST(TopBarItem, OnlyAnItemWithAnAddressTakesPresses) {
  BarsWorld w;
  PDisplayOne* p = w.meter(2, "");
  auto plain = makeTopBarItem(&w.context, true, p, nullptr, "", true);
  auto linked = makeTopBarItem(&w.context, true, p, nullptr, "/cpu", true);
  // A widget may have no handler table at all, so the null test has to come before the lookup.
  auto handles = [](const Widget& w, Msg code) {
    return w.handlers != nullptr && w.handlers->handles(static_cast<int>(code));
  };
  EXPECT_FALSE(plain->clickable());
  EXPECT_FALSE(handles(*plain, Msg::LeftPress));
  EXPECT_EQ(plain->handlers, nullptr);  // nor the hand cursor
  for (Msg code : {Msg::LeftPress, Msg::Return, Msg::Compose, Msg::Push, Msg::PointerMove})
    EXPECT_TRUE(handles(*linked, code)) << static_cast<int>(code);
  EXPECT_EQ(linked->handlers->cursor, 2);
  // An empty address makes a plain item, but a null one is refused with an exception.
  EXPECT_THROW(makeTopBarItem(&w.context, true, p, nullptr, nullptr, true), std::logic_error);
}

TEST(TopBarItem, SearchMarksEveryOccurrence) {
  BarsWorld w;
  PDisplayOne* p = w.meter(2, "", "Sound card load card");
  auto item = makeTopBarItem(&w.context, false, p, nullptr, "/cpu", true);
  // The caption gets its text before the search marks places in it. The word card occurs twice in
  // the name, hence two highlights and a focus stop.
  item->refreshCaption();
  item->applySearch(U"card", 1);
  EXPECT_EQ(item->caption.highlights.size(), 2u);
  EXPECT_EQ(item->focusable, 1);
  // Searching for an empty text matches nothing, so the item gives up its focus stop again.
  item->applySearch(U"", 1);
  EXPECT_TRUE(item->caption.highlights.empty());
  EXPECT_EQ(item->focusable, 0);
  item->applySearch(U"card", 0);  // not searching
  EXPECT_TRUE(item->caption.highlights.empty());
}

// A side bar item's report (a device that restarts every few seconds)
// wraps in the width the bar's steady texts give it: the bar keeps its
// width and the pages beside it their place; the report grows downwards,
// every word of it shown.
TEST(TopBarItem, SideBarReportWrapsInTheBarsWidth) {
  BarsWorld w;
  PDisplayOne* p = w.meter(2, "%.0f %%", "Input buffer usage");
  p->deviceSlot = 0;  // a device's meter: its status text is a report
  auto item = makeTopBarItem(&w.context, false, p,
                             CompactMeter::createOne(&w.context, p, false, false), "/in", true);
  auto* meter = dynamic_cast<CompactMeter*>(item->cell.get());
  ASSERT_TRUE(meter != nullptr && meter->caption != nullptr);
  TextWidget& report = meter->caption->title;
  BoxLayout bar(&w.context, 1);
  bar.setSizePolicy({0, 4});
  bar.addChild(item.get());
  item->updateVisibility();
  w.root.addChild(&bar);
  bar.updateVisibility();
  auto show = [&](const char* text) {
    // Cuts the text to the field and terminates it. The report must fit in full, since the letters
    // placed are later compared with the whole of it.
    std::snprintf(p->statusText, sizeof p->statusText, "%s", text);
    meter->refreshValue();
    // The new height reaches the boxes above the report within a frame.
    w.frame();
    w.frame();
  };
  show("");
  // The sizes without a report are the baseline for the checks that follow.
  const int32_t steady = bar.size.x, quiet = item->size.y;
  ASSERT_GT(steady, 0);
  EXPECT_EQ(report.hidden, 1);

  const char* text = "Invalid input channel(s) selected: 4, 5. Device supports 2 input channels";
  GlyphCache& c = report.glyphCache();
  // On one line the report would be wider than the bar; without this the wrapping checks below
  // would prove little.
  ASSERT_GT(text_test::lineWidth(c, std::u32string(text, text + std::strlen(text))), steady);
  show(text);
  EXPECT_EQ(bar.size.x, steady);
  EXPECT_EQ(report.hidden, 0);
  EXPECT_LE(report.size.x, steady);
  EXPECT_EQ(report.childrenOffset.x, 0);  // its lines start at the bar's start
  EXPECT_LE(report.run.measuredWidth, report.size.x);
  const std::u32string lines = text_test::placed(report.run);
  const auto breaks = static_cast<int32_t>(std::count(lines.begin(), lines.end(), U'\n'));
  EXPECT_GE(breaks, 1);
  // Whole: every letter placed, only blanks given up for line ends.
  std::u32string shown, wanted;
  for (char32_t ch : lines)
    if (ch != U' ' && ch != U'\n') shown += ch;
  for (const char* at = text; *at != '\0'; ++at)
    if (*at != ' ') wanted += static_cast<char32_t>(*at);
  EXPECT_EQ(shown, wanted);
  // Line ends count one line height apiece and the last line adds its span: two breaks mean three
  // lines and 2 * lineHeight + lineSpan.
  EXPECT_EQ(report.size.y, breaks * c.lineHeight + c.lineSpan);
  EXPECT_GE(item->size.y, quiet + report.size.y);

  show("");
  EXPECT_EQ(bar.size.x, steady);
  EXPECT_EQ(report.hidden, 1);
  EXPECT_EQ(item->size.y, quiet);
  // The bar and the item are locals with their own lifetimes, so both links are undone before
  // either is destroyed.
  w.root.removeChild(&bar, true);
  bar.removeChild(item.get(), true);
}

// The side bar's arrangements over plain leaves.
struct SideBarWorld {
  SideBarWorld() : bar(&world.context) {
    auto leaf = [&]() { return std::make_unique<widget_test::Leaf>(&world.context, Point{5, 5}); };
    bar.hideToggle1 = leaf();
    bar.hideToggle2 = leaf();
    bar.rdsDisplay = leaf();
    for (auto* p : {&instanceButton, &navigation1, &navigation2, &extra, &optional}) *p = leaf();
    bar.instanceButton = instanceButton.get();
    bar.navigation1.bar = navigation1.get();
    bar.navigation2.bar = navigation2.get();
    bar.extraWidget = extra.get();
    bar.optionalWidget = optional.get();
  }
  widget_test::WidgetWorld world;
  // These five stay owned by the fixture and the bar gets plain pointers to them, while the
  // toggles and the rdsDisplay leaf are handed over to it. The bar is declared last and so is
  // destroyed before the widgets it points to.
  std::unique_ptr<Widget> instanceButton, navigation1, navigation2, extra, optional;
  NavigationSideBar bar;
};

TEST(NavigationSideBar, ArrangementsPutTheWidgetsInTheirContainers) {
  SideBarWorld s;
  NavigationSideBar& b = s.bar;
  b.attachWidgets();
  const std::vector<Widget*> first{b.hideToggle1.get(), s.instanceButton.get(),
                                   s.navigation1.get()};
  EXPECT_EQ(b.containerA.children, first);
  EXPECT_EQ(b.containerB.children, std::vector<Widget*>{b.rdsDisplay.get()});
  // Attaching again keeps the order: each widget is moved to the end in turn.
  b.attachWidgets();
  EXPECT_EQ(b.containerA.children, first);

  b.arrange(true);
  const std::vector<Widget*> c{s.extra.get(), s.navigation2.get(), &b.upperPanel,
                               b.hideToggle2.get()};
  EXPECT_EQ(b.containerC.children, c);
  // Container C is itself a child of container B here, placed after the optional widget.
  const std::vector<Widget*> second{b.rdsDisplay.get(), s.optional.get(), &b.containerC};
  EXPECT_EQ(b.containerB.children, second);
}

TEST(NavigationSideBar, LocationShowsTogglesAndItems) {
  SideBarWorld s;
  NavigationSideBar& b = s.bar;
  widget_test::Leaf kept(&s.world.context), dropped(&s.world.context);
  const uint8_t keep = 1, drop = 0;
  // An item pairs a widget with the address of its keep byte. With 1 it stays shown at the three
  // locations below, with 0 it shows at location 0 alone.
  b.navigation1.items = {{&kept, &keep}, {&dropped, &drop}};
  struct Case {
    int32_t location;
    bool toggle1, toggle2, droppedShown;
  };
  for (const Case& c :
       {Case{1, true, false, false}, Case{2, false, true, false}, Case{0, false, false, true}}) {
    b.setMode(c.location);
    EXPECT_EQ(b.hideToggle1->hidden == 0, c.toggle1) << c.location;
    EXPECT_EQ(b.hideToggle2->hidden == 0, c.toggle2) << c.location;
    EXPECT_EQ(kept.hidden, 0) << c.location;
    EXPECT_EQ(dropped.hidden == 0, c.droppedShown) << c.location;
  }
  // A negative location leaves the toggles as they were.
  b.setMode(-1);
  // Location 0 ran last and left both toggles hidden and the dropped item shown, so the item's
  // change back to hidden comes from the negative location.
  EXPECT_EQ(b.hideToggle1->hidden, 1);
  EXPECT_EQ(dropped.hidden, 1);
}

}  // namespace
}  // namespace quillon
