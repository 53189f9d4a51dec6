#include "gui/gui_hooks.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>

#include "gui/window/frame_ticker.h"
#include "gui/window/main_window.h"
#include "processing/display/display_context.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/services.h"

namespace quillon {

namespace {

// One instance per process: its window and the ticker that paces it.
std::unique_ptr<MainWindow> window;
std::unique_ptr<FrameTicker> ticker;

constexpr int32_t kTickerPriority = static_cast<int32_t>(0x80000019);

bool initXThreads() { return XInitThreads() != 0; }

void createWindow(InstanceRuntime&) {
  window = std::make_unique<MainWindow>();
  // Without a window the program runs on ("Running without GUI.").
  if (!window->create()) return;
  setMainWindow(window.get());
}

void startFrameTicker(InstanceRuntime& runtime) {
  if (window == nullptr) return;
  DisplayContext* settings = runtime.common != nullptr ? runtime.common->display : nullptr;
  // The session names its window only when there is one on the screen:
  // the model's "has a local window" answers from it.
  const bool shown = window->window() != 0;
  window->bind(settings, shown ? runtime.session : nullptr);
  if (!shown) return;
  ticker = std::make_unique<FrameTicker>(window.get(),
                                         settings != nullptr ? &settings->frameRate : nullptr);
  if (ticker->start()) ticker->setPriority(kTickerPriority);
  window->frameTicker = ticker.get();
}

void closeWindow(InstanceRuntime&) {
  if (window != nullptr) window->frameTicker = nullptr;
  ticker.reset();
  if (window == nullptr) return;
  setMainWindow(nullptr);
  window->bind(nullptr, nullptr);
  window->destroy();
  window.reset();
}

}  // namespace

void installGuiHooks() {
  serviceHooks.initXThreads = initXThreads;
  serviceHooks.createWindow = createWindow;
  serviceHooks.startFrameTicker = startFrameTicker;
  serviceHooks.closeWindow = closeWindow;
}

}  // namespace quillon
