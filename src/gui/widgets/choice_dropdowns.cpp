#include "gui/widgets/choice_dropdowns.h"
#include "gui/toolkit/gui_view.h"

#include <algorithm>
#include <cstring>

#include "gui/widgets/param_buttons.h"
#include "params/model/choice_item.h"
#include "params/objects/enum_param.h"
#include "params/objects/options_lock.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kResetMenuWebId = 25002;
// A value text longer than this counts as one more character.
constexpr size_t kLongValueBytes = 256;

PEnum* asChoice(Parameter* p) {
  return p != nullptr && p->kind == TYPE_ENUM ? static_cast<PEnum*>(p) : nullptr;
}

std::u32string wideOrEmpty(const char* utf8) {
  std::u32string text;
  if (utf8 != nullptr) utf8ToUtf32String(text, utf8);
  return text;
}

// The button's popup shows the parameter's rows. They are made when the
// binding attaches (its first data refresh), once.
void installRows(PopupButton& button, ChoiceRowList& rows) {
  button.popup.addChild(&rows);
  rows.updateVisibility();
  button.setList(&rows, &rows);
  button.refreshState();
}

void removeRows(PopupButton& button, ChoiceRowList& rows) {
  button.setList(nullptr, nullptr);
  button.popup.removeChild(&rows, true);
}

}  // namespace

bool isResetMenu(int32_t id) { return id == kResetMenuId || id == kResetMenuWebId; }

// --- ChoiceRowList ---

ChoiceRowList::ChoiceRowList(WidgetContext* context, ListOwner* owner, PEnum* item,
                             int16_t textStyle)
    : ListBox(context, owner, textStyle, false),
      item(item),
      markSelection(item != nullptr && !isResetMenu(item->id)) {
  markCommitted = markSelection;
}

TextItem* ChoiceRowList::rowFor(int32_t value) const {
  for (const auto& row : ownedItems)
    if (row->value == value) return row.get();
  return nullptr;
}

void ChoiceRowList::rebuildRows() {
  if (item == nullptr) return;
  // The device lists are refilled by the overseer at a card-library
  // restart: the rows are read from a whole list. A busy lock (a load
  // writing the values) keeps the rows as they are until a later frame.
  OptionsLock held(*item, OptionsLock::TryOnly{});
  if (held.busy()) {
    item->optionsChanged.put(kLocalView, 1);
    readAgainLater();
    return;
  }
  // Every row leaves the list; known rows are kept for reuse by value.
  select(nullptr, false, false);
  while (!column.children.empty()) column.removeChild(column.children.back(), true);
  items.clear();

  OptionList* options = item->optionList;
  const int32_t count = options != nullptr ? options->count() : 0;
  const bool none = item->keepUnknown != 0;
  if (count == 0 && !none) {
    // Nothing to list: only room for the value's text.
    const char* text = item->variantText(0, 5);
    const size_t bytes = text != nullptr ? std::strlen(text) : 0;
    const auto chars = static_cast<int32_t>(bytes > kLongValueBytes ? kLongValueBytes + 1
                                                                    : wideOrEmpty(text).size());
    if (chars > appliedChars) {
      appliedChars = chars;
      if (owner) owner->setMinimumChars(chars);
    }
    return;
  }
  auto place = [&](int32_t value, const char* label, bool shown) {
    const std::u32string text = wideOrEmpty(label);
    TextItem* row = rowFor(value);
    if (row != nullptr) {
      row->text.setText(text);
      appendItem(row);
    } else {
      row = addTextItem(text, value);
    }
    row->setAvailable(shown);
    applyStateBits(row->text, kStateGreyed, greyed != 0);
  };
  for (int32_t i = 0; i < count; ++i) {
    OptionEntry& option = options->item(i);
    place(option.value, option.shownText(), (option.shown & 0xFF) != 0);
  }
  if (none) place(kNoOption, item->notDetectedText, true);
  selectLiveValue();
}

