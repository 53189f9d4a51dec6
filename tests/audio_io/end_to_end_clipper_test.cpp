// The whole program with the "Transparent" preset over its first start
// (the final limiter only; composite clipping off, so engine F clips at
// stage FC in simple mode, ceiling 0.98 of full scale; no level stage in
// front to take the drive away): what leaves the Normal output peaks at
// most at that ceiling, and reaches it, on hot programme; programme under
// the ceiling passes at its own level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "support/hosted_program.h"

namespace quillon {

namespace {

// Pink-like programme: 240 tones spaced evenly in log frequency from 40 Hz
// to 15 kHz, amplitude falling as 1/sqrt(f), random phases, stereo with
// different phases, the tones under 250 Hz raised by `bassDb`; scaled to
// the given sample peak.
std::vector<float> programme(int64_t frames, double peak, double bassDb = 0.0) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
  std::vector<double> x(2 * frames, 0.0);
  for (int32_t k = 0; k < 240; ++k) {
    const double f = 40.0 * std::pow(15000.0 / 40.0, k / 239.0);
    const double a = (f < 250.0 ? std::pow(10.0, bassDb / 20.0) : 1.0) / std::sqrt(f);
    const double p0 = phase(random), p1 = phase(random);
    const double w = 2.0 * M_PI * f / PluginHost::kRate;
    for (int64_t i = 0; i < frames; ++i) {
      x[2 * i] += a * std::sin(w * double(i) + p0);
      x[2 * i + 1] += a * std::sin(w * double(i) + p1);
    }
  }
  double top = 0.0;
  for (double v : x) top = std::max(top, std::fabs(v));
  std::vector<float> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = float(peak * x[i] / top);
  return out;
}

// Energy above `hz` against the total, in dB, of channel 0 of an
// interleaved stretch: Hann-windowed 4,096-point DFTs (in double) of eight
// blocks.
double splatterDb(const std::vector<float>& x, size_t from, double hz) {
  constexpr int32_t kN = 4096;
  std::vector<double> block(kN), c(kN), s(kN);
  for (int32_t i = 0; i < kN; ++i) {
    c[i] = std::cos(2.0 * M_PI * i / kN);
    s[i] = std::sin(2.0 * M_PI * i / kN);
  }
  double above = 1e-30, total = 1e-30;
  for (int32_t b = 0; b < 8; ++b) {
    for (int32_t i = 0; i < kN; ++i)
      block[i] = x[from + 2 * (size_t(b) * kN + i)] * (0.5 - 0.5 * c[i]);
    for (int32_t k = 1; k <= kN / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int32_t i = 0, j = 0; i < kN; ++i, j = (j + k) & (kN - 1)) {
        re += block[i] * c[j];
        im -= block[i] * s[j];
      }
      const double e = re * re + im * im;
      total += e;
      if (k * double(PluginHost::kRate) / kN > hz) above += e;
    }
  }
  return 10.0 * std::log10(above / total);
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / double(to - from));
}

// The Normal output of `in` (interleaved stereo) through the program with
// "Transparent" loaded over its first start and composite clipping off;
// empty when the program did not run it through.
std::vector<float> throughTheClipper(const std::vector<float>& in) {
  HostedProgram hosted;
  ProgramFixture& program = hosted.program;
  std::vector<float> taken;
  if (hosted.start()) {
    program.setValue(PARAM_composite_clipper_on, 0);
    PluginHost host;
    if (!host.connect(program, kNormalOutput)) {
      ADD_FAILURE() << host.error;
    } else if (!host.exchange(in, 300.0)) {
      ADD_FAILURE() << host.error;
    } else {
      taken = std::move(host.taken);
    }
  }
  hosted.stop();
  return taken;
}

}  // namespace

