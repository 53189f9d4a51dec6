#pragma once

#include <memory>
#include <vector>

#include "params/model/choice_item.h"

namespace quillon {

// One entry of a run-time list: its texts are held inline, bounded by the
// list's text length, and are never translated (device names).
class RuntimeChoiceEntry final : public OptionEntry {
 public:
  explicit RuntimeChoiceEntry(int32_t textLength);
  int32_t shownLength() const override;
  const char* shownText() const override { return label.get(); }
  const char* key() const override { return keyText.get(); }
  void translate(const TranslationTable&, bool) override {}
  void exportTranslation(FILE*, ExportedKeys&, TranslationTable&) override {}

  // Stores the entry, cutting both texts to the list's text length.
  void set(int32_t value, const char* key, const char* label, int32_t flags, int32_t shown);
  void clear() { set(kNoOption, "", "", 0, 1); }

 private:
  int32_t textLength;
  std::unique_ptr<char[]> label;
  std::unique_ptr<char[]> keyText;
};

// A fixed-capacity option list filled at run time (sound cards, devices,
// output routes, reset scopes). Entries from count() up to the capacity keep
// what they last held: remembered entries that are no current option.
class RuntimeChoiceList final : public OptionList {
 public:
  RuntimeChoiceList(int32_t capacity, int32_t textLength);

  OptionEntry& item(int32_t index) override { return entries[index]; }
  int32_t count() const override { return filled; }
  int32_t entryLimit() const override { return static_cast<int32_t>(entries.size()); }

  // Empties every entry (value -9999) and the count.
  void clear();
  // Appends a current option; false when the list is full.
  bool append(int32_t value, const char* key, const char* label, int32_t flags = 0,
              int32_t shown = 1);
  RuntimeChoiceEntry& entry(int32_t index) { return entries[index]; }
  // Sets the number of current options (at most the capacity).
  void setCount(int32_t count);

 private:
  std::vector<RuntimeChoiceEntry> entries;
  int32_t filled = 0;
};

}  // namespace quillon
