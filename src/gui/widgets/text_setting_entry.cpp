#include "gui/widgets/text_setting_entry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gui/text/text_entry_limit.h"
#include "gui/toolkit/numeric_keypad.h"
#include "gui/widgets/entry_row.h"
#include "params/model/model.h"
#include "params/objects/text_params.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kSettingCaptionSlot = 3;

TextParameter* textItem(TextParameter* p) {
  return p != nullptr && (p->kind == TYPE_STRING || p->kind == TYPE_DISPLAYTEXT) ? p : nullptr;
}

}  // namespace

TextItemBinding::TextItemBinding(TextParameter& item, int32_t maxChars)
    : ControlEntryBinding(item, maxChars), item_(item) {}

bool TextItemBinding::commit(const char* utf8) {
  // A password field keeps a hash, never the typed text: always set it.
  if (item_.is_password == 0 && item_.live != nullptr) {
    // Compared as the item would store it: cut to its capacity.
    std::string stored(static_cast<size_t>(item_.capacity) + 1, '\0');
    copyUtf8Bounded(stored.data(), utf8, item_.capacity);
    if (std::strncmp(stored.c_str(), item_.live, static_cast<size_t>(item_.capacity)) == 0)
      return true;
  }
  return ControlEntryBinding::commit(utf8);
}

TextSettingEntry::TextSettingEntry(WidgetContext* context, TextParameter* item, Parameter* owner,
                                   bool withCaption)
    : BoxLayout(context, 0),
      entryBinding(*item, entryLimit(*item)),
      entry(context, &entryBinding, false, false),
      item_(item),
      owner_(owner),
      binding(*this, *this, item) {
  if (withCaption) {
    caption = std::make_unique<TextWidget>(context, kSettingCaptionSlot);
    caption->setMode(kTextCutOff);
    caption->setSizePolicy({4, 3});
    addChild(caption.get());
    caption->updateVisibility();
    setFrame(&entry_row::kCaptionRowFrame);
  }
  addChild(&entry);
  entry.updateVisibility();
  binding.attach();
}

TextSettingEntry::~TextSettingEntry() {
  binding.detach();
  if (caption) removeChild(caption.get(), true);
  caption.reset();
  removeChild(&entry, true);
}

Parameter* TextSettingEntry::parameter() { return textItem(item_); }

void TextSettingEntry::setKeypad(NumericKeypad* keypad) { entry.keyboard = keypad; }

void TextSettingEntry::refreshCaption() {
  if (!caption || item_ == nullptr) return;
  fitTextToParam(*caption, *item_);
}

void TextSettingEntry::refreshText() {
  if (textItem(item_) == nullptr) return;
  // An open edit keeps what the user is typing.
  if (entry.editing) return;
  // A web request's pass may be rewriting the text meanwhile: it is copied
  // under the pass lock. A busy lock leaves the text shown as it was and
  // asks for the refresh again at a later frame (a read beside the pass's
  // write could show half of each).
  std::string value;
  if (!item_->readBesidePasses([&] { value = entryBinding.editText(); })) return;
  std::u32string text;
  utf8ToUtf32String(text, value.c_str());
  entry.setText(text);
}

bool TextSettingEntry::ownerGreyed() const { return entry_row::ownerGreyed(item_, owner_); }

void TextSettingEntry::refreshActive() {
  if (item_ != nullptr)
    entry_row::refreshActive(*this, entry, caption.get(), *item_, owner_, editableSetting != 0);
}

void TextSettingEntry::setEditable(bool editable) {
  editableSetting = editable ? 1 : 0;
  entry_row::setEditable(*this, entry, caption.get(), editable, item_);
}

void TextSettingEntry::setStateFlags(uint64_t mask, bool on) {
  entry_row::setStateFlags(*this, entry, caption.get(), mask, on, ownerGreyed());
}

void TextSettingEntry::refreshSearch(const std::u32string& text, bool hit) {
  entry_row::refreshSearch(*this, entry, caption.get(), text, hit);
}

}  // namespace quillon
