#pragma once

#include <cstdint>

#include "dsp/filter_design.h"

// A curve drawn by hand as the processing reads it: its points in dB
// (1,024 bytes), the change count of the curve it was copied from, and the
// level its owner sets (the per-frequency distortion curve's base). Plain
// data, so the record stays one block that copies and compares bytewise.
struct CurveBlock {
  float points[FilterDesign::kPoints];
  int32_t count;
  float level;

  // Stores the level; a different one bumps the count, so the processing
  // sees the curve changed.
  void setParameter(float value) {
    if (value == level) return;
    level = value;
    ++count;
  }
};

// The curve items, each with a block of its own name in the record.
#define SETTINGS_CURVES(X)                                                                        \
  X(PARAM_phaseequalizer_peq) X(PARAM_equalizer_peq) X(PARAM_Llb_peq) X(PARAM_Dualband_peq)      \
  X(PARAM_Singleband1_peq) X(PARAM_Singleband2_peq) X(PARAM_reverb_equalizer_peq)                \
  X(PARAM_korb_equalizer_peq) X(PARAM_Distortion_per)

// The processing settings record: one field per processing parameter,
// written only by the value passes and read by the processing code without
// a lock. The fields are declared once, as rows FIELD(type, name) of the
// list generated from the settings source table; the same list names them
// for the passes (processingSettingsFields).
//
// A field is named with its parameter's full identifier.
struct ProcessingSettings {
#define FIELD(type, name) type name{};
#include "params/tree/settings_fields.inc"
#undef FIELD
#define CURVE(name) CurveBlock name{};
  SETTINGS_CURVES(CURVE)
#undef CURVE
};

// Name and byte offset of one field of the record.
struct SettingsFieldInfo {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

// Every field of the record, in declaration order.
extern const SettingsFieldInfo processingSettingsFields[];
extern const uint32_t processingSettingsFieldCount;
