#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "params/texts/translation.h"

namespace quillon {

class Parameter;

// Rounds half away from zero.
inline float roundHalfAway(float x) { return std::round(x); }

// The arithmetic between a value and a control position: a slider from 0
// to 1 divided into steps, dragging and stepping on a grid of units. Part
// of every numeric parameter, in front of its Parameter part.
class ValueFormatter {
 public:
  virtual ~ValueFormatter() = default;
  virtual bool styleBitA();
  virtual bool styleBitB();
  // Control position (0..1) of the value held in a variant.
  virtual float position(int32_t variant) = 0;
  // Steps over the whole control; 0 when it cannot be stepped.
  virtual float stepCount() = 0;
  virtual void computeUnits(int32_t* step, int32_t* drag, int32_t* page);
  virtual void dragTo(int32_t mode, float position) { dragTo(0, mode, position); }
  virtual void stepBy(int32_t count, int32_t mode) { stepBy(0, count, mode); }
  virtual void setFromPosition(int32_t view, float position) = 0;
  virtual void appendExtraValue(int16_t* out, int32_t& index);

  void dragTo(int32_t view, int32_t mode, float position);
  void stepBy(int32_t view, int32_t count, int32_t mode);
  bool offsetPosition(float delta, int32_t unit, float* newPosition);
  void appendPositions(int16_t* out, int32_t& index);
  void refreshUnits();

  float cachedStepCount = -1.0f;
  int32_t stepUnit = 1;
  int32_t dragUnit = 1;
  int32_t pageUnit = 10;
  Parameter* owner = nullptr;
};

// What widgets and web clients ask of a parameter shown as text: display
// and value texts, text entry, the marks of the stored variants with their
// resets, the alert flag and the records of the web protocol.
class ControlInterface {
 public:
  explicit ControlInterface(const char* format);
  virtual ~ControlInterface() = default;
  virtual const char* shortText(int32_t variant, int32_t* length);
  virtual const char* localDisplayText() { return displayText(0); }
  virtual const char* localValueText() { return is_password ? "" : valueText(0); }
  virtual bool styleBitA();
  virtual bool styleBitB();
  virtual bool showsDefaultMark();
  virtual bool differsFromDefault();
  virtual bool showsLoadedMark();
  virtual bool differsFromLoaded();
  virtual bool resetToDefault();
  virtual bool resetToLoaded();
  virtual bool setFromLocalText(const char* text, bool flag) { return setFromText(0, text, flag); }
  virtual void setAlert(bool on);
  virtual const char* utf8Text(const std::u32string& text);
  virtual void translateFormat(const TranslationTable& table);
  virtual bool updateTextWidth();
  virtual const char* displayText(int32_t view);
  virtual void appendExtraValue(int16_t* out, int32_t& index);
  virtual bool setFromText(int32_t view, const char* text, bool flag) = 0;
  virtual const char* valueText(int32_t view) = 0;

  void appendTexts(int32_t view, int16_t* out, int32_t& index);
  // Commands 98, 99 (resets) and 3 (text entry) of the web protocol.
  bool applyCommand(int32_t view, int32_t kind, const int32_t* words, int32_t count);
  bool applyTextCommand(int32_t view, const int32_t* words, int32_t count);
  // Words 3..9 of the control descriptor.
  void appendDescriptorTail(int16_t* out, int32_t& index);

  char displayFormat[48];
  char untranslatedFormat[48];
  int32_t valueWidth = -1;
  int32_t textWidth = -1;
  char shortTextBuffer[13] = {};
  uint8_t alert = 0;
  uint8_t is_password = 0;
  uint8_t store_password = 0;
  uint8_t supports_newline = 0;
  Parameter* owner = nullptr;
  Parameter* linked = nullptr;  // a linked text parameter (text classes)
};

// Appends a text as its length word and two bytes a word (first byte high).
void appendWordText(int16_t* out, int32_t& index, const char* text, int32_t maxLength);
// Appends an int32 as two words, low half first.
inline void appendInt32(int16_t* out, int32_t& index, int32_t value) {
  out[index++] = static_cast<int16_t>(value & 0xFFFF);
  out[index++] = static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
}

}  // namespace quillon
