#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/shell/back_buffer.h"
#include "gui/window/drawing_context.h"
#include "gui/window/key_translation.h"
#include "gui/window/view_services.h"
#include "runtime/threads.h"

namespace quillon {

class Clipboard;
class GuiView;
class TopWindow;

// The atoms the window layer interns, in this order.
enum WindowAtom : int {
  kAtomNetSupported,
  kAtomNetWmState,
  kAtomNetWmStateFocused,
  kAtomNetWmStateAbove,
  kAtomNetWmStateHidden,
  kAtomNetWmStateFullscreen,
  kAtomNetWmStateMaximizedHorz,
  kAtomNetWmStateMaximizedVert,
  kAtomTimedMessage,
  kAtomShowDuplicate,
  kAtomUpdateContents,
  kAtomUpdateInstance,
  kAtomWmDeleteWindow,
  kAtomOurClipboard,
  kAtomClipboard,
  kAtomUtf8String,
  kAtomCount
};

// The pointer shapes widgets choose by index (XC_left_ptr, XC_crosshair,
// XC_hand1, XC_xterm, XC_X_cursor, XC_sb_v_double_arrow,
// XC_sb_h_double_arrow).
inline constexpr int kCursorCount = 7;
inline constexpr unsigned cursorTable[kCursorCount] = {68, 34, 58, 152, 0, 116, 108};

// The one X connection of the process and what belongs to it. Made by the
// first window that opens the display, torn down with the last one.
struct XConnection {
  // Stays set while a thread may still be inside Xlib on it: a lost
  // connection is closed only once every thread that used it has stopped.
  Display* display = nullptr;
  // Set on the thread whose call found the connection gone (the X server
  // ended, the session logged out, the network dropped). From then no
  // thread makes a request on it: Xlib no longer empties its request
  // buffer then, and a request that no longer fits is written through a
  // null pointer (XSendEvent's). The loop ends; the thread that owns the
  // window lets it go (destroy) and closes the connection.
  std::atomic<bool> lost{false};
  int defaultScreen = -1;
  Atom atoms[kAtomCount] = {};
  Cursor cursors[kCursorCount] = {};
  int32_t currentCursor = 0;  // defined on the root window; 0 = default
  // Window id -> window; read by the loop thread under loopMutex.
  std::unordered_map<Window, TopWindow*> registry;
  TopWindow* lastWindow = nullptr;
  pthread_mutex_t loopMutex;  // recursive; held while an event is handled
  sem_t loopSemaphore;        // posted once per window registered
  bool loopObjectsReady = false;
  std::unique_ptr<QL_Thread> messageLoop;
  // Whether create starts the message loop; code that reads the events
  // itself (a test driving one window) clears it.
  bool runMessageLoop = true;
  uint8_t fullscreenSupported = 0;
  uint8_t stateTrackingSupported = 0;
  uint8_t fullHeightAllowed = 1;
  std::unique_ptr<Clipboard> clipboard;

  // The display while the connection stands; null without one and once
  // it is lost: every window operation checks it first (outside Xlib), so
  // the thread that found the loss gives Xlib's display lock back there.
  Display* live() {
    if (!lost.load(std::memory_order_acquire)) return display;
    releaseAfterLoss();
    return nullptr;
  }
  // On the thread whose call found the loss, once it is out of Xlib: the
  // display lock Xlib keeps for it given back (see keepRunningWithoutDisplay).
  void releaseAfterLoss();
  // With the last window gone or the connection lost: the message loop
  // stopped, the clipboard, the cursors (not on a lost connection: no
  // request goes there) and the display freed. A loop its stop left running
  // may be inside Xlib still: everything is left to it (the process is
  // ending), and false.
  bool close();
  // The connection lost: the loop joined and, when no window is left on it
  // (the loop's own thread may have let the last one go), closed.
  void closeLost();

