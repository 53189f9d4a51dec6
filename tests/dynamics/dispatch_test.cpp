/*
 * Checks how engine and settings state picks a processing kernel. For families B to E, kernelKeyBE
 * turns the state into a key, and most tests compare the key's printed name, so a wrong choice
 * shows as readable text. For family A, kernelARoute picks a route from five switches, and
 * selectKernelA is run directly to see what it writes to the gain buffer and state records. Tests
 * set engine fields by hand and ask again, so later expectations within a test build on earlier
 * assignments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "dynamics/kernel_frame.h"
#include "engine_fixture.h"

namespace quillon {

namespace {

std::string nameOf(const KernelKey& k) {
  char buf[40];
  kernelMemberName(k, buf, sizeof buf);
  return buf;
}

// Tries the combinations of key fields and counts distinct names. Fields that a family or group
// ignores don't appear in its name, so such keys fold together in the set, and its size is the
// number of members the family really has.
TEST(KernelDispatch, MemberCountsPerFamily) {
  const struct {
    KernelFamily family;
    size_t members;
  } families[] = {{kFamilyB, 110}, {kFamilyC, 98}, {kFamilyD, 106}, {kFamilyE, 112}};
  for (const auto& f : families) {
    std::set<std::string> names;
    // Bits 0 to 7 each drive one field. For example bits = 5 (binary 101) gives release class L,
    // no symmetry and unit scale on.
    for (int bits = 0; bits < (1 << 9); ++bits)
      for (int group = kGroupP; group <= kGroupQ; ++group) {
        KernelKey k{};
        k.family = f.family;
        k.releaseClass = (bits & 1) ? kReleaseL : kReleaseU;
        k.symmetric = (bits >> 1) & 1;
        if (group == kGroupS && !k.symmetric) continue;  // mode 9 without symmetry is group W
        k.group = DetectionGroup(group);
        k.unitScale = (bits >> 2) & 1;
        k.shaping = (bits >> 3) & 1;
        k.directForm = (bits >> 4) & 1;
        k.limitFirst = (bits >> 5) & 1;
        k.rmsWindow = (bits >> 6) & 1;
        k.windowInside = (bits >> 7) & 1;
        names.insert(nameOf(k));
      }
    EXPECT_EQ(names.size(), f.members) << "family " << int(f.family);
  }
}

// Baseline state for the key tests: release speed 50 gives class U, mode 5 gives group W, and the
// shaping inputs sit at values that leave shaping off. Tests then change only the fields they are
// about.
struct DispatchFixture : EngineFixture {
  DispatchFixture() {
    settings.maxReleaseSpeed = 50.0f;
    engine->mode = 5;
    engine->rmsMs = 10;
    engine->peakModeFactor = 1.0f;
    engine->attackStartFactor = 0.0f;
    for (float& g : engine->gateHoldA) g = 1.0f;
    engine->gateInUse = 1;
    engine->hasGainIn = 0;
    engine->bandCountA = 1;
  }
  // Takes the channel last so that tests can leave it out, while kernelKeyBE wants it before the
  // scale.
  std::string name(KernelFamily family = kFamilyB, float scale = 1.0f, int band = 0,
                   int paramBand = 0, int ch = 0) {
    return nameOf(kernelKeyBE(engine, family, ch, scale, band, paramBand));
  }
};

// A name lists only the switches that matter for its family, release class and group. One engine
// state therefore gives B five switches but C only r, and lowering the speed to 10 moves B to
// class L, whose W member keeps just r.
TEST(KernelDispatch, ExampleKeys) {
  DispatchFixture f;
  f.engine->peakModeFactor = 2.0f;
  f.engine->windowHalfLifeFactor = 0.01f;
  EXPECT_EQ(f.name(), "B.U.W.s1d0l0r1w1");
  EXPECT_EQ(f.name(kFamilyC), "C.U.W.r1");
  EXPECT_EQ(f.name(kFamilyD), "D.U.W.s1d0l0r1");
  f.settings.maxReleaseSpeed = 10.0f;
  EXPECT_EQ(f.name(), "B.L.W.r1");
}

// The limit is inclusive: 49 is class U and 48.999 is class L. NaN must land in L, as it does with
// a "speed >= 49" test, because comparisons with NaN are false; writing the test as "speed < 49"
// would flip that case.
TEST(KernelDispatch, ReleaseClassThresholdAndNaN) {
  DispatchFixture f;
  f.engine->mode = 0;
  const struct {
    float speed;
    const char* name;
  } cases[] = {{49.0f, "B.U.P.s0"}, {48.999f, "B.L.P.s0d0l0"}, {NAN, "B.L.P.s0d0l0"}};
  for (const auto& c : cases) {
    f.settings.maxReleaseSpeed = c.speed;
    EXPECT_EQ(f.name(), c.name) << c.speed;
  }
}

// Values exactly on the limits, 1.01 and 0.01, leave shaping off. With s0 the U name in group P
// drops d and l, which is why the string grows once shaping turns on.
TEST(KernelDispatch, ShapingThresholdsAreStrict) {
  DispatchFixture f;
  f.engine->mode = 0;
  f.engine->peakModeFactor = 1.01f;
  f.engine->attackStartFactor = 0.01f;
  EXPECT_EQ(f.name(), "B.U.P.s0");
  // Shaping is decided per channel: a hold other than 1 on channel 1 switches that channel to s1
  // and leaves channel 0 at s0.
  f.engine->gateHoldA[bandChannelIndex(0, 1)] = 0.5f;  // channel 1 only
  EXPECT_EQ(f.name(kFamilyB, 1.0f, 0, 0, 0), "B.U.P.s0");
  EXPECT_EQ(f.name(kFamilyB, 1.0f, 0, 0, 1), "B.U.P.s1d0l0");
  // Just above the limit, so channel 0 gets shaping too although its own hold is still 1.
  f.engine->peakModeFactor = 1.0101f;
  EXPECT_EQ(f.name(), "B.U.P.s1d0l0");
}

TEST(KernelDispatch, DetectionGroups) {
  DispatchFixture f;
  const struct {
    int mode;
    uint8_t symmetric;
    char group;
  } cases[] = {{0, 0, 'P'}, {7, 0, 'P'}, {1, 0, 'R'},  {2, 0, 'R'},  {3, 0, 'R'},
               {4, 0, 'R'}, {8, 1, 'R'}, {11, 0, 'R'}, {-1, 0, 'R'}, {5, 0, 'W'},
               {6, 0, 'W'}, {9, 0, 'W'}, {9, 1, 'S'},  {10, 0, 'Q'}};
  for (const auto& c : cases) {
    f.engine->mode = c.mode;
    f.engine->symmetricOn = c.symmetric;
    // Index 4 is the group letter, as in "B.U.P": family, dot, release class, dot, group.
    EXPECT_EQ(f.name()[4], c.group) << c.mode;
  }
  // Without symmetry, mode 9 must match mode 5 in the whole name and not just in the group letter.
  f.engine->mode = 9;
  f.engine->symmetricOn = 0;
  std::string nine = f.name(kFamilyE);
  f.engine->mode = 5;
  EXPECT_EQ(f.name(kFamilyE), nine);
}

// Direct form (d1) appears with the gate unused and no gain input. A gain input turns it off, and
// ownerFlag2 turns it on again despite that input.
TEST(KernelDispatch, DirectFormAndFoldedSideBands) {
  DispatchFixture f;
  f.engine->mode = 10;
  f.engine->gateInUse = 0;
  EXPECT_EQ(f.name(), "B.U.Q.u1s0d1l0");
  f.engine->hasGainIn = 1;
  EXPECT_EQ(f.name(), "B.U.Q.u1s0d0l0");
  f.engine->ownerFlag2 = 1;
  EXPECT_EQ(f.name(), "B.U.Q.u1s0d1l0");
  f.engine->ownerFlag2 = 0;
  f.engine->hasGainIn = 0;
  f.engine->gateInUse = 1;
  // With folding on, the gate in use no longer rules out direct form for the side bands. Of five
  // bands only the middle one, band 2, stays at d0. Index 11 is the digit after d in
  // "B.U.Q.u1s0d1l0".
  f.engine->foldBands = 1;
  f.engine->bandCountA = 5;
  for (int band = 0; band < 5; ++band)
    EXPECT_EQ(f.name(kFamilyB, 1.0f, band, band)[11], band == 2 ? '0' : '1') << band;
  // A single band has no side bands, so band 0 goes back to d0 although folding is still on.
  f.engine->bandCountA = 1;
  EXPECT_EQ(f.name()[11], '0');
}

// Unit scale means exactly 1.0f: 0.9999999f is a different float and already selects another
// member in B and C. D and E give the same name for both scales.
TEST(KernelDispatch, ScaleOnlyMattersInQAndSymmetricGroupsOfBAndC) {
  DispatchFixture f;
  f.engine->mode = 10;
  EXPECT_NE(f.name(kFamilyB, 1.0f), f.name(kFamilyB, 0.9999999f));
  EXPECT_NE(f.name(kFamilyC, 1.0f), f.name(kFamilyC, 0.9999999f));
  EXPECT_EQ(f.name(kFamilyD, 1.0f), f.name(kFamilyD, 0.9999999f));
  EXPECT_EQ(f.name(kFamilyE, 1.0f), f.name(kFamilyE, 0.9999999f));
  f.engine->mode = 9;
  f.engine->symmetricOn = 1;
  EXPECT_NE(f.name(kFamilyB, 1.0f), f.name(kFamilyB, 0.5f));
  EXPECT_EQ(f.name(kFamilyB, 1.0f), "B.U.S.y1u1r1");
}

TEST(KernelDispatch, LimitFirstNeedsBothSwitches) {
  DispatchFixture f;
  f.engine->mode = 1;
  // Class L names show l even with shaping off, so the switch can be read here without turning on
  // s.
  f.settings.maxReleaseSpeed = 1.0f;
  f.band.limitBeforeCompress = 1;
  EXPECT_EQ(f.name(), "B.L.R.s0d0l0");
  f.engine->limiterOn = 1;
  EXPECT_EQ(f.name(), "B.L.R.s0d0l1");
}

// The kernel families are linked in: no dispatcher ends in a stand-in.
TEST(KernelDispatch, FamiliesReplaceTheStandIns) {
  DispatchFixture f;
  for (KernelFamily family : {kFamilyB, kFamilyC, kFamilyD, kFamilyE})
    EXPECT_NE(kernelMemberBE(kernelKeyBE(f.engine, family, 0, 1.0f, 0, 0)), &unityKernelBE);
  for (KernelARoute route : {kRouteNode1, kRouteNode5, kRouteRootLimitOn, kRouteRootLimitOff})
    EXPECT_NE(kernelTargetA(route, kernelAKeys(f.engine)), &unityKernelA);
}

TEST(KernelDispatchA, Routes) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  struct Case {
    uint8_t agc, headroom;
    int choice;
    uint8_t limitOn, peakMode;
    KernelARoute route;
  };
  // With agc off, headroom on lets the choice pick node 1, 2 or 3, and choice 3 has no node. With
  // both off, the choice is ignored (7 still gives node 4) and the peak limiter decides between
  // nodes 4 and 5. Each case sets all five inputs, so nothing carries over from the one before.
  const Case cases[] = {
      {0, 1, 0, 0, 0, kRouteNode1},       {0, 1, 1, 0, 0, kRouteNode2},
      {0, 1, 2, 0, 0, kRouteNode3},       {0, 1, 3, 0, 0, kRouteNone},
      {0, 0, 0, 1, 1, kRouteNode5},       {0, 0, 1, 0, 0, kRouteNode4},
      {0, 0, 7, 0, 0, kRouteNode4},       {1, 0, 0, 1, 1, kRouteNode6},
      {1, 1, 3, 1, 0, kRouteRootLimitOn}, {1, 0, 0, 0, 1, kRouteRootLimitOff},
  };
  for (const Case& c : cases) {
    f.settings.agcStage = c.agc;
    f.settings.adaptiveHeadroomOn = c.headroom;
    e.adaptiveNodeChoice = c.choice;
    e.peakLimitOn = c.limitOn;
    e.adaptivePeakLimitOn = c.peakMode;
    EXPECT_EQ(kernelARoute(&e), c.route)
        << int(c.agc) << int(c.headroom) << c.choice << int(c.limitOn) << int(c.peakMode);
  }
}

TEST(KernelDispatchA, StartRecordRepair) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  std::vector<float> gain(2 * kMaxFrame, 0.0f);
  e.bandGain[0] = gain.data();
  e.hopIndex = 8;
  BandState& restart = e.bandStateRestart[bandChannelIndex(0, 1)];
  BandState& live = e.bandState[bandChannelIndex(0, 1)];
  // Both NaN and finite but huge values count as broken, and the replacement depends on the word:
  // 0, 1e-6 or 1. The two block gain words get a lower bound instead, so -3.95e27 is raised and
  // -3.8e27 passes.
  restart.transitionSimilarity = 5e27f;  // word 40 -> 0
  restart.densityPeak = NAN;             // word 46 -> 1e-6
  restart.adaptiveGain = -5e27f;         // word 13 -> 1
  restart.gainPeakHold = -3.95e27f;      // raised to -3.9e27
  restart.blockGainMin = -3.8e27f;       // stays
  restart.spare[0] = NAN;                // word 18 is not checked
  restart.levelCarry = 7e27f;            // word 0 is not checked
  live.transitionSimilarity = 5e27f;
  // A node choice without a node keeps the repaired record as the call's end
  // state, so the repair shows in the restart record.
  f.settings.adaptiveHeadroomOn = 1;
  e.adaptiveNodeChoice = 5;
  selectKernelA(&e, unityGainBuffer, 1, unityGainBuffer, 1.0f, 16, 32);
  EXPECT_EQ(restart.transitionSimilarity, 0.0f);
  EXPECT_EQ(restart.densityPeak, 0.000001f);
  EXPECT_EQ(restart.adaptiveGain, 1.0f);
  EXPECT_EQ(restart.gainPeakHold, -3.9e27f);
  EXPECT_EQ(restart.blockGainMin, -3.8e27f);
  // NaN compares unequal even to itself, so this needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(restart.spare[0]));
  EXPECT_EQ(restart.levelCarry, 7e27f);
  EXPECT_EQ(live.transitionSimilarity, 5e27f);  // the live record is not the start record
}

TEST(KernelDispatchA, NodeChoiceWithoutNodeWritesUnityGain) {
  EngineFixture f;
  DynamicsEngine& e = *f.engine;
  std::vector<float> gain(2 * kMaxFrame, 0.0f);
  e.bandGain[0] = gain.data();
  e.hopIndex = 8;
  f.settings.adaptiveHeadroomOn = 1;
  e.adaptiveNodeChoice = 5;
  e.bandState[0].adaptiveGain = 0.5f;
  selectKernelA(&e, unityGainBuffer, 0, unityGainBuffer, 1.0f, 0, 16);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(gain[i], 1.0f);
  // The end index is exclusive: sample 16 keeps the zero it was filled with.
  EXPECT_EQ(gain[16], 0.0f);
  // This call starts from the live record and leaves its end state in the restart record, so the
  // 0.5 arrives there unchanged.
  EXPECT_EQ(e.bandStateRestart[0].adaptiveGain, 0.5f);
}

}  // namespace

}  // namespace quillon
