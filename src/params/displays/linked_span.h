#pragma once

#include <cstdint>

#include "params/objects/valued.h"

namespace quillon {

// A stored time span (seconds) that displays share along a link chain: a
// linked display answers every value operation from the end of its chain,
// so zooming one zooms all. Parsed and control values are clamped into
// [low, high]; the control position is value / 1024.
class LinkedSpan : public ValuedParameter<float> {
 public:
  LinkedSpan(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t kind, float span,
             LinkedSpan* link, float low, float high, const char* name, const char* key,
             const TextPair* sections, const TextPair* entries);

  float getValue(int32_t variant) override;
  bool equals(float a, float b) override { return a == b; }
  void assign(float* dst, float v) override { storeValue(dst, v); }
  float parseValue(const char* text) override;
  float fromFloat(float position) override;
  float valueAsFloat(int32_t) override { return getValue(5) / 1024.0f; }
  const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area) override;

  LinkedSpan* master();
  // "Bypass is on" replaces the value text while the instance's bypass is
  // on and the display follows it.
  bool bypassShown() const { return affectedByBypass && bypass != nullptr && *bypass != 0; }

  LinkedSpan* link;
  float low;
  float high;
  const uint8_t* bypass = nullptr;
  bool affectedByBypass = false;
};

}  // namespace quillon
