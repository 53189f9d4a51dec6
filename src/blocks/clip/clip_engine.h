#pragma once

#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

class RfSpectrumAnalyzer;
struct FftWorkspace;

// Geometry every clip object starts with: 8,192-point frames, hop 1,024.
void setClipBaseGeometry(ProcessingBlock* block);
// Order, size 2^order, size mask, half size and half mask of a block.
void setClipOrder(ProcessingBlock* block, int32_t order);

// The engine buffer (one per engine, 162,880 bytes, owned by the clipper or
// by its FrameWork): running areas the main clip kernel carries from block
// to block, one set for the bass clip and one for the kicks. The engine
// clears them at reset; the rest of the buffer is the kernel's own.
constexpr int32_t kEngineBufferBytes = 162880;
struct EngineHistoryPass {
  enum : int32_t { kRing = 19200, kPoints = 560 };
  float store[kPoints];        // decimated envelope of the current frame
  float accumulator[kPoints];  // its un-windowed sum (long overlaps)
  float ring[kRing];           // delayed peak envelope, one value a sample
  int32_t position;            // write position in the ring
  float followers[4];          // the four peak followers
};
struct EngineHistory {
  EngineHistoryPass pass[2];  // bass, kicks
  float energy[32];           // root energy of the last 32 frames (kicks)
  int32_t energyIndex;
  float subBass[2];  // the last frame's weaker and stronger sub-bass polarity (0: none yet)
  float midFloor;    // the last frame's mid floor of core A's mid adaptation (0: none yet)
};
static_assert(sizeof(EngineHistory) <= kEngineBufferBytes);

// State every clip engine has; built alone it is the standalone engine of a
// standalone final clipper (the reference limiters run on it).
class ClipEngineBase : public ProcessingBlock {
 public:
  enum : int32_t {
    kLimitFrames = 134,
    kLimitFrameFloats = 544,
    kWindowFloats = 448,
    kAccumulatorFloats = 16392,
  };

  ClipEngineBase();
  // Zeroed storage (for ClipEngine too): the zero areas of both start at
  // zero without being written, so their pages stay unfaulted until used.
  static void* operator new(size_t size);
  static void operator delete(void* block);
  static void* operator new(size_t, void*) = delete;
  // Limit table all -1.0 (not computed), accumulators zero, then reset.
  void reset() override;

  // Three-pass limit of `signal` (N samples, in place) against `reference`
  // (N + 2 floats, overwritten by its spectrum): short frames of L points,
  // the whole block, short frames again. The whole block's limit of each
  // bin but DC is the largest reference magnitude of the bin and its
  // neighbours (without `harmonic`; with it, the reference's magnitudes
  // under their harmonic floor).
  void limitToReference(float* work, int32_t frameOrder, int32_t frameLength, float k1, float ratio,
                        float k2, int32_t overlap, bool harmonic, float* signal, float* reference,
                        bool build);

  // Limit spectrum of frame f: bins 0 .. L/2 as (v, v) pairs.
  float* limitFrame(int32_t f) { return limitTable + f * kLimitFrameFloats; }

  float limitTable[kLimitFrames * kLimitFrameFloats];
  float window[kWindowFloats];  // square roots of the analysis window
  float smoothMids;             // per-call copy of LdSmooW
  uint8_t limiterSwitch;        // limit instead of clip, this call
  int32_t index;
  float* stageBuffer;  // bound per call
  uint8_t byteArea[4104];
  float accumulator[kAccumulatorFloats];
  float secondAccumulator[kAccumulatorFloats];
};

