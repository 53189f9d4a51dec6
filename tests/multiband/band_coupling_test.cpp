// Band coupling: the pair passes that hold one band's gain near its
// neighbour's, the group weights, and both through the stage on tones.
#include "multiband/stage/band_coupling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

// The pass forms on one point: first band's gain g, second's h.
TEST(BandPairCurve, PassForms) {
  struct Row {
    const char* what;
    uint8_t kindA;
    uint8_t shortChunks;
    int32_t pairOrder;
    uint8_t top;
    uint8_t linearBlend;
    float c, g, h, want;
  } rows[] = {
      // Proportional (gain-computer and plain engine bands): c > 0.995 is
      // the minimum, else the blend towards it.
      {"proportional, whole", 0, 0, 0, 0, 0, 1.0f, 0.8f, 0.4f, 0.4f},
      {"proportional, 0.996 counts as whole", 0, 0, 0, 0, 0, 0.996f, 0.8f, 0.4f, 0.4f},
      {"proportional, half", 0, 0, 0, 0, 0, 0.5f, 0.8f, 0.4f, 0.5f * 0.4f + 0.5f * 0.8f},
      {"proportional, half, linear", 0, 0, 0, 0, 1, 0.5f, 1.0f, 0.5f, 0.75f},
      {"proportional, linear, the first band lower already", 0, 0, 0, 0, 1, 0.5f, 0.6f, 0.5f, 0.6f},
      {"proportional never raises", 0, 0, 0, 0, 0, 0.5f, 0.3f, 0.9f, 0.3f},
      // Minimum (the adaptive kind, or short engine chunks): at most c
      // times the neighbour's gain.
      {"minimum, c 1", 1, 0, 0, 0, 0, 1.0f, 1.0f, 0.3f, 0.3f},
      {"minimum, c 2 (6 dB)", 1, 0, 0, 0, 0, 2.0f, 1.0f, 0.25f, 0.5f},
      {"minimum by short chunks", 0, 1, 0, 0, 0, 2.0f, 1.0f, 0.25f, 0.5f},
      // Weighted harmonic mean without smoothing: 1 / (w/h + (1-w)/g).
      {"harmonic, every pass", 1, 0, 1, 0, 0, 2.0f, 1.0f, 0.25f, 0.4f},
      {"harmonic on top passes", 1, 0, 2, 1, 0, 2.0f, 1.0f, 0.25f, 0.4f},
      {"order 2, a low pass is minimum", 1, 0, 2, 0, 0, 2.0f, 1.0f, 0.25f, 0.5f},
  };
  for (const Row& r : rows) {
    std::vector<float> target(64, r.g), second(64, r.h);
    float s1 = 1.0f, s3 = 1.0f;
    uint8_t merge = 0;
    PairCurveCall k;
    k.kindA = r.kindA;
    k.shortEngineChunks = r.shortChunks;
    k.pairOrder = r.pairOrder;
    k.topPass = r.top;
    k.pairLinearBlend = r.linearBlend;
    k.c = r.c;
    k.target = target.data();
    k.firstPair = target.data();
    k.second = second.data();
    k.mergeState = &merge;
    k.length = 64;
    k.hop = 32;
    k.fftSize = 64;
    k.firstState = &s1;
    k.thirdState = &s3;
    limitPairCurve(k);
    for (float v : target) ASSERT_NEAR(v, r.want, 1e-6f) << r.what;
  }
}

