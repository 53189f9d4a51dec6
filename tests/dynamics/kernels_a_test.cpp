// Family-A gain computer: the formulas' worked values.
#include <gtest/gtest.h>
#include <bit>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_a_fixture.h"

namespace quillon {

// The attack term: quadratic in the node form, linear in the AGC form; equal
// at a ratio of 2. The density boost scales both.
TEST(KernelA, AttackTermForms) {
  const float a0 = 0.1f;
  struct Case {
    float depth, boost, s, node, agc;
  };
  const Case cases[] = {
      {0.0f, 0.7f, 1.5f, 0.5625f * a0, 0.75f * a0},
      {0.0f, 0.0f, 2.0f, a0, a0},
      {1.0f, 0.0f, 4.0f, 4.0f * a0, 2.0f * a0},
      {0.5f, 1.0f, 2.0f, 1.5f * a0, 1.5f * a0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::node>(c.depth, c.boost, c.s, a0), c.node) << c.s;
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::agc>(c.depth, c.boost, c.s, a0), c.agc) << c.s;
  }
}

// The fused forms against references written from their formulas: each
// fused multiply-add is the exact double result rounded once. For each form
// at least one case differs from the same formula rounded step by step.
TEST(KernelA, FusedFormsRoundOnce) {
  auto once = [](double v) { return static_cast<float>(v); };
  const float inputs[][3] = {
      {0.7312345f, 0.0137f, 0.3333333f}, {0.9999f, 0.1234567f, 0.71f}, {0.5123f, 0.0071f, 0.9f},
      {0.2718281f, 0.0420001f, 0.1f},    {0.6180339f, 0.0277f, 0.45f}, {0.8877f, 0.3141592f, 0.05f},
  };
  bool releaseDiffers = false, attackDiffers = false, moveDiffers = false;
  for (const auto& in : inputs) {
    const float gain = in[0], q = in[1], e = in[2];
    // Release: n = 1 + q(1 - e) fused, then e q + n gain fused.
    const float n = once(1.0 + static_cast<double>(q) * (1.0f - e));
    const float release = once(static_cast<double>(e * q) + static_cast<double>(n) * gain);
    EXPECT_EQ(releaseStep(gain, q, e), release) << gain;
    releaseDiffers |= gain * (1.0f + q * (1.0f - e)) + q * e != release;

    // Attack: (1 + depth x boost) fused, times the ratio term.
    const float s = 1.0f + gain, a0 = q;
    const float boost = once(1.0 + static_cast<double>(e) * gain);
    const float node = boost * ((s * s) * (a0 * 0.25f));
    const float agc = boost * (s * (a0 * 0.5f));
    EXPECT_EQ(attackTerm<AttackForm::node>(e, gain, s, a0), node);
    EXPECT_EQ(attackTerm<AttackForm::agc>(e, gain, s, a0), agc);
    attackDiffers |= (1.0f + e * gain) * ((s * s) * (a0 * 0.25f)) != node;

    // Window move of the U/U leaves: position + delta x wp^2, fused.
    const float delta = q - 0.5f * e, wp = gain;
    const float move = once(static_cast<double>(delta) * (wp * wp) + e);
    EXPECT_EQ((windowCandidate<1, true, true>(e, delta, wp, 0.0f, false)), move);
    moveDiffers |= windowCandidate<1, true, false>(e, delta, wp, 0.0f, false) != move;
  }
  EXPECT_TRUE(releaseDiffers);
  EXPECT_TRUE(attackDiffers);
  EXPECT_TRUE(moveDiffers);
}

// The example constants with four distinct transition coefficients (the
// curve table kept by the caller).
constexpr float kTransitionCoef[4] = {0.3141592f, 0.1234567f, 0.0777777f, 0.0123457f};
KernelAConstants transitionConstants(std::vector<float>& table) {
  KernelAConstants k = kernelAExampleConstants(table.data(), 384);
  std::copy(kTransitionCoef, kTransitionCoef + 4, k.transitionCoef);
  return k;
}

