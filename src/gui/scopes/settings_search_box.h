#pragma once

// The settings search field of a view: an entry bound to the view's search
// text, a search button and a status text, with the keys of a search field
// (the find key puts the caret into the entry, Return and F3 move on to
// the next match, Escape clears the search). What matches and where the
// focus goes next are the page controller's.

#include <cstdint>

#include "gui/text/text_entry.h"
#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/push_button.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"
#include "gui/widgets/text_setting_entry.h"

namespace quillon {

class TextParameter;

class SettingsSearchBox : public BoxLayout, public QuietListener {
 public:
  SettingsSearchBox(WidgetContext* context, TextParameter* parameter);
  ~SettingsSearchBox() override;

  // The bound item when it is one of the per-view search texts, else null.
  Parameter* parameter() override;
  void refreshValue() override;
  void refreshEnabled() override { refreshEnabledState(); }
  void refreshEditable(bool editable) override { setEnabled(editable); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }

  void setStateFlags(uint64_t mask, bool on) override;

  // The inactive look of box and entry: the item's enabled flag.
  void refreshEnabledState();
  // The disabled look and the pointer: whether the item may be set.
  void setEnabled(bool enabled);

  int onSearchButton();
  int onFindKey();
  int onFindNext();
  int onReturn();
  int onEscape();

  // Writes an open, changed edit into the item (and so into the view's
  // search), then leaves edit mode.
  void commit();
  // Hands the hover to the entry and starts an edit with the caret at the
  // end.
  int caretIntoEntry();
  void startEditAtEnd();
  // The view whose search the item holds.
  int32_t searchView() const;

  static constexpr char32_t kSearchGlyph = 0xF002;

  PushButton searchButton;
  TextItemBinding entryBinding;
  TextEntry entry;
  TextWidget statusText;
  BoxLayout row;
  uint8_t enabled = 1;

 private:
  // Moves the focus on to the next match; when nothing takes it the caret
  // goes back into the entry.
  int moveOn();
  bool searchEmpty() const;
  void writeSearch(const char* utf8);

  TextParameter* item_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
