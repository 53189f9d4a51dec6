#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "gui/toolkit/numeric_keypad.h"
#include "gui/toolkit/slider.h"
#include "gui/widgets/buffer_info.h"
#include "gui/widgets/caption_panel.h"
#include "gui/widgets/choice_dropdowns.h"
#include "gui/widgets/meter_bar_panel.h"
#include "gui/widgets/number_entry.h"
#include "gui/widgets/param_buttons.h"
#include "gui/widgets/presets/question_panel.h"
#include "gui/widgets/structure_page.h"
#include "gui/widgets/text_setting_entry.h"
#include "lock_holder.h"
#include "params/displays/status.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "shell_world.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

constexpr int32_t kStartPage = 23044;

// The first items of the default model that fit a test, by what they are.
Parameter* findItem(ShellWorld& w, bool (*fits)(Parameter&), int32_t skip = -1) {
  for (int32_t i = 0; i < w.model().count(); ++i) {
    Parameter* p = w.model().at(i);
    if (p->id != skip && fits(*p)) return p;
  }
  return nullptr;
}

bool isOtherPage(Parameter& p) { return p.kind == TYPE_SUBLEVEL && p.id != kStartPage; }
bool isLocalButton(Parameter& p) {
  return p.kind == TYPE_BUTTON && dynamic_cast<PButton*>(&p) != nullptr && p.enabled &&
         p.editableInView(0) && p.isActiveInView(0);
}

std::string ref(int32_t id) { return "[" + std::to_string(id) + ", -1]"; }
std::string widgets(const std::vector<int32_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i)
    out += (i ? ", " : "") + std::string("{\"widget\": ") + ref(ids[i]) + "}";
  return out + "]";
}
// A page with one menu of the widgets, its first section captioned or not.
std::string oneMenuPage(int32_t id, const std::string& url, const std::vector<int32_t>& ids,
                        bool title, bool captioned, const std::string& sub = "") {
  std::string text = "{\"page\": " + ref(id) + ", \"url\": \"" + url + "\"";
  if (title) text += ", \"pageTitle\": {}";
  text += ", \"pageContents\": [";
  if (!sub.empty()) text += sub + ", ";
  text += "{\"section\": " + ref(captioned ? id : -1) +
          ", \"sectionContents\": [{\"menu\": " + ref(id) + ", \"menuWidgets\": " + widgets(ids) +
          "}]}]}";
  return text;
}

void build(ShellWorld& w, const std::string& pages) {
  testing::internal::CaptureStderr();
  w.structure = readInterfaceStructure("{\"pages\": [" + pages + "]}");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  PageBuildContext c = w.buildContext();
  buildAllPages(c, *w.structure);
}

// Every navigator row that shows the page.
std::vector<NavigationItem*> rowsOf(PageController& controller, StructurePage& page) {
  std::vector<NavigationItem*> rows;
  auto collect = [&](NavigationBar& bar) {
    for (const auto& item : bar.items)
      if (item->navigatorPage == &page) rows.push_back(item.get());
  };
  collect(controller.leftBar);
  collect(controller.rightBar);
  for (Widget* child : controller.subBars.children)
    if (auto* bar = dynamic_cast<NavigationBar*>(child)) collect(*bar);
  return rows;
}

StructurePage* pageWithUrl(PageController& controller, const std::string& url) {
  for (StructurePage* p : controller.pageList)
    if (p->hasUrl(url)) return p;
  return nullptr;
}