  bool lockLoop();  // 1 s; false after "Did not wait for message loop mutex lock"
  void unlockLoop() { pthread_mutex_unlock(&loopMutex); }
  bool onLoopThread() const;
};
XConnection& xConnection();

// XOpenDisplay with the window layer's handler of a lost connection:
// Xlib's own exits the process. `main`: the window's connection (its loss
// is said and ends the window's use of it); else one a caller opens for a
// moment and closes itself.
Display* openXDisplay(bool main);
// Xlib's handler of a lost connection that lets the program run on (for
// XSetIOErrorHandler; Xlib's own exits): what follows is done by the exit
// handler openXDisplay sets on each connection.
int ignoreLostXConnection(Display* display);

// The display's Xft.dpi resource read on a connection of its own; 96 when
// it is below 1. Without the connection or the resource: "Couldn't request
// DPI" and `current` (96 when that is not positive).
int32_t readXftDpi(int32_t current);

// The name of an X event type for log lines.
const char* x11EventName(int type);

// Sends one of the program's own client messages (the atom in data.l[0],
// the argument in data.l[1]) to the window; the loop thread acts on it.
void sendProgramMessage(Window window, WindowAtom message, long argument);

// The body of the "Console GUI message loop" thread: every X event of the
// process goes to the window it belongs to, until the last window is gone.
void runGuiMessageLoop(QL_Thread& thread);

// Window states: 0 minimised, 1 not shown, 2 normal, 3 maximised, 4 full
// height, 5 fullscreen (4 and 5 are both the window manager's fullscreen).
enum WindowState : int32_t {
  kStateMinimized,
  kStateNotShown,
  kStateNormal,
  kStateMaximized,
  kStateFullHeight,
  kStateFullscreen
};

// Counts two countdowns down in 100 ms steps and turns each into a client
// message to its window: the tick (input code 6, one second after a left
// press) and the close (the window destroys itself).
class TimedEventsThread : public QL_Thread {
 public:
  explicit TimedEventsThread(TopWindow* window);
  ~TimedEventsThread() override;
  void onStop() override { sem_post(&semaphore_); }
  // One 100 ms step of both countdowns (the thread's loop runs it).
  void step();

  TopWindow* window;
  std::atomic<int32_t> tickCountdown{-1};   // ms; -1 off
  std::atomic<int32_t> closeCountdown{-1};  // ms; -1 off

 private:
  void run();
  sem_t semaphore_;
};

// The program's top-level X11 window: it owns the X window, the back buffer
// that is drawn in memory and copied to the screen by dirty rows, the
// drawing tables, the frame timing and the window's two helper threads.
// Without a display the object exists with no X window and every window
// operation returns at once ("Running without GUI.").
//
// The virtual operations are declared in the order of the window's
// operation table (slots 0 to 44); subclasses override them by name.
class TopWindow {
 public:
  static constexpr uint32_t kMagic = 0x4E6E6B28;
  static constexpr long kEventMask = 0x62807F;
  static constexpr int kTitleBytes = 256;
  static constexpr int kFrameRing = 256;

  TopWindow();
  // Slots 0 and 1.
  virtual ~TopWindow();
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  // 2: Opens the display (three tries 100 ms apart) and makes the window at
  // the stored position and size (-1000: not set), scaled by the display's
  // DPI. A pinned window lives inside `ownerWindow`. False without a window.
  virtual bool create(Window ownerWindow = 0, bool pinned = false);
  virtual bool isBlocked() = 0;                                         // 3
  virtual void releaseContent();                                        // 4
  virtual void adoptThreadSettings() {}                                 // 5
  virtual void minimize(bool iconify, bool keepOpen);                   // 6
  virtual void toggleFullscreen();                                      // 7
  virtual int requestClose();                                           // 8
  virtual void postInput(int code);                                     // 9
  virtual void applyStateRequest() { applyStateParams(); }              // 10
  virtual int hook11() { return 0; }                                    // 11
  virtual int queryInstanceOption(int /*which*/) { return 0; }          // 12
  virtual int requestedFocusState() { return 0; }                       // 13
  virtual void updateSizeHints();                                       // 14
  virtual void hook15() {}                                              // 15
  virtual void setInstanceGuiByte(int /*which*/, uint8_t /*value*/) {}  // 16
  virtual void initWindowState() {}                                     // 17
  virtual void applyStateParams() {}                                    // 18
  virtual void storePosition() {}                                       // 19
  virtual void storeSize() {}                                           // 20
  virtual void syncStateParams() {}                                     // 21
  virtual void onDpiChanged() {}                                        // 22
  virtual void onMinimized() {}                                         // 23
  virtual void onShown() {}                                             // 24
  // 25: moves and resizes the window; `focused` differing from what the
  // window manager last reported asks it for that focus state.
  virtual void moveAndResize(const int32_t position[2], const int32_t size[2], bool raise,
                             int focused);
  // 26: asks for a new window size within 1..38400 x 1..21600; other sizes
  // are ignored with a message.
  virtual bool resize(int32_t width, int32_t height);
  virtual int32_t scaledRate(int32_t /*n*/) { return -1; }                               // 27
  virtual void clearInstanceByte(int /*which*/) {}                                       // 28
  virtual void throttle() {}                                                             // 29
  virtual bool closeHides() { return false; }                                            // 30
  virtual int afterInput(int /*code*/, int /*handled*/) { return 0; }                    // 31
  virtual bool closeNeedsConfirmation() { return false; }                                // 32
  virtual int confirmClose() { return 1; }                                               // 33
  virtual void wakeInstance(long /*index*/) {}                                           // 34
  virtual void hook35() {}                                                               // 35
  virtual bool inputPermitted(int /*code*/) { return true; }                             // 36
  virtual void afterCreate() {}                                                          // 37
  virtual void onWindowGone() {}                                                         // 38
  virtual void onContentsUpdate() {}                                                     // 39
  virtual void afterStateChange() {}                                                     // 40
  virtual void hook41() {}                                                               // 41
  virtual void hook42() {}                                                               // 42
  virtual std::pair<int32_t, int32_t> makePair(int32_t a, int32_t b) { return {a, b}; }  // 43
  virtual std::pair<uint32_t, uint32_t> makePair(uint32_t a, uint32_t b) {               // 44
    return {a, b};
  }

  // Destroys the X window (the loop thread sees it go); the last window
  // closes the display. On a lost connection the window is let go without
  // a request: the message loop, which ends on the loss by itself, is
  // joined first, so the window is let go on one thread alone.
  void destroy();
  // For a window closed from another thread than the loop's: from here the
  // loop dispatches none of its events but its DestroyNotify, so the pages
  // and the input state the loop shares with them are the closing thread's
  // alone. Under the loop mutex, which the loop holds while it dispatches.
  void stopDispatching();

  // Reads the DPI; a new value (or a zoom other than 1) goes to the font
  // set with a pending re-layout. True when it changed.
  bool readDpi();
  // Sets the title (UTF-8, cut to 255 bytes on a character boundary) and
  // the window's icon.
  void setTitleAndIcon();
  void setTitle(const std::u32string& title);
  // The window's outer rectangle on the root window: x, y, width, height.
  void frameGeometry(int32_t out[4]);
  // The window manager's frame around the window (left, right, top,
  // bottom; _NET_FRAME_EXTENTS), all 0 without one.
  void frameExtents(int32_t out[4]);
  // Takes a ConfigureNotify size into the back buffer.
  void onConfigure(int32_t width, int32_t height);
  // Copies the back buffer's dirty rows to the window (one XPutImage per
  // run of dirty rows, 16-bit pixels at depth 15 and 16) and clears them.
  // Returns the number of pixels sent.
  int64_t copyDirty();

  // Key, button and motion events of this window become message codes
  // for postInput; other events are left to the caller. True when taken.
  bool handleInputEvent(XEvent& event);
  // One event of this window, on the loop thread (crash-guarded). True
  // when taken.
  bool handleEvent(XEvent& event);
  // A message code for the widget tree: press bookkeeping, then the root
  // widget of the view (or its modal child).
  void onMessage(int code);
  // A wheel step (dx, dy) for the widget under the pointer; a step a widget
  // takes is recorded with its time and place for the panels' pointer gate.
  void onScroll(const float step[2]);
  // Ends the hidden-pointer mode a drag started, when a key, the focus or
  // a contents update arrives while the pointer is hidden: the tick is
  // disarmed, the pointer shown, and a move made meanwhile reaches the
  // widgets as a drag (else as a move).
  void endPointerHide();
  bool pointerHiddenByWindow() const { return cursorHidden_; }

  // One frame: title, contents, widgets into the back buffer, timing, and
  // an Expose to itself whose handling copies the changed rows.
  void frameStep();
  // The contents part of a frame: parameters, fonts, and on the first
  // frame the root widget fitted to the window.
  void updateContents();

  // Window states.
  void mapWindow(int mode);
  // Enters a state the window starts in (`initialState`): minimised, not
  // shown, normal, maximised or fullscreen.
  void enterInitialState(int32_t state);
  void requestFullscreen();
  void hide();
  void maximize(bool mapNow);
  void restore(bool mapNow);
  // The window manager's _NET_WM_STATE request (action 0 remove, 1 add).
  void sendStateRequest(long action, WindowAtom first, WindowAtom second);
  // An empty Expose to itself: its handling copies the changed rows.
  void sendSelfExpose();
  // Unless pinned: raise, and when shown send itself an Expose.
  void raiseAndExpose();

  Window window() const { return window_; }
  InputTranslator& input() { return input_; }
  BackBuffer& backBuffer() { return backBuffer_; }
  FontSet& fonts() { return fontSet_; }
  GuiTheme& theme() { return theme_; }
  DrawingContext* drawingContext() const { return tables_; }
  ModalThread& modalThread() { return modalThread_; }
  TimedEventsThread& timedEvents() { return timedEvents_; }
  // Starts the modal thread and names its handle for helperHandles.
  void startModalThread();
  // The timed events' and the modal thread's handles (0 for one not
  // running) for another thread, which uses them inside `use`: a stop
  // takes a handle out under the same mutex before it joins the thread, so
  // no handle of a joined thread reaches `use`.
  template <typename Use>
  void withHelperHandles(Use&& use) {
    std::lock_guard<std::mutex> lock(helperMutex_);
    use(namedTimedEvents_, namedModal_);
  }

  uint32_t magic = kMagic;
  std::u32string title = U"Quillon";
  // The view whose root widget the window draws and routes input to.
  GuiView* view = nullptr;
  int32_t position[2] = {-1000, -1000};
  int32_t size[2] = {-1000, -1000};
  // The size as the window had it last in the normal state: un-maximising
  // (or leaving fullscreen) gives it back.
  int32_t normalSize[2] = {-1000, -1000};
  int32_t minSize[2] = {0, 0};
  int32_t pointer[2] = {-1000, -1000};
  int32_t pressPosition[3][2] = {{-1000, -1000}, {-1000, -1000}, {-1000, -1000}};
  // Set by the creating thread once the window is whole; the loop thread
  // reads it before it dispatches the window's events.
  std::atomic<bool> created{false};
  bool pinned = false;
  Window ownerWindow = 0;
  Window pinnedOwner = 0;

  // Read by other threads (the tests watch it); written on the loop thread.
  std::atomic<int32_t> state{kStateNormal};
  int32_t restoreState = kStateNormal;
  int32_t stateBeforeMinimize = kStateNormal;
  int32_t initialState = kStateNormal;
  // Set before `create`: the window enters its initial state (and so is
  // mapped) only once its first frame is drawn, so it never shows an
  // empty picture while its pages are laid out.
  bool showAfterFirstFrame = false;
  int32_t pendingInitialState = -1;  // the state a first frame enters (-1: none)
  uint8_t windowed = 1;
  uint8_t stateChangeInProgress = 0;
  uint8_t geometrySyncPending = 1;
  uint8_t mapped = 0;
  uint8_t mappingInProgress = 0;
  bool firstExposeSeen = false;
  std::atomic<uint8_t> destroying{0};
  uint8_t focused = 0;
  uint8_t focusedState = 0;
  uint8_t hiddenByManager = 0;
  uint8_t maximizedFlags[2] = {0, 0};
  int32_t parentY = -1000;  // the window's y within its parent, as last seen

  // Frame timing.
  timespec frameStart{};
  timespec frameNow{};
  float frameInterval = 0.0f;
  float drawTimes[kFrameRing] = {};
  float frameIntervals[kFrameRing] = {};
  int32_t ringIndex = 0;
  std::atomic<uint8_t> frameBusy{0};
  std::atomic<uint8_t> frameRequested{0};  // a request is queued
  uint8_t firstFrame = 0;
  std::atomic<int64_t> frames{0};

  // Where the pointer was when a drag hid it ((-1000, -1000): none), and
  // whether ending the hide puts the pointer back there (process-wide).
  int32_t hiddenAt[2] = {-1000, -1000};
  static inline bool warpPointerBack = false;

  // The GUI threads' CPU-affinity record (mode, unused, mask); 1022: all
  // CPUs. The window applies it to its threads when it changes.
  int32_t guiAffinity[3] = {1022, 0, 0};

  // Counters for the log and the tests.
  std::atomic<int64_t> exposeCopies{0};
  std::atomic<int64_t> closeRequests{0};

 protected:
  // The geometry follow-up of a ConfigureNotify.
  void followGeometry(int32_t width, int32_t height);
  void onPropertyNotify(const XPropertyEvent& event);
  void onClientMessage(const XClientMessageEvent& event);
  void onWindowDestroyed();
  // FocusIn: modifiers and buttons released while the focus was elsewhere.
  void catchUpAfterFocus();
  void resetPointerState();
  // The window's size as the server has it (600 x 400 when that fails).
  int32_t windowSize(int32_t out[2]);

 private:
  bool openDisplay();
  // destroy on a lost connection: no request.
  void letGoAfterLoss();
  // destroy's part once the X window is gone: the image and the size hints.
  void freeWindowResources();
  void checkSupportedStates();
  void dispatchEvent(XEvent& event);
  // Gives the routed view the window's clipboard and the pointer hooks.
  void attachViewServices(GuiView* target);
  void detachViewServices();
  // Hides or shows the X pointer as a drag's widget asked through the
  // input state's hidden flag; the X hide count stays balanced.
  void followPointerHiding();
  static void showPointerAgain(void* window);
  // Shows cursor `index` of the cursor table over the window.
  static void defineCursorOnWindow(int32_t index, void* window);
  FontSet fontSet_;
  GuiTheme theme_;
  BackBuffer backBuffer_;
  InputTranslator input_;
  XImage* image_ = nullptr;
  DrawingContext* tables_ = nullptr;
  XSizeHints* sizeHints_ = nullptr;
  // A place was stored for the window: the window manager is told to keep it.
  bool positionGiven_ = false;
  Window window_ = 0;
  WindowTextClipboard textClipboard_{&window_};
  ViewFontClient fontClient_{&view};
  bool cursorHidden_ = false;
  // Whether the last routed message was taken by a widget.
  int lastHandled_ = 0;
  sem_t windowSemaphore_;
  ModalThread modalThread_;
  TimedEventsThread timedEvents_;
  std::mutex helperMutex_;
  pthread_t namedTimedEvents_ = 0;  // under helperMutex_
  pthread_t namedModal_ = 0;        // under helperMutex_
  void startHelper(QL_Thread& thread, pthread_t& named);
  void stopHelper(QL_Thread& thread, pthread_t& named);
};

// The window whose widgets are the program's pages; null while none.
TopWindow* mainWindow();
void setMainWindow(TopWindow* window);

}  // namespace quillon
