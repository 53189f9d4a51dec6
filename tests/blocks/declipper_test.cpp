// The declipper on clipped signals through overlapping frames.

#include "blocks/restoration/declipper.h"
#include "blocks/restoration/dequantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blocks_helpers.h"
#include "repair_fixture.h"

namespace quillon {
namespace {

using repair_test::RepairFixture;

// Two tones summing to 0.9 of full scale, and the same clipped at half of it.
struct Clipped {
  std::vector<std::vector<float>> clean, clipped;
};

// `bottom` is the negative clip level as a share of full scale (the same as
// `clip` when 0).
Clipped clippedTones(int32_t length, float level = 0.9f, float clip = 0.5f, float bottom = 0.0f) {
  const float low = bottom > 0.0f ? bottom : clip;
  Clipped s;
  s.clean.assign(2, std::vector<float>(length));
  s.clipped = s.clean;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < length; ++i) {
      const double t = i / 48000.0;
      const double v =
          0.5 * level * kFullScale *
          (std::sin(2 * M_PI * (220.0 + 30 * c) * t) + std::sin(2 * M_PI * 347.0 * t + 0.7));
      s.clean[c][i] = static_cast<float>(v);
      s.clipped[c][i] = std::clamp(static_cast<float>(v), -low * kFullScale, clip * kFullScale);
    }
  return s;
}

TEST(Declipper, IterationCountFromQualityDistortionAndStep) {
  struct Case {
    float quality, distortion, step;
    int32_t limit, expected;
  };
  constexpr Case kCases[] = {
      {25.0f, 0.11f, 0.87f, 1000, 36},  // q 24, one step up to 26: 26 / (0.139262 x 5.198265)
      {25.0f, 0.11f, 0.0f, 1000, 8},    // no step reduction: the floor
      {25.0f, 0.1f, 0.71f, 20, 11},     // level 5: q held at 20, m = 0.1 leaves it
      {25.0f, 0.05f, 0.87f, 1000, 28},  // m < 0.1: two steps down, q 20: 20 / 0.72393
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Declipper::iterationCount(c.quality, c.distortion, c.step, c.limit), c.expected)
        << c.quality << " " << c.distortion << " " << c.step;
}

TEST(Declipper, CapsFollowTheCpuLevel) {
  EXPECT_EQ(Declipper::capsOf(-3).stepLimit, 1000);
  EXPECT_EQ(Declipper::capsOf(0).stepLimit, 1000);
  EXPECT_FLOAT_EQ(Declipper::capsOf(3).stepReduction, 0.82f);
  EXPECT_FLOAT_EQ(Declipper::capsOf(9).maxDistortion, 0.06f);
  EXPECT_EQ(Declipper::capsOf(5).stepLimit, 20);
}

struct DeclipRun {
  const char* name;
  bool longOverlap;
  int32_t cpuLevel;
};
constexpr DeclipRun kRuns[] = {
    {"half overlap, level 0", false, 0},
    {"long overlap, level 0", true, 0},
    {"half overlap, level 5", false, 5},
};

TEST(Declipper, ClippedTonesLose10dBOfTheirErrorAndKeepTheRest) {
  for (const DeclipRun& o : kRuns) {
    RepairFixture f(12, o.longOverlap);
    const int32_t length = 48000;
    const Clipped s = clippedTones(length);
    Declipper d;
    d.setCpuLevel(o.cpuLevel);
    const auto out = f.run(d, s.clipped);
    for (int32_t c = 0; c < 2; ++c) {
      double before = 0, after = 0, keptError = 0, kept = 0;
      for (int32_t i = 12000; i < length - 8000; ++i) {
        const double clean = s.clean[c][i];
        if (std::fabs(clean) > 0.5 * kFullScale) {
          before += (s.clipped[c][i] - clean) * (s.clipped[c][i] - clean);
          after += (out[c][i] - clean) * (out[c][i] - clean);
        } else if (std::fabs(clean) < 0.35 * kFullScale) {
          keptError += (out[c][i] - s.clipped[c][i]) * (out[c][i] - s.clipped[c][i]);
          kept += clean * clean;
        }
      }
      EXPECT_LT(repair_test::decibels(after / before), -10.0) << o.name << " channel " << c;
      // Samples far from the clip level stay what they were, to within the
      // spectral limits' small changes.
      EXPECT_LT(repair_test::decibels(keptError / kept), -25.0) << o.name << " channel " << c;
    }
  }
}

// Each rule of when to declip finds both clip levels of a signal clipped
// at +0.5 and -0.45 of full scale: the short-term histograms of the frame,
// the long-term ones of the recent frames, or both.
TEST(Declipper, EachDetectionRuleRepairsBothSides) {
  const int32_t rules[] = {1, 2, 4};
  const int32_t length = 48000;
  const Clipped s = clippedTones(length, 0.9f, 0.5f, 0.45f);
  for (int32_t rule : rules) {
    RepairFixture f(12, false);
    Declipper d;
    d.settings.declipIf = rule;
    const auto out = f.run(d, s.clipped);
    for (int32_t c = 0; c < 2; ++c) {
      // The levels found in the last frame are the clip levels themselves.
      EXPECT_NEAR(d.channel[c].clipLevelTop, 0.5f * kFullScale, 0.03f * kFullScale)
          << "rule " << rule << " channel " << c;
      EXPECT_NEAR(d.channel[c].clipLevelBottom, 0.45f * kFullScale, 0.03f * kFullScale)
          << "rule " << rule << " channel " << c;
      double before[2] = {0, 0}, after[2] = {0, 0};
      for (int32_t i = 12000; i < length - 8000; ++i) {
        const double clean = s.clean[c][i];
        const int32_t side = clean > 0.5 * kFullScale ? 0 : clean < -0.45 * kFullScale ? 1 : -1;
        if (side < 0) continue;
        before[side] += (s.clipped[c][i] - clean) * (s.clipped[c][i] - clean);
        after[side] += (out[c][i] - clean) * (out[c][i] - clean);
      }
      for (int32_t side = 0; side < 2; ++side)
        EXPECT_LT(repair_test::decibels(after[side] / before[side]), -10.0)
            << "rule " << rule << " channel " << c << (side ? " bottom" : " top");
    }
  }
}

// Four tones on whole bins of a 4,096-sample frame (the sum repeats every
// 4,096 samples), peaking at 0.9 of full scale; `clipped` limits them at
// half of it, then every component of the sum is turned by `degrees`
// (a filter after the clipping), worked out here in double precision over
// one period.
std::vector<float> periodicTones(int32_t length, bool clipped, double degrees) {
  constexpr int32_t kPeriod = 4096;
  constexpr int32_t kBins[] = {19, 31, 47, 83};
  constexpr double kPhases[] = {0.3, 2.1, 4.0, 5.2};
  std::vector<double> period(kPeriod);
  for (int32_t i = 0; i < kPeriod; ++i)
    for (int32_t k = 0; k < 4; ++k)
      period[i] += std::sin(2 * M_PI * kBins[k] * i / kPeriod + kPhases[k]);
  double peak = 0.0;
  for (double v : period) peak = std::max(peak, std::fabs(v));
  for (double& v : period) {
    v *= 0.9 * kFullScale / peak;
    if (clipped) v = std::clamp(v, -0.5 * kFullScale, 0.5 * kFullScale);
  }
  std::vector<double> turned(kPeriod, 0.0), cosine(kPeriod), sine(kPeriod);
  for (int32_t m = 0; m < kPeriod; ++m) {
    cosine[m] = std::cos(2 * M_PI * m / kPeriod);
    sine[m] = std::sin(2 * M_PI * m / kPeriod);
  }
  const double a = degrees * M_PI / 180.0;
  for (int32_t k = 0; k <= kPeriod / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (int32_t i = 0; i < kPeriod; ++i) {
      const int32_t m = (k * i) % kPeriod;
      re += period[i] * cosine[m];
      im -= period[i] * sine[m];
    }
    // Bins 1 .. N/2 - 1 turn by the angle (times e^-ia); DC and Nyquist stay.
    const bool turns = k > 0 && k < kPeriod / 2;
    const double tr = turns ? re * std::cos(a) + im * std::sin(a) : re;
    const double ti = turns ? im * std::cos(a) - re * std::sin(a) : im;
    const double weight = turns ? 2.0 / kPeriod : 1.0 / kPeriod;
    for (int32_t i = 0; i < kPeriod; ++i) {
      const int32_t m = (k * i) % kPeriod;
      turned[i] += weight * (tr * cosine[m] - ti * sine[m]);
    }
  }
  std::vector<float> x(length);
  for (int32_t i = 0; i < length; ++i) x[i] = static_cast<float>(turned[i % kPeriod]);
  return x;
}

// Clipped tones after two seconds of the same tones unclipped, as a
// clipped source follows a clean one: the tilt search must not take a
// rotation from the clean programme (its peaks fall differently at every
// angle, but none is flat) and carry it into the clipped one, where it
// would mark beside the flat tops. Clipped without a filter after it, the
// tilt stays 0; turned by 20 degrees after the clipping, the search finds
// that turn. Either way the clipped samples lose most of their error.
TEST(Declipper, TiltFollowsFlatTopsNotTheCleanProgrammeBefore) {
  struct Case {
    const char* name;
    double degrees;
  };
  constexpr Case kCases[] = {{"clipped, no filter after", 0.0}, {"turned 20 degrees after", 20.0}};
  constexpr int32_t kLead = 96000, kLength = kLead + 48000;
  for (const Case& t : kCases) {
    const std::vector<float> cleanTones = periodicTones(kLength, false, t.degrees);
    const std::vector<float> clippedTones = periodicTones(kLength, true, t.degrees);
    // The clean programme: noise through two one-pole low-passes (a falling
    // spectrum, as music has), at 0.8 of full scale at its peak.
    std::vector<float> in = repair_test::noise(kLead, 7, 1.0f);
    double lp1 = 0.0, lp2 = 0.0, leadPeak = 0.0;
    std::vector<double> lead(kLead);
    for (int32_t i = 0; i < kLead; ++i) {
      lp1 += 0.1 * (in[i] - lp1);
      lp2 += 0.1 * (lp1 - lp2);
      lead[i] = lp2;
      leadPeak = std::max(leadPeak, std::fabs(lp2));
    }
    for (int32_t i = 0; i < kLead; ++i)
      in[i] = static_cast<float>(0.8 * kFullScale * lead[i] / leadPeak);
    in.insert(in.end(), clippedTones.begin() + kLead, clippedTones.end());
    RepairFixture f(12, false);
    Declipper d;
    // Frames up to lastClean hold only the clean programme.
    const int32_t lastClean = (kLead + f.geometry.overlap - f.size()) / f.advance();
    float maxTilt = 0.0f, lastTilt = 0.0f;
    const auto out = f.run(d, {in}, 0, [&](int32_t frame) {
      const float tilt = d.channel[0].currentTilt;
      if (frame <= lastClean) maxTilt = std::max(maxTilt, std::fabs(tilt));
      lastTilt = tilt;
    });
    // Half-turns to degrees.
    EXPECT_LT(180.0f * maxTilt, 1.0f) << t.name << ": tilt taken from the clean programme";
    // The tilt undoes the turn.
    EXPECT_NEAR(180.0f * lastTilt, -t.degrees, 2.0) << t.name;
    double before = 0.0, after = 0.0;
    for (int32_t i = kLead + 8192; i < kLength - 8192; ++i) {
      const double clean = cleanTones[i];
      if (clippedTones[i] == clean) continue;
      before += (clippedTones[i] - clean) * (clippedTones[i] - clean);
      after += (out[0][i] - clean) * (out[0][i] - clean);
    }
    ASSERT_GT(before, 0.0) << t.name;
    EXPECT_LT(repair_test::decibels(after / before), -10.0) << t.name;
  }
}

// The fixture's loaded frame without its window, into raw; answers its peak.
float unweighted(const RepairFixture& f, std::vector<float>& raw) {
  float peak = 0.0f;
  for (int32_t i = 0; i < f.size(); ++i) {
    raw[i] = f.rows[i] * f.windows.inverse[i];
    peak = std::max(peak, std::fabs(raw[i]));
  }
  return peak;
}

// The reconstruction keeps every trusted sample exactly, through the
// iteration and through the spectral limits after it: the limits shape the
// rebuilt runs only, never the programme between the clipped peaks.
TEST(DeclipChannel, ReconstructionKeepsEveryTrustedSample) {
  RepairFixture f;
  const Clipped s = clippedTones(20000);
  DeclipChannel ch;
  ch.window = f.windows.Wo;
  ch.inverse = f.windows.inverse;
  ch.deviation = f.windows.deviation;
  ch.stepReduction = 0.87f;
  ch.maxDistortion = 0.11f;
  std::vector<float> raw(f.size()), z(f.size()), mask(f.size());
  for (int32_t start : {4000, 6048}) {
    f.loadFrame(s.clipped, start);
    ch.detectClipping(raw.data(), unweighted(f, raw));
    ch.markUnusable(raw.data());
    ASSERT_EQ(ch.reconstruct(f.rows.data(), f.rows.data(), z.data(), 36, f.rows.data(),
                             f.geometry.overlap, f.geometry.overlap),
              1);
    int32_t trusted = 0, rebuilt = 0;
    for (int32_t i = 0; i < f.size(); ++i) {
      if (ch.usable[i]) {
        ++trusted;
        ASSERT_EQ(ch.beforeLimits()[i], f.rows[i]) << i;
        ASSERT_EQ(z[i], f.rows[i]) << i;
      } else if (z[i] != f.rows[i]) {
        ++rebuilt;
      }
    }
    EXPECT_GT(trusted, f.size() / 2);
    EXPECT_GT(rebuilt, 100);
    // The first and last 16 samples are always kept, and so are the clipped
    // samples where the window is under a fifth of its middle value: the
    // neighbouring frame, which holds them near its middle, rebuilds them.
    for (int32_t i = 0; i < 16; ++i) EXPECT_TRUE(ch.usable[i] && ch.usable[f.size() - 1 - i]);
    int32_t clippedLow = 0;
    for (int32_t i = 0; i < f.size(); ++i) {
      if (f.windows.Wo[i] >= 0.2f * f.windows.Wo[f.size() / 2]) continue;
      clippedLow += std::fabs(s.clipped[0][start + i]) >= 0.5f * kFullScale;
      ASSERT_TRUE(ch.usable[i]) << i;
    }
    EXPECT_GT(clippedLow, 20);
  }
}

// The veils read from their rule: each side swept forward from 0 (a
// sample beyond the decayed veil takes it over and the faster decay
// restarts, easing back to the normal one), then backward the same way,
// the veil the outer of the two sweeps; no sample well inside both veils
// keeps a clip mark. Two frames of clipped tones, at two decay settings.
// Each bin against the rule computed here in plain float arithmetic, over
// bins that take every branch of it: the floors, the threshold, the cap,
// NaN and infinite parts, and counts of bins no multiple of four or of
// eight. The one allowed difference is a result below the smallest normal
// float, which a vector unit may give as the zero of its sign (the inverse
// transform that reads the bins flushes it alike).
TEST(DeclipChannel, SoftThresholdShrinksEveryBinByTheRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, float>> special = {
      {0.0f, 0.0f},     {-0.0f, 0.0f},  {1e-12f, -2e-12f}, {3.0f, -4.0f},   {0.3f, 0.4f},
      {-120.0f, 50.0f}, {1e-20f, 0.0f}, {1e-30f, 1.0f},    {2e-33f, -1.0f}, {nan, 1.0f},
      {2.0f, nan},      {inf, 1.0f},    {-1.0f, -inf},     {1e30f, 1e30f},  {0.7f, -0.7f},
      {5.0f, 5.0f},     {1e-10f, 0.0f}, {-6e4f, 2e4f},     {0.0f, 0.5f}};
  struct Case {
    float threshold, gain, cap;
  };
  const Case cases[] = {
      {0.5f, 1.25f, 4.0f}, {0.0f, 1.0f, 1.0f}, {10.0f, 3.0f, 1.5f}, {1e-6f, 1.0001f, 1e6f}};
  uint32_t seed = 12345u;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 65536.0f;
  };
  for (const Case& c : cases) {
    for (const int32_t n : {38, 44, 64, 256}) {
      std::vector<float> y(n + 2);
      for (int32_t k = 0; k < n / 2; ++k) {
        if (k < static_cast<int32_t>(special.size())) {
          y[2 * k] = special[k].first;
          y[2 * k + 1] = special[k].second;
        } else {
          y[2 * k] = next();
          y[2 * k + 1] = next();
        }
      }
      y[n] = 7.0f;
      y[n + 1] = -3.0f;
      std::vector<float> expected = y;
      for (int32_t k = 0; k < n / 2; ++k) {
        const float re = y[2 * k], im = y[2 * k + 1];
        float m = std::sqrt(re * re + im * im);
        if (m < 1e-10f) m = 1e-10f;
        float shrunk = m - c.threshold;
        if (shrunk < 1e-10f) shrunk = 1e-10f;
        float g = c.gain * shrunk / m;
        if (!(g < c.cap)) g = c.cap;
        expected[2 * k] = re * g;
        expected[2 * k + 1] = im * g;
      }
      softThresholdFast(n, y.data(), c.threshold, c.gain, c.cap);
      for (int32_t i = 0; i < n + 2; ++i) {
        const float want = expected[i], got = y[i];
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << "float " << i << " of " << n;
        } else if (std::fpclassify(want) == FP_SUBNORMAL && got == 0.0f) {
          EXPECT_EQ(std::signbit(want), std::signbit(got)) << "float " << i << " of " << n;
        } else {
          EXPECT_EQ(std::bit_cast<uint32_t>(want), std::bit_cast<uint32_t>(got))
              << "float " << i << " of " << n << ": " << want << " against " << got;
        }
      }
    }
  }
}

