/*
 * Runs noise and tones through the block and judges what it adds as output minus input, measured
 * as mean power in a frequency range. runBrilliance passes whole signals through the fixture and
 * meanBandPower turns a stretch of the result into one number, so two settings can be compared by
 * their ratio. Sample-exact checks and the low-pass gains skip this route and work on a single
 * frame. Each run gets a newly built block, so no state passes from one setting to the next.
 */
#include "blocks/bass_treble/brilliance_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "overlap_fixture.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

// Mean power per Hz of x over [from, from + 65,536) between lo and hi, from
// one long transform (the measuring tool only).
double meanBandPower(OverlapFixture& f, const std::vector<float>& x, int32_t from, double lo,
                     double hi) {
  // The caller must supply at least from + 65,536 samples, since the copy below does not check the
  // length.
  constexpr int32_t m = 65536;
  std::vector<float> s(x.begin() + from, x.begin() + from + m), work(2 * m + 64);
  realFftForward(fftSetupForSize(m), s.data(), s.data(), work.data());
  double sum = 0.0;
  int32_t count = 0;
  // Bins 0 and m / 2 are left out: the transform packs their real values together into the first
  // pair, which is therefore not a complex bin.
  for (int32_t k = 1; k < m / 2; ++k) {
    const double hz = double(k) * f.rate() / m;
    // The range is half open, so two ranges that meet at a frequency share no bin.
    if (hz < lo || hz >= hi) continue;
    sum += double(s[2 * k]) * s[2 * k] + double(s[2 * k + 1]) * s[2 * k + 1];
    ++count;
  }
  // Dividing by the number of bins makes ranges of different widths comparable; a range without
  // bins gives 0 instead of a division by zero.
  return sum / std::max(count, 1);
}

std::vector<std::vector<float>> runBrilliance(OverlapFixture& f, BrillianceBlock& block,
                                              const std::vector<std::vector<float>>& in) {
  // The block works in place on the rows, and the fixture's toggle is handed on by address so that
  // it carries over from frame to frame.
  return f.run(in, [&](float* rows, int32_t channels) {
    block.run(f.geometry, &f.workspace, f.pool.get(), nullptr, rows, channels, &f.toggle);
  });
}

TEST(BrillianceBlock, AddsHighsOnlyBetweenItsHighpassAndItsStopFrequency) {
  OverlapFixture f;
  auto block = std::make_unique<BrillianceBlock>(false);
  const int32_t length = 24 * f.size();
  const auto x = gaussianNoise(length, 1, 2000.0f);
  const auto out = runBrilliance(f, *block, {x, gaussianNoise(length, 2, 2000.0f)});
  std::vector<float> added(length);
  // The difference is only the added part if the programme comes back at its own position and
  // level, so a delay or gain error in the frame path would show up here too.
  for (int32_t i = 0; i < length; ++i) added[i] = out[0][i] - x[i];
  // Measuring starts two frame lengths in, away from the beginning of the signal; the 24 frame
  // lengths must leave 65,536 samples after that point.
  const int32_t from = 2 * f.size();
  const double input = meanBandPower(f, x, from, 100.0, 20000.0);
  // "No effect below" 1.6 kHz, "no brilliance above" 5 kHz (the limit's
  // ramp ends at 7.5 kHz).
  const double inside = meanBandPower(f, added, from, 2500.0, 5000.0);
  // These are power ratios: the highs must lie less than 30 dB under the input, and the ranges
  // outside them more than 40 dB under the highs.
  EXPECT_GT(inside, 1e-3 * input);
  EXPECT_LT(meanBandPower(f, added, from, 50.0, 1200.0), 1e-4 * inside);
  EXPECT_LT(meanBandPower(f, added, from, 8000.0, 23000.0), 1e-4 * inside);
}

TEST(BrillianceBlock, ZeroStrengthAndSilenceAddNothing) {
  for (bool silent : {false, true}) {
    OverlapFixture f;
    auto block = std::make_unique<BrillianceBlock>(false);
    // The two cases are kept apart: noise at strength 0, then a zero frame at the default
    // strength.
    if (!silent) block->settings.effectStrength = 0.0f;
    const int32_t n = f.size();
    std::vector<float> frame(2 * kChannelRowStride, 0.0f);
    if (!silent) {
      const auto a = gaussianNoise(n, 3, 2000.0f), b = gaussianNoise(n, 4, 2000.0f);
      for (int32_t i = 0; i < n; ++i) {
        frame[i] = f.windows.Wo[i] * a[i];
        frame[kChannelRowStride + i] = f.windows.Wo[i] * b[i];
      }
    }
    // The block overwrites the rows, so the frame is kept as the reference for the comparison,
    // which is exact and leaves no room for even rounding differences.
    std::copy(frame.begin(), frame.end(), f.rows.begin());
    block->run(f.geometry, &f.workspace, f.pool.get(), nullptr, f.rows.data(), 2, &f.toggle);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(f.rows[c * kChannelRowStride + i], frame[c * kChannelRowStride + i])
            << silent << " " << c << " " << i;
  }
}

