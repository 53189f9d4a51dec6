// DynamicsEngine: the compressor and limiter engine that every dynamics stage
// runs (AGC, single-band, low-level boost, microphone, multiband bands and the
// BS.412 controller).
//
// One 64-byte aligned object; nothing inside is allocated separately. Per
// band and channel arrays are indexed 2*band + channel; two-channel sample
// arrays hold channel c at float c * kChannelStride. Per-block buffers (band gain
// curves, detectors, work buffers) are borrowed from the running thread's
// scratch pool for one block.
//
// Threads: one thread drives an engine at a time, except that the multiband
// stage runs channel 0 and channel 1 of its band engines at the same time.
// Every array a kernel or the band stages write during the channel work is
// therefore per channel - including gateReleaseFactor, bandSettle, gateHoldA
// and gateHoldB, which hold one entry per band and channel (2*band + ch), so
// the two channel threads never write the same entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/fft_block.h"
#include "dsp/processing_block.h"
#include "dynamics/band_meters.h"
#include "dynamics/band_state.h"
#include "dynamics/channel_finish.h"
#include "dynamics/kernel.h"
#include "dynamics/settings.h"

namespace quillon {

struct FrameGeometry;

inline constexpr int kMaxFrame = kChannelStride;  // a frame fills one channel area at most
inline constexpr int kMaxDynamicsBlock = 4096;    // the largest transform block
inline constexpr int kHistoryMax = 512;
// One position entry per history step, and the two past the last step that
// the table's extrapolation and interpolation read.
inline constexpr int kPositionTableSize = kHistoryMax + 2;
inline constexpr int kGainTableSize = 2050;
// (gain[i], gain[i + 1], feedback gain[i], feedback gain[i + 1]) for every
// position a lookup reads, i = 0 .. kGainTableSize - 2.
inline constexpr int kGainQuadFloats = 4 * (kGainTableSize - 1);
inline constexpr int kLogTableSize = 2048;
// A log table row repeats its last entry, so the top index interpolates to
// the saturated value.
inline constexpr int kLogTableRow = kLogTableSize + 1;
inline constexpr int kPowerTableSize = 258;
inline constexpr int kCeilingTableSize = 514;
inline constexpr int kMaxRmsHalfWidth = 2112;
inline constexpr int kMaxLimitRamp = 1920;
// The longest ramp, one block of full speed after it, and slack.
inline constexpr int kLimitRampSize = kMaxLimitRamp + kMaxDynamicsBlock + 32;

// A band's level after a reset, and the lowest level a kernel restarts from
// when the stored level is out of range.
inline constexpr float kBandLevelStart = 4096.0f;

// The process-wide unity gain buffer: kMaxFrame floats of 1.0, read by kernels
// whose caller passed no gain input. A constant, made before the program
// runs: no engine writes it while another engine's kernels read it.
extern const float* const unityGainBuffer;

// Scratch buffers of the running thread. The engine claims its per-block
// buffers through this (the toolkit's claim_ss / release_ss rule).
struct DynamicsScratch {
  void* pool;
  float* (*claim)(void* pool);
  void (*release)(void* pool, float** slot);  // sets *slot to null
};

// What the engine reads of the block's frame geometry and its frame object.
struct DynamicsFrame {
  int frameSize;  // N
  int frameHop;   // t (overlap of consecutive frames)
  int order;      // transform order: blockSize = 1 << order
  float sampleRate;
  uint8_t hopOverHalf;           // t > N/2
  const float* synthesisWindow;  // w  (N)
  const float* tailWindow;       // w2 (N)
  const float* excessWindow;     // w3 (N)
  const float* overHalfWindow;   // w4 (N)
  const float* frameWindow;      // overlap weights and gain curve window (N)
  float rmsNormAll;
  float rmsNormTail;
  DynamicsScratch scratch;
};

// The engine's fields (the base part is the ProcessingBlock).
struct DynamicsEngineData {
  float ownerExponent;

