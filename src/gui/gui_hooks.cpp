#include "gui/gui_hooks.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>

#include "gui/shell/builtin_structure.h"
#include "gui/shell/interface_structure.h"
#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "gui/window/frame_ticker.h"
#include "gui/window/main_window.h"
#include "params/model/instance_session.h"
#include "processing/display/display_context.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/services.h"

namespace quillon {

namespace {

// One instance per process: its window and the ticker that paces it.
std::unique_ptr<MainWindow> window;
std::unique_ptr<FrameTicker> ticker;
// The window's pages: the structure they were built from, the widgets'
// shared context and the view that owns them.
std::unique_ptr<InterfaceStructure> structure;
std::unique_ptr<WidgetContext> widgetContext;
std::unique_ptr<PageController> controller;

constexpr int32_t kTickerPriority = static_cast<int32_t>(0x80000019);

// The supervisor's round as the hooks had it before the window's.
void (*superviseProcessing)(InstanceRuntime&) = nullptr;

// Xlib's own handler of a protocol error prints it and exits the process
// from whichever thread made the request: a request on a window the stop
// had just destroyed (a geometry read racing the destroy) ended the program
// with status 1 there, its static objects destroyed under threads still
// running (the message loop's object among them, on its own thread). The
// error is said and the program goes on.
int reportXError(Display*, XErrorEvent* e) {
  std::fprintf(stderr, "X error %d of request %d.%d on resource 0x%lx: ignored\n",
               static_cast<int>(e->error_code), static_cast<int>(e->request_code),
               static_cast<int>(e->minor_code), static_cast<unsigned long>(e->resourceid));
  return 0;
}

bool initXThreads() {
  const bool threads = XInitThreads() != 0;
  XSetErrorHandler(reportXError);
  // A display gone (the X server ended, the session logged out, a remote
  // display's connection dropped): Xlib's own handler ends the program with
  // status 1, and the station goes off air with its window. The window
  // layer's exit handler on each connection says it once, and the program
  // runs on without its window (top_window.h).
  XSetIOErrorHandler(ignoreLostXConnection);
  return threads;
}

// The window object before the session; its X window waits for the
// settings (buildPages).
void createWindow(InstanceRuntime&) { window = std::make_unique<MainWindow>(); }

// The X window once the settings are loaded, where and as large as they
// say (maximised when it was); it shows once its first frame is drawn.
// Then every page before that frame: the structure ("SA.json" in the
// working folder, else the model's own), the meter page, the pages in
// document order and the top bar; then the window routes to the view.
void buildPages(InstanceRuntime& runtime) {
  if (window == nullptr) return;
  window->bind(runtime.common != nullptr ? runtime.common->display : nullptr, nullptr);
  window->showAfterFirstFrame = true;
  // Without a window the program runs on ("Running without GUI.").
  if (!window->create()) return;
  setMainWindow(window.get());
  if (runtime.session == nullptr) return;
  Model* model = runtime.session->getModel();
  if (model == nullptr) return;
  structure = loadInterfaceStructure("SA.json", builtinStructureText(*model));
  window->theme().applyColors();
  widgetContext = std::make_unique<WidgetContext>();
  widgetContext->fonts = &window->fonts();
  widgetContext->theme = &window->theme();
  controller = std::make_unique<PageController>(widgetContext.get(), runtime.session);
  widgetContext->view = controller.get();
  PageBuildContext context{runtime.session, runtime.session, controller.get()};
  buildAllPages(context, *structure);
  controller->installLogoutHandler();
  XConnection& x = xConnection();
  const bool locked = x.lockLoop();
  controller->window = window.get();
  window->view = controller.get();
  window->firstFrame = 1;
  if (locked) x.unlockLoop();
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
  window->setFrameTicker(ticker.get());
}

// "Reopen plug-in window to set new size", asked through the session, on
// the supervisor's thread, which made the window. Pages once built stay
// with the window (its view, and so the page it shows); without them no
// window came up at the start, and the window and its pages are made as
// then.
void reopenWindowWhenAsked(InstanceRuntime& runtime) {
  InstanceSession* session = runtime.session;
  if (window == nullptr || session == nullptr || !session->reopenWindowRequested.exchange(false))
    return;
  if (controller != nullptr) {
    window->reopen(ticker.get(), kTickerPriority);
    return;
  }
  window->resizeToStoredSize();
  window->setFrameTicker(nullptr);
  ticker.reset();
  window->destroy();
  buildPages(runtime);
  startFrameTicker(runtime);
}

// The display lost (the connection's handler said so): the ticker stops
// and the window lets go of it without a request; its pages stay with it,
// as at a reopen, which may bring it back on a display there again.
void leaveLostDisplay() {
  XConnection& x = xConnection();
  if (window == nullptr || !x.lost.load()) return;
  // The ticker may wait for the display lock this thread kept (its call
  // found the loss).
  x.releaseAfterLoss();
  window->setFrameTicker(nullptr);
  if (ticker != nullptr) ticker->stop();
  window->destroy();
  x.closeLost();
}

void superviseWithWindow(InstanceRuntime& runtime) {
  if (superviseProcessing) superviseProcessing(runtime);
  leaveLostDisplay();
  reopenWindowWhenAsked(runtime);
}

void closeWindow(InstanceRuntime&) {
  XConnection& lostOrNot = xConnection();
  if (lostOrNot.lost.load()) lostOrNot.releaseAfterLoss();
  if (window != nullptr) window->setFrameTicker(nullptr);
  ticker.reset();
  if (window == nullptr) return;
  setMainWindow(nullptr);
  // The pages leave their parameters before the window and the session go,
  // but only once the loop thread has let go of them: a frame in progress
  // holds the loop mutex. From then the loop dispatches no event of the
  // window (its input would reach the pages and the input state they
  // share). Pages the loop never lets go are left, not freed under it.
  {
    XConnection& x = xConnection();
    bool locked = false;
    for (int attempt = 0; attempt < 10 && !locked; ++attempt) locked = x.lockLoop();
    if (locked) {
      window->stopDispatching();
      if (window->view == controller.get()) window->view = nullptr;
      x.unlockLoop();
      controller.reset();
      widgetContext.reset();
      structure.reset();
    } else {
      std::fputs("The window's pages are left to the message loop\n", stderr);
      (void)controller.release();
      (void)widgetContext.release();
      (void)structure.release();
    }
  }
  window->bind(nullptr, nullptr);
  window->destroy();
  window.reset();
}

}  // namespace

void installGuiHooks() {
  serviceHooks.initXThreads = initXThreads;
  serviceHooks.createWindow = createWindow;
  serviceHooks.buildPages = buildPages;
  serviceHooks.startFrameTicker = startFrameTicker;
  // The supervisor's quarter-second round runs on the thread that made the
  // window: the processing's upkeep first, then the window's reopen.
  if (serviceHooks.superviseInstance != superviseWithWindow) {
    superviseProcessing = serviceHooks.superviseInstance;
    serviceHooks.superviseInstance = superviseWithWindow;
  }
  serviceHooks.closeWindow = closeWindow;
}

}  // namespace quillon
