/*
 * Clipboard, drag, wheel, font and pointer gate behaviour is checked here through the real window
 * classes. In the clipboard, drag and wheel tests a second X client on a private Xvfb server
 * causes the events, and a pump loop feeds them to the window until a condition holds or two
 * seconds pass. Results are read from the text entry, from the recorded input codes or from
 * inputState(). That input state is shared by the window, the panel and the tests, so tests that
 * depend on it set it first. The font and panel tests call their objects directly, without events.
 */
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/text/text_entry.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/scroll_panel.h"
#include "gui/window/clipboard.h"
#include "gui/window/top_window.h"
#include "text_fixture.h"
#include "x_error_fixture.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using text_test::kNone;
using text_test::TextWorld;

// Mapping is asynchronous, so this polls until the server reports the window viewable. After 200
// polls of 10 ms, about two seconds, it returns without an error, and a window that stayed hidden
// shows up only in the caller's later checks.
void mapAndWaitShown(Display* d, Window w) {
  XMapWindow(d, w);
  XSync(d, False);
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return;
    usleep(10000);
  }
}

// A text entry in the window's view on a private server and a second client
// ("the other program") that reads and offers the clipboard.
class EntryClipboardOnXvfb : public ::testing::Test {
 protected:
  // The order matters: view and size are set before create(), and our display is read from
  // xConnection() only after create() succeeded. The other client's 1 x 1 window is not mapped; it
  // only serves as selection requestor or owner.
  void SetUp() override {
    XSetErrorHandler(failOnXError);
    ASSERT_TRUE(server_.running());
    window_.view = &world_.view;
    window_.size[0] = 200;
    window_.size[1] = 100;
    ASSERT_TRUE(window_.create());
    ours_ = xConnection().display;
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
    otherWindow_ = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
    clip_ = XInternAtom(other_, "CLIPBOARD", False);
    utf8_ = XInternAtom(other_, "UTF8_STRING", False);
    property_ = XInternAtom(other_, "THEIR_PROPERTY", False);
    XSync(other_, False);
    world_.frame();
    // The tests send Return and Copy to the window without naming a widget, so the entry is made
    // the hovered one here.
    world_.view.hoverWidget = &entry_;
    world_.view.hoverActive = 1;
  }
  // GoogleTest also runs this after a failed assertion in SetUp, when the second connection may
  // not have been opened, hence the null check. The server is a member and is still up while both
  // clients disconnect.
  void TearDown() override {
    window_.destroy();
    if (other_ != nullptr) XCloseDisplay(other_);
    XSetErrorHandler(nullptr);
  }

  // Runs both clients' events until done() or two seconds passed: ours as
  // the message loop would, the other's through onOther.
  bool pump(const std::function<bool()>& done, const std::function<void(XEvent&)>& onOther) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(ours_)) {
        XEvent e;
        XNextEvent(ours_, &e);
        // Only the two selection events are handled on our side; others are taken off the queue
        // and dropped. A request from the other client goes to the clipboard, a reply to our own
        // request goes to the window.
        if (e.type == SelectionRequest) {
          xConnection().clipboard->answer(e.xselectionrequest);
        } else if (e.type == SelectionNotify) {
          window_.handleEvent(e);
        }
      }
      while (XPending(other_)) {
        XEvent e;
        XNextEvent(other_, &e);
        onOther(e);
      }
      // Tested after both queues were drained, so done() sees the effect of the events just
      // handled. A timeout returns false without asking again.
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }

  // Members are built in this order and destroyed in reverse, so the server is started before the
  // window and outlives it.
  XvfbServer server_;
  TextWorld world_;
  // The reference points into world_, so it must stay declared after it.
  TextEntry& entry_ = world_.make<TextEntry>({10, 10}, {180, kNotFixed}, nullptr, false, false);
  ManualWindow window_;
  Display* ours_ = nullptr;
  Display* other_ = nullptr;
  Window otherWindow_ = 0;
  Atom clip_ = 0, utf8_ = 0, property_ = 0;
};

