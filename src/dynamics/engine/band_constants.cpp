// Per-band time constants, levels and lookup tables of a recompute.
#include <algorithm>
#include <cmath>

#include "dynamics/engine.h"
#include "dynamics/engine/update_terms.h"
#include "dynamics/numeric.h"

namespace quillon {

namespace {

// Turns the settings and the shared update terms into the per-band rates, levels and tables kept
// in the engine. For each band, bandInputs first settles the attack and release times, threshold
// and weight; computeBandConstants then derives per-sample coefficients and shapes them into steps
// and decays. Only after that can buildLogTable run, since it reads those decays. The key rate
// comes after the loop, because it reads the centre band's finished release coefficient.
float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A band's attack and release times (ms, scaled), threshold and weight.
struct BandInputs {
  float attackTime, releaseTime, threshold, weight;
};

BandInputs bandInputs(const DynamicsEngine& e, const UpdateTerms& u, int b) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& bs = *s.band;
  const float ab =
      bs.attackMs * bs.attackScale * 0.25f / maxf(s.preAgcAttackSpeedup, 1.0f) * u.feedbackExponent;
  const float rb = bs.releaseMs * bs.releaseScale /
                   (maxf(s.preAgcReleaseSpeedup, 1.0f) * maxf(bs.aggressiveness, 0.01f));
  const float W = std::pow(10.0f, 0.025f * bs.window);
  const float T = e.thresholdLevel;
  BandInputs in{ab, rb, T, W};
  if (b < e.bandCountA && e.foldBands) {
    // p is the signed distance from the centre band; at p = 0, m is 1 and the plain values stay.
    // With maxDynamicAdjust 2 and both maxima 1, p = -1 gives m = 2, doubling the times, and p = 1
    // gives m = 0.5, halving them.
    const float p = (float(b) - u.centreBand) * 2.0f * u.bandSpacing;
    const float d = s.maxDynamicAdjust - 1.0f;
    float m;
    if (p < 0.0f) {
      m = std::pow(1.0f + d * s.relativeSlowdownMax, -p);
      in.threshold = T * std::pow(10.0f, -0.05f * s.dislikeSlowMoving * p);
    } else {
      m = std::pow(1.0f + d * s.relativeSpeedupMax, -p);
      in.threshold = T * std::pow(10.0f, 0.05f * s.preferSlowMoving * p);
    }
    in.attackTime = ab * m;
    in.releaseTime = rb * m;
    if (s.legacyWindowLevel) in.weight = std::pow(10.0f, 0.025f * bs.window * m);
  } else if (b < e.bandCountA) {
    if (e.secondOfPair) {
      in.attackTime = 0.25f * s.jumpAttackMs * u.feedbackExponent;
      in.releaseTime = s.jumpReleaseMs;
    }
  } else {
    in.attackTime = 0.25f * s.jumpAttackMs * u.feedbackExponent;
    in.releaseTime = (b == e.bandCountA && !e.secondOfPair) ? rb : s.jumpReleaseMs;
  }
  if (in.weight < 1.001f) in.weight = 1.0f;
  return in;
}

// The log table's base curve, computed in double and rounded once.
float logBase(int k) {
  // Entry 0 would be the log of zero, so it takes a fixed finite floor.
  if (k == 0) return -7.97480631f;
  if (k == 1) return float(0.50022668 * std::log(0.015625));
  // Each entry adds 2^17 to the bits of 1.0, a 64th of a doubling: k = 64 gives f = 2 and a log of
  // 0, and k = 448 gives f = 128, where the curve goes flat.
  const int n = k < 448 ? k : 448;
  const double f = double(bitsFloat(floatBits(1.0f) + uint32_t(n) * (1u << 17)));
  return float(double(0.50022668f) * std::log(f - 1.0));
}

void buildLogTable(DynamicsEngine& e, int b, float rho, float rF) {
  // The decays must already hold this band's new values: negative entries are divided by one minus
  // the release decay, positive ones by one minus the attack decay. An attack decay of 0 leaves
  // the positive half unscaled.
  const float key[6] = {
      e.exponentialRelease, e.attackDecay[b], e.releaseDecay[b], e.relativeReleaseStep[b], rho,
      e.releaseStep[b]};
  if (keyChanged(e.logTableKey[b], key, 6)) {
    float* row = e.bandLogTable[b];
    for (int k = 0; k < kLogTableSize; ++k) {
      const float y = logBase(k);
      if (e.settings->exponentialRelease > 0.0f)
        row[k] = y;
      else
        row[k] =
            minf(y, 0.0f) / (1.0f - e.releaseDecay[b]) + maxf(y, 0.0f) / (1.0f - e.attackDecay[b]);
    }
    row[kLogTableSize] = row[kLogTableSize - 1];
  }
  e.releaseRatio[b] = e.relativeReleaseStep[b] / (rho * rho * rF);
}

}  // namespace