#if defined(__ARM_NEON)
// The NEON veils against the scalar sweeps, bit for bit, marks included:
// where they run throughout, where a veil decays into the subnormal range
// after a burst (those stretches take the scalar step), and the frames and
// constants they must refuse (then nothing is written).
TEST(DeclipChannel, NeonVeilsGiveTheScalarSweepsBits) {
  constexpr int32_t n = 4096;
  const float normal = 0.9f, spike = 0.8f, delta = 1e-4f, margin = 0.85f;
  auto tone = [](int32_t i) { return 3000.0f * std::sin(0.031f * static_cast<float>(i)); };
  struct Case {
    const char* name;
    std::function<float(int32_t)> sample;
    float normal, delta;
    bool runs, subnormalVeils;
  };
  const Case cases[] = {
      {"tone", tone, normal, delta, true, false},
      {"burst then silence", [&](int32_t i) { return i < 300 || i > n - 200 ? tone(i) : 0.0f; },
       0.7f, delta, true, true},
      {"a subnormal sample", [&](int32_t i) { return i == 777 ? 0x1p-130f : tone(i); }, normal,
       delta, false, false},
      {"a sample over 2^64", [&](int32_t i) { return i == 5 ? 0x1p70f : tone(i); }, normal, delta,
       false, false},
      {"a falling decay", tone, normal, -1e-4f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(n), top(n, -1.0f), bottom(n, -1.0f), sweeps(2 * n);
    std::vector<int32_t> marks(n, 1);
    for (int32_t i = 0; i < n; ++i) x[i] = c.sample(i);
    const bool ran = neonVeilSweeps(x.data(), n, c.normal, spike, c.delta, margin, top.data(),
                                    bottom.data(), sweeps.data(), marks.data());
    ASSERT_EQ(ran, c.runs);
    if (!ran) {
      EXPECT_EQ(top[0], -1.0f);
      EXPECT_EQ(marks[0], 1);
      continue;
    }
    bool subnormal = false;
    for (const bool upper : {true, false}) {
      std::vector<float> veil(n);
      for (int32_t pass = 0; pass < 2; ++pass) {
        float v = 0.0f, phi = c.normal;
        for (int32_t step = 0; step < n; ++step) {
          const int32_t k = pass == 0 ? step : n - 1 - step;
          const float candidate = v * phi;
          const bool beyond = upper ? x[k] > candidate : x[k] < candidate;
          v = beyond ? x[k] : candidate;
          phi = std::min(beyond ? spike + c.delta : phi + c.delta, c.normal);
          veil[k] = pass == 0 ? v : upper ? std::max(veil[k], v) : std::min(veil[k], v);
          subnormal = subnormal || std::fpclassify(v) == FP_SUBNORMAL;
        }
      }
      const std::vector<float>& got = upper ? top : bottom;
      int32_t k = 0;
      while (k < n && std::bit_cast<uint32_t>(got[k]) == std::bit_cast<uint32_t>(veil[k])) ++k;
      if (k < n)
        ADD_FAILURE() << (upper ? "top " : "bottom ") << k << ": " << got[k] << " against "
                      << veil[k];
    }
    EXPECT_EQ(subnormal, c.subnormalVeils);
    for (int32_t k = 0; k < n; ++k) {
      const bool inside = margin * bottom[k] < x[k] && x[k] < margin * top[k];
      EXPECT_EQ(marks[k], inside ? 0 : 1) << k;
    }
  }
}
#endif

TEST(DeclipChannel, VeilsFollowBothSweepsAndClearTheMarksInside) {
  RepairFixture f;
  const Clipped s = clippedTones(20000);
  for (const float normalDown : {0.1f, 0.6f}) {
    DeclipChannel ch;
    ch.window = f.windows.Wo;
    ch.inverse = f.windows.inverse;
    ch.deviation = f.windows.deviation;
    ch.s.veilNormalDown = normalDown;
    std::vector<float> raw(f.size());
    const int32_t n = f.size();
    auto check = [&]() -> int32_t {
      const float* x = ch.tilted;
      const float r = ch.sampleRate;
      const float normal = std::exp2(-(1000.0f / r) * ch.s.veilNormalDown / 6.0f);
      const float spike = std::exp2(-(1000.0f / r) * ch.s.veilSpikeDown / 6.0f);
      const float delta =
          (normal - spike) / (r * std::max(ch.s.veilSpeedDropTime * 0.001f, 1e-10f));
      for (const bool upper : {true, false}) {
        std::vector<float> veil(n);
        for (int32_t pass = 0; pass < 2; ++pass) {
          float v = 0.0f, phi = normal;
          for (int32_t step = 0; step < n; ++step) {
            const int32_t k = pass == 0 ? step : n - 1 - step;
            const float candidate = v * phi;
            const bool beyond = upper ? x[k] > candidate : x[k] < candidate;
            v = beyond ? x[k] : candidate;
            phi = std::min(beyond ? spike + delta : phi + delta, normal);
            veil[k] = pass == 0 ? v : upper ? std::max(veil[k], v) : std::min(veil[k], v);
          }
        }
        // Bit for bit: a veil of the wrong zero's sign would compare equal.
        const float* got = upper ? ch.topVeil : ch.bottomVeil;
        int32_t k = 0;
        while (k < n && std::bit_cast<uint32_t>(got[k]) == std::bit_cast<uint32_t>(veil[k])) ++k;
        if (k < n)
          ADD_FAILURE() << (upper ? "top " : "bottom ") << k << ": " << got[k] << " against "
                        << veil[k];
      }
      int32_t inside = 0;
      for (int32_t k = 0; k < n; ++k) {
        if (ch.s.veilMargin * ch.bottomVeil[k] < x[k] && x[k] < ch.s.veilMargin * ch.topVeil[k]) {
          ++inside;
          EXPECT_EQ(ch.clipMask[k], 0) << k;
        }
      }
      return inside;
    };
    for (int32_t start : {4000, 9120}) {
      SCOPED_TRACE(testing::Message() << "decay " << normalDown << " frame at " << start);
      f.loadFrame(s.clipped, start);
      ch.detectClipping(raw.data(), unweighted(f, raw));
      EXPECT_GT(check(), n / 4);
    }
    // A silent frame: both veils stay at the zero they start from, of its
    // sign.
    SCOPED_TRACE(testing::Message() << "decay " << normalDown << " silent frame");
    std::fill(raw.begin(), raw.end(), 0.0f);
    ch.detectClipping(raw.data(), 0.0f);
    EXPECT_EQ(check(), 0);
  }
}

// The spike search read from its rule in the direct form: the floor under
// bin i is the least 17-bin maximum so far, every window read whole.
DeclipChannel::SpikeLevels directClipSpike(const int32_t* h, float width) {
  constexpr int32_t n = DeclipChannel::kHalfBins;
  const DeclipChannel::SpikeLevels none{639.0f * width, 639.0f * width};
  std::vector<int32_t> excess(n);
  int32_t floor = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i < 16) {
      floor = std::max(floor, h[i]);
    } else {
      floor = std::min(floor, *std::max_element(h + i - 16, h + i + 1));
    }
    excess[i] = std::max(0, h[i] - floor);
  }
  const int32_t m =
      static_cast<int32_t>(std::max_element(excess.begin(), excess.begin() + 638) - excess.begin());
  if (m == 0 || excess[m] + excess[m + 1] + excess[m + 2] == 0) return none;
  int32_t start = -1;
  for (int32_t j = m - 1; j >= 0 && start < 0; --j)
    if (excess[j] == 0 && excess[j + 1] == 0 && excess[j + 2] == 0) start = j + 3;
  if (start < 0) return none;
  int32_t r = start;
  for (int32_t pass = 0; pass < 4; ++pass) {
    int64_t total = 0;
    for (int32_t i = r; i < n; ++i) total += excess[i];
    int32_t a = 0, z = 0;
    int64_t cumulative = 0;
    for (int32_t i = r; i < n; ++i) {
      cumulative += excess[i];
      if (cumulative < total / 2) a = i;
      if (excess[i] != 0) z = i;
    }
    r = std::max(2 * a - z, start);
  }
  return {static_cast<float>(start) * width, static_cast<float>(r) * width};
}

