/*
 * Creates and destroys the engine, sets its start state and computes the gain curve from the frame
 * window. Creation places the engine in zeroed storage; the constructor then calls reset() and
 * afterwards marks sizes and table keys as not yet set. reset() restores the running state of
 * bands and channels and flags a recompute, and can be called again on a live engine. The curve
 * depends on the stored gainExponent, where a negative value means unity. Work buffers go back
 * through the release callback in scratch.
 */
#include "dynamics/engine.h"

#include "dsp/aligned.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace quillon {

namespace {

// Filled at compile time, so the ones are in place before any dynamic initialisation runs. Reads
// through the shared pointer may cover at most kMaxFrame samples.
constexpr std::array<float, kMaxFrame> kUnityGains = [] {
  std::array<float, kMaxFrame> gains{};
  for (float& g : gains) g = 1.0f;
  return gains;
}();

}  // namespace

const float* const unityGainBuffer = kUnityGains.data();

// Pass storageZeroed as true only if the memory is already all zero, because the clearing is then
// skipped. The settings block is kept by pointer, not copied, so it must outlive the engine's use
// of it.
DynamicsEngine::DynamicsEngine(DynamicsSettings* settingsBlock, uint8_t lowLatencyPath,
                               int historyLen, bool storageZeroed) {
  // Configuration, stage tables and overlap memories start cleared.
  if (!storageZeroed)
    std::memset(static_cast<void*>(static_cast<DynamicsEngineData*>(this)), 0,
                sizeof(DynamicsEngineData));
  // The finishing step's records start from their own defaults (limiter
  // off, unity running gain, dither seed 1).
  new (&peakLimiter) PeakLimiter();
  // These objects must be constructed after the clearing above, which would otherwise wipe their
  // defaults.
  new (&gainHistogram) GainHistogram();
  new (&extraMeters) ExtraBandMeters();

  sampleRate = -1.0f;
  sizeLog2 = -1;
  workLength = 0;

  historyLength = historyLen > kHistoryMax ? kHistoryMax : historyLen;
  historyLengthF = float(historyLength);
  settings = settingsBlock;
  lowLatency = lowLatencyPath;

  // The engine's own part of reset() writes none of the sizes, keys and stage values set below, so
  // a later reset() doesn't return them to these values.
  reset();

  frameSize = -1;
  frameHop = -1;
  sidechainRate = -1.0f;
  sidechainBlockSize = -1;
  decimatedWindowLast = -1.0f;
  decimatedWindowShift = -1;
  windowFrameSize = windowHop = windowShift = -1;
  rmsHalfWidth = -1;
  rememberedBandCount = -1;
  limitRampKey[0] = limitRampKey[1] = -1;
  // Table keys start as NaN so that the first recompute builds every table.
  const float unset = std::nanf("");
  // NaN is unequal to every value, itself included, so a key needs no reserved number that a real
  // parameter might take.
  for (float& k : positionKey) k = unset;
  for (float& k : ceilingKey) k = unset;
  for (float& k : releaseSpeedKey) k = unset;
  for (int b = 0; b < kDynamicsBands; ++b) {
    for (float& k : logTableKey[b]) k = unset;
    powerTableKey[b] = -1.0f;
    releaseRatio[b] = 1.0f;
    for (int k = 0; k < kLogTableRow; ++k) bandLogTable[b][k] = 1.0f;
  }
  for (int c = 0; c < 2; ++c) {
    stageInts[c] = 15;
    for (int k = 0; k < 3; ++k) stageFloatsC[k][c] = 1.0f;
    dropLinkLevel[c] = 1.0f;
  }
  dropLinkScale = 1.0f;
  for (float& f : stageFloatsA) f = 1.0f;

  std::memset(static_cast<void*>(&settingsCopy), 0, sizeof(settingsCopy));
  std::memset(static_cast<void*>(&bandSettingsCopy), 0, sizeof(bandSettingsCopy));
  // Has to follow the memset, which would set the marker back to 0.
  settingsCopy.changeMarker = 1;

  outputGain = 1.0f;
  stageFloat8192 = 8192.0f;
  makeupGain = 1.0f;
  hopOverHalf = 0;
  foldBands = 0;
}

void DynamicsEngine::reset() {
  ProcessingBlock::reset();
  ownerExponent = 0.0f;
  freshStart = 1;
  // Must be set before computeGainCurve is called below: the negative value makes that call fill
  // the curve with ones and return before it touches the null frame.
  gainExponent = -1.0f;

  for (int b = 0; b < kDynamicsBands; ++b)
    for (int c = 0; c < 2; ++c) {
      int k = bandChannelIndex(b, c);
      setBandStateStart(bandState[k], 0, kBandKernelWords - 1);
      bandLevelRef[k] = kBandLevelStart;
      bandHopGain[k] = 1.0f;
    }
  // The words past kBandKernelWords are started for band 0 only, the band whose record the
  // family-A root uses.
  for (int c = 0; c < 2; ++c)
    setBandStateStart(bandState[bandChannelIndex(0, c)], kBandKernelWords, kBandStateWords - 1);

  for (int c = 0; c < 2; ++c) {
    adaptiveDropFactor[c] = 0.0f;
    holdA1[c] = holdA2[c] = 1.0f;
    holdA3[c] = 1.0f;
    gateState[c] = 0.0f;
    gateStateCopy[c] = 0.0f;
    holdB1[c] = 1.0f;
    holdB2[c] = 1.0f;
    holdC[c] = 0.0f;
    holdA3Fresh[c] = 0;
    gateStateReset[c] = 0;
    holdBFresh[c] = 0;
    holdCFresh[c] = 0;
    midGainRatio[c] = extraCount0[c] = extraCount1[c] = 1.0f;
    postGain[c] = 1.0f;
    altBlend[c] = altBlendNext[c] = 0.0f;
  }

  computeGainCurve(static_cast<const DynamicsFrame*>(nullptr), -1.0f);

  ownerLevelScale = ownerLimitScale = ownerAgcThresholdScale = 1.0f;
  ownerJumpBoostDb = 0.0f;
  secondOfPair = ownerFlag1 = ownerFlag2 = 0;
  stageCounter = stageCounterB = 1;
  for (float& f : stageFloatsB) f = 1.0f;
  reducedRate = 0;
  rateFactor = 1;
  rateShift = 0;
  rateFactorInverse = 1.0f;
  sidechainLowCutHz = 0.0f;

  clearHistory();

  // The family and node choices below fall back to 0, so the pending flag asks for them to be
  // worked out again from the settings.
  recomputePending = 1;
  familyA = 0;
  adaptiveNodeChoice = 0;
  adaptivePeakLimitOn = 0;
}