  // --- configuration block (settings update) ------------------------
  int hopIndex;
  float bandWeight[kDynamicsBands];
  float bandWeightInverse[kDynamicsBands];
  float bandLevelFloor[kDynamicsBands];
  float bandLevelFloor2[kDynamicsBands];
  float bandLevelParam[kDynamicsBands];
  float bandAuxLevel[kDynamicsBands];
  float adaptiveLevelStep[kDynamicsBands];
  float relativeReleaseStep[kDynamicsBands];
  float bandSpeedScale[kDynamicsBands];
  float gatedReleaseCoef[kDynamicsBands];
  float bandSettleInit[kDynamicsBands];
  float attackStep[kDynamicsBands];
  float attackStepInverse[kDynamicsBands];
  float attackDecay[kDynamicsBands];
  float expReleaseLevel[kDynamicsBands];
  float releaseStep[kDynamicsBands];
  float releaseDecay[kDynamicsBands];
  float compensatedRelease[kDynamicsBands];
  float bandHoldInit[kDynamicsBands];
  float bandHoldInit2[kDynamicsBands];
  float ceilingRef;
  int bandCountA;     // speed bands (1, 3 or 5)
  int bandCountB;     // the jump-protection band pair (0 or 2)
  uint8_t extraBand;  // the extra band of the jump protection
  // Sudden jump protection through the extra band: linear minimum threshold,
  // full-to-minimum threshold ratio, level boost, engagement step, pair mix.
  float extraMinThreshold, extraFullRatio, extraLevelBoost, extraStep, extraMix;
  int rmsMs;
  int ceilingKind;
  uint8_t foldBands;
  std::atomic<uint8_t> hasGainIn;  // written by both channel threads
  uint8_t symmetricOn;
  uint8_t gateInUse;

  // Engine constants (settings update, constants and tables).
  float makeupSlope;
  float feedbackAmount;
  float thresholdLevel;
  float peakExcessLimit;
  float limitLevel;
  float attackSpeedFactor;
  float releaseSpeedFactor;
  int32_t kernelOptions;  // copy of the settings' release type
  float gateStopLevel;
  float gateRangeInverse;
  float linearReleaseShare;
  float peakModeFactor;
  float attackStartFactor;
  float peakBlendA, peakBlendB;
  float releaseCompensationFactor;
  float attackOil, releaseOil;
  float attackOilRate, attackOilRateSq, releaseOilRate, releaseOilRateSq;
  float windowHalfLifeFactor, windowRiseFactor, windowFallFactor;
  float jumpScale;
  float attackSlowdownFactor;
  float kneeFactor;  // kf

  // Family-A constants.
  float adaptiveRise, adaptiveRate, adaptiveDecay;
  uint8_t adaptiveRiseOn;
  float adaptiveLevel;
  float gainTableScale;
  float gateMixRise, gateMixStart;
  float denseExcess, denseTarget;
  int32_t windowShapeSign;
  uint8_t windowShapeU;
  float adaptiveGateDepth;
  uint8_t softGateOn;
  float dynamicGateFreeze, dynamicGateSlow;
  uint8_t gateLevelOn;
  float inputGateLow, inputGateHigh;
  float dropLevelEnd, dropLevelStart;
  float dropSpeedupFactor;
  float riseCeiling;
  float gainFloor;
  uint8_t peakLimitOn;
  float peakLimitLevel, peakLimitLevelSq;
  float adaptiveAttackMs;
  float peakLimitAttackFactor;
  float transitionRate;
  float adaptiveReleaseSpeed;
  float adaptiveSquaring;
  float exponentialRelease;
  uint8_t progressiveReleaseOn;
  float detectSpeed;
  float transitionCoef[4];
  float transitionRise;
  float gainPeakDecay, blockMinRise, blockMinAverageCoef, densityPeakDecay, densityAverageCoef;
  float windowCentre;
  float windowCentreCut;
  // Multiband inputs of the family-A drop factor (construction value 1.0).
  float dropLinkLevel[2];
  float dropLinkScale;
  // The band's share of a keyed multiband stage's envelope speed: the
  // centre speed band's release coefficient per sample, set with the band
  // constants of every recompute.
  float keyRate = 0.0f;