// Histograms of a clipped programme (a falling body with a spike of held
// samples at the clip level), flat, empty and random ones: the linear pass
// finds what the direct rule finds, and the spike where it was put.
TEST(DeclipChannel, ClipSpikeSearchMatchesTheDirectRule) {
  constexpr int32_t n = DeclipChannel::kHalfBins;
  DeclipChannel ch;
  struct Case {
    const char* name;
    int32_t spikeAt;  // -1: no spike put
    int32_t spikeWidth;
    int32_t floorKind;  // 0 falling body, 1 flat, 2 empty, 3 random, 4 sparse random
  };
  // The last four: flat tops one bin short of, as wide as and one bin wider
  // than the 17-bin window, and one that runs to the last bin.
  const Case cases[] = {
      {"spike at 200", 200, 4, 0},   {"spike at 451", 451, 1, 0}, {"spike at 630", 630, 6, 0},
      {"body only", -1, 0, 0},       {"flat", -1, 0, 1},          {"empty", -1, 0, 2},
      {"spike on flat", 300, 3, 1},  {"random", -1, 0, 3},        {"sparse random", -1, 0, 4},
      {"top of 16", 200, 16, 0},     {"top of 17", 200, 17, 0},   {"top of 18", 200, 18, 0},
      {"top to the end", 610, 30, 0}};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    for (int32_t round = 0; round < (c.floorKind >= 3 ? 2000 : 1); ++round) {
      std::vector<int32_t> h(n);
      for (int32_t i = 0; i < n; ++i) {
        if (c.floorKind == 0) h[i] = static_cast<int32_t>(4000.0 * std::exp(-i / 60.0));
        if (c.floorKind == 1) h[i] = 7;
        if (c.floorKind == 3) h[i] = static_cast<int32_t>(next() % (1 + round % 400));
        if (c.floorKind == 4 && next() % (2 + round % 40) == 0)
          h[i] = static_cast<int32_t>(next() % 5000);
      }
      if (c.spikeAt >= 0)
        for (int32_t k = 0; k < c.spikeWidth; ++k) h[c.spikeAt + k] += 900;
      const auto got = ch.findClipSpike(h.data(), 16.0f);
      const auto want = directClipSpike(h.data(), 16.0f);
      ASSERT_EQ(got.first, want.first) << c.name << " round " << round;
      ASSERT_EQ(got.refined, want.refined) << c.name << " round " << round;
      if (c.spikeAt >= 0) {
        EXPECT_EQ(got.first, 16.0f * c.spikeAt) << c.name;
      }
      if (c.spikeAt < 0 && c.floorKind < 3) {
        EXPECT_EQ(got.first, 639.0f * 16.0f) << c.name;
      }
    }
  }
}

