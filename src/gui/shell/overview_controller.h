#pragma once

// The view of several instances: one instance view per instance index,
// each showing that instance's own page controller as a page of the
// overview and a row of its key controls on the overview's main page.
// Opening and closing run on the window's thread; the thread that asks
// waits for it on the view's semaphore, never longer than its limit.

#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "gui/shell/page_controller.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/page_stack.h"

namespace quillon {

class OverviewController;

struct InstanceView {
  InstanceView(OverviewController& overview, int32_t index);
  ~InstanceView();
  InstanceView(const InstanceView&) = delete;
  InstanceView& operator=(const InstanceView&) = delete;

  static constexpr int kRowEntries = 10;
  // The instance's key controls, by position (the first two plain, the
  // others advanced).
  static const std::array<int32_t, kRowEntries> kRowIds;

  sem_t semaphore;
  pthread_mutex_t mutex;
  OverviewController& overview;
  int32_t index;
  BoxLayout row;
  std::array<Widget*, kRowEntries> cells{};
  // Set on the window's thread once the view is built or closed; an
  // asking thread that sees it (it waits on it) sees the view as built.
  std::atomic<uint8_t> open{0};
  uint8_t wantedOpen = 0;
  std::unique_ptr<PageController> instanceController;
};

class OverviewController : public PageController {
 public:
  // `post` asks the window's thread to run wakeInstance(index) (the
  // window's instance message); null when there is no window, and the
  // asking thread then opens and closes the views itself.
  OverviewController(WidgetContext* context, InstanceSession* session,
                     std::function<void(int32_t)> post);
  ~OverviewController() override;

  GuiView* activeController() override;
  std::string title() override;
  bool showWarning() override;
  bool showClosableWarning() override;
  void refreshParameters() override;
  bool moveFocus(bool forward, Widget* start) override;
  void setNavMenuHidden(bool /*force*/) override {}

  // An instance's controller joins the overview (any thread).
  void attachInstance(int32_t index, std::unique_ptr<PageController> controller);
  // The instance's end (any thread but the window's): the view closes and
  // its controller goes. False when the window's thread did not answer
  // within the limit ("stuck"); the view is then left to the window.
  bool detachInstance(int32_t index, int32_t waitMs = 2500);
  // The window's thread: the view's open state follows the wanted one.
  void wakeInstance(int32_t index);

  void buildFixedWidgetRow(InstanceView& view);
  void closeInstanceView(InstanceView& view);
  void showMainPage();
  // Opens the instance's pages in the overview (the zoom).
  void showInstance(int32_t index);

  // The instance's view, made (with those before it) when missing (any
  // thread).
  InstanceView* view(int32_t index);
  // The instance's view if it was made, else null (any thread).
  InstanceView* existingView(int32_t index);

  std::function<void(int32_t)> post;
  BoxLayout mainPage;
  PageStack pageStack;
  PageController* shownInstance = nullptr;
  uint8_t titleChangedFlag = 0;
  // Views are made on the asking threads while the window's thread looks
  // them up, so the list grows and is indexed under viewsMutex. A view,
  // once made, stays at its address until the overview goes.
  std::mutex viewsMutex;
  std::vector<std::unique_ptr<InstanceView>> views;
};

}  // namespace quillon
