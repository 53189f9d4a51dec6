/*
 * Sends narrow stereo tones through the stereo boost and measures, tone by tone, how far mid and
 * side have moved. The signal tests take their parameters from boosting() and their input from
 * narrowTones(), and the fixture hands the block one frame of rows after another to change in
 * place. The same samples of input and output are then compared, by amplitude through widthAt() or
 * directly. The boost adapts over many frames, so measurements start well into the signal, and a
 * new fixture and block are made where runs must not influence each other. Two further tests check
 * the settings conversion and the bin edges without measuring sound.
 */
#include "blocks/stereo/stereo_boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "overlap_fixture.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

// Gives the five bands equal limits and speeds, so differences between tones come from the block
// and not from the settings. Fields not set here keep their defaults, and tests override single
// ones afterwards.
StereoBoostParams boosting(float maxIncrease) {
  StereoBoostParams p;
  for (int32_t b = 0; b < StereoBoost::kBands; ++b) {
    p.softLimit[b] = 5000.0f;
    p.upSpeed[b] = 0.0005f;
    p.downSpeed[b] = 0.001f;
  }
  p.maxIncrease = maxIncrease;
  p.neverBelow = 1;
  return p;
}

// Amplitude of the component at `hz` over [from, to), by correlation.
double doubleAmplitudeAt(const std::vector<double>& x, double hz, double rate, int32_t from,
                         int32_t to) {
  std::complex<double> sum = 0.0;
  for (int32_t i = from; i < to; ++i) sum += x[i] * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
  // A sine of amplitude 300 over N samples correlates to about 150 N, so doubling and dividing by
  // N gives 300 back. The absolute value drops the phase. The range must not be empty.
  return 2.0 * std::abs(sum) / (to - from);
}

struct Width {
  double mid, side;
};

Width widthAt(const std::vector<std::vector<float>>& x, double hz, double rate, int32_t from,
              int32_t to) {
  std::vector<double> m(x[0].size()), s(x[0].size());
  for (size_t i = 0; i < m.size(); ++i) {
    // Halving undoes the mix of narrowTones(): with l = mid + side and r = mid - side, the half
    // sum is mid and the half difference is side.
    m[i] = 0.5 * (double(x[0][i]) + x[1][i]);
    s[i] = 0.5 * (double(x[0][i]) - x[1][i]);
  }
  return {doubleAmplitudeAt(m, hz, rate, from, to), doubleAmplitudeAt(s, hz, rate, from, to)};
}

// Tones in band 1 (40 Hz) and in bands 2 to 5, each with a side a tenth of
// its mid.
constexpr double kTones[] = {40.0, 500.0, 2000.0, 8000.0};

std::vector<std::vector<float>> narrowTones(int32_t length, double rate) {
  std::vector<float> l(length, 0.0f), r(length, 0.0f);
  for (double hz : kTones) {
    const auto mid = sine(length, hz, rate, 3000.0);
    const auto side = sine(length, hz, rate, 300.0, 1.0);
    for (int32_t i = 0; i < length; ++i) {
      l[i] += mid[i] + side[i];
      r[i] += mid[i] - side[i];
    }
  }
  return {l, r};
}

