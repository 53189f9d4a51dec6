// Band kernel selection: runs the kernels of every band of one channel over
// one sample range, then folds the bands, applies the sudden jump protection
// and the ceiling.
#include <cmath>

#include "dynamics/engine.h"
#include "dynamics/kernels_be/kernel_be_lanes.h"
#include "dynamics/numeric.h"

namespace quillon {

namespace {

// Computes one channel's gains over a range and gathers the bands into band 0's row.
// runBandKernels picks one B-E kernel for the engine, checks each band's state record and calls
// the kernel on it, while family A hands the whole range to its own kernel and stops there.
// finishBandKernels follows in a fixed order: fold, jump protection, ceiling, so each step sees
// the gains the one before left. Engines run side by side share kernel calls where their layouts
// match, then finish one by one. Ranges come in full-rate samples and are shifted down by the
// engine's rateShift.
int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Start record check of a B-E kernel: the shared words.
void repairKernelWords(BandState& s) {
  float* w = s.words();
  for (int k = 0; k < kBandKernelWords; ++k) w[k] = repairStateWord(w[k], bandStateStartValue(k));
}

// The attack limit counts as off from 49 up. An exponentialRelease of exactly 0 picks B or C, any
// other value D or E; within each pair the first is the one without an attack limit.
DynamicsKernel familyDispatcher(const DynamicsSettings& s) {
  bool unlimitedAttack = s.maxAttackSpeed >= 49.0f;
  if (s.exponentialRelease == 0.0f) return unlimitedAttack ? selectKernelB : selectKernelC;
  return unlimitedAttack ? selectKernelD : selectKernelE;
}

}  // namespace

// Fills the extra band's input from the windowed RMS of the detector.
static void fillExtraBandInput(const DynamicsEngine& e, const float* p, float* q, int start,
                               int end, int s, int n) {
  const float* w = e.analysisWindow;
  // A long range that starts at 0 splits at its middle, so a loud second half is measured on its
  // own: n = 4096 gives m = 2048 and c = 2049. Otherwise m = n, the second sum stays 0 and the
  // tail level simply becomes the overall one.
  int m = n, c = 1;
  if (start == 0 && end > 2048) {
    m = n >> 1;
    c = n - m + 1;
  }
  if (s >= n) return;
  float sum1 = 0.0f, sum2 = 0.0f;
  for (int i = s; i < m; ++i) {
    float v = w[i] * p[i];
    sum1 += v * v;
  }
  for (int i = m > s ? m : s; i < n; ++i) {
    float v = w[i] * p[i];
    sum2 += v * v;
  }
  float rmsTail = std::sqrt(sum2 / float(c));
  float rmsAll = std::sqrt((sum1 + sum2) / float(n - s + 1));
  if (start == 0) {
    rmsAll /= e.rmsNormAll;
    rmsTail /= e.rmsNormTail;
  }
  // Short ranges lose a factor of 0.88 for each limit they fit under: end = 512 fits 2048, 1024
  // and 512, so the level is scaled by about 0.68.
  if (end <= 2048)
    for (int limit = 2048; limit >= 128; limit >>= 1)
      if (end <= limit) rmsAll *= 0.88f;
  rmsTail = maxSelect(rmsTail, rmsAll);
  if (m >= s) {
    int last = m < n - 1 ? m : n - 1;
    for (int i = s; i <= last; ++i) q[i] = rmsAll;
    for (int i = last + 1; i < n; ++i) q[i] = rmsTail;
  } else {
    for (int i = s; i < n; ++i) q[i] = rmsTail;
  }
}

// Sudden jump protection: combines band 0 with the jump band pair and the
// extra band.
static void combineJumpBands(DynamicsEngine& e, int ch, int s, int n) {
  const DynamicsSettings& set = *e.settings;
  const int base = ch * kChannelStride;
  float* g0 = e.bandGain[0] + base;
  float* b0 = e.bandGain[e.bandCountA] + base;
  float* b1 = e.bandGain[e.bandCountA + 1] + base;
  const float* extra = e.bandGain[e.bandCountA + 2] + base;
  float minThreshold = e.extraMinThreshold;
  if (!set.legacyJumpWindow) minThreshold *= e.bandWeight[0];
  const float levelBoost = e.extraLevelBoost, fullRatio = e.extraFullRatio;
  const float step = e.extraStep, mix = e.extraMix;

  // Band 0's middle gain is read before the loop, which overwrites it in the agc stage; the ratio
  // stored at the end compares the two.
  const int mid = (s + n) / 2;
  const float g = g0[mid];
  if (s < n) {
    const float x = extra[n - 1];
    for (int i = s; i < n; ++i) {
      b1[i] = maxSelect(0.5f * b1[i], b0[i]);
      b0[i] = maxSelect(b0[i], x);
      b1[i] = maxSelect(b1[i], x);
    }
  }
  float c0 = repairStateWord(e.extraCount0[ch], 1.0f);
  float c1 = repairStateWord(e.extraCount1[ch], 1.0f);
  for (int i = s; i < n; ++i) {
    const float gi = g0[i], bi0 = b0[i], bi1 = b1[i];
    float r = minSelect(minThreshold * bi1 / gi, 1.0f);
    if (levelBoost * bi0 >= gi) c0 = minSelect(c0 + step, 1.0f);
    if (levelBoost * bi1 >= gi) c1 = minSelect(c1 + step, 1.0f);
    // The limit is 0 at r = 1 / fullRatio and 1 at r = 1; with fullRatio 4, r = 0.5 gives 0.333.
    // The counts drop to it at once but climb back only by step, so recovery is gradual.
    float lim = maxSelect(fullRatio * r - 1.0f, 0.0f) / (fullRatio - 1.0f);
    c0 = minSelect(c0, lim);
    c1 = minSelect(c1, lim);
    float t = (1.0f - mix) * levelBoost * bi1 + mix * levelBoost * bi0;
    float w = (1.0f - mix) * c1 + mix * c0;
    // A weight of 1 keeps gi and a weight of 0 takes the jump gain t; the cap at gi means the
    // protection can lower the gain but not raise it.
    float v = minSelect((1.0f - w) * t + w * gi, gi);
    if (!set.agcStage)
      b0[i] = v / gi;
    else
      g0[i] = v;
    // The counts are stored as they stand at hopIndex, not at the range's end. If this range
    // doesn't contain it, the stored pair stays as it was.
    if (i == e.hopIndex) {
      e.extraCount0[ch] = c0;
      e.extraCount1[ch] = c1;
    }
  }
  e.midGainRatio[ch] = g0[mid] / g;
}

// Ceiling of a level: interpolated from the table by the bit pattern of
// 1 + level / ceilingRef (16 entries per doubling).
static float ceilingOf(const DynamicsEngine& e, float level) {
  float v = 1.0f + level / e.ceilingRef;
  if (!(v >= 1.0f))  // negative level or NaN: the table's first entry
    return e.ceilingTable[0];
  uint32_t d = floatBits(v) - floatBits(1.0f);
  uint32_t index = d >> 19;
  // Levels beyond the table (or negative, NaN) read its last segment.
  if (index > kCeilingTableSize - 2) index = kCeilingTableSize - 2;
  float frac = float(d & 0x7FFFF) * (1.0f / 524288.0f);
  return e.ceilingTable[index] * (1.0f - frac) + e.ceilingTable[index + 1] * frac;
}

static void applyCeiling(DynamicsEngine& e, const float* p, int ch, int start, int end, int s,
                         int n) {
  const int base = ch * kChannelStride;
  float* g0 = e.bandGain[0] + base;
  const float* level = p + base;
  const float w = e.altBlend[ch];
  // This copy is made before the ceiling lowers g0. Up to a weight of 0.99 it blends the
  // reciprocals: w = 0.5 and g0 = 0.5 give 1 / 1.5, about 0.667.
  if (w > 0.0f && e.altGain) {
    float* alt = e.altGain + base;
    e.altGainActive[ch] = 1;
    for (int i = s; i < n; ++i) alt[i] = w > 0.99f ? g0[i] : 1.0f / ((1.0f - w) + w / g0[i]);
  }
  if (start == 0) e.ceilingMin[ch] = e.uncappedMin[ch] = 1.0f;
  // Minima are gathered only from half a hop inside each end of the frame: with frameSize 2048,
  // frameHop 512 and no shift that is 256 to 1792. Clamping to s and n lets a frame arrive in
  // several ranges.
  const int h = e.frameHop / 2;
  const int i1 = clampTo(h >> e.rateShift, s, n);
  const int i2 = clampTo((e.frameSize - h) >> e.rateShift, s, n);
  const int i3 = clampTo(e.blockSize >> e.rateShift, s, n);
  for (int i = s; i < i1; ++i) g0[i] = minSelect(g0[i], ceilingOf(e, level[i]));
  for (int i = i1; i < i2; ++i) {
    float y = minSelect(g0[i], ceilingOf(e, level[i]));
    e.ceilingMin[ch] = minSelect(e.ceilingMin[ch], y);
    e.uncappedMin[ch] = minSelect(e.uncappedMin[ch], g0[i]);
    g0[i] = y;
  }
  for (int i = i2; i < i3; ++i) g0[i] = minSelect(g0[i], ceilingOf(e, level[i]));
  // The minima build up over the frame's ranges and become a ratio only when the last one arrives;
  // -1 then stands until a range from 0 resets them to 1.
  if (end == e.blockSize) {
    e.ceilingRatio[ch] = minSelect(e.ceilingRatio[ch], e.ceilingMin[ch] / e.uncappedMin[ch]);
    e.ceilingMin[ch] = e.uncappedMin[ch] = -1.0f;
  }
}

// What runBandKernels does after the kernels: the bands folded, the jump
// protection and the ceiling.
static void finishBandKernels(DynamicsEngine& e, const float* p, int ch, int start, int end, int s,
                              int n) {
  if (e.foldBands && e.bandCountA > 1 && s < n) {
    float* g0 = e.bandGain[0] + ch * kChannelStride;
    // Each band's gain is rescaled to band 0's weight before the smallest wins: with weights 1.2
    // and 1, a gain of 0.5 counts as 0.6.
    for (int j = 1; j < e.bandCountA; ++j) {
      const float* gj = e.bandGain[j] + ch * kChannelStride;
      for (int i = s; i < n; ++i)
        g0[i] = minSelect(g0[i], gj[i] * e.bandWeight[0] / e.bandWeight[j]);
    }
  }
  if (e.extraBand) {
    combineJumpBands(e, ch, s, n);
  } else {
    e.extraCount0[ch] = e.extraCount1[ch] = 1.0f;
    e.midGainRatio[ch] = 1.0f;
  }
  e.ceilingRatio[ch] = 1.0f;
  const bool rmsMode = e.mode == 5 || e.mode == 6 || e.mode == 9;
  if (e.ceilingKind == 2 && rmsMode && float(e.rmsMs) > 0.0f)
    applyCeiling(e, p, ch, start, end, s, n);
}

void DynamicsEngine::runBandKernels(const float* p, const float* q, int ch, float scale,
                                    const float* gainIn, int start, int end) {
  hasGainIn = gainIn != nullptr;
  if (!gainIn) gainIn = unityGainBuffer;
  if (familyA) {
    selectKernelA(this, p, ch, gainIn, scale, start, end);
    return;
  }
  const int s = start >> rateShift;
  const int n = end >> rateShift;
  const int bands = bandCountA + bandCountB + extraBand;
  const int extraIndex = bandCountA + 2;
  const DynamicsKernel dispatch = familyDispatcher(*settings);

  for (int b = 0; b < bands; ++b) {
    const float* bandGainIn = gainIn;
    if (foldBands && b < bandCountA) {
      // The larger level reference is passed up to the next band before this band's kernel runs,
      // so the ascending order of the loop matters.
      if (b < bandCountA - 1 && settings->fastAttackOverride) {
        float& next = bandLevelRef[bandChannelIndex(b + 1, ch)];
        float here = bandLevelRef[bandChannelIndex(b, ch)];
        if (here > next) next = here;
      }
      if (b != (bandCountA - 1) / 2) bandGainIn = unityGainBuffer;
    }
    const bool isExtra = extraBand && b == extraIndex;
    if (isExtra)
      fillExtraBandInput(*this, p + ch * kChannelStride,
                         const_cast<float*>(q) + ch * kChannelStride, start, end, s, n);
    const float* input = isExtra ? q : p;
    // The extra band runs with the first jump band's parameter index: b = bandCountA + 2 maps to
    // bandCountA.
    const int paramBand = isExtra ? b - 2 : b;
    const int k = bandChannelIndex(b, ch);
    // A range that starts past 0 resumes from the restart record, so that is the one to check
    // before the kernel reads it.
    repairKernelWords(s != 0 ? bandStateRestart[k] : bandState[k]);
    dispatch(this, input, ch, bandGainIn, scale, s, n, b, paramBand);
  }

  finishBandKernels(*this, p, ch, start, end, s, n);
}

void runBandKernelsSideBySide(DynamicsEngine* const* engines, const float* const* gainIns,
                              int count, int ch, int start, int end) {
  // Each engine's calls as runBandKernels would make them; those whose one
  // band's member has a lane form run together, a group of engines with the
  // same member, rate and hop at a time, the others on their own.
  KernelCall calls[kKernelBELanes];
  DynamicsEngine* laned[kKernelBELanes];
  KernelBELanesFn forms[kKernelBELanes];
  int pending = 0;
  for (int i = 0; i < count; ++i) {
    DynamicsEngine& e = *engines[i];
    const float* gainIn = gainIns[i];
    KernelBELanesFn form = nullptr;
    const bool oneBand = e.bandCountA + e.bandCountB + e.extraBand == 1;
    if (!e.familyA && oneBand && familyDispatcher(*e.settings) == selectKernelB &&
        pending < kKernelBELanes) {
      const KernelKey key = kernelKeyBE(&e, kFamilyB, ch, 1.0f, 0, 0);
      if (kernelBELanesOptionsOff(e.kernelOptions, e.adaptiveRiseOn != 0, key.directForm != 0))
        form = kernelLanesBE(key);
    }
    if (!form) {
      e.runBandKernels(e.detector, e.detector2, ch, 1.0f, gainIn, start, end);
      continue;
    }
    e.hasGainIn = gainIn != nullptr;
    calls[pending] = KernelCall{&e,
                                e.detector,
                                ch,
                                gainIn ? gainIn : unityGainBuffer,
                                1.0f,
                                start >> e.rateShift,
                                end >> e.rateShift,
                                0,
                                0};
    laned[pending] = &e;
    forms[pending] = form;
    ++pending;
  }
  bool done[kKernelBELanes] = {};
  for (int i = 0; i < pending; ++i) {
    if (done[i]) continue;
    KernelCall group[kKernelBELanes];
    int members = 0;
    // The first engine still open gathers the later ones with the same form, range and hop; it
    // matches itself, so a group is never empty.
    for (int j = i; j < pending; ++j) {
      if (done[j] || forms[j] != forms[i] || calls[j].start != calls[i].start ||
          calls[j].end != calls[i].end || laned[j]->hopIndex != laned[i]->hopIndex)
        continue;
      DynamicsEngine& e = *laned[j];
      const int k = bandChannelIndex(0, ch);
      repairKernelWords(calls[j].start != 0 ? e.bandStateRestart[k] : e.bandState[k]);
      group[members++] = calls[j];
      done[j] = true;
    }
    forms[i](group, members);
  }
  // Finishing waits until the groups have run, since it reads the gains they wrote.
  for (int i = 0; i < pending; ++i)
    finishBandKernels(*laned[i], laned[i]->detector, ch, start, end, calls[i].start, calls[i].end);
}

}  // namespace quillon
