/*
 * Offers text to other X clients and fetches theirs. copy() keeps the text and claims the
 * selection, answer() serves requests from that copy, and lost() drops it when another client
 * takes over. Pasting takes two steps: requestPaste() asks, and readPasted() collects the property
 * once the SelectionNotify arrives. These methods check for a live connection before they talk to
 * the server; the destructor instead relies on forget() having zeroed owner_.
 */
#include "gui/window/clipboard.h"

#include <X11/Xatom.h>

#include <cstdio>

#include "gui/window/log_line.h"
#include "gui/window/top_window.h"

namespace quillon {

Clipboard::~Clipboard() {
  if (owner_ != 0) XDestroyWindow(display_, owner_);
}

// No request goes to a lost connection (top_window.h says why).
bool Clipboard::copy(std::string_view utf8) {
  if (xConnection().live() == nullptr) return false;
  if (utf8.size() > kMaxBytes) {
    logLine("Clipboard text over 1 MB was not copied");
    return false;
  }
  if (offered_ && !data_.empty()) logLine("Old clipboard data was still present");
  // Copied because the view's bytes need not outlive the call, and stored before ownership is
  // claimed so that a request that follows finds the text.
  data_.assign(utf8);
  offered_ = true;
  // The window is made at the first copy and kept for later ones; it is never mapped, so it stays
  // unseen.
  if (owner_ == 0) {
    owner_ = XCreateSimpleWindow(display_, RootWindow(display_, DefaultScreen(display_)), -10, -10,
                                 1, 1, 0, 0, 0);
  }
  // Synchronously: a client asking right after must see the new owner.
  XSetSelectionOwner(display_, atoms_[kAtomClipboard], owner_, CurrentTime);
  XSync(display_, False);
  return true;
}

bool Clipboard::answer(const XSelectionRequestEvent& request) {
  if (owner_ == 0 || request.owner != owner_ || xConnection().live() == nullptr) return false;
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Clients of the old protocol name no property: the target is used.
  reply.property = request.property != None ? request.property : request.target;
  const Atom targets = XInternAtom(display_, "TARGETS", False);
  const Atom utf8 = atoms_[kAtomUtf8String];
  // From here on a reply goes out in every case; a property of None tells the requestor it was
  // refused, so it need not wait.
  if (!offered_ || request.selection != atoms_[kAtomClipboard]) {
    reply.property = None;
  } else if (request.target == targets) {
    // Xlib takes format 32 data as an array of longs, which Atom matches, so the count of 2 means
    // atoms, not bytes.
    const Atom list[2] = {targets, utf8};
    XChangeProperty(display_, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), 2);
  } else if (request.target == utf8) {
    XChangeProperty(display_, request.requestor, reply.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data_.data()),
                    static_cast<int>(data_.size()));
  } else {
    reply.property = None;
  }
  XSendEvent(display_, request.requestor, True, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
  return true;
}

void Clipboard::lost(const XSelectionClearEvent& clear) {
  // A clear for another window or selection leaves the offer alone.
  if (clear.window != owner_ || clear.selection != atoms_[kAtomClipboard]) return;
  offered_ = false;
  data_.clear();
}

bool Clipboard::requestPaste(Window window) {
  if (xConnection().live() == nullptr) return false;
  if (XGetSelectionOwner(display_, atoms_[kAtomClipboard]) == None) return false;
  XConvertSelection(display_, atoms_[kAtomClipboard], atoms_[kAtomUtf8String],
                    atoms_[kAtomOurClipboard], window, CurrentTime);
  XFlush(display_);
  return true;
}

bool Clipboard::readPasted(const XSelectionEvent& notify, std::string* text) {
  text->clear();
  if (notify.property == None || xConnection().live() == nullptr) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  // First only the size: the text is fetched when it is acceptable.
  if (XGetWindowProperty(display_, notify.requestor, notify.property, 0, 0, False, AnyPropertyType,
                         &type, &format, &items, &after, &value) != Success) {
    return false;
  }
  if (value != nullptr) XFree(value);
  const Atom incremental = XInternAtom(display_, "INCR", False);
  // The zero-length read left the full size in after. A missing property has type None and fails
  // here too.
  const bool acceptable = (type == atoms_[kAtomUtf8String] || type == XA_STRING) && format == 8 &&
                          type != incremental && after <= kMaxBytes;
  if (!acceptable) {
    if (type == incremental || after > kMaxBytes) logLine("Clipboard text over 1 MB was refused");
    XDeleteProperty(display_, notify.requestor, notify.property);
    return false;
  }
  value = nullptr;
  // The length counts 4-byte units, rounded up: 10 bytes give 3 units, room for 12 bytes. Reading
  // to the end matters, as the server deletes the property only when nothing remains.
  if (XGetWindowProperty(display_, notify.requestor, notify.property, 0,
                         static_cast<long>((after + 3) / 4), True, AnyPropertyType, &type, &format,
                         &items, &after, &value) != Success) {
    return false;
  }
  if (value != nullptr) {
    text->assign(reinterpret_cast<const char*>(value), items);
    XFree(value);
  }
  return true;
}

}  // namespace quillon
