#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "gui/widgets/bool_control.h"
#include "gui/widgets/bool_item.h"
#include "gui/widgets/caption_panel.h"
#include "gui/widgets/choice_dropdowns.h"
#include "gui/widgets/control_group_panel.h"
#include "gui/widgets/list_group_panel.h"
#include "gui/widgets/numeric_slider.h"
#include "gui/widgets/param_menu_panel.h"
#include "gui/widgets/structure_page.h"
#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"
#include "params/services/user_access.h"
#include "shell_world.h"
#include "widgets_bool_items.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

bool overlaps(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool rectWithin(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 &&
         inner.y1 <= outer.y1;
}

// Where the layout put a widget, before any scrolling panel clips it.
Rect laidOut(const Widget& w) {
  return Rect{w.position.x, w.position.x + w.size.x, w.position.y, w.position.y + w.size.y};
}

// Every shown widget of the page lies inside the page, and no two shown
// siblings with an area overlap. Failures name the widget's path.
void checkLayout(Widget& widget, const Rect& page, const std::string& path,
                 std::vector<std::string>& faults) {
  // A parameter control's own parts are its class's business; the panels
  // bound to a parameter (menus, control and list groups, captions) hold
  // the page's cells, which are checked.
  auto* composite = dynamic_cast<CompositeWidget*>(&widget);
  if (composite == nullptr) return;
  const bool panel = dynamic_cast<ParamMenuPanel*>(&widget) != nullptr ||
                     dynamic_cast<ControlGroupPanel*>(&widget) != nullptr ||
                     dynamic_cast<ListGroupPanel*>(&widget) != nullptr ||
                     dynamic_cast<CaptionPanel*>(&widget) != nullptr;
  if (!panel && dynamic_cast<ParamListener*>(&widget) != nullptr) return;
  std::vector<Widget*> shown;
  for (Widget* child : composite->children)
    if (!child->effectivelyHidden && !laidOut(*child).empty()) shown.push_back(child);
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string at = path + "/" + std::to_string(i);
    if (!rectWithin(laidOut(*shown[i]), page)) faults.push_back(at + " leaves the page");
    for (size_t j = i + 1; j < shown.size(); ++j)
      if (overlaps(laidOut(*shown[i]), laidOut(*shown[j])))
        faults.push_back(at + " overlaps sibling " + std::to_string(j));
    checkLayout(*shown[i], page, at, faults);
  }
}

int builtPages(const InterfaceStructure& s, PageBuildContext& c,
               const std::vector<std::unique_ptr<PageRecord>>& pages) {
  int n = 0;
  for (const auto& p : pages)
    if (p->page.id != 22327 && resolveRef(c, p->page) != nullptr)
      n += 1 + builtPages(s, c, p->subPages);
  return n;
}

// The model's own structure gives one page object per page it names (the
// meter page too), each sub-page under its parent's path; the build says
// nothing; and every page keeps its widgets inside it and apart from
// their siblings.
TEST(PageBuilder, EveryPageOfTheModelIsBuiltWithItsWidgetsInside) {
  ShellWorld w(1280, 800);
  testing::internal::CaptureStderr();
  w.buildAll();
  w.frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  PageBuildContext c = w.buildContext();
  const int expected = builtPages(*w.structure, c, w.structure->pages) + 1;
  PageController& controller = *w.controller;
  ASSERT_EQ(static_cast<int>(controller.pageList.size()), expected);
  // A first start (no page visited yet) shows the processing overview.
  EXPECT_EQ(controller.navigator.currentPage(), controller.navigator.findPageByUrl("/overview"));
  StructurePage* soundcards =
      static_cast<StructurePage*>(controller.navigator.findPageByUrl("/ioconfig/soundcards"));
  ASSERT_NE(soundcards, nullptr);
  ASSERT_NE(soundcards->parentPage, nullptr);
  EXPECT_EQ(soundcards->parentPage->url, "/ioconfig");

  int cells = 0;
  for (StructurePage* page : controller.pageList) {
    if (!page->isAvailable()) continue;
    ASSERT_TRUE(controller.navigator.openPage(page, true)) << page->url;
    w.frame();
    EXPECT_EQ(controller.navigator.currentPage(), page);
    // A page longer or wider than the window scrolls: it keeps its own
    // size inside the page area.
    EXPECT_GE(page->size.y, page->minSize.y) << page->url;
    std::vector<std::string> faults;
    checkLayout(*page, laidOut(*page), page->url, faults);
    EXPECT_TRUE(faults.empty()) << page->url << ": " << faults.size() << " faults, first "
                                << (faults.empty() ? "" : faults.front());
    ++cells;
  }
  EXPECT_GT(cells, 20);
  EXPECT_GT(controller.registry.size(), 500u);
}

