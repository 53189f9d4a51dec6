// The BS.412 controller: its measurement against the reference sine, the
// 60 s limit it keeps on a programme over the target, its recovery, the
// gain-level law and the display history.
#include "fm/bs412/bs412_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "dsp/frame_geometry.h"

namespace quillon {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 960;  // 20 ms
constexpr double kDeviation = 75.0;
// Amplitude (processing scale) of a mono sine of +-19 kHz deviation when
// full scale is the maximum deviation.
const double kReferenceAmplitude = 32768.0 * 19.0 / kDeviation;

// The multiplex power of a block relative to 0 dBr, computed here from the
// composite itself: mid plus the 38 kHz DSB carrying half the difference,
// whose power is half that of the difference's half.
double blockPowerDbr(const float* pairs, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double l = pairs[2 * i], r = pairs[2 * i + 1];
    const double mid = (l + r) / 2.0, half = (l - r) / 2.0;
    sum += mid * mid + 0.5 * half * half;
  }
  return sum / n / (kReferenceAmplitude * kReferenceAmplitude / 2.0);
}

struct Rig {
  std::unique_ptr<Bs412Controller> c;
  FrameGeometry g{};
  std::vector<float> pairs = std::vector<float>(2 * kBlock);
  int64_t sample = 0;
  std::vector<double> outputPowers;  // per block, reference units

  explicit Rig(int32_t historyEntries = 0) : c(std::make_unique<Bs412Controller>(historyEntries)) {
    g.size = kBlock;
    g.advance = kBlock;
    g.sampleRate = kRate;
    Bs412Settings& s = c->settings();
    s.targetDb = 0.0f;
    s.headroomDb = 0.0f;
    s.maxDeviationKhz = static_cast<float>(kDeviation);
  }
  StageCall call() {
    StageCall k{};
    k.geometry = &g;
    k.in = pairs.data();
    k.out = pairs.data();
    k.pairs = 1;
    k.n = kBlock;
    k.channels = 2;
    return k;
  }
  // Mono sine `dbr` above the reference through both passes for `seconds`.
  void run(double dbr, double seconds, double side = 1.0) {
    const double a = kReferenceAmplitude * std::pow(10.0, dbr / 20.0);
    const int64_t blocks = std::llround(seconds * kRate / kBlock);
    for (int64_t b = 0; b < blocks; ++b) {
      for (int32_t i = 0; i < kBlock; ++i, ++sample) {
        const float x = static_cast<float>(a * std::sin(2.0 * kPi * 1000.0 * sample / kRate));
        pairs[2 * i] = x;
        pairs[2 * i + 1] = static_cast<float>(side) * x;
      }
      StageCall k = call();
      c->process(k, 1);
      outputPowers.push_back(blockPowerDbr(pairs.data(), kBlock));
      StageCall f = call();
      c->processFinal(f, 1);
    }
  }
  // Highest 60 s output power (dB) over the windows starting at `from` s.
  double worstWindowDb(double from) const {
    const int32_t window = 60 * kRate / kBlock;
    const int32_t first = static_cast<int32_t>(from * kRate / kBlock);
    double worst = -1e9;
    double sum = 0.0;
    for (int32_t b = 0; b < static_cast<int32_t>(outputPowers.size()); ++b) {
      sum += outputPowers[b];
      if (b >= window) sum -= outputPowers[b - window];
      if (b + 1 - window >= first) worst = std::max(worst, 10.0 * std::log10(sum / window));
    }
    return worst;
  }
};

