// Engine constants and tables derived from the settings at a recompute:
// slopes, make-up, levels, speed limits, gates, peak mode, oil temperature,
// jump protection, band counts, position and gain tables, ceiling table,
// family-A constants and the limit-speed ramp.
#include <cmath>

#include "dynamics/engine.h"
#include "dynamics/engine/update_terms.h"
#include "dynamics/kernels_be/kernel_be_lanes.h"
#include "dynamics/numeric.h"

namespace quillon {

namespace {

// Turns the current settings into the numbers, tables and flags the engine works with.
// computeEngineConstants runs its steps in a fixed order, because later steps read what earlier
// ones left in the engine or in the shared UpdateTerms: slopes feed the make-up and jump scale,
// and these feed the position tables and levels. computeLateConstants is a second pass that reads
// those terms and the finished gain table. Costly tables and the release curve are kept between
// recomputes and rebuilt when their stored key no longer matches.
float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A slope is 1 - 1/ratio, so ratio 4 gives 0.75. Ratios below 1 count as 1 and give slope 0, which
// keeps the slopes between 0 and 1.
void ratioAndSlopes(const DynamicsEngine& e, UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  t.ratio = b.ratio;
  t.ratioMax = s.ratioMax;
  t.progressive = false;
  // Family A falls back to a fixed ratio when the maximum lies below the band's ratio; the other
  // engines stay progressive and let steepestSlope pick the larger of the two.
  if (s.ratioProgressive && !(e.familyA && s.ratioMax < b.ratio)) {
    t.progressive = true;
    if (!s.ratioProgressiveUpdated) {
      // Without the updated form the ratio starts at 1 and climbs to the band's own ratio, so
      // s.ratioMax has no part in the slopes.
      t.ratio = 1.0f;
      t.ratioMax = b.ratio;
    }
  }
  t.slope = 1.0f - 1.0f / maxf(t.ratio, 1.0f);
  t.ratioMaxSlope = 1.0f - 1.0f / maxf(t.ratioMax, 1.0f);
  t.steepestSlope = 1.0f - 1.0f / maxf(maxf(t.ratio, t.ratioMax), 1.0f);
  t.effectiveSlope = t.progressive ? t.ratioMaxSlope : t.slope;

  const float f = b.feedback;
  if (e.familyA || !s.feedbackSquared) {
    t.makeupSlope = t.slope;
    t.feedbackExponent = 1.0f;
    t.steepFeedbackExponent = 1.0f;
  } else {
    // From 1000 up a ratio counts as infinite and takes slope exactly 1 instead of 0.999. With
    // feedback 1 the exponent below is then 2, against 1.75 for ratio 4.
    t.makeupSlope = t.ratio >= 1000.0f ? 1.0f : t.slope;
    t.feedbackExponent = 1.0f + f * t.makeupSlope;
    t.steepFeedbackExponent = t.ratioMax >= 1000.0f ? 1.0f + f : 1.0f + f * t.steepestSlope;
  }
}

// Works in decibels: dd is 20·log10 of the density, and the make-up takes back the share 1/ratio
// of it. Density 2 at ratio 4, with no feedback or window, gives 0.25 · 6.02 = 1.5 dB and a gain
// of about 0.84.
void makeup(DynamicsEngine& e, UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  // The floor keeps the logarithm below finite and also guards the divisions by density in levels.
  t.density = maxf(0.01f, b.density * s.densityScale);
  const float dd = std::log(t.density) * 8.68588924407959f;
  const float rp = t.progressive ? t.ratioMax : t.ratio;
  const float f = b.feedback;
  float c = 1.0f / maxf(rp, 1.0f);
  if (!s.feedbackSquared) c += std::sqrt(t.effectiveSlope) * 0.5f * f * f * t.effectiveSlope;
  float ex = c * dd;
  if (!e.familyA) ex += 0.5f * b.window;
  e.makeupGain = std::pow(10.0f, -0.05f * ex);
  // The cap of 4 matters to positionTables, which computes the curve up to an input of about 4 and
  // fills the rest with 1.
  t.kneeFactor = minf(4.0f, dbToLinear(b.knee));
  e.kneeFactor = t.kneeFactor;
  e.makeupSlope = t.makeupSlope;
  e.feedbackAmount = f;
}

void jumpProtection(DynamicsEngine& e, const UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  e.extraBand = e.familyA ? 0 : s.jumpProtection;
  e.bandCountB = 2 * e.extraBand;
  // The second engine of a pair needs jumpScale in levels even when it has no extra band of its
  // own, so either condition leads in here.
  if (e.extraBand || e.secondOfPair) {
    float a = b.attackMs * b.attackScale * 0.25f /
              (maxf(s.preAgcAttackSpeedup, 1.0f) * 0.4f * b.releaseMs * b.releaseScale /
               maxf(s.preAgcReleaseSpeedup, 1.0f));
    float u = 2.06f * std::log(a);
    float bb = 0.625f * s.jumpAttackMs / (b.releaseMs * b.releaseScale) *
               maxf(s.preAgcReleaseSpeedup, 1.0f);
    float v = 2.06f * std::log(bb);
    // Clamping u - v at 0 means jumpScale can't fall below 1. A slope of 0.75 and a difference of
    // 8 give 10^0.3, about 2.
    e.jumpScale = std::pow(10.0f, 0.05f * t.makeupSlope * maxf(0.0f, u - v));
    if (e.extraBand) {
      // The floor of -6 applies to the extra band's thresholds and not to jumpScale above; it
      // bounds g when the jump attack is very short against the release.
      float vv = maxf(v, -6.0f);
      float g = maxf(0.0f, u - vv);
      float A = dbToLinear(s.jumpLevelBoost + e.ownerJumpBoostDb + g * t.makeupSlope);
      float B = dbToLinear(s.jumpMinThreshold + g * t.makeupSlope);
      float C = dbToLinear(s.jumpFullThreshold + g * t.makeupSlope);
      e.extraMinThreshold = B;
      e.extraFullRatio = maxf(C / B, 1.1f);
      e.extraLevelBoost = A;
      // The further apart A and B lie, the smaller the step. Equal values give exponent 0 and a
      // step of 1; at twice the distance and a rate of 1000 the power gives 0.00005, so the floor
      // of 0.0001 wins.
      e.extraStep = maxf(0.1f / t.processingRate,
                         std::pow(0.05f / t.processingRate, maxf(A, B) / minf(A, B) - 1.0f));
      e.extraMix = s.jumpMix;
    }
  }
  e.attackSlowdownFactor = dbToLinear(s.attackSlowdownAbove);
}

// Builds a gain and an exponent for each history position, then samples the gains through the knee
// into adaptiveGainTable and its feedback twin. Position L means unity gain, position 0 the
// deepest reduction.
void positionTables(DynamicsEngine& e, const UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  const float squaredByte = (s.feedbackSquared && !e.familyA) ? 1.0f : 0.0f;
  const float key[9] = {t.kneeFactor,
                        t.ratio,
                        maxf(t.ratio, t.ratioMax),
                        s.ratioMaxPosition,
                        t.feedbackExponent,
                        t.progressive ? 1.0f : 0.0f,
                        squaredByte,
                        b.feedback,
                        t.kneeFactor};
  if (!keyChanged(e.positionKey, key, 9)) return;

  const int L = e.historyLength;
  const float Lf = float(L);
  const float s1 = t.ratio >= 1000.0f ? 1.0f : t.makeupSlope;
  const float s2 = (t.ratio >= 1000.0f || t.ratioMax >= 1000.0f) ? 1.0f : t.steepestSlope;
  float* pg = e.positionGain;
  float* pe = e.positionExponent;
  // Positions L and above must be filled first, because the downward loop starts at L - 1 and
  // reads the two entries above it.
  for (int j = L; j < kPositionTableSize; ++j) {
    pg[j] = 1.0f;
    pe[j] = s1;
  }
  for (int i = L - 1; i >= 0; --i) {
    float ex;
    if (!t.progressive) {
      // Extends the line through the two entries above to predict this gain, then uses its
      // reduction in dB to move from s1 to s2. A predicted 0.5 is 6 dB down, so with
      // ratioMaxPosition 12 the exponent lies halfway. The floor of 0.01 keeps the logarithm
      // defined.
      float x = maxf(2.0f * pg[i + 1] - pg[i + 2], 0.01f);
      float c = clampf(-20.0f * std::log10(x) / maxf(s.ratioMaxPosition, 0.1f), 0.0f, 1.0f);
      ex = (1.0f - c) * s1 + c * s2;
    } else {
      float pos = float(i) / Lf;
      ex = pos * s1 + (1.0f - pos) * s2;
    }
    pe[i] = ex;
    // Each gain is its upper neighbour times (i/(i+1))^ex, so a constant exponent collapses to
    // (i/L)^ex: with L = 4 and ex = 0.5, position 1 gets 0.5. Position 0 is set by hand in the
    // fixed form, since 0 to the power 0 would give 1.
    if (i == 0 && !t.progressive)
      pg[0] = 0.0f;
    else
      pg[i] = pg[i + 1] * std::pow(float(i) / Lf, ex) * std::pow(float(i + 1) / Lf, -ex);
  }

  const float kf = t.kneeFactor;
  const float f = b.feedback;
  const int filled = 4 * L + 1;
  for (int i = 0; i <= filled && i < kGainTableSize; ++i) {
    const float x = float(i) / Lf;
    float u;
    // The knee joins u = x to u = 1 along a logarithmic curve that meets both ends: with kf = 2, x
    // = 0.5 gives 0.5, x = 1 gives 0.75 and x = 2 gives 1. With kf = 1 the middle case is not
    // reached, so log(kf) = 0 does not divide.
    if (x <= 1.0f / kf)
      u = x;
    else if (x <= kf)
      u = 1.0f / kf + 0.5f * (1.0f - 1.0f / kf) * (1.0f + std::log(x) / std::log(kf));
    else
      u = 1.0f;
    const float p = Lf * u;
    int j = truncSatI32(p);
    if (j > L) j = L;
    if (j < 0) j = 0;
    const float phi = p - float(j);
    float v = pg[j] * (1.0f - phi) + pg[j + 1] * phi;
    // An exact zero, as at the first entry of the fixed form, becomes a tiny positive gain so that
    // the tables hold no zero from this step.
    if (v == 0.0f) v = 1e-4f;
    e.adaptiveGainTable[i] = v;
    if (s.feedbackSquared && !e.familyA) {
      // w is 1 when the local exponent tt equals the shallow one and near 0 at the steepest.
      // Between them the result leans to the steep side: exponents 1.5 and 2 with tt = 1.75 give
      // 1.875. The 1e-5 keeps the divisor from vanishing when both exponents are equal.
      float tt = 1.0f + f * pe[i < L ? i : L];
      float w = (t.steepFeedbackExponent + 1e-5f - tt) /
                (t.steepFeedbackExponent + 1e-5f - t.feedbackExponent);
      e.adaptiveGainTableFb[i] = std::pow(v, (1.0f - w) * t.steepFeedbackExponent + w * tt);
    } else {
      e.adaptiveGainTableFb[i] = std::pow(v, t.feedbackExponent);
    }
  }
  for (int i = filled + 1; i < kGainTableSize; ++i)
    e.adaptiveGainTable[i] = e.adaptiveGainTableFb[i] = 1.0f;
  // Reads both finished gain tables, so it has to come after the tail is filled.
  e.gainQuadsReady =
      gainQuadsInLaneRange(e.adaptiveGainTable, e.adaptiveGainTableFb, e.adaptiveGainQuads);
}

// Thresholds are divided by density, so a denser setting starts to act at lower levels. Reads
// jumpScale and positionExponent, which jumpProtection and positionTables must have set before.
void levels(DynamicsEngine& e, UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  t.stopLevel = maxf(s.thresholdStop / t.density, 0.1f) * e.ownerLevelScale;
  if (!s.boostStage) {
    const float d = s.fixedDrive ? maxf(0.01f, b.density * s.densityScale * b.drive) : t.density;
    const float a = s.agcStage ? 0.3838f * e.ownerAgcThresholdScale : 1.0f;
    float th = b.threshold * std::pow(s.speechReduction, e.ownerExponent) * a;
    // Lowers the threshold by half the window in dB: a window of 6 means 3 dB, a factor of about
    // 0.71. makeup applies the same factor to the gain, outside family A.
    if (!s.legacyWindowLevel && !e.familyA) th *= std::pow(10.0f, -0.025f * b.window);
    e.thresholdLevel = maxf(th / d, 0.1f) * e.ownerLevelScale;
    e.ceilingRef = maxf(a * b.limit / d, 0.1f) * e.ownerLimitScale;
  } else {
    // Places the threshold where the slope yields the largest boost at the stop level: a maximum
    // gain of 4 at slope 0.5 gives 2^-4, so one sixteenth of stopLevel.
    e.thresholdLevel =
        t.stopLevel * std::pow(2.0f, -std::log2(s.boostMaxGain) / maxf(t.makeupSlope, 0.1f));
    e.ceilingRef = 0.1f;
    if (e.secondOfPair) {
      e.thresholdLevel *= e.jumpScale * s.jumpProtectionThreshold;
      t.stopLevel *= e.jumpScale * s.jumpProtectionThreshold;
    }
  }
  const float modeFactor = e.mode == 1 ? 1.3f : (e.mode == 6 ? 1.2222222f : 1.0f);
  if (modeFactor != 1.0f) {
    e.thresholdLevel *= modeFactor;
    e.ceilingRef *= modeFactor;
    t.stopLevel *= modeFactor;
  }
  // The test uses the raw setting but the value is the scaled stopLevel, so this has to follow the
  // mode factor.
  e.peakExcessLimit = (s.thresholdStop > 1.25f && !e.familyA) ? t.stopLevel : 1.25f;
  e.limitLevel = e.ownerLimitScale * b.limit;
  if (s.legacyLimiter == kLimiterFollowRatio && b.limitBeforeCompress) {
    e.limitLevel /= t.progressive ? e.positionExponent[32] : t.makeupSlope;
    if (!s.feedbackSquared) e.limitLevel /= 1.0f - 0.5f * b.feedback;
  }
  // Seeds the running levels once and clears the flag, so later recomputes don't reset a level
  // that is already moving. A startup level of 4 starts at twice the threshold.
  if (e.freshStart) {
    e.freshStart = 0;
    const float start = e.thresholdLevel * std::sqrt(maxf(s.startupLevel, 1.0f));
    for (float& ref : e.bandLevelRef) ref = start;
  }
}

float releaseCurve(float speed, float base, float k) {
  float m = std::pow(base, speed / 15.0f);
  float x = m - 1.0f;
  float p = std::pow(x, 0.6f + 0.3f * std::pow(0.1f, x));
  if (p > 0.0f) {
    double l = std::fabs(std::log(double(0.8333333f * p)));
    p *= 1.0f - 0.0867052f * maxf(0.0f, 1.73f - float(l));
  }
  // The first form serves moderate speeds, with the halving exponent capped at 32. Faster ones use
  // a curve that approaches 1: base 100 at speed 15 gives m = 100 and about 0.92.
  if (m <= 12.81986141f) return x * std::pow(0.5f, minf(32.0f, k * x / p));
  return 1.0f - 0.8f / std::sqrt(x);
}

// Modes with a curved form leave curveBase non-zero and share releaseCurve; plain forms set both
// factors directly. legacyPlain sends curved modes to the plain forms too.
void speedLimits(DynamicsEngine& e) {
  const DynamicsSettings& s = *e.settings;
  const float a = dbToLinear(s.maxAttackSpeed);
  const float b = dbToLinear(s.maxReleaseSpeed);
  const float a2 = std::pow(100.0f, 0.05f * s.maxAttackSpeed);
  const float b2 = std::pow(100.0f, 0.05f * s.maxReleaseSpeed);
  const bool legacyPlain = (s.agcStage || s.boostStage) && s.legacyMode;
  const bool symmetricForm = e.familyA || e.mode == 9 || e.mode == 10;
  float curveBase = 0.0f, curveK = 0.0f;
  if (symmetricForm && !legacyPlain) {
    float x = a2 - 1.0f;
    e.attackSpeedFactor = x * std::pow(2.0f, minf(32.0f, 1.4142135f * x));
    curveBase = 100.0f;
    curveK = 1.4142135f;
  } else if (e.mode == 8 && !legacyPlain) {
    // The growth is steeper than linear: x = 1 gives 1 · 2^2 = 4. Capping the exponent at 32 holds
    // off overflow.
    float x = a - 1.0f;
    e.attackSpeedFactor = x * std::pow(2.0f, minf(32.0f, 2.0f * x));
    curveBase = 10.0f;
    curveK = 2.0f;
  } else if (symmetricForm || e.mode == 5 || e.mode == 6) {
    e.attackSpeedFactor = a2 - 1.0f;
    e.releaseSpeedFactor = b2 - 1.0f;
  } else {
    e.attackSpeedFactor = a - 1.0f;
    e.releaseSpeedFactor = b - 1.0f;
  }
  if (curveBase == 0.0f) {
    // NaN compares unequal to everything, so the next curved form recomputes even at the same
    // speed; otherwise it would keep the plain release factor set above.
    e.releaseSpeedKey[0] = std::nanf("");  // a plain form leaves no cached curve
    return;
  }
  if (e.releaseSpeedKey[0] == s.maxReleaseSpeed && e.releaseSpeedKey[1] == curveBase &&
      e.releaseSpeedKey[2] == curveK)
    return;
  e.releaseSpeedKey[0] = s.maxReleaseSpeed;
  e.releaseSpeedKey[1] = curveBase;
  e.releaseSpeedKey[2] = curveK;
  e.releaseSpeedFactor = releaseCurve(s.maxReleaseSpeed, curveBase, curveK);
}

void gatesAndShapes(DynamicsEngine& e, const UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  if (!s.agcStage) {
    e.gateStopLevel = s.gateStop;
    // The floor of 1 covers a gate level at or below the stop level, where the span would be zero
    // or negative.
    e.gateRangeInverse = 1.0f / maxf(b.gateLevel - s.gateStop, 1.0f);
  } else {
    const float drive = s.fixedDrive ? 1.0f : b.drive;
    e.gateStopLevel = s.gateStop2 * drive;
    e.gateRangeInverse = 1.0f / maxf(drive * (b.gateLevel2 - s.gateStop2), 1.0f);
  }
  if (e.ownerFlag1 || e.ownerFlag2) {
    e.gateStopLevel = 0.0f;
    e.gateRangeInverse = 1.0f;
  }
  e.linearReleaseShare = 1.0f - s.exponentialRelease;
  e.releaseCompensationFactor = clampf(0.70710677f * s.releaseCompensation, 0.0f, 2.5f);
  e.kernelOptions = s.releaseOptions;

  const bool peakType = !e.familyA && (e.mode == 0 || e.mode == 7);
  if (!e.familyA && e.mode == 10) {
    e.peakModeFactor = 1.0f;
    e.attackStartFactor = 0.0f;
    e.peakBlendA = e.peakBlendB = 0.0f;
  } else if (peakType) {
    e.peakModeFactor = 1.0f;
    e.attackStartFactor = s.attackStartSpeedup;
    e.peakBlendA = e.peakBlendB = 0.0f;
  } else {
    e.peakModeFactor = s.peakMode;
    e.attackStartFactor = s.attackStartSpeedup;
    // Both blends vanish at peakMode 1. At 2 they are 0.5 and -1; the floor of 0.1 keeps the first
    // from going below -9.
    e.peakBlendA = 1.0f - 1.0f / maxf(s.peakMode, 0.1f);
    e.peakBlendB = 1.0f - s.peakMode;
  }

  e.attackOil = s.attackOilEffect;
  e.releaseOil = s.releaseOilEffect;
  e.attackOilRate = s.attackOilRise;
  e.attackOilRateSq = s.attackOilRise * s.attackOilRise;
  e.releaseOilRate = s.releaseOilRise;
  e.releaseOilRateSq = s.releaseOilRise * s.releaseOilRise;
  // The negated comparison also catches NaN, so a very long or undefined half-life gives factor 0,
  // as a zero window does.
  if (b.window == 0.0f || !(s.windowHalfLife <= 99.999f))
    e.windowHalfLifeFactor = 0.0f;
  else
    e.windowHalfLifeFactor = 1.0f / (s.windowHalfLife * t.processingRate);
  // Converts a per-second factor to one per processing step: a speed of 2 at rate 100 gives
  // 2^0.01, which doubles after 100 steps. The fall uses the negative exponent and so divides
  // instead.
  e.windowRiseFactor = std::pow(s.windowRiseSpeed, 1.0f / t.processingRate);
  e.windowFallFactor = std::pow(s.windowFallSpeed, -1.0f / t.processingRate);
}

void bandCounts(DynamicsEngine& e, UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  if (e.familyA || s.maxDynamicAdjust <= 1.001f ||
      (s.relativeSpeedupMax <= 0.0f && s.relativeSlowdownMax <= 0.0f)) {
    e.bandCountA = 1;
    e.foldBands = 0;
    t.centreBand = 0.0f;
    t.bandSpacing = 0.0f;
  } else {
    e.foldBands = 1;
    const bool three = e.reducedRate ? e.quality > 2 : e.quality > 0;
    // Both layouts reach equally far from the centre band: 1 · 0.5 with three bands and 2 · 0.25
    // with five.
    e.bandCountA = three ? 3 : 5;
    t.centreBand = three ? 1.0f : 2.0f;
    t.bandSpacing = three ? 0.5f : 0.25f;
  }
  const int count = e.bandCountA + e.bandCountB;
  // When the number of bands changes, the other bands take over band 0's levels per channel, so
  // newly used bands don't start from stale values.
  if (count != e.rememberedBandCount) {
    for (int b = 1; b < kDynamicsBands; ++b)
      for (int c = 0; c < 2; ++c)
        e.bandLevelRef[bandChannelIndex(b, c)] = e.bandLevelRef[bandChannelIndex(0, c)];
    e.rememberedBandCount = count;
  }
}

void gateKey(DynamicsEngine& e) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  e.gateInUse = b.gateLevel > 0.3f || s.gateStop > 0.3f ||
                (s.agcStage && (b.gateLevel2 > 0.3f || s.gateStop2 > 0.3f));
}

}  // namespace

