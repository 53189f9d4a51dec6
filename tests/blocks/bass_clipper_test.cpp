#include "blocks/bass_treble/bass_clipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "overlap_fixture.h"
#include "settings/processing_settings.h"
#include "support/double_fft.h"

namespace quillon {
namespace {

TEST(BassClipper, CurvesMeetTheirFigures) {
  struct Case {
    int32_t mode;
    float x, t, deform, expected;
  };
  const Case cases[] = {
      {0, 2500.0f, 1000.0f, 1.0f, 1000.0f},
      {0, -2500.0f, 1000.0f, 1.0f, -1000.0f},
      {0, 700.0f, 1000.0f, 1.0f, 700.0f},
      {1, 1500.0f, 1000.0f, 1.0f, 1000.0f},
      {1, 750.0f, 1000.0f, 1.0f, 687.5f},
      {1, -3000.0f, 1000.0f, 1.0f, -1000.0f},
      {2, 1000.0f, 1000.0f, 1.0f, 841.4710f},
      {2, 1571.0f, 1000.0f, 1.0f, 1000.0f},
      {2, -5000.0f, 1000.0f, 1.0f, -1000.0f},
      {3, 1000.0f, 1000.0f, 1.0f, 666.6667f},
      {3, 1e9f, 1000.0f, 1.0f, 2000.0f},
      {3, 0.1f, 1000.0f, 1.5f, 0.15f},       // small-signal slope = deform factor
      {7, 2500.0f, 1000.0f, 1.0f, 1000.0f},  // a mode no setting gives: hard
  };
  for (const Case& c : cases)
    EXPECT_NEAR(bassClipCurve(c.mode, c.x, c.t, c.deform), c.expected,
                1e-4f * std::fabs(c.expected) + 1e-3f)
        << c.mode << " " << c.x;
}

TEST(BassClipper, OvershootSoftnessGivesBackPartOfTheCut) {
  struct Case {
    float softness, x, y, expected;
  };
  const Case cases[] = {
      {1.0f, 3.0f, 1.0f, 1.5f},        // delta -2, r = 0.75: -1.5 kept
      {2.0f, 3.0f, 1.0f, 1.875f},      // (24/32)^2 = 0.5625 of the cut
      {0.5f, 3.0f, 1.0f, 1.2679492f},  // sqrt(0.75) in between
      {2.0f, 500.0f, 500.0f, 500.0f},  // untouched sample
  };
  OverlapFixture f;
  for (const Case& c : cases) {
    auto clipper = std::make_unique<BassClipper>();
    clipper->settings.extraSoftness = c.softness;
    float y = c.y;
    clipper->soften(&c.x, &y, 1);
    EXPECT_NEAR(y, c.expected, 1e-5f) << c.softness;
  }
}

TEST(BassClipper, ValleysBetweenCeilingTouchesFillOnlyWhileTheInputStaysBeyond) {
  for (bool dip : {false, true}) {
    OverlapFixture f(5);
    auto clipper = std::make_unique<BassClipper>();
    clipper->settings.outputFrequency = 24000.0f;  // a flat output response
    clipper->run(f.geometry, &f.workspace, f.pool.get(), f.rows.data(), 1, nullptr);
    const int32_t n = 32;
    std::vector<float> x(n, 0.0f), b(n, 0.0f), z(n, 0.0f), w(n, 1.0f);
    for (int32_t i = 10; i <= 20; ++i) x[i] = 2.0f;
    z[10] = z[20] = 1.0f;
    for (int32_t i = 11; i < 20; ++i) {
      z[i] = 0.5f;
      b[i] = 0.8f;
    }
    b[12] = 0.4f;  // below z: stays
    if (dip) x[15] = 0.5f;
    const std::vector<float> before = b;
    clipper->reduceValleys(&f.workspace, x.data(), b.data(), z.data(), n, w.data(), 1.0f);
    for (int32_t i = 0; i < n; ++i) {
      const bool raised = !dip && i > 10 && i < 20 && i != 12;
      EXPECT_NEAR(b[i], raised ? 0.8f + 4.0f * 0.3f : before[i], 1e-6f) << dip << " " << i;
    }
  }
}

BassClipperSettings plainSettings() {
  BassClipperSettings s;
  s.threshold = 2.0f;
  s.inputFrequency = 150.0f;
  s.inputSlope = 6.0f;
  s.outputFrequency = 150.0f;
  s.outputSlope = 6.0f;
  s.drive = 1.0f;
  return s;
}

TEST(BassClipper, UnclippedWithDriveOneIsTransparentButForTheNyquistBin) {
  OverlapFixture f;
  auto clipper = std::make_unique<BassClipper>();
  clipper->settings = plainSettings();
  // The ceiling follows the output window, which is near 0 at the frame's
  // ends where the filtered band is not: the highest threshold the settings
  // allow (+6 dBFS, 3.3 times the band's largest sample here) clips nothing
  // there either.
  clipper->settings.threshold = 2.0f;
  const int32_t n = f.size();
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 2000.0f);
  std::vector<float> in(2 * kChannelRowStride, 0.0f);
  // Frames reach the block weighted by the output window, which also
  // scales its clip level.
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < n; ++i) in[c * kChannelRowStride + i] = f.windows.Wo[i] * noise(random);
  std::copy(in.begin(), in.end(), f.rows.begin());
  clipper->run(f.geometry, &f.workspace, f.pool.get(), f.rows.data(), 2, &f.toggle);
  // Corners at 150 Hz with 6 dB/octave: both responses at bin k are fi / k.
  const double fi = 150.0 * n / f.rate();
  const double passed = (fi / (n / 2)) * (fi / (n / 2));
  for (int32_t c = 0; c < 2; ++c) {
    const float* s = in.data() + c * kChannelRowStride;
    double nyquist = 0.0;
    for (int32_t i = 0; i < n; ++i) nyquist += (i % 2 ? -1.0 : 1.0) * s[i];
    nyquist /= n;
    double worst = 0.0;
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double expected = s[i] + passed * nyquist * (i % 2 ? -1.0 : 1.0);
      const double e = std::fabs(f.rows[c * kChannelRowStride + i] - expected);
      if (e > worst) worst = e, at = i;
    }
    EXPECT_LT(worst, 0.05) << c << " at " << at;
  }
}