// The reference sine reads 0 dBr, and the same sine as L = -R (all in the
// subcarrier) 3.01 dB less, by both the output stage's feed and the final
// pass.
TEST(Bs412, ReferenceSineReadsZeroDbr) {
  struct Case {
    double side;
    double expected;
  };
  for (const Case& k : {Case{1.0, 0.0}, Case{-1.0, -3.0103}}) {
    Rig rig;
    // The output stage's measurement, one frame at a time.
    for (int64_t i = 0; i < 60LL * kRate; ++i) {
      const float x =
          static_cast<float>(kReferenceAmplitude * std::sin(2.0 * kPi * 1000.0 * i / kRate));
      rig.c->measure(x, static_cast<float>(k.side) * x);
    }
    EXPECT_NEAR(10.0 * std::log10(rig.c->outputPower()), k.expected, 0.05) << k.side;
    // The final pass on blocks.
    for (int32_t b = 0; b < 60 * kRate / kBlock; ++b) {
      for (int32_t i = 0; i < kBlock; ++i, ++rig.sample) {
        const float x = static_cast<float>(kReferenceAmplitude *
                                           std::sin(2.0 * kPi * 1000.0 * rig.sample / kRate));
        rig.pairs[2 * i] = x;
        rig.pairs[2 * i + 1] = static_cast<float>(k.side) * x;
      }
      StageCall f = rig.call();
      rig.c->processFinal(f, 1);
    }
    EXPECT_NEAR(10.0 * std::log10(rig.c->finalPower()), k.expected, 0.05) << k.side;
  }
}

// A steady programme 3 dB over the target: after the first 60 s every 60 s
// of output stays within the target + 0.2 dB (and is not simply muted).
TEST(Bs412, HoldsTheSixtySecondPowerOfASteadyProgramme) {
  for (const float target : {0.0f, 3.0f}) {
    Rig rig;
    rig.c->settings().targetDb = target;
    rig.run(target + 3.0, 180.0);
    const double worst = rig.worstWindowDb(60.0);
    EXPECT_LE(worst, target + 0.2) << target;
    EXPECT_GE(worst, target - 1.0) << target;
    EXPECT_LT(rig.c->gainLevel(), 0.8f);
  }
}

// When the programme drops the gain rises again, slowly, and the limit
// still holds over every 60 s.
TEST(Bs412, GainRecoversWhenTheProgrammeDrops) {
  Rig rig;
  rig.run(3.0, 90.0);
  const float low = rig.c->gainLevel();
  rig.run(-3.0, 120.0);
  const float later = rig.c->gainLevel();
  EXPECT_GT(later, low * 1.2f);
  EXPECT_LE(later, 1.0f);
  EXPECT_LE(rig.worstWindowDb(60.0), 0.2);
}

// The gain-level law with the figures it is defined by.
TEST(Bs412, GainLevelLaw) {
  struct Case {
    const char* name;
    float start, p, q, pending;  // pending change taken over (NaN: flag clear)
    int32_t a, b;
    float x;
    float expected;
  };
  const float none = std::nanf("");
  const double dt = 4096.0 / 48000.0;
  const Case cases[] = {
      {"x = 1, falling: holds", 0.5f, 0.0f, 0.5f, -0.1f, 4096, 48000, 1.0f, 0.5f},
      {"p = q: no recovery", 0.5f, 0.91f, 0.91f, none, 4096, 48000, 1.0f, 0.5f},
      {"p = 0, q = 0.5: recovers by d dt / 60", 0.5f, 0.0f, 0.5f, 0.0f, 4096, 48000, 1.0f,
       static_cast<float>(0.5 * (1.0 + dt / 60.0))},
      {"recovery stops at 1", 0.9999f, 0.0f, 0.5f, 0.0f, 4096, 48000, 1.0f, 1.0f},
      {"50 ms and more: m = x", 1.0f, 1.0f, 0.91f, -1.0f, 4800, 48000, 0.9f, 0.9f},
      {"10 ms: x^(1/5)", 1.0f, 1.0f, 0.91f, -1.0f, 480, 48000, 0.5f,
       static_cast<float>(std::pow(0.5, 0.2))},
      {"non-finite product: back to 1", 0.5f, 0.0f, 0.5f, -1.0f, 4800, 48000, none, 1.0f},
  };
  for (const Case& k : cases) {
    Bs412Controller c(0);
    c.settings().q = k.q;
    // Bring the level to the start value through the law itself: a drop of
    // `start` over 50 ms with the recovery off.
    c.addPendingChange(-1.0f);
    c.setPowerFigure(1.0f);
    c.updateGainLevel(4800, 48000, k.start, 1.0f, 1.0f);
    ASSERT_NEAR(c.gainLevel(), k.start, 1e-6f) << k.name;
    if (std::isnan(k.pending)) {
      c.addPendingChange(0.0f);
      c.updateGainLevel(4800, 48000, 1.0f, 1.0f, 1.0f);  // takes 0 over: flag clear after
      c.setPowerFigure(1.0f);
      ASSERT_NEAR(c.gainLevel(), k.start, 1e-6f) << k.name;
    } else {
      c.addPendingChange(k.pending);
    }
    c.setPowerFigure(k.p);
    c.updateGainLevel(k.a, k.b, k.x, 0.8f, 0.7f);
    EXPECT_NEAR(c.gainLevel(), k.expected, 2e-6f) << k.name;
    EXPECT_FLOAT_EQ(c.appliedGain(), 0.7f) << k.name;
  }
  // Level ratio: min(c / m, 1).
  Bs412Controller c(0);
  c.updateGainLevel(4800, 48000, 0.5f, 0.25f, 1.0f);
  EXPECT_FLOAT_EQ(c.levelRatio(), 0.5f);
  c.updateGainLevel(4800, 48000, 0.5f, 0.75f, 1.0f);
  EXPECT_FLOAT_EQ(c.levelRatio(), 1.0f);
}