// The smoothed harmonic limit follows y = (1 - a) y + a h/g + a/24 from the
// state kept at the hop point; a state that is not a number restarts at 1.
TEST(BandPairCurve, SmoothedHarmonicLimitAndItsState) {
  const int32_t n = 256, hop = 128;
  const double rate = 48000.0, smoothing = 0.5;
  std::vector<float> target(n), second(n);
  for (int32_t i = 0; i < n; ++i) {
    target[i] = 1.0f;
    second[i] = i < n / 2 ? 1.0f : 0.1f;
  }
  float s1 = std::numeric_limits<float>::quiet_NaN(), s3 = 1.0f;
  PairCurveCall k;
  k.kindA = 1;
  k.pairOrder = 1;
  k.c = 2.0f;
  k.pairSmoothing = static_cast<float>(smoothing);
  k.target = target.data();
  k.second = second.data();
  k.length = n;
  k.hop = hop;
  k.fftSize = n;
  k.sampleRate = static_cast<float>(rate);
  k.firstState = &s1;
  k.thirdState = &s3;
  const std::vector<float> g = target;
  limitPairCurve(k);
  const double a = std::pow(smoothing + 1.0, n / (n * rate)) - 1.0;
  double y = 1.0, savedState = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double h2 = 1.0 / (0.5 / second[i] + 0.5 / g[i]);
    y = (1 - a) * y + a * h2 / g[i] + a / 24.0;
    const double want = std::min<double>(g[i], std::max(h2, std::min(y, 1.0) * g[i]));
    ASSERT_NEAR(target[i], want, 1e-5) << i;
    if (i == n * (n - hop) / n) savedState = y;
  }
  EXPECT_NEAR(s1, savedState, 1e-5) << "the state of the point after the hop is kept";
  EXPECT_GT(target[n - 1], 0.18f) << "the limit is still on its way down";
}

// A three-band harmonic pass without smoothing: the first band takes the
// smaller of its two harmonic means, 1 / (w/h + (1-w)/g) with w = 1/c
// against the second band and w = 1/e against the third, at every point;
// either neighbour can be the one that limits.
TEST(BandPairCurve, HarmonicPassWithAThirdBand) {
  struct Row {
    const char* what;
    float second, third;
    double want;
  } rows[] = {{"the third band limits", 1.0f, 0.25f, 1.0 / (0.5 / 0.25 + 0.5 / 1.0)},
              {"the second band limits", 0.5f, 1.0f, 1.0 / (0.25 / 0.5 + 0.75 / 1.0)}};
  for (const Row& r : rows) {
    const int32_t n = 16;
    std::vector<float> target(n, 1.0f), second(n, r.second), third(n, r.third);
    float s1 = 1.0f, s3 = 1.0f;
    PairCurveCall k;
    k.kindA = 1;
    k.pairOrder = 1;
    k.c = 4.0f;
    k.e = 2.0f;
    k.target = target.data();
    k.second = second.data();
    k.third = third.data();
    k.length = n;
    k.hop = n / 2;
    k.fftSize = n;
    k.firstState = &s1;
    k.thirdState = &s3;
    limitPairCurve(k);
    for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(target[i], r.want, 1e-6) << r.what << " " << i;
  }
}

// A chain of minimum passes carries the limit on: the second pass limits
// against the first pass's result as well as its own neighbour.
TEST(BandPairCurve, MinimumChainCarriesTheLimit) {
  std::vector<float> b0(8, 1.0f), b1(8, 1.0f), b2(8, 0.1f), scratch(8, 0.0f);
  uint8_t merge = 0;
  PairCurveCall k;
  k.kindA = 1;
  k.c = 2.0f;
  k.scratch = scratch.data();
  k.mergeState = &merge;
  k.length = 8;
  // Band 1 against band 2, then band 0 against band 1.
  k.target = b1.data();
  k.firstPair = b1.data();
  k.second = b2.data();
  limitPairCurve(k);
  EXPECT_EQ(merge, 1);
  EXPECT_FLOAT_EQ(b1[0], 0.2f);
  std::vector<float> b1Pair(8, 1.0f);  // band 1's curve as the pass reads it
  k.target = b0.data();
  k.firstPair = b0.data();
  k.second = b1Pair.data();
  limitPairCurve(k);
  EXPECT_FLOAT_EQ(b0[0], 0.4f) << "2 x min(0.2 carried, 1.0)";
}