// One pass over a frame of two bin-centred tones, with the threshold just
// under the strong tone: the thresholded signal is the strong tone alone, so
// the edge errors of an untrusted run are the weak tone's values beside it.
// The run is the strong tone plus a raised-cosine blend from the left edge
// error to the right one. An edge whose own error points the way its sample
// does (the weak tone rising there) moves inward: that sample keeps its
// input and the blend starts from it.
TEST(DeclipChannel, UntrustedRunBlendsFromItsEdgeErrors) {
  RepairFixture transforms;
  constexpr int32_t n = 4096, len = 40;
  const double pi = 3.14159265358979323846;
  struct Case {
    double trough;  // of the weak tone
    int32_t start;
    bool leftMoves, rightMoves;
  };
  // Off-centre on the trough (edge errors about -857 and -98); just after
  // the weak tone's rising zero crossing, where the error before the run
  // (-34) is larger than the run's first one (+15) and of the other sign;
  // and the same at the run's end, before the falling crossing.
  const Case cases[] = {
      {1024.0, 1014, false, false}, {1024.7, 1057, true, true}, {1024.3, 953, true, true}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.start);
    auto strong = [&](int32_t j) { return 10000.0 * std::cos(2 * pi * 8 * j / n - 0.3); };
    auto weak = [&](int32_t j) { return -1000.0 * std::cos(2 * pi * 32 * (j - t.trough) / n); };
    std::vector<float> x(n), ones(n, 1.0f), z(n);
    for (int32_t j = 0; j < n; ++j) x[j] = static_cast<float>(strong(j) + weak(j));
    DeclipChannel ch;
    ch.window = ch.inverse = ch.deviation = ones.data();
    ch.maxDistortion = 0.99f;
    std::memset(ch.usable, 1, n);
    std::memset(ch.usable + t.start, 0, len);
    ch.reconstruct(x.data(), x.data(), z.data(), 0, x.data(), 2048, 2048);
    const int32_t last = t.start + len - 1;
    const double left = t.leftMoves ? weak(t.start) : weak(t.start - 1);
    const double right = t.rightMoves ? weak(last) : weak(last + 1);
    const int32_t count = len + 1 - (t.leftMoves ? 1 : 0) - (t.rightMoves ? 1 : 0);
    const double first = t.leftMoves ? 0.0 : 1.0 / count;
    double worst = 0.0;
    for (int32_t k = 0; k < len; ++k) {
      const double c = (1.0 - std::cos(pi * (first + double(k) / count))) / 2.0;
      const double expected = strong(t.start + k) + c * right + (1.0 - c) * left;
      worst = std::max(worst, std::abs(ch.beforeLimits()[t.start + k] - expected));
    }
    EXPECT_LT(worst, 0.1);
    for (int32_t j : {t.start - 1, last + 1}) EXPECT_EQ(ch.beforeLimits()[j], x[j]) << j;
  }
}