  // --- state banks --------------------------------------------------
  BandState bandState[kDynamicsBands * 2];
  BandState bandStateRestart[kDynamicsBands * 2];

  // --- stage fields -------------------------------------------------
  std::atomic<float> adaptiveDropFactor[2];
  float stageFloatsA[3];
  int stageCounter;
  // Set by the owning stage: scale of the threshold and stop levels, scale
  // of the ceiling and limit levels, dB added to the jump level boost, and
  // the AGC stage's threshold scale.
  float ownerLevelScale, ownerLimitScale, ownerJumpBoostDb;
  uint8_t secondOfPair;
  float ownerAgcThresholdScale;
  uint8_t ownerFlag1, ownerFlag2;
  int quality;
  float stageFloatsB[4];
  float outputGain;
  float stageFloat8192;
  float sidechainLowCutHz;
  uint8_t recomputePending;
  uint8_t familyA;
  int adaptiveNodeChoice;
  uint8_t adaptivePeakLimitOn;
  uint8_t limiterOn;

  float bandLevelRef[kDynamicsBands * 2];
  float bandHopGain[kDynamicsBands * 2];

  // Channel holds and meters (read by the owner's meter pass).
  float holdA1[2], holdA2[2];
  std::atomic<float> holdA3[2];
  std::atomic<uint8_t> holdA3Fresh[2];
  std::atomic<float> gateState[2], gateStateCopy[2];
  std::atomic<uint8_t> gateStateReset[2];
  std::atomic<float> holdB1[2], holdB2[2];
  std::atomic<uint8_t> holdBFresh[2];
  std::atomic<float> holdC[2];
  std::atomic<uint8_t> holdCFresh[2];
  // Family-A per-channel state.
  int32_t adaptiveBlockCount[2];  // a block counter, masked with 15
  float adaptiveBlockMin[2], densityAttackBoost[2], densityWindowScale[2];

  float bandLevelRefRestart[kDynamicsBands * 2];
  float postGain[2];
  int stageCounterB;

  // --- frame cache --------------------------------------------------
  const float* synthesisWindow;
  const float* tailWindow;
  const float* excessWindow;
  const float* overHalfWindow;
  const float* frameWindow;
  float rmsNormAll, rmsNormTail;
  int frameSize, frameHop;
  uint8_t hopOverHalf;
  DynamicsScratch scratch;
  uint8_t altGainActive[2];
  uint8_t stageResetPair[2];

  // --- per-block buffers --------------------------------------------
  float* bandGain[kDynamicsBands];
  alignas(64) float smoothedGain[2 * kMaxFrame];
  float* smoothedGain2;  // smoothed gain of the second band output
  float* workBufferA;
  float* workBufferB;
  float* detector;
  float* detector2;
  float* altGain;
  float* altSmoothedGain;

  // --- per band and channel block values (see the note at the top) ----
  float gateHoldA[kDynamicsBands * 2];
  float gateHoldB[kDynamicsBands * 2];
  float gateReleaseFactor[kDynamicsBands * 2];
  float bandSettle[kDynamicsBands * 2];

  // --- stage tables -------------------------------------------------
  alignas(64) float positionGain[kPositionTableSize];
  alignas(64) float positionExponent[kPositionTableSize];
  alignas(64) float adaptiveGainTable[kGainTableSize];
  alignas(64) float adaptiveGainTableFb[kGainTableSize];
  // Both tables' neighbours side by side for 32-bit ARM's lanes, and whether
  // they are in the lanes' range (gainQuadsInLaneRange): kept by whatever
  // writes the two tables.
  alignas(64) float adaptiveGainQuads[kGainQuadFloats];
  uint8_t gainQuadsReady;
  alignas(64) float ceilingTable[kCeilingTableSize];
  alignas(64) float bandLogTable[kDynamicsBands][kLogTableRow];
  float releaseRatio[kDynamicsBands];
  alignas(64) float releasePowerTable[kDynamicsBands][kPowerTableSize];
  int limitSpeedLength;
  alignas(64) float limitSpeedRamp[2][kLimitRampSize];

