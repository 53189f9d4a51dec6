#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/fft.h"
#include "processing/block_entry.h"
#include "processing/display/display_context.h"
#include "processing/display/sources.h"
#include "processing/display/spectrum_analyzer.h"
#include "processing/processing_instance.h"
#include "runtime/instance.h"
#include "settings/processing_settings.h"
#include "support/band_level.h"

namespace quillon {

namespace {

constexpr int32_t kEqualiserCurve = 1004;  // the equaliser's curve
constexpr double kToneRate = 48000.0;
constexpr int32_t kBandReadLength = 8192;  // the samples one band read transforms

int32_t loudestBand(const float* bands) {
  return static_cast<int32_t>(std::max_element(bands, bands + kSpectrumBands) - bands);
}

// A processing instance as the program starts it, on one thread, with the
// equaliser switched on: its curve `gainDb` at every point.
struct EqualiserPath {
  explicit EqualiserPath(float gainDb) {
    record->PARAM_equalizer_on = 1;
    float points[FilterDesign::kPoints];
    std::fill(std::begin(points), std::end(points), gainDb);
    record->PARAM_equalizer_peq.publish(points, 1);
    p.settings = record.get();
    p.processingThreads = 0;
    p.startProcessing(false);
    p.prepareChains();
    p.updateSettings(48000.0f);
    rt.common = &p;
  }
  ~EqualiserPath() {
    rt.common = nullptr;
    p.stopPaths();
    p.settings = nullptr;
  }
  // `frames` of a tone of amplitude `a` at `hz` in both channels, going on
  // from what was played before; then view `view` reads up to what the
  // outputs deliver.
  void play(double a, double hz, int32_t view, int64_t frames = 48000) {
    const int32_t chunk = 1000;
    std::vector<float> in(2 * chunk), out(2 * chunk);
    const int channels[4] = {2, 0, 0, 0};
    for (const int64_t end = played + frames; played < end; played += chunk) {
      for (int32_t i = 0; i < chunk; ++i) {
        in[2 * i] = in[2 * i + 1] =
            static_cast<float>(a * std::sin(2 * M_PI * hz * double(played + i) / kToneRate));
      }
      float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
      Modify_samples(rt, sources, out.data(), chunk, channels, 48000);
    }
    p.refreshViewDisplays(view);
  }
  // First: the paths are made and torn down with the transforms' set-ups.
  struct FftSetups {
    FftSetups() { createFftSetups(); }
    ~FftSetups() { releaseFftSetups(); }
  } fftSetups;
  int64_t played = 0;
  std::unique_ptr<ProcessingSettings> record = std::make_unique<ProcessingSettings>();
  InstanceRuntime rt;
  ProcessingInstance p{"/tmp", "/tmp/ql-processing-test/"};
};

// A tone fed through the chain at the centre of band 19 (945 Hz) shows in
// that band of both analyses of the equaliser's curve, each at the level
// the formula gives less the reference the curve display passes: the first
// analysis (the equaliser's input) at the tone's own amplitude, the second
// (its output) 6 dB up, as the curve raises it. Only that curve has them.
TEST(EqualiserAnalysis, AToneShowsInItsBandOfTheEqualisersInputAndOutput) {
  EqualiserPath path(6.0f);
  const double amplitude = 8000.0, hz = 11.71875 * std::pow(2.0, 19.0 / 3.0);
  path.play(amplitude, hz, 0);
  ProcessingDisplaySources sources(path.p);
  CurveAnalyser* input = sources.curveAnalyser(kEqualiserCurve, 0);
  CurveAnalyser* output = sources.curveAnalyser(kEqualiserCurve, 1);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_NE(input, output);
  EXPECT_EQ(sources.curveAnalyser(kEqualiserCurve, 2), nullptr);
  EXPECT_EQ(sources.curveAnalyser(1005, 0), nullptr) << "no other curve has an analysis";
  EXPECT_GT(input->ringLength(), kBandReadLength);

  const float reference = 108.0f - 4.0f * 9.0f;  // a curve of range 9
  float a[kSpectrumBands], b[kSpectrumBands];
  input->readBands(0, 0.0f, reference, a);
  output->readBands(0, 0.0f, reference, b);
  EXPECT_EQ(loudestBand(a), 19);
  EXPECT_EQ(loudestBand(b), 19);
  const double gain = std::pow(10.0, 6.0 / 20.0);
  EXPECT_NEAR(a[19], toneBandLevel(amplitude, hz, 19) - reference, 0.1);
  EXPECT_NEAR(b[19], toneBandLevel(gain * amplitude, hz, 19) - reference, 0.1);
  // An octave away the window's skirts are far down.
  EXPECT_LT(a[13], a[19] - 40.0f);
}

// The window's thread and web workers read bands at the same time, each
// with its own work buffer: every read gives the bits one reader alone
// gets.
TEST(EqualiserAnalysis, ReadersOnSeveralThreadsGetTheSameBands) {
  EqualiserPath path(0.0f);
  path.play(8000.0, 2000.0, 0);
  for (int32_t view = 1; view < 4; ++view) path.p.refreshViewDisplays(view);
  ProcessingDisplaySources sources(path.p);
  CurveAnalyser* output = sources.curveAnalyser(kEqualiserCurve, 1);
  ASSERT_NE(output, nullptr);
  float alone[4][kSpectrumBands];
  for (int32_t view = 0; view < 4; ++view) output->readBands(view, 0.0f, 72.0f, alone[view]);
  int32_t differing[4] = {};
  std::vector<std::thread> readers;
  for (int32_t view = 0; view < 4; ++view) {
    readers.emplace_back([&, view] {
      for (int32_t round = 0; round < 20; ++round) {
        float bands[kSpectrumBands];
        output->readBands(view, 0.0f, 72.0f, bands);
        if (!std::equal(bands, bands + kSpectrumBands, alone[view])) ++differing[view];
      }
    });
  }
  for (std::thread& t : readers) t.join();
  for (int32_t view = 0; view < 4; ++view) {
    EXPECT_EQ(differing[view], 0) << view;
    EXPECT_GT(alone[view][loudestBand(alone[view])], 0.0f) << view;
  }
}

}  // namespace

}  // namespace quillon