void DynamicsEngine::clearHistory() { gainHistogram.clear(); }

// Raises the window to the exponent, takes the running maximum from the frame's end backwards and
// maps it to sqrt(2 (max - base) / (peak - base)), cut at 1. The cut is reached halfway between
// base and peak. For powers 0.2, 1.0, 0.6, 0.1 the base is 0 and the scale 2, which gives 1, 1, 1
// and about 0.447.
void DynamicsEngine::computeGainCurve(const DynamicsFrame* frame, float exponent) {
  float* curve = gainCurve;
  // Tests the stored member, not the argument, and fills the whole array so that no entry depends
  // on the frame size.
  if (gainExponent < 0.0f) {
    for (int i = 0; i < kMaxFrame; ++i) curve[i] = 1.0f;
    return;
  }
  int n = frame->frameSize;
  // An empty frame leaves the previous curve as it is.
  if (n <= 0) return;
  if (n > kMaxFrame) n = kMaxFrame;
  const float* w = frame->frameWindow;
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) {
    curve[i] = std::pow(w[i], exponent);
    if (curve[i] > peak) peak = curve[i];
  }
  // Extends the line through the first two values one sample back, to where the window would
  // start, and stops at 0. A single sample is its own base, which makes the curve flat below.
  float base = n > 1 ? 2.0f * curve[0] - curve[1] : curve[0];
  if (base < 0.0f) base = 0.0f;
  // Equal values would make the scale's division one by zero.
  if (!(peak != base)) {
    // A flat window (exponent 0, for one): no shape to follow.
    for (int i = 0; i < kMaxFrame; ++i) curve[i] = 1.0f;
    return;
  }
  float scale = 2.0f / (peak - base);
  float runningMax = 0.0f;
  // Runs in place: each value enters the running maximum before it is overwritten.
  for (int i = n - 1; i >= 0; --i) {
    if (curve[i] > runningMax) runningMax = curve[i];
    float v = std::sqrt((runningMax - base) * scale);
    curve[i] = v < 1.0f ? v : 1.0f;
  }
  // Averages each control step into one value, also in place, since k >> rateShift is never above
  // k. With a factor of 4 and a shift of 2, samples 4 to 7 become entry 1. The factor must equal 1
  // << rateShift, and the second loop condition keeps the last group inside the array.
  if (reducedRate) {
    int f = rateFactor;
    for (int k = 0; k < n && k + f <= kMaxFrame; k += f) {
      float sum = 0.0f;
      for (int j = 0; j < f; ++j) sum += curve[k + j];
      curve[k >> rateShift] = sum / float(f);
    }
  }
}

// The member is stored first because computeGainCurve reads it. The frame may be null only for a
// negative exponent.
void DynamicsEngine::setGainExponent(const DynamicsFrame* frame, float exponent) {
  gainExponent = exponent;
  computeGainCurve(frame, exponent);
}

namespace {

// Clears the slot even if no callback is set, so releasing it again does nothing.
void releaseBuffer(DynamicsScratch& scratch, float** slot) {
  if (*slot && scratch.release) scratch.release(scratch.pool, slot);
  *slot = nullptr;
}

}  // namespace

void DynamicsEngine::releaseWorkBuffers() {
  releaseBuffer(scratch, &bandGain[0]);
  releaseBuffer(scratch, &bandGain[1]);
  float** order[] = {&workBufferA, &smoothedGain2, &altGain, &altSmoothedGain,
                     &detector2,   &workBufferB,   &detector};
  for (float** slot : order) releaseBuffer(scratch, slot);
}

// The caller owns the engine and gives it back through destroyDynamicsEngine.
DynamicsEngine* createDynamicsEngine(DynamicsSettings* settings, uint8_t lowLatency,
                                     int historyLength) {
  // Zeroed storage: an engine's arrays are sized for the largest frame and
  // band count, and the pages a smaller use never writes stay unresident
  // (the constructor's clearing would write them all).
  void* storage = alignedZeroedAllocOrDie(sizeof(DynamicsEngine), "DynamicsEngine");
  return new (storage) DynamicsEngine(settings, lowLatency, historyLength, true);
}

void destroyDynamicsEngine(DynamicsEngine* engine) { delete engine; }

}  // namespace quillon