// The parameter block the process step copies into each channel engine
// before every run (values after reset as given).
struct ClipEngineParams {
  float midBassClip = 1.0f;
  int32_t channelIndex = -1;
  int32_t cpuLimitLevel = 0;
  int32_t clipperMode = 0;
  uint8_t highsDistortionFlag = 0;
  uint8_t secondFlag = 1;
  int32_t strictness = 6;
  uint8_t dcLimiting = 0;
  float strongerClipping = 0.1f;
  uint8_t someShortcuts = 1;
  uint8_t oversamplingShortcuts = 1;
  float dirtyMids = 0.0f, dirtyBass = 0.0f, dirtyHighs = 0.0f;
  uint8_t protectTones = 1, onlyLoudHighs = 1, intermodulationProtection = 1;
  float bassThresholdLowering = 0.71f;
  uint8_t preBassOn = 0;
  float preBassFrom = 0.0f, preBassTo = 59.0f;
  float preBassClip = 1.0f;
  int32_t preBassStrictness = 1;
  uint8_t shapeSquared = 0, postBassOn = 0;
  float postBassFrom = 100.0f, postBassTo = 300.0f;
  float postBassClip = 0.88f;
  int32_t postBassStrictness = 1;
  float bassClipFrom = 150.0f, bassClipTo = 250.0f;
  uint8_t bassFlag = 0;
  float bassClip = 0.94f;
  float thresholdReductions[4] = {2.0f, 1.0f, 0.5f, 0.75f};
  float secondValue = 2.0f;
  float peakSteepness = 0.3f;
  float allowedHighsDistortion[2] = {0.0f, 0.1f};
  uint8_t asymmetricBass = 1;
  uint8_t smoothSlope = 1;
  int32_t oldGapMode = 2;
  uint8_t fullQuality = 0;
  float highsClip = 2.0f;
  float highsBand[2] = {3300.0f, 5500.0f};
  uint8_t oversampledHighs = 0;
  float midsClip = 0.0f;
  uint8_t qualityFlag = 0;
  uint8_t spikeRemoval = 0;
  float spikeValues[4] = {};
  float hardSpikeValues[2] = {};
  uint8_t midHighSpikeRemoval = 0;
  float midHighSpikeValues[4] = {};
  float midHighSpikeStrength = 0.0f;
  float sparkling[2] = {};
  float softFocus = 0.0f;
  uint8_t sparklingPartial = 1;
  float sparklingStrength = 1.0f;
  float suddenChanges = 0.0f;
  float bassShape[2] = {0.0f, 160.0f};
  float bassShapeBadness = 1.0f;
  float punchDuration = 0.04f;
  float bassKickRaise = 1.0f;
  float bassKickResponse[2] = {5.0f, 0.5f};
  float bandOffset = 0.0f;
  int32_t strictnessValues[2] = {4, 3};
  int32_t midsStrictness = 3;
  float highsPriority[2] = {0.05f, 0.05f};
  float timeSpreadAiry[4] = {0.35f, 0.35f, 1.0f, 1.0f};
  float airySensitivitySafety[2] = {1.0f, 1.0f};
  uint8_t preLimiterOn = 1;
  int32_t preLimiterBands = 8;
  float preLimiterLevels[2] = {1.0f, 1.0f};
  float preLimiterSmothering = 0.25f;
  uint8_t preLimiterFlags[4] = {};
  float preLimiterTones[2] = {};
  float ceiling[2] = {1.0f, 1.0f};
  float sloppy = 1.0f;
  uint8_t voice = 0, controlledDistortion = 0;
  float controlledDistortionValues[2] = {};
  uint8_t xylophoneFlags[2] = {};
  float controlledDistortionLevel = 0.0f;
  float* ownerCurve = nullptr;
  uint8_t flags[3] = {1, 0, 1};
  int32_t iterationCount = 20;
  uint8_t refinementFlags[3] = {0, 1, 0};
  int32_t limitFrequency = 0;
  uint8_t prioritiseLoud = 0;
  float* blendWeights = nullptr;
  uint8_t flagAfterPMid = 0;
  float limitInsteadValues[4] = {};
  float limitInsteadRelative = 0.0f;
  float bassDetectionFadeout = 0.0f;
  uint8_t limitInsteadLegacy = 0, firstPass = 0, midBassProtection = 0;
  int32_t post900Steps = 0;
  float midBassValue = 0.0f;
  uint8_t evenHarmonics = 0;
  float evenHarmonicsValues[4] = {};
  int32_t refinementOrder = 0, refinementSize = 0;
  const void* geometryWords[4] = {};
  uint8_t smoothHighsEarly = 0;
  int32_t gapStages = 2;
  uint8_t bandedMerge = 0;
  int32_t bassExtraStages = 2, rampStages = 2;
  float bassGapFrequency = 80.0f, bassGapThreshold = 4.0f;
  uint8_t preFilterOn = 0;
  float preFilterStrength = 0.0f;
  uint8_t preClipOn = 0;
  float preClipLevel = 0.0f;
  int32_t method = 2;
  uint8_t methodFlag = 0;
  float highsPriorityRatio = 0.0f;
  uint8_t legacyFlag = 0;
  float bandFrequencies[8] = {5800.0f, 5400.0f, 7000.0f, 7000.0f, 0.0f, 0.0f, 0.0f, 2600.0f};
  float* stageArea = nullptr;
  uint8_t curveFlags[2] = {};
  float curveShape = 0.0f;
  float curveValue = 0.0f;
  uint8_t legacyBassKiller = 0;
  float bassKiller[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  float bassKillerExtra[2] = {};
  float maximumRemoval = 1.0f;
  uint8_t compositeHighs = 1;
  float asymptoticThreshold = 0.0f;
  const void* geometryWord = nullptr;
};

// The gain limiter's settings and carried state (its step is part of the
// clip engine's kernels).
struct GainLimiterSettings {
  float bassHz = 150.0f;       // F: "Detect bass below"
  float attackMs = 2.0f;       // Ta: "Max limit attack"
  float releaseMs = 1000.0f;   // Tr: "Max limit release"
  float levelSlope = 0.5f;     // S: "Bass sensitivity"
  float levelOffset = 0.1f;    // O: "Relative attack/release times for no bass"
  float levelFallMs = 250.0f;  // Tf: "Bass detection fadeout"
  uint8_t speedTables = 0;     // "Legacy mode": speeds from the power tables
};

// State carried from call to call and block to block: the speed tables with
// their keys and 64 slots of held level and saved gain. The k-th call of a
// block meets what the k-th call of the previous block left (the driver
// sets the counter to 0 at each block start; calls from the 64th on share
// slot 63).
struct GainLimiterState {
  enum : int32_t { kSlots = 64, kTable = 257 };
  float attackTable[kTable] = {};
  float releaseTable[kTable] = {};
  float attackKey = -1.0f;
  float releaseKey = -1.0f;
  float heldLevel[kSlots] = {};
  float savedGain[kSlots] = {};
  int32_t counter = 0;
  GainLimiterState() {
    for (float& g : savedGain) g = 1.0f;
  }
};

// One channel's clip engine of an engine-bearing final clipper.
class ClipEngine : public ClipEngineBase {
 public:
  enum : int32_t {
    kSpectrumFloats = 4104,
    kBandFloats = 2056,
    kLimitRows = 22,
    kLimitRowFloats = 2080,
    kFrameFloats = 16392,
    kStageRows = 23,
  };

