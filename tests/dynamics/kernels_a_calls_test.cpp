// Family-A gain computer: the save rules of a call, twins (a switch at its
// neutral value equals the member without it) and the member table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_a_divided_runs.h"
#include "kernel_a_fixture.h"

namespace quillon {

namespace {

constexpr int kFrame = 512;

// One member call on the fixture's programme, hop index 384.
struct Call : KernelACall {
  Call() : KernelACall(kFrame, 384) {}
};

// The divided twin of a tier that takes the reciprocal in the release arm;
// the tier itself otherwise.
const MemberRunsA& dividedRuns(int tier) {
  switch (tier) {
    case kTierN1On:
      return dividedRunsN1On();
    case kTierN9:
      return dividedRunsN9();
    case kTierN5Simple:
      return dividedRunsN5Simple();
    default:
      return *kernelARuns[tier];
  }
}

bool sameBits(const float* a, const float* b, int n) {
  return std::memcmp(a, b, sizeof(float) * n) == 0;
}

bool sameFamilyAWords(const BandState& a, const BandState& b, int except = -1) {
  for (int w = 10; w <= 51; ++w) {
    if (w == 18 || w == 19 || w == except) continue;
    if (std::memcmp(&a.words()[w], &b.words()[w], sizeof(float)) != 0) return false;
  }
  return true;
}

// 64-bit FNV-1a over the bits of some floats.
uint64_t hashFloats(uint64_t h, const float* v, int n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v);
  for (size_t i = 0; i < sizeof(float) * static_cast<size_t>(n); ++i)
    h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

constexpr int slotU = 0;  // attack U, release U, progressive on, rise on

}  // namespace

// The reciprocal of the gain (release arm of node 1 and node 9 with the peak
// limit, node 5's simple count) changes only the last bits against true
// divisions; node 5's leaves of the dividing block divide. Fast releases,
// so that the last bits of the release step reach the output.
TEST(KernelA, GainInverseDiffersOnlyInTheLastBits) {
  for (int tier : {kTierN1On, kTierN9, kTierN5Simple}) {
    int differing = 0;
    for (int slot = 0; slot < keySlotCount; ++slot) {
      Call a, b;
      for (Call* c : {&a, &b}) c->k.speedScale = c->k.rampStep = 0.05f;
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

// A call that ends exactly at the hop index makes both saves with one state;
// one that stops before makes only the restart save.
TEST(KernelA, SavesAtTheHopIndexAndTheEnd) {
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
TEST(KernelA, LeavesOtherWordsAlone) {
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
TEST(KernelA, EmptyCallCopiesTheRecord) {
  Call c;
  c.live.densityPeak = 0.0f;
  c.live.levelHeadroom = 3.0f;
  EXPECT_FALSE(c.run(kTierN4, slotU, 200, 200));
  EXPECT_EQ(c.restart.densityPeak, 0.000001f);
  EXPECT_EQ(c.restart.levelHeadroom, 3.0f);
  EXPECT_EQ(c.out[200], -1.0f);
}

// Without the headroom tracker the word is read as 1.0 and stored as 1.0.
TEST(KernelA, NoTrackerStoresUnitHeadroom) {
  for (int tier : {kTierN4, kTierN9, kTierN5Peak, kTierN5Simple, kTierN5Off}) {
    Call c;
    c.live.levelHeadroom = 3.0f;
    c.run(tier, 8, 0, 10);
    EXPECT_EQ(c.restart.levelHeadroom, 1.0f) << tier;
  }
}

// Running [0, k) and then [k, N) from the restart bank equals one call.
TEST(KernelA, SplitCallResumesExactly) {
  for (int k : {100, 384, 400}) {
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
TEST(KernelA, TwinsAgree) {
  struct Twin {
    int with, without;
    float peakLimitLevel;
    bool peakEqualsDetector;
    float tolerance;
  };
  const Twin twins[] = {
      {kTierN7, kTierN2, 1.024e9f, false, 0.0f},
      {kTierN8, kTierN3, 1.024e9f, false, 0.0f},
      {kTierN9, kTierN4, 1.024e9f, false, 0.0f},
      {kTierN5Simple, kTierN5Off, 1.024e9f, false, 0.0f},
      {kTierN1On, kTierN1Off, 1.024e9f, false, 0.0f},
      {kTierRootOn, kTierRootOff, 1.024e9f, false, 0.0f},
      {kTierN3, kTierN1Off, 1.5f, true, 0.0f},
      {kTierN6, kTierN1On, 1.5f, true, 1e-4f},
      {kTierN5Peak, kTierN5Simple, 1.5f, true, 1e-4f},
  };
  for (const Twin& t : twins) {
    for (int slot = 0; slot < keySlotCount; ++slot) {
      Call a, b;
      for (Call* c : {&a, &b}) {
        c->k.peakLimitLevel = t.peakLimitLevel;
        if (t.peakEqualsDetector) c->peak = c->detector;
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
TEST(KernelA, RiseAtZeroRateIsNeutral) {
  for (int tier : {kTierRootOff, kTierN2, kTierN5Off}) {
    for (int slot : {0, 8, 16}) {
      Call a, b;
      for (Call* c : {&a, &b}) c->k.riseRate = c->k.riseLimit = 0.0f;
      a.run(tier, slot, 0, kFrame);      // rise on
      b.run(tier, slot + 1, 0, kFrame);  // rise off
      EXPECT_TRUE(sameBits(a.out.data(), b.out.data(), kFrame)) << tier << " " << slot;
      EXPECT_TRUE(sameFamilyAWords(a.restart, b.restart, 11)) << tier << " " << slot;
    }
  }
}

// The level rise acts only while the input gate is closed: with the gate
// wide open the rising member equals the plain one bit for bit (but for its
// quiet ramp, which it drops to 0); with the gate shut it draws the adaptive gain toward the rise
// ceiling and the output away from the plain member's (a quiet bed, so
// that no attack acts).
TEST(KernelA, RiseDrawsTheGainToItsCeilingOnlyWhileTheGateIsShut) {
  for (int tier : {kTierRootOff, kTierN2, kTierN5Off}) {
    for (float gate : {1.0f, 0.0f}) {
      Call a, b;
      for (Call* c : {&a, &b}) {
        std::fill(c->gainIn.begin(), c->gainIn.end(), gate);
        std::fill(c->detector.begin(), c->detector.end(), 800.0f);  // a quiet bed
        std::fill(c->peak.begin(), c->peak.end(), 900.0f);
      }
      a.run(tier, 0, 0, kFrame);  // rise on
      b.run(tier, 1, 0, kFrame);  // rise off
      const float ceiling = a.k.riseCeiling;
      if (gate == 1.0f) {
        EXPECT_TRUE(sameBits(a.out.data(), b.out.data(), kFrame)) << tier;
        // The open gate drops the quiet ramp; the plain member keeps it.
        EXPECT_EQ(a.restart.idleRamp, 0.0f) << tier;
        EXPECT_EQ(b.restart.idleRamp, bandStateStartValue(band_word::idleRamp)) << tier;
        continue;
      }
      EXPECT_FALSE(sameBits(a.out.data(), b.out.data(), kFrame)) << tier;
      EXPECT_LT(std::fabs(a.live.adaptiveGain - ceiling), std::fabs(b.live.adaptiveGain - ceiling))
          << tier << ": " << a.live.adaptiveGain << " against " << b.live.adaptiveGain;
      // With the headroom tracker the level estimates rise toward it too.
      if (tier != kTierN5Off) {
        EXPECT_LT(std::fabs(a.live.slowLevel - ceiling), std::fabs(b.live.slowLevel - ceiling))
            << tier << ": " << a.live.slowLevel << " against " << b.live.slowLevel;
      }
    }
  }
}

// The hop report hands the next band the fast level's escape share as the
// gate stood at the live save: (1 - occupancy) x the escape weight.
TEST(KernelA, HopReportCarriesTheGateEscapeShare) {
  for (int tier : {kTierRootOff, kTierN2, kTierN5Off}) {
    Call c;
    c.run(tier, 0, 0, kFrame);
    const double occupancy = c.live.gateOccupancy;
    ASSERT_GT(occupancy, 0.0) << tier;
    EXPECT_NEAR(c.report.gateEscape, (1.0 - occupancy) * c.k.gateEscape, 1e-6) << tier;
  }
}

// The switches change the result: no two members of a tier, and no two
// tiers at one slot, produce the same output on this programme (apart from
// the neutral pairs above).
TEST(KernelA, SwitchesTakeEffect) {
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
TEST(KernelA, GainsStayInRange) {
  for (int tier = 0; tier < kTierCountA; ++tier) {
    Call c;
    c.run(tier, 12, 0, kFrame);
    for (int i = 0; i < kFrame; ++i) {
      ASSERT_TRUE(c.out[i] > 0.0f && c.out[i] <= 1.0f) << tier << " at " << i << ": " << c.out[i];
    }
  }
}

// Member names: the numbered leaves, keys for the unnumbered and the own
// bodies.
TEST(KernelA, MemberNames) {
  struct Case {
    int tier, slot;
    const char* name;
  };
  const Case cases[] = {
      {kTierRootOn, 2, "DynamicsKernelA_41"},
      {kTierRootOn, 3, "DynamicsKernelA_52"},
      {kTierRootOn, 8, "DynamicsKernelA_02"},
      {kTierRootOff, 15, "DynamicsKernelA_40"},
      {kTierRootOff, 23, "DynamicsKernelA_44"},
      {kTierRootOn, 0, "selectKernelA own"},
      {kTierN1On, 2, "DynamicsKernelA_05_21"},
      {kTierN1On, 3, "DynamicsKernelA_Node1 own"},
      {kTierN1Off, 12, "DynamicsKernelA_05_10"},
      {kTierN1Off, 13, "A.N1.off.a0u0p1r0"},
      {kTierN7, 3, "DynamicsKernelA_113"},
      {kTierN2, 16, "DynamicsKernelA_147"},
      {kTierN2, 23, "DynamicsKernelA_154"},
      {kTierN8, 3, "DynamicsKernelA_155"},
      {kTierN3, 21, "DynamicsKernelA_194"},
      {kTierN3, 23, "DynamicsKernelA_196"},
      {kTierN6, 3, "A.N6.a1u1p0r0"},
      {kTierN5Peak, 1, "DynamicsKernelA_Node5 own"},
      {kTierN9, 17, "A.N9.axu1p1r0"},
  };
  char name[64];
  for (const Case& c : cases) {
    kernelAMemberName(c.tier, c.slot, name, sizeof name);
    EXPECT_STREQ(name, c.name);
  }
}

// Every numbered leaf appears once per numbering, and the own bodies are
// where the nodes have them.
TEST(KernelA, MemberTableIsConsistent) {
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
  const int expectOwn[kTierCountA] = {2, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0, 0};
  for (int tier = 0; tier < kTierCountA; ++tier) EXPECT_EQ(own[tier], expectOwn[tier]) << tier;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(names.size(), 46u + 34u + 84u);
}

// Same bits on every platform: the output and records of every member on
// one programme, hashed per tier.
TEST(KernelA, GoldenBits) {
  const uint64_t golden[kTierCountA] = {
      0x9145565d610ab1b1ull, 0x413a57f025274c85ull, 0x8f91aef5cbf3bb3dull, 0x08765a8d5736ea8dull,
      0x0794788b62b26351ull, 0xec72e38132c668a1ull, 0x7a3f30197c08fe59ull, 0xdc20ba56cfd3125dull,
      0xcc435aeecdb40cc1ull, 0x4aeb08e6f187e945ull, 0x07e1d20afd8b2cedull, 0xa87e918d097063a1ull,
      0x1f66b9bd7c597be3ull, 0x8605406e432a17f5ull};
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

}  // namespace quillon
