// The B-E laws side by side in vector lanes against each law run on its
// own (kernelBERun), bit for bit: on inputs that reach every select of the
// law (gate shut, opening and open; rising and falling errors; the level
// floor; table positions past the table's end, past 2^32, negative and not
// a number; held gain clamped from above and below; the output cap),
// subnormals among them; and through the kernel frame, the banks and the
// hop gain each call leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dynamics/kernels_be/kernel_be_lanes.h"
#include "engine_fixture.h"

namespace quillon {

namespace {

// The key of a member the lane forms serve.
KernelKey servedKey(DetectionGroup g, bool directForm) {
  KernelKey key{};
  key.family = kFamilyB;
  key.releaseClass = kReleaseU;
  key.group = g;
  key.directForm = directForm ? 1 : 0;
  return key;
}

#if QL_KERNEL_BE_LANES

constexpr int kLaneSamples = 300;

// Same bits, or both not a number (which NaN survives where two meet is the
// compiler's choice in the scalar code).
bool sameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

uint32_t nextRandom(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// One lane's law: its own tables, constants, inputs and start words.
struct LaneLaw {
  std::vector<float> detector, gainIn, stepWeight, out;
  std::vector<float> gainTable, gainTableFb, gainQuads;
  float words[kBandKernelWords] = {};
  float level = 0.0f;
  KernelBEParams p;

  // plain: programme-like values only (none subnormal, tiny, infinite or
  // not a number, no negative level), which 32-bit ARM's vectors keep to
  // the end rather than running again one call at a time.
  explicit LaneLaw(int lane, bool plain = false)
      : detector(kLaneSamples),
        gainIn(kLaneSamples),
        stepWeight(kLaneSamples),
        out(kLaneSamples, -7.0f),
        gainTable(kGainTableSize),
        gainTableFb(kGainTableSize),
        gainQuads(kGainQuadFloats) {
    uint32_t seed = 977u + 31u * uint32_t(lane);
    for (int k = 0; k < kGainTableSize; ++k) {
      gainTable[k] = k < 40 + lane ? 1.0f : float(40 + lane) / float(k);
      gainTableFb[k] = 1.0f / (1.0f + 0.01f * float(k) * float(lane + 1));
    }
    // Bursts, silences and single odd samples, different in every lane.
    for (int i = 0; i < kLaneSamples; ++i) {
      const float r = float(nextRandom(seed)) * (1.0f / 16777216.0f);
      const int phase = (i + 37 * lane) / 25 % 6;
      detector[i] = phase == 0   ? 0.0f
                    : phase == 1 ? (plain ? 0.5f + r : 1e-39f * r)  // subnormal
                    : phase == 2 ? 0.02f + 0.01f * r                // around the gate
                    : phase == 3 ? 4.0f * r                         // loud
                    : phase == 4 ? 0.3f + 0.05f * float(i % 3)      // steady
                                 : 60.0f * r;                       // far above the level
      gainIn[i] = i % 11 == 0 ? 0.0f : (i % 5 == 0 ? 0.5f : 1.0f);
      stepWeight[i] = i % 13 == 0 ? 2.5f : (i % 17 == 0 ? (plain ? 0.5f : 1e-40f) : 1.0f);
    }
    const int odd = plain ? -1 : lane;  // the lane the odd cases below pick
    if (odd == 3) detector[kLaneSamples / 2] = std::numeric_limits<float>::quiet_NaN();
    if (odd == 5) detector[kLaneSamples / 3] = std::numeric_limits<float>::infinity();
    p.detector = detector.data();
    p.gainIn = gainIn.data();
    p.stepWeight = stepWeight.data();
    p.gainTable = gainTable.data();
    p.gainTableFb = gainTableFb.data();
    p.gainQuads = gainQuadsInLaneRange(p.gainTable, p.gainTableFb, gainQuads.data())
                      ? gainQuads.data()
                      : nullptr;
    p.levelFloor = odd == 6 ? -0.5f : 0.001f * float(lane + 1);
    // Lane 1 reads the tables at positions past 2^32, lane 2 past their end,
    // lane 6 at negative positions once its level goes below 0.
    p.levelParam = odd == 1 ? 1e10f : (odd == 2 ? 1e3f : 0.2f + 0.3f * float(lane));
    p.weight = 1.0f + 0.25f * float(lane);
    p.weightInverse = 1.0f / p.weight;
    p.cap = odd == 2 ? 0.8f : p.weight;
    p.attackRate = 0.02f + 0.01f * float(lane);
    p.releaseFactor = odd == 6 ? 0.9f : 0.001f * float(lane + 1);
    p.attackDecay = 0.5f + 0.05f * float(lane);
    p.releaseDecay = 0.9f - 0.05f * float(lane);
    p.feedbackAmount = 0.1f * float(lane);
    p.gatedReleaseCoef = 0.9f + 0.01f * float(lane);
    p.gateThreshold = 0.01f * float(lane);
    p.gateSlope = 20.0f + float(lane);
    for (int j = 0; j < kBandKernelWords; ++j) words[j] = bandStateStartValue(j);
    words[band_word::levelCarry] = lane % 2 ? -0.01f : 0.02f;
    words[band_word::heldGain] = odd == 4 ? 50.0f : 0.01f;
    level = odd == 7 ? 1e-38f : 0.05f * float(lane + 1);
  }
};

// farRow: lane 0 reads its gain input from a block of its own far from
// the other lanes' rows (a large allocation, mapped apart from the small
// ones), so that the lanes take their 64-bit offsets.
// tinyTables: lane 1's tables hold subnormal and tiny values where its
// positions read them (NEON flushes the first and the products of the
// second), as their range check reports.
template <KernelBESwitches S>
void expectLanesMatch(int count, int from, int to, bool farRow = false, bool plain = false,
                      bool tinyTables = false) {
  std::vector<LaneLaw> scalar, lanes;
  for (int l = 0; l < count; ++l) {
    scalar.emplace_back(l, plain);
    lanes.emplace_back(l, plain);
  }
  if (tinyTables && count > 1) {
    for (std::vector<LaneLaw>* side : {&scalar, &lanes}) {
      LaneLaw& law = (*side)[1];
      for (int k = 0; k < 64; ++k) {
        law.gainTable[k] = k % 2 ? 3e-39f : 1e-37f;
        law.gainTableFb[k] = k % 3 ? 2e-39f : 0.5f;
      }
      ASSERT_FALSE(gainQuadsInLaneRange(law.p.gainTable, law.p.gainTableFb, law.gainQuads.data()));
      law.p.gainQuads = nullptr;
    }
  }
  std::vector<float> far;
  if (farRow) {
    far.assign(size_t{1} << 24, 0.0f);
    std::copy(lanes[0].gainIn.begin(), lanes[0].gainIn.end(), far.end() - kLaneSamples);
    lanes[0].p.gainIn = far.data() + far.size() - kLaneSamples;
  }
  for (LaneLaw& law : scalar) kernelBERun<S>(law.p, law.words, law.level, law.out.data(), from, to);
  const KernelBEParams* p[kKernelBELanes];
  float* words[kKernelBELanes];
  float* outs[kKernelBELanes];
  float levels[kKernelBELanes];
  for (int l = 0; l < count; ++l) {
    p[l] = &lanes[l].p;
    words[l] = lanes[l].words;
    outs[l] = lanes[l].out.data();
    levels[l] = lanes[l].level;
  }
  kernelBELanesRun<S>(p, words, levels, outs, count, from, to);
  for (int l = 0; l < count; ++l) {
    SCOPED_TRACE(testing::Message() << "lane " << l << " of " << count);
    for (int i = 0; i < kLaneSamples; ++i)
      ASSERT_TRUE(sameFloat(scalar[l].out[i], lanes[l].out[i]))
          << "sample " << i << ": " << scalar[l].out[i] << " alone, " << lanes[l].out[i]
          << " in lanes";
    for (int j = 0; j < kBandKernelWords; ++j)
      ASSERT_TRUE(sameFloat(scalar[l].words[j], lanes[l].words[j])) << "word " << j;
    ASSERT_TRUE(sameFloat(scalar[l].level, levels[l]));
  }
}

constexpr KernelBESwitches laneForm(DetectionGroup g, bool directForm) {
  KernelBESwitches s;
  s.group = g;
  s.directForm = directForm;
  return s;
}

TEST(KernelBELanes, EveryLaneIsItsLawAlone) {
  struct Case {
    int count, from, to;
  };
  // One to eight lanes; ranges shorter than, equal to and longer than the
  // staging chunk, from the start and from inside the row.
  const Case cases[] = {{8, 0, kLaneSamples}, {5, 0, kLaneSamples}, {1, 0, kLaneSamples},
                        {3, 17, 81},          {8, 64, 128},         {7, 5, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " lanes, " << c.from << " .. " << c.to);
    expectLanesMatch<laneForm(kGroupP, true)>(c.count, c.from, c.to);
    expectLanesMatch<laneForm(kGroupP, false)>(c.count, c.from, c.to);
    expectLanesMatch<laneForm(kGroupR, true)>(c.count, c.from, c.to);
    expectLanesMatch<laneForm(kGroupR, false)>(c.count, c.from, c.to);
    expectLanesMatch<laneForm(kGroupP, false)>(c.count, c.from, c.to, true);
    expectLanesMatch<laneForm(kGroupR, true)>(c.count, c.from, c.to, true);
    // Every lane in range throughout: the vectors' own arithmetic, with no
    // stretch run again.
    expectLanesMatch<laneForm(kGroupP, true)>(c.count, c.from, c.to, false, true);
    expectLanesMatch<laneForm(kGroupP, false)>(c.count, c.from, c.to, false, true);
    expectLanesMatch<laneForm(kGroupR, true)>(c.count, c.from, c.to, false, true);
    expectLanesMatch<laneForm(kGroupR, false)>(c.count, c.from, c.to, false, true);
    // Tables NEON would read otherwise than the scalar unit, the rest plain.
    expectLanesMatch<laneForm(kGroupP, true)>(c.count, c.from, c.to, false, true, true);
    expectLanesMatch<laneForm(kGroupR, false)>(c.count, c.from, c.to, false, true, true);
  }
}

// The fixture's inputs do reach the edges the test is about (followed
// sample by sample on the scalar law): negative levels, table positions
// past the end and past 2^32, outputs at the cap, a NaN carry, the level
// floor.
TEST(KernelBELanes, FixtureReachesTheEdges) {
  float lowest = 0.0f, farthest = 0.0f, pastEnd = 0.0f;
  int capped = 0, floored = 0, nan = 0;
  for (int l = 0; l < kKernelBELanes; ++l) {
    LaneLaw law(l);
    for (int i = 0; i < kLaneSamples; ++i) {
      const float t = law.p.levelParam / law.level;
      if (l == 1) farthest = std::max(farthest, t);
      if (l == 2 && t < 4294967296.0f) pastEnd = std::max(pastEnd, t);
      kernelBERun<laneForm(kGroupR, false)>(law.p, law.words, law.level, law.out.data(), i, i + 1);
      lowest = std::min(lowest, law.level);
      capped += law.out[i] == law.p.cap;
      floored += law.level == law.p.levelFloor;
      nan += std::isnan(law.words[band_word::levelCarry]);
    }
  }
  EXPECT_LT(lowest, 0.0f);
  EXPECT_GT(farthest, 4294967296.0f);
  EXPECT_GT(pastEnd, 2049.0f);
  EXPECT_GT(capped, 0);
  EXPECT_GT(floored, 0);
  EXPECT_GT(nan, 0);
}

// Through the frame: three engines' calls side by side leave what each
// member leaves on its own (gains, live and restart banks, levels, hop gain).
TEST(KernelBELanes, FrameSavesAsEachCallAlone) {
  struct Range {
    int start, end;
  };
  const int hop = 40;
  const Range ranges[] = {{0, 128}, {0, hop}, {hop, 128}, {10, 70}, {hop, hop}};
  for (const bool directForm : {false, true}) {
    const KernelKey key = servedKey(kGroupP, directForm);
    const KernelBELanesFn lanes = kernelLanesBE(key);
    ASSERT_NE(lanes, nullptr);
    const DynamicsKernel alone = kernelMemberBE(key);
    for (const Range& r : ranges) {
      SCOPED_TRACE(testing::Message()
                   << "direct " << directForm << ", " << r.start << " .. " << r.end);
      constexpr int kEngines = 3;
      EngineFixture single[kEngines], together[kEngines];
      std::vector<float> gains[2][kEngines];
      LaneLaw inputs[kEngines] = {LaneLaw(0), LaneLaw(2), LaneLaw(4)};
      KernelCall calls[kEngines];
      for (int side = 0; side < 2; ++side)
        for (int i = 0; i < kEngines; ++i) {
          DynamicsEngine& e = *(side ? together : single)[i].engine;
          gains[side][i].assign(2 * kMaxFrame, -1.0f);
          e.bandGain[0] = gains[side][i].data();
          e.hopIndex = hop;
          e.bandLevelFloor[0] = 0.001f;
          e.bandLevelParam[0] = inputs[i].p.levelParam;
          e.bandWeight[0] = inputs[i].p.weight;
          e.bandWeightInverse[0] = inputs[i].p.weightInverse;
          e.attackStep[0] = 0.05f;
          e.bandSettle[bandChannelIndex(0, 0)] = 1.0f;
          e.releaseStep[0] = 0.01f;
          e.bandSpeedScale[0] = 1.0f;
          e.attackDecay[0] = inputs[i].p.attackDecay;
          e.releaseDecay[0] = inputs[i].p.releaseDecay;
          e.gatedReleaseCoef[0] = inputs[i].p.gatedReleaseCoef;
          e.gateStopLevel = inputs[i].p.gateThreshold;
          e.gateRangeInverse = inputs[i].p.gateSlope;
          for (int k = 0; k < kGainTableSize; ++k) {
            e.adaptiveGainTable[k] = inputs[i].gainTable[k];
            e.adaptiveGainTableFb[k] = inputs[i].gainTableFb[k];
          }
          e.gainQuadsReady =
              gainQuadsInLaneRange(e.adaptiveGainTable, e.adaptiveGainTableFb, e.adaptiveGainQuads);
          for (int s = 0; s < kLaneSamples; ++s) e.gainCurve[s] = inputs[i].stepWeight[s];
          const int k = bandChannelIndex(0, 0);
          for (int j = 0; j < kBandKernelWords; ++j) {
            e.bandState[k].words()[j] = inputs[i].words[j];
            e.bandStateRestart[k].words()[j] = inputs[i].words[j] * 0.5f;
          }
          e.bandLevelRef[k] = 0.2f;
          e.bandLevelRefRestart[k] = 0.3f;
          e.bandHopGain[k] = -1.0f;
          const KernelCall call{
              &e, inputs[i].detector.data(), 0, inputs[i].gainIn.data(), 1.0f, r.start, r.end, 0,
              0};
          if (side) {
            calls[i] = call;
          } else {
            alone(call.engine, call.in, call.ch, call.gainIn, call.scale, call.start, call.end, 0,
                  0);
          }
        }
      lanes(calls, kEngines);
      const int k = bandChannelIndex(0, 0);
      for (int i = 0; i < kEngines; ++i) {
        const DynamicsEngine& a = *single[i].engine;
        const DynamicsEngine& b = *together[i].engine;
        for (int s = 0; s < 2 * kMaxFrame; ++s)
          ASSERT_TRUE(sameFloat(gains[0][i][s], gains[1][i][s])) << "engine " << i << " " << s;
        for (int j = 0; j < kBandKernelWords; ++j) {
          ASSERT_TRUE(sameFloat(a.bandState[k].words()[j], b.bandState[k].words()[j])) << j;
          ASSERT_TRUE(sameFloat(a.bandStateRestart[k].words()[j], b.bandStateRestart[k].words()[j]))
              << j;
        }
        EXPECT_TRUE(sameFloat(a.bandLevelRef[k], b.bandLevelRef[k]));
        EXPECT_TRUE(sameFloat(a.bandLevelRefRestart[k], b.bandLevelRefRestart[k]));
        EXPECT_TRUE(sameFloat(a.bandHopGain[k], b.bandHopGain[k]));
      }
    }
  }
}

// Members that have no lane form are not given one.
TEST(KernelBELanes, OnlyTheServedMembersHaveLanes) {
  const KernelKey key = servedKey(kGroupR, false);
  EXPECT_NE(kernelLanesBE(key), nullptr);
  KernelKey other = key;
  other.family = kFamilyC;
  EXPECT_EQ(kernelLanesBE(other), nullptr);
  other = key;
  other.releaseClass = kReleaseL;
  EXPECT_EQ(kernelLanesBE(other), nullptr);
  other = key;
  other.group = kGroupW;
  EXPECT_EQ(kernelLanesBE(other), nullptr);
  other = key;
  other.shaping = 1;
  EXPECT_EQ(kernelLanesBE(other), nullptr);
  other = key;
  other.limitFirst = 1;
  EXPECT_EQ(kernelLanesBE(other), nullptr);
  EXPECT_FALSE(kernelBELanesOptionsOff(kReleaseByDepth, false, true));
  EXPECT_FALSE(kernelBELanesOptionsOff(0, true, false));
  EXPECT_TRUE(kernelBELanesOptionsOff(0, true, true));
}

#else

TEST(KernelBELanes, NoLanesOnThisMachine) {
  EXPECT_EQ(kernelLanesBE(servedKey(kGroupR, false)), nullptr);
}

#endif

}  // namespace

}  // namespace quillon
