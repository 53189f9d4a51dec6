#include "processing/display/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "processing/display/old_samples.h"

namespace quillon {

namespace {

struct AnalyzerFixture {
  float* work;
  AnalyzerFixture() {
    createFftSetups();
    work = allocWorkBuffer();
  }
  ~AnalyzerFixture() {
    alignedFree(work);
    releaseFftSetups();
  }
};

}  // namespace

TEST(SpectrumAnalyzer, SetOrderOnlyActsOnAChange) {
  AnalyzerFixture f;
  SpectrumAnalyzer a(f.work);
  EXPECT_EQ(a.order, 11);
  a.counters[2] = 5;
  a.setOrder(11);
  EXPECT_EQ(a.counters[2], 5);
  a.setOrder(13);
  EXPECT_EQ(a.edgeLength, 4096);
  EXPECT_EQ(a.counters[2], 0);
  SpectrumAnalyzer half(f.work, 1);
  half.setOrder(13);
  EXPECT_EQ(half.edgeLength, 2048);
}

TEST(SpectrumAnalyzer, SilenceGivesMinusOffset) {
  AnalyzerFixture f;
  SpectrumAnalyzer a(f.work);
  OldSamples tap;
  tap.initRate(nullptr, 48000, false);
  tap.effectiveRate = 48000.0f;
  std::vector<float> work(8194), bands(kSpectrumBands, 0.0f);
  a.processBlock(0, tap, work.data(), 0.0f, 84.0f, bands.data());
  for (float b : bands) EXPECT_FLOAT_EQ(b, -84.0f);
}

// A 1 kHz tone at 48 kHz lands in the band centred near 1 kHz
// (11.71875 x 2^(k/3) Hz: k = 19 is 937.5 Hz, k = 20 is 1,181 Hz), on a
// tap with its own rate and on one that keeps rate 0 (the multiband
// stages' taps) and names the rate it is written at for the analysis.
TEST(SpectrumAnalyzer, ToneLandsInItsBand) {
  struct Case {
    float effectiveRate, analysisRate;
  };
  for (const Case& c : {Case{48000.0f, 0.0f}, Case{0.0f, 48000.0f}}) {
    SCOPED_TRACE(c.effectiveRate);
    AnalyzerFixture f;
    SpectrumAnalyzer a(f.work);
    OldSamples tap;
    tap.initRate(nullptr, 48000, false);
    tap.effectiveRate = c.effectiveRate;
    tap.analysisRate = c.analysisRate;
    std::vector<float> tone(20000);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = 10000.0f * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0);
    tap.write(tone.data(), 20000, 0);
    tap.publishPosition(0);
    tap.refreshView(3, 0.0f);
    std::vector<float> work(8194), bands(kSpectrumBands, 0.0f);
    a.processBlock(3, tap, work.data(), 0.01f, 0.0f, bands.data());
    int loudest = 0;
    for (int k = 1; k < kSpectrumBands; ++k) {
      if (bands[k] > bands[loudest]) loudest = k;
    }
    EXPECT_TRUE(loudest == 19 || loudest == 20) << loudest;
    EXPECT_LT(bands[5], bands[loudest] - 20.0f);
    EXPECT_EQ(tap.slotTable.load()->readers[6].load(), 0);  // reader left its slot
  }
}

// A frame with a tone on the first channel and silence on the second: the
// left spectrum peaks at the tone's bin, the right one stays empty.
TEST(SpectrumAnalyzer, TransformFrameGivesBothSpectra) {
  AnalyzerFixture f;
  SpectrumAnalyzer a(f.work);  // order 11: 2,048 points
  const int n = 2048;
  for (int i = 0; i < n; ++i) {
    a.frameBuffer[4 * i] = 1000.0f * static_cast<float>(std::sin(2.0 * M_PI * 64.0 * i / n));
    a.frameBuffer[4 * i + 2] = 0.0f;
  }
  a.transformFrame();
  EXPECT_EQ(a.spectrumReady[0], 1);
  auto magnitude = [&](int k, int channel) {
    return std::hypot(a.frameBuffer[4 * k + 2 * channel], a.frameBuffer[4 * k + 2 * channel + 1]);
  };
  EXPECT_GT(magnitude(64, 0), 100.0 * magnitude(200, 0));
  EXPECT_EQ(magnitude(64, 1), 0.0);
}

}  // namespace quillon
