// Families B to E through their dispatchers: the member list of each family
// as the dispatcher names it, every member one of the template's instances,
// which full keys share an instance, and the members run inside the kernel
// frame on a configured engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/kernels_be/kernel_be_lanes.h"
#include "dynamics/kernels_be/kernel_members_be.h"
#include "engine_fixture.h"

namespace quillon {

namespace {

// Family B's members, in the order the dispatcher lists them.
const char kFamilyBKeys[] =
    "L.P.s0d0l0 L.P.s0d0l1 L.P.s0d1l0 L.P.s0d1l1 L.P.s1d0l0 L.P.s1d0l1 "
    "L.P.s1d1l0 L.P.s1d1l1 L.R.s0d0l0 L.R.s0d0l1 L.R.s0d1l0 L.R.s0d1l1 "
    "L.R.s1d0l0 L.R.s1d0l1 L.R.s1d1l0 L.R.s1d1l1 L.Q.u0s0d0l0 L.Q.u0s0d0l1 "
    "L.Q.u0s0d1l0 L.Q.u0s0d1l1 L.Q.u0s1d0l0 L.Q.u0s1d0l1 L.Q.u0s1d1l0 L.Q.u0s1d1l1 "
    "L.Q.u1s0d0l0 L.Q.u1s0d0l1 L.Q.u1s0d1l0 L.Q.u1s0d1l1 L.Q.u1s1d0l0 L.Q.u1s1d0l1 "
    "L.Q.u1s1d1l0 L.Q.u1s1d1l1 L.W.r0 L.W.r1 L.S.y1u0s0d0l0r0 L.S.y1u0s0d0l0r1 "
    "L.S.y1u0s0d0l1r0 L.S.y1u0s0d0l1r1 L.S.y1u0s0d1l0r0 L.S.y1u0s0d1l0r1 L.S.y1u0s0d1l1r0 "
    "L.S.y1u0s0d1l1r1 "
    "L.S.y1u0s1d0l0r0 L.S.y1u0s1d0l0r1 L.S.y1u0s1d0l1r0 L.S.y1u0s1d0l1r1 L.S.y1u0s1d1l0r0 "
    "L.S.y1u0s1d1l0r1 "
    "L.S.y1u0s1d1l1r0 L.S.y1u0s1d1l1r1 L.S.y1u1r0 L.S.y1u1r1 U.P.s0 U.P.s1d0l0 "
    "U.P.s1d0l1 U.P.s1d1l0 U.P.s1d1l1 U.R.s0 U.R.s1d0l0 U.R.s1d0l1 "
    "U.R.s1d1l0 U.R.s1d1l1 U.Q.u0s0d0l0 U.Q.u0s0d0l1 U.Q.u0s0d1l0 U.Q.u0s0d1l1 "
    "U.Q.u0s1d0l0 U.Q.u0s1d0l1 U.Q.u0s1d1l0 U.Q.u0s1d1l1 U.Q.u1s0d0l0 U.Q.u1s0d0l1 "
    "U.Q.u1s0d1l0 U.Q.u1s0d1l1 U.Q.u1s1d0l0 U.Q.u1s1d0l1 U.Q.u1s1d1l0 U.Q.u1s1d1l1 "
    "U.W.s0r0 U.W.s0r1 U.W.s1d0l0r0w0 U.W.s1d0l0r0w1 U.W.s1d0l0r1w0 U.W.s1d0l0r1w1 "
    "U.W.s1d0l1r0 U.W.s1d0l1r1 U.W.s1d1l0r0w0 U.W.s1d1l0r0w1 U.W.s1d1l0r1w0 U.W.s1d1l0r1w1 "
    "U.W.s1d1l1r0 U.W.s1d1l1r1 U.S.y1u0s0d0l0r0 U.S.y1u0s0d0l0r1 U.S.y1u0s0d0l1r0 U.S.y1u0s0d0l1r1 "
    "U.S.y1u0s0d1l0r0 U.S.y1u0s0d1l0r1 U.S.y1u0s0d1l1r0 U.S.y1u0s0d1l1r1 U.S.y1u0s1d0l0r0 "
    "U.S.y1u0s1d0l0r1 "
    "U.S.y1u0s1d0l1r0 U.S.y1u0s1d0l1r1 U.S.y1u0s1d1l0r0 U.S.y1u0s1d1l0r1 U.S.y1u0s1d1l1r0 "
    "U.S.y1u0s1d1l1r1 "
    "U.S.y1u1r0 U.S.y1u1r1 ";

// Splits the text at whitespace and puts the prefix before each token. The result is a set, so a
// key listed twice would collapse into one; the size check in the first test would then come out
// short of the stated count.
std::set<std::string> words(const std::string& text, const std::string& prefix) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(prefix + w);
  return out;
}

// Every combination of the letters given, e.g. "sdl" -> s0d0l0 ... s1d1l1.
std::vector<std::string> combinations(const std::string& letters) {
  // The single empty string is the seed that each letter doubles: "dl" goes from "" to d0, d1 and
  // then to d0l0, d0l1, d1l0, d1l1. Starting from an empty vector would give no names at all.
  std::vector<std::string> out{""};
  for (char c : letters) {
    std::vector<std::string> next;
    for (const std::string& s : out)
      for (char v : {'0', '1'}) next.push_back(s + c + v);
    out = next;
  }
  return out;
}

// Builds the names a family must produce, independently of the dispatcher. B is the literal list;
// C is the same list with its 14 U.W keys replaced by 2, so 110 - 14 + 2 = 98; D and E are
// generated from the switch letters they use.
std::set<std::string> expectedKeys(KernelFamily f) {
  if (f == kFamilyB) return words(kFamilyBKeys, "B.");
  std::set<std::string> keys;
  if (f == kFamilyC) {
    // Family B's list with U.W.r0 and U.W.r1 in place of its U.W keys.
    for (const std::string& k : words(kFamilyBKeys, "C."))
      if (k.rfind("C.U.W.", 0) != 0) keys.insert(k);
    keys.insert("C.U.W.r0");
    keys.insert("C.U.W.r1");
    return keys;
  }
  const std::string F = f == kFamilyD ? "D." : "E.";
  for (const char* cls : {"L.", "U."}) {
    // For class U of family D, groups P and R name d and l only when s is 1. That gives 1 + 4 = 5
    // names per group instead of 8, so D has 106 names where E has 112.
    bool compact = f == kFamilyD && std::string(cls) == "U.";
    for (const char* g : {"P.", "R."}) {
      if (compact) {
        keys.insert(F + cls + g + "s0");
        for (const std::string& c : combinations("dl")) keys.insert(F + cls + g + "s1" + c);
      } else {
        for (const std::string& c : combinations("sdl")) keys.insert(F + cls + g + c);
      }
    }
    for (const std::string& c : combinations("sdl")) keys.insert(F + cls + "Q." + c);
    // Groups W and S take the extra letter r, giving 16 names each. The y1 in the S names is
    // fixed, because keyOf sets the symmetric switch for every key of that group.
    for (const std::string& c : combinations("sdlr")) {
      keys.insert(F + cls + "W." + c);
      keys.insert(F + cls + "S.y1" + c);
    }
  }
  return keys;
}

// The full key of a tuple (kernel_be_switches.h); group S is symmetric.
KernelKey keyOf(KernelFamily f, int tuple) {
  // Value initialisation clears the whole key first, so any field not assigned below is zero and
  // equal tuples always give equal keys.
  KernelKey k{};
  k.family = f;
  // The part of the tuple above the switch bits is class times 5 plus group: 0 to 4 is class U, 5
  // to 9 is class L. A value of 7, for example, means class L and group number 2. The shift binds
  // tighter than the comparison, so no parentheses are needed.
  k.releaseClass = tuple >> kBitCount >= 5 ? kReleaseL : kReleaseU;
  k.group = DetectionGroup((tuple >> kBitCount) % 5);
  k.symmetric = k.group == kGroupS;
  unsigned bits = unsigned(tuple) & ((1u << kBitCount) - 1);
  k.unitScale = bits >> kBitU & 1;
  k.shaping = bits >> kBitS & 1;
  k.directForm = bits >> kBitD & 1;
  k.limitFirst = bits >> kBitL & 1;
  k.rmsWindow = bits >> kBitR & 1;
  k.windowInside = bits >> kBitW & 1;
  return k;
}

TEST(KernelBEDispatch, EveryListedMemberIsReachedAndIsAnInstance) {
  // count is the number of distinct names, not of distinct functions. Several tuples may share a
  // name and still run different instances: family B has 110 names here but 184 instances in the
  // test further down.
  struct Row {
    KernelFamily family;
    size_t count;
  };
  for (Row row : {Row{kFamilyB, 110}, Row{kFamilyC, 98}, Row{kFamilyD, 106}, Row{kFamilyE, 112}}) {
    std::set<std::string> reached;
    for (int t = 0; t < kKernelBETuples; ++t) {
      KernelKey k = keyOf(row.family, t);
      char name[40];
      kernelMemberName(k, name, sizeof name);
      reached.insert(name);
      // The null check is fatal and ends the test, while the comparison with unityKernelBE only
      // records a failure, so one run can report every tuple that lands on it.
      DynamicsKernel member = kernelMemberBE(k);
      ASSERT_NE(member, nullptr);
      EXPECT_NE(member, &unityKernelBE) << name;
    }
    std::set<std::string> expected = expectedKeys(row.family);
    EXPECT_EQ(expected.size(), row.count);
    // Comparing whole sets catches both directions: a listed name that no tuple reaches, and a
    // reached name that is not listed.
    EXPECT_EQ(reached, expected) << "family " << int(row.family);
  }
}

// An engine with every value the kernels read set to something that moves.
struct KernelBEEngine : EngineFixture {
  std::vector<float> detector = std::vector<float>(2 * kMaxFrame);
  std::vector<float> gainIn = std::vector<float>(kMaxFrame, 1.0f);
  std::vector<float> gain[kDynamicsBands];
  static constexpr int n = 600, hop = 400;

