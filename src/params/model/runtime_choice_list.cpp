/*
 * Creates every entry of a list up front and refills them in place, so later changes only rewrite
 * entries and move the count of current options.
 */
#include "params/model/runtime_choice_list.h"

#include <algorithm>
#include <cstring>

namespace quillon {

RuntimeChoiceEntry::RuntimeChoiceEntry(int32_t textLength)
    : OptionEntry(kNoOption, 0, 1),
      textLength(textLength),
      label(new char[textLength + 1]()),
      keyText(new char[textLength + 1]()) {}

int32_t RuntimeChoiceEntry::shownLength() const {
  return static_cast<int32_t>(strnlen(label.get(), static_cast<size_t>(textLength)));
}

void RuntimeChoiceEntry::set(int32_t newValue, const char* newKey, const char* newLabel,
                             int32_t newFlags, int32_t newShown) {
  value = newValue;
  flags = newFlags;
  shown = newShown;
  // strncpy adds no terminator when the text has textLength or more characters, so the next line
  // sets it: at length 16, a 20-character label keeps 16.
  std::strncpy(label.get(), newLabel, textLength);
  label[textLength] = '\0';
  std::strncpy(keyText.get(), newKey, textLength);
  keyText[textLength] = '\0';
}

RuntimeChoiceList::RuntimeChoiceList(int32_t capacity, int32_t textLength) {
  entries.reserve(capacity);
  for (int32_t i = 0; i < capacity; ++i) entries.emplace_back(textLength);
}

void RuntimeChoiceList::clear() {
  for (RuntimeChoiceEntry& e : entries) e.clear();
  filled = 0;
}

bool RuntimeChoiceList::append(int32_t value, const char* key, const char* label, int32_t flags,
                               int32_t shown) {
  if (filled >= entryLimit()) return false;
  entries[filled++].set(value, key, label, flags, shown);
  return true;
}

// Raising the count makes entries current again with what they last held; at capacity 16, -1
// becomes 0 and 20 becomes 16.
void RuntimeChoiceList::setCount(int32_t count) { filled = std::clamp(count, 0, entryLimit()); }

}  // namespace quillon
