// The B-E envelope law on its own: twins (a switch at its neutral values
// computes exactly what its absence computes) and the attack and release
// rates of a tone burst against the limits that set them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dynamics/kernels_be/kernel_be_law.h"

namespace quillon {

namespace {

constexpr int kSamples = 3000;

struct LawFixture {
  std::vector<float> detector, gainIn, stepWeight, out;
  std::vector<float> gainTable, gainTableFb, logTable, releaseRow;
  KernelBEParams p;

  LawFixture()
      : detector(kSamples),
        gainIn(kSamples, 1.0f),
        stepWeight(kSamples, 1.0f),
        out(kSamples),
        gainTable(2050),
        gainTableFb(2050),
        logTable(2049),
        releaseRow(258) {
    // Detector: tone bursts of 0.1 and 1.0 with a little deterministic ripple.
    uint32_t seed = 12345;
    for (int i = 0; i < kSamples; ++i) {
      seed = seed * 1664525u + 1013904223u;
      float ripple = float(seed >> 8) * (1.0f / 16777216.0f) * 0.05f;
      detector[i] = ((i / 400) % 2 ? 1.0f : 0.1f) + ripple;
      gainIn[i] = i % 7 == 0 ? 0.5f : 1.0f;
    }
    // Tables from exact operations only (no library maths), so that the
    // fixture itself is the same on every machine.
    for (int k = 0; k < 2050; ++k) {
      gainTable[k] = k < 100 ? 1.0f : 100.0f / float(k);
      float r = k < 80 ? 1.0f : 80.0f / float(k);
      gainTableFb[k] = r * std::sqrt(r);
    }
    for (int k = 0; k < 2049; ++k) {
      uint32_t bits = 0x3F800000u + uint32_t(k < 448 ? k : 448) * (1u << 17);
      float rho;
      std::memcpy(&rho, &bits, 4);
      float z = rho - 1.0f;  // about half the log of rho - 1, rational form
      logTable[k] = k == 0 ? -7.974806f : (z - 1.0f) / (z + 1.0f) * 1.2f;
    }
    float decay = 1.0f;
    for (int k = 0; k < 258; ++k, decay *= 0.999f) releaseRow[k] = decay;
    p.detector = detector.data();
    p.gainIn = gainIn.data();
    p.stepWeight = stepWeight.data();
    p.out = out.data();
    p.gainTable = gainTable.data();
    p.gainTableFb = gainTableFb.data();
    p.logTable = logTable.data();
    p.releasePowerRow = releaseRow.data();
    p.levelFloor = 0.01f;
    p.levelFloor2 = 0.0001f;
    p.levelParam = 50.0f;
    p.weight = 1.5f;
    p.weightInverse = 1.0f / 1.5f;
    p.cap = 1.0f;
    p.attackRate = 0.05f;
    p.releaseFactor = 0.002f;
    p.releaseStepScaled = 0.02f;
    p.releaseStepInverse = 1.0f / 0.02f;
    p.attackDecay = 0.6f;
    p.releaseDecay = 0.9f;
    p.expReleaseLevel = 0.2f;
    p.linearReleaseShare = 0.5f;
    p.feedbackAmount = 0.3f;
    p.limitLevel = 0.5f;
    p.relativeReleaseDistance = 0.3f;
    p.gatedReleaseCoef = 0.95f;
    p.gateThreshold = 0.05f;
    p.gateSlope = 4.0f;
    p.adaptiveRiseOn = true;
    p.adaptiveRise = 0.001f;
    p.adaptiveRate = 0.01f;
    p.adaptiveDecay = 0.01f;
    p.adaptiveLevelStep = 0.2f;
    p.peakBlendA = 0.2f;
    p.peakBlendB = 0.1f;
    p.attackStartFactor = 0.3f;
    p.releaseOnset = 0.7f;
    p.kernelOptions = 3;
    p.compensatedRelease = 0.1f;
    p.crestAllowance = 1.0f;
    p.powerReleaseBoost = 0.5f;
    p.releaseLimit = 0.001f;
    p.releaseLimitRise = 0.01f;
    p.releaseOilEffect = 2.0f;
    p.releaseOilRise = 0.01f;
    p.attackLimit = 0.001f;
    p.attackOilEffect = 3.0f;
    p.attackOilRise = 0.02f;
    p.logFloor = -2.0f;
    p.relativeReleaseStep = -0.05f;
    p.windowHalfLifeFactor = 0.2f;
    p.windowRiseFactor = 1.01f;
    p.windowFallFactor = 0.98f;
  }
};

struct Run {
  std::vector<float> out;
  KernelBEState state;
};

template <KernelBESwitches S>
Run run(LawFixture& f) {
  Run r;
  r.state = KernelBEState{{0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1}, 0.1f};
  kernelBESegment<S>(f.p, r.state, 0, kSamples);
  r.out = f.out;
  return r;
}

// Outputs, level and every word except those the switch owns are bit-equal.
void expectTwins(const Run& a, const Run& b, std::initializer_list<int> ownWords) {
  ASSERT_EQ(0, std::memcmp(a.out.data(), b.out.data(), a.out.size() * sizeof(float)));
  EXPECT_EQ(std::bit_cast<uint32_t>(a.state.level), std::bit_cast<uint32_t>(b.state.level));
  for (int k = 0; k < 12; ++k) {
    bool own = false;
    for (int o : ownWords) own = own || o == k;
    if (!own) {
      EXPECT_EQ(std::bit_cast<uint32_t>(a.state.word[k]), std::bit_cast<uint32_t>(b.state.word[k]))
          << "word " << k;
    }
  }
}

// A twin: the switch (on, with neutral values) against its absence (off).
struct Twin {
  const char* name;
  void (*neutral)(KernelBEParams&);
  std::initializer_list<int> ownWords;
};

template <DetectionGroup G, bool Exp>
constexpr KernelBESwitches base() {
  KernelBESwitches s;
  s.group = G;
  s.exponentialRelease = Exp;
  return s;
}

template <KernelBESwitches S, class Flip>
void checkTwin(const Twin& twin, Flip flip) {
  LawFixture off;
  LawFixture on;
  twin.neutral(on.p);
  constexpr KernelBESwitches withSwitch = flip(S);
  Run a = run<S>(off);
  Run b = run<withSwitch>(on);
  SCOPED_TRACE(twin.name);
  expectTwins(a, b, twin.ownWords);
  // The run must have done something for the comparison to mean anything.
  EXPECT_NE(a.out.front(), a.out[kSamples / 2 + 100]);
}

template <DetectionGroup G>
void checkAllTwins() {
  SCOPED_TRACE(int(G));
  constexpr KernelBESwitches d = base<G, true>();
  checkTwin<d>({"attack cap with a huge limit is family D",
                [](KernelBEParams& p) { p.attackLimit = 1e30f; },
                {3, 4}},
               [](KernelBESwitches s) {
                 s.attackCap = true;
                 return s;
               });
  checkTwin<d>({"class L with a huge release limit is class U",
                [](KernelBEParams& p) {
                  p.releaseLimit = 1e30f;
                  p.releaseLimitRise = 1.0f;
                },
                {1, 2, 10}},
               [](KernelBESwitches s) {
                 s.limitedRelease = true;
                 return s;
               });
  constexpr KernelBESwitches n = base<G, false>();
  checkTwin<n>({"neutral shaping is no shaping",
                [](KernelBEParams& p) {
                  p.peakBlendA = 0.0f;
                  p.peakBlendB = 0.0f;
                  p.attackStartFactor = 0.0f;
                  p.releaseOnset = 1.0f;
                },
                {}},
               [](KernelBESwitches s) {
                 s.shaping = true;
                 return s;
               });
  // Ungated side: the same fixture without the neutral shaping values.
  LawFixture gated;
  gated.p.gateThreshold = -1e30f;
  gated.p.adaptiveRiseOn = false;
  LawFixture direct;
  direct.p.adaptiveRiseOn = false;
  constexpr KernelBESwitches ungated = [] {
    KernelBESwitches s = base<G, false>();
    s.directForm = true;
    return s;
  }();
  Run a = run<n>(gated);
  Run b = run<ungated>(direct);
  SCOPED_TRACE("gate factor 1 is ungated");
  expectTwins(a, b, {5, 11});
  checkTwin<n>({"a limit level no input reaches is no limit",
                [](KernelBEParams& p) { p.limitLevel = 1e30f; },
                {}},
               [](KernelBESwitches s) {
                 s.limitFirst = true;
                 return s;
               });
}

TEST(KernelBELaw, SwitchesAtNeutralValuesEqualTheirAbsence) {
  checkAllTwins<kGroupP>();
  checkAllTwins<kGroupR>();
  checkAllTwins<kGroupW>();
  checkAllTwins<kGroupS>();
  checkAllTwins<kGroupQ>();
}

// Exponential release with an exponent of 0 (position 1, a flat power table)
// is the linear release of the amplitude and power groups.
// The relative-release floor of the step table is group Q's alone: raising
// it slows group Q's release, group S (the other step-table group) does not
// read it.
TEST(KernelBELaw, RelativeReleaseFloorIsGroupQsOnly) {
  for (bool exponential : {false, true}) {
    SCOPED_TRACE(exponential);
    LawFixture low, high;
    high.p.relativeReleaseStep = 0.5f;
    auto s0 = exponential ? run<base<kGroupS, true>()>(low) : run<base<kGroupS, false>()>(low);
    auto s1 = exponential ? run<base<kGroupS, true>()>(high) : run<base<kGroupS, false>()>(high);
    expectTwins(s0, s1, {});
    auto q0 = exponential ? run<base<kGroupQ, true>()>(low) : run<base<kGroupQ, false>()>(low);
    auto q1 = exponential ? run<base<kGroupQ, true>()>(high) : run<base<kGroupQ, false>()>(high);
    EXPECT_NE(0, std::memcmp(q0.out.data(), q1.out.data(), q0.out.size() * sizeof(float)));
  }
}

TEST(KernelBELaw, FlatExponentialReleaseIsLinearRelease) {
  LawFixture lin;
  LawFixture expo;
  expo.p.expReleaseLevel = 0.0f;
  expo.p.linearReleaseShare = 1.0f;
  std::fill(expo.releaseRow.begin(), expo.releaseRow.end(), expo.p.releaseDecay);
  expectTwins(run<base<kGroupP, false>()>(lin), run<base<kGroupP, true>()>(expo), {});
  expectTwins(run<base<kGroupR, false>()>(lin), run<base<kGroupR, true>()>(expo), {});
  expectTwins(run<base<kGroupW, false>()>(lin), run<base<kGroupW, true>()>(expo), {});
}

}  // namespace

namespace {

// A tone burst through an ungated member with unit feedback: the level
// follows the input only as fast as the attack cap or the release-speed
// limit lets it, and those limits are set here from a speed in dB/s.
constexpr float kRate = 1000.0f;  // control rate of the burst, samples per second

struct LawBurst {
  LawFixture f;
  std::vector<float> level;

