#include "gui/window/main_window.h"

#include <algorithm>
#include <thread>

#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/widget.h"
#include "gui/window/instance_link.h"
#include "processing/display/display_context.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// The size a window has before any settings are known, in 96-DPI units.
constexpr int32_t kDefaultSize[2] = {1424, 872};
// A frame only tries the settings' lock to store the geometry: a save
// holds it through its file writes, and a busy lock leaves the geometry
// for a later frame.
constexpr int32_t kGeometryLockWaitMs = 0;

}  // namespace

MainWindow::MainWindow() {
  createDisplayAnalyser(analyser_);
  linkModalRequests(modalThread());
  startModalThread();
}

MainWindow::~MainWindow() {
  bind(nullptr, nullptr);
  releaseContent();
  unlinkModalRequests(modalThread());
  if (window() != 0) destroy();
}

void MainWindow::bind(DisplayContext* settings, InstanceSession* session) {
  if (sessionWindow(session_) == this) setSessionWindow(session_, nullptr);
  settings_ = settings;
  session_ = session;
  setSessionWindow(session_, this);
}

bool MainWindow::create(Window owner, bool pin) {
  if (settings_ != nullptr) {
    storedGeometry_[0] = loadSetting(settings_->windowX);
    storedGeometry_[1] = loadSetting(settings_->windowY);
    storedGeometry_[2] = loadSetting(settings_->windowWidth);
    storedGeometry_[3] = loadSetting(settings_->windowHeight);
    storedMaximized_ = loadSetting(settings_->maximized) != 0;
    for (int axis = 0; axis < 2; ++axis) {
      position[axis] = static_cast<int32_t>(storedGeometry_[axis]);
      size[axis] = static_cast<int32_t>(storedGeometry_[2 + axis]);
    }
  } else if (size[0] == -1000 && size[1] == -1000) {
    size[0] = kDefaultSize[0];
    size[1] = kDefaultSize[1];
  }
  if (pin) position[0] = position[1] = 0;
  for (int axis = 0; axis < 2; ++axis) {
    if (size[axis] != -1000) size[axis] = std::max(size[axis], minSize[axis]);
  }
  if (!TopWindow::create(owner, pin)) return false;
  setTitleAndIcon();
  return true;
}

void MainWindow::resizeToStoredSize() {
  if (window() == 0) return;
  const float stored[2] = {
      settings_ != nullptr ? loadSetting(settings_->windowWidth) : storedGeometry_[2],
      settings_ != nullptr ? loadSetting(settings_->windowHeight) : storedGeometry_[3]};
  int32_t current[2];
  windowSize(current);
  const int32_t wanted[2] = {static_cast<int32_t>(stored[0]), static_cast<int32_t>(stored[1])};
  if (wanted[0] != current[0] || wanted[1] != current[1]) resize(wanted[0], wanted[1]);
}

bool MainWindow::reopen(QL_Thread* ticker, int32_t tickerPriority) {
  resizeToStoredSize();
  if (ticker != nullptr) {
    setFrameTicker(nullptr);
    ticker->stop();
  }
  destroy();
  // The message loop ended with the display: the widgets belong to none
  // until the first frame of the new loop takes them.
  if (view != nullptr && view->context != nullptr) view->context->loopThread = std::thread::id();
  const bool made = create(ownerWindow, pinned);
  // Only once the window is whole: the loop drops a frame request that
  // reaches a window still being made, and the ticker would wait for it.
  if (ticker != nullptr && ticker->start()) {
    ticker->setPriority(tickerPriority);
    setFrameTicker(ticker);
  }
  return made;
}

void MainWindow::toggleFullscreen() {
  if (!xConnection().fullscreenSupported || !created) return;
  if (settings_ != nullptr) {
    settings_->fullScreen = settings_->fullScreen != 0 ? 0 : 1;
  } else {
    fullscreenWish_ = !fullscreenWish_;
  }
  applyStateRequest();
}

void MainWindow::initWindowState() {
  state = restoreState = stateBeforeMinimize = initialState = kStateNormal;
  if (xConnection().stateTrackingSupported && settings_ != nullptr &&
      loadSetting(settings_->maximized) != 0)
    initialState = kStateMaximized;
}