TEST(BassClipper, ResponsesFollowTheirCornersAndSlopes) {
  OverlapFixture f;
  auto clipper = std::make_unique<BassClipper>();
  clipper->settings = plainSettings();
  clipper->settings.outputFrequency = 300.0f;
  clipper->settings.outputSlope = 18.0f;
  clipper->settings.drive = 1.5f;
  clipper->run(f.geometry, &f.workspace, f.pool.get(), f.rows.data(), 1, nullptr);
  const double n = f.size(), fi = 150.0 * n / f.rate(), fo = 300.0 * n / f.rate();
  for (int32_t k : {1, 12, 13, 14, 40, 200, 2048}) {
    const double in = k <= int32_t(fi) ? 1.0 : fi / k;
    const double out = k <= int32_t(fo) ? 1.0 : std::pow(fo / k, 3.0);
    EXPECT_NEAR(clipper->inputResponse()[k], 1.5 * in, 1e-5 * 1.5 * in + 1e-9) << k;
    EXPECT_NEAR(clipper->outputResponse()[k], out, 1e-5 * out + 1e-9) << k;
    EXPECT_NEAR(clipper->complementResponse()[k], 1.0 - in * out, 1e-5) << k;
  }
}

struct ToneResult {
  double peak, bass, third, highs;
};