TEST(BandGroupGains, WeightedHarmonicMean) {
  std::vector<float> g0(4, 0.25f), g1(4, 1.0f), g2(4, 0.5f), sum(4), out(4);
  const float* curves[3] = {g0.data(), g1.data(), g2.data()};
  const float w[3] = {0.5f, 0.25f, 0.25f};
  combineGroupGains(curves, w, 0, 2, g1.data(), false, 4, sum.data(), out.data());
  EXPECT_NEAR(out[0], 1.0 / (0.5 / 0.25 + 0.25 / 1.0 + 0.25 / 0.5), 1e-6);
  combineGroupGains(curves, w, 1, 1, g1.data(), false, 4, sum.data(), out.data());
  EXPECT_NEAR(out[0], 1.0 / 0.25, 1e-6) << "a group of one: G / w";
  combineGroupGains(curves, w, 1, 1, g1.data(), true, 4, sum.data(), out.data());
  EXPECT_EQ(out[0], 1.0f) << "capped at the band's own gain";
}

std::unique_ptr<MultibandCompressor> groupStage(int32_t bands, const float* hz) {
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  m->settings().mode = 1;
  m->settings().bandCount = bands;
  for (int32_t b = 0; b < bands; ++b) m->settings().bandFrequency[b] = hz[b];
  return m;
}

// The group weight rows: the link raised to the octave distance, the two
// edge freedoms, normalisation, manual rows and the group extents.
TEST(BandGroupWeights, RowsAndExtents) {
  StageFixture f(9);
  const float hz[4] = {100.0f, 200.0f, 400.0f, 800.0f};
  {
    auto m = groupStage(4, hz);
    m->settings().groupLink = 0.5f;
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    ASSERT_EQ(m->groupMode(), 1);
    EXPECT_FLOAT_EQ(m->couplingWeight(0, 0), 1.0f);
    EXPECT_NEAR(m->couplingWeight(0, 1), 0.5, 1e-6);
    EXPECT_NEAR(m->couplingWeight(0, 2), 0.25, 1e-6);
    EXPECT_NEAR(m->couplingWeight(3, 0), 0.125, 1e-6);
    EXPECT_NEAR(m->couplingWeight(2, 1), 0.5, 1e-6);
    EXPECT_EQ(m->groupFirst(2), 0);
    EXPECT_EQ(m->groupLast(2), 3);
    EXPECT_EQ(m->settings().groupChanged, 1);
    // Unchanged inputs: the rows are not computed again.
    m->settings().groupChanged = 0;
    m->settings().couplingRows[1][1] = 0.7f;  // a linked row: not compared
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_EQ(m->settings().groupChanged, 0);
    EXPECT_FLOAT_EQ(m->settings().couplingRows[1][1], 0.7f);
  }
  {
    auto m = groupStage(4, hz);
    m->settings().groupLink = 0.5f;
    m->settings().rowEdgeLow = 0.5f;
    m->settings().normaliseRow[3] = 1;
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_NEAR(m->couplingWeight(1, 0), 0.625, 1e-6) << "0.5 x (1 + 0.5 x 0.5)";
    EXPECT_NEAR(m->couplingWeight(1, 2), 0.5, 1e-6) << "other rows keep the rest";
    EXPECT_FLOAT_EQ(m->couplingWeight(0, 0), 1.0f);
    EXPECT_NEAR(m->couplingWeight(0, 1), 0.25, 1e-6) << "row 0's others halved";
    double sum = 0.0;
    for (int32_t j = 0; j < 4; ++j) sum += m->couplingWeight(3, j);
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(m->settings().couplingRows[3][3], 1.0, 1e-6) << "kept before normalising";
    EXPECT_EQ(m->settings().couplingRows[3][5], 0.0f);
  }
  {
    // Manual rows (not linked): one of 1, 0.5, 0.001 reaches band 1 only;
    // one of zeros gets 0.0001 everywhere.
    auto m = groupStage(3, hz);
    m->settings().groupLink = 0.0f;
    m->settings().bandLinked[0] = m->settings().bandLinked[1] = 0;
    const float row0[3] = {1.0f, 0.5f, 0.001f};
    for (int32_t j = 0; j < 3; ++j) {
      m->settings().couplingRows[0][j] = row0[j];
      m->settings().couplingRows[1][j] = 0.0f;
    }
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    ASSERT_EQ(m->groupMode(), 1) << "not every band linked";
    EXPECT_EQ(m->groupFirst(0), 0);
    EXPECT_EQ(m->groupLast(0), 1);
    EXPECT_FLOAT_EQ(m->couplingWeight(1, 2), 0.0001f);
    EXPECT_NEAR(m->couplingWeight(2, 1), 0.0001, 1e-9) << "the link 0 is used as 0.0001";
  }
  {
    // Bands less than 1 % apart weigh 1 whatever the link; every band
    // linked with the link off: no group mode.
    const float close[2] = {1000.0f, 1005.0f};
    auto m = groupStage(2, close);
    m->settings().groupLink = 0.1f;
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_FLOAT_EQ(m->couplingWeight(0, 1), 1.0f);
    m->settings().groupLink = 0.0f;
    m->run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
    EXPECT_EQ(m->groupMode(), 0);
  }
}

