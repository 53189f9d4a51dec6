/*
 * Feeds sines through HighsExciter in overlapped frames and judges it by what the output has
 * beyond the input. The added part is measured per frequency with a Hann-weighted correlation, or
 * the output is compared with the input sample by sample. Settings are made before the run, since
 * the frame callback reads them from the same exciter object.
 */
#include "blocks/bass_treble/highs_exciter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

std::vector<std::vector<float>> excited(OverlapFixture& f, HighsExciter& h,
                                        const std::vector<std::vector<float>>& in) {
  return f.run(in, [&](float* rows, int32_t channels) {
    h.run(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
  });
}

// Hann-weighted amplitude of the component at hz.
double hannAmplitudeAt(const std::vector<double>& x, double hz, double rate, int32_t from,
                       int32_t to) {
  // A sine of amplitude A sums to about A x N / 4 over N samples: half is lost to the window's
  // mean of 0.5, half to the negative frequency. An amplitude of 8000 gives 2000 N, and the factor
  // 4 / N restores 8000.
  std::complex<double> sum = 0.0;
  for (int32_t i = from; i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i - from) / (to - from));
    sum += w * x[i] * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
  }
  return 4.0 * std::abs(sum) / (to - from);
}

std::vector<double> difference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<double> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = double(a[i]) - b[i];
  return d;
}

TEST(HighsExciter, AddsHarmonicsOnlyAboveTheStartFrequency) {
  OverlapFixture f;
  HighsExciter h;
  const int32_t length = 12 * f.size();
  // A 4.5 kHz tone with a 1 kHz one: the exciter hears the first (its input
  // band starts an octave below 3.5 kHz).
  auto x = sine(length, 4500.0, f.rate(), 8000.0);
  const auto low = sine(length, 1000.0, f.rate(), 8000.0);
  for (int32_t i = 0; i < length; ++i) x[i] += low[i];
  const auto out = excited(f, h, {x});
  const int32_t from = 2 * f.size(), to = length - 2 * f.size();
  // The input tones cancel here, so the bound below is 0.8, 80 dB under either tone.
  const auto added = difference(out[0], x);
  // Nothing below the start frequency...
  for (double hz : {1000.0, 2000.0, 3000.0})
    EXPECT_LT(hannAmplitudeAt(added, hz, f.rate(), from, to), 8000.0 * 1e-4) << hz;
  // ... its third harmonic above it.
  EXPECT_GT(hannAmplitudeAt(added, 13500.0, f.rate(), from, to), 50.0);
}

TEST(HighsExciter, StrengthZeroSilenceAndLowToneAddNothing) {
  struct Case {
    const char* name;
    float strength;
    double hz, amplitude;
  };
  // 2500 Hz lies above the input band's start near 1750 Hz, so in the first row only the zero
  // strength keeps harmonics out.
  const Case cases[] = {{"strength 0", 0.0f, 2500.0, 8000.0},
                        {"silence", 1.0f, 2500.0, 0.0},
                        {"below the input band", 1.0f, 300.0, 8000.0}};
  for (const Case& c : cases) {
    // A new fixture and exciter per case keep overlap state from leaking into the next.
    OverlapFixture f;
    HighsExciter h;
    h.settings.strength = c.strength;
    const int32_t length = 8 * f.size();
    const auto x = sine(length, c.hz, f.rate(), c.amplitude);
    const auto out = excited(f, h, {x, x});
    for (int32_t i = f.size(); i < length - f.size(); ++i)
      ASSERT_NEAR(out[0][i], x[i], 0.05f) << c.name << " at " << i;
  }
}

TEST(HighsExciter, SwapAddsTheHarmonicsOfTheLeftToTheRight) {
  OverlapFixture f;
  HighsExciter h;
  h.settings.swapChannels = 1;
  const int32_t length = 12 * f.size();
  const auto x = sine(length, 2500.0, f.rate(), 8000.0);
  // With a silent right input, whatever appears there comes from the left.
  const std::vector<float> silent(length, 0.0f);
  const auto out = excited(f, h, {x, silent});
  const int32_t from = 2 * f.size(), to = length - 2 * f.size();
  for (int32_t i = from; i < to; ++i) ASSERT_NEAR(out[0][i], x[i], 0.05f) << i;
  EXPECT_GT(rms(out[1], from, to), 1.0);
}

}  // namespace
}  // namespace quillon