// Urls tell pages apart byte for byte: a page whose path is the prefix of
// another's is not that page, and the page parameter names its page.
TEST(StructurePage, UrlsAndIdsNameExactlyOnePage) {
  ShellWorld w;
  Parameter* other = findItem(w, isOtherPage);
  ASSERT_NE(other, nullptr);
  build(w, oneMenuPage(kStartPage, "/", {}, false, false) + ", " +
               oneMenuPage(other->id, "/eq", {}, false, false));
  PageController& controller = *w.controller;
  ASSERT_EQ(controller.pageList.size(), 2u);
  StructurePage& start = *controller.pageList[0];
  StructurePage& eq = *controller.pageList[1];
  const struct {
    const char* url;
    bool start, eq;
  } cases[] = {{"/", true, false},     {"/eq", false, true}, {"/e", false, false},
               {"/eqx", false, false}, {"", false, false},   {"/eq/", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(start.hasUrl(c.url), c.start) << c.url;
    EXPECT_EQ(eq.hasUrl(c.url), c.eq) << c.url;
  }
  EXPECT_TRUE(start.isPage(kStartPage));
  EXPECT_FALSE(start.isPage(other->id));
  EXPECT_TRUE(eq.isPage(other->id));
  EXPECT_FALSE(start.isMeterPage());
}

// A renamed page shows its new name in every row that stands for it (its
// top-bar item and the first item of its sub-page bar); the settings
// search marks each occurrence in those rows, and an empty text clears the
// marks and the rows' search hit.
TEST(StructurePage, RenameAndSearchReachEveryRowOfThePage) {
  ShellWorld w;
  Parameter* other = findItem(w, isOtherPage);
  ASSERT_NE(other, nullptr);
  build(w, oneMenuPage(kStartPage, "/", {}, false, false,
                       oneMenuPage(other->id, "/sub", {}, false, false)));
  PageController& controller = *w.controller;
  StructurePage* start = pageWithUrl(controller, "/");
  ASSERT_NE(start, nullptr);
  const std::vector<NavigationItem*> rows = rowsOf(controller, *start);
  ASSERT_EQ(rows.size(), 2u);

  Parameter* p = w.model().getParam(kStartPage);
  p->setName("EQ and eq");
  controller.refreshParameters();
  EXPECT_EQ(start->title, "EQ and eq");
  for (NavigationItem* row : rows) EXPECT_EQ(row->valueText->text, U"EQ and eq");

  w.session().setSearchText(0, "Eq");
  controller.refreshParameters();
  for (NavigationItem* row : rows) {
    const auto& marks = row->valueText->highlights;
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].from, 0);
    EXPECT_EQ(marks[0].to, 2);
    EXPECT_EQ(marks[1].from, 7);
    EXPECT_EQ(marks[1].to, 9);
    EXPECT_EQ(row->focusable, 1);
  }
  w.session().setSearchText(0, "");
  controller.refreshParameters();
  for (NavigationItem* row : rows) {
    EXPECT_TRUE(row->valueText->highlights.empty());
    EXPECT_EQ(row->focusable, 0);
  }
}

int presses = 0;
int countPress(void* /*context*/, int32_t view) {
  EXPECT_EQ(view, 0);
  ++presses;
  return 1;
}

// Opening a page runs its triggers that are switched on and skips one that
// is off; the view records the page as the one last opened either way.
TEST(StructurePage, OpeningRunsTheTriggersThatAreOnAndRecordsThePage) {
  ShellWorld w;
  Parameter* other = findItem(w, isOtherPage);
  Parameter* first = findItem(w, isLocalButton);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(first, nullptr);
  Parameter* second = findItem(w, isLocalButton, first->id);
  ASSERT_NE(second, nullptr);
  build(w, oneMenuPage(kStartPage, "/", {}, false, false) + ", " +
               oneMenuPage(other->id, "/o", {}, false, false));
  PageController& controller = *w.controller;
  StructurePage* target = pageWithUrl(controller, "/o");
  ASSERT_NE(target, nullptr);
  for (Parameter* b : {first, second}) {
    static_cast<PButton*>(b)->action = ButtonAction{nullptr, countPress};
    target->onLoadTriggers.push_back(b);
  }
  second->setEnabled(false);
  ASSERT_FALSE(second->enabled);
  presses = 0;
  ASSERT_TRUE(controller.navigator.openPage(target, true));
  EXPECT_EQ(presses, 1);
  auto* last = dynamic_cast<PInt*>(w.model().getParam(PARAM_DISPLAY_DI_0));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->live, other->id);
  second->setEnabled(true);
  target->onLoadTriggers.clear();
}