// The five bands fold the classic multiband's ten: band b takes bands 2b-1
// and 2b, their maximum volumes summed and their speeds averaged.
TEST(StereoBoost, BandSettingsFoldTheMultibandsTenBands) {
  ProcessingSettings r;
  float* const vol[10] = {&r.PARAM_MultibandVol1, &r.PARAM_MultibandVol2, &r.PARAM_MultibandVol3,
                          &r.PARAM_MultibandVol4, &r.PARAM_MultibandVol5, &r.PARAM_MultibandVol6,
                          &r.PARAM_MultibandVol7, &r.PARAM_MultibandVol8, &r.PARAM_MultibandVol9,
                          &r.PARAM_MultibandVol10};
  float* const att[10] = {&r.PARAM_MultibandAtt1, &r.PARAM_MultibandAtt2, &r.PARAM_MultibandAtt3,
                          &r.PARAM_MultibandAtt4, &r.PARAM_MultibandAtt5, &r.PARAM_MultibandAtt6,
                          &r.PARAM_MultibandAtt7, &r.PARAM_MultibandAtt8, &r.PARAM_MultibandAtt9,
                          &r.PARAM_MultibandAtt10};
  float* const dec[10] = {&r.PARAM_MultibandDec1, &r.PARAM_MultibandDec2, &r.PARAM_MultibandDec3,
                          &r.PARAM_MultibandDec4, &r.PARAM_MultibandDec5, &r.PARAM_MultibandDec6,
                          &r.PARAM_MultibandDec7, &r.PARAM_MultibandDec8, &r.PARAM_MultibandDec9,
                          &r.PARAM_MultibandDec10};
  // The decays grow with the square, so averaging a pair differs from taking a value midway
  // between its bands. For b = 0 the results are 100 + 200 = 300, (0.01 + 0.02) / 2 = 0.015 and
  // (0.001 + 0.004) / 2 = 0.0025.
  for (int32_t i = 0; i < 10; ++i) {
    storeSetting(*vol[i], 100.0f * float(i + 1));
    storeSetting(*att[i], 0.01f * float(i + 1));
    storeSetting(*dec[i], 0.001f * float(i + 1) * float(i + 1));
  }
  const StereoBoostParams p = readStereoBoostParams(r);
  for (int32_t b = 0; b < 5; ++b) {
    const int32_t lo = 2 * b + 1, hi = 2 * b + 2;  // multiband bands, from 1
    EXPECT_FLOAT_EQ(p.softLimit[b], 100.0f * float(lo + hi)) << b;
    EXPECT_FLOAT_EQ(p.upSpeed[b], 0.5f * 0.01f * float(lo + hi)) << b;
    EXPECT_FLOAT_EQ(p.downSpeed[b], 0.5f * 0.001f * float(lo * lo + hi * hi)) << b;
  }
}

TEST(StereoBoost, RaisesTheSideOfBandsTwoToFiveWithinTheMaximumIncrease) {
  OverlapFixture f;
  StereoBoost boost;
  boost.params = boosting(3.0f);
  const int32_t length = 30 * f.size();
  const auto in = narrowTones(length, f.rate());
  auto out = f.run(
      in, [&](float* rows, int32_t) { boost.run(f.geometry, &f.workspace, f.pool.get(), rows); });
  // The slow speeds need time to settle, so the first twenty frames are left out, and so are the
  // last two at the signal's end.
  const int32_t from = 20 * f.size(), to = length - 2 * f.size();
  for (double hz : kTones) {
    const Width a = widthAt(in, hz, f.rate(), from, to), b = widthAt(out, hz, f.rate(), from, to);
    // Dividing side by mid first cancels a gain common to both. A side going from 0.1 to 0.3 of
    // its mid is a rise of 3, the maximum set above.
    const double raised = dB((b.side / b.mid) / (a.side / a.mid));
    EXPECT_NEAR(dB(b.mid / a.mid), 0.0, 0.1) << hz;  // the mid is kept
    if (hz < 64.0) {
      EXPECT_NEAR(raised, 0.0, 0.1) << hz;  // band 1 is never changed
    } else {
      EXPECT_GT(raised, 1.0) << hz;
      EXPECT_LE(raised, dB(3.0) + 0.1) << hz;
    }
  }
  float before = 0.0f, after = 0.0f;
  boost.readMeters(&before, &after);
  EXPECT_GT(after, before);
}

// The excessive reverb protection: a side raised up to twelvefold (the
// multiplier 4 times the maximum increase 3) lifts each tone's stereo level
// well past 1.175 times the input's; the spectral guard holds it there.
TEST(StereoBoost, ProtectionHoldsEachToneWithinItsHeadroomOverTheInput) {
  for (uint8_t protection : {0, 1}) {
    OverlapFixture f;
    StereoBoost boost;
    boost.params = boosting(3.0f);
    boost.params.multiplier = 4.0f;
    boost.params.protection = protection;
    const int32_t length = 30 * f.size();
    const auto in = narrowTones(length, f.rate());
    auto out = f.run(
        in, [&](float* rows, int32_t) { boost.run(f.geometry, &f.workspace, f.pool.get(), rows); });
    const int32_t from = 20 * f.size(), to = length - 2 * f.size();
    for (double hz : {500.0, 2000.0, 8000.0}) {
      const Width a = widthAt(in, hz, f.rate(), from, to), b = widthAt(out, hz, f.rate(), from, to);
      // Mid and side combine as a root of squares. With mid 1 and side 0.1, a twelvefold side
      // gives sqrt(1 + 1.44) / sqrt(1 + 0.01), about 1.55, which is past the 1.4 expected without
      // protection.
      const double gain = std::hypot(b.mid, b.side) / std::hypot(a.mid, a.side);
      if (protection) {
        // The guard's envelope reaches each bin from half its neighbour's:
        // 500 Hz sits two 187.5 Hz bins from the loud 40 Hz tone and gets
        // more room.
        EXPECT_LE(gain, hz < 1000.0 ? 1.4 : 1.175 * 1.02) << hz;
        EXPECT_GT(b.side / b.mid, 1.5 * a.side / a.mid) << hz;  // still wider
      } else {
        EXPECT_GT(gain, 1.4) << hz;
      }
    }
    // Scratch buffers taken during a run must all be returned, with the protection on or off.
    for (int32_t k = 0; k < kScratchCount; ++k) EXPECT_EQ(f.pool->ss_inuse[k], 0) << k;
  }
}

