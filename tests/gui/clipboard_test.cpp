/*
 * Passes clipboard data between the program's Clipboard and a second X client on a private server.
 * Neither client has an event loop here, so waiting goes through pump, which serves both
 * connections in turn and hands our selection events to the clipboard. In the copy tests the
 * second client asks through otherAsks; in the paste test it owns the selection and a local
 * function answers the request. Requests on the second connection must be flushed or synced before
 * the other side can see them.
 */
#include "gui/window/clipboard.h"

#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/window/top_window.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

// The program's window and clipboard on a private server, and a second
// client ("the other program") with a window of its own.
class ClipboardOnXvfb : public ::testing::Test {
 protected:
  // The window comes first, because the clipboard is built on the display and atoms that
  // xConnection() holds afterwards. A failed assertion here skips the test body but still runs
  // TearDown, which therefore has to cope with a second client that was not opened.
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    window_.size[0] = 200;
    window_.size[1] = 100;
    ASSERT_TRUE(window_.create());
    ours_ = xConnection().display;
    clipboard_ = std::make_unique<Clipboard>(ours_, xConnection().atoms);
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
    otherWindow_ = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
    // Selection events are delivered without being selected for; the mask is needed for property
    // changes alone.
    XSelectInput(other_, otherWindow_, PropertyChangeMask);
    clip_ = XInternAtom(other_, "CLIPBOARD", False);
    utf8_ = XInternAtom(other_, "UTF8_STRING", False);
    property_ = XInternAtom(other_, "THEIR_PROPERTY", False);
    XSync(other_, False);
  }
  void TearDown() override {
    clipboard_.reset();
    window_.destroy();
    if (other_ != nullptr) XCloseDisplay(other_);
  }

  // Runs both clients' events until done() or two seconds passed: ours
  // through the clipboard, the other's through onOther.
  bool pump(
      const std::function<bool()>& done,
      const std::function<void(XEvent&)>& onOther = [](XEvent&) {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      // XNextEvent blocks on an empty queue, so XPending is asked first. It also flushes the
      // output buffer when nothing is queued, which sends out the answers made in the round
      // before.
      while (XPending(ours_)) {
        XEvent e;
        XNextEvent(ours_, &e);
        // Stands in for the program's event loop: the clipboard learns of requests and of a lost
        // selection through these two calls.
        if (e.type == SelectionRequest) clipboard_->answer(e.xselectionrequest);
        if (e.type == SelectionClear) clipboard_->lost(e.xselectionclear);
        if (e.type == SelectionNotify) notifies_.push_back(e.xselection);
      }
      while (XPending(other_)) {
        XEvent e;
        XNextEvent(other_, &e);
        if (e.type == SelectionNotify) otherNotifies_.push_back(e.xselection);
        onOther(e);
      }
      // Tested after both queues were drained, so events that are already waiting are handled
      // before the condition is read.
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }

  // The other client asks for target; returns the property's type and bytes
  // (type None when refused).
  std::pair<Atom, std::string> otherAsks(const char* target) {
    // Without this the wait below could end at once on the reply to an earlier request.
    otherNotifies_.clear();
    XConvertSelection(other_, clip_, XInternAtom(other_, target, False), property_, otherWindow_,
                      CurrentTime);
    XFlush(other_);
    EXPECT_TRUE(pump([&] { return !otherNotifies_.empty(); })) << target;
    // A timeout and a refusal give the same result, but the timeout has already been recorded as a
    // failure above.
    if (otherNotifies_.empty() || otherNotifies_[0].property == None) return {None, ""};
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = nullptr;
    // The length counts 32-bit units, so 1 << 20 allows 4 MiB. The True deletes the property once
    // it is read to the end, so a later request cannot find old data.
    XGetWindowProperty(other_, otherWindow_, property_, 0, 1 << 20, True, AnyPropertyType, &type,
                       &format, &items, &after, &value);
    // Xlib returns items of format 32 as C longs, which take 8 bytes each on 64-bit Linux: two
    // atoms then give 16 bytes. Format 8 gives one byte per item.
    std::string bytes(reinterpret_cast<char*>(value),
                      items * (format == 32 ? sizeof(long) : format / 8));
    XFree(value);
    return {type, bytes};
  }

  // Declared first and so destroyed last, after TearDown has closed the second client's
  // connection.
  XvfbServer server_;
  ManualWindow window_;
  Display* ours_ = nullptr;
  std::unique_ptr<Clipboard> clipboard_;
  Display* other_ = nullptr;
  Window otherWindow_ = 0;
  Atom clip_ = 0, utf8_ = 0, property_ = 0;
  std::vector<XSelectionEvent> notifies_, otherNotifies_;
};

