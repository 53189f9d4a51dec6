/*
 * Runs a settings search box: an entry with a status text beside it, and a search button, tied to
 * one string parameter. Typed text leaves the entry through commit and writeSearch, which stores
 * it in the parameter and passes the stored text to the session. refreshValue carries the
 * parameter's text back into the entry while no edit is running. Return, the find-next key and the
 * button commit an edit before they test for an empty search, since searchEmpty reads the stored
 * text and not the typed one. With a search present they may move the focus on; Escape clears it.
 */
#include "gui/scopes/settings_search_box.h"

#include <algorithm>
#include <string>

#include "gui/text/text_entry_limit.h"
#include "gui/toolkit/gui_view.h"
#include "gui/toolkit/input_state.h"
#include "gui/toolkit/widget_helpers.h"
#include "params/model/instance_session.h"
#include "params/objects/text_params.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int32_t kSearchIconSlot = 12;
constexpr int32_t kStatusSlot = 1;
constexpr int32_t kStatusChars = 32;
constexpr int32_t kPointerHand = 3;
constexpr int32_t kPointerNone = 0;

// Turns a member function into a plain handler. The data pointer must be the box itself, also for
// the handlers installed on the entry.
template <int (SettingsSearchBox::*Hook)()>
int boxHandler(void* box, void** /*slot*/) {
  return (static_cast<SettingsSearchBox*>(box)->*Hook)();
}

void onSearchClick(void* box, int32_t /*value*/) {
  static_cast<SettingsSearchBox*>(box)->onSearchButton();
}

// Accepts string parameters whose id lies between the first and last search id, both included.
// Null is answered with false, so callers need no check of their own.
bool isSearchItem(const Parameter* p) {
  return p != nullptr && p->kind == TYPE_STRING && p->id >= NOSAVEPARAM_SETTINGS_SEARCH_0 &&
         p->id <= NOSAVEPARAM_SETTINGS_SEARCH_11;
}

bool holdsHover(const Widget& w) { return w.view().hoverWidget == &w; }

}  // namespace

// The parameter is dereferenced while the members are built, so it must not be null here, although
// later methods allow for a null item_.
SettingsSearchBox::SettingsSearchBox(WidgetContext* context, TextParameter* parameter)
    : BoxLayout(context, 0),
      searchButton(context, ClickAction{this, &onSearchClick}, ButtonRecord{}, false,
                   kSearchIconSlot, kSearchGlyph),
      entryBinding(*parameter, entryLimit(*parameter)),
      entry(context, &entryBinding, false, false),
      statusText(context, kStatusSlot),
      row(context, 0),
      item_(parameter),
      binding(*this, *this, parameter) {
  statusText.setMinChars(kStatusChars);
  statusText.setMode(kTextPlain);
  statusText.setSizePolicy({2, 3});
  entry.setSizePolicy({4, 3});
  row.setSizePolicy({4, 4});
  // The entry takes the room the button leaves: the button keeps its
  // icon's width, and the row gives the entry its length before the status
  // text. Stretching, the button took the whole box and left the entry no
  // room to show what is typed.
  searchButton.setSizePolicy({0, 4});
  row.setDistribution(kFromStart);
  row.addChild(&entry);
  entry.updateVisibility();
  row.addChild(&statusText);
  statusText.updateVisibility();
  addChild(&row);
  row.updateVisibility();
  addChild(&searchButton);
  searchButton.updateVisibility();
  addMessageHandler(static_cast<int>(Msg::Find),
                    {this, &boxHandler<&SettingsSearchBox::onFindKey>});
  addMessageHandler(static_cast<int>(Msg::Escape),
                    {this, &boxHandler<&SettingsSearchBox::onEscape>});
  addMessageHandler(static_cast<int>(Msg::FindNext),
                    {this, &boxHandler<&SettingsSearchBox::onFindNext>});
  // Return and Escape in the entry are the search's: the entry's own
  // handlers would only commit or cancel the edit.
  entry.addMessageHandler(static_cast<int>(Msg::Return),
                          {this, &boxHandler<&SettingsSearchBox::onReturn>});
  entry.addMessageHandler(static_cast<int>(Msg::Escape),
                          {this, &boxHandler<&SettingsSearchBox::onEscape>});
  // Attached and registered once the children hang in the tree; the destructor undoes these two
  // steps first, in reverse order.
  binding.attach();
  view().addCounterEntry(this);
}

SettingsSearchBox::~SettingsSearchBox() {
  view().removeCounterEntry(this);
  binding.detach();
  // The children are members and outlive this body, so they are unlinked from their parents here.
  // Each test skips a child that no longer hangs where the constructor put it.
  if (searchButton.parent == this) removeChild(&searchButton, true);
  if (row.parent == this) removeChild(&row, true);
  if (statusText.parent == &row) row.removeChild(&statusText, true);
  if (entry.parent == &row) row.removeChild(&entry, true);
}

Parameter* SettingsSearchBox::parameter() { return isSearchItem(item_) ? item_ : nullptr; }

// The search's index is the distance of the parameter's id from the first search id, so that first
// id gives 0, as does a missing parameter.
int32_t SettingsSearchBox::searchView() const {
  return item_ != nullptr ? item_->id - NOSAVEPARAM_SETTINGS_SEARCH_0 : 0;
}

bool SettingsSearchBox::searchEmpty() const {
  return item_ == nullptr || item_->live == nullptr || item_->live[0] == '\0';
}