// A 50 Hz tone at twice the threshold with a 1 kHz tone above it.
ToneResult clipTones(const BassClipperSettings& s) {
  OverlapFixture f;
  auto clipper = std::make_unique<BassClipper>();
  clipper->settings = s;
  const int32_t length = 24 * f.size();
  const float t = s.threshold * 32768.0f;
  std::vector<float> bass = sine(length, 50.0, f.rate(), 2.0 * t);
  std::vector<float> highs = sine(length, 1000.0, f.rate(), 3000.0);
  std::vector<float> x(length);
  for (int32_t i = 0; i < length; ++i) x[i] = bass[i] + highs[i];
  const auto out = f.run({x}, [&](float* rows, int32_t channels) {
    clipper->run(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
  });
  const int32_t from = 4 * f.size(), to = from + 960 * 15;  // 15 periods of 20 ms = 300 ms
  ToneResult r{};
  r.highs = amplitudeAt(out[0], 1000.0, f.rate(), from, to);
  r.bass = amplitudeAt(out[0], 50.0, f.rate(), from, to);
  r.third = amplitudeAt(out[0], 150.0, f.rate(), from, to);
  for (int32_t i = from; i < to; ++i) {
    const double low = out[0][i] - 3000.0 * std::sin(2.0 * M_PI * 1000.0 * i / f.rate());
    r.peak = std::max(r.peak, std::fabs(low) / t);
  }
  return r;
}

TEST(BassClipper, HoldsALoudBassToneNearTheThresholdAndLeavesTheHighs) {
  BassClipperSettings s = plainSettings();
  s.threshold = 0.25f;
  s.inputSlope = 24.0f;
  s.outputFrequency = 200.0f;
  s.outputSlope = 24.0f;
  for (int32_t mode : {0, 1, 2}) {
    s.mode = mode;
    const ToneResult r = clipTones(s);
    // The peaks of the tone at twice the threshold come out near it (the
    // output filter lets some overshoot through), far from twice.
    EXPECT_LT(r.peak, 1.3) << mode;
    EXPECT_GT(r.peak, 0.8) << mode;
    EXPECT_NEAR(dB(r.highs / 3000.0), 0.0, 0.1) << mode;
  }
}

TEST(BassClipper, HarmonicsCleanupRemovesTheThirdHarmonicOfTheClippedTone) {
  BassClipperSettings s = plainSettings();
  s.threshold = 0.25f;
  s.inputSlope = 24.0f;
  s.outputFrequency = 400.0f;
  s.outputSlope = 24.0f;
  const ToneResult raw = clipTones(s);
  // A sine hard-clipped at half its amplitude has a fundamental of 1.2180
  // and a third harmonic of 0.2757 times the ceiling (Fourier series of the
  // clipped wave, summed in double outside this test).
  const double t = 0.25 * 32768.0;
  EXPECT_NEAR(raw.bass / t, 1.2180, 0.03);
  EXPECT_NEAR(raw.third / t, 0.2757, 0.03);
  for (int32_t type : {0, 1}) {
    s.removeHarmonics = 1.0f;
    s.removeType = type;
    for (int32_t h = 3; h <= 19; h += 2) s.harmonicLevels[h] = -80.0f;
    const ToneResult clean = clipTones(s);
    EXPECT_LT(dB(clean.third / raw.third), -20.0) << type;
    // The fundamental is no louder than the unclipped band would be: kept
    // (the second form's renormalisation may lift it).
    EXPECT_GT(clean.bass / raw.bass, 0.95) << type;
    if (type == 0) {
      EXPECT_NEAR(clean.bass / raw.bass, 1.0, 0.05);
    }
    EXPECT_NEAR(dB(clean.highs / 3000.0), 0.0, 0.1) << type;
  }
}

TEST(BassClipper, SettingsComeFromTheirFields) {
  auto r = std::make_unique<ProcessingSettings>();
  float* const floats[] = {&r->PARAM_BASSCLIPPER_threshold,
                           &r->PARAM_BASSCLIPPER_lowpass_freq,
                           &r->PARAM_BASSCLIPPER_lowpass_slope,
                           &r->PARAM_BASSCLIPPER_output_lowpass_freq,
                           &r->PARAM_BASSCLIPPER_output_lowpass_slope,
                           &r->PARAM_BASSCLIPPER_drive,
                           &r->PARAM_BASSCLIPPER_extra_soft_mode,
                           &r->PARAM_BASSCLIPPER_extra_soft_mode_post_clip_level,
                           &r->PARAM_BASSCLIPPER_mode_3_deform_factor,
                           &r->PARAM_BASSCLIPPER_remove_harmonics,
                           &r->PARAM_BASSCLIPPER_remove_all_harmonics_offset};
  for (size_t k = 0; k < std::size(floats); ++k) storeSetting(*floats[k], 1.0f + float(k));
  float* const levels[] = {&r->PARAM_BASSCLIPPER_remove_specific_harmonic_x3,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x5,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x7,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x9,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x11,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x13,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x15,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x17,
                           &r->PARAM_BASSCLIPPER_remove_specific_harmonic_x19};
  for (size_t k = 0; k < std::size(levels); ++k) storeSetting(*levels[k], -1.0f - float(2 * k + 3));
  storeSetting(r->PARAM_BASSCLIPPER_clipper_mode, int32_t{2});
  storeSetting(r->PARAM_BassClipper_Location, int32_t{1});
  storeSetting(r->PARAM_BASSCLIPPER_remove_harmonics_type_experimental, int32_t{0});
  storeSetting(r->PARAM_BASSCLIPPER_reduce_valleys, uint8_t{1});
  storeSetting(r->PARAM_BASSCLIPPER_extra_soft_mode_post_clip_on, uint8_t{1});
  storeSetting(r->PARAM_BASSCLIPPER_bypass_artifact_cleanup_filter, uint8_t{1});
  storeSetting(r->PARAM_BASSCLIPPER_post_clipper_after_harmonics_filter, uint8_t{1});
  const BassClipperSettings s = readBassClipperSettings(*r);
  const float got[] = {s.threshold,   s.inputFrequency,  s.inputSlope,     s.outputFrequency,
                       s.outputSlope, s.drive,           s.extraSoftness,  s.postClipLevel,
                       s.deform,      s.removeHarmonics, s.harmonicsOffset};
  for (size_t k = 0; k < std::size(got); ++k) EXPECT_EQ(got[k], 1.0f + float(k)) << k;
  for (int32_t h = 3; h <= 19; h += 2) EXPECT_EQ(s.harmonicLevels[h], -1.0f - float(h)) << h;
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.location, 1);
  EXPECT_EQ(s.removeType, 0);
  EXPECT_EQ(s.reduceValleys + s.postClip + s.bypassCleanupFilter + s.postClipAfterCleanup, 4);
}

}  // namespace
}  // namespace quillon
namespace quillon {
namespace {

// Power spectrum of x (a power-of-two length) under a Hann window, in
// double precision.
std::vector<double> hannPowerSpectrum(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
  doubleFft(a);
  std::vector<double> p(n / 2);
  for (size_t k = 0; k < n / 2; ++k) p[k] = std::norm(a[k]);
  return p;
}

// Clipping 8 dB deep (bass of eight tones from 40 to 89 Hz peaking at
// -4 dBFS, a threshold of -12 dBFS, the band 100 Hz in and 150 Hz out at
// 24 dB an octave) over noise that stands for the highs, through the
// overlapped frames: what the clipping takes goes back through the output
// low-pass, so above 1.5 kHz the output is the input within -50 dB (-106
// dB; a ceiling at the frames' ends, where the window falls to 0 and the
// band does not, clips there and reads about -35 dB), and at each frame's
// ends the change stays under the clip level times the window (0.75 of it
// at most; the filtered error left to ring out there read 40 times it).
TEST(BassClipper, DeepClippingKeepsItsErrorInTheBand) {
  OverlapFixture f;
  auto clipper = std::make_unique<BassClipper>();
  clipper->settings = plainSettings();
  clipper->settings.inputFrequency = 100.0f;
  clipper->settings.inputSlope = 24.0f;
  clipper->settings.outputFrequency = 150.0f;
  clipper->settings.outputSlope = 24.0f;
  clipper->settings.threshold = 0.25f;
  const int32_t length = 1 << 18;
  const std::vector<float> highs = gaussianNoise(length, 7, 300.0f);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
  double phases[8];
  for (double& p : phases) p = phase(random);
  std::vector<float> in(length);
  for (int32_t i = 0; i < length; ++i) {
    double b = 0.0;
    for (int k = 0; k < 8; ++k)
      b += std::sin(2.0 * M_PI * (40.0 + 7.0 * k) * i / f.rate() + phases[k]);
    in[i] = static_cast<float>(b * 32768.0 / 8.0) + highs[i];
  }
  // At each frame's ends, where the window is about 0, the frame must stay
  // the programme times the window: a later stage clipping against its
  // level times the window (the final clipper) would clip there otherwise.
  // The change at the 256 outermost samples, over the clip level times the
  // window there (plus one step of 16 bits, for the transforms' rounding),
  // at its largest.
  std::vector<float> before(f.rows.size());
  double worstEdge = 0.0;
  const int32_t n = f.size();
  const auto out = f.run({in, in}, [&](float* rows, int32_t channels) {
    std::copy(rows, rows + before.size(), before.begin());
    clipper->run(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
    for (int32_t c = 0; c < channels; ++c)
      for (int32_t k = 0; k < 256; ++k)
        for (const int32_t i : {k, n - 1 - k}) {
          const int32_t at = c * kChannelRowStride + i;
          const double change = std::fabs(double(rows[at]) - before[at]);
          worstEdge = std::max(worstEdge, change / (0.25 * 32768.0 * f.windows.Wo[i] + 1.0));
        }
  });
  std::printf("the change at the frames' ends: %.3g of the clip level there\n", worstEdge);
  EXPECT_LT(worstEdge, 1.0);
  const int32_t from = 2 * f.size(), span = 1 << 17;
  double inPeak = 0.0, outPeak = 0.0;
  std::vector<double> x(span), e(span);
  for (int32_t i = 0; i < span; ++i) {
    x[i] = in[from + i];
    e[i] = double(out[0][from + i]) - in[from + i];
  }
  // It clipped: the bass 8 dB over the threshold comes out about 2 dB over it
  // (the output low-pass rings on the clipped edges).
  for (int32_t i = from; i < from + span; ++i) {
    inPeak = std::max(inPeak, std::fabs(double(in[i]) - highs[i]));
    outPeak = std::max(outPeak, std::fabs(double(out[0][i]) - highs[i]));
  }
  EXPECT_GT(20.0 * std::log10(inPeak / 32768.0), -12.0 + 6.0);
  EXPECT_LT(20.0 * std::log10(outPeak / inPeak), -5.0);
  const std::vector<double> px = hannPowerSpectrum(x), pe = hannPowerSpectrum(e);
  double sx = 0.0, se = 0.0;
  for (int32_t k = static_cast<int32_t>(1500.0 * span / f.rate()); k < span / 2; ++k)
    sx += px[k], se += pe[k];
  const double highsDb = 10.0 * std::log10(se / sx);
  std::printf(
      "8 dB deep: above 1.5 kHz the output against the input %.1f dB; bass in %.2f out %.2f dBFS\n",
      highsDb, 20 * std::log10(inPeak / 32768), 20 * std::log10(outPeak / 32768));
  EXPECT_LT(highsDb, -50.0);
}

}  // namespace
}  // namespace quillon