TEST_F(ClipboardOnXvfb, OffersTextAndItsTargets) {
  ASSERT_TRUE(clipboard_->copy("abc ä"));
  EXPECT_EQ(XGetSelectionOwner(other_, clip_), clipboard_->owner());
  const auto [type, bytes] = otherAsks("UTF8_STRING");
  EXPECT_EQ(type, utf8_);
  EXPECT_EQ(bytes, "abc ä");

  const auto [listType, list] = otherAsks("TARGETS");
  EXPECT_EQ(listType, XA_ATOM);
  // Exactly two targets are listed, TARGETS itself and UTF8_STRING, each taking one long.
  ASSERT_EQ(list.size(), 2 * sizeof(long));
  const long* atoms = reinterpret_cast<const long*>(list.data());
  EXPECT_EQ(static_cast<Atom>(atoms[0]), XInternAtom(other_, "TARGETS", False));
  EXPECT_EQ(static_cast<Atom>(atoms[1]), utf8_);

  EXPECT_EQ(otherAsks("image/png").first, static_cast<Atom>(None));

  ::testing::internal::CaptureStderr();
  // Copying again while the first text is still on offer logs a message and replaces the text.
  ASSERT_TRUE(clipboard_->copy("second"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Old clipboard data was still present"),
            std::string::npos);
  EXPECT_EQ(otherAsks("UTF8_STRING").second, "second");
}

TEST_F(ClipboardOnXvfb, RefusesRequestsOnceAnotherClientTookIt) {
  ASSERT_TRUE(clipboard_->copy("secret"));
  const Window oldOwner = clipboard_->owner();
  XSetSelectionOwner(other_, clip_, otherWindow_, CurrentTime);
  XFlush(other_);
  // The clipboard stops offering once it has handled the SelectionClear event, so the late request
  // must wait for that.
  ASSERT_TRUE(pump([&] { return !clipboard_->offering(); }));
  // A late request still addressed to the old owner window gets nothing.
  XSelectionRequestEvent late{};
  late.type = SelectionRequest;
  late.owner = oldOwner;
  late.requestor = otherWindow_;
  late.selection = clip_;
  late.target = utf8_;
  late.property = property_;
  late.time = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // This gets the request to our side although the selection has a new owner.
  XSendEvent(other_, oldOwner, False, 0, reinterpret_cast<XEvent*>(&late));
  XFlush(other_);
  otherNotifies_.clear();
  ASSERT_TRUE(pump([&] { return !otherNotifies_.empty(); }));
  EXPECT_EQ(otherNotifies_[0].property, static_cast<Atom>(None));
  Atom type = 0;
  int format;
  unsigned long items, after;
  unsigned char* value = nullptr;
  // Reads the property directly: a type of None means that it does not exist, so nothing was
  // written before the refusal.
  XGetWindowProperty(other_, otherWindow_, property_, 0, 100, False, AnyPropertyType, &type,
                     &format, &items, &after, &value);
  EXPECT_EQ(type, static_cast<Atom>(None));  // no bytes, zeroed or not
  if (value != nullptr) XFree(value);
}

TEST_F(ClipboardOnXvfb, RefusesToOfferOverOneMegabyte) {
  ::testing::internal::CaptureStderr();
  // The limit is inclusive: kMaxBytes + 1 bytes are refused, and the copy of exactly kMaxBytes
  // below is accepted.
  EXPECT_FALSE(clipboard_->copy(std::string(Clipboard::kMaxBytes + 1, 'x')));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(clipboard_->offering());
  EXPECT_TRUE(clipboard_->copy(std::string(Clipboard::kMaxBytes, 'x')));
}

TEST_F(ClipboardOnXvfb, PastesWhatTheOtherClientOffers) {
  struct Case {
    const char* name;
    std::string text;
    bool incremental;
    bool accepted;
  };
  const Case cases[] = {
      {"text", "pasted ÄÖ", false, true},
      {"empty", "", false, true},
      {"incremental", "", true, false},
      {"over 1 MB", std::string(Clipboard::kMaxBytes + 10, 'y'), false, false},
  };
  for (const Case& c : cases) {
    XSetSelectionOwner(other_, clip_, otherWindow_, CurrentTime);
    XSync(other_, False);
    notifies_.clear();
    ASSERT_TRUE(clipboard_->requestPaste(window_.window())) << c.name;
    // Plays the selection owner. The property is written before the notification is sent, because
    // the paste reads it as soon as the notification arrives.
    auto serve = [&](XEvent& e) {
      if (e.type != SelectionRequest) return;
      const XSelectionRequestEvent& r = e.xselectionrequest;
      if (c.incremental) {
        const long size = 5000000;
        // An INCR property announces a transfer in pieces and holds a size instead of text. No
        // pieces follow, so the refusal has to come from the announcement itself.
        XChangeProperty(other_, r.requestor, r.property, XInternAtom(other_, "INCR", False), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
      } else {
        XChangeProperty(other_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(c.text.data()),
                        static_cast<int>(c.text.size()));
      }
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.property = r.property;
      reply.time = r.time;
      XSendEvent(other_, r.requestor, True, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(other_);
    };
    ASSERT_TRUE(pump([&] { return !notifies_.empty(); }, serve)) << c.name;
    // Filled beforehand to show that readPasted overwrites it: the string must end up empty both
    // for a refusal and for an accepted empty text.
    std::string text = "left over";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(clipboard_->readPasted(notifies_[0], &text), c.accepted) << c.name;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.accepted ? c.text : "") << c.name;
    if (!c.accepted) {
      EXPECT_NE(log.find("refused"), std::string::npos) << c.name;
    }
  }
  // With no owner left there is nobody to ask, so the request fails at once and no notification is
  // awaited.
  XSetSelectionOwner(other_, clip_, None, CurrentTime);
  XSync(other_, False);
  EXPECT_FALSE(clipboard_->requestPaste(window_.window()));
}

}  // namespace
}  // namespace quillon