TEST(BrillianceBlock, EffectStrengthScalesTheAddedHighs) {
  OverlapFixture f;
  const int32_t length = 24 * f.size();
  const auto x = gaussianNoise(length, 5, 2000.0f);
  double power[2];
  for (int32_t k = 0; k < 2; ++k) {
    auto block = std::make_unique<BrillianceBlock>(false);
    block->settings.effectStrength = k ? 0.25f : 1.0f;
    const auto out = runBrilliance(f, *block, {x});
    std::vector<float> added(length);
    for (int32_t i = 0; i < length; ++i) added[i] = out[0][i] - x[i];
    power[k] = meanBandPower(f, added, 2 * f.size(), 1600.0, 7500.0);
  }
  // The strength scales amplitude, so 0.25 gives 1/16 of the power, a change of about -12.04 dB.
  EXPECT_NEAR(10.0 * std::log10(power[1] / power[0]), 20.0 * std::log10(0.25), 0.01);
}

// "Prevent boosting already audible sounds": the highs made from an 8 kHz
// tone land at 4 kHz. Where the programme already carries a louder 4 kHz
// tone, filter strength 1 takes them away there; where it carries nothing
// at 4 kHz, the strength leaves them alone.
TEST(BrillianceBlock, FilterStrengthKeepsHighsOffWhatIsAlreadyAudible) {
  OverlapFixture f;
  const int32_t length = 24 * f.size();
  for (bool audible : {false, true}) {
    std::vector<float> x(length);
    for (int32_t i = 0; i < length; ++i) {
      const double t = double(i) / f.rate();
      x[i] = float(4000.0 * std::sin(2.0 * M_PI * 8000.0 * t) +
                   (audible ? 4000.0 * std::sin(2.0 * M_PI * 4000.0 * t + 0.3) : 0.0));
    }
    double power[2];
    for (int32_t k = 0; k < 2; ++k) {
      auto block = std::make_unique<BrillianceBlock>(false);
      block->settings.filterStrength = k ? 1.0f : 0.0f;
      const auto out = runBrilliance(f, *block, {x});
      std::vector<float> added(length);
      // Subtracting x also removes the programme's own 4 kHz tone, so the narrow range below holds
      // only what the block made there.
      for (int32_t i = 0; i < length; ++i) added[i] = out[0][i] - x[i];
      power[k] = meanBandPower(f, added, 2 * f.size(), 3950.0, 4050.0);
    }
    // Without highs at strength 0 the ratio below would say nothing, so their presence is required
    // first.
    ASSERT_GT(power[0], 1e-4 * 4000.0 * 4000.0 * 65536.0) << audible;  // highs were made
    const double change = 10.0 * std::log10(power[1] / power[0]);
    if (audible) {
      EXPECT_LT(change, -20.0);
    } else {
      EXPECT_NEAR(change, 0.0, 1.0);
    }
  }
}

// The AM low-pass: with the chain's band limit at it, only the added highs
// stop there; with the early low-pass (limit flag clear) the whole channel.
TEST(BrillianceBlock, AmLowpassLimitsTheHighsOrTheWholeChannel) {
  for (uint8_t limit : {1, 0}) {
    OverlapFixture f;
    auto block = std::make_unique<BrillianceBlock>(true);
    const int32_t length = 24 * f.size();
    const auto x = gaussianNoise(length, 6, 2000.0f);
    block->amLimit = limit;
    block->amLowpass = 3000.0f;
    const auto out = runBrilliance(f, *block, {x});
    std::vector<float> added(length);
    for (int32_t i = 0; i < length; ++i) added[i] = out[0][i] - x[i];
    const int32_t from = 2 * f.size();
    // The range starts above 4.5 kHz, where the highs' ramp ends, so neither branch measures
    // inside the slope.
    const double programme = meanBandPower(f, x, from, 5000.0, 20000.0);
    if (limit) {
      // The highs end at 1.5 x 3 kHz; the programme above is untouched.
      EXPECT_LT(meanBandPower(f, added, from, 5000.0, 20000.0), 1e-6 * programme);
      // Highs must still exist below the cutoff, or the check above would also pass for a block
      // that adds nothing.
      EXPECT_GT(meanBandPower(f, added, from, 2000.0, 3000.0), 1e-4 * programme);
    } else {
      // (what the frames' overlap leaves of the cut is 50 dB under)
      EXPECT_LT(meanBandPower(f, out[0], from, 5000.0, 20000.0), 1e-5 * programme);
      // The cut must leave the lows alone: their power stays within 1 percent of the input's.
      EXPECT_NEAR(
          meanBandPower(f, out[0], from, 200.0, 1000.0) / meanBandPower(f, x, from, 200.0, 1000.0),
          1.0, 0.01);
    }
  }
}