TEST_F(EntryClipboardOnXvfb, CopyReachesAnotherClient) {
  ASSERT_NE(world_.view.clipboard, nullptr);  // the window installed its clipboard
  entry_.setText(U"Ωmega gain");
  window_.onMessage(static_cast<int>(Msg::Return));
  world_.frame();
  // Positions count characters, not UTF-8 bytes: in "Ωmega gain" the characters 6 to 9 are "gain".
  // Ω takes two bytes, so byte offsets 6 to 10 would give " gai" and the test would fail.
  entry_.setSelection(6, 10);
  window_.onMessage(static_cast<int>(Msg::Copy));
  XConvertSelection(other_, clip_, utf8_, property_, otherWindow_, CurrentTime);
  XFlush(other_);
  std::string got;
  // Kept apart from the text so that a refused request ends the pump at once and fails in the
  // comparison below, not by timeout.
  bool answered = false;
  ASSERT_TRUE(pump([&] { return answered; },
                   [&](XEvent& e) {
                     if (e.type != SelectionNotify) return;
                     answered = true;
                     // A property of None is how a selection owner refuses a conversion; there is
                     // nothing to read then.
                     if (e.xselection.property == None) return;
                     Atom type;
                     int format;
                     unsigned long items, after;
                     unsigned char* data = nullptr;
                     // The length 1024 is in 32-bit units, so up to 4096 bytes are fetched. True
                     // deletes the property once it has been read to its end. For 8-bit data the
                     // item count is the byte count used below.
                     XGetWindowProperty(other_, otherWindow_, property_, 0, 1024, True,
                                        AnyPropertyType, &type, &format, &items, &after, &data);
                     if (data != nullptr) {
                       got.assign(reinterpret_cast<char*>(data), items);
                       XFree(data);
                     }
                   }));
  EXPECT_EQ(got, "gain");
}

TEST_F(EntryClipboardOnXvfb, PasteTakesAnotherClientsText) {
  const std::string offered = "Δ-level";
  XSetSelectionOwner(other_, clip_, otherWindow_, CurrentTime);
  // Requests on two connections have no fixed order between them. The sync makes sure the server
  // knows the new owner before our client asks for the selection.
  XSync(other_, False);
  entry_.setText(U"set ");
  window_.onMessage(static_cast<int>(Msg::Return));
  world_.frame();
  entry_.setSelection(kNone, kNone);
  // Position 4 is the end of "set ", and with the selection cleared the pasted text lands there,
  // giving "set Δ-level".
  entry_.setCaret(4, true, true);
  entry_.requestPaste();  // the entry's "Paste from clipboard" item
  // Plays the selection owner. The data must be in the requestor's property before the notify is
  // sent, because the notify tells the requestor to read it. The bytes are written as UTF8_STRING
  // whatever target was asked for, and size() counts 8 bytes for the 7 characters.
  auto serve = [&](XEvent& e) {
    if (e.type != SelectionRequest) return;
    const XSelectionRequestEvent& r = e.xselectionrequest;
    XChangeProperty(other_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered.data()),
                    static_cast<int>(offered.size()));
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = r.property;
    reply.xselection.time = r.time;
    XSendEvent(other_, r.requestor, False, 0, &reply);
    XFlush(other_);
  };
  EXPECT_TRUE(pump([&] { return entry_.text == U"set Δ-level"; }, serve));
  // Repeats the condition so that a failure prints the text the entry really holds.
  EXPECT_EQ(entry_.text, U"set Δ-level");
}

// Notes each input code together with the pointerHeld flag, then lets the base class act on it.
// The flag is read first, so a press is stored with false and its release with true.
class DragWindow : public ManualWindow {
 public:
  void postInput(int code) override {
    codes.push_back(code);
    held.push_back(inputState().pointerHeld);
    TopWindow::postInput(code);
  }
  std::vector<int> codes;
  std::vector<bool> held;
};

