// Engine band finishing: band groups and pair passes over the curves of the
// band engines, at the full and at the reduced control rate, measured on
// tones through the whole stage; and one pair pass on known curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "dynamics/engine.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

// Two bands in one group of equal weights both end at the weighted harmonic
// mean of the gains they have alone, whether the engines run at the full
// rate, both at one gain per 16 samples (the combination works on the
// control points) or at different rates (expanded first).
TEST(EngineBandFinishing, GroupedBandsTakeTheHarmonicMeanAtEveryRate) {
  const float two[2] = {100.0f, 3000.0f};
  const int32_t full[2] = {0, 0}, reduced[2] = {7, 7}, mixed[2] = {7, 0};
  for (const int32_t* detection : {full, reduced, mixed}) {
    SCOPED_TRACE(detection[0] * 10 + detection[1]);
    auto alone = engineBands(2, two, detection);
    const TonePair free = runTonePair(*alone, 100.0, 3000.0);
    ASSERT_EQ(alone->bandEngine(0)->reducedRate, detection[0] == 7 ? 1 : 0);
    ASSERT_EQ(alone->bandEngine(1)->reducedRate, detection[1] == 7 ? 1 : 0);
    ASSERT_LE(free.loudDb, -6.0);
    ASSERT_LT(std::fabs(free.quietDb), 1.0);
    EXPECT_EQ(free.freeBuffers, kScratchCount);

    auto grouped = engineBands(2, two, detection);
    MultibandSettings& s = grouped->settings();
    for (int32_t r = 0; r < 2; ++r) {
      s.bandLinked[r] = 0;
      s.couplingRows[r][0] = s.couplingRows[r][1] = 0.5f;
    }
    const TonePair g = runTonePair(*grouped, 100.0, 3000.0);
    ASSERT_EQ(grouped->groupMode(), 1);
    const double loudGain = std::pow(10.0, free.loudDb / 20.0);
    const double quietGain = std::pow(10.0, free.quietDb / 20.0);
    const double meanDb = 20 * std::log10(1.0 / (0.5 / loudGain + 0.5 / quietGain));
    EXPECT_NEAR(g.quietDb, meanDb, 0.5);
    EXPECT_NEAR(g.loudDb, meanDb, 0.5);
  }
}