// Ids of -1, ids the model does not hold, the instances page and groups
// with the wrong number of entries build nothing; a spacer stands for a
// widget of id -1; "scaled" and "checkbox" groups hand their first
// parameter to the other widget as its owner.
TEST(PageBuilder, SkipsWhatDoesNotResolveAndPairsGroups) {
  ShellWorld w;
  int32_t onOff = -1;
  int32_t level = -1;
  for (int32_t i = 0; i < w.model().count(); ++i) {
    Parameter* p = w.model().at(i);
    if (onOff < 0 && p->kind == TYPE_BOOL && bool_item::style(p) == 0) onOff = p->id;
    if (level < 0 && p->kind == TYPE_FLOATDB && dynamic_cast<PFloatDb*>(p) != nullptr)
      level = p->id;
  }
  ASSERT_GE(onOff, 0);
  ASSERT_GE(level, 0);
  const std::string b = "{\"widget\": [" + std::to_string(onOff) + ", -1]}";
  const std::string f = "{\"widget\": [" + std::to_string(level) + ", -1]}";
  const std::string on = std::to_string(onOff);
  std::string text = R"({"pages": [{"page": [-1, -1], "url": "/none"},
      {"page": [99999, -1], "url": "/unknown"}, {"page": [22327, -1], "url": "/instances"},)";
  text += R"({"page": [23044, -1], "url": "/", "pageTitle": {"onWidget": [)" + on;
  text += R"(, -1], "hearWidget": [99996, -1]}, "pageContents": [)";
  text += R"({"section": [99998, -1], "sectionContents": [{"menu": [23044, -1], "menuWidgets": [)";
  text += b + "]}]},";
  text += R"({"section": [-1, -1], "sectionContents": [{"menu": [-1, -1], "menuWidgets": [)";
  text += b + "]},";
  text += R"({"listGroup": [)" + on + R"(, -1], "listGroupWidgets": [{"widgets": [)" + b + "]}]},";
  text += R"({"menu": [23044, -1], "menuWidgets": [)" + b;
  text += R"(, {"widget": [-1, -1]}, {"widget": [99997, -1]}, {"group": "scaled", "widgets": [)";
  text += f + "," + b + "," + b + R"(]}, {"group": "scaled", "widgets": [)" + f + "," + b;
  text += R"(]}, {"group": "headphone", "widgets": [)" + b;
  text += R"(]}, {"group": "checkbox", "widgets": [)" + b + "," + f + "]}]}]}]}]}";
  testing::internal::CaptureStderr();
  w.structure = readInterfaceStructure(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  PageBuildContext c = w.buildContext();
  for (const auto& page : w.structure->pages) buildPage(c, *page, nullptr);
  PageController& controller = *w.controller;
  ASSERT_EQ(controller.pageList.size(), 1u);
  // The title's on switch (its listen role does not resolve), the menu's
  // switch, the spacer, the scaled level, and the checkbox pair; the list
  // group of a parameter that manages no list builds nothing.
  ASSERT_EQ(controller.registry.size(), 6u);
  Parameter* owner = w.model().getParam(onOff);
  auto* role = dynamic_cast<BoolControl*>(controller.registry[0].get());
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->parameter(), owner);
  auto* scaled = dynamic_cast<FloatDbSlider*>(controller.registry[3].get());
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->ownerParameter(), owner);
  EXPECT_NE(dynamic_cast<BoolControl*>(controller.registry[4].get()), nullptr);
  auto* paired = dynamic_cast<FloatDbSlider*>(controller.registry[5].get());
  ASSERT_NE(paired, nullptr);
  EXPECT_EQ(paired->ownerParameter(), owner);
  // The spacer is no parameter widget.
  EXPECT_EQ(dynamic_cast<ParamListener*>(controller.registry[2].get()), nullptr);
}

