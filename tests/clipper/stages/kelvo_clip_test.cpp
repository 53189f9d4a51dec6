// The Kelvo-mask step limiter and its step table.

#include "clipper/stages/kelvo_clip.h"

#include <gtest/gtest.h>

#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft/fft_batch.h"
#include "dynamics/numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quillon {
namespace clip_test {
namespace {

constexpr float kV = 4096.0f;

struct Table {
  explicit Table(float lo, float hi) {
    for (auto& row : steps) {
      row[0] = lo;
      row[1] = hi;
    }
  }
  float steps[kelvo::kStepRows][2];
};

// One block of 16 values after a previous output `previous`, all ratios
// `p` (neighbours too), level 1.0: the first output value.
float firstOutput(const Table& t, float previous, float x, float p, float a,
                  kelvo::Exponent e = kelvo::kNone) {
  std::vector<float> signal(64, x);
  signal[15] = previous;
  std::vector<float> levels(8, 1.0f), ratio(8, p);
  kelvo::clip(e, levels.data(), 16, 32, signal.data(), 63, 0, ratio.data(), t.steps, a, 512.0f);
  return signal[16];
}

// The vector form's own buffers for one slot.
struct Slot {
  Slot() {
    slot.thresholds = thresholds.data();
    slot.lanes = lanes.data();
  }
  std::vector<float[4]> thresholds = std::vector<float[4]>(kelvo::kThresholdRows);
  std::vector<float[4]> lanes = std::vector<float[4]>(kelvo::kLaneSteps);
  kelvo::VectorSlot slot;
};

// The limiter's steps (both forms): inside the window a step passes, above
// it it becomes the window's edge while it is below K times the edge and
// F / K beyond; with no ratio over 1 nothing is limited; a previous output
// past the level is pulled back to it first.
TEST(KelvoClip, StepWindowAndRatio) {
  const Table t(-0.1f, 0.1f);
  struct Case {
    const char* name;
    float previous, x, p, a, expected;
  } cases[] = {
      {"inside the window", 0.0f, 0.05f * kV, 2.0f, 2.0f, 0.05f * kV},
      {"below K times the edge", 0.0f, 0.3f * kV, 2.0f, 2.0f, 0.1f * kV},
      {"beyond K times the edge", 0.0f, 2.0f * kV, 2.0f, 2.0f, 0.5f * kV},
      {"downwards", 0.0f, -0.3f * kV, 2.0f, 2.0f, -0.1f * kV},
      {"no ratio over 1", 0.0f, 0.9f * kV, 0.04f, 2.5f, 0.9f * kV},
      {"previous past the level", 2.0f * kV, 0.95f * kV, 2.0f, 2.0f, 0.95f * kV},
      // From V (pulled back) down 0.7 V, past K = 4 times the edge: F / K.
      {"previous past the level, step", 2.0f * kV, 0.3f * kV, 2.0f, 2.0f, 0.825f * kV},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(firstOutput(t, c.previous, c.x, c.p, c.a), c.expected, 1e-3f * kV) << c.name;
    // The vector form: lane 0 of the range [16, 80) starts from the value
    // before it.
    Slot s;
    std::vector<float> signal(128, c.x), levels(64, 1.0f), ratio(64, c.p);
    signal[15] = c.previous;
    kelvo::clipVec(kelvo::kNone, s.slot, levels.data(), 1, 256, 16, 80, signal.data(), 127, 0,
                   ratio.data(), 256, t.steps, c.a, 512.0f);
    EXPECT_NEAR(signal[16], c.expected, 3e-3f * kV) << "vector " << c.name;
  }
  // A table that allows no upward step: nothing moves up.
  const Table down(-0.1f, 0.0f);
  EXPECT_EQ(firstOutput(down, 0.0f, 0.5f * kV, 2.0f, 2.0f), 0.0f);
}

// The envelope of the variants: the block's first value is divided by 3^e
// (left neighbour's ratio 3), the last by 1.125^e.
TEST(KelvoClip, EnvelopeVariants) {
  const Table wide(-10.0f, 10.0f);
  struct Case {
    kelvo::Exponent e;
    double power;
  } cases[] = {
      {kelvo::kNone, 0.0}, {kelvo::kQuarter, 0.25}, {kelvo::kHalf, 0.5}, {kelvo::kWhole, 1.0}};
  for (const Case& c : cases) {
    std::vector<float> signal(64, 1000.0f);
    std::vector<float> levels(8, 1.0f), ratio(8, 1.0f);
    ratio[0] = 3.0f;  // s - 1 for the block of s = 1
    kelvo::clip(c.e, levels.data(), 16, 32, signal.data(), 63, 0, ratio.data(), wide.steps, 2.0f,
                512.0f);
    EXPECT_NEAR(signal[16], 1000.0 / std::pow(3.0, c.power), 0.01) << c.power;
    EXPECT_NEAR(signal[31], 1000.0 / std::pow(1.125, c.power), 0.01) << c.power;
    EXPECT_EQ(signal[32], 1000.0f);  // past the block: untouched
    EXPECT_TRUE(kelvo::noticeWritten(c.e));
    // The vector form: lane 0 of [16, 80) is the same block.
    Slot slot;
    std::vector<float> lanes(128, 1000.0f), flat(64, 1.0f), ratios(64, 1.0f);
    ratios[0] = 3.0f;
    kelvo::clipVec(c.e, slot.slot, flat.data(), 1, 256, 16, 80, lanes.data(), 127, 0, ratios.data(),
                   256, wide.steps, 2.0f, 512.0f);
    EXPECT_NEAR(lanes[16], 1000.0 / std::pow(3.0, c.power), 0.01) << "vector " << c.power;
    EXPECT_NEAR(lanes[31], 1000.0 / std::pow(1.125, c.power), 0.01) << "vector " << c.power;
    EXPECT_EQ(lanes[32], 1000.0f);
  }
}

// The ring addressing keeps a half's range inside its half: positions past
// the half's end wrap to its start.
TEST(KelvoClip, RingStaysInsideTheHalf) {
  const Table t(-0.01f, 0.01f);
  std::vector<float> signal(128, 0.5f * kV);
  signal[64 + 15] = 0.0f;  // previous of position 16 in the upper half
  std::vector<float> levels(16, 1.0f), ratio(16, 2.0f);
  const std::vector<float> before = signal;
  kelvo::clip(kelvo::kNone, levels.data(), 16, 80, signal.data(), 63, 64, ratio.data(), t.steps,
              2.0f, 512.0f);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(signal[i], before[i]) << i;
  EXPECT_LT(signal[64 + 16], 0.5f * kV);
}

// Mode 1 never writes at or past the half point, mode 2 never below it (its
// run-in wraps to the end of its half); the two ratio entries after the
// range become 0.01.
TEST(KelvoClipVec, HalfPointAndEndMarks) {
  const Table t(-0.01f, 0.01f);
  std::vector<float> levels(64, 1.0f);
  {
    Slot s;
    std::vector<float> signal(128, 0.5f * kV), ratio(16, 2.0f);
    signal[15] = 0.0f;
    const std::vector<float> before = signal;
    kelvo::clipVec(kelvo::kNone, s.slot, levels.data(), 1, 256, 16, 96, signal.data(), 127, 0,
                   ratio.data(), 128, t.steps, 2.0f, 512.0f);
    EXPECT_NEAR(signal[16], 0.125f * kV, 1e-3f * kV);  // F / K
    for (int32_t i = 64; i < 128; ++i) EXPECT_EQ(signal[i], before[i]) << i;
    EXPECT_EQ(ratio[5], 2.0f);
    EXPECT_EQ(ratio[6], 0.01f);
    EXPECT_EQ(ratio[7], 0.01f);
    EXPECT_EQ(ratio[8], 2.0f);
  }
  {
    Slot s;
    std::vector<float> signal(128), ratio(16, 2.0f);
    for (int32_t i = 0; i < 128; ++i) signal[i] = (i & 1) ? 0.5f * kV : -0.5f * kV;
    const std::vector<float> before = signal;
    kelvo::clipVec(kelvo::kNone, s.slot, levels.data(), 2, 256, 48, 112, signal.data(), 63, 64,
                   ratio.data(), 128, t.steps, 2.0f, 512.0f);
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(signal[i], before[i]) << i;
    for (int32_t i = 112; i < 128; ++i) EXPECT_EQ(signal[i], before[i]) << "run-in " << i;
    int32_t changed = 0;
    for (int32_t i = 64; i < 112; ++i) changed += signal[i] != before[i];
    EXPECT_GT(changed, 0);
  }
}

// The lanes' levels are kept while level entries 40 and 56, the end, the
// mode and the margin stay: a change of entry 10 alone goes unseen, with
// entry 40 changed too the levels are taken again.
TEST(KelvoClipVec, LevelsKeptWhileTheKeyHolds) {
  const Table t(-0.05f, 0.05f);
  auto run = [&](Slot& s, const std::vector<float>& levels) {
    std::vector<float> signal(2048), ratio(80, 2.0f);
    for (int32_t i = 0; i < 2048; ++i) signal[i] = float(2.0 * kV * std::sin(0.05 * i));
    kelvo::clipVec(kelvo::kNone, s.slot, levels.data(), 1, 256, 16, 1040, signal.data(), 2047, 0,
                   ratio.data(), 4096, t.steps, 2.0f, 512.0f);
    return signal;
  };
  std::vector<float> levels(80, 1.0f);
  Slot kept;
  const std::vector<float> first = run(kept, levels);
  levels[10] = 0.25f;
  EXPECT_EQ(run(kept, levels), first);
  // Entry 56 is part of the key: changed alone, the levels are taken again.
  {
    std::vector<float> levels56(80, 1.0f);
    levels56[56] = 0.75f;
    Slot once, twice;
    run(twice, std::vector<float>(80, 1.0f));
    EXPECT_EQ(run(twice, levels56), run(once, levels56));
  }
  Slot fresh;
  EXPECT_NE(run(fresh, levels), first);
  levels[40] = 0.5f;
  const std::vector<float> rebuilt = run(kept, levels);
  Slot fresh2;
  EXPECT_EQ(rebuilt, run(fresh2, levels));
  EXPECT_NE(rebuilt, first);
}

// The spreading of a window's excess by the ramp of the pass: with a pass
// count outside 3 .. 22 (t0 = 1) the three centre entries take the excess
// and those 12 or more from the centre stay; with 6 passes pass 3 raises
// only the centre (t0 = 0.35) and pass 5 those up to 8 away (t0 = 0.9,
// the outermost at 0.9 - 8/15).
TEST(KelvoClip, ExcessSpreadingByRamp) {
  const int32_t distance[16] = {14, 12, 10, 8, 6, 4, 2, 0, 0, 0, 2, 4, 6, 8, 10, 12};
  struct Case {
    int32_t passes, pass;
    double t0;
  } cases[] = {{2, 2, 1.0}, {30, 7, 1.0}, {6, 3, 0.35}, {6, 5, 0.9}, {3, 2, 0.66665}};
  for (const Case& c : cases) {
    const float t0 = 0.5f + 0.5f * kelvoRamp(c.passes, c.pass);
    EXPECT_NEAR(t0, c.t0, 1e-5) << c.passes << " " << c.pass;
    std::vector<float> record(40, 0.04f);
    kelvo::spreadExcess(record.data(), 40, 10, 2.0f, t0);
    for (int32_t t = 0; t < 16; ++t) {
      const double w = std::min(1.0, c.t0 - distance[t] / 15.0);
      const double expected = w > 0.3 + 1e-6 ? 2.0 * w : 0.04;
      EXPECT_NEAR(record[10 + t], expected, 1e-4) << c.passes << " " << c.pass << " " << t;
    }
    EXPECT_EQ(record[9], 0.04f);
    EXPECT_EQ(record[26], 0.04f);
  }
  // A larger excess already there stays; entries past the record stay.
  std::vector<float> record(20, 0.04f);
  record[17] = 5.0f;
  kelvo::spreadExcess(record.data(), 19, 10, 2.0f, 1.0f);
  EXPECT_EQ(record[17], 5.0f);
  EXPECT_EQ(record[19], 0.04f);
}

// The step table against a double-precision root of the step law: hi is
// the largest step up and lo the largest step down within the limit.
TEST(KelvoStepTable, RootsOfTheStepLaw) {
  static float steps[kelvo::kStepRows][2];
  const double a = 1.0, b = 2.0, limit = 0.07;
  buildStepTable(steps, float(a), float(b), float(limit));
  auto g = [&](double x, double d) {
    return std::fabs(d) * std::pow(1.0 + a, -b) * std::pow(a + std::fabs(x + d) / 2.0, b);
  };
  for (int32_t row = 256; row <= 1280; row += 64) {
    const double x = (row - 768 + 0.5) / 256.0;
    for (int32_t side = 0; side < 2; ++side) {
      double inside = 0.0, outside = side ? 1.0 : -1.0;
      for (int32_t k = 0; k < 60; ++k) {
        const double mid = 0.5 * (inside + outside);
        (g(x, mid) <= limit ? inside : outside) = mid;
      }
      EXPECT_NEAR(steps[row][side], inside, 1e-4) << row << " " << side;
    }
  }
}

// The twin clip stages and the composite stage set up their passes for
// different pass counts in every frame: after any order of set-ups the step
// table in use is the one a fresh set-up for the last pass count makes.
TEST(KelvoStepTable, EachSetUpGetsTheTableOfItsPassCount) {
  auto fresh = [](int32_t d) {
    auto k = std::make_unique<KelvoPasses>();
    k->prepare(12, 48000.0f, d, 1.0f, false);
    return std::vector<float>(&k->steps[0][0], &k->steps[0][0] + 2 * kelvo::kStepRows);
  };
  const int32_t counts[] = {3, 8, 12};
  std::vector<float> want[3];
  for (int32_t c = 0; c < 3; ++c) want[c] = fresh(counts[c]);
  ASSERT_NE(want[0], want[1]);
  ASSERT_NE(want[1], want[2]);
  auto k = std::make_unique<KelvoPasses>();
  for (int32_t c : {0, 1, 0, 1, 2, 0, 2, 2, 1}) {
    k->prepare(12, 48000.0f, counts[c], 1.0f, false);
    const std::vector<float> got(&k->steps[0][0], &k->steps[0][0] + 2 * kelvo::kStepRows);
    EXPECT_EQ(got, want[c]) << "pass count " << counts[c];
  }
}

// The pass plans of a run of N clip passes at 16x: which passes analyse the
// RF spectrum (planned ones with alternating parity, the last planned one
// final and dense, later ones sparse), their hops and offsets, and the
// envelope exponent of the step-limited clip, for the reflect-clip switch,
// the strictness, the multipath clipper and the legacy analysis.
TEST(KelvoPlan, PassesOfARunByStrictnessAndSwitches) {
  enum : int { kOff = -1 };
  struct Case {
    const char* what;
    int32_t n, br, q, mode;
    uint8_t reflect, mask, multipath, legacy;
    int32_t e;
    int32_t hop;  // kOff: no analysis
    int32_t offset;
    uint8_t final, maintenance;
    kelvo::Exponent exponent;
  } cases[] = {
      // N = 8, b_r = 3, strictness 3, reflect clip: u = 5 planned passes
      // 3 .. 7 (parity 0 1 0 1 0, final 7), 8 unplanned; J = 4.
      {"reflect q3", 8, 3, 3, 3, 1, 1, 0, 0, 2, kOff, 0, 0, 0, kelvo::kNone},
      {"reflect q3", 8, 3, 3, 3, 1, 1, 0, 0, 3, 32, 0, 0, 0, kelvo::kNone},
      {"reflect q3", 8, 3, 3, 3, 1, 1, 0, 0, 4, 32, 8, 0, 0, kelvo::kNone},
      {"reflect q3", 8, 3, 3, 3, 1, 1, 0, 0, 6, 32, 8, 0, 0, kelvo::kNone},
      {"reflect q3", 8, 3, 3, 3, 1, 1, 0, 0, 7, 16, 0, 1, 0, kelvo::kQuarter},
      {"reflect q3", 8, 3, 3, 3, 1, 1, 0, 0, 8, 32, 0, 0, 0, kelvo::kHalf},
      // Strictness 1 with reflect clip: u = (4 + 2) / 2 = 3, final at 5.
      {"reflect q1", 8, 3, 1, 3, 1, 1, 0, 0, 5, 16, 0, 1, 0, kelvo::kNone},
      {"reflect q1", 8, 3, 1, 3, 1, 1, 0, 0, 6, 32, 0, 0, 0, kelvo::kNone},
      // The multipath clipper takes strictness 2: N = 10, m = 2, k = 6,
      // u = 6, final at 7; J = 5.
      {"multipath", 10, 2, 3, 3, 1, 0, 1, 0, 6, 32, 0, 0, 0, kelvo::kNone},
      {"multipath", 10, 2, 3, 3, 1, 0, 1, 0, 7, 16, 0, 1, 0, kelvo::kQuarter},
      // No reflect clip, strictness 3, N - b_r = 10 > 7: seven planned
      // passes, final at j = 7; J = 5. Clip mode 0: hops 8 and 24.
      {"plain q3", 12, 2, 3, 0, 0, 1, 0, 0, 2, 24, 0, 0, 0, kelvo::kNone},
      {"plain q3", 12, 2, 3, 0, 0, 1, 0, 0, 3, 24, 8, 0, 0, kelvo::kNone},
      {"plain q3", 12, 2, 3, 0, 0, 1, 0, 0, 7, 24, 8, 0, 0, kelvo::kQuarter},
      {"plain q3", 12, 2, 3, 0, 0, 1, 0, 0, 8, 24, 0, 0, 0, kelvo::kHalf},
      {"plain q3", 12, 2, 3, 0, 0, 1, 0, 0, 9, 8, 0, 1, 0, kelvo::kWhole},
      {"plain q3", 12, 2, 3, 0, 0, 1, 0, 0, 12, 24, 0, 0, 0, kelvo::kWhole},
      // The low-latency modes switch on the last but one pass (N - b_r = 1):
      // the run is cut to fit, one sparse pass and the dense final one; with
      // b_r = N the only pass is the final one.
      {"short run", 4, 3, 3, 5, 0, 1, 0, 0, 3, 32, 0, 0, 0, kelvo::kNone},
      {"short run", 4, 3, 3, 5, 0, 1, 0, 0, 4, 16, 0, 1, 0, kelvo::kNone},
      {"no run", 4, 4, 3, 5, 0, 1, 0, 0, 4, 16, 0, 1, 0, kelvo::kNone},
      // Strictness 0: one final pass at b_r.
      {"plain q0", 8, 2, 0, 3, 0, 1, 0, 0, 2, 16, 0, 1, 0, kelvo::kNone},
      {"plain q0", 8, 2, 0, 3, 0, 1, 0, 0, 3, 32, 0, 0, 0, kelvo::kNone},
      // Legacy analysis: N - b_r = 6, four planned passes then the final;
      // wider hops, parity offset 32, exponent 0, maintenance afterwards.
      {"legacy", 8, 2, 3, 3, 0, 1, 0, 1, 2, 72, 0, 0, 0, kelvo::kNone},
      {"legacy", 8, 2, 3, 3, 0, 1, 0, 1, 3, 72, 32, 0, 0, kelvo::kNone},
      {"legacy", 8, 2, 3, 0, 0, 1, 0, 1, 3, 64, 32, 0, 0, kelvo::kNone},
      {"legacy", 8, 2, 3, 3, 0, 1, 0, 1, 6, 40, 0, 1, 0, kelvo::kNone},
      {"legacy", 8, 2, 3, 0, 0, 1, 0, 1, 6, 32, 0, 1, 0, kelvo::kNone},
      {"legacy", 8, 2, 3, 3, 0, 1, 0, 1, 8, kOff, 0, 0, 1, kelvo::kNone},
      // Neither switch: nothing.
      {"off", 8, 2, 3, 3, 0, 0, 0, 0, 4, kOff, 0, 0, 0, kelvo::kNone},
  };
  for (const Case& c : cases) {
    KelvoPassInputs in;
    in.pass = c.e;
    in.iterations = c.n;
    in.switchIteration = c.br;
    in.strictness = c.q;
    in.clipMode = c.mode;
    in.reflectClip = c.reflect;
    in.kelvoMask = c.mask;
    in.multipath = c.multipath;
    in.legacy = c.legacy;
    const KelvoPlan k = planKelvoPass(in);
    SCOPED_TRACE(std::string(c.what) + " pass " + std::to_string(c.e));
    EXPECT_EQ(k.active != 0, c.hop != kOff);
    EXPECT_EQ(k.maintenance, c.maintenance);
    EXPECT_EQ(k.legacy, c.legacy);
    if (c.hop == kOff) continue;
    EXPECT_EQ(k.hop, c.hop);
    EXPECT_EQ(k.offset, c.offset);
    EXPECT_EQ(k.finalPass, c.final);
    EXPECT_EQ(k.exponent, c.exponent);
    EXPECT_EQ(k.start, 256);
  }
  // Ramp values of the table by pass count: v = c + s (e - e0).
  const struct {
    int32_t n, e;
    float v;
  } ramps[] = {{3, 3, 1.0f},   {4, 3, 0.8f},   {5, 4, 1.2f},    {7, 4, 0.1f},
               {12, 6, 0.12f}, {17, 4, -0.3f}, {19, 7, -0.02f}, {20, 6, -0.16666666f},
               {21, 8, 0.1f},  {22, 9, 0.22f}, {2, 5, 1.0f},    {23, 5, 1.0f}};
  for (const auto& r : ramps) EXPECT_NEAR(kelvoRamp(r.n, r.e), r.v, 1e-5f) << r.n << " " << r.e;
  // The spreading top of pass 3 of 8: ramp -0.3, t0 = 0.35.
  KelvoPassInputs in;
  in.pass = 3;
  in.iterations = 8;
  in.kelvoMask = 1;
  EXPECT_NEAR(planKelvoPass(in).spreadTop, 0.35f, 1e-6f);
}

// The step shape's offset factor by single-sideband type.
TEST(KelvoPlan, SidebandFactorOfTheStepShape) {
  const struct {
    bool on;
    int32_t type;
    float factor;
  } cases[] = {{false, 1, 1.0f}, {true, 0, 1.0f},   {true, 1, 1.1f},
               {true, 2, 1.05f}, {true, 3, 1.025f}, {true, 4, 1.1f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(sidebandStepFactor(c.on, c.type), c.factor) << c.on << " " << c.type;
}

// clipVec's four lane recursions written out one lane and one float step
// at a time (std::min, std::max and the saturating truncation as the form
// states them), for mode 1 with the half point past the range, so every
// value goes back to the signal.
std::vector<float> laneByLane(kelvo::Exponent e, const std::vector<float>& levels, int32_t start,
                              int32_t end, std::vector<float> signal, int32_t mask, int32_t base,
                              std::vector<float> ratio, const float (*steps)[2], float a, float b) {
  const int32_t q = std::min((end - start) / 4, int32_t{kelvo::kLaneSteps} - 16);
  int32_t s0[4];
  for (int32_t k = 0; k < 4; ++k) s0[k] = start + k * q;
  ratio[end / 16] = ratio[end / 16 + 1] = 0.01f;
  const std::vector<float> in = signal;
  for (int32_t k = 0; k < 4; ++k) {
    float m = in[((s0[k] - 1) & mask) | base];
    float level = 0.0f;
    for (int32_t r = 0; 16 * r < q; ++r) {
      const int32_t s = (s0[k] + 16 * r) / 16;
      if (!(k == 3 && r > 0 && 16 * r >= q)) level = 4096.0f * levels[s];
      const float v = level, w = v > 0.0f ? b / (1.01f * v) : 0.0f;
      m = std::max(std::min(m, v), -v);
      const float pl = ratio[s - 1], p = ratio[s], pr = ratio[s + 1];
      const float kk = std::max({pl, p, pr}) > 1.0f ? a * p : 0.01f;
      const float ql = std::max(pl, 1.0f) - 1.0f, qc = std::max(p, 1.0f),
                  qr = std::max(pr, 1.0f) - 1.0f;
      for (int32_t j = 1; j <= 16; ++j) {
        float x = in[((s0[k] + 16 * r + j - 1) & mask) | base];
        const float env =
            std::max({1.0f + float(17 - j) / 16.0f * ql, 1.0f + float(j) / 16.0f * qr, qc});
        if (e == kelvo::kQuarter) x = x / std::sqrt(std::sqrt(env));
        if (e == kelvo::kHalf) x = x / std::sqrt(env);
        if (e == kelvo::kWhole) x = x / env;
        const int32_t c = std::clamp(truncSatI32(w * m), -512, 512);
        const float lo = v * steps[c + kelvo::kStepCentre][0];
        const float hi = v * steps[c + kelvo::kStepCentre][1];
        const float f = x - m;
        const float d = std::max(std::min(f, hi), lo) * kk;
        const float step = d != 0.0f ? std::max(f / d, 1.0f) : 1.0f;
        m = std::max(m + lo * step, std::min(x, m + hi * step));
        if (16 * r + j - 1 < q) signal[((s0[k] + 16 * r + j - 1) & mask) | base] = m;
      }
    }
  }
  return signal;
}

// The vector form against the recursions lane by lane, bit for bit: every
// envelope exponent, ranges whose quarter is no whole number of blocks (the
// last lane's repeated level) and a range wrapping inside the upper half of
// its ring; random steps that reach the whole table, levels with zeros
// (no window), ratios on both sides of 1, and in the signal the floats a
// select's operand order decides: signed zeros, subnormals, infinities, NaN
// (compared as a class: no source order fixes which of two NaNs a sum keeps).
TEST(KelvoClipVec, LanesHaveTheirRecursionsBits) {
  uint32_t state = 5;
  auto uniform = [&](float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
  };
  static float steps[kelvo::kStepRows][2];
  for (auto& row : steps) {
    row[0] = uniform(-0.3f, 0.0f);
    row[1] = uniform(0.0f, 0.3f);
  }
  // The same table with some rows whose window is upside down: the clamp's
  // order decides (and no step may skip its division).
  static float upsideDown[kelvo::kStepRows][2];
  std::copy(&steps[0][0], &steps[0][0] + 2 * kelvo::kStepRows, &upsideDown[0][0]);
  for (int32_t c = 0; c < kelvo::kStepRows; c += 7) upsideDown[c][0] = 0.5f;
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-41f, inf, -inf, std::nanf("")};
  struct Range {
    int32_t start, end, size, mask, base;
  } ranges[] = {{16, 1016, 2048, 2047, 0}, {48, 1700, 2048, 2047, 0}, {40, 1001, 2048, 1023, 1024}};
  for (const auto* table : {steps, upsideDown})
    for (kelvo::Exponent e : {kelvo::kNone, kelvo::kQuarter, kelvo::kHalf, kelvo::kWhole}) {
      for (const Range& g : ranges) {
        std::vector<float> levels(g.end / 16 + 4), ratio(g.end / 16 + 4), signal(g.size);
        for (float& l : levels) l = uniform(0.2f, 1.5f);
        levels[7] = levels[30] = 0.0f;
        // A subnormal level makes the window's scale infinite: times the
        // zero before the first lane, a NaN, which the truncation takes as 0.
        levels[g.start / 16] = 1e-45f;
        for (float& p : ratio) p = uniform(0.0f, 3.0f);
        ratio[9] = 1.0f;
        ratio[20] = std::nanf("");
        for (size_t i = 0; i < signal.size(); ++i)
          signal[i] = i % 97 == 5 ? specials[(i / 97) % 7] : uniform(-2.5f, 2.5f) * 4096.0f;
        signal[((g.start - 1) & g.mask) | g.base] = 0.0f;
        const std::vector<float> want = laneByLane(e, levels, g.start, g.end, signal, g.mask,
                                                   g.base, ratio, table, 2.0f, 512.0f);
        const std::vector<float> before = signal;
        Slot slot;
        kelvo::clipVec(e, slot.slot, levels.data(), 1, 256, g.start, g.end, signal.data(), g.mask,
                       g.base, ratio.data(), 2 * g.end, table, 2.0f, 512.0f);
        // The case limits: most of the range moves.
        int32_t moved = 0;
        for (size_t i = 0; i < signal.size(); ++i) {
          moved += std::bit_cast<uint32_t>(before[i]) != std::bit_cast<uint32_t>(want[i]);
          // A NaN matches any NaN: where two NaNs meet in a sum (a lane's NaN
          // state and a NaN sample), the one passed on is the first operand
          // the compiler chose, and it may order a sum either way at any
          // optimisation level, in this reference as in the form.
          if (std::isnan(want[i])) {
            ASSERT_TRUE(std::isnan(signal[i]))
                << "exponent " << int(e) << " range from " << g.start << " at " << i
                << (table == upsideDown ? " upside down" : "");
            continue;
          }
          ASSERT_EQ(std::bit_cast<uint32_t>(signal[i]), std::bit_cast<uint32_t>(want[i]))
              << "exponent " << int(e) << " range from " << g.start << " at " << i
              << (table == upsideDown ? " upside down" : "");
        }
        EXPECT_GT(moved, (g.end - g.start) / 2);
      }
    }
}

// Steps the vector form may take without its division, and three it may
// not, against the recursions lane by lane, all four lanes alike over one
// block row each (the table's centre row as given, the others -0.3, 0.3): a
// sample inside the window; a small factor (no ratio over 1) with the
// sample far past the window; a negative zero sample at the window's lower
// edge, where the recursion gives +0; a small factor on an upside-down
// window; and a level so small that the window's scale times a zero
// previous output is NaN, which reads the centre row.
TEST(KelvoClipVec, EdgeStepsHaveTheirRecursionsBits) {
  struct Case {
    const char* name;
    float level, previous, x, p, a, centre[2];
  } cases[] = {
      {"inside the window", 1.0f, 0.0f, 0.05f * kV, 2.0f, 2.0f, {-0.5f, 0.1f}},
      {"small factor past the window", 1.0f, 0.0f, 0.5f * kV, 0.5f, 2.0f, {-0.5f, 0.1f}},
      {"zero at the lower edge", 1.0f / kV, 0.3f, -0.0f, 2.0f, 0.5f, {-0.5f, 0.1f}},
      {"small factor, upside down", 1.0f, 0.0f, 0.05f * kV, 0.5f, 2.0f, {0.5f, 0.1f}},
      {"NaN scale", 1e-45f, 0.0f, 1e-42f, 2.0f, 2.0f, {-0.5f, 0.1f}},
  };
  static float steps[kelvo::kStepRows][2];
  for (const Case& c : cases) {
    for (int32_t r = 0; r < kelvo::kStepRows; ++r) {
      const bool centre = r == kelvo::kStepCentre;
      steps[r][0] = centre ? c.centre[0] : -0.3f;
      steps[r][1] = centre ? c.centre[1] : 0.3f;
    }
    std::vector<float> levels(64, c.level), ratio(8, c.p), signal(128, c.x);
    for (int32_t k = 0; k < 4; ++k) signal[16 * k + 15] = c.previous;
    const std::vector<float> want =
        laneByLane(kelvo::kNone, levels, 16, 80, signal, 127, 0, ratio, steps, c.a, 512.0f);
    Slot slot;
    kelvo::clipVec(kelvo::kNone, slot.slot, levels.data(), 1, 256, 16, 80, signal.data(), 127, 0,
                   ratio.data(), 160, steps, c.a, 512.0f);
    for (int32_t i = 16; i < 80; ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(signal[i]), std::bit_cast<uint32_t>(want[i]))
          << c.name << " at " << i << ": " << signal[i] << " / " << want[i];
  }
}

// The rows hold the signal's values hop apart, every bit copied, to each
// row's own end (rows p below count mod hop one longer): hops of the
// analyses and others that fill no whole group of rows, counts that end
// the rows unevenly (4,027 and 4,011: the longer rows' end a multiple of
// eight, the shorter ones' one before it) or at rowLength, values with
// subnormals and a NaN's payload; past a row's end nothing is written.
TEST(KelvoWindowRows, RowsHoldTheSignalHopApart) {
  constexpr int32_t kRoom = 4096;
  std::vector<float> x(kRoom);
  for (int32_t i = 0; i < kRoom; ++i)
    x[i] = std::bit_cast<float>(uint32_t(0x00000001u + 2654435761u * uint32_t(i)));
  x[7] = std::bit_cast<float>(0x7fc01234u);
  x[100] = 0x1p-140f;
  struct Case {
    int32_t hop, count, rowLength;
  } cases[] = {{8, 4096, 512},  {8, 4001, 512},  {8, 4027, 512}, {16, 3999, 250}, {24, 4093, 171},
               {24, 4011, 171}, {32, 4000, 126}, {40, 3000, 75}, {72, 4095, 57},  {12, 1001, 84},
               {3, 500, 167},   {24, 4093, 60},  {9, 4090, 455}, {4, 37, 10}};
  for (const Case& c : cases) {
    const uint32_t untouched = 0xdeadbeefu;
    std::vector<float> rows(size_t(c.rowLength) * c.hop + 8, std::bit_cast<float>(untouched));
    kelvo::splitRows(x.data(), c.count, c.hop, c.rowLength, rows.data());
    for (int32_t p = 0; p < c.hop; ++p)
      for (int32_t k = 0; k < c.rowLength; ++k) {
        const int32_t at = p + k * c.hop;
        const uint32_t want = at < c.count ? std::bit_cast<uint32_t>(x[at]) : untouched;
        ASSERT_EQ(std::bit_cast<uint32_t>(rows[size_t(p) * c.rowLength + k]), want)
            << "hop " << c.hop << " count " << c.count << " row " << p << " column " << k;
      }
  }
}

// The windows of a pass read from the signal's rows, `hop` apart, have the
// bits of the batch's own weighted load from the signal itself: every hop
// of the analyses (dense, sparse, legacy), starts on the rows' first
// position and off it, the lanes the machine's batch takes and four, and
// values of every kind: carrier values, zeros of both signs, tiny and
// subnormal values and weights (whose products the vector unit would flush),
// an infinity and a NaN. The samples whose weight is out of the vector
// unit's range are marked as the pass marks them; a signal with values out
// of it goes without marks.
TEST(KelvoWindowRows, WindowsHaveTheBatchLoadsBits) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  constexpr int32_t kSize = 256, kCount = 4096;
  for (bool ordinary : {true, false}) {
    std::vector<float> x(kCount + 1024, 0.0f), weights(kSize);
    for (int32_t i = 0; i < kCount; ++i) x[i] = unit(random);
    for (int32_t i = 0; i < kSize; ++i)
      weights[i] = std::exp(-0.5f * std::pow((float(i) - 127.5f) / 20.0f, 2.0f));
    x[5] = -0.0f;
    x[40] = 0.0f;
    weights[3] = 0.0f;
    weights[200] = 1e-30f;     // products with the signal's values underflow
    weights[201] = 0x1p-130f;  // subnormal
    if (!ordinary) {
      x[77] = 1e-25f;
      x[90] = 0x1p-140f;
      x[123] = std::numeric_limits<float>::infinity();
      x[300] = std::nanf("");
      x[301] = 1e30f;
    }
    std::vector<uint8_t> marks(kSize + 1, 1);
    for (int32_t i = 0; i < kSize; ++i) {
      marks[i] = kelvo::inVectorProductRange(weights[i]) ? 1 : 0;
      marks[kSize] &= marks[i];
    }
    FftBatch machine(kSize), four(kSize, FftForm::kPlain);
    for (const FftBatch* batch : {&machine, &four}) {
      ASSERT_TRUE(batch->valid());
      const int32_t lanes = batch->windows();
      for (int32_t hop : {8, 16, 24, 32, 40, 72}) {
        const int32_t rowLength = (kCount + 1024 + hop - 1) / hop;
        std::vector<float> rows(size_t(rowLength) * hop, -7.0f);
        kelvo::splitRows(x.data(), kCount + 1024, hop, rowLength, rows.data());
        for (int32_t start : {0, hop, 5 * hop, 3, hop + 17}) {
          const float* sources[8];
          for (int32_t t = 0; t < lanes; ++t) sources[t] = x.data() + start + t * hop;
          std::vector<float> expected(size_t(kSize) * lanes), got(expected.size(), -3.0f);
          batch->loadWeighted(sources, weights.data(), expected.data());
          kelvo::loadRowWindows(rows.data(), rowLength, hop, start, lanes, kSize, weights.data(),
                                ordinary ? marks.data() : nullptr, got.data());
          ASSERT_EQ(std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float)), 0)
              << "lanes " << lanes << " hop " << hop << " start " << start
              << (ordinary ? "" : " with values out of range");
        }
      }
    }
  }
  // The range's edges.
  EXPECT_TRUE(kelvo::inVectorProductRange(-0.0f));
  EXPECT_TRUE(kelvo::inVectorProductRange(0x1p-63f));
  EXPECT_FALSE(kelvo::inVectorProductRange(0x1p-64f));
  EXPECT_FALSE(kelvo::inVectorProductRange(0x1p64f));
  EXPECT_FALSE(kelvo::inVectorProductRange(std::nanf("")));
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
