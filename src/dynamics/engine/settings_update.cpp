// Settings update: frame refresh, sidechain weighting, change detection, the
// detector windows and the recompute of the engine's configuration.
#include <cmath>
#include <cstring>

#include "dsp/filter_design.h"
#include "dynamics/engine.h"
#include "dynamics/engine/update_terms.h"
#include "dynamics/numeric.h"

namespace quillon {

namespace {

// Piecewise-linear loudness weights of the detector: bass and head. Each
// segment starts at a frequency with a weight and a slope per Hz.
struct WeightSegment {
  // The weight is a linear factor at startHz, and the slope applies from there up to the next
  // segment's start.
  float startHz, weight, slopePerHz;
};

// Each slope leads to about the next weight: from 20 Hz, 0.3 + 0.01 * 10 gives the 0.4 listed at
// 30 Hz. A changed entry needs its neighbour's slope adjusted, or the curve jumps.
const WeightSegment kBassWeights[] = {
    {0, 0.175f, 0.005f},     {10, 0.225f, 0.0075f},   {20, 0.3f, 0.01f},     {30, 0.4f, 0.013f},
    {40, 0.53f, 0.0101f},    {50, 0.631f, 0.0093f},   {60, 0.724f, 0.0035f}, {80, 0.794f, 0.00335f},
    {100, 0.861f, 0.00105f}, {200, 0.966f, 0.00034f}, {300, 1.0f, 0.0f},
};

// Flat up to 500 Hz, then rising to 1.5849, about +4 dB, which holds from 5 kHz upwards.
const WeightSegment kHeadWeights[] = {
    {0, 1.0f, 0.0f},
    {500, 1.0f, 0.00013333333f},
    {800, 1.04f, 0.0002f},
    {1000, 1.08f, 0.00045f},
    {1400, 1.26f, 0.00023333334f},
    {2000, 1.42f, 0.00011f},
    {3000, 1.53f, 0.00002745f},
    {5000, 1.5849f, 0.0f},
};

template <int N>
float weightAt(const WeightSegment (&table)[N], float f) {
  // The search needs ascending start frequencies. It stops at the last segment, which therefore
  // covers everything above its start.
  int k = 0;
  while (k + 1 < N && f >= table[k + 1].startHz) ++k;
  return table[k].weight + table[k].slopePerHz * (f - table[k].startHz);
}

// The result is a power of two: quality 3 and 4 both give shift 3, one control point per 8
// samples, and 5 or more gives one per 16.
int qualityShift(int quality) {
  if (quality >= 5) return 4;
  if (quality >= 3) return 3;
  if (quality == 2) return 2;
  if (quality == 1) return 1;
  return 0;
}

// A nonzero forceAdaptive is returned unchanged, so the result is a flag to test for nonzero, not
// for 1. Otherwise compressor types 3 and 7 give 1, since masking out 4 turns 7 into 3.
uint8_t familyAOf(const DynamicsSettings& s) {
  if (s.forceAdaptive) return s.forceAdaptive;
  return (s.band->compressorType & ~4) == 3 ? 1 : 0;
}

}  // namespace

// Identity of the engine's sidechain design, by stage kind.
static int sidechainDesignId(const DynamicsEngine& e) {
  // The first matching stage kind wins, so the order of the tests matters. Low latency adds one to
  // each paired number, for example 173 and 174 for an AGC stage without fixed drive; the last
  // case has its own pair.
  const DynamicsSettings& s = *e.settings;
  const int base = e.lowLatency ? 1 : 0;
  if (s.boostStage) return base + (e.secondOfPair ? 169 : 171);
  if (s.agcStage) return base + (s.fixedDrive ? 175 : 173);
  if (s.secondBandOutput) return base + 177;
  if (s.stageKindE) return base + 179;
  return e.lowLatency ? 21 : 14;
}

// Sidechain weighting; true when it changed.
static bool refreshSidechain(DynamicsEngine& e) {
  const DynamicsBandSettings& band = *e.settings->band;
  const uint8_t head = band.bs1770Head || band.bs1770;
  const uint8_t bass = band.bs1770Bass || band.bs1770;
  FilterDesign* design = band.sidechainEq;
  // The equaliser counts as active only when it is switched on and a design exists. Without a
  // design both counters read as zero, so nothing is dereferenced.
  const uint8_t eq = band.sidechainEqOn && design;
  const int32_t counter0 = design ? design->changeCounter : 0;
  const int32_t counter1 = design ? design->sourceCounter : 0;
  // The counters count only while the equaliser is active, so edits to a switched-off design do
  // not force a recompute.
  bool changed = e.sampleRate != e.sidechainRate || head != e.sidechainHead ||
                 bass != e.sidechainBass || eq != e.sidechainEqActive ||
                 e.blockSize != e.sidechainBlockSize ||
                 (eq && (counter0 != e.sidechainCounters[0] || counter1 != e.sidechainCounters[1]));
  if (!changed) return false;
  e.sidechainRate = e.sampleRate;
  e.sidechainHead = head;
  e.sidechainBass = bass;
  e.sidechainEqActive = eq;
  e.sidechainCounters[0] = counter0;
  e.sidechainCounters[1] = counter1;
  e.sidechainBlockSize = e.blockSize;
  // The response must be refreshed before the loop below reads it. forceDesign does not start a
  // refresh by itself; it waits for one of the keys above to change and is then cleared.
  if (eq && e.blockSize <= kMaxFrame)
    design->update(e.blockSize, e.sidechainResponse, sidechainDesignId(e), e.forceDesign != 0,
                   e.sampleRate);
  e.forceDesign = 0;
  if (e.halfSize >= 0) {
    // The last bin is inclusive, so a half size of 512 fills 513 weights when kMaxFrame allows it.
    const int last = e.halfSize < kMaxFrame / 2 ? e.halfSize : kMaxFrame / 2;
    for (int i = 0; i <= last; ++i) {
      // Bin i lies at i * rate / block size: at 48 kHz and 1024 samples, bin 2 is 93.75 Hz, where
      // the bass weight is 0.794 + 0.00335 * 13.75, about 0.84.
      float f = float(i) * e.sampleRate / float(e.blockSize);
      float w = 1.0f;
      if (bass) w *= weightAt(kBassWeights, f);
      if (head) w *= weightAt(kHeadWeights, f);
      // The design's response is in dB and the weights are linear, so +6 dB multiplies the weight
      // by about 2.
      if (eq) w *= std::pow(10.0f, 0.05f * e.sidechainResponse[i]);
      e.sidechainWeights[i] = w;
    }
  }
  return true;
}

// Compares the live values with what the last recompute stored. A new input to the recompute must
// be added both here and in storeCopies, or its edits go unnoticed.
static bool settingsDiffer(const DynamicsEngine& e) {
  const DynamicsSettings& s = *e.settings;
  if (e.familyA != familyAOf(s)) return true;
  if (e.adaptiveNodeChoice != s.adaptivePeakMode || e.adaptivePeakLimitOn != s.adaptivePeakLimit)
    return true;
  if (dynamicsSettingsChanged(s, e.settingsCopy)) return true;
  if (std::memcmp(s.band, &e.bandSettingsCopy, kBandSettingsComparedBytes) != 0) return true;
  // These values live in the engine rather than in the settings, so the byte comparisons above
  // cannot see them.
  return e.ownerExponent != e.ownerExponentCopy ||
         e.ownerAgcThresholdScale != e.ownerAgcThresholdScaleCopy ||
         e.ownerLevelScale != e.ownerLevelScaleCopy || e.ownerLimitScale != e.ownerLimitScaleCopy ||
         e.ownerJumpBoostDb != e.ownerJumpBoostDbCopy || e.secondOfPair != e.secondOfPairCopy ||
         e.ownerFlag1 != e.ownerFlag1Copy || e.ownerFlag2 != e.ownerFlag2Copy ||
         e.quality != e.qualityCopy;
}

// Makes the blend prepared for this block current and clears the next one. It must run once per
// update: a second call would replace the current blend with zero. With altGainActive cleared,
// bandStep skips the alternative gain unless the flag is set again later in the block.
static void moveAltBlend(DynamicsEngine& e) {
  for (int c = 0; c < 2; ++c) {
    e.altBlend[c] = e.altBlendNext[c];
    e.altBlendNext[c] = 0.0f;
    e.stageResetPair[c] = 0;
    e.altGainActive[c] = 0;
  }
}

static void storeCopies(DynamicsEngine& e) {
  std::memcpy(static_cast<void*>(&e.settingsCopy), e.settings, sizeof(DynamicsSettings));
  // The copied settings still point to the live band, so the band needs its own copy to compare
  // against.
  std::memcpy(static_cast<void*>(&e.bandSettingsCopy), e.settings->band,
              sizeof(DynamicsBandSettings));
  e.ownerExponentCopy = e.ownerExponent;
  e.ownerAgcThresholdScaleCopy = e.ownerAgcThresholdScale;
  e.ownerLevelScaleCopy = e.ownerLevelScale;
  e.ownerLimitScaleCopy = e.ownerLimitScale;
  e.ownerJumpBoostDbCopy = e.ownerJumpBoostDb;
  e.secondOfPairCopy = e.secondOfPair;
  e.ownerFlag1Copy = e.ownerFlag1;
  e.ownerFlag2Copy = e.ownerFlag2;
  e.qualityCopy = e.quality;
  e.recomputePending = 0;
}

// Picks the shift from full rate to control rate: 4 means one point per 16 samples, 0 means full
// rate. It reads mode and rmsMs, so both must be set before the call.
static int controlRateShift(const DynamicsEngine& e, int qualityRateShift) {
  const DynamicsSettings& s = *e.settings;
  if (e.familyA)
    return (s.adaptivePeakMode == 0 && s.adaptivePeakLimit == 0) ? 4 : qualityRateShift;
  if ((s.lowCpu && (modeIsRms(e) || modeIsAveraging(e)) && e.mode != 10) || e.mode == 7) return 4;
  if (s.agcStage && e.rmsMs > 0) return s.legacyMode ? 0 : 4;
  return 0;
}

static void buildDecimatedWindow(DynamicsEngine& e, int shift) {
  const int n = e.frameSize;
  if (n <= 0 || !e.frameWindow) return;
  const float last = e.frameWindow[n - 1];
  // The window's last sample and the shift serve as the key for reuse, which saves summing an
  // unchanged window again.
  if (e.decimatedWindowLast == last && e.decimatedWindowShift == shift) return;
  e.decimatedWindowLast = last;
  e.decimatedWindowShift = shift;
  const int step = 1 << shift;
  for (int j = 0; j * step < n && j < kMaxFrame; ++j) {
    float sum = 0.0f;
    // Each point is the mean of one step of window samples: 1024 samples at shift 4 give 64
    // points, each averaging 16.
    for (int k = j * step; k < j * step + step && k < n; ++k) sum += e.frameWindow[k];
    e.decimatedWindow[j] = sum / float(step);
  }
}

static void buildTimeWeights(DynamicsEngine& e, int shift) {
  // Cleared on each call and set again only on a rebuild. buildRmsWindow may set it afterwards, so
  // it has to run second.
  e.windowsChanged = 0;
  if (e.frameSize == e.windowFrameSize && e.frameHop == e.windowHop && shift == e.windowShift)
    return;
  e.windowFrameSize = e.frameSize;
  e.windowHop = e.frameHop;
  e.windowShift = shift;
  e.windowsChanged = 1;
  const int n = e.frameSize >> shift;
  const int h = e.frameHop >> shift;
  // The overlap keeps weight 1 and the rest follows excessWindow. With frame 1024, hop 256 and
  // shift 4, n is 64, h is 16 and ov is 48, so points 48 to 63 read the window from sample 768 on.
  int ov = n - h;
  if (e.hopOverHalf && ov < h) ov = h;
  for (int j = 0; j < n && j < kMaxFrame; ++j)
    e.rmsTimeWeights[j] = j < ov ? 1.0f : e.excessWindow[j << shift];
}

static void buildRmsWindow(DynamicsEngine& e, int shift) {
  const DynamicsSettings& s = *e.settings;
  const bool on = modeIsRms(e) && !(s.agcStage && s.legacyMode);
  if (on && e.rmsMs > 0) {
    // Half the RMS length in samples. For 10 ms at 48 kHz that is 240, so l is 360; at shift 4, m
    // is 368, k is 22 and the width is 23, before any cap on k.
    float half = e.sampleRate * 0.0005f * float(e.rmsMs);
    if (half > float(e.blockSize)) half = float(e.blockSize);
    const int l = truncSatI32(half * 1.5f);
    const int m = l + ((1 << shift) >> 1);
    int k = (m - 1) >> shift;
    e.rmsOn = k > 0;
    if (k > kMaxRmsHalfWidth) k = kMaxRmsHalfWidth;
    e.rmsWidth = float(m) / float(1 << shift);
    if (k != e.rmsHalfWidth) {
      e.rmsHalfWidth = k;
      e.windowsChanged = 1;
      for (int d = -k; d <= k; ++d) {
        // A squared sine centred on d = 0, where it is 1. It would reach zero at d = rmsWidth,
        // just outside the kernel when k is not capped.
        float v = std::sin(3.14159265f * (0.5f + float(d) * 0.5f / e.rmsWidth));
        e.rmsKernel[k + d] = v * v;
      }
    }
  } else {
    e.rmsOn = 0;
    e.rmsWidth = 0.0f;
    if (e.rmsHalfWidth != 0) {
      e.rmsHalfWidth = 0;
      e.windowsChanged = 1;
    }
  }
  if (!e.rmsOn) return;
  const int n = e.frameSize >> shift;
  const int k = e.rmsHalfWidth;
  // Near the block's ends the kernel is cut to the points that exist, and each point has its own
  // sum. The reciprocal turns the weighted sum into a mean, so the edges are not pulled down by
  // missing neighbours.
  for (int i = 0; i < n && i < kMaxFrame; ++i) {
    const int lo = i < k ? i : k;
    const int hi = (n - 1 - i) < k ? (n - 1 - i) : k;
    float sum = 0.0f;
    for (int d = -lo; d <= hi; ++d) sum += e.rmsKernel[k + d] * e.rmsTimeWeights[i + d];
    e.rmsNorm[i] = 1.0f / sum;
  }
}

static void setSymmetric(DynamicsEngine& e) {
  // Legacy mode switches symmetric detection off only for AGC and boost stages; other stages
  // ignore it here.
  const DynamicsSettings& s = *e.settings;
  if (!modeIsSymmetric(e))
    e.symmetricOn = 0;
  else if (s.agcStage || s.boostStage)
    e.symmetricOn = uint8_t(1 - (s.legacyMode ? 1 : 0));
  else
    e.symmetricOn = 1;
}

// The finishing step's peak limiter follows the band's limiter: its switch
// (the band's limit level set, or the traditional limiter's offset), its
// kind from the limit type ("Normal" the hold-release limiter, "Legacy" the
// two-pass look-ahead one, "Follow RMS/Ratio" limits inside the gain curve
// and never here), the limit level as ceiling and as the traditional
// limiter's level, the limit speed as the time its gain takes to move (the
// same length as the limit-speed ramp of the engine constants) and the
// limit speed to the future as its release slow-down. No setting holds a
// side chain: that stays off.
static void configurePeakLimiter(DynamicsEngine& e) {
  const DynamicsSettings& s = *e.settings;
  PeakLimiter& p = e.peakLimiter;
  p.on = e.limiterOn;
  // A type outside the hold-release to program-dependent range leaves the finishing limiter
  // without a kind, even when its switch is on.
  p.mode = s.legacyLimiter >= kLimitHoldRelease && s.legacyLimiter <= kLimitProgramDependent
               ? s.legacyLimiter
               : kLimitNone;
  p.ceiling = e.ownerLimitScale * s.band->limit;
  p.limitLevel = s.band->limit;
  // A negative speed becomes 0, and a slow-down below 1 becomes 1, so the release is never made
  // faster here.
  p.lookAheadMs = s.limitSpeedMs > 0.0f ? s.limitSpeedMs : 0.0f;
  p.releaseSlowdown = s.limitSpeedFuture > 1.0f ? s.limitSpeedFuture : 1.0f;
}

// The recompute after the change check: the engine's configuration from the
// settings and the frame.
static void recompute(DynamicsEngine& e, const DynamicsFrame& frame, int qualityRateShift) {
  const DynamicsSettings& s = *e.settings;
  e.familyA = familyAOf(s);
  e.adaptiveNodeChoice = s.adaptivePeakMode;
  e.adaptivePeakLimitOn = s.adaptivePeakLimit;
  // Set before configurePeakLimiter, which copies it as the limiter's switch.
  e.limiterOn = s.legacyLimiter == kLimiterTraditional ? s.adaptiveLimiterOffset < 1024.0f
                                                       : s.band->limit < 2050000.0f;
  configurePeakLimiter(e);
  storeCopies(e);

  // The adaptive family always runs as mode 9, whatever the detection type, and its RMS length is
  // at least 1 ms. The shift below depends on both.
  e.mode = e.familyA ? 9 : s.band->detectionType;
  e.rmsMs = s.rmsSizeMs > (e.familyA ? 1 : 0) ? s.rmsSizeMs : (e.familyA ? 1 : 0);
  const int shift = controlRateShift(e, qualityRateShift);
  e.reducedRate = shift > 0;
  e.rateShift = shift;
  e.rateFactor = 1 << shift;
  e.rateFactorInverse = 1.0f / float(1 << shift);

  e.analysisWindow = shift > 0 ? e.decimatedWindow : e.frameWindow;
  e.computeGainCurve(&frame, e.gainExponent);
  e.hopOverHalf = frame.hopOverHalf;
  if (shift > 0) buildDecimatedWindow(e, shift);
  // The time weights come before the RMS window, whose normalisation sums them. They in turn need
  // hopOverHalf from this frame.
  buildTimeWeights(e, shift);
  buildRmsWindow(e, shift);
  setSymmetric(e);

  int hopIndex = e.frameSize - e.frameHop;
  // The index counts points at the processing rate: frame 1024 and hop 256 give 768, or 48 at
  // shift 4.
  if (e.reducedRate) hopIndex >>= e.rateShift;
  e.hopIndex = hopIndex;

  UpdateTerms t{};
  // The first call receives the terms as writable and the next two only read them, so it has to
  // come first.
  computeEngineConstants(e, t);
  computeBandConstants(e, t);
  computeLateConstants(e, t);
}

void DynamicsEngine::updateSettings(const FftWorkspace* workspace, const DynamicsFrame& frame) {
  if (workspace) FftBlock::bindChannelBuffers(this, workspace);
  synthesisWindow = frame.synthesisWindow;
  tailWindow = frame.tailWindow;
  excessWindow = frame.excessWindow;
  overHalfWindow = frame.overHalfWindow;
  frameWindow = frame.frameWindow;
  rmsNormAll = frame.rmsNormAll;
  rmsNormTail = frame.rmsNormTail;
  // Compared before the fields below are overwritten; afterwards the old geometry would be lost.
  const bool geometryChanged = !(frame.frameSize == frameSize && frame.frameHop == frameHop &&
                                 frame.sampleRate == sampleRate && frame.order == sizeLog2);
  frameSize = frame.frameSize;
  frameHop = frame.frameHop;
  sampleRate = frame.sampleRate;
  setSizeLog2(frame.order);

  // Called outside the condition below, because short-circuit evaluation could otherwise skip the
  // refresh.
  const bool sidechainChanged = refreshSidechain(*this);
  // The rate shift the quality setting allows the adaptive kernels.
  const int qualityRateShift = qualityShift(quality);

  bool changed = sidechainChanged || recomputePending || hopOverHalf != frame.hopOverHalf ||
                 settingsDiffer(*this);
  if (!changed) {
    moveAltBlend(*this);
    // At a reduced rate the decimated window is a derived copy, and a different last sample shows
    // that the frame's window no longer matches it.
    const bool windowMoved = reducedRate && frameSize > 0 && frameWindow &&
                             frameWindow[frameSize - 1] != decimatedWindowLast;
    if (geometryChanged || windowMoved) recompute(*this, frame, qualityRateShift);
  } else {
    moveAltBlend(*this);
    recompute(*this, frame, qualityRateShift);
  }

  // Both channels restart from the initial hold and settle values in each block, changed settings
  // or not. After a recompute, these are the values it left.
  for (int b = 0; b < kDynamicsBands; ++b)
    for (int c = 0; c < 2; ++c) {
      const int k = bandChannelIndex(b, c);
      gateHoldA[k] = bandHoldInit[b];
      gateHoldB[k] = bandHoldInit2[b];
      bandSettle[k] = bandSettleInit[b];
      gateReleaseFactor[k] = 1.0f;
    }

  scratch = frame.scratch;
  float** claims[] = {&detector,      &workBufferB, &detector2,   &altGain,    &altSmoothedGain,
                      &smoothedGain2, &workBufferA, &bandGain[0], &bandGain[1]};
  // Without a claim function the slots become null. process() claims the remaining bands, and
  // buffersComplete() then makes it skip the gain work if a buffer is absent.
  for (float** slot : claims) *slot = scratch.claim ? scratch.claim(scratch.pool) : nullptr;
}

}  // namespace quillon