void SettingsSearchBox::refreshValue() {
  if (!isSearchItem(item_)) return;
  const int32_t width = entryBinding.widthChars();
  // The entry is widened when the binding asks for more characters than it has, but not narrowed
  // again.
  if (width > entry.minChars) entry.setWidthChars(width, width);
  entry.altStyle = entryBinding.altStyle() ? 1 : 0;
  // A refresh during an edit would overwrite what is being typed, so the text waits; width and
  // style are already updated by then.
  if (entry.editing) return;
  std::u32string text;
  utf8ToUtf32String(text, entryBinding.editText().c_str());
  entry.setText(text);
}

void SettingsSearchBox::refreshEnabledState() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  setLook(*this, kStateGreyed, grey);
  setLook(entry, kStateGreyed, grey);
}

void SettingsSearchBox::setEnabled(bool on) {
  enabled = on ? 1 : 0;
  setLook(*this, kStateDisabled, !on);
  setLook(entry, kStateDisabled, !on);
  // The next two lines dereference handlers, so enableHover has to have created it by then.
  if (!handlers) enableHover(on ? kPointerHand : kPointerNone);
  handlers->hoverEnabled = on ? 1 : 0;
  handlers->cursor = on ? kPointerHand : kPointerNone;
}

void SettingsSearchBox::setStateFlags(uint64_t mask, bool on) {
  Widget::setStateFlags(mask, on);
  // The focus look alone is passed on only when the entry shows another.
  if (mask == kStateFocus && ((entry.stateMask & kStateFocus) != 0) == on) return;
  // The new flags can change the entry's inner rectangle. It is compared before and after, and the
  // new area is invalidated when it differs.
  const Rect before = entry.innerRect;
  entry.setStateFlags(mask, on);
  if (!(entry.innerRect == before)) entry.invalidateRect(entry.innerRect);
}

void SettingsSearchBox::writeSearch(const char* utf8) {
  // Must come before the session call, which passes on item_->live and not the utf8 argument: the
  // session searches for the text as the parameter holds it.
  entryBinding.commit(utf8);
  // The view's search follows at once, not only at the next value pass.
  if (item_ != nullptr && item_->session != nullptr && item_->live != nullptr)
    item_->session->setSearchText(searchView(), item_->live);
}

void SettingsSearchBox::commit() {
  // An edit without changes writes nothing, so opening and leaving the entry does not restart the
  // search.
  if (entry.editing && entry.modified) {
    std::string utf8(static_cast<size_t>(TextEntry::kEditBufferBytes), '\0');
    utf32ToUtf8(utf8.data(), utf8.size(), entry.text);
    writeSearch(utf8.c_str());
  }
  // Comes after the write because entry.text is read for the conversion first. It also ends an
  // edit that changed nothing.
  entry.cancelEdit();
}

int SettingsSearchBox::caretIntoEntry() {
  if (holdsHover(*this) || !holdsHover(entry)) entry.takeHover();
  entry.scrollIntoView(&entry);
  startEditAtEnd();
  return 1;
}

void SettingsSearchBox::startEditAtEnd() {
  // A press would select the whole text; the search goes on typing.
  if (!entry.editing) entry.pressAt(entry.length());
  // An edit already under way is not pressed again, but it too loses its selection and gets the
  // caret at its end.
  entry.setSelection(TextEntry::kNone, TextEntry::kNone);
  entry.setCaret(entry.length(), true, true);
}

int SettingsSearchBox::moveOn() {
  const bool backward = inputState().shiftHeld();
  // When the view finds nowhere to move the focus, the caret goes back into the entry. Both ways
  // answer 1.
  if (!view().moveFocus(!backward, this)) return caretIntoEntry();
  return 1;
}

int SettingsSearchBox::onSearchButton() {
  commit();
  // An empty search answers 0 and leaves the caret alone, unlike onFindNext, which puts it into
  // the entry.
  if (searchEmpty()) return 0;
  return moveOn();
}

int SettingsSearchBox::onFindKey() {
  takeHover();
  entry.takeHover();
  entry.scrollIntoView(&entry);
  startEditAtEnd();
  return 1;
}

int SettingsSearchBox::onFindNext() {
  // Done before takeHover moves the hover to the box; afterwards the test for the entry holding it
  // would fail and the typed text would stay uncommitted.
  if (holdsHover(entry) && entry.editing) commit();
  takeHover();
  scrollIntoView(this);
  if (searchEmpty()) return caretIntoEntry();
  return moveOn();
}

int SettingsSearchBox::onReturn() {
  if (!holdsHover(entry)) return 0;
  if (entry.editing) commit();
  if (!searchEmpty()) entry.updateHoverState();
  // The hover is read again after updateHoverState, and the focus moves on just when it is still
  // active on the box or its entry.
  const GuiView& v = view();
  if ((v.hoverWidget == this || v.hoverWidget == &entry) && v.hoverActive && !searchEmpty())
    moveOn();
  return 1;
}

int SettingsSearchBox::onEscape() {
  // Remembered before cancelEdit ends the edit. With nothing to clear, the key answers 1 if it
  // ended an edit and 0 otherwise.
  const bool wasEditing = entry.editing != 0;
  if (wasEditing) entry.cancelEdit();
  if (searchEmpty() && entry.text.empty()) return wasEditing ? 1 : 0;
  entry.setText(U"");
  entry.requestRemeasure();
  // Emptying the entry alone would leave the old search in force; this clears the parameter and
  // the session's search as well.
  writeSearch("");
  entry.cancelEdit();
  return 1;
}

}  // namespace quillon