  KernelBEEngine() {
    DynamicsEngine& e = *engine;
    // Stretches of 150 samples alternate between 0.1 and a loud level that ripples from 1.0 to
    // 1.006. Any 600 consecutive samples cross at least three level changes, so both rising and
    // falling input is exercised.
    for (int i = 0; i < 2 * kMaxFrame; ++i)
      detector[i] = (i / 150) % 2 ? 1.0f + 0.001f * float(i % 7) : 0.1f;
    for (int i = 0; i < kMaxFrame; ++i) gainIn[i] = i % 5 == 0 ? 0.6f : 1.0f;
    for (int b = 0; b < kDynamicsBands; ++b) {
      // The fill of -1 marks samples no kernel has written. The buffer must get its full size
      // before its address goes into the engine on the next line, and must not be resized
      // afterwards, since the engine keeps only the raw pointer.
      gain[b].assign(2 * kMaxFrame, -1.0f);
      e.bandGain[b] = gain[b].data();
      e.bandLevelFloor[b] = 0.01f;
      e.bandLevelFloor2[b] = 0.0001f;
      e.bandLevelParam[b] = 500.0f;
      e.bandWeight[b] = 1.0f;  // no hold window: the gain follows the table
      e.bandWeightInverse[b] = 1.0f;
      e.attackStep[b] = 0.5f;
      e.attackStepInverse[b] = 2.0f;
      e.releaseStep[b] = 0.02f;
      e.bandSpeedScale[b] = 0.1f;
      e.attackDecay[b] = 0.6f;
      e.releaseDecay[b] = 0.9f;
      e.expReleaseLevel[b] = 0.2f;
      e.gatedReleaseCoef[b] = 0.95f;
      e.adaptiveLevelStep[b] = 0.2f;
      e.compensatedRelease[b] = 0.1f;
      e.releaseRatio[b] = -2.0f;
      e.relativeReleaseStep[b] = -0.05f;
      float decay = 1.0f;
      // Entry k holds 0.999 to the power k, starting from exactly 1 at k = 0. decay is advanced in
      // the loop header, after the entry is stored.
      for (int k = 0; k < kPowerTableSize; ++k, decay *= 0.999f) e.releasePowerTable[b][k] = decay;
      for (int k = 0; k < kLogTableRow; ++k) e.bandLogTable[b][k] = float(k) / 256.0f - 2.0f;
    }
    for (int k = 0; k < 2 * kDynamicsBands; ++k) {
      e.bandSettle[k] = 0.1f;
      e.gateHoldA[k] = 0.7f;
      e.gateHoldB[k] = 0.01f;
      e.gateReleaseFactor[k] = 0.5f;
    }
    for (int k = 0; k < kGainTableSize; ++k) {
      // The curve is flat up to entry 100 and then falls as 100 / k, so it is continuous at the
      // corner: entry 100 is 1 and entry 200 is 0.5.
      e.adaptiveGainTable[k] = k < 100 ? 1.0f : 100.0f / float(k);
      e.adaptiveGainTableFb[k] = e.adaptiveGainTable[k];
    }
    // This must follow the loop above, because the call is handed both gain tables and its result
    // decides the ready flag.
    e.gainQuadsReady =
        gainQuadsInLaneRange(e.adaptiveGainTable, e.adaptiveGainTableFb, e.adaptiveGainQuads);
    for (int i = 0; i < kMaxFrame; ++i) e.gainCurve[i] = 1.0f;
    // The hop at 400 lies inside a whole run of 600 samples and inside the second part of a run
    // split at 250, so both ways of calling pass it in mid-call.
    e.hopIndex = hop;
    e.linearReleaseShare = 0.5f;
    e.feedbackAmount = 0.3f;
    e.limitLevel = 0.5f;
    e.gateStopLevel = 0.05f;
    e.gateRangeInverse = 4.0f;
    e.adaptiveRiseOn = 1;
    e.adaptiveRise = 0.001f;
    e.adaptiveRate = 0.01f;
    e.adaptiveDecay = 0.01f;
    e.peakBlendA = 0.2f;
    e.peakBlendB = 0.1f;
    e.attackStartFactor = 0.01f;
    e.kernelOptions = 1;
    e.attackSlowdownFactor = 1.0f;
    e.releaseCompensationFactor = 0.5f;
    e.releaseSpeedFactor = 0.01f;
    e.attackSpeedFactor = 0.01f;
    e.attackOil = 3.0f;
    e.releaseOil = 2.0f;
    e.attackOilRate = e.releaseOilRate = 0.02f;
    // These are the squares of the rates one line up (0.02 squared is 0.0004). Change the pairs
    // together, like the steps and floors above with their inverses and squares.
    e.attackOilRateSq = e.releaseOilRateSq = 0.0004f;
    e.windowHalfLifeFactor = 0.2f;
    e.windowRiseFactor = 1.01f;
    e.windowFallFactor = 0.98f;
    settings.relativeReleaseDistance = 0.3f;
    for (int k = 0; k < 2 * kDynamicsBands; ++k) {
      e.bandLevelRef[k] = 0.1f;
      setBandStateStart(e.bandState[k], 0, kBandKernelWords - 1);
    }
  }