  // history: the engine's buffer pair {first, second}; second may be null.
  ClipEngine(float* historyFirst, float* historySecond);
  // Parameter block to its reset values and the running areas of both
  // history buffers (the second only when present) cleared.
  void reset() override;

  ClipEngineParams params;
  GainLimiterState limiter;
  float spectra[3][kSpectrumFloats];
  float bands[4][kBandFloats];  // the first three -1.0, the last zero
  float limitRows[kLimitRows * kLimitRowFloats];
  float frames[3][kFrameFloats];
  float* history[2];
  float* currentHistory;
  int32_t indexA = 0, indexB = 0, indexC = -1;
  uint8_t flagA = 1, flagB = 1;
  int32_t indexD = -1, indexE = 0;
  // The stage rows of the current call (its channel's row of each of the
  // call's stage buffers); null outside a call.
  float* stageRows[kStageRows] = {};
  // Block-order hand-off of the current call.
  void* frameWork = nullptr;
  int32_t lane = 0, waitMark = -1, setMark = -1, channel = 0;
};

// The worker part's parameter block (values after construction).
struct ClipWorkerParams {
  void* blockContext = nullptr;
  int32_t clipperMode = 0;
  uint8_t optionByte = 0;
  float strongerClipping = 0.1f;
  uint8_t intermodulationProtection = 1;
  uint8_t preBassOn = 0;
  float preBassFrom = 0.0f, preBassTo = 59.0f;
  float preBassClip = 0.1f;
  int32_t preBassStrictness = 1;
  uint8_t shapeSquared = 0, postBassOn = 0;
  float postBassFrom = 100.0f, postBassTo = 300.0f;
  float postBassClip = 0.89f;
  int32_t postBassStrictness = 1;
  float bassClipFrom = 150.0f, bassClipTo = 250.0f;
  uint8_t bassFlag = 0;
  float toneSmoothing = 0.0f;
  int32_t oldGapMode = 2;
  uint8_t fullQuality = 0;
  float highsClip = 2.0f;
  float highsBand[2] = {3300.0f, 5500.0f};
  uint8_t oversampledHighs = 0;
  float midsClip = 0.0f;
  uint8_t highsStricter = 0;
  uint8_t spikeRemoval = 0, midHighSpikeRemoval = 0;
  float spikeStrengths[2] = {};
  uint8_t compositeFlags[3] = {0, 1, 1};
  int32_t strictnessValues[2] = {4, 3};
  int32_t midsStrictness = 3;
  int32_t geometry[4] = {};
  uint8_t preLimiterOn = 0;
  int32_t preLimiterBands = 0;
  float preLimiterLevels[2] = {};
  uint8_t preLimiterFlags[4] = {};
  uint8_t smoothSlope = 0, voice = 0;
  int32_t gapStages = 3;
  int32_t bassExtraStages = 2, rampStages = 2;
  float bassGapFrequency = 80.0f, bassGapThreshold = 4.0f;
  uint8_t preFilterOn = 0;
  float preFilterStrength = 0.0f;
  uint8_t preClipOn = 0;
  float preClipLevel = 0.0f;
  float bandFrequencies[7] = {};
  uint8_t curveFlags[2] = {};
  float curveShape = 0.0f;
  float curveValue = 0.0f;
  uint8_t legacyBassKiller = 0;
  float bassKiller[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  float bassKillerExtra[2] = {};
  uint8_t evenHarmonics = 0;
  float evenHarmonicsNoneAbove = 0.0f;
  int32_t method = 0;
  uint8_t methodFlag = 0;
  float highsPriorityRatio = 0.0f;
  float* stageArea = nullptr;
  uint8_t efficiency = 1;
  int32_t upsampleQuality = 4;
  uint8_t prioritiseLoud = 0;
  float* blendWeights = nullptr;
  int32_t cpuLimitLevel = 0;
};

// State of the final clipper's worker half (the clip stages, job code of
// its owner plus one).
class ClipWorkerPart : public ProcessingBlock {
 public:
  enum : int32_t {
    kAnalysisBytes = 67712,
    kSignalFloats = 65664 / 4,
    kOversampledFloats = 262272 / 4,
    kSpectrumPairFloats = 34816 / 4,
    kOutputFloats = 528384 / 4,
    kDeadMarker = 0xDEAD,
  };

