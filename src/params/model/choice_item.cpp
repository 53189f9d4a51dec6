/*
 * Keeps an option's label twice, once as the untranslated source and once in a fixed-size buffer
 * that construction and copying fill from the label and translate later overwrites in place.
 */
#include "params/model/choice_item.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

int32_t capacityForLabel(const std::string& label) {
  // A 20-byte label would give 60 and is raised to 128, a 60-byte label gives 180, and from 86
  // bytes on the result stays at 256.
  return std::clamp<int32_t>(static_cast<int32_t>(label.size()) * 3, 128, 256);
}

}  // namespace

ChoiceItem::ChoiceItem(int32_t value, const char* key, const char* label, int32_t flags,
                       int32_t shown)
    : OptionEntry(value, flags, shown), keyText(key), labelText(label) {
  resetTranslated();
}

ChoiceItem::ChoiceItem(const ChoiceItem& other)
    : OptionEntry(other.value, other.flags, other.shown),
      keyText(other.keyText),
      labelText(other.labelText) {
  resetTranslated();
}

ChoiceItem& ChoiceItem::operator=(const ChoiceItem& other) {
  if (this != &other) {
    value = other.value;
    flags = other.flags;
    shown = other.shown;
    keyText = other.keyText;
    labelText = other.labelText;
    resetTranslated();
  }
  return *this;
}

void ChoiceItem::resetTranslated() {
  translatedCapacity = capacityForLabel(labelText);
  translated = std::make_unique<char[]>(translatedCapacity + 1);
  std::memset(translated.get(), 0, translatedCapacity + 1);
  // strncpy writes no terminator when the label has translatedCapacity bytes or more; the extra
  // zeroed byte ends the text then, so a 300-byte label is cut to 256.
  std::strncpy(translated.get(), labelText.c_str(), translatedCapacity);
}

int32_t ChoiceItem::shownLength() const {
  return static_cast<int32_t>(strnlen(translated.get(), translatedCapacity));
}

void ChoiceItem::translate(const TranslationTable& table, bool translatable) {
  translateText(table, translated.get(), translatedCapacity + 1, labelText.c_str(), KEYMODE_NUMBERS,
                translatable);
}

void ChoiceItem::exportTranslation(FILE* file, ExportedKeys& exported, TranslationTable& table) {
  writeTranslationLines(file, exported, table, labelText.c_str(), KEYMODE_NUMBERS);
}

}  // namespace quillon