// The surrounding-spike test read from its rule: the running extreme from 0
// over each side's ten samples, compared with q. Frames of random levels
// with zeros of both signs, NaNs and equal values, short frames so both
// edges clip the windows, every sample of each, q from the frame itself
// (equal to neighbours), scaled, zero of both signs and NaN.
TEST(DeclipChannel, SurroundingSpikeTestFollowsTheRunningExtremes) {
  auto direct = [](const std::vector<float>& x, int32_t j, float q, bool top) {
    const int32_t n = static_cast<int32_t>(x.size());
    float before = 0.0f, after = 0.0f;
    for (int32_t k = std::max(0, j - 10); k < j; ++k)
      before = top ? std::max(before, x[k]) : std::min(before, x[k]);
    for (int32_t k = j; k < std::min(n, j + 10); ++k)
      after = top ? std::max(after, x[k]) : std::min(after, x[k]);
    return top ? (before > q && after > q) : (before < q && after < q);
  };
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int32_t hits = 0, total = 0;
  for (int32_t n : {1, 9, 10, 11, 20, 21, 64}) {
    for (int32_t round = 0; round < 40; ++round) {
      std::vector<float> x(n);
      for (float& v : x) {
        const uint32_t r = next() % 16;
        v = r == 0                     ? 0.0f
            : r == 1                   ? -0.0f
            : r == 2 && round % 4 == 0 ? nan
            : r == 3                   ? 500.0f
            : r == 4                   ? (round % 2 == 0 ? 0x1p-140f : -0x1p-140f)  // subnormal
                                       : static_cast<float>(int32_t(next() % 2001) - 1000);
      }
      for (int32_t j = 0; j < n; ++j) {
        for (float q : {x[j], 1.05f * x[j], 500.0f, -500.0f, 0.0f, -0.0f, nan, 0x1p-140f}) {
          for (bool top : {true, false}) {
            const bool want = direct(x, j, q, top);
            ASSERT_EQ(beyondOnBothSides(x.data(), n, j, q, top), want)
                << "n " << n << " round " << round << " j " << j << " q " << q << " top " << top;
            hits += want ? 1 : 0;
            ++total;
          }
        }
      }
    }
  }
  // Both answers are common.
  EXPECT_GT(hits, total / 10);
  EXPECT_LT(hits, total - total / 10);
}

// The tilt search's extremes of a rotated frame, read from their rule: the
// running highest and lowest from +0 over samples 32 .. n - 33 of (DC + the
// alternating Nyquist term) + c x in-phase + s x quadrature, every sample
// taken. Smooth tones (where most blocks are passed over), random levels
// with zeros of both signs, NaNs, infinities and subnormals, levels about
// the smallest a vector unit that flushes subnormals could take (values of
// 2^-63 and 2^-80, factors of 2^-40 and 2^-75, a subnormal DC: products
// and sums below 2^-126 must keep their bits), at the search's angles and
// at zero, negative and tiny factors; the bits must agree.
TEST(DeclipChannel, TiltPeaksAreThoseOfEverySample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min();
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<std::pair<float, float>> turns;
  for (float angle : {0.0f, 0.25f, -0.25f, 0.125f, -0.0625f, 1.0f / 512.0f, 0.37f, 0.5f, -0.9f})
    turns.emplace_back(std::cos(static_cast<float>(M_PI) * angle),
                       std::sin(static_cast<float>(M_PI) * angle));
  turns.insert(turns.end(), {{0.0f, 0.0f},
                             {-0.0f, 1.0f},
                             {1.0f, -0.0f},
                             {tiny, 1e-30f},
                             {0x1p-40f, -0x1p-40f},
                             {0x1p-75f, 0.0f},
                             {-0.0f, -0x1p-75f}});
  for (int32_t n : {64, 128, 256, 4096}) {
    for (int32_t round = 0; round < 14; ++round) {
      std::vector<float> a(n), b(n);
      for (int32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        a[i] = static_cast<float>(9000.0 * std::cos(2 * M_PI * (3 + round) * t + 0.2 * round) +
                                  300.0 * std::cos(2 * M_PI * 41 * t));
        b[i] = static_cast<float>(9000.0 * std::sin(2 * M_PI * (3 + round) * t + 0.2 * round) +
                                  300.0 * std::sin(2 * M_PI * 41 * t));
        if (round >= 4) {
          // Random levels, and from round 8 the special values too.
          const uint32_t r = next() % 24;
          const float special[] = {0.0f, -0.0f, nan, inf, -inf, tiny, -tiny, 32767.0f};
          a[i] =
              round >= 8 && r < 8 ? special[r] : static_cast<float>(int32_t(next() % 4001) - 2000);
          b[i] = round >= 8 && r >= 16 ? special[r - 16]
                                       : static_cast<float>(int32_t(next() % 4001) - 2000);
        }
        if (round >= 12) {
          // Whole numbers of 2^-63 (none smaller), then of 2^-80.
          const float unit = round == 12 ? 0x1p-63f : 0x1p-80f;
          a[i] = static_cast<float>(int32_t(next() % 4001) - 2000) * unit;
          b[i] = static_cast<float>(int32_t(next() % 4001) - 2000) * unit;
        }
      }
      auto ranges = std::make_unique<PeakBlockRanges>();
      peakBlockRanges(a.data(), b.data(), n, *ranges);
      for (const float dc : {0.0f, -0.0f, 123.5f, 0x1p-130f}) {
        for (const float nyquist : {0.0f, -40.0f}) {
          for (const auto& [c, s] : turns) {
            float hi = 0.0f, lo = 0.0f;
            for (int32_t i = 32; i < n - 32; ++i) {
              const float v = dc + ((i & 1) ? -nyquist : nyquist) + c * a[i] + s * b[i];
              hi = std::max(hi, v);
              lo = std::min(lo, v);
            }
            float highest = -1.0f, lowest = 1.0f;
            rotatedPeaks(a.data(), b.data(), *ranges, dc, nyquist, c, s, n, &highest, &lowest);
            ASSERT_EQ(std::bit_cast<uint32_t>(highest), std::bit_cast<uint32_t>(hi))
                << "n " << n << " round " << round << " c " << c << " s " << s << " dc " << dc;
            ASSERT_EQ(std::bit_cast<uint32_t>(lowest), std::bit_cast<uint32_t>(lo))
                << "n " << n << " round " << round << " c " << c << " s " << s << " dc " << dc;
          }
        }
      }
    }
  }
}

// The density of untrusted samples is the most any 256-sample stretch of
// the frame holds, whatever the runs' lengths and where they fall against
// the mask's eight-byte words: single samples, runs across word edges, a
// crowd, runs at the ends (the most in the last stretch alone), a run as
// long as the stretch, and none.
TEST(DeclipChannel, DensityIsTheMostUntrustedSamplesOfAny256Stretch) {
  RepairFixture transforms;
  constexpr int32_t n = 4096;
  struct Run {
    int32_t start, length;
  };
  const std::vector<std::vector<Run>> cases = {
      {{1000, 1}},
      {{7, 3}, {15, 2}, {23, 9}},
      {{1000, 1}, {1003, 5}, {1017, 8}, {1031, 40}, {1255, 1}, {1256, 1}},
      {{16, 30}, {4050, 30}},
      {{2000, 256}},
      {{2001, 300}, {2400, 2}},
      {{1000, 4}, {3900, 3}, {3950, 40}},  // the most only in the last stretch
      {},
  };
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<float> x(n), ones(n, 1.0f), z(n);
  for (int32_t j = 0; j < n; ++j) x[j] = static_cast<float>(int32_t(next() % 20001) - 10000);
  auto check = [&](const std::vector<Run>& runs, const char* name) {
    DeclipChannel ch;
    ch.window = ch.inverse = ch.deviation = ones.data();
    ch.maxDistortion = 0.5f;
    std::memset(ch.usable, 1, n);
    for (const Run& r : runs) std::memset(ch.usable + r.start, 0, r.length);
    ch.reconstruct(x.data(), x.data(), z.data(), 0, x.data(), 2048, 2048);
    int32_t want = 0;
    for (int32_t k = 0; k + 256 <= n; ++k)
      want =
          std::max(want, static_cast<int32_t>(std::count(ch.usable + k, ch.usable + k + 256, 0)));
    EXPECT_EQ(ch.density, want) << name;
    return want;
  };
  EXPECT_EQ(check(cases[0], "single"), 1);
  EXPECT_EQ(check(cases[4], "whole stretch"), 256);
  for (size_t c = 1; c < cases.size(); ++c) check(cases[c], ("case " + std::to_string(c)).c_str());
  // Random masks, sparse to crowded.
  for (int32_t round = 0; round < 30; ++round) {
    std::vector<Run> runs;
    const int32_t count = 1 + round * 3;
    for (int32_t r = 0; r < count; ++r)
      runs.push_back({16 + int32_t(next() % (n - 64)), 1 + int32_t(next() % (1 + round))});
    check(runs, ("random " + std::to_string(round)).c_str());
  }
}

