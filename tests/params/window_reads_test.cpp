#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fixture.h"
#include "params/displays/meters.h"
#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"

namespace quillon {

namespace {

// The window reads an item's state and live value for display without the
// pass lock while a web request's pass changes them under it. Each reading
// must be whole (the thread sanitizer build reports any plain access here)
// and one of the values written; once the writer is done the reader sees
// its last values.
class WindowReadsTest : public ParamsFixture {
 protected:
  WindowReadsTest()
      : items{{0, "Off", "Off"}, {9, "Fast", "Fast"}, {5, "Slow", "Slow"}}, list(items) {}
  PBool* makeBool() {
    return add(new PBool(model.get(), 8, 8, 1, 0, 1, "Key", nullptr, nullptr, "Switch", 0));
  }
  PEnum* makeChoice() {
    return add(
        new PEnum(model.get(), 8, 8, 2, &list, 0, 24, 0, "Choice", nullptr, nullptr, "Choice", 0));
  }
  static bool offered(int32_t value) { return value == 0 || value == 9 || value == 5; }
  static int32_t optionOf(int32_t round) { return round % 3 == 0 ? 0 : round % 3 == 1 ? 9 : 5; }

  ChoiceItem items[3];
  ChoiceList list;
};

TEST_F(WindowReadsTest, StateAndValueReadWholeWhileAPassWritesThem) {
  PBool* flag = makeBool();
  PEnum* choice = makeChoice();
  constexpr int32_t kRounds = 3000;
  std::atomic<bool> readerStarted{false};
  std::atomic<bool> writerDone{false};
  int32_t badReadings = 0;
  int64_t readings = 0;

  std::thread reader([&] {
    readerStarted.store(true);
    // At least one full sweep after the writer is done, so the last
    // values are among those read.
    bool last = false;
    while (!last) {
      last = writerDone.load();
      const bool shown = flag->shownEnabled();
      const bool active = flag->isActiveInView(0);
      const float value = flag->valueAsFloat(5);
      const int32_t picked = choice->getValue(5);
      const float fraction = choice->valueAsFloat(5);
      // The text a choice button shows, formatted as the window does.
      if (choice->variantText(0, 5) == nullptr) ++badReadings;
      if (value != 0.0f && value != 1.0f) ++badReadings;
      if (!offered(picked) || !offered(static_cast<int32_t>(fraction * 24.0f + 0.5f)))
        ++badReadings;
      // Read as the window's refresh reads them; their values are judged
      // by the sanitizer and by the last sweep below.
      readings += (shown ? 1 : 0) + (active ? 1 : 0) + 1;
      // The marks a control shows beside a value off its default and off
      // the loaded value.
      readings += (choice->matchesVariant(1) ? 1 : 0) + (flag->matchesVariant(2) ? 1 : 0);
    }
  });
  while (!readerStarted.load()) std::this_thread::yield();
  for (int32_t i = 0; i < kRounds; ++i) {
    // As a pass does: the writes under the pass lock.
    std::lock_guard<std::recursive_mutex> held(model->passMutex);
    const bool odd = (i & 1) != 0;
    flag->setEnabled(odd);
    flag->setAvailable(i % 3 != 0);
    flag->setCondition(true, odd);
    flag->setValue(odd ? 1 : 0);
    choice->setValue(optionOf(i));
  }
  writerDone.store(true);
  reader.join();

  EXPECT_EQ(badReadings, 0);
  EXPECT_GT(readings, 0);
  const int32_t last = kRounds - 1;
  EXPECT_EQ(flag->shownEnabled(), (last & 1) != 0);
  EXPECT_EQ(static_cast<bool>(flag->available), last % 3 != 0);
  EXPECT_EQ(flag->valueAsFloat(5), (last & 1) != 0 ? 1.0f : 0.0f);
  EXPECT_EQ(choice->getValue(5), optionOf(last));
}

// A meter shown in the window and on a web page: the window's refresh
// (under the live-display lock) and its drawing run beside a "/json"
// request's refresh and reply for its own view. Both refreshes read the
// device's status line and rewrite the meter's shared colour, status text
// and change marks; each side must see a status line whole.
class MeterSharedReadsTest : public ParamsFixture {};

TEST_F(MeterSharedReadsTest, WindowAndWebViewRefreshOneMeterAtOnce) {
  MeterFeed feed{};
  for (int32_t i = 0; i < kMeterReadings; ++i) {
    feed.meter[i] = 0.5f;
    feed.excess[i] = feed.limit[i] = feed.gate[i] = -1.0f;
  }
  feed.tickSeconds = -1.0f;
  auto* meter = add(new PDisplayOne(model.get(), 8, 8, 900, 0, 100, 0, 25, 0, &feed, 0, 1, 34, 2, 0,
                                    "Input", "%.1f %%"));
  // Two status lines of one length in turn: a torn copy mixes them.
  static constexpr const char* kLines[2] = {"card 2 lost: no signal", "card 2 back: 48000 Hz"};
  std::atomic<int32_t> asked{0};
  meter->deviceStatus = [&](int32_t, char* text, size_t size) {
    std::snprintf(text, size, "%s", kLines[asked.fetch_add(1) & 1]);
    return true;
  };
  auto whole = [](const char* text) {
    return std::strcmp(text, kLines[0]) == 0 || std::strcmp(text, kLines[1]) == 0;
  };
  constexpr int32_t kRounds = 2000;
  std::atomic<int32_t> tornInWindow{0};
  std::thread window([&] {
    for (int32_t i = 0; i < kRounds; ++i) {
      {
        std::lock_guard<std::mutex> held(session.liveDisplayMutex);
        meter->touchView(kLocalView);
      }
      // As the meter bar and its caption draw it.
      char status[sizeof meter->statusText];
      meter->copyStatusText(status, sizeof status);
      if (!whole(status) || meter->lastColour != 34) tornInWindow.fetch_add(1);
      (void)meter->levelValues(kLocalView);
    }
  });
  int32_t tornInReplies = 0;
  RemoteRequest request;
  request.view = kFirstWebView;
  for (int32_t i = 0; i < kRounds; ++i) {
    meter->touchViewBesideWindow(kFirstWebView);
    std::string reply;
    meter->writeJson(&request, reply);
    const size_t at = reply.find("\"error\": \"");
    const size_t end = at == std::string::npos ? at : reply.find('"', at + 10);
    if (end == std::string::npos || !whole(reply.substr(at + 10, end - at - 10).c_str()))
      ++tornInReplies;
  }
  window.join();
  EXPECT_EQ(tornInWindow.load(), 0);
  EXPECT_EQ(tornInReplies, 0);
  EXPECT_GE(asked.load(), 2 * kRounds);
}

// A web request's reply formats a text item on its worker while the
// window's pass rewrites it under the pass lock (a stage's status line):
// the reply reads beside the passes, so each one holds one whole text of
// those written, as its value and as its shown text (the thread sanitizer
// build reported the plain read before), and the last one written once the
// pass is done.
TEST_F(WindowReadsTest, ReplyReadsATextWholeWhileAPassRewritesIt) {
  PString* text =
      add(new PString(model.get(), 8, 8, 3, 64, "", "Key", nullptr, nullptr, "Text", "%s"));
  // Two texts of one length in turn: a torn read mixes them.
  static constexpr const char* kTexts[2] = {"Dehummer: learning hum", "Dehummer: removing hum"};
  constexpr int32_t kRounds = 2000;
  std::atomic<bool> passDone{false};
  std::thread pass([&] {
    for (int32_t i = 0; i <= kRounds; ++i) {
      std::lock_guard<std::recursive_mutex> held(model->passMutex);
      text->setText(kTexts[i & 1]);
    }
    passDone.store(true);
  });
  auto field = [](const std::string& reply, const char* name) {
    const std::string key = std::string("\"") + name + "\": \"";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return std::string("(none)");
    const size_t from = at + key.size();
    return reply.substr(from, reply.find('"', from) - from);
  };
  auto whole = [](const std::string& t) { return t == kTexts[0] || t == kTexts[1]; };
  RemoteRequest request;
  request.view = kFirstWebView;
  int32_t torn = 0;
  int32_t replies = 0;
  bool written = false;  // the empty first text until the pass writes one
  std::string reply;
  for (bool last = false; !last; ++replies) {
    last = passDone.load();
    reply.clear();
    text->writeJson(&request, reply);
    const std::string value = field(reply, "value"), shown = field(reply, "value_text");
    written = written || !value.empty();
    if (!(whole(value) || (value.empty() && !written)) || shown != value) ++torn;
  }
  pass.join();
  EXPECT_EQ(torn, 0) << "of " << replies << " replies";
  EXPECT_EQ(field(reply, "value"), kTexts[kRounds & 1]);
}

// The window copies a text a web request's pass rewrites under the pass
// lock; a pass that keeps the lock past the window's second leaves the
// text unread (a read beside the write could show half of each) and its
// refresh asked again, so a later frame shows the new text.
TEST_F(WindowReadsTest, TextNotReadBesideALongPassIsRefreshedLater) {
  PString* text =
      add(new PString(model.get(), 8, 8, 3, 64, "before", "Key", nullptr, nullptr, "Text", "%s"));
  std::atomic<bool> holding{false};
  std::atomic<bool> readerDone{false};
  std::thread pass([&] {
    std::lock_guard<std::recursive_mutex> held(model->passMutex);
    text->setText("after, from a long pass");
    holding.store(true);
    while (!readerDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!holding.load()) std::this_thread::yield();
  session.changeList.clear();
  text->valueChanged.put(kLocalView, 0);
  std::string shown = "unread";
  const bool read = text->readBesidePasses([&] { shown = text->liveValueText(); });
  readerDone.store(true);
  pass.join();
  EXPECT_FALSE(read);
  EXPECT_EQ(shown, "unread");
  EXPECT_TRUE(text->valueChanged.test(kLocalView));
  ASSERT_EQ(session.changeList.size(), 1u);
  EXPECT_EQ(session.changeList[0], text);

  // With the lock free the next frame reads the text the pass left.
  EXPECT_TRUE(text->readBesidePasses([&] { shown = text->liveValueText(); }));
  EXPECT_EQ(shown, "after, from a long pass");
}

// The window sets a few saved numbers itself, under the settings lock but
// off the pass lock (the last page group opened, its own place and size,
// maximised or not), while a web request's reply formats them on its worker
// without the pass lock. Each reply must hold one of the two values written
// (the thread sanitizer build reported the reply's plain read beside the
// window's set), and the last one once the window is done.
TEST_F(WindowReadsTest, ReplyReadsANumberWholeWhileTheWindowSetsIt) {
  struct Case {
    const char* what;
    Parameter* item;
    std::function<void(int32_t)> set;  // the first or the second value
    const char* values[2];             // their "value" members
  };
  auto* group = add(new PInt(model.get(), 8, 8, 4, TYPE_INT, 0, 100, 100, 12, "Grp", nullptr,
                             nullptr, "Group", "%d"));
  auto* width = add(new PFloat(model.get(), 8, 8, 0, 4000, 1, 2, 1, 1, 5, TYPE_FLOAT, 0, "Wid",
                               nullptr, nullptr, "Width", "%.0f", 0, 0));
  PBool* maximised = makeBool();
  const Case cases[] = {
      {"whole number", group, [&](int32_t k) { group->setValue(k == 0 ? 12 : 47); }, {"12", "47"}},
      {"number",
       width,
       [&](int32_t k) { width->setValue(k == 0 ? 1000.0f : 640.0f); },
       {"1000", "640"}},
      {"switch", maximised, [&](int32_t k) { maximised->setValue(k == 0 ? 0 : 1); }, {"0", "1"}},
  };
  auto value = [](const std::string& reply) {
    const std::string key = "\"value\": \"";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return std::string("(none)");
    const size_t from = at + key.size();
    return reply.substr(from, reply.find('"', from) - from);
  };
  constexpr int32_t kRounds = 2000;
  for (const Case& c : cases) {
    c.set(0);
    std::atomic<bool> windowDone{false};
    std::thread window([&] {
      for (int32_t i = 1; i <= kRounds; ++i) {
        std::lock_guard<std::recursive_timed_mutex> held(model->settingsMutex);
        c.set(i & 1);
      }
      windowDone.store(true);
    });
    RemoteRequest request;
    request.view = kFirstWebView;
    int32_t torn = 0;
    int32_t replies = 0;
    std::string reply;
    for (bool last = false; !last; ++replies) {
      last = windowDone.load();
      reply.clear();
      c.item->writeJson(&request, reply);
      const std::string v = value(reply);
      if (v != c.values[0] && v != c.values[1]) ++torn;
    }
    window.join();
    EXPECT_EQ(torn, 0) << c.what << ": of " << replies << " replies, the last " << reply;
    EXPECT_EQ(value(reply), c.values[kRounds & 1]) << c.what;
  }
}

}  // namespace

}  // namespace quillon