TEST(BrillianceBlock, LowpassFallsLinearlyToZeroAtOneAndAHalfTimesTheCutoff) {
  OverlapFixture f;
  auto block = std::make_unique<BrillianceBlock>(false);
  const int32_t n = f.size();
  // Unit bins: a cosine at each probe bin, measured back by its own DFT.
  const double cutoff = 4800.0;  // bin 409.6 -> 409
  struct Probe {
    int32_t bin;
    double gain;
  };
  // The gain is 1 up to bin 409 and then drops by 2 / 409 a bin: bin 450 gives 1 - 82 / 409, about
  // 0.80, and bin 550 about 0.31. The line reaches zero at 613.5, so 614 is the first silent bin.
  const Probe probes[] = {
      {100, 1.0}, {408, 1.0}, {409, 1.0}, {450, 1.0 - 41 * 2.0 / 409}, {550, 1.0 - 141 * 2.0 / 409},
      {614, 0.0}, {1000, 0.0}};
  for (const Probe& p : probes) {
    std::vector<float> x(n);
    // A whole number of periods fits the frame, so the tone fills one bin and its gain can be read
    // without leakage from neighbours.
    for (int32_t i = 0; i < n; ++i) x[i] = float(1000.0 * std::cos(2.0 * M_PI * p.bin * i / n));
    block->lowpass(&f.workspace, x.data(), n, f.rate(), float(cutoff));
    double c = 0.0;
    for (int32_t i = 0; i < n; ++i) c += x[i] * std::cos(2.0 * M_PI * p.bin * i / n);
    // Over whole periods a cosine of amplitude A sums against itself to A n / 2; 2 / n gives back
    // A, and dividing by the input's 1000 leaves the gain.
    EXPECT_NEAR(2.0 * c / n / 1000.0, std::max(0.0, p.gain), 1e-4) << p.bin;
  }
}

TEST(BrillianceBlock, SettingsComeFromTheirFieldsForBothInstances) {
  auto r = std::make_unique<ProcessingSettings>();
  // Both pointer lists and the list of values read back must keep one order, since they are
  // matched by index alone.
  float* const plain[] = {
      &r->PARAM_HBRIGHTNESS_hpf_start_freq,     &r->PARAM_HBRIGHTNESS_hpf_end_freq,
      &r->PARAM_HBRIGHTNESS_measure_start_freq, &r->PARAM_HBRIGHTNESS_measure_end_freq,
      &r->PARAM_HBRIGHTNESS_filterLevel,        &r->PARAM_HBRIGHTNESS_effectStrength,
      &r->PARAM_HBRIGHTNESS_filterStrength,     &r->PARAM_HBRIGHTNESS_top_stop_freq};
  float* const am[] = {
      &r->PARAM_AMBRIGHTNESS_hpf_start_freq,     &r->PARAM_AMBRIGHTNESS_hpf_end_freq,
      &r->PARAM_AMBRIGHTNESS_measure_start_freq, &r->PARAM_AMBRIGHTNESS_measure_end_freq,
      &r->PARAM_AMBRIGHTNESS_filterLevel,        &r->PARAM_AMBRIGHTNESS_effectStrength,
      &r->PARAM_AMBRIGHTNESS_filterStrength,     &r->PARAM_AMBRIGHTNESS_top_stop_freq};
  for (int32_t k = 0; k < 8; ++k) {
    // The plain fields get 1 to 8 and the others 11 to 18, so a swapped field or a reader using
    // the wrong instance's fields gives a wrong number.
    storeSetting(*plain[k], 1.0f + float(k));
    storeSetting(*am[k], 11.0f + float(k));
  }
  for (int32_t instance = 0; instance < 2; ++instance) {
    const BrillianceSettings s =
        instance ? readAmBrillianceSettings(*r) : readBrillianceSettings(*r);
    const float got[] = {s.hpfStart,        s.hpfEnd,         s.measureStart,   s.measureEnd,
                         s.toneFilterLevel, s.effectStrength, s.filterStrength, s.stopAbove};
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(got[k], (instance ? 11.0f : 1.0f) + float(k)) << k;
    EXPECT_EQ(s.segmentExponent, 8);
  }
}

}  // namespace
}  // namespace quillon
