// The multiband gain law on measured signals: the extended attack and its
// floor at the target, the frame's edges, the twins that must compute alike
// bit for bit, the look-ahead limit stage's paths, and attack, release and
// look-ahead times measured on the gain.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "kernels_rig.h"

namespace quillon {

namespace {

// A straight ratio line (gain = threshold / level above the threshold) and
// a hard knee: targets are known in closed form.
void straightCurve(KernelRig& rig, float threshold) {
  rig.band().ratio = 1.0e30f;
  rig.band().knee = 0.0f;
  rig.band().threshold = threshold;
  rig.settings().attackGamma = 1.0f;
  rig.prepare();
}

void fill(KernelRig& rig, int32_t ch, float levelValue, float signalValue) {
  for (int32_t i = 0; i < rig.gc->blockSize; ++i) {
    rig.row(rig.level, ch)[i] = levelValue;
    rig.row(rig.held, ch)[i] = levelValue;
    rig.row(rig.signal, ch)[i] = signalValue;
  }
}

// The attack factor at gain/target ratio r read the way the law reads its
// table (index 638 at most, the fraction unlimited), from the table's own
// formula in double precision: entry 64 + j = 1 / (1 + k (j/64)^(1/gamma)).
double extendedAttackFactor(double attackMs, double r) {
  const double t = std::max(attackMs * 48000.0 * 0.001, 0.001);
  const double k = 1.0 - std::pow(0.17, 1.0 / t);
  auto entry = [&](int j) { return j < 64 ? 1.0 : 1.0 / (1.0 + k * (j - 64) / 64.0); };
  const double w = 64.0 * r;
  const int j = std::min(static_cast<int>(w), 638);
  return entry(j) + (w - j) * (entry(j + 1) - entry(j));
}

TEST(MultibandKernels, ExtendedAttackNeverPassesTheTarget) {
  // The figures the extension gives at 100 times over: the factor is
  // negative, so an unguarded attack would invert the band.
  EXPECT_NEAR(extendedAttackFactor(0.0, 100.0), -0.80, 0.01);
  EXPECT_NEAR(extendedAttackFactor(1.0, 100.0), -1.10, 0.01);
  struct Case {
    int32_t member;  // 015: band gain only; 011: with the fast follower
    float over;      // gain / target at entry
    float attackMs;
  } cases[] = {{15, 20.0f, 1.0f}, {15, 20.0f, 0.0f}, {15, 100.0f, 0.0f}, {15, 100.0f, 1.0f},
               {11, 20.0f, 1.0f}, {11, 20.0f, 0.0f}, {11, 100.0f, 1.0f}};
  for (const Case& c : cases) {
    KernelRig rig(1, 0);
    rig.band().attackMs = c.attackMs;
    rig.settings().fastAttackTime = c.attackMs;
    rig.settings().fastAttackEnabled = c.member == 11;
    straightCurve(rig, 1000.0f);
    fill(rig, 0, 1000.0f * c.over, 1.0f);
    rig.run(cellOfMember(c.member), 0, 0);
    const double target = 1.0 / c.over;
    const double product = extendedAttackFactor(c.attackMs, c.over);
    const double expected = std::max(product, target);
    const KernelChannelWords& w = rig.gc->kernelWords[0];
    EXPECT_NEAR(w.slowGain, expected, 1e-4 * expected)
        << c.member << " " << c.over << " times over, attack " << c.attackMs << " ms";
    if (c.member == 11) {
      EXPECT_NEAR(w.fastGain, expected, 1e-4 * expected) << "fast follower";
    }
    if (product > target) {
      EXPECT_GT(w.slowGain, target) << "the extension alone stays above the target";
    }
  }
}

// One member of each group and kind: direct and look-ahead, with and
// without the fast follower.
constexpr int32_t kEdgeMembers[] = {2, 15, 23, 45, 56, 64, 88, 96, 105, 121};

TEST(MultibandKernels, FrameEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int32_t member : kEdgeMembers) {
    const int32_t cell = cellOfMember(member);
    const KernelSwitches sw = kKernelGrid[static_cast<size_t>(cell)].switches;
    auto rigFor = [&](int32_t n, int32_t overlap) {
      auto rig = std::make_unique<KernelRig>(n, overlap);
      rig->band().feedback = sw.feedback == Feedback::Zero  ? 0.0f
                             : sw.feedback == Feedback::One ? 1.0f
                                                            : 0.5f;
      rig->settings().continuousRelease = sw.recovery == Recovery::ReleaseOnly ? 0.0f
                                          : sw.recovery == Recovery::DriftOnly ? 1.0f
                                                                               : 0.5f;
      rig->settings().lookAheadTime = sw.lookAhead ? 1.0f : 0.0f;
      rig->settings().fastAttackEnabled = sw.fast;
      rig->settings().burstMinimumDrop = 1.2f;
      rig->band().limitBeforeCompress = sw.limitFirst;
      rig->band().attackMs = 5.0f;
      rig->band().releaseMs = 100.0f;
      rig->settings().dynamicReleaseSpeed = (cell & 2) ? 0.5f : 1.0f;
      rig->prepare();
      EXPECT_EQ(kernelCell(kernelFeatures(rig->settings(), 0)), cell) << member;
      return rig;
    };
    {  // An empty frame: no sample, the state saved at once, one count.
      auto rig = rigFor(0, 0);
      rig->gc->kernelWords[0].slowGain = 0.5f;
      rig->run(cell, 0, 0);
      const KernelChannelWords& w = rig->gc->kernelWords[0];
      EXPECT_EQ(w.slowGain, 0.5f) << member;
      EXPECT_EQ(w.committedGain, 1.0f) << member;
      EXPECT_EQ(rig->gc->gainHistogramTotal[0].load(), 1u) << member;
      EXPECT_EQ(rig->gc->minGainRestart[0].load(), 0) << member;
    }
    {  // Overlap = frame: the entry state is kept, the frame still processed.
      auto rig = rigFor(64, 64);
      fill(*rig, 0, 30000.0f, 1.0f);
      rig->run(cell, 0, 0);
      const KernelChannelWords& w = rig->gc->kernelWords[0];
      EXPECT_EQ(w.slowGain, 1.0f) << member;
      EXPECT_EQ(w.committedGain, 1.0f) << member;
      EXPECT_LT(rig->row(rig->signal, 0)[63], 1.0f) << member << ": the frame is compressed";
    }
    {  // Overlap 0: the state after the last sample is kept.
      auto rig = rigFor(64, 0);
      fill(*rig, 0, 30000.0f, 1.0f);
      rig->run(cell, 0, 0);
      EXPECT_LT(rig->gc->kernelWords[0].slowGain, 1.0f) << member;
    }
    // Stored gains outside [1e-11, 1e5) restart at 1.0: on a quiet frame
    // nothing moves them, so 1.0 is what is saved.
    for (float stored : {0.0f, -1.0f, 1.0e5f, nan}) {
      auto rig = rigFor(64, 32);
      fill(*rig, 0, 0.0f, 1.0f);
      rig->gc->kernelWords[0].slowGain = stored;
      rig->gc->kernelWords[0].fastGain = stored;
      rig->run(cell, 0, 0);
      EXPECT_EQ(rig->gc->kernelWords[0].slowGain, 1.0f) << member << " stored " << stored;
      EXPECT_EQ(rig->gc->kernelWords[0].fastGainPrev, 1.0f) << member << " stored " << stored;
      // Gain 1.0 lands in the top bin whatever the dither.
      EXPECT_EQ(rig->gc->gainHistogram[0][127].load(), 1u) << member;
    }
    {  // Levels below 1.0 count as 1.0.
      auto half = rigFor(64, 32);
      auto one = rigFor(64, 32);
      fill(*half, 0, 0.5f, 1000.0f);
      fill(*one, 0, 1.0f, 1000.0f);
      half->run(cell, 0, 0);
      one->run(cell, 0, 0);
      for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(half->signal[static_cast<size_t>(i)], one->signal[static_cast<size_t>(i)])
            << member << " sample " << i;
    }
  }
}

// Values at their bounds: a stored gain from 1e-11 on is kept (on a silent
// frame nothing moves a gain under 1), below it restarts at 1.0; a level
// of 1.0 is a level of its own (only levels below it count as 1.0), so a
// threshold of 1.1 leaves it uncompressed while 1.2 is compressed.
TEST(MultibandKernels, ValuesAtTheirBounds) {
  struct Stored {
    float gain, kept;
  } stored[] = {{1.0e-11f, 1.0e-11f}, {0.99e-11f, 1.0f}, {0.5f, 0.5f}};
  for (const Stored& c : stored) {
    KernelRig rig(64, 32);
    fill(rig, 0, 0.0f, 1.0f);
    rig.prepare();
    rig.gc->kernelWords[0].slowGain = c.gain;
    rig.run(cellOfMember(15), 0, 0);
    EXPECT_EQ(rig.gc->kernelWords[0].slowGain, c.kept) << "stored " << c.gain;
  }
  struct Level {
    float level;
    bool compressed;
  } levels[] = {{1.0f, false}, {1.2f, true}};
  for (const Level& c : levels) {
    KernelRig rig(64, 0);
    rig.band().attackMs = 0.0f;
    straightCurve(rig, 1.1f);
    fill(rig, 0, c.level, 1.0f);
    rig.run(cellOfMember(15), 0, 0);
    EXPECT_EQ(rig.signal[63] < 1.0f, c.compressed) << "level " << c.level;
  }
}

// A signal with quiet stretches, loud bursts and a step, the same for every
// twin run.
void burstSignal(KernelRig& rig, int32_t ch, float loud, uint32_t seed) {
  uint32_t s = seed;
  for (int32_t i = 0; i < rig.gc->blockSize; ++i) {
    s = s * 1664525u + 1013904223u;
    const float noise = static_cast<float>(s >> 8) / 16777216.0f;
    const float v = ((i / 200) % 3 == 1 ? loud : 0.1f * loud) * (0.5f + noise);
    rig.row(rig.level, ch)[i] = v;
    rig.row(rig.held, ch)[i] = v;
    rig.row(rig.signal, ch)[i] = (i & 1) ? v : -v;
  }
}

struct TwinRun {
  std::vector<float> signal, deferred;
  KernelChannelWords words;
  float limit, least;
};

TwinRun runTwin(int32_t member, void (*set)(KernelRig&), int32_t defer, float loud) {
  KernelRig rig(1024, 512);
  rig.band().attackMs = 2.0f;
  rig.band().releaseMs = 80.0f;
  rig.band().limit = 8000.0f;
  set(rig);
  rig.prepare();
  const int32_t cell = cellOfMember(member);
  EXPECT_EQ(kernelCell(kernelFeatures(rig.settings(), defer)), cell) << member;
  TwinRun out;
  for (int32_t frame = 0; frame < 3; ++frame) {
    burstSignal(rig, 0, loud, 11u + static_cast<uint32_t>(frame));
    rig.run(cell, 0, defer);
  }
  out.signal.assign(rig.signal.begin(), rig.signal.begin() + 1024);
  out.deferred.assign(rig.gc->gainCurve[0], rig.gc->gainCurve[0] + 1024);
  out.words = rig.gc->kernelWords[0];
  out.limit = rig.gc->hopGain[0];
  out.least = rig.gc->minGain[0].load();
  return out;
}

TEST(MultibandKernels, TwinsComputeAlikeBitForBit) {
  struct Twin {
    const char* what;
    int32_t a, b;
    void (*setA)(KernelRig&);
    void (*setB)(KernelRig&);
    int32_t defer;
    float loud;
    bool deferredToo;  // compare the deferred gain as well
  };
  // No burst ever: the fast follower's weights stay 0.
  auto noBurst = [](KernelRig& r) {
    r.settings().fastAttackEnabled = 1;
    r.settings().burstMinimumDrop = 1.0e6f;
  };
  const Twin twins[] = {
      {"weights 0, direct", 11, 15, noBurst, [](KernelRig&) {}, 0, 20000.0f, false},
      {"weights 0, look-ahead", 4, 7,
       [](KernelRig& r) {
         r.settings().fastAttackEnabled = 1;
         r.settings().burstMinimumDrop = 1.0e6f;
         r.settings().lookAheadTime = 1.0f;
       },
       [](KernelRig& r) { r.settings().lookAheadTime = 1.0f; }, 0, 20000.0f, false},
      {"weights 0, second group", 52, 56,
       [](KernelRig& r) {
         r.band().feedback = 1.0f;
         r.settings().fastAttackEnabled = 1;
         r.settings().burstMinimumDrop = 1.0e6f;
       },
       [](KernelRig& r) { r.band().feedback = 1.0f; }, 0, 20000.0f, false},
      {"weights 0, third group", 92, 96,
       [](KernelRig& r) {
         r.band().feedback = 0.5f;
         r.settings().fastAttackEnabled = 1;
         r.settings().burstMinimumDrop = 1.0e6f;
       },
       [](KernelRig& r) { r.band().feedback = 0.5f; }, 0, 20000.0f, false},
      // Levels under the threshold keep both gains at 1.0; the ceiling
      // still limits the peaks.
      {"feedback 1 with gains 1", 44, 4,
       [](KernelRig& r) {
         r.band().feedback = 1.0f;
         r.settings().fastAttackEnabled = 1;
         r.settings().lookAheadTime = 1.0f;
         r.band().threshold = 1.0e6f;
         r.band().limit = 1500.0f;
       },
       [](KernelRig& r) {
         r.settings().fastAttackEnabled = 1;
         r.settings().lookAheadTime = 1.0f;
         r.band().threshold = 1.0e6f;
         r.band().limit = 1500.0f;
       },
       0, 2000.0f, false},
      // Every level times gain under the ceiling: limiting the curve's
      // input changes nothing.
      {"limit first under the ceiling", 14, 15,
       [](KernelRig& r) {
         r.band().limitBeforeCompress = 1;
         r.band().limit = 1.0e9f;
       },
       [](KernelRig& r) { r.band().limit = 1.0e9f; }, 0, 20000.0f, false},
      {"limit first under the ceiling, second group", 55, 56,
       [](KernelRig& r) {
         r.band().feedback = 1.0f;
         r.band().limitBeforeCompress = 1;
         r.band().limit = 1.0e9f;
       },
       [](KernelRig& r) {
         r.band().feedback = 1.0f;
         r.band().limit = 1.0e9f;
       },
       0, 20000.0f, false},
      {"limit first under the ceiling, third group", 95, 96,
       [](KernelRig& r) {
         r.band().feedback = 0.5f;
         r.band().limitBeforeCompress = 1;
         r.band().limit = 1.0e9f;
       },
       [](KernelRig& r) {
         r.band().feedback = 0.5f;
         r.band().limit = 1.0e9f;
       },
       0, 20000.0f, false},
  };
  for (const Twin& t : twins) {
    const TwinRun a = runTwin(t.a, t.setA, t.defer, t.loud);
    const TwinRun b = runTwin(t.b, t.setB, t.defer, t.loud);
    for (size_t i = 0; i < a.signal.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(a.signal[i]), std::bit_cast<uint32_t>(b.signal[i]))
          << t.what << " sample " << i;
    EXPECT_EQ(a.words.slowGain, b.words.slowGain) << t.what;
    EXPECT_EQ(a.words.committedGain, b.words.committedGain) << t.what;
    EXPECT_EQ(a.limit, b.limit) << t.what;
    EXPECT_EQ(a.least, b.least) << t.what;
  }
}

// The look-ahead limit stage's paths by look-ahead distance, deferApply and
// the slope switch: which of the band signal and the deferred gain a call
// writes, and the slope bound where the slope passes run.
TEST(MultibandKernels, LookAheadPaths) {
  struct Path {
    float lookAheadMs;
    int32_t defer;
    uint8_t slope;
    bool signalWritten, deferredWritten, deferredSloped;
  } paths[] = {
      {2.0f, 0, 0, true, false, false}, {2.0f, 0, 1, true, false, false},
      {2.0f, 1, 0, false, true, false}, {2.0f, 1, 1, false, true, false},
      {0.0f, 1, 0, false, true, false}, {0.0f, 1, 1, false, true, true},
      {0.0f, 0, 1, true, true, false},  {0.004f, 0, 0, true, true, false},
  };
  for (int32_t member : {7, 19, 48, 88}) {
    for (const Path& p : paths) {
      KernelRig rig(512, 256);
      rig.band().feedback = member == 48 ? 1.0f : member == 88 ? 0.5f : 0.0f;
      rig.settings().continuousRelease = member == 19 ? 1.0f : 0.0f;
      rig.settings().lookAheadTime = p.lookAheadMs;
      rig.settings().gainSlopeLimit = p.slope;
      rig.band().limit = 8000.0f;
      rig.prepare();
      const int32_t cell = cellOfMember(member);
      // A time shorter than half a sample still selects the stage (and its
      // fused path).
      ASSERT_EQ(kernelCell(kernelFeatures(rig.settings(), p.defer)), cell);
      burstSignal(rig, 1, 20000.0f, 5u);
      const std::vector<float> before(rig.signal.begin() + kBandRow,
                                      rig.signal.begin() + kBandRow + 512);
      std::fill_n(rig.gc->gainCurve[1], 512, -7.0f);
      rig.run(cell, 1, p.defer);
      bool signalChanged = false, deferredWritten = true, sloped = true;
      for (int32_t i = 0; i < 512; ++i) {
        signalChanged |= std::bit_cast<uint32_t>(rig.row(rig.signal, 1)[i]) !=
                         std::bit_cast<uint32_t>(before[static_cast<size_t>(i)]);
        deferredWritten &= rig.gc->gainCurve[1][i] != -7.0f;
        if (i > 0) {
          const float a = rig.gc->gainCurve[1][i - 1], b = rig.gc->gainCurve[1][i];
          sloped &= a <= b * 1.0075f * 1.000001f && b <= a * 1.0075f * 1.000001f;
        }
      }
      const char* label = multibandKernelName(cell);
      EXPECT_EQ(signalChanged, p.signalWritten)
          << label << " look-ahead " << p.lookAheadMs << " defer " << p.defer << " slope "
          << int(p.slope);
      EXPECT_EQ(deferredWritten, p.deferredWritten)
          << label << " look-ahead " << p.lookAheadMs << " defer " << p.defer;
      if (p.deferredSloped) {
        EXPECT_TRUE(sloped) << label;
      }
    }
  }
}

// Attack time: with "Attack Gamma" 1 and a small step the excess gain /
// target - 1 falls to 0.17 of itself in the attack time. Release: with
// continuous release 1.0 the gain rises 10 dB in the release time.
TEST(MultibandKernels, AttackAndReleaseTimes) {
  for (float attackMs : {2.0f, 10.0f, 40.0f}) {
    KernelRig rig(4096, 0);
    rig.band().attackMs = attackMs;
    rig.band().releaseMs = 100.0f;
    straightCurve(rig, 1000.0f);
    fill(rig, 0, 1100.0f, 1.0f);  // target 1 / 1.1: an excess of 0.1
    rig.run(cellOfMember(15), 0, 0);
    const double target = 1.0 / 1.1;
    int32_t reached = -1;
    for (int32_t i = 0; i < 4096 && reached < 0; ++i)
      if (rig.signal[static_cast<size_t>(i)] / target - 1.0 <= 0.17 * 0.1) reached = i + 1;
    const double expected = attackMs * 48.0;
    EXPECT_NEAR(reached, expected, 0.1 * expected) << attackMs << " ms attack";
  }
  for (float releaseMs : {10.0f, 30.0f, 70.0f}) {
    KernelRig rig(4096, 0);
    rig.band().releaseMs = releaseMs;
    rig.settings().continuousRelease = 1.0f;
    straightCurve(rig, 1000.0f);
    fill(rig, 0, 0.0f, 1.0f);
    const float start = static_cast<float>(std::pow(10.0, -0.5));
    rig.gc->kernelWords[0].slowGain = start;
    rig.run(cellOfMember(23), 0, 0);
    int32_t reached = -1;
    for (int32_t i = 0; i < 4096 && reached < 0; ++i)
      if (rig.signal[static_cast<size_t>(i)] >= 0.9999f) reached = i + 1;
    const double expected = releaseMs * 48.0;
    EXPECT_NEAR(reached, expected, 0.1 * expected) << releaseMs << " ms release (10 dB)";
  }
}

// A look-ahead member lowers the gain N samples before a step, and the
// level after the applied gain never passes the ceiling.
TEST(MultibandKernels, LookAheadLowersTheGainBeforeAStep) {
  for (int32_t member : {7, 19, 47, 87}) {
    KernelRig rig(4096, 0);
    rig.band().attackMs = 0.0f;
    rig.band().feedback = member == 47 ? 1.0f : member == 87 ? 0.5f : 0.0f;
    rig.settings().continuousRelease = member == 19 ? 1.0f : 0.0f;
    rig.band().limitBeforeCompress = member == 47 || member == 87;
    rig.settings().lookAheadTime = 2.0f;            // 96 samples
    rig.settings().limiterAttackDistortion = 1.0f;  // the envelope looks no further
    rig.band().limit = 5000.0f;
    straightCurve(rig, 1000.0f);
    ASSERT_EQ(kernelCell(kernelFeatures(rig.settings(), 0)), cellOfMember(member));
    const int32_t step = 2000, N = 96;
    for (int32_t i = 0; i < 4096; ++i) {
      const float v = i < step ? 500.0f : 8000.0f;
      rig.level[static_cast<size_t>(i)] = rig.held[static_cast<size_t>(i)] = v;
      rig.signal[static_cast<size_t>(i)] = 1.0f;
    }
    rig.run(cellOfMember(member), 0, 0);
    const float* applied = rig.signal.data();
    EXPECT_FLOAT_EQ(applied[step - N - 1], 1.0f) << member;
    EXPECT_LT(applied[step - N], 0.9f) << member;
    for (int32_t i = 0; i < 4096; ++i)
      ASSERT_LE(rig.level[static_cast<size_t>(i)] * applied[i], 5000.0f * 1.00001f)
          << member << " sample " << i;
  }
}

}  // namespace

}  // namespace quillon