// The passes that rebuild the runs side by side (the vector unit's form)
// give the bits of the passes that rebuild them one by one: every sample
// of the rebuilt frame, the output and the verdict, over frames whose runs
// take every edge of that form: run counts and untrusted-sample counts
// below, at and past a multiple of eight, runs one trusted sample apart
// (sharing an edge sample), single samples, runs of seven to nine samples
// and long ones (stored whole or sample by sample), edges that move inward,
// the restored-peak bound reached, peaks kept from falling, and frames
// with values where a vector unit that flushes subnormals could part from
// the scalar rules: an infinite sample, a NaN, a huge one, subnormal and
// zero samples in and beside the runs, a frame near silence, a silent one,
// and window and deviation weights down to subnormals where the runs lie
// (NaN payloads are not compared: NaN on both sides counts as the same;
// the scope's peaks are, bit for bit).
TEST(DeclipChannel, RunsSideBySideGiveTheOneByOneBits) {
  RepairFixture transforms;
  constexpr int32_t n = 4096;
  struct Run {
    int32_t start, length;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    float maxRestoredPeak;
    uint8_t forceHigher;
    float peakThreshold;
    enum Values {
      kPlain,
      kInfinite,
      kNaN,
      kHuge,
      kSubnormal,
      kQuiet,
      kNearSilence,
      kSilent,
      kTinyWeights
    };
    Values values = kPlain;
  };
  std::vector<Run> many;
  for (int32_t r = 0; r < 67; ++r) many.push_back({40 + 57 * r, 1 + (r * 5) % 12});
  std::vector<Run> packed;  // one trusted sample between runs
  for (int32_t r = 0; r < 17; ++r) packed.push_back({1500 + 4 * r, 3});
  const Case cases[] = {
      {"one run", {{2000, 5}}, 4.0f, 0, 0.0f},
      {"seven, eight and nine", {{900, 7}, {1300, 8}, {1700, 9}}, 4.0f, 0, 0.0f},
      {"eight single samples",
       {{100, 1}, {300, 1}, {500, 1}, {700, 1}, {900, 1}, {1100, 1}, {1300, 1}, {1500, 1}},
       4.0f,
       0,
       0.0f},
      {"nine runs, long ones",
       {{100, 40},
        {300, 1},
        {500, 17},
        {700, 2},
        {900, 8},
        {1100, 64},
        {1300, 3},
        {1500, 9},
        {3000, 31}},
       4.0f,
       1,
       0.0f},
      {"many", many, 4.0f, 0, 0.0f},
      {"many, peaks bound", many, 1.0f, 0, 0.0f},
      {"many, peaks kept", many, 1.5f, 1, 0.0f},
      {"many, acceptance test", many, 4.0f, 0, 1.0f},
      {"packed", packed, 2.0f, 0, 0.0f},
      {"packed, infinite sample", packed, 4.0f, 0, 0.0f, Case::kInfinite},
      {"many, NaN sample", many, 4.0f, 0, 0.0f, Case::kNaN},
      {"many, huge sample", many, 4.0f, 0, 0.0f, Case::kHuge},
      {"many, subnormal and zero samples", many, 4.0f, 0, 0.0f, Case::kSubnormal},
      {"many, subnormal samples, peaks kept", many, 1.5f, 1, 0.0f, Case::kSubnormal},
      {"many, quiet", many, 4.0f, 1, 0.0f, Case::kQuiet},
      {"many, near silence", many, 4.0f, 0, 0.0f, Case::kNearSilence},
      {"many, silent", many, 4.0f, 1, 0.0f, Case::kSilent},
      {"many, tiny weights", many, 4.0f, 0, 0.0f, Case::kTinyWeights},
      {"packed, tiny weights, peaks kept", packed, 1.5f, 1, 0.0f, Case::kTinyWeights},
  };
  std::vector<float> x(n), ones(n, 1.0f);
  for (int32_t j = 0; j < n; ++j)
    x[j] = static_cast<float>(9000.0 * std::sin(2 * M_PI * 9 * j / n) +
                              3000.0 * std::sin(2 * M_PI * 61 * j / n + 0.4) +
                              700.0 * std::sin(2 * M_PI * 403 * j / n + 1.1));
  const float subnormal = std::numeric_limits<float>::denorm_min() * 77.0f;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<float> frame = x, weights = ones, window = ones;
    const Run& fifth = t.runs[4];
    switch (t.values) {
      case Case::kPlain:
        break;
      case Case::kInfinite:
        frame[fifth.start + 1] = std::numeric_limits<float>::infinity();
        break;
      case Case::kNaN:
        frame[fifth.start] = std::numeric_limits<float>::quiet_NaN();
        break;
      case Case::kHuge:
        frame[t.runs[9].start] = 3e30f;
        break;
      case Case::kSubnormal:
        // Every other run with its neighbours subnormal or zero.
        for (size_t r = 0; r < t.runs.size(); r += 2)
          for (int32_t j = t.runs[r].start - 2; j < t.runs[r].start + t.runs[r].length + 2; ++j)
            frame[j] = j % 3 == 0 ? -0.0f : (j % 3 == 1 ? subnormal : -subnormal);
        break;
      case Case::kQuiet:
        for (float& v : frame) v *= 1e-12f;
        break;
      case Case::kNearSilence:
        for (float& v : frame) v *= 1e-35f;
        break;
      case Case::kSilent:
        std::fill(frame.begin(), frame.end(), 0.0f);
        break;
      case Case::kTinyWeights:
        // As a frame's ends carry them: the deviation weight the square of
        // a window value down to 1e-13.
        for (const Run& r : t.runs)
          for (int32_t j = r.start; j < r.start + r.length; ++j) {
            const float wj = (j % 4 == 0) ? 1e-13f : (j % 4 == 1 ? 1e-6f : 0.5f);
            window[j] = wj;
            weights[j] = j % 5 == 0 ? subnormal : wj * wj;
          }
        break;
    }
    std::vector<float> z[2] = {std::vector<float>(n), std::vector<float>(n)};
    std::vector<float> before[2];
    uint8_t verdict[2];
    float peaks[2][2];  // the scope's input and restored peaks
    int32_t moved[2] = {0, 0};
    for (int32_t form = 0; form < 2; ++form) {
      DeclipChannel ch;
      ch.runsOneByOne = static_cast<uint8_t>(form);
      ch.window = window.data();
      ch.inverse = ones.data();
      ch.deviation = weights.data();
      ch.maxDistortion = 0.3f;
      ch.s.maxRestoredPeak = t.maxRestoredPeak;
      ch.s.forceHigher = t.forceHigher;
      ch.s.peakThreshold = t.peakThreshold;
      std::memset(ch.usable, 1, n);
      for (const Run& r : t.runs) std::memset(ch.usable + r.start, 0, r.length);
      verdict[form] =
          ch.reconstruct(frame.data(), frame.data(), z[form].data(), 12, frame.data(), 2048, 2048);
      before[form].assign(ch.beforeLimits(), ch.beforeLimits() + n);
      peaks[form][0] = ch.inputPeak;
      peaks[form][1] = ch.restoredPeak;
      for (const Run& r : t.runs)
        for (int32_t j = r.start; j < r.start + r.length; ++j)
          moved[form] += before[form][j] != frame[j];
    }
    EXPECT_EQ(verdict[0], verdict[1]);
    for (int32_t k = 0; k < 2; ++k)
      EXPECT_EQ(std::bit_cast<uint32_t>(peaks[0][k]), std::bit_cast<uint32_t>(peaks[1][k])) << k;
    if (t.values != Case::kSilent) {
      EXPECT_GT(moved[1], 0);
    }
    auto same = [](float a, float b) {
      return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
             (std::isnan(a) && std::isnan(b));
    };
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(same(before[0][i], before[1][i]))
          << i << ": " << before[0][i] << " " << before[1][i];
      if (verdict[1]) {
        ASSERT_TRUE(same(z[0][i], z[1][i])) << i;
      }
    }
  }
}