// A change of the target between two blocks restarts the accounting and
// the gain; so does a change of rate.
TEST(Bs412, TargetChangeRestartsTheAccounting) {
  Rig rig;
  rig.run(6.0, 5.0);
  ASSERT_LT(rig.c->gainLevel(), 0.7f);
  rig.c->settings().targetDb = 1.0f;
  rig.run(6.0, 0.02);
  EXPECT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
  rig.run(6.0, 5.0);
  EXPECT_LT(rig.c->gainLevel(), 0.8f);
  rig.g.sampleRate = 44100.0f;
  rig.run(6.0, 0.02);
  EXPECT_FLOAT_EQ(rig.c->gainLevel(), 1.0f);
}

// R128 mode: the loudness of the output is brought to the target.
TEST(Bs412, R128ModeHoldsTheLoudnessTarget) {
  Rig rig;
  rig.c->settings().r128Mode = 1;
  rig.c->settings().r128TargetLufs = -23.0f;
  // A 1 kHz sine at -13 dBFS in both channels reads -13 LUFS.
  const double dbr = -13.0 - 20.0 * std::log10(kReferenceAmplitude / 32768.0);
  rig.run(dbr, 20.0);
  EXPECT_NEAR(rig.c->gainLevel(), std::pow(10.0f, -10.0f / 20.0f), 0.02f);
  EXPECT_NEAR(loudnessDb(rig.c->meter(1).momentary()), -23.0, 0.3);
}

// With its pass off the controller leaves the block alone.
TEST(Bs412, PassOffLeavesTheBlock) {
  Rig rig;
  rig.run(6.0, 5.0);
  for (int32_t i = 0; i < 2 * kBlock; ++i) rig.pairs[i] = static_cast<float>(i % 7) * 100.0f;
  const std::vector<float> before = rig.pairs;
  StageCall k = rig.call();
  rig.c->process(k, 0);
  EXPECT_EQ(rig.pairs, before);
}

// The history writes four entries a second and counts its wraps.
TEST(Bs412, HistoryWritesFourEntriesASecondAndWraps) {
  Rig rig(16);
  Bs412History& h = *rig.c->history();
  EXPECT_EQ(h.valid.load(), 0);
  rig.run(-1.0, 10.0);  // 40 entries
  EXPECT_EQ(h.valid.load(), 1);
  EXPECT_EQ(h.wrapCount.load(), 2);
  EXPECT_EQ(h.writePos.load(), 40 - 32);
  // A complete entry of a steady sine 1 dB under the limit: its output
  // range and the 60 s line at -1 dB, the gain 1.
  const int32_t last = (h.writePos.load() + 15) % 16;
  const float under = std::pow(10.0f, -1.0f / 20.0f);
  EXPECT_NEAR(h.series[kBs412RangeHigh][last], under, 0.01f);
  EXPECT_NEAR(h.series[kBs412RangeLow][last], under, 0.01f);
  EXPECT_NEAR(h.series[kBs412LineA][last], under, 0.01f);
  EXPECT_FLOAT_EQ(h.series[kBs412Bar][last], 1.0f);
  EXPECT_GE(h.series[kBs412Extra2Low][last], 2.0f);  // no loudness outside R128 mode
}

}  // namespace
}  // namespace quillon