std::unique_ptr<MultibandCompressor> compressorBands(int32_t count, const float* centres) {
  auto m = groupStage(count, centres);
  for (int32_t b = 0; b < count; ++b) {
    m->bandSettings(b).threshold = 1000.0f;
    m->bandSettings(b).ratio = 10.0f;
  }
  return m;
}

// The job, measured: two bands in one group of equal weights both take the
// harmonic mean of their gains, so the quiet tone falls with the loud one;
// a full 2 -> 1 link holds the lowest band at or below the second's gain.
TEST(BandCouplingInTheStage, GroupsAndPairsMoveTheQuietBand) {
  const float two[2] = {100.0f, 3000.0f};
  auto alone = compressorBands(2, two);
  const TonePair free = runTonePair(*alone, 100.0, 3000.0);
  ASSERT_LE(free.loudDb, -6.0);
  ASSERT_LT(std::fabs(free.quietDb), 1.0);

  auto grouped = compressorBands(2, two);
  MultibandSettings& s = grouped->settings();
  for (int32_t r = 0; r < 2; ++r) {
    s.bandLinked[r] = 0;
    s.couplingRows[r][0] = s.couplingRows[r][1] = 0.5f;
  }
  const TonePair g = runTonePair(*grouped, 100.0, 3000.0);
  const double loudGain = std::pow(10.0, free.loudDb / 20.0);
  const double quietGain = std::pow(10.0, free.quietDb / 20.0);
  const double meanDb = 20 * std::log10(1.0 / (0.5 / loudGain + 0.5 / quietGain));
  EXPECT_NEAR(g.quietDb, meanDb, 0.5);
  EXPECT_NEAR(g.loudDb, meanDb, 0.5);

  const float apart[5] = {100.0f, 1500.0f, 3000.0f, 6000.0f, 12000.0f};
  auto linked = compressorBands(5, apart);
  const TonePair before = runTonePair(*linked, 1500.0, 100.0);
  ASSERT_LE(before.loudDb, -6.0);
  ASSERT_GT(before.quietDb, before.loudDb + 3.0) << "band 0 apart from band 1";
  auto pulled = compressorBands(5, apart);
  pulled->settings().pairBase1 = 1.0f;
  const TonePair p = runTonePair(*pulled, 1500.0, 100.0);
  EXPECT_NEAR(p.loudDb, before.loudDb, 0.5) << "band 1 keeps its own gain";
  // Band 0 takes the smaller of its gain and band 1's at every sample: never
  // above band 1 (whose tone also reaches band 2, so it reads a little
  // high), and far below where it was free.
  EXPECT_LT(p.quietDb, p.loudDb + 0.5) << "band 0 never above band 1's gain";
  EXPECT_LT(p.quietDb, before.quietDb - 6.0);
}

}  // namespace

}  // namespace quillon