// Shows each change of one parameter by queueing another on the model.
class ChainListener : public ParamListener {
 public:
  ChainListener(Parameter* item, Parameter* next) : item(item), next(next) {}
  Parameter* parameter() override { return item; }
  Parameter* ownerParameter() override { return nullptr; }
  void refreshData() override {}
  void refreshCaption() override {}
  void refreshValue() override {
    if (armed) widgets_test::setBoolValue(next, 1);
  }
  void refreshEditable(bool) override {}
  void refreshSearch(const std::u32string&, bool) override {}
  void setHidden(bool) override {}
  void refreshEnabled() override {}
  Parameter* item;
  Parameter* next;
  bool armed = false;
};

BoolControl& shownSwitch(ShellWorld& w, Parameter* p) {
  CellOptions cell;
  WidgetOptions options;
  auto* control = dynamic_cast<BoolControl*>(w.controller->createWidgetCell(p, cell, options));
  EXPECT_NE(control, nullptr);
  w.controller->rootColumn.addChild(control);
  control->updateVisibility();
  w.frame();
  return *control;
}

// A setter on another thread queues its parameter; the next refresh
// shows it. A change that a refresh makes (a widget queueing another
// parameter) shows in the same frame, not a frame later.
TEST(PageController, ChangesFromAnyThreadShowAtTheNextRefresh) {
  ShellWorld w;
  Parameter* first = widgets_test::addBoolItem(&w.model(), 100801, "First", 1);
  Parameter* second = widgets_test::addBoolItem(&w.model(), 100802, "Second", 1);
  BoolControl& one = shownSwitch(w, first);
  BoolControl& two = shownSwitch(w, second);
  w.controller->refreshParameters();
  ASSERT_FALSE(one.showsOn());

  std::thread setter([&] { widgets_test::setBoolValue(first, 1); });
  setter.join();
  EXPECT_FALSE(one.showsOn());
  w.controller->refreshParameters();
  EXPECT_TRUE(one.showsOn());

  ChainListener chain(first, second);
  first->attachListener(&chain);
  chain.armed = true;
  widgets_test::setBoolValue(first, 0);
  w.controller->refreshParameters();
  EXPECT_FALSE(one.showsOn());
  EXPECT_TRUE(two.showsOn());
  first->detachListener(&chain);
}

// A counting display: how often the frame asks it for its data.
class CountingDisplay : public Parameter {
 public:
  CountingDisplay(Model* model, int32_t id) : Parameter(model, 8, 8, id, TYPE_SPECTRUM, "Scope") {}
  void touchView(int32_t view) override {
    if (view == 0) ++touches;
  }
  int touches = 0;
};

