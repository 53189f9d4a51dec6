// The frame cycle: the ticker's requests, the frame step on the loop
// thread, and the window's timed events.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "gui/toolkit/gui_view.h"
#include "gui/window/frame_ticker.h"
#include "gui/window/top_window.h"
#include "params/texts/utf.h"
#include "runtime/crash_guard.h"
#include "runtime/timed_lock.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

float secondsBetween(const timespec& from, const timespec& to) {
  return static_cast<float>(static_cast<double>(to.tv_sec - from.tv_sec) +
                            static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9);
}

}  // namespace

int64_t framePauseMicros(bool rateEnabled, float fps) {
  if (!rateEnabled || !(fps >= 0.25f)) return 33000;
  const float held = std::fmax(0.5f, std::fmin(fps, 250.0f));
  return static_cast<int64_t>(1000.0f / held) * 1000;
}

// ------------------------------------------------------------ TimedEvents

TimedEventsThread::TimedEventsThread(TopWindow* owner)
    : QL_Thread("TimedEvents", nullptr), window(owner) {
  sem_init(&semaphore_, 0, 0);
  body = [this] { run(); };
  joinTimeoutMs = 1000;
}

TimedEventsThread::~TimedEventsThread() {
  stop();
  // Its waits last 100 ms and give up on the stop: left running by the join
  // (a message sent while the display was held), it ends before its
  // semaphore and window go.
  waitUntilEnded();
  sem_destroy(&semaphore_);
}

void TimedEventsThread::step() {
  for (auto* countdown : {&tickCountdown, &closeCountdown}) {
    int32_t left = countdown->load();
    if (left <= 0) continue;
    left = left > 100 ? left - 100 : 0;
    countdown->store(left);
    if (left == 0 && !stopRequested()) {
      sendProgramMessage(window->window(), kAtomTimedMessage, countdown == &tickCountdown ? 0 : 1);
      countdown->store(-1);
    }
  }
}

void TimedEventsThread::run() {
  while (!stopRequested()) {
    sem_wait_ms(&semaphore_, 100);
    if (stopRequested()) break;
    applyAffinity("TimedEvents");
    step();
  }
}

// ------------------------------------------------------------ FrameTicker

FrameTicker::FrameTicker(TopWindow* owner, const float* rate)
    : QL_Thread("GUI FrameTicker (vuThread)", nullptr), window(owner), frameRate(rate) {
  sem_init(&wake_, 0, 0);
  body = [this] { run(); };
  joinTimeoutMs = 1000;
}

FrameTicker::~FrameTicker() {
  stop();
  // As TimedEvents: its pauses give up on the stop, so one left running ends
  // before its semaphore and window go.
  waitUntilEnded();
  sem_destroy(&wake_);
}

bool FrameTicker::tick() {
  if (window == nullptr || window->window() == 0) return false;
  // One request at a time: a loop that is held up does not collect a
  // backlog of frames in the X queue.
  if (window->frameBusy.load() || window->frameRequested.load()) return false;
  window->frameRequested.store(1);
  sendProgramMessage(window->window(), kAtomUpdateContents, 0);
  requests.fetch_add(1);
  return true;
}

void FrameTicker::run() {
  // The requests keep to a fixed cadence: the next one is due a pause after
  // the last one was due, so the time a request takes to send does not
  // stretch the cycle (33 ms stays 30 frames a second). A ticker that fell
  // behind starts afresh rather than sending a burst.
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  while (!stopRequested()) {
    applyAffinity("GUI FrameTicker");
    tick();
    // A web request's pass sets the rate while this thread reads it.
    const float fps = frameRate != nullptr ? loadSetting(*frameRate) : 0.0f;
    const int64_t pause = framePauseMicros(frameRate != nullptr && fps > 0.0f, fps);
    const int64_t dueNs =
        static_cast<int64_t>(due.tv_sec) * 1000000000 + due.tv_nsec + pause * 1000;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    int64_t waitNs = dueNs - nowNs;
    int64_t nextNs = dueNs;
    if (waitNs < 0 || waitNs > pause * 1000) {
      waitNs = waitNs < 0 ? 0 : pause * 1000;
      nextNs = nowNs + waitNs;
    }
    due.tv_sec = static_cast<time_t>(nextNs / 1000000000);
    due.tv_nsec = static_cast<long>(nextNs % 1000000000);
    // Whole milliseconds, rounded up so a request never comes early.
    if (waitNs > 0) sem_wait_ms(&wake_, static_cast<int32_t>((waitNs + 999999) / 1000000));
  }
}

// ------------------------------------------------------------ frame step

void TopWindow::frameStep() {
  frameBusy = 1;
  frameRequested = 0;
  clock_gettime(CLOCK_MONOTONIC_RAW, &frameNow);
  frameInterval = secondsBetween(frameStart, frameNow);
  GuiView* target = view != nullptr ? view->activeController() : nullptr;
  if (target != nullptr && window_ != 0 && target->titleChanged() && inputPermitted(-1)) {
    const std::string text = target->title().substr(0, kTitleBytes);
    std::u32string decoded;
    utf8ToUtf32(decoded, text.data(), text.size(), true);
    if (decoded != title) setTitle(decoded);
    target->clearTitleChanged();
  }
  runGuarded("Updating contents", [&] { updateContents(); });
  runGuarded("Drawing widgets to buffer", [&] {
    if (target != nullptr && target->root != nullptr) drawWidgetTree(*target->root, backBuffer_);
  });
  clock_gettime(CLOCK_MONOTONIC_RAW, &frameStart);
  const float drawTime = secondsBetween(frameNow, frameStart);
  if (drawTime >= 0.0f && frameInterval >= 0.0f) {
    drawTimes[ringIndex] = drawTime;
    frameIntervals[ringIndex] = frameInterval;
    ringIndex = (ringIndex + 1) % kFrameRing;
  }
  ++frames;
  frameBusy = 0;
  XConnection& x = xConnection();
  // A window made to show once its first frame is drawn enters its state
  // now: its first Expose copies a whole picture.
  if (pendingInitialState >= 0 && created) {
    const int32_t wanted = pendingInitialState;
    pendingInitialState = -1;
    enterInitialState(wanted);
  }
  if (backBuffer_.pixels() != nullptr && created && mapped && x.live() != nullptr) {
    sendSelfExpose();
    XFlush(x.display);
  }
}

void TopWindow::updateContents() {
  GuiView* target = view != nullptr ? view->activeController() : nullptr;
  if (target != nullptr) target->refreshParameters();
  onContentsUpdate();
  if (fontSet_.relayoutPending) fontSet_.relayout();
  Widget* root = target != nullptr ? target->root : nullptr;
  if (root != nullptr && !root->attached) root->setAttached(true);
  if (firstFrame) {
    firstFrame = 0;
    int32_t now[2];
    windowSize(now);
    if (now[0] != backBuffer_.width() || now[1] != backBuffer_.height()) {
      if (backBuffer_.resize(now[0], now[1])) {
        size[0] = now[0];
        size[1] = now[1];
      }
    }
    if (root != nullptr) {
      root->constrainSize(Point{backBuffer_.width(), backBuffer_.height()});
      root->invalidateRect(root->paintRect());
    }
    geometrySyncPending = 1;
    pointer[0] = pointer[1] = -1000;
  }
}

}  // namespace quillon
