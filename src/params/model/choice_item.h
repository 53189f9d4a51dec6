#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "params/texts/translation.h"

namespace quillon {

// One option of a choice parameter, whatever list it comes from. `PEnum`
// reads the three plain fields directly and the texts through the virtual
// interface.
class OptionEntry {
 public:
  OptionEntry(int32_t value, int32_t flags, int32_t shown)
      : value(value), flags(flags), shown(shown) {}
  virtual ~OptionEntry() = default;

  virtual int32_t shownLength() const = 0;
  // The text users see (translated where the entry translates).
  virtual const char* shownText() const = 0;
  // The text settings files store.
  virtual const char* key() const = 0;
  virtual void translate(const TranslationTable& table, bool translatable) = 0;
  virtual void exportTranslation(FILE* file, ExportedKeys& exported, TranslationTable& table) = 0;

  int32_t value;  // kNoOption marks an entry that holds no option
  int32_t flags;  // handed to web clients unchanged
  int32_t shown;  // low byte 0 hides the option
};

// The value that means "no option selected".
constexpr int32_t kNoOption = -9999;

// A list of options. Entries from count() up to entryLimit() are remembered
// entries that are no current option but are still found by value or key.
class OptionList {
 public:
  virtual ~OptionList() = default;
  virtual OptionEntry& item(int32_t index) = 0;
  virtual int32_t count() const = 0;
  virtual int32_t entryLimit() const = 0;
};

// The option record of the static lists and of question answers. The shown
// text is the translated label, held in a buffer sized from the label.
class ChoiceItem final : public OptionEntry {
 public:
  ChoiceItem(int32_t value, const char* key, const char* label, int32_t flags = 0,
             int32_t shown = 1);
  // A copy starts again from the English label (it loses a translation
  // until the next translate).
  ChoiceItem(const ChoiceItem& other);
  ChoiceItem& operator=(const ChoiceItem& other);
  ~ChoiceItem() override = default;

  int32_t shownLength() const override;
  const char* shownText() const override { return translated.get(); }
  const char* key() const override { return keyText.c_str(); }
  void translate(const TranslationTable& table, bool translatable) override;
  void exportTranslation(FILE* file, ExportedKeys& exported, TranslationTable& table) override;

  const std::string& label() const { return labelText; }
  int32_t capacity() const { return translatedCapacity; }

 private:
  void resetTranslated();

  // Three times the label length in bytes, clamped to 128..256.
  int32_t translatedCapacity = 0;
  std::unique_ptr<char[]> translated;  // translatedCapacity + 1 bytes
  std::string keyText;
  std::string labelText;
};

// A static option list: an array of items built once, living for the run.
class ChoiceList final : public OptionList {
 public:
  ChoiceList(ChoiceItem* items, int32_t count) : items(items), itemCount(count) {}
  template <int32_t N>
  explicit ChoiceList(ChoiceItem (&array)[N]) : items(array), itemCount(N) {}

  OptionEntry& item(int32_t index) override { return items[index]; }
  int32_t count() const override { return itemCount; }
  int32_t entryLimit() const override { return itemCount; }

 private:
  ChoiceItem* items;
  int32_t itemCount;
};

}  // namespace quillon