// A display is refreshed only while a widget of it is shown; a hidden
// one stays listed but is left alone. Destroying the view unbinds every
// parameter it showed and leaves no shown count behind.
TEST(PageController, DisplaysRefreshWhileShownAndTheViewUnbindsWhenItGoes) {
  ShellWorld w;
  auto* display = new CountingDisplay(&w.model(), 100803);
  w.model().addItem(display, w.model().count());
  const uint32_t boundBefore = w.session().boundCount.load();
  CellOptions cell;
  WidgetOptions options;
  Widget* widget = w.controller->createWidgetCell(display, cell, options);
  ASSERT_NE(widget, nullptr);
  w.controller->refreshParameters();
  EXPECT_EQ(display->touches, 0);
  EXPECT_EQ(display->shownWidgetCount, 0);
  w.controller->rootColumn.addChild(widget);
  widget->updateVisibility();
  w.frame();
  EXPECT_EQ(display->shownWidgetCount, 1);
  w.controller->refreshParameters();
  w.controller->refreshParameters();
  EXPECT_EQ(display->touches, 2);

  w.buildAll();
  w.frame();
  EXPECT_GT(w.session().boundCount.load(), boundBefore + 100);
  w.controller.reset();
  EXPECT_EQ(w.session().boundCount.load(), boundBefore);
  for (int32_t i = 0; i < w.model().count(); ++i) {
    Parameter* p = w.model().at(i);
    EXPECT_EQ(p->shownWidgetCount, 0) << p->id;
    EXPECT_TRUE(p->listeners.empty()) << p->id;
  }
  // The display stays listed, unshown: the frame no longer asks it.
  EXPECT_EQ(display->touches, 2);
}

// Control+Alt+P with Shift clears the local log-in and nothing else: the
// local view ends up with the rights of a logged-out view, never more;
// without Shift the code is not taken.
TEST(PageController, ResetCodeLogsOutOnlyTheLocalViewAndOnlyWithShift) {
  ShellWorld w;
  w.controller->installLogoutHandler();
  w.frame();
  ASSERT_NE(w.session().userAccess, nullptr);
  const uint32_t see = w.model().viewVisibilityMask[0];
  const uint32_t change = w.model().viewEditMask[0];
  const uint32_t otherSee = w.model().viewVisibilityMask[3];
  EXPECT_EQ(w.controller->root->handleMessage(static_cast<int>(Msg::CtrlAltP)), 0);
  inputState().modifierDown[InputState::ShiftLeft] = true;
  EXPECT_EQ(w.controller->root->handleMessage(static_cast<int>(Msg::CtrlAltP)), 1);
  // Only bits a view already had may remain.
  EXPECT_EQ(w.model().viewVisibilityMask[0] & ~see, 0u);
  EXPECT_EQ(w.model().viewEditMask[0] & ~change, 0u);
  EXPECT_EQ(w.model().viewVisibilityMask[3], otherSee);
}

// A choice on a built page opens its list over the page: the popup lives in
// the window's popup layer and shows inside the window.
TEST(PageController, AChoiceOpensItsListOverThePage) {
  ShellWorld w;
  w.buildAll();
  PageController& c = *w.controller;
  EnumListChoice* choice = nullptr;
  for (const auto& widget : c.registry) {
    auto* s = dynamic_cast<EnumListChoice*>(widget.get());
    if (s == nullptr || s->isSuppressed()) continue;
    StructurePage* page = nullptr;
    for (Widget* up = s; up != nullptr && page == nullptr; up = up->parent)
      page = dynamic_cast<StructurePage*>(up);
    if (page == nullptr || !c.navigator.openPage(page, true)) continue;
    w.frame();
    s->scrollIntoView(s);
    w.frame();
    if (!s->effectivelyHidden && !s->outerRect.empty()) {
      choice = s;
      break;
    }
  }
  ASSERT_NE(choice, nullptr) << "no choice shown on any page";
  ASSERT_NE(c.popupLayer, nullptr);
  choice->setOpen(true);
  w.frame();
  EXPECT_EQ(choice->popup.parent, c.popupLayer);
  EXPECT_FALSE(choice->popup.effectivelyHidden);
  const Rect r = choice->popup.outerRect;
  EXPECT_FALSE(r.empty());
  EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= w.buffer.width() && r.y1 <= w.buffer.height())
      << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
  choice->setOpen(false);
}

}  // namespace
}  // namespace quillon
