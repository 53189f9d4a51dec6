#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/filter_design.h"

namespace quillon {

// A curve drawn by hand as the processing reads it: its points in dB
// (1,024 bytes), the change count of the curve it was copied from, and the
// level its owner sets (the per-frequency distortion curve's base). Plain
// data, so the record stays one block that copies and compares bytewise.
// The passes write it while processing threads read it: every field is
// stored atomically, the count last with release, so a reader that loads
// the count with acquire (`loadCount`) and sees it moved on reads points
// and level at least as new as that count, and never caches a count
// whose points it has not seen.
struct CurveBlock {
  float points[FilterDesign::kPoints];
  int32_t count;
  float level;

  // Stores the level; a different one bumps the count, so the processing
  // sees the curve changed.
  void setParameter(float value) {
    if (value == level) return;
    std::atomic_ref<float>(level).store(value, std::memory_order_relaxed);
    publishCount(count + 1);
  }

  // Stores the points, then the count that stands for them.
  void publish(const float* source, int32_t sourceCount) {
    for (int32_t i = 0; i < FilterDesign::kPoints; ++i)
      std::atomic_ref<float>(points[i]).store(source[i], std::memory_order_relaxed);
    publishCount(sourceCount);
  }

  void publishCount(int32_t value) {
    std::atomic_ref<int32_t>(count).store(value, std::memory_order_release);
  }

  // The count as a processing thread reads it, before the points.
  int32_t loadCount() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(count)).load(std::memory_order_acquire);
  }
};

// The curve items, each with a block of its own name in the record.
#define SETTINGS_CURVES(X)    \
  X(PARAM_phaseequalizer_peq) \
  X(PARAM_equalizer_peq)      \
  X(PARAM_Llb_peq)            \
  X(PARAM_Dualband_peq)       \
  X(PARAM_Singleband1_peq)    \
  X(PARAM_Singleband2_peq)    \
  X(PARAM_reverb_equalizer_peq) X(PARAM_korb_equalizer_peq) X(PARAM_Distortion_per)

// The processing settings record: one field per processing parameter,
// written only by the value passes and read by the processing code without
// a lock. The fields are declared once, as rows FIELD(type, name) of the
// list generated from the settings source table; the same list names them
// for the passes (processingSettingsFields).
//
// A field is named with its parameter's full identifier.
//
// The record starts with every byte zero, padding included, so records copy
// and compare bytewise; the fields below whose start differs name it. The
// fields carry no initialisers: thousands of generated ones would make one
// huge inline constructor that every file creating the record compiles
// again, and the hand-written ones take their start values from the same
// out-of-line constructor, after the zero fill.
struct ProcessingSettings {
  ProcessingSettings();

#define FIELD(type, name) type name;
#include "settings/settings_fields.inc"
#undef FIELD

