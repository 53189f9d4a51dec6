// Family-A dispatch: every key combination reaches a member whose switches
// are those the tree assigns to it, and the engine call runs that member.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dynamics/kernel_frame.h"
#include "dynamics/kernels_a/kernel_a_entry.h"
#include "dynamics/kernels_a/kernel_targets_a.h"
#include "engine_fixture.h"

namespace quillon {

namespace {

struct Keys {
  uint8_t agc, headroom;
  int choice;
  uint8_t limitOn, peakMode;
  int32_t shape;
  uint8_t u, p, r;
};

void apply(EngineFixture& f, const Keys& k) {
  DynamicsEngine& e = *f.engine;
  f.settings.agcStage = k.agc;
  f.settings.adaptiveHeadroomOn = k.headroom;
  e.adaptiveNodeChoice = k.choice;
  e.peakLimitOn = k.limitOn;
  e.adaptivePeakLimitOn = k.peakMode;
  e.windowShapeSign = k.shape;
  e.windowShapeU = k.u;
  e.progressiveReleaseOn = k.p;
  e.adaptiveRiseOn = k.r;
}

// The switches the tree assigns, written out from the node descriptions:
// which detector feeds the attack target, tracker, ceiling, count, form,
// and the operation order (the reciprocal of the gain in the release arm of
// node 1 and node 9 with the peak limit and of node 5's simple count, except
// its leaves without an attack window whose release window is V or that
// have neither progressive release nor rise; in both arms with the peak-form
// count; node 6's rounded window step and progressive factor first).
bool expectedSwitches(const Keys& k, TierA& t) {
  const bool limit = k.limitOn != 0, peakMode = limit && k.peakMode != 0;
  const PeakCount simpleOrNone = limit ? PeakCount::simple : PeakCount::none;
  const TierA node6{false, true, false, PeakCount::peak, AttackForm::node, GainInverse::both,
                    true,  true};
  const GainInverse limitInverse = limit ? GainInverse::release : GainInverse::divide;
  if (k.agc) {
    t = peakMode ? node6 : TierA{false, true, false, simpleOrNone, AttackForm::agc};
    return true;
  }
  if (k.headroom) {
    switch (k.choice) {
      case 0:
        t = peakMode ? node6
                     : TierA{false, true, false, simpleOrNone, AttackForm::node, limitInverse};
        return true;
      case 1:
        t = TierA{true, true, true, simpleOrNone, AttackForm::node};
        return true;
      case 2:
        t = TierA{true, true, false, simpleOrNone, AttackForm::node};
        return true;
      default:
        return false;
    }
  }
  if (k.choice == 0) {
    const bool noWindow = k.shape != 1 && k.shape != 0;
    const bool otherBlock = noWindow && (!k.u || (!k.p && !k.r));
    GainInverse inverse = peakMode ? GainInverse::both : limitInverse;
    if (!peakMode && otherBlock) inverse = GainInverse::divide;
    t = TierA{false,  false, false, peakMode ? PeakCount::peak : simpleOrNone, AttackForm::node,
              inverse};
  } else {
    t = TierA{true, false, true, simpleOrNone, AttackForm::node, limitInverse};
  }
  return true;
}

// Whether the dispatcher that runs the combination has it as its own body.
bool expectedOwn(const Keys& k) {
  if (k.shape != 1 || !k.u) return false;
  const bool limit = k.limitOn != 0, peakMode = limit && k.peakMode != 0;
  const bool threeOwn = k.p || k.r;  // (p1, r1), (p1, r0), (p0, r1)
  if (k.agc) return peakMode ? threeOwn : (limit && k.p);
  if (k.headroom && k.choice == 0) {
    if (!limit) return false;
    return peakMode ? threeOwn : (k.p || !k.r);  // node 1: (p1, r1), (p1, r0), (p0, r0)
  }
  if (!k.headroom && k.choice == 0) return peakMode && k.p;
  return threeOwn;
}

bool sameSwitches(const TierA& a, const TierA& b) {
  return a.peakDetector == b.peakDetector && a.headroomTracker == b.headroomTracker &&
         a.peakCeiling == b.peakCeiling && a.count == b.count && a.form == b.form &&
         a.inverse == b.inverse && a.roundedWindowStep == b.roundedWindowStep &&
         a.progressiveFirst == b.progressiveFirst;
}

// Engine fields of a plausible family-A configuration at full rate (the
// output curve flat at 0.75).
void configureFamilyA(DynamicsEngine& e) {
  e.hopIndex = 200;
  e.sampleRate = 48000.0f;
  e.rateFactor = 1;
  e.rateShift = 0;
  e.bandWeight[0] = 2.0f;
  e.bandLevelFloor[0] = 4000.0f;
  e.bandSettleInit[0] = 0.02f;
  e.bandSpeedScale[0] = 0.002f;
  e.gainTableScale = 1000.0f;
  e.inputGateHigh = 1.0f;
  e.dynamicGateSlow = 1.0f;
  e.dropLevelStart = 1.0f;
  e.riseCeiling = 1.0f;
  e.adaptiveGateDepth = 0.5f;
  e.detectSpeed = 0.01f;
  e.peakLimitLevel = 1.5f;
  e.peakLimitAttackFactor = 2.0f;
  for (float& v : e.adaptiveGainTable) v = 0.75f;
}

std::vector<float> rampDetector() {
  std::vector<float> detector(2 * kMaxFrame);
  for (int i = 0; i < 2 * kMaxFrame; ++i)
    detector[i] = 1000.0f + static_cast<float>((i * 37) % 5000);
  return detector;
}

}  // namespace

TEST(KernelARouting, EveryKeyReachesItsMember) {
  EngineFixture f;
  int reached = 0, own = 0;
  for (uint8_t agc : {0, 1})
    for (uint8_t headroom : {0, 1})
      for (int choice : {0, 1, 2, 3, -1})
        for (uint8_t limitOn : {0, 1})
          for (uint8_t peakMode : {0, 1})
            for (int32_t shape : {1, 0, -1, 7})
              for (uint8_t u : {0, 1})
                for (uint8_t p : {0, 1})
                  for (uint8_t r : {0, 1}) {
                    const Keys k{agc, headroom, choice, limitOn, peakMode, shape, u, p, r};
                    apply(f, k);
                    TierA expected{};
                    KernelAMemberRef m;
                    const bool routed = kernelAMemberOf(kernelARoute(f.engine), f.engine, m);
                    ASSERT_EQ(routed, expectedSwitches(k, expected));
                    if (!routed) continue;
                    const KeysA got = keysOfSlot(m.slot);
                    const TierRowA& row = tierRowsA[m.tier];
                    ASSERT_TRUE(sameSwitches(memberSwitchesA(m.tier, m.slot), expected))
                        << row.label;
                    ASSERT_EQ(got.attackShape, shape == 1 || shape == 0 ? shape : -1);
                    ASSERT_EQ(got.releaseU, u != 0);
                    ASSERT_EQ(got.progressive, p != 0);
                    ASSERT_EQ(got.rise, r != 0);
                    ASSERT_EQ(row.member[m.slot] == 0, expectedOwn(k))
                        << row.label << " slot " << m.slot;
                    ++reached;
                    own += row.member[m.slot] == 0;
                  }
  EXPECT_GT(reached, 0);
  EXPECT_GT(own, 0);
}

// Named examples: settings that lead to a numbered leaf.
TEST(KernelARouting, NamedLeaves) {
  struct Case {
    Keys keys;
    const char* name;
  };
  const Case cases[] = {
      // AGC stage, shape 1, progressive off: rise on and off, limit on / off.
      {{1, 0, 0, 1, 0, 1, 1, 0, 1}, "DynamicsKernelA_41"},
      {{1, 0, 0, 1, 0, 1, 1, 0, 0}, "DynamicsKernelA_52"},
      {{1, 0, 0, 0, 0, 1, 1, 0, 1}, "DynamicsKernelA_39"},
      {{1, 0, 0, 0, 0, 1, 1, 0, 0}, "DynamicsKernelA_51"},
      // AGC stage, shape 5 (V attack, U release), limit off, rise on.
      {{1, 0, 0, 0, 0, 0, 1, 0, 1}, "DynamicsKernelA_20"},
      // Node 1 (headroom on, choice 0).
      {{0, 1, 0, 1, 0, 1, 1, 0, 1}, "DynamicsKernelA_05_21"},
      {{0, 1, 0, 0, 0, 0, 0, 1, 1}, "DynamicsKernelA_05_10"},
      // Choice 1 with shape 3 and 2; choice 2; with and without the limit.
      {{0, 1, 1, 0, 0, -1, 1, 1, 1}, "DynamicsKernelA_147"},
      {{0, 1, 1, 0, 0, -1, 0, 0, 0}, "DynamicsKernelA_154"},
      {{0, 1, 1, 1, 0, 1, 1, 0, 0}, "DynamicsKernelA_113"},
      {{0, 1, 2, 1, 0, 1, 1, 0, 0}, "DynamicsKernelA_155"},
      {{0, 1, 2, 0, 0, -1, 0, 1, 0}, "DynamicsKernelA_194"},
      // Node 1 with the limit in peak mode goes to node 6.
      {{0, 1, 0, 1, 1, 1, 1, 0, 0}, "A.N6.a1u1p0r0"},
      {{0, 1, 0, 1, 1, 1, 1, 1, 0}, "DynamicsKernelA_Node6 own"},
  };
  EngineFixture f;
  char name[64];
  for (const Case& c : cases) {
    apply(f, c.keys);
    KernelAMemberRef m;
    ASSERT_TRUE(kernelAMemberOf(kernelARoute(f.engine), f.engine, m));
    kernelAMemberName(m.tier, m.slot, name, sizeof name);
    EXPECT_STREQ(name, c.name);
  }
}

// The engine call through the root and a node gives the same bits as the
// member called directly.
TEST(KernelARouting, EngineCallRunsTheRoutedMember) {
  const Keys keys[] = {
      {1, 0, 0, 1, 0, 1, 1, 1, 0}, {0, 1, 0, 1, 1, 0, 0, 1, 1}, {0, 1, 1, 1, 0, -1, 1, 0, 0},
      {0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 4, 0, 0, 1, 1, 0, 1},
  };
  for (const Keys& k : keys) {
    std::vector<float> gains[2], detector = rampDetector(), peak(2 * kMaxFrame);
    for (int i = 0; i < 2 * kMaxFrame; ++i) peak[i] = 1.2f * detector[i];
    BandState saved[2];
    for (int run = 0; run < 2; ++run) {
      EngineFixture f;
      DynamicsEngine& e = *f.engine;
      gains[run].assign(2 * kMaxFrame, 0.0f);
      e.bandGain[0] = gains[run].data();
      e.detector2 = peak.data();
      configureFamilyA(e);
      apply(f, k);
      if (run == 0) {
        selectKernelA(&e, detector.data(), 1, unityGainBuffer, 1.0f, 0, 256);
      } else {
        KernelAMemberRef m;
        ASSERT_TRUE(kernelAMemberOf(kernelARoute(&e), &e, m));
        kernelAMembers[m.tier][m.slot](&e, detector.data(), 1, unityGainBuffer, 1.0f, 0, 256);
      }
      saved[run] = e.bandStateRestart[bandChannelIndex(0, 1)];
    }
    EXPECT_EQ(std::memcmp(gains[0].data(), gains[1].data(), sizeof(float) * gains[0].size()), 0);
    EXPECT_EQ(std::memcmp(&saved[0], &saved[1], sizeof(BandState)), 0);
    EXPECT_NEAR(gains[0][kMaxFrame + 100], 0.75f, 1e-6f);
  }
}

// The root's routes: the nodes by name, the AGC tables' members by key, and
// unity gain where no node serves the choice.
TEST(KernelARouting, RouteTargets) {
  const KernelAKeys keys{0, 1, 1, 0};  // V attack, U release, progressive, no rise
  EXPECT_EQ(kernelTargetA(kRouteNode1, keys), DynamicsKernelA_Node1);
  EXPECT_EQ(kernelTargetA(kRouteNode5, keys), DynamicsKernelA_Node5);
  EXPECT_EQ(kernelTargetA(kRouteNode6, keys), DynamicsKernelA_Node6);
  const int slot = slotOfKeys(0, true, true, false);
  EXPECT_EQ(kernelTargetA(kRouteRootLimitOn, keys), kernelAMembers[kTierRootOn][slot]);
  EXPECT_EQ(kernelTargetA(kRouteRootLimitOff, keys), kernelAMembers[kTierRootOff][slot]);
  EXPECT_EQ(kernelTargetA(kRouteNone, keys), &unityKernelA);
}

// The live save updates the channel's meters: the peak-limit share since the
// last start-anew request, the release factor hold, and clears the requests.
TEST(KernelARouting, LiveSaveUpdatesMeters) {
  std::vector<float> gains(2 * kMaxFrame, 0.0f), detector = rampDetector();
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  configureFamilyA(e);
  e.bandGain[0] = gains.data();
  apply(f, Keys{0, 0, 0, 1, 0, 0, 0, 0, 0});  // node 5, simple count
  e.peakLimitLevel = 0.5f;                    // every attack counts
  e.holdC[1] = 5.0f;
  e.holdCFresh[1] = 1;
  e.holdA3Fresh[1] = 1;
  e.holdA3[1] = -1.0f;
  e.ceilingRatio[1] = 0.5f;
  selectKernelA(&e, detector.data(), 1, unityGainBuffer, 1.0f, 0,
                100);  // ends before the hop index
  EXPECT_EQ(e.holdC[1].load(), 5.0f);
  EXPECT_EQ(e.holdCFresh[1].load(), 1);
  EXPECT_EQ(e.ceilingRatio[1], 1.0f);
  selectKernelA(&e, detector.data(), 1, unityGainBuffer, 1.0f, 0, 256);
  const float share = e.holdC[1].load();
  EXPECT_GT(share, 0.0f);
  EXPECT_LE(share, 1.0f);
  EXPECT_EQ(e.holdCFresh[1].load(), 0);
  EXPECT_EQ(e.holdA3Fresh[1].load(), 0);
  EXPECT_GE(e.holdA3[1].load(), 0.0f);
  EXPECT_LE(e.holdA3[1].load(), 1.0f);

  // Without the count the hold keeps its value, or falls to 0 on request.
  e.peakLimitOn = 0;
  selectKernelA(&e, detector.data(), 1, unityGainBuffer, 1.0f, 0, 256);
  EXPECT_EQ(e.holdC[1].load(), share);
  e.holdCFresh[1] = 1;
  selectKernelA(&e, detector.data(), 1, unityGainBuffer, 1.0f, 0, 256);
  EXPECT_EQ(e.holdC[1].load(), 0.0f);
}

// At a reduced rate the full-rate range is shifted: rate shift 2 turns
// [0, 256) into 64 processing-rate samples.
TEST(KernelARouting, ReducedRateShiftsTheRange) {
  std::vector<float> gains(2 * kMaxFrame, 0.0f), detector = rampDetector();
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  configureFamilyA(e);
  e.rateShift = 2;
  e.rateFactor = 4;
  e.hopIndex = 48;
  e.bandGain[0] = gains.data();
  apply(f, Keys{0, 1, 2, 0, 0, 0, 0, 1, 0});  // node 3
  selectKernelA(&e, detector.data(), 0, unityGainBuffer, 1.0f, 0, 256);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(gains[i], 0.75f, 1e-6f) << i;
  EXPECT_EQ(gains[64], 0.0f);
}

}  // namespace quillon
