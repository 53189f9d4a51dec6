#pragma once

#include <atomic>
#include <cfloat>

#include "params/objects/numeric.h"

namespace quillon {

class Tilt;

// Display precision: decimals and an optional rounding mode.
struct PrecisionCode {
  int32_t decimals;
  bool halfSteps;
  bool roundNice;
  bool roundSignificant;
};
PrecisionCode decodePrecision(int32_t code);

// "%g" of x without exponent: small numbers in full, large ones whole.
std::string plainNumberText(double x);

// A display transform value a settings pass writes while the window or a web
// reply formats the setting's text: one relaxed access each way (a text
// formatted with the value of the pass before is as good as one after it).
class SharedDisplayValue {
 public:
  SharedDisplayValue(float v) : v_(v) {}
  SharedDisplayValue(const SharedDisplayValue& o) : v_(o.v_.load(std::memory_order_relaxed)) {}
  SharedDisplayValue& operator=(const SharedDisplayValue& o) {
    v_.store(o.v_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  SharedDisplayValue& operator=(float v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator float() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<float> v_;
};

// A continuous setting shown as a slider with a typed-in value: range, the
// curve from value to slider position, steps, display transform, precision,
// special texts at either end and an optional linked display.
class PFloat : public NumericParameter<float> {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Float;
  using ItemClassRoot = PFloat;

  PFloat(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum, float maximum,
         float fractionSpan, float initial, float curve, float displayFactor, int32_t id,
         int32_t kind, int32_t precisionCode, const char* key, const TextPair* sectionNames,
         const TextPair* entryNames, const char* name, const char* format, uint8_t reversed,
         uint8_t reciprocal);

  // ValueFormatter
  float position(int32_t variant) override { return positionFromValue(getValue(variant)); }
  float stepCount() override;
  void computeUnits(int32_t* step, int32_t* drag, int32_t* page) override;
  void setFromPosition(int32_t view, float p) override;
  // ControlInterface
  bool setFromText(int32_t view, const char* text, bool flag) override;
  const char* valueText(int32_t view) override;
  // Parameter
  void finishConstruction() override { updateWidths(); }
  const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area) override;
  const char* liveValueText() override;
  float valueAsFloat(int32_t index) override;
  int applyFloatValue(int32_t index, float x) override {
    return ValuedParameter::applyFloatValue(index, x);
  }
  void writeJson(RemoteRequest* request, std::string& reply) override;
  bool setValue(float v) override;
  const char* formatValue(int32_t view, float v) override;
  bool isOwnKind() override { return kind == 15 || kind == 16 || kind == 17 || kind == 18; }
  bool equals(float a, float b) override { return a == b; }
  void assign(float* dst, float v) override { storeValue(dst, v); }
  float parseValue(const char* text) override;
  float fromFloat(float f) override;
  bool setFromFloat(float f) override;
  bool validate(float v) override;

  virtual float positionFromValue(float v);
  virtual float valueFromPosition(float p);
  // What a number read from a text becomes: a value the control cannot
  // show moves to the nearest end of the range; the states of the special
  // texts and the item's own defaults stay as they are.
  virtual float nearestShowable(float v) const;

 protected:
  // A special text's state or one of the item's defaults.
  bool keepsAsRead(float v) const;

 public:
  PFloat* setMinimum(float x);
  PFloat* setMaximum(float x);
  PFloat* setLowSpecial(const char* text, float value);
  PFloat* setHighSpecial(const char* text, float value);
  PFloat* setDisplayScale(float factor);
  PFloat* setDisplayOffset(float offset);
  bool isInRange();
  PFloat* setDefaultValue(float x);
  PFloat* linkDisplay(PFloat* b, PFloat* c, PFloat* a, float factorB, float factorC, bool divide);
  void updateWidths();

  float minimum;
  float maximum;
  float scaleMin;
  float scaleMax;
  float fractionSpan;
  float curve;
  float displayFactor;
  SharedDisplayValue displayScale = 1.0f;
  SharedDisplayValue displayOffset = 0.0f;
  uint8_t reversed;
  uint8_t reciprocal;
  uint8_t roundSignificant = 0;
  uint8_t roundNice = 0;
  uint8_t halfSteps = 0;
  int32_t decimals = 0;
  float stepsPerUnit = 1.0f;
  float lowSpecialValue = FLT_MIN;
  float highSpecialValue = FLT_MAX;
  float lowThreshold = FLT_MIN;
  float highThreshold = FLT_MAX;
  const char* lowText = nullptr;
  const char* highText = nullptr;
  uint8_t linkActive = 0;
  PFloat* linkB = nullptr;
  PFloat* linkC = nullptr;
  PFloat* linkA = nullptr;
  float linkFactorB = 0.0f;
  float linkFactorC = 0.0f;
  uint8_t linkDivide = 0;

 protected:
  float shown(float v) const { return v * displayFactor * displayScale + displayOffset; }
  float roundForDisplay(float v) const;
  // The special text of a value by threshold, low first; null when none.
  const char* specialTextOf(float v) const;
  // Special texts typed in: true with `*v` set when the text starts with one.
  bool specialFromText(const char* text, float* v) const;
  void markChanged() { markValueChangedAll(); }
};

// Post-processing of a printed display text: trailing zeros before '$',
// no signed zero, no ratio of exactly one.
void tidyDisplayText(char* text);

// A linear gain shown in dB on a logarithmic slider.
class PFloatDb : public PFloat {
 public:
  PFloatDb(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum, float maximum,
           float fractionSpan, float initial, float curve, float reference, float displayFactor,
           int32_t id, int32_t precisionCode, const char* key, const TextPair* sectionNames,
           const TextPair* entryNames, const char* name, const char* format);

  float stepCount() override;
  void computeUnits(int32_t* step, int32_t* drag, int32_t* page) override;
  float positionFromValue(float v) override;
  float valueFromPosition(float p) override;
  const char* formatValue(int32_t view, float v) override;
  const char* valueText(int32_t view) override;
  bool setFromText(int32_t view, const char* text, bool flag) override;
  float nearestShowable(float v) const override;

  uint8_t zeroIsMinimum = 0;
  float unityOffset = 0.0f;
  float reference;
  float log2Min = 0, log2Max = 0, log2ScaleMin = 0, log2ScaleMax = 0;
  uint8_t wholeDbScale = 0;

 private:
  void refreshLogs();
};

// Shows the value and a reference divided by it (time and frequency).
class PFloatInvDisp : public PFloat {
 public:
  PFloatInvDisp(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum,
                float maximum, float fractionSpan, float initial, float curve, float reference,
                float displayFactor, int32_t id, int32_t precisionCode, const char* key,
                const TextPair* sectionNames, const TextPair* entryNames, const char* name,
                const char* format);
  const char* formatValue(int32_t view, float v) override;
  float reference;
};

// A slider linear in the reciprocal of the value (ratios).
class PFloatRev : public PFloat {
 public:
  PFloatRev(Model* model, uint32_t visibilityMask, uint32_t editMask, float minimum, float maximum,
            float fractionSpan, float initial, float curve, float displayFactor, int32_t id,
            int32_t precisionCode, const char* key, const TextPair* sectionNames,
            const TextPair* entryNames, const char* name, const char* format);
  float positionFromValue(float v) override;
  float valueFromPosition(float p) override;
};

// A symmetric tilt time constant in seconds; magnitudes above 4.5 disable it.
class PTilt : public PFloat {
 public:
  PTilt(Model* model, uint32_t visibilityMask, uint32_t editMask, float bound, float fractionSpan,
        float initial, int32_t id, int32_t precisionCode, const char* key,
        const TextPair* sectionNames, const TextPair* entryNames, const char* name,
        const char* format, Tilt* tiltFilter = nullptr);
  float stepCount() override { return 10000.0f; }
  void computeUnits(int32_t* step, int32_t* drag, int32_t* page) override;
  float positionFromValue(float v) override;
  float valueFromPosition(float p) override;
  bool setValue(float v) override;
  const char* valueText(int32_t view) override;
  const char* formatValue(int32_t view, float v) override;

  Tilt* tiltFilter;
};

// Marks itself changed when the processing side reports a new FM-hiss
// measurement (a byte it clears).
class PFmHiss : public Parameter {
 public:
  PFmHiss(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
          uint8_t* newDataFlag)
      : Parameter(model, visibilityMask, editMask, id, TYPE_FMHISS, ""), newDataFlag(newDataFlag) {}
  void touchView(int32_t view) override;
  uint8_t* newDataFlag;
};

}  // namespace quillon
