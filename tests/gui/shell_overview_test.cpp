#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/shell/overview_controller.h"
#include "gui/widgets/bool_item.h"
#include "params/objects/parameter.h"
#include "shell_world.h"
#include "xvfb_fixture.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// The window's thread as far as the overview sees it: it runs the posted
// instance requests in order, and can be held to play a stuck one.
class WindowThread {
 public:
  void start(OverviewController* overview) {
    thread_ = std::thread([this, overview] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        cv_.wait(lock, [&] { return stop_ || (!held_ && !queue_.empty()); });
        while (!stop_ && !held_ && !queue_.empty()) {
          const int32_t index = queue_.front();
          queue_.pop_front();
          lock.unlock();
          overview->wakeInstance(index);
          lock.lock();
        }
      }
    });
  }
  ~WindowThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void post(int32_t index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(index);
    }
    cv_.notify_all();
  }
  void hold(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = on;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int32_t> queue_;
  bool stop_ = false;
  bool held_ = false;
  std::thread thread_;
};

// One instance's own view: its context names it.
struct InstanceViewWorld {
  InstanceViewWorld(GuiTheme& theme, InstanceSession* session) {
    context.fonts = &sharedFontSet();
    context.theme = &theme;
    auto made = std::make_unique<PageController>(&context, session);
    context.view = made.get();
    controller = std::move(made);
  }
  WidgetContext context;
  std::unique_ptr<PageController> controller;
};

// Two instances join the overview through the window's thread: each view
// opens with its key controls and its pages as a page of the overview,
// and its link turns on. Zoomed into one, input and title go to it;
// closing it brings the main page back. A window thread that does not
// answer makes the closing report it within the limit instead of hanging.
TEST(OverviewController, InstanceViewsOpenAndCloseThroughTheWindowThread) {
  ShellWorld w;
  InstanceModel second = createInstanceModel(nullptr, 1);
  {
    // The instances' contexts outlive the overview that ends their views;
    // the window's thread ends before the overview it calls.
    InstanceViewWorld first(w.theme, w.instance.session);
    InstanceViewWorld other(w.theme, second.session);
    WindowThread* thread = nullptr;
    OverviewController overview(&w.context, w.instance.session,
                                [&](int32_t index) { thread->post(index); });
    WindowThread windowThread;
    thread = &windowThread;
    w.context.view = &overview;
    windowThread.start(&overview);
    PageController* otherController = other.controller.get();
    overview.attachInstance(0, std::move(first.controller));
    overview.attachInstance(1, std::move(other.controller));
    ASSERT_TRUE(waitFor([&] {
      return overview.views.size() == 2 && overview.views[0]->open && overview.views[1]->open;
    }));
    EXPECT_EQ(overview.pageStack.pages.size(), 3u);
    int cells = 0;
    for (Widget* c : overview.views[1]->cells) cells += c != nullptr ? 1 : 0;
    EXPECT_GT(cells, 0);
    if (Parameter* link = w.model().getParam(24303)) {
      EXPECT_TRUE(bool_item::stored(link));
    }
    // The overview's own instance is refreshed once; the other through its
    // own controller.
    overview.refreshParameters();

    overview.showInstance(1);
    EXPECT_EQ(overview.activeController(), otherController);
    EXPECT_EQ(overview.pageStack.current, otherController->root);
    EXPECT_TRUE(overview.detachInstance(1));
    EXPECT_FALSE(overview.views[1]->open);
    EXPECT_EQ(overview.activeController(), &overview);
    EXPECT_EQ(overview.pageStack.current, &overview.mainPage);
    EXPECT_EQ(overview.pageStack.pages.size(), 2u);
    if (Parameter* link = w.model().getParam(24303)) {
      EXPECT_FALSE(bool_item::stored(link));
    }

    windowThread.hold(true);
    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(overview.detachInstance(0, 200));
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("stuck"), std::string::npos);
    EXPECT_LT(waited, std::chrono::seconds(2));
    // The thread that comes back closes the view after all.
    windowThread.hold(false);
    EXPECT_TRUE(waitFor([&] { return !overview.views[0]->open; }));
    EXPECT_EQ(overview.pageStack.pages.size(), 1u);
  }
  w.context.view = w.controller.get();
  destroyInstanceModel(second);
}

}  // namespace
}  // namespace quillon