// ceilingKind and processingRate come first because the steps, here and in the late pass, read
// them.
void computeEngineConstants(DynamicsEngine& e, UpdateTerms& t) {
  e.ceilingKind = e.settings->legacyLimiter;
  t.processingRate = e.sampleRate / float(e.rateFactor);
  ratioAndSlopes(e, t);
  makeup(e, t);
  jumpProtection(e, t);
  positionTables(e, t);
  levels(e, t);
  speedLimits(e);
  gatesAndShapes(e, t);
  bandCounts(e, t);
  gateKey(e);
}

namespace {

void ceilingTableStep(DynamicsEngine& e, const UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const bool rmsMode = e.mode == 5 || e.mode == 6 || e.mode == 9;
  if (!(e.ceilingKind == 2 && rmsMode && e.rmsMs > 0)) return;
  const float ex0 = t.progressive ? e.positionExponent[32] : t.makeupSlope;
  const float f = s.feedbackSquared ? 0.0f : s.band->feedback;
  const float ex = -ex0 * std::pow(1.0f - 0.5f * f, ex0);
  const float key[4] = {t.ratio, t.ratioMax, s.band->feedback, ex};
  if (!keyChanged(e.ceilingKey, key, 4)) return;
  for (int k = 0; k < kCeilingTableSize; ++k) {
    // Adding k to the bits above position 19 walks through the floats from 1.0 in sixteen steps
    // per octave: k = 8 is 1.5, k = 16 is 2 and k = 24 is 3. Entry 0 would be zero to a negative
    // power, hence the floor of 1e-4.
    float fk = bitsFloat(floatBits(1.0f) + (uint32_t(k) << 19));
    e.ceilingTable[k] = std::pow(maxf(fk - 1.0f, 1e-4f), ex);
  }
}

// Inverts the gain table: finds the input position whose gain is y. Needs the table from
// positionTables.
float gainFloorOf(const DynamicsEngine& e, const UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  if (s.thresholdStop <= 1.25f) return 0.0f;
  float y = s.thresholdStop / 130072.0f;
  if (e.familyA && y > 1.0f) y = 1.0f;
  y /= t.kneeFactor;
  const float* g = e.adaptiveGainTable;
  const int L = e.historyLength;
  if (g[0] >= y) return y;
  // The previous entry failed this same test, so the divisor is positive. With y = 0.45 between
  // 0.4 at index 9 and 0.5 at index 10 the result is 9.5 / L.
  for (int i = 1; i < 4 * L && i < kGainTableSize; ++i)
    if (g[i] >= y) return ((float(i) - 1.0f) + (y - g[i - 1]) / (g[i] - g[i - 1])) / float(L);
  return y;
}

// Speeds given per second become per-step values, and the gain speeds are divided by the slope,
// with a floor of 0.001 so that ratio 1 does not divide by zero.
void familyAConstants(DynamicsEngine& e, const UpdateTerms& t) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& b = *s.band;
  const float sa = maxf(t.steepestSlope, 0.001f);
  const float r = t.processingRate;
  const float gl = s.agcStage ? b.gateLevel2 : b.gateLevel;
  const float gs = s.agcStage ? s.gateStop2 : s.gateStop;
  const float kf = t.kneeFactor;
  e.adaptiveRise = (std::pow(10.0f, 0.05f * s.adaptiveSpeedDb / r) - 1.0f) / sa;
  e.adaptiveRate = s.adaptiveRatePerSec / r / sa;
  e.adaptiveDecay = 1.0f / (maxf(s.adaptiveTimeSec, 0.001f) * r);
  // Both speeds decide alone: a hold time of 0 is the default and means the
  // pull sets in 1 ms after the gate shuts (the floor of adaptiveDecay).
  e.adaptiveRiseOn = e.adaptiveRise > 0.0f && e.adaptiveRate > 0.0f;
  const bool dense = s.adaptiveDenseBoost < 31.6127758f;
  e.denseExcess = dense ? s.adaptiveDenseBoost - 1.0f : 10000.0f;
  // A boost of 2 gives an excess of 1 and a target of 2.75 · 2 = 5.5; settings at or past the
  // limit get large fixed values instead.
  e.denseTarget =
      dense ? (1.0f + 1.75f * (s.adaptiveDenseBoost - 1.0f)) * s.adaptiveDenseBoost : 175027504.0f;
  const int shape = s.adaptiveWindowShape;
  // Shape 1 gives sign 1, shapes 2 and 3 give -1, others 0. The low bit is kept apart, so it is
  // what tells 2 from 3.
  e.windowShapeSign = shape == 1 ? 1 : ((shape == 2 || shape == 3) ? -1 : 0);
  e.windowShapeU = uint8_t(shape & 1);
  e.adaptiveGateDepth = s.adaptiveGate;
  e.softGateOn = s.adaptiveSoftGate > 0.0f;
  e.dynamicGateFreeze = e.softGateOn ? s.adaptiveHardGate : -10000.0f;
  // The upper gate is held at least 1e-5 above the lower one, so the two don't meet or swap; the
  // input gates and drop levels below follow the same rule.
  e.dynamicGateSlow =
      e.softGateOn ? maxf(s.adaptiveSoftGate, s.adaptiveHardGate + 1e-5f) : s.adaptiveSoftGate;
  e.gateLevelOn = gl > 0.3f;
  e.inputGateLow = e.gateLevelOn ? gs * kf / 32768.0f : -10000.0f;
  e.inputGateHigh =
      e.gateLevelOn ? maxf(gl * kf / 32768.0f, e.inputGateLow + 1e-5f) : gl * kf / 32768.0f;
  e.dropLevelEnd = s.dropThresholdEnd;
  e.dropLevelStart = maxf(s.dropThresholdEnd + 1e-5f, s.dropThreshold);
  e.dropSpeedupFactor = s.dropProtection ? s.adaptiveDropSpeedup : 1.0f;
  e.riseCeiling = s.adaptiveDriftLevel / kf;
  e.gainFloor = gainFloorOf(e, t);
  e.peakLimitOn = s.adaptivePeakLimitOffset < 1024.0f;
  e.peakLimitLevel = e.peakLimitOn ? s.adaptivePeakLimitOffset : 1.024e9f;
  // When off, this is the square of the large level above, so level and square agree.
  e.peakLimitLevelSq =
      e.peakLimitOn ? s.adaptivePeakLimitOffset * s.adaptivePeakLimitOffset : 1.048576e18f;
  e.adaptiveAttackMs = b.attackMs * b.attackScale * 0.25f / maxf(s.preAgcAttackSpeedup, 1.0f);
  e.peakLimitAttackFactor =
      maxf(e.adaptiveAttackMs / (e.peakLimitLevelSq * s.adaptivePeakLimitSpeed), 1.0f);
  const float k = 256000.0f / (maxf(2.0f * s.adaptiveTransitionTime, 0.1f) * e.sampleRate);
  e.transitionRate = k;
  e.adaptiveReleaseSpeed = s.adaptiveReleaseSpeed;
  e.adaptiveSquaring = s.adaptiveSquaring;
  e.exponentialRelease = s.exponentialRelease;
  e.progressiveReleaseOn = s.adaptiveProgressiveRelease;
  // The smoothing coefficients are meant for steps of 16 samples and are rescaled to rateFactor:
  // at 32 samples, 0.1 becomes 1 - 0.9^2 = 0.19.
  const float steps = float(e.rateFactor) / 16.0f;
  e.detectSpeed = 1.0f - std::pow(1.0f - 0.0001f * s.adaptiveDetectSpeed, steps);
  const float coef[4] = {0.0008f, 0.0004f, 0.0002f, 0.0001f};
  for (int j = 0; j < 4; ++j) e.transitionCoef[j] = 1.0f - std::pow(1.0f - coef[j] * k, steps);
  e.transitionRise = float(e.rateFactor) * 1.5625e-6f;
  e.gainPeakDecay = 0.98411965f;
  e.blockMinRise = 1.001f;
  e.blockMinAverageCoef = 0.01f;
  e.densityPeakDecay = 0.9999f;
  e.densityAverageCoef = 3e-5f;
  // The cap of 0.5 keeps the square root's argument from going negative; a centre of 0 gives a cut
  // of 0.6, a centre of 0.5 gives 0.
  e.windowCentre = minf(0.5f, s.adaptiveWindowCenterSpeed);
  e.windowCentreCut = float(0.8485281856632771 * std::sqrt(0.5 - double(e.windowCentre)));
}

