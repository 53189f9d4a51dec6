// A steady low tone through the final clipper as stage FC meets it: the
// chain's frames, cut under its output window, carry at their ends a little
// of their neighbours' filtering (which the neighbours take out again), so
// the engines run on frames whose tone is far under every clip level. What
// they do to such a frame must not change from frame to frame: a gain or a
// filter that differs between frames modulates the tone at the frame rate.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "blocks/clip/clipper_settings.h"
#include "clip_runner.h"
#include "clip_signals.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clipper_record_copy.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace clip_test {
namespace {

// 15 frame advances of 2,048 hold 64 periods of 100 Hz: the signal, the
// frame grid and the output are periodic over it, and 100 Hz and 100 Hz
// +- 48000 / 2048 are bins 64, 49 and 79 of its transform.
constexpr int32_t kHop = 2048, kFrame = 4096, kPeriod = 15 * kHop;
constexpr double kToneHz = 100.0;
constexpr int32_t kToneBin = 64, kLowerBin = 49, kUpperBin = 79;
// The tone as the factory chain brings a -20 dBFS 100 Hz tone to stage FC
// (-12.2 dBFS), and the part of it its frames carry at their ends (the
// chain's frames held 34 to 60 there against a tone of 8,100 to 12,200).
constexpr double kToneLevel = 8054.0, kEndPart = 40.0;
constexpr int32_t kEndSpan = 64;

// |bin k| of x's transform, in double.
double binMagnitude(const std::vector<double>& x, int32_t k) {
  std::complex<double> s = 0.0;
  const double n = double(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    s += x[i] * std::polar(1.0, -2.0 * M_PI * double(k) * double(i) / n);
  return std::abs(s) * 2.0 / n;
}

TEST(ClipperSteadyTone, NoSidebandsAtTheFrameRate) {
  installEngineDrivers(true);
  // The settings the record starts with, as the factory sound leaves them.
  const auto record = std::make_unique<ProcessingSettings>();
  ClipperSettings live;
  fillBuiltInClipperSettings(&live);
  live.design.count = FilterDesign::kPoints;
  int32_t curveCount = -1;
  copyClipperSettings(*record, &live, &curveCount);
  ClipRunner runner(12, &live);
  runner.useChainWindows();
  const float* Wo = runner.window.data();
  auto tone = [](int64_t t) {
    return std::sin(2.0 * M_PI * kToneHz * double(t % kPeriod) / kRate);
  };
  // The end part of the frame starting at s: at its first and last
  // kEndSpan samples; the frames before and after it carry the same
  // samples with the opposite sign in their middles, so the frames still
  // add up to the tone alone.
  auto endPart = [&](int64_t s, int32_t i) {
    const bool atEnds = i < kEndSpan || i >= kFrame - kEndSpan;
    const bool neighbours = i >= kHop - kEndSpan && i < kHop + kEndSpan;
    return atEnds ? kEndPart * tone(s + i) : neighbours ? -kEndPart * tone(s + i) : 0.0;
  };
  std::vector<double> in(kPeriod, 0.0), out(kPeriod, 0.0);
  int32_t processed = 0;
  // Three rounds of the period, the last one read: the engines' running
  // state has settled.
  for (int32_t round = 0; round < 3; ++round) {
    for (int32_t s = 0; s < kPeriod; s += kHop) {
      for (int32_t i = 0; i < kFrame; ++i) {
        const float v = float(kToneLevel * tone(s + i) * Wo[i] + endPart(s, i));
        runner.rows[i] = runner.rows[kChannelRowStride + i] = v;
        if (round == 2) in[(s + i) % kPeriod] += v;
      }
      FinalClipperCall call;
      call.records = runner.records;
      call.geometry = &runner.geometry;
      call.inA = call.inB = call.out = runner.rows.data();
      call.channelCount = 2;
      call.simpleMode = 1;
      call.lossyEnable = 1;
      runner.clipper->process(call);
      if (round == 2) {
        processed += runner.clipper->lastPasses[0] > 0 ? 1 : 0;
        for (int32_t i = 0; i < kFrame; ++i) out[(s + i) % kPeriod] += runner.rows[i];
      }
    }
  }
  installEngineDrivers(false);
  // The engines ran on every frame (their ends pass the ceiling under the
  // window), and the frames in add up to the tone.
  EXPECT_EQ(processed, kPeriod / kHop);
  const double inTone = binMagnitude(in, kToneBin);
  EXPECT_NEAR(inTone, kToneLevel, 0.01);
  EXPECT_LT(std::max(binMagnitude(in, kLowerBin), binMagnitude(in, kUpperBin)) / inTone, 1e-6);
  const double outTone = binMagnitude(out, kToneBin);
  const double pair =
      std::max(binMagnitude(out, kLowerBin), binMagnitude(out, kUpperBin)) / outTone;
  std::printf("tone %+.3f dB, frame-rate pair %.1f dB\n", 20.0 * std::log10(outTone / inTone),
              20.0 * std::log10(pair));
  // The tone keeps its level, and its frame-rate pair stays under -70 dB
  // (-75.4, 0.03 dB down; -47.6 and 0.12 dB down when the low band's second
  // fall took the tone in every frame; what is left comes from the clamps
  // of the frames' ends).
  EXPECT_NEAR(20.0 * std::log10(outTone / inTone), 0.0, 0.05);
  EXPECT_LT(20.0 * std::log10(pair), -70.0);
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