void MainWindow::applyStateParams() {
  XConnection& x = xConnection();
  const bool fullscreen = settings_ != nullptr ? settings_->fullScreen != 0 : fullscreenWish_;
  int32_t& remembered = state < kStateNormal ? stateBeforeMinimize : restoreState;
  if (fullscreen) {
    if (!x.fullscreenSupported || state == kStateFullscreen) return;
    remembered = kStateFullscreen;
  } else {
    if (restoreState == kStateFullscreen) restoreState = kStateMaximized;
    if (restoreState == kStateFullHeight) restoreState = kStateNormal;
    if (stateBeforeMinimize == kStateFullscreen) stateBeforeMinimize = kStateMaximized;
    if (stateBeforeMinimize == kStateFullHeight) stateBeforeMinimize = kStateNormal;
    if (state != kStateFullscreen && state != kStateFullHeight) return;
  }
  onShown();
  restore(true);
  syncStateParams();
}

void MainWindow::storePosition() {
  if (settings_ == nullptr) return;
  const float to96 = 96.0f / static_cast<float>(fonts().dpi > 0 ? fonts().dpi : 96);
  storedGeometry_[0] = static_cast<float>(position[0]) * to96;
  storedGeometry_[1] = static_cast<float>(position[1]) * to96;
  storeSetting(settings_->windowX, storedGeometry_[0]);
  storeSetting(settings_->windowY, storedGeometry_[1]);
  geometryToStore_ = true;
}

void MainWindow::storeSize() {
  if (settings_ == nullptr) return;
  const float to96 = 96.0f / static_cast<float>(fonts().dpi > 0 ? fonts().dpi : 96);
  storedGeometry_[2] = std::max(static_cast<float>(size[0]) * to96, 1.0f);
  storedGeometry_[3] = std::max(static_cast<float>(size[1]) * to96, 1.0f);
  storeSetting(settings_->windowWidth, storedGeometry_[2]);
  storeSetting(settings_->windowHeight, storedGeometry_[3]);
  geometryToStore_ = true;
}

void MainWindow::syncStateParams() {
  if (!created) return;
  if (settings_ != nullptr) {
    storedMaximized_ = state == kStateMaximized;
    storeSetting(settings_->maximized, static_cast<uint8_t>(storedMaximized_ ? 1 : 0));
    settings_->fullScreen = state == kStateFullscreen ? 1 : 0;
    geometryToStore_ = true;
  } else {
    fullscreenWish_ = state == kStateFullscreen;
  }
}

void MainWindow::onDpiChanged() {
  if (settings_ != nullptr) settings_->windowDpi = fonts().dpi;
}

int MainWindow::afterInput(int code, int handled) {
  // F11 and Alt+Return: fullscreen on and off, when no widget took them.
  if (code == 53 && handled == 0) toggleFullscreen();
  return 0;
}

void MainWindow::onContentsUpdate() {
  // What the window stored goes to the settings on the loop thread, once a
  // frame at most (a drag moves it many times a frame); a busy settings
  // lock leaves it for the next frame.
  if (geometryToStore_ &&
      storeWindowGeometry(session_, storedGeometry_, storedMaximized_, kGeometryLockWaitMs))
    geometryToStore_ = false;
  readGuiAffinity(session_, guiAffinity);
  if (guiAffinity[0] != appliedAffinity_[0] || guiAffinity[2] != appliedAffinity_[2])
    applyGuiAffinity();
}

void MainWindow::setFrameTicker(QL_Thread* ticker) {
  std::lock_guard<std::mutex> lock(tickerMutex_);
  frameTicker.store(ticker);
}

void MainWindow::applyGuiAffinity() {
  std::lock_guard<std::mutex> lock(tickerMutex_);
  withHelperHandles([&](pthread_t timedEvents, pthread_t modal) {
    QL_Thread* ticker = frameTicker.load();
    const pthread_t threads[4] = {pthread_self(), timedEvents, modal,
                                  ticker != nullptr ? ticker->handle : 0};
    for (int i = 0; i < 4; ++i) applyCpuAffinity(threads[i], guiAffinity, &affinityRestricted_[i]);
  });
  std::copy(guiAffinity, guiAffinity + 3, appliedAffinity_);
}

int MainWindow::confirmClose() {
  // A close asks; the window itself is never destroyed by it.
  ++closeWarnings;
  GuiView* target = view != nullptr ? view->activeController() : nullptr;
  if (target != nullptr) target->showWarning();
  return 1;
}

}  // namespace quillon