TEST(EndToEnd, ProgrammeTenDecibelsHotLeavesAtTheClipperCeiling) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const double drive = std::pow(10.0, 10.0 / 20.0);
  const int64_t frames = 12 * PluginHost::kRate;
  const std::vector<float> in = programme(frames, drive);
  const std::vector<float> taken = throughTheClipper(in);
  ASSERT_FALSE(taken.empty());
  const size_t end = taken.size();
  ASSERT_GT(end, size_t(2 * 6 * PluginHost::kRate));
  // The last four seconds (the outputs fade in first).
  const size_t from = end - 2 * 4 * PluginHost::kRate;
  float peak = 0.0f;
  for (size_t i = from; i < end; ++i) peak = std::max(peak, std::fabs(taken[i]));
  const double ceiling = 0.98;
  const double peakDb = 20.0 * std::log10(peak / ceiling);
  // The programme turned down to the ceiling by its peak.
  const double scaledDb = 20.0 * std::log10(rms(in, 0, in.size()) * ceiling / drive);
  const double outDb = 20.0 * std::log10(rms(taken, from, end));
  RecordProperty("peak_over_ceiling_db", std::to_string(peakDb));
  RecordProperty("gain_over_scaled_db", std::to_string(outDb - scaledDb));
  const double splatter = splatterDb(taken, from, 16000.0);
  RecordProperty("splatter_db", std::to_string(splatter));
  // A hard clip of the same programme at the ceiling, for comparison.
  std::vector<float> hard(in);
  for (float& v : hard) v = std::clamp(v, -float(ceiling), float(ceiling));
  const double hardSplatter = splatterDb(hard, 0, 16000.0);
  RecordProperty("hard_clip_splatter_db", std::to_string(hardSplatter));
  // At the ceiling: the clipped frames add up to at most it (a hundredth
  // of a dB for rounding) and reach it within 1 dB.
  EXPECT_LE(peakDb, 0.01);
  EXPECT_GT(peakDb, -1.0);
  EXPECT_GT(outDb - scaledDb, 3.0);
  EXPECT_LT(splatter, -45.0);
  EXPECT_GT(hardSplatter, splatter + 20.0);
}

// One run, segment after segment after 11 s of silence (a first start fades
// the outputs in over 10 s; its end marks where the programme starts): a tone under the ceiling,
// which passes at its own level (a clipper that sets to work on it takes decibels off), then pink
// and bass-heavy programme driven 6 and 20 dB over full scale, whose peaks the clipped frames hold
// at the ceiling and reach.
TEST(EndToEnd, TheClipperHoldsItsCeilingAndLeavesAudioUnderIt) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  constexpr int64_t kRate = PluginHost::kRate, kSegment = 3 * kRate;
  struct Segment {
    const char* name;
    std::vector<float> signal;
    bool underTheCeiling;
  };
  std::vector<float> tone(2 * kSegment);
  for (int64_t i = 0; i < kSegment; ++i)
    tone[2 * i] = tone[2 * i + 1] = float(0.9 * std::sin(2.0 * M_PI * 997.0 * double(i) / kRate));
  const double sixDb = std::pow(10.0, 6.0 / 20.0), twentyDb = 10.0;
  const Segment segments[] = {{"tone at 0.9", tone, true},
                              {"pink +6 dB", programme(kSegment, sixDb), false},
                              {"pink +20 dB", programme(kSegment, twentyDb), false},
                              {"bass-heavy +6 dB", programme(kSegment, sixDb, 10.0), false},
                              {"bass-heavy +20 dB", programme(kSegment, twentyDb, 10.0), false}};
  std::vector<float> in(2 * 11 * kRate, 0.0f);
  for (const Segment& s : segments) in.insert(in.end(), s.signal.begin(), s.signal.end());
  // The exchange ends a latency short of the input's end.
  in.resize(in.size() + 2 * 2 * kRate, 0.0f);
  const std::vector<float> out = throughTheClipper(in);
  ASSERT_FALSE(out.empty());
  size_t onset = 0;
  while (onset < out.size() && std::fabs(out[onset]) < 1e-3f) ++onset;
  onset -= onset % 2;
  ASSERT_LT(onset, out.size()) << "no programme came back";
  const double ceiling = 0.98;
  for (size_t k = 0; k < std::size(segments); ++k) {
    const Segment& s = segments[k];
    // The segment's settled part, from half a second on, and its input.
    const size_t from = size_t(2 * (kRate / 2)), to = size_t(2 * (kSegment - kRate / 10));
    const size_t at = onset + 2 * k * size_t(kSegment);
    ASSERT_LE(at + to, out.size()) << s.name;
    float peak = 0.0f;
    for (size_t i = at + from; i < at + to; ++i) peak = std::max(peak, std::fabs(out[i]));
    const double peakDb = 20.0 * std::log10(peak / ceiling);
    EXPECT_LE(peakDb, 0.01) << s.name;
    if (s.underTheCeiling) {
      const double levelDb =
          20.0 * std::log10(rms(out, at + from, at + to) / rms(s.signal, from, to));
      EXPECT_NEAR(levelDb, 0.0, 0.05) << s.name;
    } else {
      EXPECT_GT(peakDb, -1.0) << s.name;
    }
  }
}

}  // namespace quillon