  // The defaults, band 1 and channel 1, are the ones result() reads. A call for another band or
  // channel would not show up in the comparison. The state stays in the engine, so successive
  // calls on one object continue each other.
  void call(DynamicsKernel member, float scale, int start, int end, int band = 1, int ch = 1) {
    member(engine, detector.data(), ch, gainIn.data(), scale, start, end, band, band);
  }

  // Gains of band 1 channel 1 and its saved state, as raw bits.
  std::vector<uint32_t> result() const {
    // Raw bits make the comparison exact: 0.0 and -0.0 count as different, and a NaN equals itself
    // when its bits match, which a float comparison would deny.
    std::vector<uint32_t> bits;
    const DynamicsEngine& e = *engine;
    const int k = bandChannelIndex(1, 1);
    auto add = [&bits](float v) { bits.push_back(std::bit_cast<uint32_t>(v)); };
    for (int i = 0; i < n; ++i) add(gain[1][kMaxFrame + i]);
    for (int w = 0; w < kBandKernelWords; ++w) {
      add(e.bandState[k].words()[w]);
      add(e.bandStateRestart[k].words()[w]);
    }
    add(e.bandLevelRef[k]);
    add(e.bandLevelRefRestart[k]);
    add(e.bandHopGain[k]);
    return bits;
  }
};

// Sets shaping and the r switch and leaves the direct form, limit first and w switches at zero.
// symmetric has to follow the group, because a group S key without it selects the group W member.
KernelKey memberKey(KernelFamily f, DetectionGroup g, bool limited, bool unit) {
  KernelKey k{};
  k.family = f;
  k.group = g;
  k.symmetric = g == kGroupS;
  k.releaseClass = limited ? kReleaseL : kReleaseU;
  k.unitScale = unit;
  k.shaping = 1;
  k.rmsWindow = 1;
  return k;
}

// A member specialised for unit scale computes what the general member
// computes at a scale of exactly 1.0.
TEST(KernelBEDispatch, UnitScaleMemberEqualsGeneralMemberAtScaleOne) {
  // Only families B and C with groups Q and S are run, as these are the combinations whose
  // instances depend on the unit-scale switch.
  for (KernelFamily f : {kFamilyB, kFamilyC})
    for (DetectionGroup g : {kGroupQ, kGroupS}) {
      KernelBEEngine unit, general;
      unit.call(kernelMemberBE(memberKey(f, g, true, true)), 1.0f, 0, KernelBEEngine::n);
      general.call(kernelMemberBE(memberKey(f, g, true, false)), 1.0f, 0, KernelBEEngine::n);
      EXPECT_EQ(unit.result(), general.result()) << int(f) << " " << int(g);
      // ... and the general member does read the scale.
      KernelBEEngine scaled;
      // Without this third run the equality above would also hold if the general member ignored
      // its scale argument. It needs a fresh engine, since a run changes the stored state.
      scaled.call(kernelMemberBE(memberKey(f, g, true, false)), 0.5f, 0, KernelBEEngine::n);
      EXPECT_NE(scaled.result(), general.result());
    }
}

// Two calls that continue each other give the gains and banks of one call.
TEST(KernelBEDispatch, SplitCallEqualsWholeCallForEveryFamily) {
  for (KernelFamily f : {kFamilyB, kFamilyC, kFamilyD, kFamilyE})
    for (DetectionGroup g : {kGroupP, kGroupR, kGroupW, kGroupS, kGroupQ}) {
      DynamicsKernel member = kernelMemberBE(memberKey(f, g, true, false));
      KernelBEEngine whole, split;
      whole.call(member, 0.8f, 0, KernelBEEngine::n);
      // The end index is exclusive: the first call covers samples 0 to 249 and the next starts at
      // 250. Both use the same engine, so all that the second part needs must come from the state
      // the first one left there.
      split.call(member, 0.8f, 0, 250);
      split.call(member, 0.8f, 250, KernelBEEngine::n);
      SCOPED_TRACE(testing::Message() << "family " << int(f) << " group " << int(g));
      EXPECT_EQ(whole.result(), split.result());
      // The law ran: the gains move with the bursts.
      std::set<float> values(whole.gain[1].begin() + kMaxFrame,
                             whole.gain[1].begin() + kMaxFrame + KernelBEEngine::n);
      // Equality alone would pass if neither run wrote anything, as both buffers start at -1. An
      // untouched or constant gain gives one distinct value, far below the limit of 20.
      EXPECT_GT(values.size(), 20u);
    }
}

// Adding up the counts per class, B and C have 8 + 8 + 16 + 20 + 40 = 92, and D and E have 8 + 8 +
// 8 + 16 + 16 = 56; the two classes double these to 184 and 112.
TEST(KernelBEMembers, EachFamilyHasOneInstancePerDistinctComputation) {
  struct Row {
    KernelFamily family;
    size_t instances;
  };
  // Per class: P 8, R 8 (s, d, l); Q 8 (D, E) or 16 with u (B, C); W and S
  // 16 (s, d, l, r), with the smoothing leaves 20, and S of B and C twice
  // that for u.
  for (Row row : {Row{kFamilyB, 184}, Row{kFamilyC, 184}, Row{kFamilyD, 112}, Row{kFamilyE, 112}}) {
    // Instances are told apart by function address, so the count depends on the linker keeping
    // functions with identical machine code separate.
    std::set<DynamicsKernel> distinct;
    for (int t = 0; t < kKernelBETuples; ++t) {
      DynamicsKernel k = kernelMemberBE(keyOf(row.family, t));
      ASSERT_NE(k, nullptr);
      distinct.insert(k);
    }
    EXPECT_EQ(distinct.size(), row.instances) << int(row.family);
  }
}

TEST(KernelBEMembers, FamiliesNeverShareAnInstance) {
  std::set<DynamicsKernel> seen[4];
  // Values 0 to 3 are cast to KernelFamily, so the test covers families B to E as long as they
  // hold those values. All four sets are filled before the pairs are compared.
  for (int f = 0; f < 4; ++f)
    for (int t = 0; t < kKernelBETuples; ++t)
      seen[f].insert(kernelMemberBE(keyOf(KernelFamily(f), t)));
  for (int f = 0; f < 4; ++f)
    for (int g = f + 1; g < 4; ++g)
      for (DynamicsKernel k : seen[f]) EXPECT_EQ(seen[g].count(k), 0u) << f << " " << g;
}

// Flipping a bit changes the instance exactly where the family reads it.
TEST(KernelBEMembers, BitsAreReadWhereTheLawUsesThem) {
  struct Row {
    const char* what;
    KernelFamily family;
    DetectionGroup group;
    int bit;
    bool otherBitsSet;  // l = 1 and the rest set, else all clear
    bool read;
  };
  const Row rows[] = {
      {"scale of group Q, family B", kFamilyB, kGroupQ, kBitU, false, true},
      {"scale of group S, family C", kFamilyC, kGroupS, kBitU, false, true},
      {"scale of group Q, family D", kFamilyD, kGroupQ, kBitU, false, false},
      {"scale of group P, family B", kFamilyB, kGroupP, kBitU, false, false},
      {"direction guard of group W", kFamilyE, kGroupW, kBitR, false, true},
      {"direction guard of group P", kFamilyE, kGroupP, kBitR, false, false},
      {"smoothing leaf of group W, family B", kFamilyB, kGroupW, kBitW, false, true},
      {"smoothing leaf with limit first", kFamilyB, kGroupW, kBitW, true, false},
      {"smoothing leaf of family D", kFamilyD, kGroupW, kBitW, false, false},
      {"shaping in a smoothing leaf", kFamilyC, kGroupS, kBitS, false, true},
      {"gate of group R", kFamilyB, kGroupR, kBitD, false, true},
      {"limit of group Q", kFamilyD, kGroupQ, kBitL, false, true},
  };
  for (const Row& row : rows) {
    for (bool limited : {false, true}) {
      // Only the l bit ever enters base, so a row with otherBitsSet is measured at l = 1 and the
      // remaining switches at 0.
      unsigned base = row.otherBitsSet ? (1u << kBitL) : 0u;
      // The tested bit is cleared for t0 and set for t1 whatever base holds, so the two tuples
      // differ in exactly that bit.
      int t0 = kernelBETupleIndex(limited, row.group, base & ~(1u << row.bit));
      int t1 = kernelBETupleIndex(limited, row.group, base | (1u << row.bit));
      bool differs = kernelMemberBE(keyOf(row.family, t0)) != kernelMemberBE(keyOf(row.family, t1));
      EXPECT_EQ(differs, row.read) << row.what;
    }
  }
  // In a smoothing leaf the shaping bit is not read.
  int t0 = kernelBETupleIndex(false, kGroupS, 1u << kBitW);
  // The table row for shaping flips s with w clear, where the instance does change. This pair
  // flips it with w set, where it must not.
  int t1 = kernelBETupleIndex(false, kGroupS, 1u << kBitW | 1u << kBitS);
  EXPECT_EQ(kernelMemberBE(keyOf(kFamilyC, t0)), kernelMemberBE(keyOf(kFamilyC, t1)));
}

// Group S without the symmetric switch is group W.
TEST(KernelBEMembers, TypeNineWithoutSymmetryRunsThePowerMembers) {
  for (int f = 0; f < 4; ++f) {
    KernelKey s{};
    s.family = KernelFamily(f);
    s.group = kGroupS;
    // The tuple walks above never reach this case, because keyOf turns symmetric on for every
    // group S key.
    s.symmetric = 0;
    s.shaping = 1;
    s.rmsWindow = 1;
    // The copy is taken while symmetric is 0, so the two keys differ only in their group. Setting
    // symmetric on s later leaves w unchanged, and the second check shows that the switch really
    // selects another member.
    KernelKey w = s;
    w.group = kGroupW;
    EXPECT_EQ(kernelMemberBE(s), kernelMemberBE(w));
    s.symmetric = 1;
    EXPECT_NE(kernelMemberBE(s), kernelMemberBE(w));
  }
}

}  // namespace

}  // namespace quillon