  // Keys of the cached tables.
  float positionKey[9];
  float ceilingKey[4];
  float releaseSpeedKey[3];
  float logTableKey[kDynamicsBands][6];
  float powerTableKey[kDynamicsBands];
  int rememberedBandCount;
  int limitRampKey[2];

  // Sidechain weighting.
  float sidechainRate;
  uint8_t sidechainHead, sidechainBass, sidechainEqActive;
  int32_t sidechainCounters[2];
  int sidechainBlockSize;
  uint8_t forceDesign;
  alignas(64) float sidechainWeights[kMaxFrame / 2 + 1];
  float sidechainResponse[kMaxFrame / 2 + 1];  // equaliser, dB per bin

  // Detector windows.
  alignas(64) float decimatedWindow[kMaxFrame];
  float decimatedWindowLast;
  int decimatedWindowShift;
  alignas(64) float rmsTimeWeights[kMaxFrame];
  alignas(64) float rmsKernel[2 * kMaxRmsHalfWidth + 1];
  alignas(64) float rmsNorm[kMaxFrame];
  int rmsHalfWidth;
  uint8_t rmsOn;
  float rmsWidth;
  uint8_t windowsChanged;
  int windowFrameSize, windowHop, windowShift;

  // Detector overlap memory (per channel).
  alignas(64) float detectorOverlap[2][kMaxFrame];
  int detectorOverlapLen[2];
  int detectorOverlapLenCopy[2];

  // Band tracking.
  float bandLevelParamSeen[kDynamicsBands * 2];
  uint8_t bandActive[kDynamicsBands * 2];

  // Channel finishing: the histogram of the applied gain, the peak limiter
  // with its per-frame gain and detector rows, and the gain readout (the
  // smallest gain of the frame's middle, or of the limiter in mode 3).
  GainHistogram gainHistogram;
  // Kept by the multiband stage whose extra band this engine runs; the
  // histogram of the meter is gainHistogram.
  ExtraBandMeters extraMeters;
  PeakLimiter peakLimiter;
  float gainReadout[2];
  alignas(64) float limiterGain[kMaxFrame];
  alignas(64) float limiterDetector[kMaxFrame + 8];
  // The detector's unwindowed level of the frame per channel, kept for the
  // hold-release limiter (written only while it is on), whether this
  // frame's is there and up to which sample it is the signal's (past it
  // only a lower bound).
  alignas(64) float limiterLevel[2][kMaxFrame];
  uint8_t limiterLevelFresh[2];
  int limiterTrusted[2];

  // Per-channel results of the kernel step; extraCount0 and extraCount1 are
  // how far the first and second band of the jump pair have engaged.
  float midGainRatio[2], ceilingRatio[2], extraCount0[2], extraCount1[2];

  int mode;
  int historyLength;
  float historyLengthF;
  alignas(64) float gainCurve[kMaxFrame];
  const float* analysisWindow;
  uint8_t lowLatency;
  uint8_t reducedRate;
  int rateFactor;
  int rateShift;
  float rateFactorInverse;
  uint8_t freshStart;
  int stageInts[2];
  float stageFloatsC[3][2];
  float ceilingMin[2], uncappedMin[2], altBlend[2], altBlendNext[2];
  float gainExponent;
  DynamicsSettings* settings;
  float makeupGain;
  DynamicsSettings settingsCopy;
  DynamicsBandSettings bandSettingsCopy;