// A save holds the settings lock through its file writes and the preset
// folder's rescan. Pages opened meanwhile open at once, the window never
// waiting for the lock, and the last of them is recorded as the page
// visited last by the first frame after the save let the lock go.
TEST(PageController, PagesOpenedDuringASaveAreRecordedAfterIt) {
  ShellWorld w;
  Parameter* other = findItem(w, isOtherPage);
  ASSERT_NE(other, nullptr);
  Parameter* third = findItem(w, isOtherPage, other->id);
  ASSERT_NE(third, nullptr);
  build(w, oneMenuPage(kStartPage, "/", {}, false, false) + ", " +
               oneMenuPage(other->id, "/o", {}, false, false) + ", " +
               oneMenuPage(third->id, "/t", {}, false, false));
  PageController& controller = *w.controller;
  StructurePage* first = pageWithUrl(controller, "/o");
  StructurePage* latest = pageWithUrl(controller, "/t");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(latest, nullptr);
  auto* last = dynamic_cast<PInt*>(w.model().getParam(PARAM_DISPLAY_DI_0));
  ASSERT_NE(last, nullptr);
  const int32_t before = last->live;
  ASSERT_NE(before, other->id);
  ASSERT_NE(before, third->id);

  // The "save": the settings lock held on its own thread until the pages
  // were opened, however long that takes.
  std::mutex gate;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  std::thread saver([&] {
    w.model().settingsMutex.lock();
    {
      std::unique_lock<std::mutex> lock(gate);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    w.model().settingsMutex.unlock();
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return held; });
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(controller.navigator.openPage(first, true));
  EXPECT_TRUE(controller.navigator.openPage(latest, true));
  const double openSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A frame while the save runs changes nothing and does not wait either.
  controller.refreshParameters();
  const double frameSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(last->live, before);
  {
    std::lock_guard<std::mutex> lock(gate);
    release = true;
  }
  changed.notify_all();
  saver.join();
  // Two page openings and a frame of a nearly empty model take
  // milliseconds, a loaded machine's included; a wait for the lock would
  // take as long as the save held it, here until after them.
  EXPECT_LT(openSeconds, 2.0);
  EXPECT_LT(frameSeconds, 2.0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (last->live != third->id && std::chrono::steady_clock::now() < deadline) {
    controller.refreshParameters();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last->live, third->id);
  EXPECT_EQ(controller.navigator.currentPage(), latest);
}

// The window opens at the page visited last when it is one of the pages,
// else at the start page.
TEST(PageController, TheLastVisitedPageOpensFirst) {
  for (const bool known : {true, false}) {
    ShellWorld w;
    Parameter* other = findItem(w, isOtherPage);
    ASSERT_NE(other, nullptr);
    auto* last = dynamic_cast<PInt*>(w.model().getParam(PARAM_DISPLAY_DI_0));
    ASSERT_NE(last, nullptr);
    last->setValue(known ? other->id : 99);
    build(w, oneMenuPage(kStartPage, "/", {}, false, false) + ", " +
                 oneMenuPage(other->id, "/o", {}, false, false));
    PageController& controller = *w.controller;
    NavigatorPage* opened = controller.navigator.currentPage();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->url, known ? "/o" : "/") << known;
  }
}

// A page shorter than the window leaves the spare height to the page
// area: the top bar keeps its own height.
TEST(PageController, ThePageAreaTakesTheSpareHeight) {
  ShellWorld w(1280, 800);
  build(w, oneMenuPage(kStartPage, "/", {}, true, false));
  w.frame();
  PageController& controller = *w.controller;
  const int32_t bar = controller.topScroll.outerRect.y1 - controller.topScroll.outerRect.y0;
  const int32_t pages = controller.pageScroll.outerRect.y1 - controller.pageScroll.outerRect.y0;
  EXPECT_GT(bar, 0);
  EXPECT_LT(bar, 100);
  EXPECT_EQ(controller.pageScroll.outerRect.y1, 800);
  EXPECT_GT(pages, 700);
}

// The page title stands first on its page; it hides when the page's first
// section has a caption of its own, and greys while the page parameter is
// switched off, as the page does.
TEST(StructurePage, TitleShowsOnlyInFrontOfUncaptionedContentAndGreysWithThePage) {
  ShellWorld w;
  Parameter* other = findItem(w, isOtherPage);
  ASSERT_NE(other, nullptr);
  build(w, oneMenuPage(kStartPage, "/", {}, true, false) + ", " +
               oneMenuPage(other->id, "/o", {}, true, true));
  PageController& controller = *w.controller;
  StructurePage* plain = pageWithUrl(controller, "/");
  StructurePage* captioned = pageWithUrl(controller, "/o");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(captioned, nullptr);
  ASSERT_NE(plain->titlePanel, nullptr);
  ASSERT_NE(captioned->titlePanel, nullptr);
  EXPECT_EQ(plain->column.children.front(), plain->titlePanel.get());
  EXPECT_FALSE(plain->hidesTitle());
  EXPECT_EQ(plain->titlePanel->hidden, 0);
  EXPECT_TRUE(captioned->hidesTitle());
  EXPECT_EQ(captioned->titlePanel->hidden, 1);
  EXPECT_EQ(plain->titlePanel->caption.text, paramCaptionText(w.model().getParam(kStartPage)));

  // Straight to the widgets: the model's update would derive the page's
  // state again.
  Parameter* p = w.model().getParam(kStartPage);
  p->setEnabled(false);
  ASSERT_FALSE(p->enabled);
  p->applyQueuedChange(nullptr);
  EXPECT_NE(plain->stateMask & kStateGreyed, 0u);
  EXPECT_NE(plain->titlePanel->stateMask & kStateGreyed, 0u);
  p->setEnabled(true);
  p->applyQueuedChange(nullptr);
  EXPECT_EQ(plain->stateMask & kStateGreyed, 0u);
  EXPECT_EQ(plain->titlePanel->stateMask & kStateGreyed, 0u);
}

// The meter page's title (asked for by the document) stands in front of
// its bars and hides with the title state; a page's meter bar holds no
// height of its own while the top bar is built and gives it up after.
TEST(StructurePage, MeterPageTitleAndTheMeterBarFollowTheTopBar) {
  ShellWorld w;
  w.buildAll();
  PageController& controller = *w.controller;
  StructurePage* meter = nullptr;
  for (StructurePage* p : controller.pageList)
    if (p->isMeterPage()) meter = p;
  ASSERT_NE(meter, nullptr);
  createPageTitlePanel(*meter, meter->parameter());
  ASSERT_NE(meter->titlePanel, nullptr);
  EXPECT_EQ(createPageTitlePanel(*meter, meter->parameter()), meter->titlePanel.get());
  meter->setTitleHidden(true);
  EXPECT_EQ(meter->titlePanel->hidden, 1);
  meter->setTitleHidden(false);
  EXPECT_EQ(meter->titlePanel->hidden, 0);

  // A page of its own with a meter bar of one menu.
  ShellWorld v;
  Parameter* other = findItem(v, isOtherPage);
  ASSERT_NE(other, nullptr);
  std::string text = oneMenuPage(kStartPage, "/", {}, true, false);
  text.insert(text.size() - 1, ", \"meterBar\": {\"meterBarMenus\": [{\"menu\": " + ref(other->id) +
                                   ", \"menuWidgets\": []}]}");
  build(v, text);
  ASSERT_EQ(v.controller->pageList.size(), 1u);
  StructurePage* withBar = v.controller->pageList.front();
  ASSERT_NE(withBar->meterBar, nullptr);
  MeterBarPanel& bar = *withBar->meterBar;
  EXPECT_EQ(bar.requestedSize, -1);
  v.controller->topBarPending = 1;
  withBar->applyTopBarLayout();
  EXPECT_EQ(bar.requestedSize, 0);
  v.controller->topBarPending = 0;
  withBar->applyTopBarLayout();
  EXPECT_EQ(bar.requestedSize, -1);
  // Hidden under a built top bar the bar inherits its height.
  withBar->setTitleHidden(true);
  EXPECT_EQ(bar.resizing, 1);
  withBar->setTitleHidden(false);
  EXPECT_EQ(bar.resizing, 0);
}

// A page of the first item that fits, and the widget of a kind the page
// builder made for it (nulls when the model has no such item).
template <typename Made>
std::pair<Parameter*, Made*> onePageOf(ShellWorld& w, bool (*fits)(Parameter&)) {
  Parameter* item = findItem(w, fits);
  if (item == nullptr) return {nullptr, nullptr};
  build(w, oneMenuPage(kStartPage, "/", {item->id}, false, false));
  Made* found = nullptr;
  for (const auto& made : w.controller->registry)
    if (auto* m = dynamic_cast<Made*>(made.get())) found = m;
  return {item, found};
}

bool isEditableNumber(Parameter& p) {
  return p.kind == TYPE_DEC && dynamic_cast<PInt*>(&p) != nullptr && p.editableInView(0) &&
         p.isActiveInView(0);
}
bool isEditableText(Parameter& p) {
  return p.kind == TYPE_STRING && dynamic_cast<TextParameter*>(&p) != nullptr &&
         p.editableInView(0) && p.isActiveInView(0) &&
         !(p.id >= NOSAVEPARAM_SETTINGS_SEARCH_0 && p.id <= NOSAVEPARAM_SETTINGS_SEARCH_11);
}
bool isFloat(Parameter& p) { return p.kind == TYPE_FLOAT && dynamic_cast<PFloat*>(&p) != nullptr; }
bool isFloatDb(Parameter& p) {
  return p.kind == TYPE_FLOATDB && dynamic_cast<PFloatDb*>(&p) != nullptr;
}

// A load holds the pass lock while it writes the values. The window's
// frames meanwhile neither wait for it nor run the passes, a text the load
// wrote keeps its old face; the first frames after the load let the lock
// go run the passes and show the text.
TEST(PageController, FramesDuringALoadDoNotWaitForThePasses) {
  ShellWorld w;
  const auto [text, entry] = onePageOf<TextSettingEntry>(w, isEditableText);
  ASSERT_NE(entry, nullptr);
  PageController& controller = *w.controller;
  int passes = 0;
  auto refresh = w.model().hooks.refreshViewDisplays;
  w.model().hooks.refreshViewDisplays = [&](int32_t view) {
    ++passes;
    if (refresh) refresh(view);
  };
  controller.refreshParameters();
  ASSERT_GT(passes, 0);
  passes = 0;
  char loaded[] = "Loaded";
  double busySeconds = 0.0;
  {
    gui_test::LockHolder<std::recursive_mutex> load(w.model().passMutex);
    const auto start = std::chrono::steady_clock::now();
    static_cast<TextParameter*>(text)->setValue(loaded);
    for (int i = 0; i < 5; ++i) controller.refreshParameters();
    busySeconds = gui_test::secondsSince(start);
    EXPECT_EQ(passes, 0);
    EXPECT_NE(entry->entry.text, U"Loaded");
  }
  // Five frames of a one-item page take milliseconds, a loaded machine's
  // included; a wait for the lock would take as long as the load held it.
  EXPECT_LT(busySeconds, 2.0);
  EXPECT_TRUE(gui_test::stepUntil(
      10.0, [&] { controller.refreshParameters(); },
      [&] { return passes > 0 && entry->entry.text == U"Loaded"; }));
  w.model().hooks.refreshViewDisplays = refresh;
}

bool isRunTimeChoice(Parameter& p) {
  auto* choice = p.kind == TYPE_ENUM ? dynamic_cast<PEnum*>(&p) : nullptr;
  return choice != nullptr && dynamic_cast<RuntimeChoiceList*>(choice->optionList) != nullptr &&
         p.isActiveInView(0);
}
bool isQuestion(Parameter& p) {
  auto* question = p.kind == TYPE_QUESTION ? dynamic_cast<PQuestion*>(&p) : nullptr;
  return question != nullptr && !question->buttons.empty();
}
int answers = 0;
void countAnswer(void*, int32_t) { ++answers; }
bool isBufferInfo(Parameter& p) {
  return p.kind == TYPE_ASIOBUFFERINFO && dynamic_cast<PAsioBufferInfo*>(&p) != nullptr;
}

// The widget the page built for an item, as `Made`.
template <typename Made>
Made* madeFor(ShellWorld& w, const Parameter& item) {
  for (const auto& made : w.controller->registry) {
    auto* listener = dynamic_cast<ParamListener*>(made.get());
    auto* widget = dynamic_cast<Made*>(made.get());
    if (widget != nullptr && listener != nullptr && listener->parameter() == &item) return widget;
  }
  return nullptr;
}

// A load holds the pass lock while it writes the values, for as long as its
// file takes. An action button pressed meanwhile, a question answered, a
// drop-down whose run-time list (the sound cards) changed and the buffer
// read-out of a device just opened meet it busy: the frames keep coming
// without waiting for it and show what they showed, the press has not run;
// the first frames after the lock is free show the change and run the
// press, once.
TEST(PageController, PressesListsAndReadoutsWaitForThePassesWithoutStoppingTheFrames) {
  struct Case {
    const char* name;
    bool (*fits)(Parameter&);
    // While the lock is held: the press or the change the device layer made.
    std::function<void(ShellWorld&, Parameter&)> act;
    // What the frames show (or did) of it.
    std::function<bool(ShellWorld&, Parameter&)> shown;
  };
  int32_t rowsBefore = 0;
  const Case cases[] = {
      {"an action button's press", isLocalButton,
       [&](ShellWorld& w, Parameter& item) {
         presses = 0;
         static_cast<PButton&>(item).action = ButtonAction{nullptr, countPress};
         auto* button = madeFor<LabeledButton>(w, item);
         ASSERT_NE(button, nullptr);
         button->action.function(button->action.argument, 0);
       },
       [&](ShellWorld&, Parameter&) { return presses > 0; }},
      {"a drop-down whose run-time list grew", isRunTimeChoice,
       [&](ShellWorld& w, Parameter& item) {
         auto* choice = madeFor<EnumListChoice>(w, item);
         ASSERT_NE(choice, nullptr);
         rowsBefore = choice->rows.rowCount();
         auto& list = *static_cast<RuntimeChoiceList*>(static_cast<PEnum&>(item).optionList);
         ASSERT_TRUE(list.append(4242, "4242: Added", "4242 Added"));
         static_cast<PEnum&>(item).markOptionsChanged(-1, 1);
       },
       [&](ShellWorld& w, Parameter& item) {
         return madeFor<EnumListChoice>(w, item)->rows.rowCount() == rowsBefore + 1;
       }},
      {"a question's answer", isQuestion,
       [](ShellWorld& w, Parameter& item) {
         answers = 0;
         WarningButton& answer = *static_cast<PQuestion&>(item).buttons.front();
         answer.callback = countAnswer;
         auto* panel = madeFor<QuestionPanel>(w, item);
         ASSERT_NE(panel, nullptr);
         ASSERT_FALSE(panel->answerButtons.empty());
         LabeledButton& button = *panel->answerButtons.front();
         button.action.function(button.action.argument, 0);
       },
       [](ShellWorld&, Parameter&) { return answers > 0; }},
      {"the buffer read-out of a device opened", isBufferInfo,
       [](ShellWorld&, Parameter& item) {
         static_cast<PAsioBufferInfo&>(item).setBufferInfo(48000, 321, 64, 0.01f);
       },
       [](ShellWorld& w, Parameter& item) {
         return madeFor<BufferInfoWidget>(w, item)->blockValue.text == U"321 samples";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellWorld w;
    Parameter* item = findItem(w, c.fits);
    ASSERT_NE(item, nullptr);
    build(w, oneMenuPage(kStartPage, "/", {item->id}, false, false));
    PageController& controller = *w.controller;
    for (int i = 0; i < 3; ++i) controller.refreshParameters();
    double busySeconds = 0.0;
    {
      gui_test::LockHolder<std::recursive_mutex> load(w.model().passMutex);
      const auto start = std::chrono::steady_clock::now();
      c.act(w, *item);
      for (int i = 0; i < 5; ++i) controller.refreshParameters();
      busySeconds = gui_test::secondsSince(start);
      EXPECT_FALSE(c.shown(w, *item)) << "done beside the load";
    }
    // Five frames of a one-item page take milliseconds, a loaded machine's
    // included; a wait for the lock would take as long as the load held it.
    EXPECT_LT(busySeconds, 2.0);
    EXPECT_TRUE(gui_test::stepUntil(
        10.0, [&] { controller.refreshParameters(); }, [&] { return c.shown(w, *item); }));
    for (int i = 0; i < 5; ++i) controller.refreshParameters();
    if (c.fits == isLocalButton) {
      EXPECT_EQ(presses, 1);
    }
    if (c.fits == isQuestion) {
      EXPECT_EQ(answers, 1);
    }
  }
}

// The view's keypad serves the entries numbers are typed into: an edit
// opened on a number entry or a slider's value entry points the keypad at
// that entry and shows it; the end of the edit hides it. A text entry and
// the plain float's slider have none.
TEST(PageController, EntriesShowTheKeypadWhileTheyAreEdited) {
  ShellWorld w;
  Parameter* number = findItem(w, isEditableNumber);
  Parameter* text = findItem(w, isEditableText);
  Parameter* db = findItem(w, isFloatDb);
  Parameter* plain = findItem(w, isFloat);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(db, nullptr);
  std::vector<int32_t> ids = {text->id, db->id};
  if (number != nullptr) ids.push_back(number->id);
  if (plain != nullptr) ids.push_back(plain->id);
  build(w, oneMenuPage(kStartPage, "/", ids, false, false));
  PageController& controller = *w.controller;
  w.frame();
  NumericKeypad& keypad = controller.keypad;
  EXPECT_EQ(keypad.hidden, 1);

  std::vector<TextEntry*> served;
  std::vector<TextEntry*> unserved;
  for (const auto& made : controller.registry) {
    if (auto* n = dynamic_cast<NumberEntry*>(made.get())) served.push_back(&n->entry);
    if (auto* t = dynamic_cast<TextSettingEntry*>(made.get())) unserved.push_back(&t->entry);
    if (auto* s = dynamic_cast<Slider*>(made.get())) {
      auto* listener = dynamic_cast<ParamListener*>(made.get());
      if (listener->parameter() == plain && plain != nullptr)
        unserved.push_back(&s->textEntry);
      else
        served.push_back(&s->textEntry);
    }
  }
  ASSERT_EQ(served.size(), number != nullptr ? 2u : 1u);
  ASSERT_EQ(unserved.size(), plain != nullptr ? 2u : 1u);
  for (TextEntry* entry : served) {
    SCOPED_TRACE(entry->text.size());
    ASSERT_EQ(entry->keyboard, &keypad);
    entry->pressAt(entry->length());
    EXPECT_EQ(keypad.target, entry);
    EXPECT_EQ(keypad.hidden, 0);
    // Shown, the keypad holds the pointer that lies on it (a press there
    // stays inside the edit).
    w.frame();
    const Rect& r = keypad.outerRect;
    ASSERT_FALSE(r.empty());
    inputState().pointer = Point{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    EXPECT_TRUE(controller.isPointerOverKeypad());
    inputState().pointer = Point{r.x0, r.y0 - 1};
    EXPECT_FALSE(controller.isPointerOverKeypad());
    entry->cancelEdit();
    EXPECT_EQ(keypad.target, nullptr);
    EXPECT_EQ(keypad.hidden, 1);
  }
  for (TextEntry* entry : unserved) {
    EXPECT_EQ(entry->keyboard, nullptr);
    entry->pressAt(entry->length());
    EXPECT_EQ(keypad.hidden, 1);
    entry->cancelEdit();
  }
  const Rect& r = keypad.outerRect;
  inputState().pointer = Point{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  EXPECT_FALSE(controller.isPointerOverKeypad());
}

// A button whose remote right is taken away stops taking input in the
// window at the next refresh, and takes it again when the right is back.
TEST(PageController, AButtonFollowsItsRemoteRight) {
  ShellWorld w;
  const auto [button, shown] = onePageOf<ParamPushButton>(w, isLocalButton);
  ASSERT_NE(shown, nullptr);
  PageController& controller = *w.controller;
  controller.refreshParameters();
  ASSERT_EQ(shown->inputDisabled, 0);
  button->setRemoteEditable(false);
  controller.refreshParameters();
  EXPECT_EQ(shown->inputDisabled, 1);
  button->setRemoteEditable(true);
  controller.refreshParameters();
  EXPECT_EQ(shown->inputDisabled, 0);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The requested size is how much of its size value the bar gives up; the
// column keeps the rest. While the bar inherits its height the request is
// kept but nothing is given up.
TEST(MeterBarPanel, RequestedSizeGivesUpPartOfTheSizeValue) {
  struct Case {
    int32_t value;
    uint8_t inherited;
    int32_t second;
    int32_t request, hint, policyY;
  };
  const Case cases[] = {
      {-1, 0, -1, -1, 100, 4},  // no request: the whole size
      {30, 0, -1, 30, 70, 0},  {0, 0, -1, 0, 100, 0},
      {250, 0, -1, 100, 0, 0},  // clamped to the size value
      {30, 0, 120, 30, 0, 0},   // the second size rules the hint, clamped
      {30, 0, 45, 30, 55, 0},  {30, 1, -1, 30, 100, 4},
      {-5, 0, -1, 12, 100, 4},  // other negatives keep the request
  };
  for (const Case& c : cases) {
    ShellWorld w;
    MeterBarPanel bar(&w.context, false);
    bar.sizeValue = 100;
    bar.requestedSize = 12;
    bar.setSizePolicy({3, 4});
    bar.resizing = c.inherited;
    bar.secondSize = c.second;
    bar.contentHint = -1;  // any hint is a change
    bar.setRequestedSize(c.value);
    EXPECT_EQ(bar.requestedSize, c.request) << c.value << " " << c.second;
    EXPECT_EQ(bar.column.fixedSize.y, c.hint) << c.value << " " << c.second;
    EXPECT_EQ(bar.sizePolicy.y, c.policyY) << c.value << " " << c.second;
  }
}

// The start page with its title shown (so its bar keeps a height of its
// own) and a meter bar of one menu.
StructurePage* buildPageWithMeterBar(ShellWorld& w) {
  Parameter* other = findItem(w, isOtherPage);
  if (other == nullptr) return nullptr;
  std::string text = oneMenuPage(kStartPage, "/", {}, true, false);
  text.insert(text.size() - 1, ", \"meterBar\": {\"meterBarMenus\": [{\"menu\": " + ref(other->id) +
                                   ", \"menuWidgets\": []}]}");
  build(w, text);
  return w.controller->pageList.front();
}

// One wheel step at the point, through the window's root, then a frame;
// `left` gets what the handlers left of the step.
int wheelAt(ShellWorld& w, Point at, float notches, float* left) {
  inputState().pointer = at;
  inputState().scrollStep[1] = notches;
  const int r = w.controller->root->handleMessage(static_cast<int>(Msg::Wheel));
  *left = inputState().scrollStep[1];
  inputState().scrollStep[1] = 0.0f;
  inputState().eventTarget = nullptr;
  w.frame();
  return r;
}

// The wheel over the sections first makes the meter bar give up its room,
// and only what goes past that limit is left to scroll the sections; over
// the bar it takes the room back. A bar that inherits its height leaves
// the whole wheel to scrolling.
TEST(StructurePage, TheWheelResizesTheMeterBarBeforeTheSectionsScroll) {
  ShellWorld w;
  StructurePage* built = buildPageWithMeterBar(w);
  ASSERT_NE(built, nullptr);
  StructurePage& p = *built;
  ASSERT_NE(p.meterBar, nullptr);
  ASSERT_FALSE(p.hidesTitle());
  ASSERT_EQ(p.meterBar->resizing, 0);
  MeterBarPanel& bar = *p.meterBar;
  bar.sizeValue = 100;
  w.frame();
  // What the bar leaves of the wheel stays for the scrolling below it.
  float left = 0.0f;
  auto wheel = [&](Widget& area, float notches) {
    // Over the bar, or low on the page, under the bar.
    const Rect& box = area.outerRect;
    return wheelAt(
        w, {(box.x0 + box.x1) / 2, &area == &p.scroller ? box.y1 - 5 : (box.y0 + box.y1) / 2},
        notches, &left);
  };
  struct Step {
    bool overBar;
    float notches;
    int32_t request;
    float left;
  };
  const Step steps[] = {
      {false, -1.0f, 20, 0.0f},   {false, -4.0f, 100, 0.0f},  // exactly at the limit
      {false, -1.0f, 100, -1.0f},                             // past it: all for the scrolling
      {true, 2.0f, 60, 0.0f},     {false, 1.0f, 40, 0.0f},
      {false, 2.5f, 0, 0.5f},  // 2 notches to the bar, the half left to scroll back
  };
  for (const Step& s : steps) {
    const int r = wheel(s.overBar ? static_cast<Widget&>(static_cast<Panel&>(bar))
                                  : static_cast<Widget&>(p.scroller),
                        s.notches);
    if (s.left == 0.0f) {
      EXPECT_EQ(r, 1) << s.notches;
    }
    EXPECT_EQ(bar.requestedSize, s.request) << s.notches;
    EXPECT_EQ(bar.column.fixedSize.y, 100 - s.request) << s.notches;
    EXPECT_FLOAT_EQ(left, s.left) << s.notches;
  }
  // Inherited: the request stays, the wheel is all the scrolling's.
  wheel(p.scroller, -3.0f);
  EXPECT_EQ(bar.requestedSize, 60);
  bar.resizing = 1;
  wheel(p.scroller, 1.0f);
  EXPECT_EQ(bar.requestedSize, 60);
  EXPECT_FLOAT_EQ(left, 1.0f);
}

// A page's meter bar takes its size value from its frame, so in the
// running window the wheel over the sections moves the bar: it gives up a
// notch of its height to the sections below it, then takes it back.
TEST(StructurePage, APageMeterBarGivesUpItsFramesHeightToTheWheel) {
  ShellWorld w;
  StructurePage* built = buildPageWithMeterBar(w);
  ASSERT_NE(built, nullptr);
  StructurePage& p = *built;
  ASSERT_NE(p.meterBar, nullptr);
  MeterBarPanel& bar = *p.meterBar;
  Widget& barArea = static_cast<Panel&>(bar);
  w.frame();
  const int32_t s = bar.sizeValue;
  ASSERT_GT(s, 0);
  // Seven rows of the least row height.
  EXPECT_EQ(s, 7 * bar.minimumRowHeight);
  EXPECT_EQ(bar.rowHeightFor(0), bar.minimumRowHeight);
  // The bar stands at the head of the page's scrolling column, as high as
  // its size value; the sections follow it.
  const int32_t barHeight = barArea.size.y;
  EXPECT_EQ(barHeight, s);
  const int32_t below = p.scroller.size.y - barHeight;
  auto wheel = [&](float notches) {
    const Rect& box = p.scroller.outerRect;
    float left = 0.0f;
    wheelAt(w, {(box.x0 + box.x1) / 2, box.y1 - 5}, notches, &left);
  };
  wheel(-1.0f);
  EXPECT_EQ(bar.requestedSize, 20);
  EXPECT_EQ(barArea.size.y, barHeight - 20);
  // What follows the bar moves up by as much, its own height kept.
  EXPECT_EQ(p.scroller.size.y - barArea.size.y, below);
  wheel(1.0f);
  EXPECT_EQ(bar.requestedSize, 0);
  EXPECT_EQ(barArea.size.y, barHeight);
  EXPECT_EQ(p.scroller.size.y - barArea.size.y, below);
}

}  // namespace
}  // namespace quillon
