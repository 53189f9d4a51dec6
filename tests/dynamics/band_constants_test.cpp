// The per-band time constants of a recompute against their rules evaluated
// here in double precision: attack and release coefficients from the
// times, the automatic shapes, the shape balance, the release hold, the
// compensated release and the symmetric modes' log table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "processing_fixture.h"

namespace quillon {

namespace {

// Expected values for one band, kept in double. compareBand checks them against the engine, except
// shapeA, shapeR and releaseRatio, which the one-band test compares itself.
struct BandExpectation {
  double attackStep, releaseStep, attackDecay, releaseDecay, settle, speed, relativeStep,
      compensated, holdInit, holdInit2, levelFloor, levelStep, shapeA, shapeR, releaseRatio;
};

double dmax(double a, double b) { return a > b ? a : b; }
double dmin(double a, double b) { return a < b ? a : b; }
double dclamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One band's constants from its attack time A, release time R and threshold
// t (the times as the band's rules give them), following the recompute's
// rules step by step.
BandExpectation expectBand(const DynamicsSettings& s, const DynamicsBandSettings& bs, bool G,
                           bool Q, double A, double R, double t, double r, double rf, bool reduced,
                           double kf, double slope, double fb, bool progressive = false) {
  BandExpectation x{};
  // The feedback stretch fb enters the release only here. Callers fold it into A beforehand but
  // pass R without it, and the later rules that read R directly use the unstretched time.
  const double q = R * 0.4 * fb;
  x.levelFloor = t / kf;
  // The floor of 0.001 keeps the division finite at a drift level of 0. With slope 0.75 and drift
  // 0.4, g is 1 / 0.3 = 3.33, or 1.83 after the square root for squared feedback.
  double g = 1.0 / (slope * dmax(s.adaptiveDriftLevel, 0.001));
  if (s.feedbackSquared) g = std::sqrt(g);
  x.levelStep = progressive ? 4.0 * t * std::pow(g / 2.0, 1.225) : t * g;
  const double dR = 20.0 * std::log10(dmax(s.relativeReleaseDistance, 1e-7));
  const double k = (s.feedbackSquared && !s.fixSymmetry) ? 9.0 : 36.0;
  // A release distance of 1 is 0 dB and gives a step of exactly 0; a distance below 1 gives a
  // negative step, so the tolerances work with its magnitude.
  x.relativeStep = std::pow(10.0, k * dR / (q * r)) - 1.0;
  // The cap at 0.999 keeps 1 - rho positive for the power taken below. For q = 80 and r = 48000
  // the exponent is 7.8e-5 and rho about 1.8e-4.
  const double rho = dmin(0.999, std::pow(10.0, 300.0 / (q * dmax(r, 1.0))) - 1.0);
  x.speed = rho;
  // Both weights fade a correction in as the times grow: wq is full from q = 100 on, wa once A * q
  // reaches 90000.
  const double wq = dmin(1.0, 0.1 * std::sqrt(q));
  const double wa = dmin(1.0, std::sqrt(A * q) / 300.0);
  double sA = 1.0;
  if (s.autoFixAttackShape)
    sA = 1.0 + wa * (dmax(1.0, 10.0 * std::sqrt(dmax(A, 0.001) / dmax(q, 0.001))) - 1.0);
  // A lower bound on the attack shape, taken from the attack setting itself and not from the
  // scaled A. At 20 ms it is 10^(4.72 / ln 250), about 7.2, which overrides the automatic 1.11 of
  // the squared feedback case. The logarithm must stay positive, so the attack has to exceed 0.08
  // ms.
  if (Q && s.feedbackSquared)
    sA = dmax(sA, std::pow(10.0, 4.7202992 / std::log(12.5 * bs.attackMs)));
  double sR = 1.0;
  if (s.autoFixReleaseShape) {
    // Only a release with q below 100 adds anything; from there on the first factor is 0. The
    // second correction, for G, likewise ends at R = 40: it is 1 there and 7 at R = 10.
    double added = (dmax(1.0, 100.0 / q) - 1.0) * wa;
    if (reduced) added *= std::sqrt(rf);
    sR = 1.0 + added;
    if (G)
      sR *=
          1.0 + 2.0 * (40.0 / dclamp(R, 1.0, 40.0) - 1.0) / (1.0 + 2.0 * dmax(0.0, 1.0 - 0.1 * R));
  }
  x.shapeA = sA;
  x.shapeR = sR;
  x.holdInit = x.holdInit2 = 1.0;
  if (!(s.agcStage && !s.releaseHold) && s.releaseHoldMs > 0.0f) {
    // The hold compares its length with the band's own time th, built from the unscaled settings.
    // Attack 3 and release 150 give th = 40.25.
    const double th = bs.attackMs / 12.0 + bs.releaseMs * 4.0 / 15.0;
    const double H = s.releaseHoldMs;
    // Beyond 1.3 * th the length counts only by its square root, and the two branches meet at that
    // point. For th = 40.25 and H = 300, Hp is about 125 and hold about 0.112, so holdInit is
    // about 0.0126. A short hold, such as 50 against th = 242.5, leaves hold at its cap of 1.
    const double Hp = H <= 1.3 * th ? H : 1.3 * th * std::sqrt(H / (1.3 * th));
    const double hold = dmin(1.0, 0.35 * th / Hp);
    x.holdInit = hold * hold;
    x.holdInit2 = (G ? 1.0 / 3.0 : 0.5) * 1000.0 / (H * r);
  }
  const double alpha = dmin(0.999, std::pow(10.0, 300.0 / (A * dmax(r, 1.0))) - 1.0);
  x.settle = alpha;
  const double h = s.releaseHold ? 0.75 : 1.0;
  // Short times stay near the plain factor 2.5; the shape settings take full effect from A = 100,
  // and for the release from q = 100.
  double aF = 2.5 * (1.0 + dmin(1.0, 0.1 * std::sqrt(A)) * (h * s.attackShape * sA - 1.0));
  double rF = 2.5 * (1.0 + wq * (h * s.releaseShape * (1.0 + (sR - 1.0) / rf) - 1.0));
  if (G) rF *= rF;
  // The balance keeps X between 1/25 and 2000 by moving both factors by the square root of the
  // excess in opposite directions. X = 8000 is 4 times too large: aF is halved, rF doubled, and X
  // lands on 2000. It has to run before the steps and decays, which use the balanced factors.
  const double X = (alpha * alpha * aF) / (rho * rho * rF);
  if (X > 2000.0) {
    aF /= std::sqrt(X / 2000.0);
    rF *= std::sqrt(X / 2000.0);
  } else if (1.0 / X > 25.0) {
    aF *= std::sqrt(1.0 / X / 25.0);
    rF /= std::sqrt(1.0 / X / 25.0);
  }
  x.attackStep = alpha * aF;
  // Without the exact curve the attack decay is 0, so the log table's positive side is divided by
  // 1.
  x.attackDecay = s.exactAttackCurve ? std::pow(1.0 - alpha, aF) : 0.0;
  x.releaseStep = rho * rF;
  x.releaseDecay = std::pow(1.0 - rho, rF);
  // The compensation acts only while 13 * releaseCompensation / R exceeds 0.6. Otherwise c clamps
  // to 0 and the result is just sqrt(rho).
  const double c = dclamp(2.5 * (13.0 * s.releaseCompensation / dmax(R, 1.0) - 0.6), 0.0, 50.0);
  x.compensated =
      std::sqrt(rho) /
      (1.0 + 10.0 * c * std::sqrt(1.0 + 0.05 * c * dmax(0.0, s.releaseCompensation - 1.0)));
  x.releaseRatio = x.relativeStep / (rho * rho * rF);
  return x;
}

void expectNear(double got, double want, double rel, const char* what, const char* field) {
  // The absolute part lets an expected value of exactly 0 be compared, where a relative tolerance
  // would vanish.
  const double tol = rel * std::fabs(want) + 1e-9;
  EXPECT_NEAR(got, want, tol) << what << ": " << field;
}

// The coefficients are 10^x - 1 for small x, formed in float: their
// relative error grows as the coefficient shrinks (one rounding of a value
// near 1), and the steps and decays built on them inherit it.
void compareBand(const DynamicsEngine& e, int b, const BandExpectation& x, const char* what) {
  const double rel = 2e-4;
  const double ulp = 1.2e-7;
  // One float rounding relative to each coefficient: at 1.8e-4 this is already 6.7e-4, more than
  // rel. The steps take both errors because the shape balance ties attack and release together.
  const double ra = ulp / x.settle, rr = ulp / x.speed;
  // The bound 1e-30 avoids a division by zero when the relative step is 0; the product with that 0
  // then leaves only the absolute tolerance.
  const double rs = ulp / std::max(std::fabs(x.relativeStep), 1e-30);
  expectNear(e.attackStep[b], x.attackStep, rel + ra + rr, what, "attack step");
  expectNear(e.releaseStep[b], x.releaseStep, rel + ra + rr, what, "release step");
  // A decay (1 - a)^F is close to exp(-a * F), so the coefficient's relative error reaches it
  // multiplied by the step a * F.
  expectNear(e.attackDecay[b], x.attackDecay, rel + x.attackStep * (ra + rr), what, "attack decay");
  expectNear(e.releaseDecay[b], x.releaseDecay, rel + x.releaseStep * (ra + rr), what,
             "release decay");
  expectNear(e.bandSettleInit[b], x.settle, rel + ra, what, "attack coefficient");
  expectNear(e.bandSpeedScale[b], x.speed, rel + rr, what, "release coefficient");
  expectNear(e.relativeReleaseStep[b], x.relativeStep, 1e-3 + rs, what, "relative release step");
  expectNear(e.compensatedRelease[b], x.compensated, rel + rr, what, "compensated release");
  expectNear(e.bandHoldInit[b], x.holdInit, rel, what, "hold");
  expectNear(e.bandHoldInit2[b], x.holdInit2, rel, what, "hold step");
  expectNear(e.bandLevelFloor[b], x.levelFloor, rel, what, "level floor");
  expectNear(e.adaptiveLevelStep[b], x.levelStep, rel, what, "adaptive level step");
}

// y(k) of the log table: the natural log of the table argument minus one,
// scaled; the argument steps 1/64 of an octave from 1 up to 2^7.
double logTableBase(int k) {
  // At k = 0 the argument is 1 and the formula would take the log of 0, so the table has a finite
  // end value.
  if (k == 0) return -7.97480631;
  if (k == 1) return 0.50022668 * std::log(0.015625);
  // Entries from 448 on repeat the value for the argument 128. Below that, k / 64 picks the octave
  // and k % 64 the position in it: k = 100 gives 2 * (1 + 36/64) = 3.125.
  const int n = std::min(k, 448);
  const double f = std::ldexp(1.0 + (n % 64) / 64.0, n / 64);
  return 0.50022668 * std::log(f - 1.0);
}

// A compressorType of 0 leaves the fixture's own type in place. speedup applies in full to the
// attack and by half to the release.
struct SingleBandCase {
  const char* what;
  int detectionType;
  int compressorType;
  bool feedbackSquared, autoAttack, autoRelease, exactCurve, releaseHold;
  float holdMs, compensation, releaseDistance, attackMs, releaseMs, speedup;
  bool progressive = false;
};

}  // namespace

// One speed band: every coefficient of band 0 from the band's times.
TEST(BandConstants, OneBandFollowsItsTimeRules) {
  const SingleBandCase cases[] = {
      {"plain peak mode", 0, 0, false, false, false, false, false, 0, 0, 1, 10, 200, 1},
      {"RMS mode, both shapes, release hold", 5, 0, false, true, true, true, false, 300, 0, 0.5f, 3,
       150, 1},
      {"symmetric mode, squared feedback", 9, 0, true, true, false, true, false, 0, 2, 0.3f, 20,
       400, 1},
      {"symmetric mode, hold switch, compensation", 10, 0, false, true, true, true, true, 2000, 3,
       0.7f, 1, 60, 2},
      {"averaging mode at reduced rate", 7, 0, false, true, true, false, false, 50, 1, 0.9f, 30,
       900, 3},
      {"short release: the shape balance", 0, 0, false, false, false, true, false, 0, 0, 1, 200, 2,
       1},
      {"adaptive family", 0, 3, false, true, true, true, false, 500, 1.5f, 0.5f, 5, 250, 1},
      {"long times, progressive ratio", 5, 0, false, true, true, true, false, 0, 0, 0.5f, 2000,
       3000, 1, true},
  };
  for (const SingleBandCase& c : cases) {
    ProcessingFixture f;
    f.band.detectionType = c.detectionType;
    if (c.compressorType) f.band.compressorType = c.compressorType;
    f.band.attackMs = c.attackMs;
    f.band.releaseMs = c.releaseMs;
    f.band.feedback = c.feedbackSquared ? 0.5f : 0.0f;
    f.band.aggressiveness = 1.25f;
    f.band.knee = 4.0f;
    f.settings.feedbackSquared = c.feedbackSquared;
    f.settings.autoFixAttackShape = c.autoAttack;
    f.settings.autoFixReleaseShape = c.autoRelease;
    f.settings.exactAttackCurve = c.exactCurve;
    f.settings.releaseHold = c.releaseHold;
    f.settings.releaseHoldMs = c.holdMs;
    f.settings.releaseCompensation = c.compensation;
    f.settings.relativeReleaseDistance = c.releaseDistance;
    f.settings.preAgcAttackSpeedup = c.speedup;
    f.settings.preAgcReleaseSpeedup = c.speedup * 0.5f;
    f.settings.attackShape = 1.2f;
    f.settings.releaseShape = 0.9f;
    f.settings.adaptiveDriftLevel = 0.4f;
    f.settings.ratioProgressive = c.progressive;
    f.settings.ratioProgressiveUpdated = c.progressive;
    f.update();
    f.finish();
    const DynamicsEngine& e = *f.engine;
    ASSERT_EQ(e.bandCountA, 1) << c.what;
    const bool familyA = e.familyA != 0;
    const int m = e.mode;
    // G and Q repeat the engine's grouping of modes: both hold for the adaptive family and modes 9
    // and 10, G also for 5 and 6.
    const bool G = familyA || m == 5 || m == 6 || m == 9 || m == 10;
    const bool Q = familyA || m == 9 || m == 10;
    const double r = double(e.sampleRate) / e.rateFactor;
    // Feedback 0.5 times slope 0.75 stretches the times by 1.375, except in the adaptive family.
    const double fb = (!familyA && c.feedbackSquared) ? 1.0 + 0.5 * 0.75 : 1.0;
    const double A = c.attackMs * 0.25 / std::max(1.0, double(c.speedup)) * fb;
    // The halved speedup never drops below 1, and 1.25 is the aggressiveness set above. For
    // release 900 and speedup 3 this gives 900 / (1.5 * 1.25) = 480.
    const double R = c.releaseMs / (std::max(1.0, c.speedup * 0.5) * 1.25);
    const double kf = std::pow(10.0, 4.0 / 20.0);
    const BandExpectation x =
        expectBand(f.settings, f.band, G, Q, A, R, e.thresholdLevel, r, e.rateFactor,
                   e.reducedRate != 0, kf, 0.75, fb, c.progressive);
    compareBand(e, 0, x, c.what);
    expectNear(f.settings.resultA, x.shapeA, 2e-4, c.what, "attack shape");
    expectNear(f.settings.resultB, x.shapeR, 2e-4, c.what, "release shape");
    if (Q) {
      // The symmetric forms step through the log table, each side divided
      // by one minus its own decay.
      const float* row = e.bandLogTable[0];
      // The indices cover the special first entry, the zero crossing at 64, where the divisor
      // changes from release to attack, and both sides of the end at 448.
      for (int k : {0, 1, 2, 64, 100, 300, 447, 448, 1000, 2047}) {
        const double y = logTableBase(k);
        const double want =
            std::min(y, 0.0) / (1.0 - x.releaseDecay) + std::max(y, 0.0) / (1.0 - x.attackDecay);
        expectNear(row[k], want, 5e-4, c.what, "log table");
      }
      // The ratio divides by rho squared, so rho's rounding weighs more than the relative step's.
      // That step must not be 0 here, which the symmetric cases ensure with release distances
      // other than 1.
      const double noise = 1.2e-7 * (1.0 / std::fabs(x.relativeStep) + 3.0 / x.speed);
      expectNear(e.releaseRatio[0], x.releaseRatio, 1e-3 + noise, c.what, "release ratio");
    }
  }
}

// Three and five speed bands fold around the main band: the slower ones get
// longer times and a higher threshold, the faster ones shorter times and a
// lower one, each by its position between -1 and +1.
TEST(BandConstants, SpeedBandsSpreadTimesAndThresholds) {
  struct Case {
    const char* what;
    int quality;
    float adjust, slowdown, speedup, dislike, prefer;
  };
  const Case cases[] = {
      {"three bands", 1, 3.0f, 0.5f, 1.0f, 2.0f, 4.0f},
      {"five bands", 0, 2.0f, 1.0f, 0.25f, 6.0f, 1.5f},
  };
  for (const Case& c : cases) {
    ProcessingFixture f;
    f.engine->quality = c.quality;
    f.settings.maxDynamicAdjust = c.adjust;
    f.settings.relativeSlowdownMax = c.slowdown;
    f.settings.relativeSpeedupMax = c.speedup;
    f.settings.dislikeSlowMoving = c.dislike;
    f.settings.preferSlowMoving = c.prefer;
    f.settings.autoFixReleaseShape = 1;
    f.band.window = 3.0f;
    f.settings.legacyWindowLevel = 1;
    f.update();
    f.finish();
    const DynamicsEngine& e = *f.engine;
    const int n = e.bandCountA;
    // The count must be right before the loop, since the positions divide by n - 1.
    ASSERT_EQ(n, c.quality > 0 ? 3 : 5) << c.what;
    const double r = double(e.sampleRate) / e.rateFactor;
    const double T = e.thresholdLevel;
    const double d = c.adjust - 1.0;
    const int m = e.mode;
    const bool G = m == 5 || m == 6 || m == 9 || m == 10;
    const bool Q = m == 9 || m == 10;
    for (int b = 0; b < n; ++b) {
      // Three bands sit at -1, 0 and 1, five at steps of 0.5. At 0 both the time factor and the
      // threshold factor are 1.
      const double p = -1.0 + 2.0 * b / (n - 1);
      // In the three-band case d is 2, so the slowest band's times are multiplied by 2^1 = 2 and
      // the fastest's by 3^-1 = 1/3.
      const double mult =
          p < 0 ? std::pow(1.0 + d * c.slowdown, -p) : std::pow(1.0 + d * c.speedup, -p);
      // Both exponents are positive away from the main band: in the three-band case the slowest
      // band's threshold is 2 dB above T and the fastest's 4 dB above it.
      const double t = p < 0 ? T * std::pow(10.0, -0.05 * c.dislike * p)
                             : T * std::pow(10.0, 0.05 * c.prefer * p);
      const double A = 10.0 * 0.25 * mult, R = 200.0 * mult;
      const BandExpectation x = expectBand(f.settings, f.band, G, Q, A, R, t, r, e.rateFactor,
                                           e.reducedRate != 0, 1.0, 0.75, 1.0);
      compareBand(e, b, x, c.what);
      // The window of 3 scales with the band's time factor: a factor of 2 gives 10^0.15 = 1.41.
      // Weights under 1.001 count as exactly 1.
      const double w = std::pow(10.0, 0.025 * 3.0 * mult);
      expectNear(e.bandWeight[b], w < 1.001 ? 1.0 : w, 2e-4, c.what, "window weight");
    }
  }
}

}  // namespace quillon