void computeBandConstants(DynamicsEngine& e, const UpdateTerms& u) {
  const DynamicsSettings& s = *e.settings;
  const DynamicsBandSettings& bs = *s.band;
  const float r = u.processingRate;
  const float rf = float(e.rateFactor);
  const float L = e.historyLengthF;
  const float sa = maxf(u.steepestSlope, 0.001f);
  // Levels step in the power domain (groups W, S, Q); the symmetric forms
  // step through the log table.
  const bool powerGroup = e.familyA || e.mode == 5 || e.mode == 6 || e.mode == 9 || e.mode == 10;
  const bool stepTable =
      (e.familyA || e.mode == 9 || e.mode == 10) && !(s.legacyMode && (s.agcStage || s.boostStage));
  const float h = s.releaseHold ? 0.75f : 1.0f;

  const int bands = e.bandCountA + e.bandCountB;
  for (int b = 0; b < bands && b < kDynamicsBands; ++b) {
    const BandInputs in = bandInputs(e, u, b);
    const float A = in.attackTime, R = in.releaseTime, t = in.threshold;
    const float q = R * 0.4f * u.feedbackExponent;

    e.bandWeight[b] = in.weight;
    e.bandWeightInverse[b] = 1.0f / in.weight;
    e.bandLevelFloor[b] = t / u.kneeFactor;
    e.bandLevelFloor2[b] = (t / u.kneeFactor) * (t / u.kneeFactor);
    e.bandLevelParam[b] = t * L;
    e.bandAuxLevel[b] = t * s.auxLevelFactor;
    e.expReleaseLevel[b] = s.exponentialRelease * t;
    float g = 1.0f / (sa * maxf(s.adaptiveDriftLevel, 0.001f));
    if (s.feedbackSquared) g = std::sqrt(g);
    e.adaptiveLevelStep[b] = u.progressive ? 4.0f * t * std::pow(g / 2.0f, 1.225f) : t * g;

    const float dR = std::log(maxf(s.relativeReleaseDistance, 1e-7f)) * 8.68588924407959f;
    const float k = (s.feedbackSquared && !s.fixSymmetry) ? 9.0f : 36.0f;
    e.relativeReleaseStep[b] = std::pow(10.0f, k * dR / (q * r)) - 1.0f;

    // 1 + rho compounds to 10^0.3, about 2, over q ms. For q = 100 and r = 48000, rho is about
    // 0.000144, compounding over 4800 samples. The 0.999 cap keeps 1 - rho positive for the powers
    // taken of it below.
    const float rho = minf(0.999f, std::pow(10.0f, 300.0f / (q * maxf(r, 1.0f))) - 1.0f);
    e.bandSpeedScale[b] = rho;
    e.gatedReleaseCoef[b] =
        (s.gateSpeedFollowsRms && e.rmsMs != 0) ? 0.0f : std::pow(1.0f - rho, s.gateSpeed);

    const float wq = minf(1.0f, 0.1f * std::sqrt(q));
    // The attack correction acts only where A is above q / 100. With A = 100 and q = 400, wa is
    // 0.667 and the square-root term is 5, so sA becomes 3.67.
    const float wa = minf(1.0f, std::sqrt(A * q) / 300.0f);
    float sA = 1.0f;
    if (s.autoFixAttackShape)
      sA = 1.0f + wa * (maxf(1.0f, 10.0f * std::sqrt(maxf(A, 0.001f) / maxf(q, 0.001f))) - 1.0f);
    if (stepTable && s.feedbackSquared)
      sA = maxf(sA, std::pow(10.0f, 4.7202992f / std::log(12.5f * bs.attackMs)));
    float sR = 1.0f;
    if (s.autoFixReleaseShape) {
      float added = (maxf(1.0f, 100.0f / q) - 1.0f) * wa;
      if (e.reducedRate) added *= std::sqrt(rf);
      sR = 1.0f + added;
      if (powerGroup)
        sR *= 1.0f + 2.0f * (40.0f / clampf(R, 1.0f, 40.0f) - 1.0f) /
                         (1.0f + 2.0f * maxf(0.0f, 1.0f - 0.1f * R));
    }
    if (b == 0) {
      e.settings->resultA = sA;
      e.settings->resultB = sR;
    }

    e.bandHoldInit[b] = e.bandHoldInit2[b] = 1.0f;
    if (!(s.agcStage && !s.releaseHold) && s.releaseHoldMs > 0.0f) {
      const float th = 0.0833333358f * bs.attackMs + 0.2666666806f * bs.releaseMs;
      const float H = s.releaseHoldMs;
      const float lim = 1.3f * th;
      // Past 1.3 times th the hold grows only by the square root. With th = 81, H = 421.2 is four
      // times the limit of 105.3, so hh is 210.6 and hold about 0.135.
      const float hh = H <= lim ? H : lim * std::sqrt(H / lim);
      const float hold = minf(1.0f, 0.35f * th / hh);
      e.bandHoldInit[b] = hold * hold;
      e.bandHoldInit2[b] = (powerGroup ? 1.0f / 3.0f : 0.5f) * 999.99994f / (H * r);
    }

    const float alpha = minf(0.999f, std::pow(10.0f, 300.0f / (A * maxf(r, 1.0f))) - 1.0f);
    e.bandSettleInit[b] = alpha;

    float aF = 2.5f * (1.0f + minf(1.0f, 0.1f * std::sqrt(A)) * (h * s.attackShape * sA - 1.0f));
    float rF = 2.5f * (1.0f + wq * (h * s.releaseShape * (1.0f + (sR - 1.0f) / rf) - 1.0f));
    if (powerGroup) rF = rF * rF;
    // The ratio X is kept between 1/25 and 2000 by moving both factors equally. At X = 8000, sc is
    // 2: aF halves, rF doubles and the ratio lands on 2000. This must come before the steps and
    // decays, which are built from the final factors.
    const float den = rho * rho * rF, num = alpha * alpha * aF;
    if (den != 0.0f && num != 0.0f) {
      const float X = num / den;
      if (X > 2000.0f) {
        const float sc = std::sqrt(X / 2000.0f);
        aF /= sc;
        rF *= sc;
      } else if (1.0f / X > 25.0f) {
        const float sc = std::sqrt((1.0f / X) / 25.0f);
        aF *= sc;
        rF /= sc;
      }
    }
    e.attackStep[b] = alpha * aF;
    e.attackStepInverse[b] = 1.0f / (alpha * aF);
    e.attackDecay[b] = s.exactAttackCurve ? std::pow(1.0f - alpha, aF) : 0.0f;
    e.releaseStep[b] = rho * rF;
    e.releaseDecay[b] = std::pow(1.0f - rho, rF);
    // The powers depend on the decay alone, so the table is refilled only when that value changes,
    // and not at all without exponential release.
    if (s.exponentialRelease > 0.0f && e.releaseDecay[b] != e.powerTableKey[b]) {
      e.powerTableKey[b] = e.releaseDecay[b];
      for (int j = 0; j < kPowerTableSize; ++j)
        e.releasePowerTable[b][j] = std::pow(e.releaseDecay[b], float(j));
    }

    const float c =
        clampf(2.5f * (13.0f * s.releaseCompensation / maxf(R, 1.0f) - 0.6f), 0.0f, 50.0f);
    e.compensatedRelease[b] =
        std::sqrt(rho) /
        (1.0f + 10.0f * c * std::sqrt(1.0f + 0.05f * c * maxf(0.0f, s.releaseCompensation - 1.0f)));

    if (stepTable) buildLogTable(e, b, rho, rF);
    if (b == 0) {
      e.adaptiveLevel = t;
      e.gainTableScale = u.kneeFactor * L;
    }
  }

  const float tg = s.adaptiveGateHoldSec;
  // Stepping by gateMixRise from gateMixStart gives a hold, then a fade: 2 s and 0.5 s start at
  // -4, cross 0 after 2 s and reach 1 after 2.5 s. A hold of 10 s or more gives no rise at all.
  const float tf = maxf(s.adaptiveGateFadeSec, 0.1f * tg);
  e.gateMixRise = tg < 10.0f ? 1.0f / (tf * r) : 0.0f;
  e.gateMixStart = -tg / tf;

  // A keyed multiband stage's key follows its input at the bands' own
  // release speed, as each band's release gate follows its detector: the
  // release coefficient of the centre speed band, per point of the
  // engine's rate, taken per sample. (1 - rho)^(1 / 2^shift) by square
  // roots, exact on every machine, in double: the rate is a small
  // difference of numbers near 1. Worked out here, with the coefficient,
  // so that the stage's blocks only read it.
  const int centre = std::clamp((e.bandCountA - 1) / 2, 0, kDynamicsBands - 1);
  const float rho = e.bandSpeedScale[centre];
  double keep = 1.0 - double{rho};
  // One root per shift step: a shift of 2 turns rho = 0.04 into keep = 0.9898, a rate of about
  // 0.0102.
  for (int step = 0; step < e.rateShift; ++step) keep = std::sqrt(keep);
  e.keyRate = e.rateShift > 0 ? static_cast<float>(1.0 - keep) : rho;
}

}  // namespace quillon