  // The network interface each MPX-over-IP destination row sends on, as the
  // transport names it ("" lets the system choose).
  char tesselInterfaceName[100][65];
  // The MPX-over-IP rate limiter's shown offset, kept by the encoder.
  int64_t tesselRateLimiterOffset;
  // The FM output's calibration test that runs: its kind (0 none, 1
  // volume, 2..5 phase, -1 stereo) and its band (1..19) or stereo test
  // (-1..-3). At most one runs at a time.
  int32_t calibrationTestKind;
  int32_t calibrationTestIndex;
  // The FM output's diversity delay: on while asked for and the output
  // runs, and its part above zero in seconds (0 while dropped).
  uint8_t fmDiversityEnabled;
  float fmDiversityDelay;
  // The band count the current and adaptive AGC run with: the chosen one,
  // a negative choice running two bands. Starts at 2.
  int32_t agcBandsInUse;
  // What the passes exchange with a multiband compressor (0: compressor 1,
  // 1: compressor 2) besides its parameters' fields.
  struct MultibandExchange {
    // Display steps the compressor computes per band; the passes only read
    // them. 1 (the start) shows a value as it is.
    float densityFactor[9];
    float outputFactor[9];
    float attackResistanceFactor[9];
    float releaseResistanceFactor[9];
    // A band's release factor while a sudden drop is protected, derived by
    // the passes from the band's dynamic speed change, slow release and
    // sudden-drop speed-up. Starts at 1.
    float suddenDropRelease[9];
    // Set by the compressor when it has computed a new coupling matrix
    // into the coupling cells' fields; the first pass that sees it copies
    // the matrix into the rows in automatic mode and clears it.
    uint8_t couplingReset;
  };
  MultibandExchange multiband[2];
  // Display factors the microphone compressors compute; the passes only
  // read them. 1 (the start) shows a value as it is.
  struct MicrophoneFactors {
    float attackResistanceFactor[9];
    float releaseResistanceFactor[9];
    float densityFactor[9];
    float outputFactor[9];
    // The wideband compressor's.
    float widebandAttackResistanceFactor;
    float widebandReleaseResistanceFactor;
  };
  MicrophoneFactors microphone;
  // The highs effect's seven noise gates: the weight the processing keeps
  // for each (starts at 1), and the level the passes derive from the noise
  // level and the weight, which the gate opens at (starts at 0.1).
  float highsGateWeight[7];
  float highsGateLevel[7];
  // The display step Auto EQ computes for each band's output level; the
  // passes only read it. 1 (the start) shows a value as it is.
  float ncmeOutputStep[9];
  // The factors the single-band compressor computes for its attack and
  // release resistance, shown while their auto fix is on; the passes only
  // read them. Start at 1.
  float singlebandAttackResistanceFactor;
  float singlebandReleaseResistanceFactor;
  // The same two factors of the wideband compressor.
  float widebandAttackResistanceFactor;
  float widebandReleaseResistanceFactor;
  // The display factor the Bass EQ computes for each band's output mix;
  // the passes only read it. 1 (the start) shows a value as it is.
  float bassEqBandMix[9];
  // The levels the noise gates of the main and the microphone chain open
  // at per band, derived by the passes from the total noise removal and the
  // band's level, never below 0.1 (the start).
  float noiseGateLevel[7];
  float micNoiseGateLevel[7];
  // Whether each of the two microphones is mixed into the programme: its
  // switch while the microphone exists (one with the stereo downmix, else
  // the second input's channels). Kept by the value passes; 0 at start.
  uint8_t microphoneActive[2];
#define CURVE(name) CurveBlock name;
  SETTINGS_CURVES(CURVE)
#undef CURVE
};

// The 81 coupling cells of each multiband compressor are one 9 x 9 matrix,
// row-major, as the compressor reads them.
static_assert(offsetof(ProcessingSettings, PARAM_Multiband3_BandCouplingMatrix_9_9) -
                      offsetof(ProcessingSettings, PARAM_Multiband3_BandCouplingMatrix_1_1) ==
                  80 * sizeof(float),
              "coupling matrix of compressor 1 is not contiguous");
static_assert(offsetof(ProcessingSettings, PARAM_Multiband5_BandCouplingMatrix_9_9) -
                      offsetof(ProcessingSettings, PARAM_Multiband5_BandCouplingMatrix_1_1) ==
                  80 * sizeof(float),
              "coupling matrix of compressor 2 is not contiguous");

// Gives the multiband compressors' settings (and the AGC's speeds) their
// start values, inside their ranges; the constructor calls it.
void setMultibandStartValues(ProcessingSettings& settings);
// Gives the level settings shown in dB that nothing else sets their start
// values, inside their ranges; the constructor calls it.
void setLevelStartValues(ProcessingSettings& settings);

// Reads compressor `compressor`'s (1 or 2) coupling-reset request and
// clears it: true once per matrix the compressor publishes.
bool takeCouplingReset(ProcessingSettings& settings, int32_t compressor);

// Name and byte offset of one field of the record.
struct SettingsFieldInfo {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

// Every field of the record, in declaration order.
extern const SettingsFieldInfo processingSettingsFields[];
extern const uint32_t processingSettingsFieldCount;

// The passes write the record while the processing threads read it: every
// access to a numeric field from either side is one relaxed atomic access,
// so a value is never torn and the program has no data race. A change
// spread over several fields may still reach a block half-done.
template <typename T>
T loadSetting(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void storeSetting(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// A text field of `size` bytes, byte by byte the same way: a text read while
// it is being written may come out half old, half new (never unterminated),
// and is whole again at the next read.
inline void loadSettingText(const char* field, char* out, size_t size) {
  size_t i = 0;
  if (field != nullptr) {
    for (; i + 1 < size; ++i) {
      const char c = loadSetting(field[i]);
      if (c == '\0') break;
      out[i] = c;
    }
  }
  if (size > 0) out[i] = '\0';
}
inline void storeSettingText(char* field, size_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  size_t n = 0;
  while (text != nullptr && n + 1 < size && text[n] != '\0') ++n;
  for (size_t i = 0; i < size; ++i) storeSetting(field[i], i < n ? text[i] : '\0');
}

}  // namespace quillon