void ChoiceRowList::readAgainLater() {
  item->valueChanged.put(kLocalView, 1);
  item->queueChange();
}

void ChoiceRowList::selectLiveValue() {
  if (item == nullptr) return;
  int32_t chosen = kNoOption;
  OptionsLock held(*item, OptionsLock::TryOnly{});
  if (held.busy()) {
    readAgainLater();
    return;
  }
  // A row picked while the lock was busy is sent first: the marks then
  // follow the value it set.
  if (pickWaiting) {
    pickWaiting = 0;
    item->setWithWarning(0, waitingPick);
  }
  OptionList* options = item->optionList;
  // A web request's pass may change the value meanwhile: the rows are
  // matched against one reading of it, the next change mark brings the next.
  const int32_t live = item->liveNow();
  if (options != nullptr && !item->keepUnknown && live != kNoOption) {
    const int32_t n = options->count();
    for (int32_t i = 0; i < n; ++i) {
      if (options->item(i).value == live) {
        chosen = live;
        break;
      }
    }
  }
  committedValue = chosen;
  hasCommitted = 1;
  if (markSelection) markValue(chosen);
}

bool ChoiceRowList::commitSelection() {
  if (!enabled || selected == nullptr || item == nullptr) return false;
  const int32_t value = selected->value;
  const bool changed = !hasCommitted || value != committedValue;
  committedValue = value;
  hasCommitted = 1;
  if (markSelection) markValue(value);
  if (owner && owner->isListOpen()) owner->closeList();
  // Sent even when unchanged: the parameter ignores an unchanged value. A
  // run-time list's value is set under the pass lock, which the window
  // only tries: busy, the pick waits for a later frame.
  OptionsLock held(*item, OptionsLock::TryOnly{});
  if (held.busy()) {
    pickWaiting = 1;
    waitingPick = value;
    readAgainLater();
    return changed;
  }
  pickWaiting = 0;
  item->setWithWarning(0, value);
  return changed;
}

void ChoiceRowList::refreshActive() {
  if (item == nullptr) return;
  greyed = !item->shownEnabled();
  applyStateBits(*this, kStateGreyed, greyed != 0);
  for (const auto& row : ownedItems) applyStateBits(row->text, kStateGreyed, greyed != 0);
}

void ChoiceRowList::setDisabledLook(bool editable) {
  applyStateBits(content, kStateDisabled, !editable);
  for (const auto& row : ownedItems) applyStateBits(row->text, kStateDisabled, !editable);
}

// --- ChoiceBinding ---

ChoiceBinding::ChoiceBinding(Widget& button, ChoiceRowList& rows, Parameter* parameter,
                             Parameter* owner)
    : button_(button),
      rows_(rows),
      item_(parameter),
      owner_(owner),
      binding(button, *this, parameter) {}

ChoiceBinding::~ChoiceBinding() { binding.detach(); }

Parameter* ChoiceBinding::parameter() { return asChoice(item_); }

void ChoiceBinding::refreshEnabled() {
  if (item_ == nullptr) return;
  const Parameter* source = owner_ != nullptr ? owner_ : item_;
  locked = !source->shownEnabled();
  applyStateBits(button_, kStateGreyed, !item_->shownEnabled());
  rows_.refreshActive();
}

// --- ChoiceIconButton ---

ChoiceIconButton::ChoiceIconButton(WidgetContext* context, Parameter* parameter, Parameter* owner,
                                   char32_t glyph, int32_t iconSlot)
    : DropDownButton(context, ButtonRecord{viewPopupLayer(context)}, {}, false, glyph, iconSlot),
      ChoiceBinding(*this, rows, parameter, owner),
      rows(context, this, asChoice(parameter)) {
  installRows(*this, rows);
  attach();
}

void ChoiceIconButton::setOpen(bool open) {
  if (open && locked) return;
  DropDownButton::setOpen(open);
}

ChoiceIconButton::~ChoiceIconButton() {
  binding.detach();
  removeRows(*this, rows);
}