// The four-lane statistics: each lane is input x c rounded, then the decay
// (1 - c) x old fused into the sum; the similarity of the fastest and the
// slowest mean is a true division and rises by at most transitionRise.
TEST(KernelA, TransitionStatisticsRoundOnce) {
  auto fused = [](float keep, float old, float input) {
    return static_cast<float>(static_cast<double>(keep) * old + input);
  };
  std::vector<float> table(2050, 1.0f);
  KernelAConstants k = transitionConstants(table);
  const float* coef = kTransitionCoef;
  k.transitionRise = 0.5f;
  const KernelADerived dk = deriveKernelA(k);
  int differs = 0;
  for (float x : {1234.567f, 31.41592f, 8191.123f, 0.7071f}) {
    BandState s;
    setBandStateStart(s, 0, kBandStateWords - 1);
    for (int j = 0; j < 4; ++j) {
      s.transitionMean[j] = 900.0f + 37.3f * static_cast<float>(j);
      s.transitionPower[j] = 8.1e5f + 1.1e4f * static_cast<float>(j);
      s.transitionPowerAverage[j] = 7.9e5f;
      s.transitionPowerSquare[j] = 6.4e11f;
    }
    s.transitionSimilarity = 0.9f;
    const BandState old = s;
    kernelATransition(k, dk, s, x, 1.0f);
    for (int j = 0; j < 4; ++j) {
      const float c = coef[j], keep = 1.0f - c;
      const float xc = x * c;
      const float P = fused(keep, old.transitionPower[j], x * xc);
      EXPECT_EQ(s.transitionMean[j], fused(keep, old.transitionMean[j], xc)) << x << " " << j;
      EXPECT_EQ(s.transitionPower[j], P) << x << " " << j;
      EXPECT_EQ(s.transitionPowerAverage[j], fused(keep, old.transitionPowerAverage[j], P * c));
      EXPECT_EQ(s.transitionPowerSquare[j], fused(keep, old.transitionPowerSquare[j], P * (P * c)));
      differs += s.transitionPower[j] != (c * (x * x) + keep * old.transitionPower[j]);
    }
    const float m0 = s.transitionMean[0], m3 = s.transitionMean[3];
    EXPECT_EQ(s.transitionSimilarity, (std::fmin(m0, m3) + 1.0f) / (std::fmax(m0, m3) + 1.0f));
  }
  EXPECT_GT(differs, 0);
}

