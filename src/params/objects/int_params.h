#pragma once

#include "params/objects/numeric.h"

namespace quillon {

// An integer slider with a typed-in value (counts, rates, sizes); the base
// of the decimal and hexadecimal entries and of the list manager.
class PInt : public NumericParameter<int64_t> {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Int;
  using ItemClassRoot = PInt;

  PInt(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
       int64_t minimum, int64_t maximum, int64_t fractionSpan, int64_t initial, const char* key,
       const TextPair* sectionNames, const TextPair* entryNames, const char* name,
       const char* format);

  // ValueFormatter
  float position(int32_t variant) override;
  float stepCount() override { return static_cast<float>(maximum - minimum); }
  void setFromPosition(int32_t view, float p) override;
  // ControlInterface
  bool setFromText(int32_t view, const char* text, bool flag) override;
  const char* valueText(int32_t view) override;
  // Parameter
  void finishConstruction() override { updateWidths(); }
  const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area) override;
  const char* liveValueText() override;
  float valueAsFloat(int32_t) override;
  void writeJson(RemoteRequest* request, std::string& reply) override;
  bool setValue(int64_t v) override;
  const char* formatValue(int32_t view, int64_t v) override;
  bool isOwnKind() override { return kind == 9 || kind == 21 || kind == 23 || kind == 25; }
  bool equals(int64_t a, int64_t b) override { return a == b; }
  void assign(int64_t* dst, int64_t v) override { storeValue(dst, v); }
  int64_t parseValue(const char* text) override;
  int64_t fromFloat(float f) override;
  bool setFromFloat(float f) override;
  bool validate(int64_t v) override { return v >= minimum && v <= maximum; }

  PInt* setMinimum(int64_t x);
  PInt* setDisplayOffset(int64_t offset);
  PInt* setDisplayFactor(int64_t factor);
  PInt* setHighSpecial(int64_t value, const char* text);
  // The bound a processing figure adds to what is shown and typed (shown =
  // value * factor + range); the value and its limits stay. Marks the views
  // only when the bound changes, so a pass that hands the same bound again
  // changes nothing. Returns whether it changed.
  bool setRange(int64_t range);
  int32_t maximumValue() const { return static_cast<int32_t>(maximum); }
  // The number of rows a list manager was configured with (its maximum;
  // the builder registered one set of row items per row).
  int32_t configWord() const { return maximumValue(); }
  // Reports that row `row` of a list manager holds an edit, so the row is
  // kept in use; nothing on a plain integer.
  virtual void countEvent(int64_t) {}
  int32_t liveValue32() { return static_cast<int32_t>(getValue(5)); }
  void updateWidths();

  int64_t minimum;
  int64_t maximum;
  int64_t fractionSpan;
  int64_t displayOffset = 0;
  int64_t displayFactor = 1;
  int32_t digits = 20;
  int64_t lowSpecialValue = INT64_MIN;
  int64_t highSpecialValue = INT64_MAX;
  const char* lowText = nullptr;
  const char* highText = nullptr;

 protected:
  int64_t shown(int64_t v) const { return v * displayFactor + displayOffset; }
  const char* specialTextOf(int64_t v) const;
};

// A decimal number entry of a fixed number of digits.
class PDec : public PInt {
 public:
  PDec(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t digits,
       int32_t initial, const char* key, const TextPair* sectionNames, const TextPair* entryNames,
       const char* name, const char* format);
  bool setFromText(int32_t view, const char* text, bool flag) override;
  const char* valueText(int32_t view) override;
  const char* liveValueText() override;
  bool isOwnKind() override { return kind == TYPE_DEC; }
};

// A hexadecimal entry of 1 to 16 digits: interface colours, masks, codes.
class PHex : public PInt {
 public:
  PHex(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t digits,
       int64_t initial, const char* key, const TextPair* sectionNames, const TextPair* entryNames,
       const char* name, const char* format, int16_t colorIndex);
  bool setFromText(int32_t view, const char* text, bool flag) override;
  const char* valueText(int32_t view) override;
  const char* liveValueText() override;
  int64_t parseValue(const char* text) override;
  void applyJson(RemoteRequest* request, const char* text) override;
  bool setFromFloat(float f) override;
  bool validate(int64_t v) override {
    return static_cast<uint64_t>(v) >= static_cast<uint64_t>(minimum) &&
           static_cast<uint64_t>(v) <= static_cast<uint64_t>(maximum);
  }
  bool isOwnKind() override { return kind == TYPE_HEX; }

  int16_t colorIndex;
};

}  // namespace quillon