void ChoiceIconButton::refreshEditable(bool editable) {
  applyStateBits(*this, kStateDisabled, !editable);
  applyStateBits(popup, kStateDisabled, !editable);
  if (iconLabel) applyStateBits(*iconLabel, kStateDisabled, !editable);
  rows.setDisabledLook(editable);
}

// --- EnumListChoice ---

EnumListChoice::EnumListChoice(WidgetContext* context, Parameter* parameter, Parameter* owner,
                               bool compact, int16_t textStyle)
    : SpinDropDown(context, ButtonRecord{viewPopupLayer(context)}, {}, textStyle),
      ChoiceBinding(*this, rows, parameter, owner),
      rows(context, this, asChoice(parameter), textStyle) {
  if (compact && textStyle == 0) valueText.setMode(kTextCutOffShort);
  valueText.setSizePolicy({4, valueText.sizePolicy.y});
  secondValueText.setSizePolicy({4, secondValueText.sizePolicy.y});
  if (!compact) {
    // The captions lead both faces: the value texts and glyphs follow them.
    const int32_t slot = fontSlotForTextStyle(textStyle);
    closedCaption = std::make_unique<TextWidget>(context, slot);
    openCaption = std::make_unique<TextWidget>(context, slot);
    for (TextWidget* caption : {closedCaption.get(), openCaption.get()})
      caption->setSizePolicy({0, caption->sizePolicy.y});
    removeChild(&downGlyph, true);
    removeChild(&valueText, true);
    for (Widget* part : {static_cast<Widget*>(closedCaption.get()),
                         static_cast<Widget*>(&valueText), static_cast<Widget*>(&downGlyph)}) {
      addChild(part);
      part->updateVisibility();
    }
    headerRow.removeChild(&upGlyph, true);
    headerRow.removeChild(&secondValueText, true);
    for (Widget* part : {static_cast<Widget*>(openCaption.get()),
                         static_cast<Widget*>(&secondValueText), static_cast<Widget*>(&upGlyph)}) {
      headerRow.addChild(part);
      part->updateVisibility();
    }
    label = closedCaption.get();
    secondLabel = openCaption.get();
  }
  // The parameter's rows replace the spin look's own list.
  setList(nullptr, nullptr);
  popup.removeChild(&choices, true);
  installRows(*this, rows);
  attach();
}

void EnumListChoice::setOpen(bool open) {
  if (open && locked) return;
  SpinDropDown::setOpen(open);
}

EnumListChoice::~EnumListChoice() {
  binding.detach();
  removeRows(*this, rows);
  label = nullptr;
  secondLabel = nullptr;
  if (closedCaption) removeChild(closedCaption.get(), true);
  if (openCaption) headerRow.removeChild(openCaption.get(), true);
}

void EnumListChoice::refreshCaption() {
  if (item_ == nullptr) return;
  for (TextWidget* caption : {closedCaption.get(), openCaption.get()})
    if (caption) fitTextToParam(*caption, *item_);
}

void EnumListChoice::refreshValue() {
  // The value's text of a run-time list is read under the pass lock too.
  if (item_ != nullptr && item_->kind == TYPE_ENUM) {
    OptionsLock held(*static_cast<PEnum*>(item_), OptionsLock::TryOnly{});
    if (held.busy()) {
      rows.readAgainLater();
      return;
    }
    // The pick first: the text then shows the value it set.
    rows.selectLiveValue();
    refreshValueText();
    return;
  }
  refreshValueText();
  rows.selectLiveValue();
}

void EnumListChoice::refreshValueText() {
  if (item_ == nullptr) return;
  const std::u32string text = wideOrEmpty(item_->variantText(0, 5));
  for (TextWidget* value : {&valueText, &secondValueText}) {
    if (value->text == text) continue;
    value->setText(text);
    value->requestRemeasure();
  }
}

void EnumListChoice::refreshEditable(bool editable) {
  applyStateBits(*this, kStateDisabled, !editable);
  rows.setDisabledLook(editable);
}

}  // namespace quillon