  ClipWorkerPart(int32_t jobCode, const FftWorkspace* first, const FftWorkspace* second);
  ~ClipWorkerPart() override;
  // Zeroed storage: the signal, spectrum and output areas start at zero
  // without being written, so their pages stay unfaulted until used.
  static void* operator new(size_t size);
  static void operator delete(void* block);
  static void* operator new(size_t, void*) = delete;
  ClipWorkerPart(const ClipWorkerPart&) = delete;
  ClipWorkerPart& operator=(const ClipWorkerPart&) = delete;
  // Working parameters to their defaults; the first-block byte cleared.
  void reset() override;

  int32_t jobCode;
  uint8_t active = 1;
  float midBassLevel = 1.0f;
  ClipWorkerParams params;
  // Per-call links the process step writes.
  const void* liveSettings = nullptr;
  void* chainSlot = nullptr;
  void* workspaceWord = nullptr;
  class ClipEngine* engines[2] = {};
  uint8_t flagBeforeSmallF = 0;
  uint8_t outputFlag = 0;
  float refinementLevel = 1.0f;
  int32_t lastIndex = -1;
  // The composite clip stages of its owner (built and owned by the chain
  // stage that owns the clipper; null: none).
  class ClipStageRunner* stages = nullptr;
  // The twin clip stages on the engines' frames (owned with the runner).
  class TwinClipStage* twin = nullptr;

  float* workBuffers[2];  // fftWorkSize() bytes each, null when that is 0
  RfSpectrumAnalyzer* analyzer;
  float* analysisBuffers[2];  // 67,712 bytes each
  float workSignals[2][kSignalFloats];
  float oversampledSignal[kOversampledFloats];
  float spectrumPairs[kSpectrumPairFloats];
  float outputPairs[kOutputFloats];
  float levelRanges[16][2];
  float tableA[64];
  int32_t tableB[16];
  float startLevels[2];
  int32_t hundred;
  uint32_t markers[2];
};

}  // namespace quillon