// A lane product just under the smallest normal that rounds up to it: the
// four-lane rules keep 2^-126 (they flush after rounding), which the ARM
// form, on the vector unit that flushes by the exact value, must give too.
TEST(KernelA, TransitionKeepsAProductThatRoundsUpToTheSmallestNormal) {
  std::vector<float> table(2050, 1.0f);
  KernelAConstants k = kernelAExampleConstants(table.data(), 384);
  const float coef[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
  std::copy(coef, coef + 4, k.transitionCoef);
  const KernelADerived dk = deriveKernelA(k);
  const float x = 0x1.fffffep-126f;  // x / 2 = 2^-126 - 2^-150: half-way, to even
  ASSERT_EQ(std::bit_cast<uint32_t>(x * 0.5f), 0x00800000u);
  BandState s;
  setBandStateStart(s, 0, kBandStateWords - 1);
  for (int j = 0; j < 4; ++j)
    s.transitionMean[j] = s.transitionPower[j] = s.transitionPowerAverage[j] =
        s.transitionPowerSquare[j] = s.transitionSpread[j] = 0.0f;
  kernelATransition(k, dk, s, x, 1.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(s.transitionMean[0]), 0x00800000u);
  // The other lanes' products lie under 2^-126 and round below it: 0.
  for (int j = 1; j < 4; ++j) EXPECT_EQ(std::bit_cast<uint32_t>(s.transitionMean[j]), 0u) << j;
}

// The four-lane statistics keep the vector unit's rules (inputs and results
// flushed, the default NaN, the 8-bit estimates) whatever form a machine runs
// them in: against Lane4 step by step over inputs and states that are
// subnormal, zero, huge, infinite or NaN as well as ordinary.
TEST(KernelA, TransitionFollowsTheVectorUnitRules) {
  std::vector<float> table(2050, 1.0f);
  KernelAConstants k = transitionConstants(table);
  const float* coef = kTransitionCoef;
  k.squaring = 0.35f;
  const KernelADerived dk = deriveKernelA(k);
  const float sub = 0x1.8p-130f, inf = INFINITY, nan = std::nanf("");
  struct Case {
    float x, f, state;
  };
  const Case cases[] = {
      {1234.567f, 1.0f, 9.0e5f}, {0.7071f, 0.25f, 3.0e-3f},   {sub, 1.0f, 0.0f},
      {2.0e-20f, 1.0f, sub},     {812.5f, sub, 4.0e4f},       {0.0f, 0.0f, 0.0f},
      {3.0e19f, 1.0f, 1.0e30f},  {inf, 1.0f, 1.0f},           {nan, 1.0f, 2.0f},
      {-512.0f, 0.5f, 7.0e5f},   {1.5e-19f, 0.75f, 1.0e-37f}, {64.0f, 1.0f, -0.0f},
  };
  auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
  for (const Case& c : cases) {
    BandState s;
    setBandStateStart(s, 0, kBandStateWords - 1);
    for (int j = 0; j < 4; ++j) {
      const float w = c.state * (1.0f + 0.25f * static_cast<float>(j));
      s.transitionMean[j] = s.transitionPower[j] = s.transitionSpread[j] = w;
      s.transitionPowerAverage[j] = 0.5f * w;
      s.transitionPowerSquare[j] = w * w;
    }
    const BandState old = s;
    const float d = kernelATransition(k, dk, s, c.x, c.f);
    const Lane4 cf = Lane4::load(coef), keep = Lane4::load(dk.transitionKeep);
    const Lane4 X = Lane4::splat(c.x), xc = X * cf;
    const Lane4 P = fma4(keep, Lane4::load(old.transitionPower), X * xc);
    const Lane4 average = fma4(keep, Lane4::load(old.transitionPowerAverage), P * cf);
    const Lane4 square = fma4(keep, Lane4::load(old.transitionPowerSquare), P * (P * cf));
    const Lane4 dev = (X - recipEstimate4(rsqrtEstimate4(P))) * Lane4::splat(c.f);
    const Lane4 expected[5] = {fma4(keep, Lane4::load(old.transitionMean), xc), P, average, square,
                               fma4(keep, Lane4::load(old.transitionSpread), (dev * dev) * cf)};
    const float* got[5] = {s.transitionMean, s.transitionPower, s.transitionPowerAverage,
                           s.transitionPowerSquare, s.transitionSpread};
    for (int m = 0; m < 5; ++m)
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(bits(got[m][j]), bits(expected[m].v[j]))
            << "x " << c.x << " f " << c.f << " state " << c.state << " statistic " << m << " lane "
            << j;
    // The measure from the spread over the blend, as the kernel takes it.
    const Lane4 blend = fma4(Lane4::splat(1.0f - k.squaring), average,
                             Lane4::splat(k.squaring) * recipEstimate4(rsqrtEstimate4(square)));
    const Lane4 rho = expected[4] * recipEstimate4(max4(blend, Lane4::splat(1.0f)));
    float measure = minSelect(minSelect(3.0f * rho.v[0], 1.6666666f * rho.v[1]), rho.v[2]);
    const float* pa = average.v;
    if (pa[0] > 1.05f * pa[1] || pa[1] > 1.1f * pa[2] || pa[2] > 1.2f * pa[3])
      measure = measure * minSelect(5.0f * (s.transitionSimilarity * s.transitionSimilarity), 1.0f);
    EXPECT_EQ(bits(d), bits(measure)) << "x " << c.x << " f " << c.f << " state " << c.state;
  }
}

// Without the headroom tracker the gate depth is a constant: the fast level
// moves toward 1 with both uses of its weight fused; with the tracker (at a
// headroom of 1) the same formula is rounded step by step.
TEST(KernelA, FastLevelStepOfTheConstantGate) {
  std::vector<float> table(2050, 1.0f);
  KernelAConstants k = kernelAExampleConstants(table.data(), 384);
  k.detectSpeed = 0.37f;  // a weight large enough for its rounding to show
  const KernelADerived dk = deriveKernelA(k);
  int differs = 0;
  for (int i = 0; i < 64; ++i) {
    const float fast = 0.3f + 0.0173f * static_cast<float>(i);
    for (float f : {0.25f, 0.9f, 1.0f}) {
      BandState s;
      setBandStateStart(s, 0, kBandStateWords - 1);
      s.fastLevel = fast;
      s.gateOccupancy = 0.6f;
      BandState t = s;
      finishKernelASample<true>(k, dk, s, f, 1.0f);
      finishKernelASample<false>(k, dk, t, f, 1.0f);
      const float rate = k.detectSpeed * f;
      const float o = std::fmin(fast * (1.0f / k.gateDepth), 1.0f);
      const float occupancy = s.gateOccupancy;
      const float share = std::fmax((1.0f - occupancy) * k.gateEscape, o);
      const float m2 = share * share;
      const float rest = static_cast<float>(1.0 - static_cast<double>(rate) * m2);
      const float sum = static_cast<float>(static_cast<double>(rate) * m2 + rest / (fast * fast));
      const float expect = static_cast<float>(1.0 / std::sqrt(static_cast<double>(sum)));
      EXPECT_EQ(s.fastLevel, std::fmax(expect, k.gainFloor)) << fast << " " << f;
      EXPECT_NEAR(s.fastLevel, t.fastLevel, 1e-6f * s.fastLevel);
      differs += s.fastLevel != t.fastLevel;
    }
  }
  EXPECT_GT(differs, 0);
}

// Window position 0.5, gain 0.5, target 0.4, window factor 0.5, no cut: the
// step is taken whole without an attack window, halved by V and quartered by
// U. With the cut (0.2) a V fall of -0.1 becomes -0.03.
TEST(KernelA, WindowShapesWeightTheStep) {
  EXPECT_FLOAT_EQ((windowCandidate<-1, false>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, false)), 0.4f);
  EXPECT_FLOAT_EQ((windowCandidate<-1, true>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, false)), 0.4f);
  EXPECT_FLOAT_EQ((windowCandidate<0, false>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, false)), 0.45f);
  EXPECT_FLOAT_EQ((windowCandidate<0, true>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, false)), 0.45f);
  EXPECT_FLOAT_EQ((windowCandidate<1, true>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, false)), 0.475f);
  EXPECT_FLOAT_EQ((windowCandidate<0, false>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, true)), 0.47f);
  EXPECT_FLOAT_EQ((windowCandidate<-1, false>(0.5f, 0.4f - 0.5f, 0.5f, 0.2f, true)), 0.4f);
  // A rise: V takes wp, U wp squared, whatever the attack shape.
  EXPECT_FLOAT_EQ((windowCandidate<-1, false>(0.5f, 0.6f - 0.5f, 0.5f, 0.2f, true)), 0.55f);
  EXPECT_FLOAT_EQ((windowCandidate<0, true>(0.5f, 0.6f - 0.5f, 0.5f, 0.2f, true)), 0.525f);
}

