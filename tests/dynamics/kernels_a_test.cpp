// Family-A gain computer: the formulas' worked values, the save rules of a
// call, twins (a switch at its neutral value equals the member without it)
// and the member table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_a_fixture.h"

namespace {

constexpr int kFrame = 512;

// One member call on the fixture's programme, hop index 384.
struct Call : KernelACall {
    Call()
        : KernelACall(kFrame, 384)
    {
    }
};

// A tier's members with true divisions by the gain: the twin of a tier that
// takes the reciprocal of the gain.
constexpr TierA divided(TierA t)
{
    t.inverse = GainInverse::divide;
    return t;
}

template <TierA tier, std::size_t... slot> MemberRunsA runsOf(std::index_sequence<slot...>)
{
    return MemberRunsA { &runKernelA<tier, keysOfSlot(static_cast<int>(slot))>... };
}

template <TierA tier> MemberRunsA runsOf()
{
    return runsOf<tier>(std::make_index_sequence<keySlotCount>());
}

// The divided twin of a tier that takes the reciprocal in the release arm;
// the tier itself otherwise.
const MemberRunsA& dividedRuns(int tier)
{
    static const MemberRunsA n1On = runsOf<divided(tierN1On)>();
    static const MemberRunsA n9 = runsOf<divided(tierN9)>();
    static const MemberRunsA n5Simple = runsOf<divided(tierN5Simple)>();
    switch (tier) {
    case kTierN1On:
        return n1On;
    case kTierN9:
        return n9;
    case kTierN5Simple:
        return n5Simple;
    default:
        return *kernelARuns[tier];
    }
}

bool sameBits(const float* a, const float* b, int n)
{
    return std::memcmp(a, b, sizeof(float) * n) == 0;
}

bool sameFamilyAWords(const BandState& a, const BandState& b, int except = -1)
{
    for (int w = 10; w <= 51; ++w) {
        if (w == 18 || w == 19 || w == except)
            continue;
        if (std::memcmp(&a.words()[w], &b.words()[w], sizeof(float)) != 0)
            return false;
    }
    return true;
}

// 64-bit FNV-1a over the bits of some floats.
uint64_t hashFloats(uint64_t h, const float* v, int n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v);
    for (size_t i = 0; i < sizeof(float) * static_cast<size_t>(n); ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

constexpr int slotU = 0;  // attack U, release U, progressive on, rise on

}  // namespace

// The attack term: quadratic in the node form, linear in the AGC form; equal
// at a ratio of 2. The density boost scales both.
TEST(KernelA, AttackTermForms)
{
    const float a0 = 0.1f;
    struct Case {
        float depth, boost, s, node, agc;
    };
    const Case cases[] = {
        { 0.0f, 0.7f, 1.5f, 0.5625f * a0, 0.75f * a0 },
        { 0.0f, 0.0f, 2.0f, a0, a0 },
        { 1.0f, 0.0f, 4.0f, 4.0f * a0, 2.0f * a0 },
        { 0.5f, 1.0f, 2.0f, 1.5f * a0, 1.5f * a0 },
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(attackTerm<AttackForm::node>(c.depth, c.boost, c.s, a0), c.node) << c.s;
        EXPECT_FLOAT_EQ(attackTerm<AttackForm::agc>(c.depth, c.boost, c.s, a0), c.agc) << c.s;
    }
}

// The fused forms against references written from their formulas: each
// fused multiply-add is the exact double result rounded once. For each form
// at least one case differs from the same formula rounded step by step.
TEST(KernelA, FusedFormsRoundOnce)
{
    auto once = [](double v) { return static_cast<float>(v); };
    const float inputs[][3] = {
        { 0.7312345f, 0.0137f, 0.3333333f }, { 0.9999f, 0.1234567f, 0.71f },
        { 0.5123f, 0.0071f, 0.9f },          { 0.2718281f, 0.0420001f, 0.1f },
        { 0.6180339f, 0.0277f, 0.45f },      { 0.8877f, 0.3141592f, 0.05f },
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

// The four-lane statistics: each lane is input x c rounded, then the decay
// (1 - c) x old fused into the sum; the similarity of the fastest and the
// slowest mean is a true division and rises by at most transitionRise.
TEST(KernelA, TransitionStatisticsRoundOnce)
{
    auto fused = [](float keep, float old, float input) {
        return static_cast<float>(static_cast<double>(keep) * old + input);
    };
    std::vector<float> table(2050, 1.0f);
    KernelAConstants k = kernelAExampleConstants(table.data(), 384);
    const float coef[4] = { 0.3141592f, 0.1234567f, 0.0777777f, 0.0123457f };
    std::copy(coef, coef + 4, k.transitionCoef);
    k.transitionRise = 0.5f;
    const KernelADerived dk = deriveKernelA(k);
    int differs = 0;
    for (float x : { 1234.567f, 31.41592f, 8191.123f, 0.7071f }) {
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
            EXPECT_EQ(s.transitionPowerSquare[j],
                      fused(keep, old.transitionPowerSquare[j], P * (P * c)));
            differs += s.transitionPower[j] != (c * (x * x) + keep * old.transitionPower[j]);
        }
        const float m0 = s.transitionMean[0], m3 = s.transitionMean[3];
        EXPECT_EQ(s.transitionSimilarity, (std::fmin(m0, m3) + 1.0f) / (std::fmax(m0, m3) + 1.0f));
    }
    EXPECT_GT(differs, 0);
}

// Without the headroom tracker the gate depth is a constant: the fast level
// moves toward 1 with both uses of its weight fused; with the tracker (at a
// headroom of 1) the same formula is rounded step by step.
TEST(KernelA, FastLevelStepOfTheConstantGate)
{
    std::vector<float> table(2050, 1.0f);
    KernelAConstants k = kernelAExampleConstants(table.data(), 384);
    k.detectSpeed = 0.37f;  // a weight large enough for its rounding to show
    const KernelADerived dk = deriveKernelA(k);
    int differs = 0;
    for (int i = 0; i < 64; ++i) {
        const float fast = 0.3f + 0.0173f * static_cast<float>(i);
        for (float f : { 0.25f, 0.9f, 1.0f }) {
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
            const float sum
                = static_cast<float>(static_cast<double>(rate) * m2 + rest / (fast * fast));
            const float expect = static_cast<float>(1.0 / std::sqrt(static_cast<double>(sum)));
            EXPECT_EQ(s.fastLevel, std::fmax(expect, k.gainFloor)) << fast << " " << f;
            EXPECT_NEAR(s.fastLevel, t.fastLevel, 1e-6f * s.fastLevel);
            differs += s.fastLevel != t.fastLevel;
        }
    }
    EXPECT_GT(differs, 0);
}

// The reciprocal of the gain (release arm of node 1 and node 9 with the peak
// limit, node 5's simple count) changes only the last bits against true
// divisions; node 5's leaves of the dividing block divide. Fast releases,
// so that the last bits of the release step reach the output.
TEST(KernelA, GainInverseDiffersOnlyInTheLastBits)
{
    for (int tier : { kTierN1On, kTierN9, kTierN5Simple }) {
        int differing = 0;
        for (int slot = 0; slot < keySlotCount; ++slot) {
            Call a, b;
            for (Call* c : { &a, &b })
                c->k.speedScale = c->k.rampStep = 0.05f;
            a.run(tier, slot, 0, kFrame);
            b.runWith(dividedRuns(tier), slot, 0, kFrame);
            const bool same = sameBits(a.out.data(), b.out.data(), kFrame);
            differing += same ? 0 : 1;
            if ((tierRowsA[tier].divideSlots >> slot) & 1u) {
                EXPECT_TRUE(same) << tierRowsA[tier].label << " slot " << slot;
            }
            for (int i = 0; i < kFrame; ++i)
                ASSERT_NEAR(a.out[i], b.out[i], 2e-5f * std::fabs(b.out[i]))
                    << tierRowsA[tier].label << " slot " << slot << " sample " << i;
        }
        EXPECT_GT(differing, 0) << tierRowsA[tier].label;
    }
}

// Window position 0.5, gain 0.5, target 0.4, window factor 0.5, no cut: the
// step is taken whole without an attack window, halved by V and quartered by
// U. With the cut (0.2) a V fall of -0.1 becomes -0.03.
TEST(KernelA, WindowShapesWeightTheStep)
{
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
TEST(KernelA, PeakCeilingIsSoft)
{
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
TEST(KernelA, PeakFollowerSteps)
{
    struct Case {
        float follow, average, ks, P1;
        float newFollow, newAverage, d;
    };
    const float c = 1.0f * 0.0375f;
    const Case cases[] = {
        { 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 4.0f },
        { 0.5f, 0.5f, 1.0f, 0.05f, 0.05f, std::fma(1.0f - c, 0.5f, c * 0.05f), 1.0f },
        { 1.0f, 1.0f, 0.01f, 0.05f, 0.05f, 0.6f, 1.0f },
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
TEST(KernelA, PeakOvershootPower)
{
    struct Case {
        float p, inv, wp, G, ratio, limit, power;
    };
    const float T = 1024.0f, invT = 1.0f / 1024.0f;
    const Case cases[] = {
        { 2048.0f, 1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 0.0f },      // v = 2: not above
        { 2048.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.999f, 1.0f },    // p equal to the detector
        { 4096.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.999f, 4.0f },    // p twice the detector
        { 0.0f, 2.0f, 0.5f, 0.5f, 0.25f, 0.4f, 4.0f },        // v = G: (G / ratio)^2
        { 0.0f, 2.0f, 0.5f, 0.5f, 0.25f, 0.5f, 0.0f },
        { NAN, 1.0f, 1.0f, 1.0f, 2.0f, 1.999f, 0.0f },        // NaN peak: v = G
    };
    for (const Case& c : cases)
        EXPECT_EQ(peakOvershootPower(c.p, c.inv, c.wp, c.G, c.ratio, T, invT, c.limit), c.power)
            << c.p << " " << c.limit;
}

// A call that ends exactly at the hop index makes both saves with one state;
// one that stops before makes only the restart save.
TEST(KernelA, SavesAtTheHopIndexAndTheEnd)
{
    Call c;
    const BandState before = c.live;
    EXPECT_FALSE(c.run(kTierN7, slotU, 0, 100));
    EXPECT_TRUE(sameFamilyAWords(c.live, before));
    EXPECT_FALSE(sameFamilyAWords(c.restart, before));

    Call d;
    EXPECT_TRUE(d.run(kTierN7, slotU, 0, d.k.hopIndex));
    EXPECT_TRUE(sameFamilyAWords(d.live, d.restart));
    EXPECT_FALSE(sameFamilyAWords(d.live, before));
    EXPECT_GT(d.report.countShare, 0.0f);
}

// Words outside the family-A range are neither read nor written; word 41 is
// copied from the start record.
TEST(KernelA, LeavesOtherWordsAlone)
{
    Call c;
    c.live.words()[3] = 123.0f;
    c.live.words()[18] = 7.0f;
    c.live.words()[41] = 0.25f;
    c.restart.words()[18] = 9.0f;
    c.restart.words()[52] = 5.0f;
    c.run(kTierRootOn, 2, 0, kFrame);
    EXPECT_EQ(c.live.words()[3], 123.0f);
    EXPECT_EQ(c.live.words()[18], 7.0f);
    EXPECT_EQ(c.live.words()[41], 0.25f);
    EXPECT_EQ(c.restart.words()[18], 9.0f);
    EXPECT_EQ(c.restart.words()[41], 0.25f);
    EXPECT_EQ(c.restart.words()[52], 5.0f);
}

// An empty call copies the start record (density measures raised to 1e-6)
// into the restart bank and writes no sample.
TEST(KernelA, EmptyCallCopiesTheRecord)
{
    Call c;
    c.live.densityPeak = 0.0f;
    c.live.levelHeadroom = 3.0f;
    EXPECT_FALSE(c.run(kTierN4, slotU, 200, 200));
    EXPECT_EQ(c.restart.densityPeak, 0.000001f);
    EXPECT_EQ(c.restart.levelHeadroom, 3.0f);
    EXPECT_EQ(c.out[200], -1.0f);
}

// Without the headroom tracker the word is read as 1.0 and stored as 1.0.
TEST(KernelA, NoTrackerStoresUnitHeadroom)
{
    for (int tier : { kTierN4, kTierN9, kTierN5Peak, kTierN5Simple, kTierN5Off }) {
        Call c;
        c.live.levelHeadroom = 3.0f;
        c.run(tier, 8, 0, 10);
        EXPECT_EQ(c.restart.levelHeadroom, 1.0f) << tier;
    }
}

// Running [0, k) and then [k, N) from the restart bank equals one call.
TEST(KernelA, SplitCallResumesExactly)
{
    for (int k : { 100, 384, 400 }) {
        Call whole, split;
        whole.run(kTierN2, 9, 0, kFrame);
        split.run(kTierN2, 9, 0, k);
        split.run(kTierN2, 9, k, kFrame, false);
        EXPECT_TRUE(sameBits(whole.out.data(), split.out.data(), kFrame)) << k;
        EXPECT_TRUE(sameFamilyAWords(whole.restart, split.restart)) << k;
        EXPECT_TRUE(sameFamilyAWords(whole.live, split.live)) << k;
    }
}

// Twins: a tier with a switch at its neutral value gives the same bits as
// the tier without it, for every key slot (a tier that takes the reciprocal
// of the gain through its divided twin). The peak-form count with the peak
// detector equal to the detector agrees with the simple count to within
// float precision (its power is 1 up to rounding).
TEST(KernelA, TwinsAgree)
{
    struct Twin {
        int with, without;
        float peakLimitLevel;
        bool peakEqualsDetector;
        float tolerance;
    };
    const Twin twins[] = {
        { kTierN7, kTierN2, 1.024e9f, false, 0.0f },
        { kTierN8, kTierN3, 1.024e9f, false, 0.0f },
        { kTierN9, kTierN4, 1.024e9f, false, 0.0f },
        { kTierN5Simple, kTierN5Off, 1.024e9f, false, 0.0f },
        { kTierN1On, kTierN1Off, 1.024e9f, false, 0.0f },
        { kTierRootOn, kTierRootOff, 1.024e9f, false, 0.0f },
        { kTierN3, kTierN1Off, 1.5f, true, 0.0f },
        { kTierN6, kTierN1On, 1.5f, true, 1e-4f },
        { kTierN5Peak, kTierN5Simple, 1.5f, true, 1e-4f },
    };
    for (const Twin& t : twins) {
        for (int slot = 0; slot < keySlotCount; ++slot) {
            Call a, b;
            for (Call* c : { &a, &b }) {
                c->k.peakLimitLevel = t.peakLimitLevel;
                if (t.peakEqualsDetector)
                    c->peak = c->detector;
            }
            if (t.tolerance > 0.0f) {
                a.run(t.with, slot, 0, kFrame);
                b.run(t.without, slot, 0, kFrame);
                for (int i = 0; i < kFrame; ++i)
                    ASSERT_NEAR(a.out[i], b.out[i], t.tolerance * b.out[i])
                        << t.with << " slot " << slot << " sample " << i;
                continue;
            }
            a.runWith(dividedRuns(t.with), slot, 0, kFrame);
            b.runWith(dividedRuns(t.without), slot, 0, kFrame);
            EXPECT_TRUE(sameBits(a.out.data(), b.out.data(), kFrame)) << t.with << " slot " << slot;
            EXPECT_TRUE(sameFamilyAWords(a.restart, b.restart)) << t.with << " slot " << slot;
        }
    }
}

// The level rise with zero rate and limit changes no gain; only the quiet
// ramp (word 11) differs from the member without the rise.
TEST(KernelA, RiseAtZeroRateIsNeutral)
{
    for (int tier : { kTierRootOff, kTierN2, kTierN5Off }) {
        for (int slot : { 0, 8, 16 }) {
            Call a, b;
            for (Call* c : { &a, &b })
                c->k.riseRate = c->k.riseLimit = 0.0f;
            a.run(tier, slot, 0, kFrame);      // rise on
            b.run(tier, slot + 1, 0, kFrame);  // rise off
            EXPECT_TRUE(sameBits(a.out.data(), b.out.data(), kFrame)) << tier << " " << slot;
            EXPECT_TRUE(sameFamilyAWords(a.restart, b.restart, 11)) << tier << " " << slot;
        }
    }
}

// The switches change the result: no two members of a tier, and no two
// tiers at one slot, produce the same output on this programme (apart from
// the neutral pairs above).
TEST(KernelA, SwitchesTakeEffect)
{
    Call u, v;
    u.run(kTierN2, 0, 0, kFrame);
    v.run(kTierN2, 8, 0, kFrame);
    EXPECT_FALSE(sameBits(u.out.data(), v.out.data(), kFrame));
    Call node, agc;
    node.run(kTierN1Off, 10, 0, kFrame);
    agc.run(kTierRootOff, 10, 0, kFrame);
    EXPECT_FALSE(sameBits(node.out.data(), agc.out.data(), kFrame));
    Call prog, plain;
    prog.run(kTierN3, 4, 0, kFrame);
    plain.run(kTierN3, 6, 0, kFrame);
    EXPECT_FALSE(sameBits(prog.out.data(), plain.out.data(), kFrame));
}

// Gains stay inside the curve's range on a hard programme.
TEST(KernelA, GainsStayInRange)
{
    for (int tier = 0; tier < kTierCountA; ++tier) {
        Call c;
        c.run(tier, 12, 0, kFrame);
        for (int i = 0; i < kFrame; ++i) {
            ASSERT_TRUE(c.out[i] > 0.0f && c.out[i] <= 1.0f)
                << tier << " at " << i << ": " << c.out[i];
        }
    }
}

// Member names: the numbered leaves, keys for the unnumbered and the own
// bodies.
TEST(KernelA, MemberNames)
{
    struct Case {
        int tier, slot;
        const char* name;
    };
    const Case cases[] = {
        { kTierRootOn, 2, "DynamicsKernelA_41" },
        { kTierRootOn, 3, "DynamicsKernelA_52" },
        { kTierRootOn, 8, "DynamicsKernelA_02" },
        { kTierRootOff, 15, "DynamicsKernelA_40" },
        { kTierRootOff, 23, "DynamicsKernelA_44" },
        { kTierRootOn, 0, "selectKernelA own" },
        { kTierN1On, 2, "DynamicsKernelA_05_21" },
        { kTierN1On, 3, "DynamicsKernelA_Node1 own" },
        { kTierN1Off, 12, "DynamicsKernelA_05_10" },
        { kTierN1Off, 13, "A.N1.off.a0u0p1r0" },
        { kTierN7, 3, "DynamicsKernelA_113" },
        { kTierN2, 16, "DynamicsKernelA_147" },
        { kTierN2, 23, "DynamicsKernelA_154" },
        { kTierN8, 3, "DynamicsKernelA_155" },
        { kTierN3, 21, "DynamicsKernelA_194" },
        { kTierN3, 23, "DynamicsKernelA_196" },
        { kTierN6, 3, "A.N6.a1u1p0r0" },
        { kTierN5Peak, 1, "DynamicsKernelA_Node5 own" },
        { kTierN9, 17, "A.N9.axu1p1r0" },
    };
    char name[64];
    for (const Case& c : cases) {
        kernelAMemberName(c.tier, c.slot, name, sizeof name);
        EXPECT_STREQ(name, c.name);
    }
}

// Every numbered leaf appears once per numbering, and the own bodies are
// where the nodes have them.
TEST(KernelA, MemberTableIsConsistent)
{
    int own[kTierCountA] = {};
    std::vector<std::string> names;
    char name[64];
    for (int tier = 0; tier < kTierCountA; ++tier) {
        for (int slot = 0; slot < keySlotCount; ++slot) {
            own[tier] += tierRowsA[tier].member[slot] == 0;
            if (tierRowsA[tier].member[slot] > 0) {
                kernelAMemberName(tier, slot, name, sizeof name);
                names.emplace_back(name);
            }
        }
    }
    const int expectOwn[kTierCountA] = { 2, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0, 0 };
    for (int tier = 0; tier < kTierCountA; ++tier)
        EXPECT_EQ(own[tier], expectOwn[tier]) << tier;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), 46u + 34u + 84u);
}

// Same bits on every platform: the output and records of every member on
// one programme, hashed per tier.
TEST(KernelA, GoldenBits)
{
    const uint64_t golden[kTierCountA]
        = { 0x9145565d610ab1b1ull, 0x413a57f025274c85ull, 0x8f91aef5cbf3bb3dull,
            0x08765a8d5736ea8dull, 0x0794788b62b26351ull, 0xec72e38132c668a1ull,
            0x7a3f30197c08fe59ull, 0xdc20ba56cfd3125dull, 0xcc435aeecdb40cc1ull,
            0x4aeb08e6f187e945ull, 0x07e1d20afd8b2cedull, 0xa87e918d097063a1ull,
            0x1f66b9bd7c597be3ull, 0x8605406e432a17f5ull };
    for (int tier = 0; tier < kTierCountA; ++tier) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (int slot = 0; slot < keySlotCount; ++slot) {
            Call c;
            c.run(tier, slot, 0, kFrame);
            h = hashFloats(h, c.out.data(), kFrame);
            h = hashFloats(h, c.live.words(), kBandStateWords);
            h = hashFloats(h, c.restart.words(), kBandStateWords);
        }
        EXPECT_EQ(h, golden[tier]) << tierRowsA[tier].label << ": 0x" << std::hex << h;
    }
}
