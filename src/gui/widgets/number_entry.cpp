/*
 * Shows a decimal or hex parameter in a text entry with an optional caption, kept in step through
 * the listener binding. The constructor replaces three of the entry's message handlers with
 * wrappers, which run the original and then show the keypad if an edit is open; the editEnded
 * callback hides it again. The parameter's text is written back to the entry only while no edit is
 * open.
 */
#include "gui/widgets/number_entry.h"

#include <algorithm>

#include "gui/toolkit/numeric_keypad.h"
#include "gui/widgets/entry_row.h"
#include "params/objects/int_params.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kNumberCaptionSlot = 3;

PInt* numberItem(Parameter* p) {
  return p != nullptr && (p->kind == TYPE_DEC || p->kind == TYPE_HEX) ? static_cast<PInt*>(p)
                                                                      : nullptr;
}

}  // namespace

NumberEntry::NumberEntry(WidgetContext* context, PInt* item, Parameter* owner, bool withCaption)
    : BoxLayout(context, 0),
      entryBinding(*item, TextEntry::kEditBufferBytes - 1),
      entry(context, &entryBinding, false, false),
      item_(item),
      owner_(owner),
      binding(*this, *this, item) {
  if (withCaption) {
    caption = std::make_unique<TextWidget>(context, kNumberCaptionSlot);
    caption->setMode(kTextCutOff);
    caption->setSizePolicy({4, 3});
    addChild(caption.get());
    caption->updateVisibility();
    setFrame(&entry_row::kCaptionRowFrame);
  }
  addChild(&entry);
  entry.updateVisibility();
  entry.editEnded = [this] {
    // The keypad may have been pointed at another entry since, and then the end of this edit must
    // leave it alone.
    if (keypad != nullptr && keypad->target == &entry) {
      keypad->target = nullptr;
      keypad->setVisible(false);
    }
  };
  // The entry's own press, release and activation handlers run first; an
  // edit they opened then shows the keypad.
  const Msg codes[kWrappedCodes] = {Msg::LeftPress, Msg::LeftRelease, Msg::Return};
  for (int i = 0; i < kWrappedCodes; ++i) {
    MessageHandlerEntry* own =
        entry.handlers ? entry.handlers->find(static_cast<int>(codes[i])) : nullptr;
    if (own == nullptr) continue;
    // The original handler is saved before its slot is overwritten. The slot then points into
    // wrapped_, so this object must stay at its address while the entry handles messages.
    wrapped_[i] = Wrapped{this, own->handler};
    own->handler = MessageHandler{&wrapped_[i], &NumberEntry::afterEntryMessage};
  }
  binding.attach();
}

NumberEntry::~NumberEntry() {
  binding.detach();
  // The callback captures this object, so it is cleared before the parts are taken down. The
  // keypad is not owned and only loses its target.
  entry.editEnded = nullptr;
  if (keypad != nullptr && keypad->target == &entry) keypad->target = nullptr;
  if (caption) removeChild(caption.get(), true);
  caption.reset();
  removeChild(&entry, true);
}

Parameter* NumberEntry::parameter() { return numberItem(item_); }

void NumberEntry::setKeypad(NumericKeypad* pad) {
  keypad = pad;
  entry.keyboard = pad;
}

int NumberEntry::afterEntryMessage(void* data, void** slot) {
  auto* w = static_cast<Wrapped*>(data);
  // The original runs first because it may be what opens the edit tested below; its result is
  // passed on unchanged, or 0 when it has no function.
  const int result = w->original.function ? w->original.function(w->original.data, slot) : 0;
  NumberEntry& n = *w->self;
  if (n.keypad != nullptr && n.entry.editing && n.entry.editable) {
    n.keypad->target = &n.entry;
    n.keypad->setVisible(true);
  }
  return result;
}

void NumberEntry::refreshCaption() {
  if (!caption || item_ == nullptr) return;
  fitTextToParam(*caption, *item_);
}

void NumberEntry::refreshFormat() {
  if (numberItem(item_) == nullptr) return;
  // The width only grows: digits 6 and textWidth 8 ask for 8, and an entry already 10 wide keeps
  // 10.
  const int32_t width = std::max(item_->digits, item_->textWidth);
  if (width > entry.minChars) entry.setWidthChars(width, width);
  // An open edit keeps what the user is typing.
  if (entry.editing) return;
  std::u32string text;
  utf8ToUtf32String(text, entryBinding.editText().c_str());
  entry.setText(text);
}

bool NumberEntry::ownerGreyed() const { return entry_row::ownerGreyed(item_, owner_); }

void NumberEntry::refreshActive() {
  if (item_ != nullptr)
    entry_row::refreshActive(*this, entry, caption.get(), *item_, owner_, editableSetting != 0);
}

void NumberEntry::setEditable(bool editable) {
  // Remembered because refreshActive passes it on again when the item's enabled state changes
  // later.
  editableSetting = editable ? 1 : 0;
  entry_row::setEditable(*this, entry, caption.get(), editable, item_);
}

void NumberEntry::setStateFlags(uint64_t mask, bool on) {
  entry_row::setStateFlags(*this, entry, caption.get(), mask, on, ownerGreyed());
}

void NumberEntry::refreshSearch(const std::u32string& text, bool hit) {
  entry_row::refreshSearch(*this, entry, caption.get(), text, hit);
}

}  // namespace quillon