// The soft ceiling (headroom 1): D = 1 pulls a target above 1 back, to 1
// itself from 1.4142 on; D = 4 leaves targets up to 4.
TEST(KernelA, PeakCeilingIsSoft) {
  EXPECT_FLOAT_EQ(peakCeiling(1.2f, 1.0f, 1.0f), 1.2f);
  EXPECT_NEAR(peakCeiling(1.3f, 1.0f, 1.0f), 1.1142f, 1e-6f);
  EXPECT_FLOAT_EQ(peakCeiling(1.4142f, 1.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(peakCeiling(2.5f, 1.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(peakCeiling(3.9f, 1.0f, 4.0f), 3.9f);
  EXPECT_NEAR(peakCeiling(4.5f, 1.0f, 4.0f), 4.0f + (1.4142f - 4.5f / 4.0f), 1e-6f);
  EXPECT_NEAR(peakCeiling(2.5f, 0.5f, 4.0f), 2.0f + 0.5f * (1.4142f - 1.25f), 1e-6f);
}

// The peak follower: steady at 1 from the reset state (D = 4); a jump of the
// level by 10 from a settled state drops the follower at once and gives
// D = 1; a jump by 20 cuts the average to 12 times the follower. The steps
// round as stated (recovery and ceiling factor fused, the average's decay
// fused after its rounded input).
TEST(KernelA, PeakFollowerSteps) {
  struct Case {
    float follow, average, ks, P1;
    float newFollow, newAverage, d;
  };
  const float c = 1.0f * 0.0375f;
  const Case cases[] = {
      {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 4.0f},
      {0.5f, 0.5f, 1.0f, 0.05f, 0.05f, std::fma(1.0f - c, 0.5f, c * 0.05f), 1.0f},
      {1.0f, 1.0f, 0.01f, 0.05f, 0.05f, 0.6f, 1.0f},
  };
  for (const Case& t : cases) {
    BandState s;
    s.peakGainFollow = t.follow;
    s.peakGainAverage = t.average;
    EXPECT_EQ(peakFollowerStep(s, t.ks, t.P1), t.d) << t.P1;
    EXPECT_EQ(s.peakGainFollow, t.newFollow) << t.P1;
    EXPECT_FLOAT_EQ(s.peakGainAverage, t.newAverage) << t.P1;
  }
  // Rounding: follower 0.9, average 1.3, speed 0.7.
  auto once = [](double v) { return static_cast<float>(v); };
  BandState s;
  s.peakGainFollow = 0.9f;
  s.peakGainAverage = 1.3f;
  const float ks = 0.7f, cc = ks * 0.0375f;
  const float follow = once(1.0 + static_cast<double>(ks) * 0.075f) * 0.9f;
  const float average = once(static_cast<double>(1.0f - cc) * 1.3f + cc * follow);
  const float d = once(4.0 + static_cast<double>(1.0f - average / follow) * 0.5);
  EXPECT_EQ(peakFollowerStep(s, ks, 1.0f), d);
  EXPECT_EQ(s.peakGainFollow, follow);
  EXPECT_EQ(s.peakGainAverage, average);
}

// The peak-form count: the overshoot of the peak detector through the window
// relative to the gain, its power weighting the attack. Equal to the limit
// level is no overshoot; a peak twice the detector above the threshold gives
// power 4; a zero peak gives the overshoot of the gain itself.
TEST(KernelA, PeakOvershootPower) {
  struct Case {
    float p, inv, wp, G, ratio, limit, power;
  };
  const float T = 1024.0f, invT = 1.0f / 1024.0f;
  const Case cases[] = {
      {2048.0f, 1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 0.0f},    // v = 2: not above
      {2048.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.999f, 1.0f},  // p equal to the detector
      {4096.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.999f, 4.0f},  // p twice the detector
      {0.0f, 2.0f, 0.5f, 0.5f, 0.25f, 0.4f, 4.0f},      // v = G: (G / ratio)^2
      {0.0f, 2.0f, 0.5f, 0.5f, 0.25f, 0.5f, 0.0f},
      {NAN, 1.0f, 1.0f, 1.0f, 2.0f, 1.999f, 0.0f},  // NaN peak: v = G
  };
  for (const Case& c : cases)
    EXPECT_EQ(peakOvershootPower(c.p, c.inv, c.wp, c.G, c.ratio, T, invT, c.limit), c.power)
        << c.p << " " << c.limit;
}

// Move to target on silence: with the gate shut the gain is drawn toward the
// target level in proportion to its distance, by at most the limit's share
// of itself per sample, weighted by the hold ramp that climbs one step a
// sample from where it stood. Silence makes the release drive of the AGC
// form exactly 0, so the pull is all that moves the gain: a double-precision
// run of the pull law alone must give the gain and the ramp at the hop save
// and at the end. The twin without the pull keeps both as they were loaded.
TEST(KernelA, MoveToTargetOnSilence) {
  struct Case {
    const char* what;
    float gain, ramp, target, speed, limit, step;
  };
  const Case cases[] = {
      // Far below the target: the limit rules once the ramp is up.
      {"below, limited, after the hold", 0.2f, 0.0f, 0.8f, 0.01f, 0.0002f, 1.0f / 1000.0f},
      // Above the target: drawn down, limited.
      {"above, limited", 1.0f, 0.0f, 0.5f, 0.01f, 0.0002f, 1.0f / 600.0f},
      // Near the target: the proportional pull, below the limit.
      {"near, proportional", 0.7f, 1.0f, 0.8f, 0.001f, 0.0005f, 1.0f / 500.0f},
      // A shut gate with the ramp held at 0: no pull at all.
      {"ramp held at 0", 0.3f, 0.0f, 0.8f, 0.01f, 0.0002f, 0.0f},
  };
  constexpr int frame = 4096, hop = 2048;
  for (int tier : {int{kTierRootOn}, int{kTierRootOff}}) {
    for (const Case& c : cases) {
      for (bool pull : {true, false}) {
        KernelACall call(frame, hop);
        std::fill(call.detector.begin(), call.detector.end(), 0.0f);
        std::fill(call.peak.begin(), call.peak.end(), 0.0f);
        call.k.riseCeiling = c.target;
        call.k.riseRate = c.speed;
        call.k.riseLimit = c.limit;
        call.k.quietStep = c.step;
        call.live.adaptiveGain = c.gain;
        call.live.idleRamp = c.ramp;
        ASSERT_TRUE(call.run(tier, slotOfKeys(0, true, false, pull), 0, frame)) << c.what;
        if (!pull) {
          EXPECT_EQ(call.restart.adaptiveGain, c.gain) << c.what;
          EXPECT_EQ(call.restart.idleRamp, c.ramp) << c.what;
          continue;
        }
        double g = c.gain, h = c.ramp, gHop = 0.0, hHop = 0.0;
        for (int i = 0; i < frame; ++i) {
          if (i == hop) gHop = g, hHop = h;
          const double lim = static_cast<double>(c.limit) * g;
          const double d = std::clamp((c.target - g) / c.target * c.speed, -lim, lim);
          g += d * h;
          h = std::min(1.0, h + c.step);
        }
        const double tol = 2e-4;
        EXPECT_NEAR(call.live.adaptiveGain, gHop, tol * gHop) << c.what << " tier " << tier;
        EXPECT_NEAR(call.restart.adaptiveGain, g, tol * g) << c.what << " tier " << tier;
        EXPECT_NEAR(call.live.idleRamp, hHop, 1e-5) << c.what;
        EXPECT_NEAR(call.restart.idleRamp, h, 1e-5) << c.what;
      }
    }
  }
}

}  // namespace quillon
