#pragma once

// The drive step that opens one channel engine's work on a block: it copies
// the block and its unclipped reference in, transforms the block and builds
// every limit spectrum the clip passes keep the distortion under (the whole
// block's, the short frames', the 1,024-point frames'), with the weight
// tables, windows and factors they need. Where the "Extra loudness"
// allowances meet: dirty bass / mids / highs, tone protection, loud highs
// only, sparkling highs, soft focus, sudden changes, controlled distortion,
// bass shape and even harmonics.

#include <cstdint>

#include "clipper/engine/drive_tables.h"
#include "clipper/engine/frame_limits.h"
#include "clipper/engine/limit_spectra.h"

namespace quillon {
namespace clip {

// The engine's copy of the settings the drive step reads.
struct DriveSettings {
  int32_t clipperMode = 0;
  int32_t strictness = 6;
  uint8_t shortcuts = 0;
  float dirtyBass = 0.0f, dirtyMids = 0.0f, dirtyHighs = 0.0f;
  uint8_t protectTones = 1;
  uint8_t onlyLoudHighs = 0;
  uint8_t sparklingHighs = 0;
  float sparklingPunch = 0.0f;
  float highsBrilliance = 0.5f;
  float softFocus = 0.0f;
  float sparklingMultiplier = 0.0f;
  float suddenChanges = 0.0f;
  float bassShapeStrength = 0.0f, bassShapeMaxFrequency = 160.0f;
  float harmonicHoldRange = 0.0f;
  float airyHighsShort = 0.6f, airyHighsLong = 3.5f;
  float airyHighsSensitivity = 0.5f, airyHighsSafety = 1.0f;
  uint8_t controlledDistortion = 0;
  float imdSensitivity = 0.0f, imdThreshold = 0.0f;
  uint8_t imdSideSwitch = 0;
  const float* distortionCurve = nullptr;  // m + 1 values, 0 neutral
  uint8_t distortionCurveChanged = 0;
  uint8_t smallFilter1024 = 0;
  uint8_t evenHarmonics = 0;
  float evenUpTo = 0.0f, evenNoneAbove = 0.0f, evenGeneration = 0.0f, evenLimitEffect = 1.0f;
  int32_t stageOrder = 8;  // short frames of 2^stageOrder points
  int32_t windowOrder = 8;
  float bandGainInit = 1.0f;
  uint8_t bassSplit = 0;
  uint8_t cutoffSwitch = 0;
  int32_t cutoffFrequency = 0;
  uint8_t noisinessOff = 0;
  float prominenceWidth = 100.0f, prominenceRatio = 0.0f;
  const float* limitEnvelope = nullptr;  // n values, 1.0 = full scale
};

struct DriveResults {
  int32_t overlap1024 = 512;
  int32_t overlapN = 0;
  int32_t bandCount = 0;
  int32_t derivedCount = 0;
  float referenceEnergy = 1.0f;
};

// The factors handed to the frame analyses and the limit step.
struct DriveFactors {
  float weight = 1.0f;  // F3
  float spread = 0.0f;  // F2
  float floor = 1.0f;   // F1
  float highsShare = 0.0f;
  float noisiness = 1.0f;  // E
};

class DriveSection {
 public:
  enum : int32_t {
    kMaxBlock = 4096,
    kMaxBins = kMaxBlock / 2 + 1,
    kMaxShort = 512,
    kShortRows = 134,
    kShortStride = 544,
    kLongRows = 22,
    kLongStride = 2080,
  };

  // shortRows: kShortRows rows of kShortStride floats; longRows: kLongRows
  // of kLongStride.
  DriveSection(float* shortRows, float* longRows);

  // Runs the drive step on an n-point block (n a power of two, 256 to
  // 4,096, with its FFT set-up ready): spectrum (n + 2 floats) receives the
  // block's spectrum, forwardUnpacked's bits of the frame row, and keeps it
  // (the frame analyses work elsewhere); side, when
  // given, becomes a second limit spectrum from its own values. A rebuild of
  // the distortion tables clears s.distortionCurveChanged. Returns false (and
  // does nothing) for a size it cannot take.
  bool run(DriveSettings& s, int32_t n, float rate, float* spectrum, const float* frameSignal,
           const float* peakSignal, float* side, float* fftWork, DriveResults& results);

  DriveFactors factors;
  float bandGains[3] = {1.0f, 1.0f, 1.0f};
  float peakDensityFactor = 1.4142f;
  float transientGain = 1.0f;
  uint8_t coarseStepFlag = 0;
  float* shortFrameLimits;
  float* longFrameLimits;
  alignas(64) float workingFrame[kMaxBlock];
  // Where run() puts the block (and transforms it from): workingFrame
  // unless the owner gives its own working frame, which then needs no copy.
  float* frame = workingFrame;
  alignas(64) float referenceStore[kMaxBlock];
  alignas(64) float limitSpectrum[kMaxBlock + 4];
  float windowN[kMaxShort];
  float window1024[1024];
  float bandSectionWindow[4096];
  float bandWeightsBlock[kMaxBins], bandWeightsN[kMaxShort / 2 + 1], bandWeights1024[513];
  float transientGainTable[kMaxBins];
  float distortionBlock[kMaxBins], distortionN[kMaxShort / 2 + 1], distortion1024[513];
  float imdMeasure[kMaxBins];
  float bassShapeMask[kMaxBins];
  float magnitudes[kMaxBins];
  float prominence[kMaxBins];
  alignas(64) float peakSpectrum[kMaxBlock + 4];
  FloorBands floorBands;
  DistortionCache distortionCache;

 private:
  void buildWindows(int32_t N, int32_t overlapN, int32_t windowOrder);
  void buildWeights(const DriveSettings& s, int32_t n, float rate, int32_t N);
  float transientOvershoot(const DriveSettings& s, int32_t n, const float* peakSignal) const;
  float noisiness(const DriveSettings& s, int32_t n, float rate, const float* spectrum) const;

  int32_t windowKey_[3] = {-1, -1, -1};
  int32_t longWindowKey_[2] = {-1, -1};
  int32_t weightN_ = -1;
  float weightKey_[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  uint8_t weightSparkling_ = 0xFF;
};

// The transient test's window energies: for windows k < `windows` of 512
// samples from 256 k, se[k] = 0 + env^2 and sx[k] = 0 + (clamp(x, +-32768
// env) - x)^2 over the window, added in sample order (no envelope: 1).
void overshootSums(const float* env, const float* x, int32_t windows, float* se, float* sx);

}  // namespace clip
}  // namespace quillon