  // Owner controls at the last recompute.
  float ownerExponentCopy, ownerAgcThresholdScaleCopy, ownerLevelScaleCopy, ownerLimitScaleCopy,
      ownerJumpBoostDbCopy;
  uint8_t secondOfPairCopy, ownerFlag1Copy, ownerFlag2Copy;
  int qualityCopy;
};

class DynamicsEngine : public ProcessingBlock, public DynamicsEngineData {
 public:
  // `storageZeroed`: the engine is built in storage known to be all zero
  // bytes (createDynamicsEngine's), which is then not cleared again.
  DynamicsEngine(DynamicsSettings* settings, uint8_t lowLatency, int historyLength,
                 bool storageZeroed = false);
  void reset() override;

  // Block entry of the single-engine stages, on the toolkit's geometry.
  void process(const FftWorkspace* workspace, const FrameGeometry* geometry, float* samples,
               int channels, uint8_t* direction);
  void updateSettings(const FftWorkspace* workspace, const FrameGeometry* geometry);
  void computeGainCurve(const FrameGeometry* geometry, float exponent);
  void setGainExponent(const FrameGeometry* geometry, float exponent);

  // The same steps on an engine-side view of the frame (tests, benches).
  void process(const FftWorkspace* workspace, const DynamicsFrame& frame, float* samples,
               int channels, uint8_t* direction);

  void updateSettings(const FftWorkspace* workspace, const DynamicsFrame& frame);
  void preBandStage(float* samples, float* detectorOut, int ch);
  void runBandKernels(const float* p, const float* q, int ch, float scale, const float* gainIn,
                      int start, int end);
  void bandStep(int ch);
  void bandStepAlt(int ch, bool secondBand);
  void postBandStage(float* gain, int channels, bool linkCentre, bool fullRate);
  // postBandStage in two steps, for callers that link the points on more
  // than one thread: the head (the mid/side step over every point, the
  // centre gains) first, then the channel separation and link of points
  // [from, to) of a two-channel curve, each point on its own, so that any
  // division into ranges gives the same bits. postBandPoints: the curve's
  // points.
  void postBandHead(float* gain, int channels, bool linkCentre, bool fullRate);
  void linkChannelPoints(float* gain, int from, int to) const;
  int postBandPoints(bool fullRate) const;
  // Finishes one channel of the frame: gain curve times the output gain,
  // the peak limiter when it is on, the gain histogram.
  void computeBandGains(float* samples, int ch, bool mono, bool flag);
  void applyOutputGain(float* samples, int ch, bool singleChannel, bool flag) {
    computeBandGains(samples, ch, singleChannel, flag);
  }
  // The median of the channel's gain histogram (recomputed every ninth call).
  float gainMedian(int ch) { return historyMedian(gainHistogram, ch); }
  void applyBandStep(const float* source, float* destination, int ch, int halfWidth);
  void trackBandParameters(int ch);
  void updateDropProtection(const float* detectorIn, int n, int ch);
  void computeGainCurve(const DynamicsFrame* frame, float exponent);
  void setGainExponent(const DynamicsFrame* frame, float exponent);
  void releaseWorkBuffers();
  void clearHistory();

 private:
  bool buffersComplete() const;
  void finishBlock(float* samples, bool matrix);
};

// runBandKernels(detector, detector2, ch, 1.0f, gainIns[i], start, end) of
// each of count independent engines (a multiband stage's bands): the
// one-band engines whose member has a lane form run their kernels side by
// side (kernels_be/kernel_be_lanes.h), with the same bits.
void runBandKernelsSideBySide(DynamicsEngine* const* engines, const float* const* gainIns,
                              int count, int ch, int start, int end);

// The engine's view of a toolkit frame geometry (windows, pool).
DynamicsFrame dynamicsFrameOf(const FrameGeometry& geometry);

// Allocates and constructs an engine (64-byte aligned, as every processing
// block); destroyDynamicsEngine deletes it.
DynamicsEngine* createDynamicsEngine(DynamicsSettings* settings, uint8_t lowLatency,
                                     int historyLength);
void destroyDynamicsEngine(DynamicsEngine* engine);

}  // namespace quillon