  explicit LawBurst(float low, float high, int rise, int fall) {
    for (int i = 0; i < kSamples; ++i) f.detector[i] = i >= rise && i < fall ? high : low;
    std::fill(f.gainIn.begin(), f.gainIn.end(), 1.0f);
    std::fill(f.gainTable.begin(), f.gainTable.end(), 1.0f);
    std::fill(f.gainTableFb.begin(), f.gainTableFb.end(), 1.0f);
    f.p.kernelOptions = 0;
    f.p.attackOilEffect = 0.0f;
    f.p.releaseOilEffect = 0.0f;
    f.p.attackRate = 1.0f;
    f.p.attackDecay = 0.0f;
    f.p.releaseDecay = 0.0f;
    f.p.releaseStepScaled = 0.5f;
    f.p.releaseStepInverse = 2.0f;
    f.p.releaseFactor = 0.5f * 0.8f;  // release step x speed scale
    f.p.levelFloor = 1e-4f;
    f.p.levelFloor2 = 1e-8f;
    f.p.releaseLimitRise = 1.0f;
    f.p.crestAllowance = 100.0f;
    f.p.powerReleaseBoost = 0.0f;
  }

  template <KernelBESwitches S>
  void run() {
    KernelBEState st{{0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1}, f.detector[0]};
    level.resize(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      kernelBESegment<S>(f.p, st, i, i + 1);
      level[i] = st.level;
    }
  }