// A full "2 -> 1" link holds the lowest band at or below the second band's
// gain: its quiet tone falls with the loud one next to it, which keeps its
// own gain. A top link pulls the highest band down the same way.
TEST(EngineBandFinishing, PairLinksHoldABandToItsNeighbour) {
  struct Row {
    const char* what;
    float centres[5];
    double loudHz, quietHz;
    float base1, topD;
  } rows[] = {
      {"2 -> 1", {100.0f, 1500.0f, 3000.0f, 6000.0f, 12000.0f}, 1500.0, 100.0, 1.0f, 0.0f},
      {"N -> N-1", {100.0f, 400.0f, 1000.0f, 3000.0f, 15000.0f}, 3000.0, 15000.0, 0.0f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const float* apart = row.centres;
    auto free = engineBands(5, apart);
    const TonePair before = runTonePair(*free, row.loudHz, row.quietHz);
    ASSERT_LE(before.loudDb, -6.0);
    ASSERT_GT(before.quietDb, before.loudDb + 3.0);
    auto linked = engineBands(5, apart);
    linked->settings().pairBase1 = row.base1;
    linked->settings().topPairD[1] = row.topD;
    const TonePair p = runTonePair(*linked, row.loudHz, row.quietHz);
    EXPECT_EQ(linked->groupMode(), 0);
    // The pulled band also carries a little of the loud tone on its skirt.
    EXPECT_NEAR(p.loudDb, before.loudDb, 1.0) << "the loud band keeps its own gain";
    EXPECT_LT(p.quietDb, p.loudDb + 0.5) << "never above its neighbour's gain";
    EXPECT_LT(p.quietDb, before.quietDb - 6.0);
  }
}

// The adaptive kind's links are gain ratios: "2 -> 1" at 6 dB lets the
// lowest band's gain rise at most 6 dB above the second band's. The soft
// linking chooses the pass order and form: the minimum form (orders 0 and
// 2, whose harmonic form is for the top passes) caps band 0 at twice band
// 1's gain, the harmonic form (order 1) takes the harmonic mean of band 0's
// gain and twice band 1's. Checked on the output tones and, point by point,
// against both bands' curves of a free run computed in double.
TEST(EngineBandFinishing, AdaptiveLinkLimitsTheGainRatio) {
  const float apart[5] = {100.0f, 1500.0f, 3000.0f, 6000.0f, 12000.0f};
  auto adaptive = [&] {
    auto m = engineBands(5, apart);
    m->settings().mode = 3;
    return m;
  };
  auto free = adaptive();
  const TonePair before = runTonePair(*free, 1500.0, 100.0);
  ASSERT_EQ(free->kindA(), 1);
  ASSERT_LE(before.loudDb, -6.0);
  ASSERT_GT(before.quietDb, before.loudDb + 9.0);
  for (int32_t order : {0, 1, 2}) {
    SCOPED_TRACE(order);
    auto linked = adaptive();
    linked->settings().pairLevel1 = 2.0f;
    linked->settings().pairOrder = order;
    const TonePair p = runTonePair(*linked, 1500.0, 100.0);
    EXPECT_NEAR(p.loudDb, before.loudDb, 0.5) << "the second band keeps its own gain";
    // The loud tone reaches band 2 as well, which holds it less: band 1's
    // own gain is below the tone's, so the bound is one-sided here.
    EXPECT_LT(p.quietDb, p.loudDb + 6.02 + 0.5) << "at most 6 dB above the second band";
    EXPECT_LT(p.quietDb, before.quietDb - 3.0);
    double worst = 0.0;
    for (int32_t c = 0; c < 2; ++c) {
      const float* g0 = free->currentCurve(0, c);
      const float* g1 = free->currentCurve(1, c);
      const float* out = linked->currentCurve(0, c);
      for (int32_t i = 0; i < 4096; ++i) {
        const double g = g0[i], h = g1[i];
        const double want =
            order == 1 ? std::min(1.0 / (0.5 / h + 0.5 / g), g) : std::min(g, 2.0 * h);
        worst = std::max(worst, std::fabs(out[i] / want - 1.0));
      }
    }
    // The adaptive engines give one gain per 16 samples: the passes work on
    // these points, and the expansion joins them by straight lines.
    EXPECT_LT(worst, 1e-3);
  }
}

// Constant curves of nine bands and the pass formulas in double, for the
// pass sequences below.
using Curves = std::array<double, 9>;
constexpr double kTopRatio[4] = {2.0, 1.5, 1.25, 1.1};  // N-4 -> N-3 .. N-1 -> N

// The minimum form with the scratch chain (adaptive kind, orders 0 and 2):
// each pass {first, second, c} after the first continues the chain.
void minimumChain(Curves& g, std::initializer_list<std::array<double, 3>> passes) {
  double chain = 0.0;
  bool merged = false;
  for (const auto& p : passes) {
    const int first = int(p[0]), second = int(p[1]);
    const double s = merged ? std::min(p[2] * std::min(chain, g[second]), g[first])
                            : std::min(p[2] * g[second], g[first]);
    chain = s;
    g[first] = std::min(g[first], s);
    merged = true;
  }
}

// The weighted-harmonic form without smoothing; a third band when e >= 0.
void harmonic(Curves& g, int first, int second, double c, int third, double e) {
  const double own = g[first];
  double y = std::min(own, 1.0 / (1.0 / c / g[second] + (1.0 - 1.0 / c) / own));
  if (third >= 0 && e >= 0.0) y = std::min(y, 1.0 / (1.0 / e / g[third] + (1.0 - 1.0 / e) / own));
  g[first] = y;
}

Curves adaptiveMinimum(Curves g) {
  const double* C = kTopRatio;
  minimumChain(g, {{1, 2, 4.0}, {0, 1, 2.0}});
  minimumChain(g, {{5, 4, C[0]}, {6, 5, C[1]}, {7, 6, C[2]}, {8, 7, C[3]}});
  return g;
}

Curves adaptiveSoftTop(Curves g) {
  const double* C = kTopRatio;
  minimumChain(g, {{1, 2, 4.0}, {0, 1, 2.0}});
  harmonic(g, 8, 7, C[3], 6, C[2] * 2.0);
  harmonic(g, 7, 6, C[2], 5, C[1] * 3.0);
  harmonic(g, 6, 5, C[1], -1, -1.0);
  harmonic(g, 5, 4, C[0], -1, -1.0);
  return g;
}

Curves adaptiveSoft(Curves g) {
  const double* C = kTopRatio;
  harmonic(g, 0, 1, 2.0, -1, -1.0);
  harmonic(g, 1, 2, 4.0, -1, -1.0);
  harmonic(g, 8, 7, C[3], 6, -1.0);
  harmonic(g, 7, 6, C[2], 5, -1.0);
  harmonic(g, 6, 5, C[1], -1, -1.0);
  harmonic(g, 5, 4, C[0], -1, -1.0);
  return g;
}

Curves plainProportional(Curves g) {
  auto blend = [&](int first, int second, double d) {
    g[first] = d * std::min(g[second], g[first]) + (1.0 - d) * g[first];
  };
  blend(0, 1, 0.5);
  blend(7, 6, 0.5);
  blend(8, 7, 0.25);
  return g;
}

// The pass sequences over nine bands: each kind and soft linking runs its
// passes in its order, with its factors, each pass on the curves the
// earlier passes left.
TEST(EngineBandFinishing, PassSequencesOverNineBands) {
  StageFixture f(10);
  const float hz[9] = {60, 150, 400, 800, 1500, 3000, 6000, 10000, 15000};
  const Curves start = {1.0, 0.25, 0.05, 1.0, 0.1, 0.5, 0.2, 0.9, 1.0};
  struct Row {
    const char* what;
    int32_t mode;
    int32_t pairOrder;
    float extra[2];  // the three-band factors
    Curves (*want)(Curves);
  } rows[] = {
      {"adaptive, minimum: L2 L1, then A1 to A4 chained", 3, 0, {32.0f, 32.0f}, adaptiveMinimum},
      {"adaptive, soft on the top: L2 L1, then B1 to B4", 3, 2, {2.0f, 3.0f}, adaptiveSoftTop},
      {"adaptive, soft everywhere: L1 L2, then B1 to B4", 3, 1, {32.0f, 32.0f}, adaptiveSoft},
      {"plain kind: proportional L1, A3 and A4 by their d",
       2,
       0,
       {32.0f, 32.0f},
       plainProportional},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = engineBands(9, hz);
    MultibandSettings& s = m->settings();
    s.mode = row.mode;
    s.pairOrder = row.pairOrder;
    s.pairLevel1 = 2.0f;  // adaptive 2 -> 1 and 3 -> 2
    s.pairLevel2 = 4.0f;
    s.pairBase1 = 0.5f;  // plain 2 -> 1
    for (int32_t j = 0; j < 4; ++j) s.topPairC[j] = float(kTopRatio[j]);
    s.topPairD[0] = 0.5f;
    s.topPairD[1] = 0.25f;
    s.topPairE[0] = row.extra[0];
    s.topPairE[1] = row.extra[1];
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    const int32_t n = f.size();
    for (int32_t b = 0; b < 9; ++b)
      for (int32_t c = 0; c < 2; ++c) std::fill_n(m->currentCurve(b, c), n, float(start[b]));
    m->engineBandFinishing(2);
    const Curves want = row.want(start);
    for (int32_t b = 0; b < 9; ++b)
      for (int32_t c = 0; c < 2; ++c) {
        const float* g = m->currentCurve(b, c);
        EXPECT_NEAR(g[0], want[b], 1e-6) << "band " << b << " channel " << c;
        EXPECT_NEAR(g[n - 1], want[b], 1e-6) << "band " << b << " channel " << c;
      }
  }
}

// A group of three bands with equal weights of 1/3, band 0 idle ("keep band
// zero"): each channel's bands take the harmonic mean of their own
// channel's curves, the idle band counting at unity.
TEST(EngineBandFinishing, GroupsCombinePerChannelWithAnIdleBandAtUnity) {
  StageFixture f(10);
  const float hz[3] = {100.0f, 1000.0f, 8000.0f};
  auto m = engineBands(3, hz);
  MultibandSettings& s = m->settings();
  s.keepBandZero = 1;
  for (int32_t r = 0; r < 3; ++r) {
    s.bandLinked[r] = 0;
    for (int32_t j = 0; j < 3; ++j) s.couplingRows[r][j] = 1.0f / 3.0f;
  }
  m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  ASSERT_EQ(m->groupMode(), 1);
  const int32_t n = f.size();
  const double own[2][3] = {{0.01, 0.5, 0.25}, {0.01, 0.2, 0.8}};
  for (int32_t b = 0; b < 3; ++b)
    for (int32_t c = 0; c < 2; ++c)
      std::fill_n(m->bandEngine(b)->smoothedGain + c * kChannelStride, n, float(own[c][b]));
  m->engineBandFinishing(2);
  for (int32_t c = 0; c < 2; ++c) {
    const double want = 1.0 / ((1.0 + 1.0 / own[c][1] + 1.0 / own[c][2]) / 3.0);
    for (int32_t b = 1; b < 3; ++b) {
      SCOPED_TRACE(b * 10 + c);
      EXPECT_NEAR(m->currentCurve(b, c)[0], want, 1e-6);
      EXPECT_NEAR(m->currentCurve(b, c)[n - 1], want, 1e-6);
    }
  }
}

// One pass on constant curves: the first band's gain g = 1, the second's
// 0.25, the third's 0.1. Expected values from the pass formulas in double.
TEST(EngineBandFinishing, OnePairPassOnKnownCurves) {
  StageFixture f(10);
  const float hz[4] = {100.0f, 1000.0f, 4000.0f, 12000.0f};
  struct Row {
    const char* what;
    uint8_t kindA;
    int32_t pairOrder;
    int32_t bands;
    float c, d, e;
    int32_t third;
    uint8_t rampFlag;
    double want;
    uint8_t returned;
  } rows[] = {
      {"adaptive factor of 32: no pass", 1, 0, 4, 32.0f, 1.0f, -1.0f, -1, 1, 1.0, 0},
      {"adaptive minimum form, at most 2x the second", 1, 0, 4, 2.0f, 0.0f, -1.0f, -1, 1, 0.5, 0},
      {"plain kind without a d: no pass", 0, 0, 4, 2.0f, 0.0f, -1.0f, -1, 1, 1.0, 0},
      {"plain kind, full link", 0, 0, 4, 32.0f, 1.0f, -1.0f, -1, 1, 0.25, 0},
      {"plain kind, half link", 0, 0, 4, 32.0f, 0.5f, -1.0f, -1, 1, 0.5 * 0.25 + 0.5, 0},
      {"harmonic, two bands", 1, 1, 4, 2.0f, 0.0f, -1.0f, -1, 1, 1.0 / (0.5 / 0.25 + 0.5), 0},
      {"harmonic with a third band", 1, 1, 4, 2.0f, 0.0f, 2.0f, 2, 1, 1.0 / (0.5 / 0.1 + 0.5), 0},
      {"third band, full rate", 1, 1, 4, 2.0f, 0.0f, 2.0f, 2, 0, 1.0 / (0.5 / 0.1 + 0.5), 1},
      // Band count <= pair code + 1: a two-band pass whatever `third` says.
      {"third band beyond the count", 1, 1, 2, 2.0f, 0.0f, 2.0f, 2, 0, 1.0 / (0.5 / 0.25 + 0.5), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = engineBands(row.bands, hz);
    m->settings().pairOrder = row.pairOrder;
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    const int32_t n = f.size();
    const float level[3] = {1.0f, 0.25f, 0.1f};
    for (int32_t b = 0; b < std::min(row.bands, 3); ++b)
      std::fill_n(m->currentCurve(b, 1), n, level[b]);
    uint8_t merge = 0;
    const uint8_t r = m->bandPairStage(row.kindA, 1, 1, row.c, row.d, row.e, 0, 1, row.third,
                                       row.rampFlag, n, f.geometry.overlap, nullptr, &merge, 1);
    EXPECT_EQ(r, row.returned);
    const float* g = m->currentCurve(0, 1);
    EXPECT_NEAR(g[0], row.want, 1e-6);
    EXPECT_NEAR(g[n / 2], row.want, 1e-6);
    EXPECT_NEAR(g[n - 1], row.want, 1e-6);
    if (row.want != 1.0) {
      EXPECT_FLOAT_EQ(m->pairGroupFactor(0, 1), 1.0f) << "no group: the factor is 1";
    }
  }
}

}  // namespace

}  // namespace quillon
