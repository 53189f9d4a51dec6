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

#include "dynamics/kernels_a/kernel_a_example.h"
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace {

constexpr int kFrame = 512;

BandState startRecord()
{
    BandState s;
    setBandStateStart(s, 0, kBandStateWords - 1);
    return s;
}

// One member call on its own buffers and banks.
struct Call {
    std::vector<float> table = std::vector<float>(2050);
    std::vector<float> detector = std::vector<float>(kFrame);
    std::vector<float> peak = std::vector<float>(kFrame);
    std::vector<float> gainIn = std::vector<float>(kFrame, 1.0f);
    std::vector<float> curve = std::vector<float>(kFrame, 1.0f);
    std::vector<float> out = std::vector<float>(kFrame, -1.0f);
    BandState live = startRecord();
    BandState restart = startRecord();
    KernelAConstants k;
    KernelAChannelState channel { 0, 1.0f, 0.0f, 1.0f };
    KernelAHopReport report {};

    Call()
        : k(kernelAExampleConstants(table.data(), 384))
    {
        for (int j = 0; j < 2050; ++j)
            table[j] = std::fmax(1e-4f, 1.0f - 0.4f * static_cast<float>(j) / 2048.0f);
        // Loud bursts over a quieter bed, with a peak detector a little above.
        for (int i = 0; i < kFrame; ++i) {
            const float bed = 800.0f + 300.0f * std::sin(0.05f * static_cast<float>(i));
            const float burst = (i / 64) % 2 == 1
                ? 9000.0f + 3000.0f * std::sin(0.3f * static_cast<float>(i))
                : 0.0f;
            detector[i] = bed + burst;
            peak[i] = 1.3f * detector[i] + 50.0f * static_cast<float>(i % 7);
        }
    }

    bool run(int tier, int slot, int first, int stop, bool fromLive = true)
    {
        return runWith(*kernelARuns[tier], slot, first, stop, fromLive);
    }

    bool runWith(const MemberRunsA& runs, int slot, int first, int stop, bool fromLive = true)
    {
        const KernelAIo io { detector.data(), peak.data(), gainIn.data(),
                             curve.data(),    out.data(),  fromLive ? &live : &restart,
                             &live,           &restart };
        return runs[slot](k, channel, io, first, stop, report);
    }
};

// The members of a tier taken in the plain single-rounding order.
constexpr TierA plainOrder(TierA t)
{
    t.leafOrder = false;
    t.limitReciprocal = false;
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

const MemberRunsA& plainRuns(int tier)
{
    static const MemberRunsA n1Off = runsOf<plainOrder(tierN1Off)>();
    static const MemberRunsA n1On = runsOf<plainOrder(tierN1On)>();
    static const MemberRunsA rootOn = runsOf<plainOrder(tierRootOn)>();
    static const MemberRunsA rootOff = runsOf<plainOrder(tierRootOff)>();
    static const MemberRunsA n9 = runsOf<plainOrder(tierN9)>();
    switch (tier) {
    case kTierN1Off:
        return n1Off;
    case kTierN1On:
        return n1On;
    case kTierRootOn:
        return rootOn;
    case kTierRootOff:
        return rootOff;
    case kTierN9:
        return n9;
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
// at a ratio of 2.
TEST(KernelA, AttackTermForms)
{
    const float a0 = 0.1f;
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::node>(1.0f, 1.5f, a0), 0.5625f * a0);
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::agc>(1.0f, 1.5f, a0), 0.75f * a0);
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::node>(1.0f, 2.0f, a0), a0);
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::agc>(1.0f, 2.0f, a0), a0);
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::node>(1.0f, 4.0f, a0), 4.0f * a0);
    EXPECT_FLOAT_EQ(attackTerm<AttackForm::agc>(1.0f, 4.0f, a0), 2.0f * a0);
}

// The leaf order's forms against references written from their formulas:
// each fused multiply-add is the exact double result rounded once. For each
// form at least one case must differ from the plain order in the last bits.
TEST(KernelA, LeafOrderFormsRoundOnce)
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
        EXPECT_EQ(releaseStep<true>(gain, q, e), release) << gain;
        releaseDiffers |= releaseStep<false>(gain, q, e) != release;

        // Attack: (1 + depth x boost) fused, times the ratio term.
        const float s = 1.0f + gain, a0 = q;
        const float boost = once(1.0 + static_cast<double>(e) * gain);
        const float node = boost * ((s * s) * (a0 * 0.25f));
        const float agc = boost * (s * (a0 * 0.5f));
        EXPECT_EQ(leafAttackTerm<AttackForm::node>(e, gain, s, a0), node);
        EXPECT_EQ(leafAttackTerm<AttackForm::agc>(e, gain, s, a0), agc);
        attackDiffers |= attackTerm<AttackForm::node>(1.0f + e * gain, s, a0) != node
            || attackTerm<AttackForm::agc>(1.0f + e * gain, s, a0) != agc;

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