// The detection's spectrum pass and the rotation of the frame by the tilt
// found, which 32-bit ARM's NEON takes four samples at a time, against
// their one-by-one forms, bit for bit (NaN for NaN): the tilted frame, the
// marks and the levels. Frames where a vector unit that flushes subnormals
// could part from them: a subnormal sample (in silence, where its own
// value is the tilted one), samples under 2^-103, quadrature values
// that scale under 2^-63 (a frame at 2^-60), a DC term that the samples
// cancel to under 2^-63, an infinite sample, a NaN, silence, and
// clipped programme.
TEST(DeclipChannel, DetectionSpectrumGivesTheOneByOneBits) {
  RepairFixture f;
  const int32_t n = f.size();
  struct Case {
    const char* what;
    double level;  // of the clipped tones
    double dc;     // added to every sample
    int32_t at;    // a sample put in (-1: none)
    float value;
  } cases[] = {
      {"clipped programme", 1.0, 0.0, -1, 0.0f},
      {"a subnormal sample", 1.0, 0.0, 1234, 0x1p-140f},
      {"silence but a subnormal sample", 0.0, 0.0, 1234, -0x1p-140f},
      {"samples under 2^-103", 1e-36, 0.0, -1, 0.0f},
      {"quadrature scaled under 2^-63", 0x1p-60 / 20000.0, 0.0, -1, 0.0f},
      {"samples cancelling their DC", 0x1p-70 / 20000.0, 0x1p-50, -1, 0.0f},
      {"an infinite sample", 1.0, 0.0, 2000, std::numeric_limits<float>::infinity()},
      {"a NaN", 1.0, 0.0, 3000, std::numeric_limits<float>::quiet_NaN()},
      {"silence", 0.0, 0.0, -1, 0.0f},
  };
  const Clipped tones = clippedTones(20000);
  auto same = [](float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> raw(n);
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      raw[i] = static_cast<float>(c.level * tones.clipped[0][4000 + i] + c.dc);
      if (i == c.at) raw[i] = c.value;
      peak = std::max(peak, std::fabs(raw[i]));
    }
    std::vector<float> tilted[2];
    std::vector<int32_t> marks[2];
    float levels[2][3];
    for (int32_t form = 0; form < 2; ++form) {
      DeclipChannel ch;
      ch.runsOneByOne = static_cast<uint8_t>(form);
      ch.window = f.windows.Wo;
      ch.inverse = f.windows.inverse;
      ch.deviation = f.windows.deviation;
      ch.detectClipping(raw.data(), peak);
      tilted[form].assign(ch.tilted, ch.tilted + n);
      marks[form].assign(ch.clipMask, ch.clipMask + n);
      levels[form][0] = ch.currentTilt;
      levels[form][1] = ch.clipLevelTop;
      levels[form][2] = ch.clipLevelBottom;
    }
    for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(same(levels[0][k], levels[1][k])) << k;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(same(tilted[0][i], tilted[1][i]))
          << i << ": " << tilted[0][i] << " " << tilted[1][i];
      ASSERT_EQ(marks[0][i], marks[1][i]) << i;
    }
  }
}

// The clip marks against their rule, each bridge found by looking back from
// the sample that reaches the level: to the last sample of that side at or
// beyond it, unless a sample between fell short of the maybe level first.
// Frames built from blocks of eight of one kind (quiet, quiet with a dip
// below either maybe level, clipped at either side, NaNs, mixed) so that
// blocks with no clipped sample sit between and inside bridges, samples
// exactly at the levels, lengths no multiple of eight, and earlier marks
// that the rule leaves; at full scale and scaled by 2^-140, where samples
// and the maybe levels are subnormal.
TEST(DeclipChannel, ClipMarksBridgeOverSamplesBeyondTheMaybeLevel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t seed = 99;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  const float kinds[][4] = {
      {16000.0f, 19999.0f, -13999.0f, 0.0f},     // between the levels (ends bottom bridges)
      {16000.0f, 17000.0f, 15000.0f, 19000.0f},  // above the top maybe level only
      {-15000.0f, -17999.0f, -14000.0f, -16000.0f},
      {16000.0f, 14999.0f, 15000.0f, 17000.0f},  // one dip below the top maybe level
      {20000.0f, 25000.0f, 16000.0f, 21000.0f},  // top clipped, with gaps above maybe
      {-18000.0f, -19000.0f, -14500.0f, -30000.0f},
      {nan, 16000.0f, nan, -16000.0f},
      {20000.0f, -18000.0f, -0.0f, 14999.0f},
  };
  for (int32_t round = 0; round < 400; ++round) {
    const float scale = round < 200 ? 1.0f : 0x1p-140f;
    const float top = 20000.0f * scale, bottom = 18000.0f * scale;
    const float maybe[2] = {15000.0f * scale, 14000.0f * scale};
    const int32_t n = 61 + static_cast<int32_t>(next(140));
    std::vector<float> x(n);
    for (int32_t b = 0; b < n; b += 8) {
      const float* kind = kinds[next(8)];
      for (int32_t i = b; i < std::min(n, b + 8); ++i)
        x[i] = scale * (next(5) == 0 ? kinds[next(8)][next(4)] : kind[next(4)]);
    }
    std::vector<int32_t> want(n), got(n);
    for (int32_t i = 0; i < n; ++i) want[i] = got[i] = static_cast<int32_t>(next(3));
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t side = 0; side < 2; ++side) {
        auto reaches = [&](float v) { return side == 0 ? v >= top : v <= -bottom; };
        auto fallsShort = [&](float v) { return side == 0 ? v < maybe[0] : v > -maybe[1]; };
        if (!reaches(x[i])) continue;
        for (int32_t j = i - 1; j >= 0 && !fallsShort(x[j]); --j)
          if (reaches(x[j])) {
            for (int32_t k = j + 1; k < i; ++k) want[k] = side + 1;
            break;
          }
        want[i] = side + 1;
      }
    }
    markBeyondClipLevels(x.data(), n, top, bottom, maybe, got.data());
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(Declipper, ClipFreeFramePassesBitForBit) {
  RepairFixture f;
  const Clipped s = clippedTones(20000, 0.3f, 1.0f);
  Declipper d;
  for (int32_t start : {2000, 4048, 6096}) {
    f.loadFrame(s.clean, start);
    const std::vector<float> x(f.rows);
    StageCall c = f.call(2);
    d.process(c);
    EXPECT_EQ(d.verdict[0], 0);
    EXPECT_EQ(d.verdict[1], 0);
    for (int32_t ch = 0; ch < 2; ++ch)
      for (int32_t i = 0; i < f.size(); ++i)
        ASSERT_EQ(f.rows[ch * kChannelRowStride + i], x[ch * kChannelRowStride + i]) << i;
  }
}