  // Mean level change over [a, b) in dB per second.
  double speed(int a, int b) const {
    return 20.0 * std::log10(double(level[b - 1]) / double(level[a - 1])) * kRate / double(b - a);
  }
};

template <DetectionGroup G>
constexpr KernelBESwitches ungated(bool cap, bool limited) {
  KernelBESwitches s;
  s.group = G;
  s.directForm = true;
  s.attackCap = cap;
  s.limitedRelease = limited;
  return s;
}

// Per-sample factor of a speed in dB/s, for the amplitude (1) or power (2) domain.
float speedFactor(double dbPerSecond, int domain) {
  return float(std::pow(10.0, domain * dbPerSecond / 20.0 / kRate) - 1.0);
}

TEST(KernelBELaw, AttackCapHoldsTheRiseToTheMaximumAttackSpeed) {
  struct Row {
    double dbPerSecond;
  };
  for (Row row : {Row{20.0}, Row{200.0}}) {
    LawBurst amp(0.1f, 10.0f, 100, 2500);  // +40 dB
    amp.f.p.attackLimit = speedFactor(row.dbPerSecond, 1);
    amp.run<ungated<kGroupR>(true, false)>();
    EXPECT_NEAR(amp.speed(110, 150), row.dbPerSecond, row.dbPerSecond * 1e-3);
    LawBurst pow(0.1f, 10.0f, 100, 2500);
    pow.f.p.attackLimit = speedFactor(row.dbPerSecond, 2);
    pow.run<ungated<kGroupW>(true, false)>();
    EXPECT_NEAR(pow.speed(110, 150), row.dbPerSecond, row.dbPerSecond * 1e-3);
    // Without the cap the same burst reaches the input at once.
    LawBurst free(0.1f, 10.0f, 100, 2500);
    free.run<ungated<kGroupR>(false, false)>();
    EXPECT_NEAR(free.level[101], 10.0f, 1e-3f);
  }
}

TEST(KernelBELaw, AttackOilHeatsWhileCappedAndForgetsOnRelease) {
  LawBurst hot(0.1f, 10.0f, 100, 400);
  hot.f.p.attackLimit = speedFactor(20.0, 2);
  hot.f.p.attackOilEffect = 4.0f;
  hot.f.p.attackOilRise = 0.05f;
  KernelBEState st{{0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1}, 0.1f};
  constexpr KernelBESwitches s = ungated<kGroupW>(true, false);
  kernelBESegment<s>(hot.f.p, st, 0, 300);
  float heated = st.word[3];
  EXPECT_GT(heated, 0.0f);
  // A hot door opens faster than the cold one of the same limit.
  LawBurst cold(0.1f, 10.0f, 100, 400);
  cold.f.p.attackLimit = hot.f.p.attackLimit;
  cold.run<s>();
  EXPECT_GT(st.level, cold.level[299] * 1.01f);
  // The first falling sample forgets the heat at once.
  kernelBESegment<s>(hot.f.p, st, 400, 401);
  EXPECT_EQ(st.word[3], 0.0f);
  EXPECT_EQ(st.word[4], 0.0f);
}

TEST(KernelBELaw, ReleaseLimitHoldsTheFallToTheMaximumReleaseSpeed) {
  for (double dbPerSecond : {30.0, 300.0}) {
    // Release step x speed scale x allowed release = the per-sample fall.
    LawBurst amp(0.01f, 10.0f, 0, 100);
    amp.f.p.releaseLimit = -speedFactor(-dbPerSecond, 1) / 0.8f;
    amp.run<ungated<kGroupP>(false, true)>();
    EXPECT_NEAR(amp.speed(120, 160), -dbPerSecond, dbPerSecond * 1e-3);
    LawBurst pow(0.01f, 10.0f, 0, 100);
    pow.f.p.releaseLimit = -speedFactor(-dbPerSecond, 2) / 0.8f;
    pow.run<ungated<kGroupW>(false, true)>();
    EXPECT_NEAR(pow.speed(120, 160), -dbPerSecond, dbPerSecond * 1e-3);
    // Class U falls as fast as its release step allows.
    LawBurst free(0.01f, 10.0f, 0, 100);
    free.run<ungated<kGroupP>(false, false)>();
    EXPECT_LT(free.speed(101, 103), -dbPerSecond * 2);
  }
}

}  // namespace

namespace {

// Every family and group, fully switched on, over the burst fixture: the
// gains and the end state hash to the same value on x86-64 and 32-bit ARM.
uint32_t hashRun(const Run& r) {
  uint32_t h = 2166136261u;
  auto add = [&h](float v) {
    uint32_t b = std::bit_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k, b >>= 8) h = (h ^ (b & 0xFFu)) * 16777619u;
  };
  for (float v : r.out) add(v);
  for (float v : r.state.word) add(v);
  add(r.state.level);
  return h;
}

template <KernelFamily F, DetectionGroup G, bool Leaf>
uint32_t familyHash() {
  constexpr KernelBESwitches s = [] {
    KernelBESwitches k;
    k.attackCap = attackCapOf(F);
    k.exponentialRelease = exponentialReleaseOf(F);
    k.limitedRelease = true;
    k.group = G;
    k.shaping = !Leaf;
    k.limitFirst = !Leaf;
    k.rmsWindow = G == kGroupW || G == kGroupS;
    k.windowInside = Leaf;
    return k;
  }();
  LawFixture f;
  Run r = run<s>(f);
  // A meaningful run: finite gains that move with the bursts.
  float lo = r.out[0], hi = r.out[0];
  for (float v : r.out) {
    EXPECT_TRUE(std::isfinite(v));
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  EXPECT_LT(lo, hi * 0.9f);
  return hashRun(r);
}

TEST(KernelBELaw, SameBitsOnEveryMachine) {
  struct Row {
    const char* what;
    uint32_t (*hash)();
    uint32_t expected;
  };
  const Row rows[] = {
      {"B.L.P", familyHash<kFamilyB, kGroupP, false>, 0x94fdc01b},
      {"B.L.R", familyHash<kFamilyB, kGroupR, false>, 0xffe85199},
      {"B.L.W", familyHash<kFamilyB, kGroupW, false>, 0x2658ae43},
      {"B.L.S", familyHash<kFamilyB, kGroupS, false>, 0x56e421a6},
      {"B.L.Q", familyHash<kFamilyB, kGroupQ, false>, 0x193d516c},
      {"B.L.W smoothing leaf", familyHash<kFamilyB, kGroupW, true>, 0x83ca239e},
      {"C.L.S smoothing leaf", familyHash<kFamilyC, kGroupS, true>, 0x7d7ef23b},
      {"C.L.P", familyHash<kFamilyC, kGroupP, false>, 0xcca4bf84},
      {"C.L.W", familyHash<kFamilyC, kGroupW, false>, 0xdd64461c},
      {"C.L.Q", familyHash<kFamilyC, kGroupQ, false>, 0xec565c84},
      {"D.L.R", familyHash<kFamilyD, kGroupR, false>, 0xfe2d64e3},
      {"D.L.W", familyHash<kFamilyD, kGroupW, false>, 0x379fea60},
      {"D.L.S", familyHash<kFamilyD, kGroupS, false>, 0xa102305d},
      {"E.L.P", familyHash<kFamilyE, kGroupP, false>, 0xdad9df45},
      {"E.L.W", familyHash<kFamilyE, kGroupW, false>, 0x2420495c},
      {"E.L.S", familyHash<kFamilyE, kGroupS, false>, 0x5b8c4428},
      {"E.L.Q", familyHash<kFamilyE, kGroupQ, false>, 0xe64c9c84},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.hash(), row.expected) << row.what << std::hex << " 0x" << row.hash();
}

}  // namespace

}  // namespace quillon