// The root and node-1 tiers in their own order stay within a few parts per
// million of the plain order, yet differ from it in the bits; with the peak
// limit on, the release arm's reciprocal products (node 1, node 9) differ
// again from the tier without the limit (neutral limit level).
TEST(KernelA, LeafOrderDiffersOnlyInTheLastBits)
{
    for (int tier : { kTierRootOn, kTierRootOff, kTierN1Off, kTierN1On, kTierN9 }) {
        int differing = 0;
        for (int slot = 0; slot < keySlotCount; ++slot) {
            Call a, b;
            a.run(tier, slot, 0, kFrame);
            b.runWith(plainRuns(tier), slot, 0, kFrame);
            differing += sameBits(a.out.data(), b.out.data(), kFrame) ? 0 : 1;
            for (int i = 0; i < kFrame; ++i)
                ASSERT_NEAR(a.out[i], b.out[i], 2e-5f * std::fabs(b.out[i]))
                    << tierRowsA[tier].label << " slot " << slot << " sample " << i;
        }
        EXPECT_GT(differing, 0) << tierRowsA[tier].label;
    }
    for (auto [with, without] : { std::pair { kTierN1On, kTierN1Off }, { kTierN9, kTierN4 } }) {
        int differing = 0;
        for (int slot = 0; slot < keySlotCount; ++slot) {
            Call a, b;
            a.k.peakLimitLevel = b.k.peakLimitLevel = 1.024e9f;
            a.run(with, slot, 0, kFrame);
            b.run(without, slot, 0, kFrame);
            differing += sameBits(a.out.data(), b.out.data(), kFrame) ? 0 : 1;
        }
        EXPECT_GT(differing, 0) << tierRowsA[with].label;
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

// The peak ceiling with no headroom tracking: a peak average 7 times the
// follower gives D = 1, equal ones D = 4.
TEST(KernelA, PeakCeilingIsSoft)
{
    EXPECT_FLOAT_EQ(peakCeiling(1.2f, 1.0f, 1.0f, 7.0f), 1.2f);
    EXPECT_NEAR(peakCeiling(1.3f, 1.0f, 1.0f, 7.0f), 1.1142f, 1e-6f);
    EXPECT_FLOAT_EQ(peakCeiling(1.4142f, 1.0f, 1.0f, 7.0f), 1.0f);
    EXPECT_FLOAT_EQ(peakCeiling(2.5f, 1.0f, 1.0f, 7.0f), 1.0f);
    EXPECT_FLOAT_EQ(peakCeiling(3.9f, 1.0f, 1.0f, 1.0f), 3.9f);
    EXPECT_NEAR(peakCeiling(4.5f, 1.0f, 1.0f, 1.0f), 4.0f + (1.4142f - 4.5f / 4.0f), 1e-6f);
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
// the tier without it, for every key slot. The root and node-1 tiers are
// compared in the plain order (their own order differs in the last bits).
TEST(KernelA, TwinsAgree)
{
    struct Twin {
        int with, without;
        float peakLimitLevel;
        bool peakEqualsDetector;
    };
    const Twin twins[] = {
        { kTierN7, kTierN2, 1.024e9f, false },      { kTierN8, kTierN3, 1.024e9f, false },
        { kTierN9, kTierN4, 1.024e9f, false },      { kTierN5Simple, kTierN5Off, 1.024e9f, false },
        { kTierN1On, kTierN1Off, 1.024e9f, false }, { kTierRootOn, kTierRootOff, 1.024e9f, false },
        { kTierN6, kTierN1On, 1.5f, true },         { kTierN5Peak, kTierN5Simple, 1.5f, true },
        { kTierN3, kTierN1Off, 1.5f, true },
    };
    for (const Twin& t : twins) {
        for (int slot = 0; slot < keySlotCount; ++slot) {
            Call a, b;
            for (Call* c : { &a, &b }) {
                c->k.peakLimitLevel = t.peakLimitLevel;
                if (t.peakEqualsDetector)
                    c->peak = c->detector;
            }
            a.runWith(plainRuns(t.with), slot, 0, kFrame);
            b.runWith(plainRuns(t.without), slot, 0, kFrame);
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
        = { 0xeee735916a73f35dull, 0x7fa4dae9d1283459ull, 0x55d19b3fa0c98b39ull,
            0xecbd52f8bb5b9431ull, 0x27efc1f1a03a4849ull, 0x561b284f1b0f739dull,
            0x032a132eeeb40049ull, 0x33403c0d6308be61ull, 0xfcc72166e8f5dd11ull,
            0x569a53e1d2ed594dull, 0x031d9912616cd2f9ull, 0xf5b56c82030762f5ull,
            0x6005d0aa1d92c381ull, 0x9501a0bed6cd8381ull };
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