TEST(StereoBoost, BandsSumToTheInputWithoutSideProcessingAndWithAZeroMultiplierKeptByNeverBelow) {
  for (int32_t variant = 0; variant < 2; ++variant) {
    OverlapFixture f;
    StereoBoost boost;
    boost.params = boosting(3.0f);
    if (variant == 0) boost.params.sideProcessing = 0;
    if (variant == 1) boost.params.multiplier = 0.0f;  // never below the input: S' = S
    const int32_t length = 8 * f.size();
    const auto in = narrowTones(length, f.rate());
    auto out = f.run(
        in, [&](float* rows, int32_t) { boost.run(f.geometry, &f.workspace, f.pool.get(), rows); });
    // Samples are compared directly, so a shift in time or phase would fail too, not just a change
    // of level. The first and last frame lengths are left out.
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = f.size(); i < length - f.size(); ++i)
        ASSERT_NEAR(out[c][i], in[c][i], 0.05) << variant << " at " << i;
  }
}

TEST(StereoBoost, ZeroMaximumIncreaseRemovesTheSideAboveBandOne) {
  OverlapFixture f;
  StereoBoost boost;
  boost.params = boosting(0.0f);
  // The floor that keeps the side in the test above is off here, so the side is free to fall to
  // zero.
  boost.params.neverBelow = 0;
  const int32_t length = 12 * f.size();
  const auto in = narrowTones(length, f.rate());
  auto out = f.run(
      in, [&](float* rows, int32_t) { boost.run(f.geometry, &f.workspace, f.pool.get(), rows); });
  const int32_t from = 4 * f.size(), to = length - 2 * f.size();
  const Width high = widthAt(out, 2000.0, f.rate(), from, to);
  EXPECT_LT(high.side / high.mid, 0.001);
  const Width low = widthAt(out, 40.0, f.rate(), from, to);
  EXPECT_NEAR(low.side / low.mid, 0.1, 0.002);
}

TEST(StereoBoost, BandEdgesFollowRateAndSize) {
  OverlapFixture f;
  StereoBoost boost;
  boost.params = boosting(3.0f);
  boost.run(f.geometry, &f.workspace, f.pool.get(), f.rows.data());
  // A row's first two edges repeat the last two of the row before, so neighbouring bands share one
  // crossover range. Edges stay put in hertz, not in bins: the 44.1 kHz values times 44100 /
  // 48000, cut to whole bins, give these, as 1280 becomes 1176 and 80 becomes 73.5, then 73. The
  // end, 2049, is the same at both rates.
  const int32_t at48[5][4] = {{0, 0, 5, 18},
                              {5, 18, 22, 73},
                              {22, 73, 88, 294},
                              {88, 294, 352, 1176},
                              {352, 1176, 2049, 2049}};
  for (int32_t b = 0; b < 5; ++b)
    for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(boost.edges[b][e], at48[b][e]) << b << "," << e;
  OverlapFixture g(12, 44100.0f);
  // The same block runs again with another geometry, so edges kept from the first run would fail
  // here.
  boost.run(g.geometry, &g.workspace, g.pool.get(), g.rows.data());
  const int32_t at44[5][4] = {{0, 0, 6, 20},
                              {6, 20, 24, 80},
                              {24, 80, 96, 320},
                              {96, 320, 384, 1280},
                              {384, 1280, 2049, 2049}};
  for (int32_t b = 0; b < 5; ++b)
    for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(boost.edges[b][e], at44[b][e]) << b << "," << e;
}

}  // namespace
}  // namespace quillon