// A clipped frame whose reconstruction the acceptance test refuses (a
// texture threshold no result reaches) passes as received, bit for bit,
// though its clipped samples were found and rebuilt; the page still gets
// the peaks of the rebuilt frame.
TEST(Declipper, RefusedReconstructionPassesTheFrameBitForBit) {
  RepairFixture f;
  const Clipped s = clippedTones(20000);
  // With the alternate window the frame is weighed before the declipper
  // and back after it: a refused frame leaves as the received one times
  // both weights.
  for (const bool alternate : {false, true}) {
    Declipper d;
    d.settings.textureThreshold = 1e30f;
    d.buffers.alternateWindow = alternate ? 1 : 0;
    const float* pre = f.windows.pre;
    const float* post = f.windows.post;
    for (int32_t start : {2000, 4048, 6096}) {
      SCOPED_TRACE(testing::Message() << (alternate ? "alternate window, " : "") << start);
      f.loadFrame(s.clipped, start);
      const std::vector<float> x(f.rows);
      StageCall c = f.call(2);
      d.process(c);
      for (int32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(d.verdict[ch], 0);
        const float* in = x.data() + ch * kChannelRowStride;
        const float* out = f.rows.data() + ch * kChannelRowStride;
        if (!alternate) {
          int32_t untrusted = 0;
          for (int32_t i = 0; i < f.size(); ++i)
            untrusted += d.channel[ch].beforeLimits()[i] != in[i];
          EXPECT_GT(untrusted, 100) << "channel " << ch;
          EXPECT_GT(d.buffers.restoredPeak[ch], 0.0f) << "channel " << ch;
        }
        int32_t weighed = 0;
        for (int32_t i = 0; i < f.size(); ++i) {
          const float want = alternate ? in[i] * pre[i] * post[i] : in[i];
          weighed += want != in[i];
          ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want))
              << "channel " << ch << " sample " << i;
        }
        if (alternate) {
          EXPECT_GT(weighed, 100) << "channel " << ch;
        }
      }
    }
  }
}

// Built switched off (a DeferredBuffers scope open, as the chain builds its
// stages), the declipper holds none of its channels' buffers and is not
// ready; prepared, it gives the bits of one built with them, frame after
// frame (the long-term history included).
TEST(Declipper, BuiltSwitchedOffItMakesItsBuffersWhenPrepared) {
  std::unique_ptr<Declipper> later;
  {
    DeferredBuffers deferred;
    later = std::make_unique<Declipper>();
  }
  EXPECT_FALSE(later->ready());
  for (const DeclipChannel& ch : later->channel) {
    EXPECT_FALSE(ch.allocated());
    EXPECT_EQ(ch.usable, nullptr);
  }
  later->prepare();
  ASSERT_TRUE(later->ready());
  for (const DeclipChannel& ch : later->channel) EXPECT_TRUE(ch.allocated());
  Declipper eager;
  EXPECT_TRUE(eager.ready());
  RepairFixture fe, fl;
  const Clipped s = clippedTones(20000);
  int32_t accepted = 0;
  for (int32_t start : {2000, 4048, 6096, 8144}) {
    fe.loadFrame(s.clipped, start);
    fl.loadFrame(s.clipped, start);
    StageCall ce = fe.call(2), cl = fl.call(2);
    eager.process(ce);
    later->process(cl);
    for (int32_t ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(later->verdict[ch], eager.verdict[ch]) << start;
      accepted += eager.verdict[ch];
      for (int32_t i = 0; i < fe.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(fl.rows[ch * kChannelRowStride + i]),
                  std::bit_cast<uint32_t>(fe.rows[ch * kChannelRowStride + i]))
            << start << " channel " << ch << " sample " << i;
    }
  }
  EXPECT_GT(accepted, 0);
}

TEST(Declipper, DetectionBytesMarkTheClippedSamples) {
  RepairFixture f;
  const Clipped s = clippedTones(30000);
  Declipper d;
  int32_t start = 0;
  for (int32_t frame = 0; frame < 10; ++frame) {
    start = frame * f.advance();
    f.loadFrame(s.clipped, start);
    StageCall c = f.call(2);
    d.process(c);
  }
  ASSERT_NE(d.detection, nullptr);
  // Every sample at the clip level is marked, inside the frame's kept
  // edges: its first and last 16 samples, and where the window is under a
  // fifth of its middle value (the neighbouring frame rebuilds those).
  const float* w = f.windows.Wo;
  int32_t atLevel = 0, marked = 0;
  for (int32_t i = 16; i < f.size() - 16; ++i) {
    if (w[i] < 0.2f * w[f.size() / 2]) continue;
    if (std::fabs(s.clipped[0][start + i]) >= 0.5f * kFullScale) {
      ++atLevel;
      marked += d.detection[i];
    }
  }
  EXPECT_GT(atLevel, 100);
  EXPECT_EQ(marked, atLevel);
  // Samples well below the clip level are not marked.
  for (int32_t i = 0; i < f.size(); ++i)
    if (std::fabs(s.clipped[0][start + i]) < 0.3f * kFullScale) {
      ASSERT_EQ(d.detection[i], 0) << i;
    }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

using repair_test::RepairFixture;

// Values a settings file or a remote edit may hold: the block stays within
// its buffers and its output stays finite.
TEST(Declipper, HostileSettingsStayBounded) {
  struct Case {
    const char* name;
    std::function<void(DeclipperSettings&)> set;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"quality NaN", [&](DeclipperSettings& s) { s.quality = nan; }},
      {"huge quality and step",
       [](DeclipperSettings& s) {
         s.quality = 1e9f;
         s.stepReduction = 5.0f;
       }},
      {"lossy spread far out", [](DeclipperSettings& s) { s.lossySpread = 1000000; }},
      {"tilt range reversed",
       [](DeclipperSettings& s) {
         s.tiltMinimum = 0.5f;
         s.tiltMaximum = -0.5f;
       }},
      {"unknown rule", [](DeclipperSettings& s) { s.declipIf = 99; }},
      {"veil times NaN",
       [&](DeclipperSettings& s) {
         s.veilSpeedDropTime = nan;
         s.veilNormalDown = nan;
       }},
  };
  for (const Case& k : cases) {
    RepairFixture f;
    const Clipped s = clippedTones(12000);
    Declipper d;
    k.set(d.settings);
    f.loadFrame(s.clipped, 4000);
    StageCall c = f.call(2);
    d.process(c);
    for (int32_t ch = 0; ch < 2; ++ch)
      for (int32_t i = 0; i < f.size(); ++i)
        ASSERT_TRUE(std::isfinite(f.rows[ch * kChannelRowStride + i])) << k.name << " " << i;
  }
}

// The block keeps its work areas itself: an exhausted scratch pool changes
// nothing.
TEST(Declipper, RunsTheSameWithAnExhaustedScratchPool) {
  const Clipped s = clippedTones(12000);
  std::vector<float> results[2];
  for (int32_t exhausted = 0; exhausted < 2; ++exhausted) {
    RepairFixture f;
    std::vector<float*> held;
    if (exhausted)
      while (float* b = claim_ss(f.pool.get())) held.push_back(b);
    Declipper d;
    f.loadFrame(s.clipped, 4000);
    StageCall c = f.call(2);
    d.process(c);
    results[exhausted] = f.rows;
    for (float*& b : held) release_ss(f.pool.get(), &b);
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

using repair_test::RepairFixture;

// Channel 1 handed out as a worker job gives the same bits as the inline
// run (here the worker channel has no thread, so the job runs through the
// posting protocol on the caller).
TEST(RepairWorkerJobs, PostedChannelGivesTheSameBits) {
  const Clipped s = clippedTones(16000);
  struct Block {
    const char* name;
    std::function<std::unique_ptr<ChainStage>()> make;
  };
  const Block blocks[] = {
      {"declipper", [] { return std::unique_ptr<ChainStage>(new Declipper()); }},
      {"dequantiser",
       [] {
         auto* d = new Dequantizer();
         d->settings.bits = 8.0f;
         d->settings.quality = 0.9f;
         d->settings.reduction = 0.7f;
         d->settings.maxReduction = 2.0f;
         d->settings.reductionStart = 2.0f;
         d->settings.blockSizes = 2;
         return std::unique_ptr<ChainStage>(d);
       }},
  };
  for (const Block& b : blocks) {
    std::vector<float> results[2];
    for (int32_t posted = 0; posted < 2; ++posted) {
      RepairFixture f;
      auto stage = b.make();
      ChannelRecord records[2];
      f.controls.useWorkers = static_cast<uint8_t>(posted);
      for (int32_t frame = 0; frame < 3; ++frame) {
        f.loadFrame(s.clipped, frame * f.advance());
        StageCall c = f.call(2);
        c.records = records;
        c.workerChannels = 2;
        stage->process(c);
      }
      results[posted] = f.rows;
    }
    EXPECT_EQ(results[0], results[1]) << b.name;
  }
}

}  // namespace
}  // namespace quillon
