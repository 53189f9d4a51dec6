#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "gui/window/top_window.h"
#include "processing/display/display_sources.h"

namespace quillon {

struct DisplayContext;
class InstanceSession;

// The program's window: its geometry and state mirror the instance's
// display settings (position and size in 96-DPI units, maximised,
// fullscreen), its modal thread serves the parameter model's modal
// buttons, and it keeps the band analyser its displays read.
class MainWindow : public TopWindow {
 public:
  MainWindow();
  ~MainWindow() override;

  // Ties the window to the instance once its session exists: the settings
  // it mirrors and the session that holds it. Null unbinds.
  void bind(DisplayContext* settings, InstanceSession* session);

  // Takes the stored geometry (the display settings, else 1424 x 872) and
  // makes the window with the title and icon.
  bool create(Window ownerWindow = 0, bool pinned = false) override;
  // The reopen button's first step: the window takes the size the settings
  // hold (a size typed for it) when that differs from its own.
  void resizeToStoredSize();
  // Makes the window again with what it holds (its view and so the page it
  // shows): the ticker (the window's GUI thread) stopped and the X window
  // destroyed, the display closed with it when it is the last; then the
  // window made from the stored place, size and state and, once it is
  // whole, the ticker started again with `tickerPriority`. False when no
  // window came back.
  bool reopen(QL_Thread* ticker, int32_t tickerPriority);
  bool isBlocked() override { return false; }
  void toggleFullscreen() override;
  void initWindowState() override;
  void applyStateParams() override;
  void storePosition() override;
  void storeSize() override;
  void syncStateParams() override;
  void onDpiChanged() override;
  int afterInput(int code, int handled) override;
  // Each frame: the GUI CPU-affinity setting, applied to the loop thread
  // and the window's other threads when it changed.
  void onContentsUpdate() override;
  bool closeNeedsConfirmation() override { return true; }
  int confirmClose() override;

  DisplayContext* settings() const { return settings_; }
  DisplayAnalyser* analyser() const { return analyser_.get(); }
  std::atomic<int64_t> closeWarnings{0};
  // The frame ticker that paces this window, so that it takes the GUI's
  // CPU affinity too. Its owner sets it through setFrameTicker.
  std::atomic<QL_Thread*> frameTicker{nullptr};
  // The owner names its ticker, or null before it stops it. Once this
  // returns, the loop thread holds none of the ticker's handle, so no
  // handle of a joined thread is passed on.
  void setFrameTicker(QL_Thread* ticker);
  // Applies `guiAffinity` to the calling (loop) thread, the timed events,
  // the modal thread and the ticker.
  void applyGuiAffinity();

 private:
  DisplayContext* settings_ = nullptr;
  InstanceSession* session_ = nullptr;
  std::unique_ptr<DisplayAnalyser> analyser_;
  bool fullscreenWish_ = false;  // while no settings are bound
  // The place and size (96-DPI units) and the maximised state the window
  // stored last, and whether they still have to reach the settings.
  float storedGeometry_[4] = {-1000.0f, -1000.0f, 1424.0f, 872.0f};
  bool storedMaximized_ = false;
  bool geometryToStore_ = false;
  int32_t appliedAffinity_[3] = {-1, 0, 0};
  bool affinityRestricted_[4] = {};
  // Held while the ticker is named, and while its handle is read and used.
  std::mutex tickerMutex_;
};

}  // namespace quillon
