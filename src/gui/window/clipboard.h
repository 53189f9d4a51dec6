#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// The program's side of the X clipboard ("CLIPBOARD", UTF-8 text): the
// text offered from a hidden owner window, the answers to other clients'
// requests, and the paste request and reading of what arrives. One per
// display connection; everything runs on the window's loop thread.
class Clipboard {
 public:
  // Larger texts would need the incremental protocol; they are refused both
  // ways.
  static constexpr size_t kMaxBytes = size_t{1} << 20;

  // atoms: the window layer's table (top_window.h).
  Clipboard(Display* display, const Atom* atoms) : display_(display), atoms_(atoms) {}
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Offers utf8 to other clients; false (nothing offered) when over 1 MB.
  bool copy(std::string_view utf8);
  // Answers a request for the owner window: "TARGETS" with the targets,
  // "UTF8_STRING" with the text; any other target, and every request once
  // another client took the clipboard, is refused (property None).
  // False when the request is not for this clipboard.
  bool answer(const XSelectionRequestEvent& request);
  // Another client owns the clipboard now: nothing is offered any more.
  void lost(const XSelectionClearEvent& clear);

  // Asks the clipboard's owner for its text, to arrive on window as a
  // SelectionNotify; false when nobody owns it.
  bool requestPaste(Window window);
  // Reads the text a SelectionNotify announced; false (and empty) when the
  // owner refused, sent no UTF-8 or plain string, sent it incrementally or
  // more than 1 MB. The property is deleted in every case.
  bool readPasted(const XSelectionEvent& notify, std::string* text);

  // The connection is lost: the owner window went with the server, and
  // the destructor makes no request for it.
  void forget() { owner_ = 0; }

  bool offering() const { return offered_; }
  Window owner() const { return owner_; }

 private:
  Display* display_;
  const Atom* atoms_;
  Window owner_ = 0;
  std::string data_;
  bool offered_ = false;
};

}  // namespace quillon
