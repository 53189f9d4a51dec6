#include "blocks/dynamics/noise_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "block_fixture.h"

namespace quillon {
namespace {

void gateOn(ProcessingSettings& s, float level, bool difference) {
  storeSetting(s.PARAM_NoiseEnabled, uint8_t{1});
  storeSetting(s.PARAM_NoiseDiff, uint8_t(difference ? 1 : 0));
  storeSetting(s.PARAM_NoiseLevel, level);
  float* const bands[] = {&s.PARAM_NoiseGate_Band1, &s.PARAM_NoiseGate_Band2,
                          &s.PARAM_NoiseGate_Band3, &s.PARAM_NoiseGate_Band4,
                          &s.PARAM_NoiseGate_Band5, &s.PARAM_NoiseGate_Band6,
                          &s.PARAM_NoiseGate_Band7};
  for (float* b : bands) storeSetting(*b, 1.0f);
}

Stereo add(const Stereo& a, const Stereo& b) {
  Stereo s(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    s.l[i] = a.l[i] + b.l[i];
    s.r[i] = a.r[i] + b.r[i];
  }
  return s;
}

// For any frame, the removed noise (difference listening) and the cleaned
// output add up to the input.
TEST(NoiseGate, DifferenceAndNormalOutputAddUpToTheInput) {
  BlockFixture f(12, 2048);
  const Stereo in = add(tone(4096, 900.0, 2000.0, 48000.0), whiteNoise(4096, 60.0, 7));
  Stereo outputs[2];
  for (int32_t diff = 0; diff < 2; ++diff) {
    NoiseGate gate(NoiseGate::Instance::kFrontEnd);
    gate.bindSettings(f.settings.get());
    gateOn(*f.settings, 1.0f, diff != 0);
    StageCall c = f.call();
    outputs[diff] = f.run(in, [&] { gate.process(c); });
    // One frame only: compare the frame as the stage left it.
    outputs[diff] = Stereo(4096);
    for (int32_t i = 0; i < 4096; ++i) {
      outputs[diff].l[i] = f.rows[i];
      outputs[diff].r[i] = f.rows[kChannelRowStride + i];
    }
  }
  const float* wo = f.windows.Wo;
  for (int32_t i = 0; i < 4096; ++i) {
    ASSERT_NEAR(outputs[0].l[i] + outputs[1].l[i], wo[i] * in.l[i], 1e-2) << i;
    ASSERT_NEAR(outputs[0].r[i] + outputs[1].r[i], wo[i] * in.r[i], 1e-2) << i;
  }
}

// Noise 60 dB below full scale loses at least 10 dB away from a tone; the
// tone keeps its level within 0.5 dB. Both ways of adding up the bands: the
// sum of their spectra each kept to its own band (the start values: hard
// clipping, raised-cosine fades), and the plain sum of the band signals
// (every band gated, fade shape 0). Gated without clipping, noise at the
// band's level keeps about t / (|s| + t) of itself, so it drops less there.
TEST(NoiseGate, RemovesLowNoiseAndKeepsTheTone) {
  const struct {
    float rate;
    bool plainSum;
    double minDrop;  // dB
  } cases[] = {{44100.0f, false, 10.0}, {48000.0f, false, 10.0}, {48000.0f, true, 4.0}};
  for (const auto& k : cases) {
    const float rate = k.rate;
    BlockFixture f(12, 2048, rate);
    NoiseGate gate(NoiseGate::Instance::kFrontEnd);
    gate.bindSettings(f.settings.get());
    gateOn(*f.settings, 1.0f, false);
    if (k.plainSum) gate.working.hardClipping = gate.working.fadeShape = 0;
    const double noiseRms = 32768.0 * std::pow(10.0, -60.0 / 20.0);
    const Stereo noise = whiteNoise(40 * 4096, noiseRms, 3);
    const Stereo in = add(tone(40 * 4096, 1000.0, 3277.0, rate), noise);
    StageCall c = f.call();
    const Stereo out = f.run(in, [&] { gate.process(c); });
    const size_t from = 16 * 4096;
    const auto pin = powerSpectrum(in.l, from, 15);
    const auto pout = powerSpectrum(out.l, from, 15);
    for (auto [lo, hi] :
         {std::pair{3000.0, 6000.0}, std::pair{8000.0, 16000.0}, std::pair{100.0, 400.0}}) {
      const double drop =
          10.0 * std::log10(bandPower(pin, rate, lo, hi) / bandPower(pout, rate, lo, hi));
      EXPECT_GT(drop, k.minDrop) << rate << " " << lo << " " << k.plainSum;
    }
    const double toneIn = bandPower(pin, rate, 980.0, 1020.0);
    const double toneOut = bandPower(pout, rate, 980.0, 1020.0);
    EXPECT_NEAR(10.0 * std::log10(toneOut / toneIn), 0.0, 0.5) << rate << k.plainSum;
    EXPECT_EQ(gate.hasRun.load(), 1);
  }
}

// Amplitude of `hz` in x[from, to) at `rate`, through a four-term
// Blackman-Harris window (side lobes under -92 dB): a sideband tens of
// hertz from a tone is read clear of the tone.
double windowedAmplitude(const std::vector<float>& x, size_t from, size_t to, double hz,
                         double rate) {
  const double n = static_cast<double>(to - from);
  std::complex<double> sum = 0.0;
  double weights = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double u = 2.0 * M_PI * static_cast<double>(i - from) / n;
    const double w =
        0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    sum += w * double(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / rate);
    weights += w;
  }
  return 2.0 * std::abs(sum) / weights;
}

// A steady tone far over the band levels, at both rates, in the clipping
// form (the start values): the frames' noises add up to a steady noise, so
// the tone carries no pair of sidebands at the frame rate (rate / 2,048).
// A limit of 0.2 + 0.8 times the window clipped the middle of each frame
// but let its ends go whole into the noise: a pair about 50 dB down.
TEST(NoiseGate, ASteadyToneCarriesNoRippleAtTheFrameRate) {
  for (const float rate : {44100.0f, 48000.0f}) {
    BlockFixture f(12, 2048, rate);
    NoiseGate gate(NoiseGate::Instance::kFrontEnd);
    gate.bindSettings(f.settings.get());
    gateOn(*f.settings, 1.0f, false);
    StageCall c = f.call();
    const Stereo out = f.run(tone(40 * 4096, 1000.0, 3277.0, rate), [&] { gate.process(c); });
    const size_t from = 8 * 4096, to = 36 * 4096;
    const double hop = rate / 2048.0;
    const double carrier = windowedAmplitude(out.l, from, to, 1000.0, rate);
    for (const double side : {1000.0 - hop, 1000.0 + hop}) {
      const double db =
          20.0 * std::log10(windowedAmplitude(out.l, from, to, side, rate) / carrier + 1e-30);
      EXPECT_LT(db, -80.0) << rate << " Hz, sideband at " << side << " Hz";
    }
  }
}

// The analysis low-pass: what the gate cannot see above it is left alone,
// while the noise below it is still removed.
TEST(NoiseGate, AnalysisLowpassLeavesTheNoiseAboveIt) {
  const float rate = 48000.0f;
  BlockFixture f(12, 2048, rate);
  NoiseGate gate(NoiseGate::Instance::kFrontEnd);
  gate.bindSettings(f.settings.get());
  gateOn(*f.settings, 1.0f, false);
  gate.working.lowpassOn = 1;
  gate.working.lowpassHz = 4000.0f;
  const double noiseRms = 32768.0 * std::pow(10.0, -60.0 / 20.0);
  const Stereo in = whiteNoise(40 * 4096, noiseRms, 5);
  StageCall c = f.call();
  const Stereo out = f.run(in, [&] { gate.process(c); });
  const size_t from = 16 * 4096;
  const auto pin = powerSpectrum(in.l, from, 15);
  const auto pout = powerSpectrum(out.l, from, 15);
  auto drop = [&](double lo, double hi) {
    return 10.0 * std::log10(bandPower(pin, rate, lo, hi) / bandPower(pout, rate, lo, hi));
  };
  EXPECT_GT(drop(100.0, 3000.0), 10.0);
  EXPECT_NEAR(drop(8000.0, 16000.0), 0.0, 0.5);
}

// The band layout: fixed frequencies in bins of the frame's transform.
TEST(NoiseGate, BandEdgesFollowTheRateAndSize) {
  struct Case {
    float rate;
    int32_t order;
    int32_t band;
    int32_t edges[4];
  };
  const Case cases[] = {
      {44100.0f, 11, 0, {0, 0, 17, 28}},
      {44100.0f, 11, 6, {563, 921, 1025, 1025}},
      {48000.0f, 11, 0, {0, 0, 16, 26}},
      {48000.0f, 12, 1, {32, 52, 64, 105}},
  };
  for (const Case& k : cases) {
    BlockFixture f(k.order, 1 << (k.order - 1), k.rate);
    NoiseGate gate(NoiseGate::Instance::kFrontEnd);
    gate.bindSettings(f.settings.get());
    gateOn(*f.settings, 1.0f, false);
    StageCall c = f.call();
    gate.process(c);
    for (int32_t e = 0; e < 4; ++e)
      EXPECT_EQ(gate.bandEdges(k.band)[e], k.edges[e]) << k.rate << " " << k.band << " " << e;
  }
}

// The WENA gate's levels are ten times the front end's for the same value;
// every level is at least 0.1.
TEST(NoiseGate, BandLevelsFromTheSettings) {
  ProcessingSettings s;
  storeSetting(s.PARAM_NoiseLevel, 2.0f);
  storeSetting(s.PARAM_NoiseGate_Band3, 0.5f);
  storeSetting(s.PARAM_NoiseGate_Band6, 0.0f);
  storeSetting(s.PARAM_wena_NoiseLevel, 0.0f);
  float front[7], wena[7];
  NoiseGate(NoiseGate::Instance::kFrontEnd).bandLevels(s, front);
  NoiseGate(NoiseGate::Instance::kWena).bandLevels(s, wena);
  EXPECT_FLOAT_EQ(front[2], 2.0f * 40.96f * 0.5f);
  EXPECT_FLOAT_EQ(front[0], 2.0f * 40.96f);  // band factor 1 in a fresh record
  EXPECT_FLOAT_EQ(front[5], 0.1f);
  EXPECT_FLOAT_EQ(wena[4], 0.1f);
  storeSetting(s.PARAM_wena_NoiseLevel, 1.0f);
  NoiseGate(NoiseGate::Instance::kWena).bandLevels(s, wena);
  // The WENA gate has no band factors: one level in every band.
  for (int32_t b = 0; b < 7; ++b) EXPECT_FLOAT_EQ(wena[b], 409.6f) << b;
}

// Hard clipping spreads a band's noise beyond its range; with the linear
// fades the resynthesis keeps all of it inside the band, 3/4, 1/2 and 1/4 of
// it in the three bins beside each edge and nothing further out. One band
// alone carries programme in each case (tones in its flat part, outside the
// neighbours' ranges), so the removed noise there is that band's clipped
// signal, computed in double in the test. At 4,096 points and 48 kHz, bin
// trunc(4,096 f / 48,000): band 1 covers bins 0..51 (620.15625 Hz), band 2
// bins 32..104 (378.984375 to 1,240.3125 Hz) with its flat part 52..63.
TEST(NoiseGate, ClippedNoiseStaysWithinItsBandAndTapers) {
  const struct {
    int32_t band, first, end;  // band, its first bin, one past its last bin
    std::vector<int32_t> tones;
  } cases[] = {{0, 0, 52, {6, 11, 17, 23, 29}}, {1, 32, 105, {53, 55, 58, 61}}};
  const int32_t n = 4096;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    BlockFixture f(12, 2048);
    NoiseGate gate(NoiseGate::Instance::kFrontEnd);
    gate.working.fadeShape = 0;
    gate.working.clipLimit[0] = 1.5f;  // band 1 hard-clipped like the others
    const float levels[NoiseGate::kBands] = {1000.0f, 1000.0f, 1000.0f, 1000.0f,
                                             1000.0f, 1000.0f, 1000.0f};
    std::vector<float> rows(2 * kChannelRowStride, 0.0f);
    for (int32_t i = 0; i < n; ++i) {
      double x = 0.0;
      for (int32_t b : c.tones) x += 3000.0 * std::cos(2.0 * M_PI * b * i / n + b);
      rows[i] = static_cast<float>(x);
      rows[kChannelRowStride + i] = static_cast<float>(-0.8 * x);
    }
    std::vector<double> clipped(n);
    const float* wo = f.windows.Wo;
    for (int32_t i = 0; i < n; ++i) {
      const double limit = 1.5 * 1000.0 * (1.2 * wo[i]);
      clipped[i] = std::clamp(double(rows[i]), -limit, limit);
    }
    gate.gate(f.geometry, rows.data(), levels, false, f.workspace.work);
    ASSERT_EQ(gate.bandEdges(c.band)[0], c.first);
    ASSERT_EQ(gate.bandEdges(c.band)[3], c.end);
    auto bin = [&](auto&& x, int32_t k) {
      std::complex<double> sum = 0.0;
      for (int32_t i = 0; i < n; ++i)
        sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * k * i / n);
      return sum;
    };
    // (bin, share kept): inside near both edges, the tapers, beyond them.
    std::vector<std::pair<int32_t, double>> bins = {
        {c.end - 12, 1.0}, {c.end - 1, 1.0}, {c.end, 0.75},   {c.end + 1, 0.5},
        {c.end + 2, 0.25}, {c.end + 3, 0.0}, {c.end + 4, 0.0}};
    if (c.first > 0) {
      for (auto [k, share] :
           {std::pair{c.first, 1.0}, std::pair{c.first + 6, 1.0}, std::pair{c.first - 1, 0.75},
            std::pair{c.first - 2, 0.5}, std::pair{c.first - 3, 0.25}, std::pair{c.first - 4, 0.0}})
        bins.emplace_back(k, share);
    }
    for (auto [k, share] : bins) {
      const std::complex<double> reference = bin(clipped, k);
      ASSERT_GT(std::abs(reference), 1e3) << "bin " << k;  // the clipping reaches the bin
      EXPECT_LT(std::abs(bin(rows, k) - share * reference), 0.02 * std::abs(reference))
          << "bin " << k;
    }
  }
}

