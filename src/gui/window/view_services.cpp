/*
 * Links text entries to the process's one X clipboard and font set changes to the widget tree,
 * looking up clipboard, window id and view anew on each call because each may be null or zero.
 */
#include "gui/window/view_services.h"

#include "gui/toolkit/gui_view.h"
#include "gui/window/clipboard.h"
#include "gui/window/top_window.h"

namespace quillon {

bool WindowTextClipboard::copyText(std::string_view utf8) {
  Clipboard* clipboard = xConnection().clipboard.get();
  return clipboard != nullptr && clipboard->copy(utf8);
}

bool WindowTextClipboard::requestPaste() {
  Clipboard* clipboard = xConnection().clipboard.get();
  // With no X window, nothing could receive the SelectionNotify.
  return clipboard != nullptr && *window_ != 0 && clipboard->requestPaste(*window_);
}

bool WindowTextClipboard::takePasted(std::string* utf8) {
  // The caller's old text lands in pasted_ and is dropped; a second take without a new arrival
  // returns false and an empty string.
  utf8->swap(pasted_);
  pasted_.clear();
  const bool ok = pastedOk_;
  pastedOk_ = false;
  if (!ok) utf8->clear();
  return ok;
}

void WindowTextClipboard::arrived(const XSelectionEvent& notify) {
  Clipboard* clipboard = xConnection().clipboard.get();
  // An earlier paste not yet taken is discarded.
  pasted_.clear();
  pastedOk_ = clipboard != nullptr && clipboard->readPasted(notify, &pasted_);
}

void ViewFontClient::glyphCacheChanged(GlyphCache& cache) {
  GuiView* view = *view_;
  if (view != nullptr && view->root != nullptr) view->root->broadcastWithArgument(&cache);
}

void ViewFontClient::relayoutRoot() {
  GuiView* view = *view_;
  if (view != nullptr && view->root != nullptr) view->root->requestLayout();
}

}  // namespace quillon
