#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

#include "gui/fonts/font_set.h"
#include "gui/text/text_widget.h"

namespace quillon {

class GuiView;

// The X clipboard as the window's text entries see it: copies go to the
// display's clipboard, a paste is asked for on the window, and what the
// SelectionNotify brings is kept until the entry takes it with code 41.
class WindowTextClipboard final : public TextClipboard {
 public:
  // window: the window's X id as the window keeps it (0 while none).
  explicit WindowTextClipboard(const Window* window) : window_(window) {}

  bool copyText(std::string_view utf8) override;
  bool requestPaste() override;
  bool takePasted(std::string* utf8) override;
  // Reads the text a SelectionNotify with a property announced.
  void arrived(const XSelectionEvent& notify);

 private:
  const Window* window_;
  std::string pasted_;
  bool pastedOk_ = false;
};

// Tells the window's widget tree what the font set changed: a rebuilt cache
// goes to every widget (text drawn with it is measured again), new caches
// all round lay the root out again.
class ViewFontClient final : public FontSetClient {
 public:
  // view: the window's view pointer as the window keeps it.
  explicit ViewFontClient(GuiView* const* view) : view_(view) {}

  void glyphCacheChanged(GlyphCache& cache) override;
  void relayoutRoot() override;

 private:
  GuiView* const* view_;
};

}  // namespace quillon