// The clipping form on vectors gives the bits of the sample-by-sample form:
// noise, peaks and counts, over lengths with and without a tail (of one
// pair, two or three), with the values where an order or a lane rule could
// tell (NaN, infinities, both zeros, subnormals, samples at and next to the
// limit, a window at 0 and -0).
TEST(NoiseGate, ClippingPairsGiveTheBitsOfTheSampleBySampleForm) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float clipLevel = 37.5f;
  const float atLimit = clipLevel * (1.2f * 0.5f);
  const float special[] = {0.0f,
                           -0.0f,
                           nan,
                           -nan,
                           inf,
                           -inf,
                           tiny,
                           -tiny,
                           atLimit,
                           -atLimit,
                           std::nextafter(atLimit, inf),
                           -std::nextafter(atLimit, inf),
                           1e30f,
                           -1e-30f,
                           12.0f,
                           -80.0f};
  const float windows[] = {0.5f, 0.0f, -0.0f, 1.0f, 0.5f, 0.25f, 1e-40f, 0.5f};
  uint32_t seed = 12345;
  auto random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 65536.0f;
  };
  for (int32_t n : {0, 1, 3, 4, 5, 6, 8, 13, 14, 64, 257}) {
    // Patterns: special samples under special window values, random ones
    // under a smooth window, the special samples under the smooth window.
    for (int32_t pattern = 0; pattern < 3; ++pattern) {
      std::vector<float> x(2 * n), v(n);
      for (int32_t i = 0; i < n; ++i) {
        v[i] = pattern == 0 ? windows[i % 8] : 0.5f + 0.5f * std::sin(0.1f * float(i));
        for (int32_t c = 0; c < 2; ++c)
          x[2 * i + c] = pattern != 1 ? special[(2 * i + c + n) % 16] : random();
      }
      std::vector<float> want(2 * n), got(2 * n, 7.0f);
      float wantPeak[2] = {0.0f, 0.0f}, gotPeak[2] = {0.0f, 0.0f};
      int32_t wantCount[2] = {0, 0}, gotCount[2] = {0, 0};
      for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < 2; ++c)
          clipSample(x[2 * i + c], v[i], clipLevel, &want[2 * i + c], wantPeak[c], wantCount[c]);
      clipBandPairs(x.data(), got.data(), v.data(), n, clipLevel, gotPeak, gotCount);
      for (int32_t i = 0; i < 2 * n; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
            << "n " << n << " pattern " << pattern << " value " << i << " of " << x[i];
      for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(std::bit_cast<uint32_t>(gotPeak[c]), std::bit_cast<uint32_t>(wantPeak[c]))
            << "n " << n << " pattern " << pattern << " channel " << c;
        EXPECT_EQ(gotCount[c], wantCount[c]) << "n " << n << " pattern " << pattern;
      }
      // What the form is: a clipped sample's noise sits at the limit with
      // its sign; the others pass as they are.
      for (int32_t i = 0; i < n && pattern == 1; ++i) {
        const double limit = double(clipLevel * (1.2f * v[i]));
        for (int32_t c = 0; c < 2; ++c) {
          const double s = x[2 * i + c];
          const double expected = std::fabs(s) > limit ? std::copysign(limit, s) : s;
          EXPECT_NEAR(got[2 * i + c], expected, 1e-5 * limit);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillon
