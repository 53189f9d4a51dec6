#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "gui/fonts/font_set.h"
#include "gui/shell/back_buffer.h"
#include "gui/window/key_translation.h"

namespace quillon {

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

// The one X connection of the process and what belongs to it.
struct XConnection {
  Display* display = nullptr;
  int defaultScreen = -1;
  Atom atoms[kAtomCount] = {};
  int windows = 0;  // windows created on it; the last one closes it
};
XConnection& xConnection();

// The display's Xft.dpi resource read on a connection of its own; 96 when
// it is below 1. Without the connection or the resource: "Couldn't request
// DPI" and `current` (96 when that is not positive).
int32_t readXftDpi(int32_t current);

// The program's top-level X11 window: it owns the X window and the back
// buffer that is drawn in memory and copied to the screen by dirty rows.
// Without a display the object exists with no X window and every window
// operation returns at once ("Running without GUI.").
class TopWindow {
 public:
  static constexpr uint32_t kMagic = 0x4E6E6B28;
  static constexpr long kEventMask = 0x62807F;
  static constexpr int kTitleBytes = 256;

  TopWindow();
  virtual ~TopWindow();
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  // Opens the display (three tries 100 ms apart) and makes the window at the
  // stored position and size (-1000: not set), scaled by the display's DPI.
  // False without a window.
  virtual bool create();
  // Destroys the X window; the last window closes the display.
  void destroy();

  // Reads the DPI; a new value (or a zoom other than 1) goes to the font
  // set with a pending re-layout. True when it changed.
  bool readDpi();
  // Sets the title (UTF-8, cut to 255 bytes on a character boundary).
  void setTitle(const std::u32string& title);
  // Asks for a new window size within 1..38400 x 1..21600; other sizes are
  // ignored with a message.
  bool resize(int32_t width, int32_t height);
  // Takes a ConfigureNotify size into the back buffer.
  void onConfigure(int32_t width, int32_t height);
  // Copies the back buffer's dirty rows to the window (one XPutImage per
  // run of dirty rows, 16-bit pixels at depth 15 and 16) and clears them.
  // Returns the number of pixels sent.
  int64_t copyDirty();

  // Key, button and motion events of this window become message codes
  // for postInput; other events are left to the caller. True when taken.
  bool handleInputEvent(XEvent& event);
  // One event of this window: input (above), Expose (one copy for a burst:
  // the dirty rows when the program sent it itself after a frame, the whole
  // buffer when the server reports damage), ConfigureNotify (the newest of a
  // burst sizes the back buffer) and the close request (counted; a close
  // never destroys the window). True when taken.
  bool handleEvent(XEvent& event);
  int64_t exposeCopies = 0;
  int64_t closeRequests = 0;
  bool firstExposeSeen = false;

  // Where the window's message codes go (the root view's dispatch).
  virtual void postInput(int code) { (void)code; }

  Window window() const { return window_; }
  InputTranslator& input() { return input_; }
  int32_t pointer[2] = {-1000, -1000};
  BackBuffer& backBuffer() { return backBuffer_; }
  FontSet& fonts() { return fontSet_; }

  uint32_t magic = kMagic;
  std::u32string title = U"Quillon";
  int32_t position[2] = {-1000, -1000};
  int32_t size[2] = {-1000, -1000};
  int32_t minSize[2] = {0, 0};
  bool created = false;

 private:
  bool openDisplay();
  FontSet fontSet_;
  BackBuffer backBuffer_;
  InputTranslator input_;
  XImage* image_ = nullptr;
  Window window_ = 0;
};

}  // namespace quillon