// A 300 x 200 window on a private Xvfb, a second client that drives its
// pointer through XTest, and the window's own event pump.
struct DragSession {
  // ASSERT macros cannot be used in a constructor, so a failed step just returns and leaves ready
  // false; tests must assert ready before using the session. The input state is reset because an
  // earlier test may have changed it.
  DragSession() {
    XSetErrorHandler(failOnXError);
    inputState() = InputState{};
    if (!server.running()) return;
    tester = XOpenDisplay(nullptr);
    if (!tester) return;
    window.position[0] = window.position[1] = 0;
    window.size[0] = 300;
    window.size[1] = 200;
    if (!window.create()) return;
    mapAndWaitShown(xConnection().display, window.window());
    ready = true;
  }
  ~DragSession() { end(); }
  // May be called early, to check what destroying the window leaves behind, and again by the
  // destructor; the cleared pointer and flag make the second call harmless.
  void end() {
    if (tester) XCloseDisplay(tester);
    tester = nullptr;
    if (ready) window.destroy();
    ready = false;
    XSetErrorHandler(nullptr);
  }
  // Runs the window's events until it has seen `wanted` codes (2 s at most).
  void pump(size_t wanted) {
    Display* d = xConnection().display;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The count is the total since codes was last cleared, not the number of new ones. A timeout
    // is silent, so callers must compare the codes afterwards.
    while (std::chrono::steady_clock::now() < end && window.codes.size() < wanted) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        window.handleInputEvent(e);
      }
      usleep(1000);
    }
  }

  XvfbServer server;
  Display* tester = nullptr;
  DragWindow window;
  bool ready = false;
};

// Real pointer events: moves with the left button held are drags (also
// while the pointer is hidden), each unhandled drag is a move as well, the
// press holds the pointer and the release shows a hidden pointer again.
TEST(WindowDrag, MovesWithTheLeftButtonHeldAreDrags) {
  DragSession session;
  ASSERT_TRUE(session.ready);
  Display* tester = session.tester;
  DragWindow& window = session.window;
  EXPECT_NE(inputState().showPointer, nullptr);
  auto pump = [&](size_t wanted) { session.pump(wanted); };
  XTestFakeMotionEvent(tester, 0, 100, 100, 0);
  XSync(tester, False);
  pump(1);
  // Drops what bringing the pointer into the window produced, so the comparison starts at the
  // press.
  window.codes.clear();
  window.held.clear();

  XTestFakeButtonEvent(tester, 1, True, 0);
  XSync(tester, False);
  pump(1);
  EXPECT_TRUE(inputState().pointerHeld);
  inputState().pointerHidden = true;  // what a dragged widget does
  XTestFakeMotionEvent(tester, 0, 120, 100, 0);
  XSync(tester, False);
  pump(3);
  XTestFakeMotionEvent(tester, 0, 130, 100, 0);
  XTestFakeButtonEvent(tester, 1, False, 0);
  XTestFakeMotionEvent(tester, 0, 140, 100, 0);
  XSync(tester, False);
  // The press gives 2, each of the two moves while held gives 5 and then 0, and the release gives
  // 3. The zeros after it are plain moves, recorded with the pointer no longer held.
  const std::vector<int> expected = {2, 5, 0, 5, 0, 3, 0, 0};
  pump(expected.size());
  EXPECT_EQ(window.codes, expected);
  const std::vector<bool> held = {false, true, true, true, true, true, false, false};
  EXPECT_EQ(window.held, held);
  EXPECT_FALSE(inputState().pointerHeld);
  EXPECT_FALSE(inputState().pointerHidden);
  session.end();
  EXPECT_EQ(inputState().showPointer, nullptr);
}

// With the pointer hidden the right and middle buttons drag as well; shown,
// a move with them held is a plain move.
TEST(WindowDrag, HiddenPointerDragsWithTheOtherButtons) {
  DragSession session;
  ASSERT_TRUE(session.ready);
  Display* tester = session.tester;
  DragWindow& window = session.window;
  auto pump = [&](size_t wanted) { session.pump(wanted); };
  struct Case {
    unsigned button;
    bool hidden;
    std::vector<int> expected;  // press, move, release
  };
  // For button 3 a hidden pointer adds 10 before the plain move 0; shown, the move gives 0 alone.
  // Button 2 does the same with 14.
  const Case cases[] = {
      {3, true, {7, 10, 0, 8}},
      {2, true, {11, 14, 0, 12}},
      {3, false, {7, 0, 8}},
      {2, false, {11, 0, 12}},
  };
  int x = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "button " << c.button << (c.hidden ? " hidden" : ""));
    window.codes.clear();
    XTestFakeMotionEvent(tester, 0, x, 100, 0);
    XSync(tester, False);
    pump(1);
    window.codes.clear();
    XTestFakeButtonEvent(tester, c.button, True, 0);
    XSync(tester, False);
    pump(1);
    // Set once the press has been handled and before the move is sent, so the move is the first
    // event to meet it.
    inputState().pointerHidden = c.hidden;
    XTestFakeMotionEvent(tester, 0, x + 20, 100, 0);
    XTestFakeButtonEvent(tester, c.button, False, 0);
    XSync(tester, False);
    pump(c.expected.size());
    EXPECT_EQ(window.codes, c.expected);
    EXPECT_FALSE(inputState().pointerHidden);  // the last release shows it
    // A case ends at x + 20, so the next starts 20 pixels further on: 50 to 70, then 90 to 110.
    // The server reports no motion for a pointer that stays put, and the first pump would wait in
    // vain.
    x += 40;
  }
}

// A wheel step a widget took leaves where and when it happened; one nobody
// took leaves the record alone. Glyph pages can draw once a window exists.
TEST(WindowWheel, AHandledStepIsRecordedAtThePointer) {
  XSetErrorHandler(failOnXError);
  XvfbServer server;
  ASSERT_TRUE(server.running());
  widget_test::WidgetWorld world;
  world.frame();
  // The handler reads this through its pointer on each step, so setting it to 0 later turns the
  // same handler into one that declines.
  int take = 1;
  world.root.addMessageHandler(static_cast<int>(Msg::Wheel), {&take, [](void* data, void**) {
                                                                return *static_cast<int*>(data);
                                                              }});
  Display* tester = XOpenDisplay(nullptr);
  ASSERT_NE(tester, nullptr);
  ManualWindow window;
  window.view = &world.view;
  window.position[0] = window.position[1] = 0;
  window.size[0] = 300;
  window.size[1] = 200;
  ASSERT_TRUE(window.create());
  EXPECT_NE(GlyphPage::glyphPainter.measure, nullptr);
  EXPECT_NE(GlyphPage::glyphPainter.draw, nullptr);
  Display* d = xConnection().display;
  mapAndWaitShown(d, window.window());
  // X reports a wheel step as a press and release of button 4 or 5. The loop ends once the press
  // has been passed to the window.
  auto wheel = [&](unsigned button, int x) {
    XTestFakeMotionEvent(tester, 0, x, 50, 0);
    XTestFakeButtonEvent(tester, button, True, 0);
    XTestFakeButtonEvent(tester, button, False, 0);
    XSync(tester, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool pressed = false;
    while (!pressed && std::chrono::steady_clock::now() < end) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        window.handleInputEvent(e);
        pressed = pressed || e.type == ButtonPress;
      }
      usleep(1000);
    }
  };
  InputState& input = inputState();
  timespec before;
  // Taken before the step so that the recorded time can be required not to lie earlier.
  clock_gettime(CLOCK_MONOTONIC_RAW, &before);
  // Where root point (120, 50) lies in the window (its border moves it).
  int wx = 0, wy = 0;
  Window child = 0;
  XTranslateCoordinates(d, DefaultRootWindow(d), window.window(), 120, 50, &wx, &wy, &child);
  const Point expected{wx, wy};
  wheel(4, 120);
  EXPECT_EQ(input.lastScrollPoint, expected);
  EXPECT_EQ(input.scrollStep[1], 1.0f);
  const timespec at = input.lastScrollTime;
  EXPECT_TRUE(at.tv_sec > before.tv_sec ||
              (at.tv_sec == before.tv_sec && at.tv_nsec >= before.tv_nsec));
  take = 0;
  // Sent at another x than the first step, so a wrongly replaced record would show in the point.
  // The step value does change to -1, even though nobody took the step.
  wheel(5, 200);
  EXPECT_EQ(input.lastScrollPoint, expected);
  EXPECT_EQ(input.lastScrollTime.tv_nsec, at.tv_nsec);
  EXPECT_EQ(input.scrollStep[1], -1.0f);
  XCloseDisplay(tester);
  window.destroy();
  XSetErrorHandler(nullptr);
}

// A rebuilt glyph cache reaches every widget of the window's view.
TEST(WindowFonts, ARebuiltCacheIsBroadcastToTheWidgets) {
  struct Listener : widget_test::Leaf {
    using Leaf::Leaf;
    void broadcastWithArgument(void* argument) override { seen.push_back(argument); }
    std::vector<void*> seen;
  };
  widget_test::WidgetWorld world;
  Listener& leaf = world.add<Listener>(world.root, Rect{0, 10, 0, 10});
  ManualWindow window;
  window.view = &world.view;
  FontSet& fonts = window.fonts();
  ASSERT_TRUE(fonts.relayout());
  // Forgets what the first layout broadcast, so that the entry checked below comes from the
  // rebuild after the dpi change.
  leaf.seen.clear();
  fonts.dpi = 2 * fonts.dpi;
  fonts.relayoutPending = 1;
  ASSERT_TRUE(fonts.relayout());
  ASSERT_FALSE(leaf.seen.empty());
  EXPECT_EQ(leaf.seen[0], &fonts.cache(0));
}

// The panel's pointer gate after a wheel step, in units of the GUI scale.
TEST(PanelPointerGate, RefusesNearAndSoonAfterAScroll) {
  struct Case {
    const char* what;
    bool recorded;
    Point offset;  // pointer minus the recorded point, in pixels
    float scale;
    double ago;  // seconds since the step; < 0: no time recorded
    bool accepted;
    bool forgotten;
  };
  // The cases fix the rule: each axis is divided by the scale and truncated, and the distance must
  // reach 20 units. 12,16 gives exactly 20, while 29,29 at scale 2 becomes 14,14, about 19.8, and
  // is refused; untruncated 14.5,14.5 would pass at 20.5. With a recorded time, 0.4 s is too soon
  // and 0.6 s is enough.
  const Case cases[] = {
      {"no scroll recorded", false, {0, 0}, 1.0f, -1, true, false},
      {"19 units away", true, {19, 0}, 1.0f, -1, false, false},
      {"20 units away without a time", true, {0, 20}, 1.0f, -1, true, true},
      {"12,16 is 20 units", true, {12, 16}, 1.0f, -1, true, true},
      {"20 units away 0.4 s after", true, {20, 0}, 1.0f, 0.4, false, false},
      {"20 units away 0.6 s after", true, {-20, 0}, 1.0f, 0.6, true, true},
      {"near even long after", true, {5, 5}, 1.0f, 5.0, false, false},
      {"39 px at scale 2 is 19 units", true, {39, 0}, 2.0f, -1, false, false},
      {"29,29 px at scale 2 truncate to 14,14", true, {29, 29}, 2.0f, -1, false, false},
      {"40 px at scale 2 is 20 units", true, {40, 0}, 2.0f, -1, true, true},
      {"no scale yet counts as 1", true, {20, 0}, 0.0f, -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    widget_test::WidgetWorld world;
    widget_test::Leaf content(&world.context, Point{10, 10});
    Panel panel(&world.context, &content);
    InputState& input = inputState();
    input.guiScale = c.scale;
    // A nonzero step lets the check below tell a record that was cleared from one that was not
    // there at the start.
    input.scrollStep[1] = 1.0f;
    const Point at{100, 100};
    if (c.recorded) {
      input.lastScrollPoint = at;
      if (c.ago >= 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC_RAW, &now);
        const auto back = static_cast<int64_t>(c.ago * 1e9);
        // Subtracting in whole nanoseconds keeps tv_nsec in range: 10.1 s minus 0.4 s becomes 9 s
        // and 700000000 ns, where subtracting the fields separately would give a negative part.
        int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec - back;
        input.lastScrollTime =
            timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      }
    }
    input.pointer = Point{at.x + c.offset.x, at.y + c.offset.y};
    EXPECT_EQ(panel.acceptsInput(), c.accepted);
    // Asked after acceptsInput(), which may already have cleared the record; the answer must be
    // the same either way.
    EXPECT_EQ(panel.yieldsHover(), c.accepted);
    const bool forgot = input.lastScrollPoint == Point{-1000, -1000} &&
                        input.lastScrollTime.tv_sec == 0 && input.scrollStep[1] == 0.0f;
    EXPECT_EQ(forgot, c.forgotten);
  }
}

}  // namespace
}  // namespace quillon
