#include "gui/toolkit/page_navigator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/page_index.h"
#include "text_fixture.h"
#include "widget_fixture.h"

namespace quillon {
namespace {

using widget_test::Leaf;
using widget_test::WidgetWorld;

// Writes what its pages tell it: "A+" shown, "A-" left, "A?" availability,
// "A!" title.
struct Log : PageObserver {
  void availabilityChanged(NavigatorPage& page) override { events.push_back(page.title + "?"); }
  void shownChanged(NavigatorPage& page, bool shown) override {
    events.push_back(page.title + (shown ? "+" : "-"));
  }
  void titleChanged(NavigatorPage& page) override { events.push_back(page.title + "!"); }
  void searchChanged(NavigatorPage&, std::u32string_view, int32_t) override {}
  void setFocusable(NavigatorPage&, bool) override {}
  std::vector<std::string> events;
};

// A page that counts the Escapes it hears (its pop-ups would close).
class CountingPage : public NavigatorPage {
 public:
  using NavigatorPage::NavigatorPage;
  int escapes = 0;
};

int countEscape(void* page, void**) {
  ++static_cast<CountingPage*>(page)->escapes;
  return 0;
}

// A navigator filling the root with pages named by their titles, each
// holding `focusables` focusable leaves and one plain leaf.
struct NavigatorWorld : WidgetWorld {
  explicit NavigatorWorld(std::vector<std::pair<std::string, std::string>> titlesAndUrls,
                          int focusables = 0) {
    root.addChild(&navigator);
    navigator.updateVisibility();
    for (auto& [title, url] : titlesAndUrls) {
      auto page = std::make_unique<CountingPage>(&context, title, url);
      page->addMessageHandler(static_cast<int>(Msg::Escape), {page.get(), countEscape});
      CountingPage& p = *page;
      navigator.addPage(std::move(page));
      for (int i = 0; i < focusables; ++i) {
        Leaf& leaf = add(p, Rect{0, 10, 10 * i, 10 * i + 8});
        leaf.focusable = 1;
        leaf.updateFocusability();
      }
      add(p, Rect{20, 30, 0, 8});  // content, so the page can show
      p.addObserver(&log);
    }
    frame();
    log.events.clear();
  }
  ~NavigatorWorld() { root.removeChild(&navigator, true); }
  CountingPage& page(const std::string& title) {
    for (auto& p : navigator.pages)
      if (p->title == title) return static_cast<CountingPage&>(*p);
    throw std::runtime_error("no page " + title);
  }
  std::string current() const {
    NavigatorPage* p = navigator.currentPage();
    return p ? p->title : "none";
  }
  std::string history() const {
    std::string h;
    for (NavigatorPage* p : navigator.history) h += p->title;
    return h + "@" + std::to_string(navigator.historyIndex);
  }

  PageNavigator navigator{&context};
  Log log;
};

const std::vector<std::pair<std::string, std::string>> kFive = {
    {"A", "/"}, {"B", "/b"}, {"C", "/c"}, {"D", "/d"}, {"E", "/account"}};

// Five pages opened by URL, then back and forward through them; the side
// buttons do the same; opening the current page again leaves the history.
TEST(PageNavigator, BackAndForwardOverFivePages) {
  NavigatorWorld w(kFive);
  EXPECT_EQ(w.current(), "none");
  EXPECT_FALSE(w.navigator.goBack());
  for (const char* url : {"/", "/b", "/c", "/d", "/account"}) EXPECT_TRUE(w.navigator.openUrl(url));
  EXPECT_EQ(w.history(), "ABCDE@4");
  EXPECT_EQ(w.current(), "E");
  EXPECT_TRUE(w.page("E").effectivelyHidden == 0);
  EXPECT_TRUE(w.page("D").effectivelyHidden != 0);

  w.log.events.clear();
  EXPECT_TRUE(w.navigator.goBack());
  EXPECT_TRUE(w.navigator.goBack());
  EXPECT_EQ(w.current(), "C");
  EXPECT_EQ(w.history(), "ABCDE@2");
  EXPECT_EQ(w.log.events, (std::vector<std::string>{"E-", "D+", "D-", "C+"}));
  EXPECT_TRUE(w.navigator.goForward());
  EXPECT_EQ(w.current(), "D");
  EXPECT_EQ(w.root.handleMessage(static_cast<int>(Msg::Back)), 1);  // side button 8
  EXPECT_EQ(w.current(), "C");
  EXPECT_EQ(w.root.handleMessage(static_cast<int>(Msg::Forward)), 1);  // side button 9
  EXPECT_EQ(w.current(), "D");
  EXPECT_TRUE(w.navigator.goForward());
  EXPECT_EQ(w.current(), "E");
  // At the end of the history the side button is not taken.
  EXPECT_EQ(w.root.handleMessage(static_cast<int>(Msg::Forward)), 0);
  for (int i = 0; i < 4; ++i) w.navigator.goBack();
  EXPECT_EQ(w.current(), "A");
  EXPECT_FALSE(w.navigator.goBack());
  EXPECT_EQ(w.root.handleMessage(static_cast<int>(Msg::Back)), 0);
  EXPECT_EQ(w.history(), "ABCDE@0");

  EXPECT_TRUE(w.navigator.openPage(&w.page("A"), true));  // already current
  EXPECT_EQ(w.history(), "ABCDE@0");
  // A new page from inside the history drops the forward part.
  EXPECT_TRUE(w.navigator.openUrl("/d"));
  EXPECT_EQ(w.history(), "AD@1");
  EXPECT_FALSE(w.navigator.goForward());
  EXPECT_TRUE(w.navigator.goBack());
  EXPECT_EQ(w.current(), "A");
  // Each page left heard Escape (its pop-ups close).
  EXPECT_GT(w.page("E").escapes, 0);

  // One step back, then a new page: only the page after goes.
  NavigatorWorld one(kFive);
  for (const char* url : {"/", "/b", "/c"}) one.navigator.openUrl(url);
  one.navigator.goBack();
  one.navigator.openUrl("/d");
  EXPECT_EQ(one.history(), "ABD@2");
}

TEST(PageNavigator, HistoryNeverOutgrowsThePages) {
  NavigatorWorld w({{"A", "/a"}, {"B", "/b"}, {"C", "/c"}});
  for (const char* t : {"A", "B", "C", "A", "B"}) w.navigator.openPage(&w.page(t), true);
  EXPECT_EQ(w.history(), "CAB@2");
  EXPECT_TRUE(w.navigator.goBack());
  EXPECT_TRUE(w.navigator.goBack());
  EXPECT_EQ(w.current(), "C");
  EXPECT_FALSE(w.navigator.goBack());
}

TEST(PageNavigator, AMissingUrlWritesOneLineAndChangesNothing) {
  NavigatorWorld w(kFive);
  w.navigator.openUrl("/b");
  w.log.events.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.navigator.openUrl("/nowhere"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "URL \"/nowhere\" should exist\n");
  EXPECT_EQ(w.current(), "B");
  EXPECT_EQ(w.history(), "B@0");
  EXPECT_TRUE(w.log.events.empty());
  // Only the whole URL matches.
  EXPECT_EQ(w.navigator.findPageByUrl("/"), &w.page("A"));
  EXPECT_EQ(w.navigator.findPageByUrl("/b/"), nullptr);
  EXPECT_EQ(w.navigator.findPageByUrl(""), nullptr);
}

// Going back past a page that became unavailable skips it and drops it
// from the history; an unavailable page is never opened.
TEST(PageNavigator, BackSkipsAPageThatWentAway) {
  NavigatorWorld w(kFive);
  for (const char* url : {"/", "/b", "/c"}) w.navigator.openUrl(url);
  w.page("B").setSuppressed(true);
  EXPECT_EQ(w.history(), "AC@1");
  EXPECT_TRUE(w.navigator.goBack());
  EXPECT_EQ(w.current(), "A");
  EXPECT_FALSE(w.navigator.openPage(&w.page("B"), true));
  EXPECT_FALSE(w.navigator.openPage(nullptr, true));
  // Lazily too: unavailable while not yet seen by the history walk.
  NavigatorWorld lazy(kFive);
  for (const char* url : {"/", "/b", "/c"}) lazy.navigator.openUrl(url);
  lazy.page("B").suppressed = 1;  // no reaction ran
  EXPECT_TRUE(lazy.navigator.goBack());
  EXPECT_EQ(lazy.current(), "A");
  EXPECT_EQ(lazy.history(), "AC@0");
}

// The current page becomes unavailable with nothing behind it in the
// history: a preferred page, else "/", else "/account", else the first
// available page opens; with none available no page is shown.
TEST(PageNavigator, ACurrentPageThatGoesAwayIsReplaced) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pages;
    std::string preferred;         // page with the preferred flag, "" none
    std::vector<std::string> off;  // unavailable besides the current one
    std::string expected;
  };
  const Case cases[] = {
      {"home page", {{"X", "/x"}, {"Y", "/y"}, {"H", "/"}, {"U", "/account"}}, "", {}, "H"},
      {"preferred first", {{"X", "/x"}, {"Y", "/y"}, {"H", "/"}}, "Y", {}, "Y"},
      {"account without home", {{"X", "/x"}, {"Y", "/y"}, {"U", "/account"}}, "", {}, "U"},
      {"first available", {{"X", "/x"}, {"Y", "/y"}, {"Z", "/z"}}, "", {"Y"}, "Z"},
      {"registration order", {{"X", "/x"}, {"Y", "/y"}, {"Z", "/z"}}, "", {}, "Y"},
      {"none left", {{"X", "/x"}, {"Y", "/y"}}, "", {"Y"}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavigatorWorld w(c.pages);
    if (!c.preferred.empty()) w.page(c.preferred).preferredFallback = 1;
    for (const std::string& t : c.off) w.page(t).setSuppressed(true);
    ASSERT_TRUE(w.navigator.openPage(&w.page("X"), true));
    const int escapesBefore = w.page("X").escapes;
    // Its controls all hidden, the page offers nothing.
    for (Widget* c : std::vector<Widget*>(w.page("X").column.children)) c->setSuppressed(true);
    EXPECT_FALSE(w.page("X").isAvailable());
    EXPECT_EQ(w.current(), c.expected);
    EXPECT_GT(w.page("X").escapes, escapesBefore);
    if (c.expected == "none") {
      EXPECT_EQ(w.navigator.pageStack.current, nullptr);
      EXPECT_TRUE(w.page("X").effectivelyHidden);
    } else {
      EXPECT_EQ(w.history(), c.expected + "@0");
    }
  }
}

// A page standing under another in the navigator.
class GroupedPage : public NavigatorPage {
 public:
  GroupedPage(WidgetContext* context, std::string title, std::string url, NavigatorPage* under)
      : NavigatorPage(context, std::move(title), std::move(url)), under(under) {}
  NavigatorPage* navigatorParent() const override { return under; }
  NavigatorPage* under;
};

// A navigator under the world's root over grouped pages.
struct GroupedPages {
  explicit GroupedPages(WidgetWorld& w) : world(w), navigator(&w.context) {
    w.root.addChild(&navigator);
    navigator.updateVisibility();
  }
  ~GroupedPages() { world.root.removeChild(&navigator, true); }
  NavigatorPage& add(const char* title, const char* url, NavigatorPage* under) {
    return navigator.addPage(std::make_unique<GroupedPage>(&world.context, title, url, under));
  }
  WidgetWorld& world;
  PageNavigator navigator;
};

// A page with nothing of its own that groups pages under it (a top page
// over its sub-pages, a branch over deeper ones) is available while one of
// the pages under it is, at any depth, and goes with the last of them; a
// page of its own content stays as it is.
TEST(PageNavigator, APageThatOnlyGroupsPagesIsAvailableWhileOneOfThemIs) {
  WidgetWorld w;
  GroupedPages pages(w);
  PageNavigator& navigator = pages.navigator;
  NavigatorPage& top = pages.add("T", "/t", nullptr);
  NavigatorPage& branch = pages.add("B", "/t/b", &top);
  NavigatorPage& deep = pages.add("D", "/t/b/d", &branch);
  NavigatorPage& lone = pages.add("L", "/l", nullptr);
  // Another branch whose page stays available: it keeps none of the pages
  // above alive.
  NavigatorPage& other = pages.add("U", "/u", nullptr);
  NavigatorPage& otherSub = pages.add("S", "/u/s", &other);
  w.add(otherSub, Rect{0, 10, 0, 8});
  Leaf& content = w.add(deep, Rect{0, 10, 0, 8});
  w.frame();
  EXPECT_TRUE(other.isAvailable());
  EXPECT_TRUE(deep.isAvailable());
  EXPECT_TRUE(branch.isAvailable());
  EXPECT_TRUE(top.isAvailable());
  EXPECT_FALSE(lone.isAvailable());  // empty, nothing under it
  EXPECT_TRUE(navigator.openPage(&top, true));
  content.setSuppressed(true);
  w.frame();
  EXPECT_FALSE(deep.isAvailable());
  EXPECT_FALSE(branch.isAvailable());
  EXPECT_FALSE(top.isAvailable());
  EXPECT_NE(navigator.currentPage(), &top);
  content.setSuppressed(false);
  w.frame();
  EXPECT_TRUE(top.isAvailable());
  EXPECT_TRUE(branch.isAvailable());
  // A page of its own keeps its own availability whatever is under it.
  Leaf& own = w.add(branch, Rect{0, 10, 10, 18});
  own.setSuppressed(true);
  w.frame();
  EXPECT_FALSE(branch.isAvailable());
  EXPECT_TRUE(deep.isAvailable());
}

// A branch's index of its pages: a link per page that stands while its page
// is available and shows its title; activated, it opens the page into the
// history, so Back returns to the branch. The index is no content of the
// branch: with every page under it gone the branch goes too.
TEST(PageNavigator, ABranchIndexLinksItsPagesAndKeepsTheirAvailability) {
  text_test::TextWorld w;
  GroupedPages pages(w);
  PageNavigator& navigator = pages.navigator;
  NavigatorPage& branch = pages.add("Branch", "/b", nullptr);
  NavigatorPage& first = pages.add("First", "/b/1", &branch);
  NavigatorPage& second = pages.add("Second", "/b/2", &branch);
  Leaf& one = w.add(first, Rect{0, 10, 0, 8});
  Leaf& two = w.add(second, Rect{0, 10, 0, 8});
  PageIndex index(&w.context);
  index.addLink(first);
  index.addLink(second);
  branch.addChild(&index);
  index.updateVisibility();
  branch.subPageIndex = &index;
  w.frame();
  ASSERT_TRUE(branch.isAvailable());
  PageLink& toFirst = *index.links[0];
  PageLink& toSecond = *index.links[1];
  EXPECT_EQ(static_cast<TextWidget*>(toFirst.label)->text, U"First");
  ASSERT_TRUE(navigator.openPage(&branch, true));
  toSecond.open();  // what its press runs
  EXPECT_EQ(navigator.currentPage(), &second);
  EXPECT_TRUE(navigator.goBack());
  EXPECT_EQ(navigator.currentPage(), &branch);
  // Titles and availability follow the pages.
  second.setTitle("Renamed");
  EXPECT_EQ(static_cast<TextWidget*>(toSecond.label)->text, U"Renamed");
  one.setSuppressed(true);
  w.frame();
  EXPECT_FALSE(first.isAvailable());
  EXPECT_TRUE(toFirst.effectivelyHidden);
  EXPECT_FALSE(toSecond.effectivelyHidden);
  EXPECT_TRUE(branch.isAvailable());
  two.setSuppressed(true);
  w.frame();
  EXPECT_FALSE(branch.isAvailable());
  one.setSuppressed(false);
  w.frame();
  EXPECT_TRUE(branch.isAvailable());
  EXPECT_FALSE(toFirst.effectivelyHidden);
  branch.subPageIndex = nullptr;
  branch.removeChild(&index, true);
}

// A grouped page that takes its own content away as it goes, as a page
// built from the structure removes its title.
class ClearingPage : public GroupedPage {
 public:
  ClearingPage(WidgetContext* context, std::string title, std::string url, NavigatorPage* under)
      : GroupedPage(context, std::move(title), std::move(url), under), content(context, {10, 8}) {}
  ~ClearingPage() override { removeChild(&content, true); }
  // Its content, once it stands in the navigator (as the builder adds a
  // page's sections).
  void fill() {
    addChild(&content);
    content.updateVisibility();
  }
  Leaf content;
};

// The navigator destroys its pages in their order, parents first: a page
// emptied as it goes settles its availability without reaching the pages
// destroyed before it (under the address sanitizer a page that did would
// read freed memory), and its observers hear it as before.
TEST(PageNavigator, PagesTakenApartReachNoPageDestroyedBefore) {
  WidgetWorld w;
  Log log;
  {
    PageNavigator navigator{&w.context};
    w.root.addChild(&navigator);
    navigator.updateVisibility();
    NavigatorPage& top =
        navigator.addPage(std::make_unique<GroupedPage>(&w.context, "T", "/t", nullptr));
    auto& branch = static_cast<ClearingPage&>(
        navigator.addPage(std::make_unique<ClearingPage>(&w.context, "B", "/t/b", &top)));
    auto& deep = static_cast<ClearingPage&>(
        navigator.addPage(std::make_unique<ClearingPage>(&w.context, "D", "/t/b/d", &branch)));
    branch.fill();
    deep.fill();
    w.frame();
    ASSERT_TRUE(top.isAvailable());
    ASSERT_TRUE(branch.isAvailable());
    ASSERT_TRUE(navigator.openPage(&deep, true));
    deep.addObserver(&log);
    log.events.clear();
    w.root.removeChild(&navigator, true);
  }
  // The last page emptied itself: unavailable, told to its observer.
  EXPECT_EQ(log.events, std::vector<std::string>{"D?"});
}

// A page coming back is available again without opening; observers hear
// both changes.
TEST(PageNavigator, ObserversFollowAvailability) {
  NavigatorWorld w(kFive);
  w.navigator.openUrl("/");
  w.log.events.clear();
  w.page("C").setSuppressed(true);
  w.page("C").setSuppressed(false);
  EXPECT_EQ(w.log.events, (std::vector<std::string>{"C?", "C?"}));
  EXPECT_EQ(w.current(), "A");
  EXPECT_TRUE(w.navigator.openUrl("/c"));
}

// A new observer hears the page's title, its availability and whether it
// shows, in that order, once: a second registration tells it nothing.
TEST(PageNavigator, AnObserverHearsThePagesStateOnceWhenAdded) {
  NavigatorWorld w(kFive);
  ASSERT_TRUE(w.navigator.openUrl("/c"));
  w.page("B").setSuppressed(true);
  struct Case {
    const char* page;
    std::vector<std::string> events;
  };
  Log fresh;
  for (const Case& c : {Case{"C", {"C!", "C?", "C+"}}, Case{"D", {"D!", "D?", "D-"}},
                        Case{"B", {"B!", "B?", "B-"}}, Case{"C", {}}}) {
    fresh.events.clear();
    w.page(c.page).addObserver(&fresh);
    EXPECT_EQ(fresh.events, c.events) << c.page;
  }
  EXPECT_EQ(w.page("C").observers.size(), 2u);
  // Told again as the page changes.
  fresh.events.clear();
  ASSERT_TRUE(w.navigator.openUrl("/d"));
  EXPECT_EQ(fresh.events, (std::vector<std::string>{"C-", "D+"}));
}

// Tab at the last focusable widget of the last page opens the first page
// that can take the focus and focuses its first widget; backwards from the
// first widget of the first page the last page's last widget.
TEST(PageNavigator, FocusMovesOnFromPageToPage) {
  NavigatorWorld w({{"A", "/"}, {"B", "/b"}, {"C", "/c"}}, 2);
  w.page("B").setSuppressed(true);  // B cannot hold the focus
  w.navigator.openUrl("/c");
  CountingPage& a = w.page("A");
  CountingPage& c = w.page("C");
  ASSERT_TRUE(c.column.children[1]->takeFocus(1, nullptr));
  w.view.focusShown = 1;
  EXPECT_TRUE(w.view.focusNextOnTab());
  EXPECT_EQ(w.current(), "A");
  EXPECT_EQ(w.view.focusWidget, a.column.children[0]);
  EXPECT_EQ(w.history(), "CA@1");
  inputState().modifierDown[InputState::ShiftLeft] = true;
  EXPECT_TRUE(w.view.focusNextOnTab());
  inputState().modifierDown[InputState::ShiftLeft] = false;
  EXPECT_EQ(w.current(), "C");
  EXPECT_EQ(w.view.focusWidget, c.column.children[1]);
  // Focus from outside while a page is current goes to that page.
  w.view.focusWidget = nullptr;
  w.view.focusShown = 0;
  EXPECT_TRUE(w.navigator.takeFocus(1, nullptr));
  EXPECT_EQ(w.current(), "C");
  EXPECT_EQ(w.view.focusWidget, c.column.children[0]);
  // Counting: the widgets of the pages before come first.
  EXPECT_EQ(c.column.children[1]->focusIndex(), 2 + 0 + 2);
  EXPECT_EQ(a.column.children[0]->focusIndex(), 1);
  EXPECT_EQ(w.navigator.focusableCount(), 4);  // B is suppressed
  EXPECT_EQ(w.root.focusableCount(), 4);
  w.page("B").setSuppressed(false);
  EXPECT_EQ(w.root.focusableCount(), 6);
  // Forward from the first page's last widget: the next page, not the one
  // before it.
  w.navigator.openUrl("/");
  ASSERT_TRUE(a.column.children[1]->takeFocus(1, nullptr));
  EXPECT_TRUE(w.view.focusNextOnTab());
  EXPECT_EQ(w.current(), "B");
  EXPECT_EQ(w.view.focusWidget, w.page("B").column.children[0]);
}

// A page is a menu panel: a sub-page left open in its overlay while the
// page was away closes when the page is opened again.
TEST(PageNavigator, OpeningAPageClosesTheSubPageLeftOpenInItsOverlay) {
  // The overlay's close button is text: this world has fonts.
  text_test::TextWorld w;
  PageNavigator navigator(&w.context);
  w.root.addChild(&navigator);
  navigator.updateVisibility();
  for (const char* url : {"/", "/b"}) {
    NavigatorPage& page = navigator.addPage(std::make_unique<NavigatorPage>(&w.context, url, url));
    w.add(page, Rect{0, 40, 0, 20});
  }
  NavigatorPage& a = *navigator.pages[0];
  {
    BoxLayout header(&w.context, 0);
    SubPage sub(&w.context, &a, *a.overlayPanel());
    sub.setHeaderSlot(&header);
    w.add(sub.column, Rect{0, 20, 0, 10});
    ASSERT_TRUE(navigator.openUrl("/b"));
    ASSERT_EQ(sub.open(), 1);
    ASSERT_EQ(a.openSubPage(), &sub);
    w.frame();
    ASSERT_TRUE(navigator.openUrl("/"));
    EXPECT_EQ(a.openSubPage(), nullptr);
    EXPECT_EQ(navigator.currentPage(), &a);
    w.frame();
    sub.setHeaderSlot(nullptr);
  }
  w.root.removeChild(&navigator, true);
}

// The widgets that stand for a page hear whether it can hold the focus as
// its focusable controls come and go.
TEST(PageNavigator, ObserversHearWhetherThePageCanHoldTheFocus) {
  struct Focus : PageObserver {
    void availabilityChanged(NavigatorPage&) override {}
    void shownChanged(NavigatorPage&, bool) override {}
    void titleChanged(NavigatorPage&) override {}
    void searchChanged(NavigatorPage&, std::u32string_view, int32_t) override {}
    void setFocusable(NavigatorPage&, bool focusable) override { heard.push_back(focusable); }
    std::vector<bool> heard;
  } focus;
  NavigatorWorld w({{"A", "/"}, {"B", "/b"}});
  CountingPage& a = w.page("A");
  a.addObserver(&focus);
  Leaf& control = w.add(a, Rect{0, 20, 20, 30});
  control.focusable = 1;
  control.updateFocusability();
  ASSERT_FALSE(focus.heard.empty());
  EXPECT_TRUE(focus.heard.back());
  control.setSuppressed(true);
  EXPECT_FALSE(focus.heard.back());
  a.removeObserver(&focus);
}

// With no page shown the hidden pages take no focus.
TEST(PageNavigator, NoFocusWithoutACurrentPage) {
  NavigatorWorld w({{"A", "/"}, {"B", "/b"}}, 2);
  EXPECT_FALSE(w.navigator.takeFocus(1, nullptr));
  EXPECT_FALSE(w.navigator.takeFocus(0, nullptr));
  EXPECT_EQ(w.view.focusWidget, nullptr);
}

}  // namespace
}  // namespace quillon