void limitSpeedRampStep(DynamicsEngine& e) {
  const DynamicsSettings& s = *e.settings;
  int n = truncSatI32(0.001f * e.sampleRate * s.limitSpeedMs);
  if (n > kMaxLimitRamp) n = kMaxLimitRamp;
  if (n < 0) n = 0;
  // Rounds up to a multiple of 8: 1.3 ms at 48 kHz is 62 samples and becomes 64.
  n = (n + 7) & ~7;
  if (n == e.limitRampKey[0] && e.blockSize == e.limitRampKey[1]) return;
  e.limitRampKey[0] = n;
  e.limitRampKey[1] = e.blockSize;
  e.limitSpeedLength = n;
  // Past the ramp the table holds ones for a whole block plus 32 entries, as far as its size
  // allows, which is why blockSize is part of the key.
  const int total = n + e.blockSize + 32 < kLimitRampSize ? n + e.blockSize + 32 : kLimitRampSize;
  for (int k = 0; k < total; ++k) {
    // With n = 0 the first branch is not taken, so nothing divides by zero and the table is 1
    // throughout.
    float v = k < n ? float(k) / float(n) : 1.0f;
    e.limitSpeedRamp[0][k] = v;
    e.limitSpeedRamp[1][k] = v;
  }
}

}  // namespace

// Must follow computeEngineConstants with the same terms, since it reads the slopes, knee factor,
// ceiling kind and gain table set there.
void computeLateConstants(DynamicsEngine& e, const UpdateTerms& t) {
  ceilingTableStep(e, t);
  familyAConstants(e, t);
  limitSpeedRampStep(e);
}

}  // namespace quillon
