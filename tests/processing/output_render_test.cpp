#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "output_render_fixture.h"
#include "processing/output/encoder_feed.h"
#include "processing/transmitter_test.h"
#include "processing_helpers.h"
#include "runtime/block_order.h"

namespace quillon {

namespace {

struct RenderFixture : OutputRenderFixture {
  // A tone of `cycles` per block of n samples on both channels.
  void tone(int32_t n, double cycles, float amplitude) {
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < n; ++i) {
        in[c * kPreparedStride + i] =
            static_cast<float>(amplitude * std::sin(2 * kPi * cycles * i / n + c));
      }
    }
  }
};

double maxError(const float* y, int32_t n, double cycles, double amplitude, double phase) {
  double e = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    e = std::max(e, std::fabs(y[i] - amplitude * std::sin(2 * kPi * cycles * i / n + phase)));
  }
  return e;
}

}  // namespace

TEST(OutputRender, SameSizeWithUnityGainIsACopy) {
  RenderFixture f;
  const FrameGeometry g0 = outputGeometry(4096, 12, 48000.0f);
  f.tone(4096, 37.0, 12000.0f);
  OutputPathJob j = f.job(&g0, &g0);
  j.out2 = f.out2.data();
  renderOutputPath(j);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 4096; ++i) {
      ASSERT_EQ(f.out[c * kChannelStride + i], f.in[c * kPreparedStride + i]) << i;
      ASSERT_EQ(f.out2[c * kChannelStride + i], f.in[c * kPreparedStride + i]) << i;
    }
  }
}

// Conversion to other output sizes keeps the tone's cycles per block and
// the block's amplitude (the chain works at the input's level): on the
// programme paths, and on the FM path at four times the rate when no
// composite is built there (the programme then leaves as it is, at 192 kHz
// as at 48 kHz).
TEST(OutputRender, ResizesToOtherFrameSizes) {
  struct Case {
    int32_t n, order, m, targetOrder;
    float gain;
    bool composite;
  };
  const Case cases[] = {{4096, 12, 6272, -1, 1.0f, false},
                        {4096, 12, 16384, 14, 1.0f, false},
                        {2048, 11, 6272, -1, 0.5f, false},
                        {4096, 12, 2352, -1, 1.0f, false},
                        {4096, 12, 16384, 14, 1.0f, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.m);
    RenderFixture f;
    const FrameGeometry g0 = outputGeometry(k.n, k.order, 48000.0f);
    FrameGeometry t = outputGeometry(k.m, k.targetOrder, 48000.0f);
    f.tone(k.n, 21.0, 16000.0f);
    OutputPathJob j = f.job(&g0, &t);
    j.gain = k.gain;
    j.powerOfTwo = k.composite;
    renderOutputPath(j);
    const double amplitude = 16000.0 * k.gain;
    EXPECT_LT(maxError(f.out.data(), k.m, 21.0, amplitude, 0.0), amplitude * 1e-4);
    EXPECT_LT(maxError(f.out.data() + kChannelStride, k.m, 21.0, amplitude, 1.0), amplitude * 1e-4);
  }
}

TEST(OutputRender, OneChannelLeavesTheSecondAlone) {
  RenderFixture f;
  const FrameGeometry g0 = outputGeometry(4096, 12, 48000.0f);
  const FrameGeometry t = outputGeometry(6272, -1, 48000.0f);
  f.tone(4096, 5.0, 1000.0f);
  f.out[kChannelStride + 10] = 7.0f;
  OutputPathJob j = f.job(&g0, &t);
  j.channels = 1;
  renderOutputPath(j);
  EXPECT_EQ(f.out[kChannelStride + 10], 7.0f);
  EXPECT_LT(maxError(f.out.data(), 6272, 5.0, 1000.0, 0.0), 0.1);
}

// The calibration multiplies each tone by the factor of its frequency:
// volume as a gain, phase in half cycles.
TEST(OutputRender, CalibrationAppliesVolumeAndPhasePerPoint) {
  struct Case {
    int32_t point;  // the tone sits on this calibration point
    float volume, phase;
  };
  const Case cases[] = {{7, 1.0f, 0.0f}, {7, 0.5f, 0.0f}, {9, 1.0f, 1.0f}, {12, 2.0f, 0.5f}};
  const float rate = 192000.0f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.point);
    RenderFixture f;
    const FrameGeometry g0 = outputGeometry(4096, 12, rate);
    TransmitterTestSettings s;
    for (float& v : s.volume) v = 1.0f;
    s.volume[k.point] = k.volume;
    s.phase[k.point] = k.phase;
    TransmitterTest test;
    test.settings = &s;
    // A whole number of cycles on the point's own bin.
    const double cycles = std::floor(kCalibrationPointHz[k.point] * 4096 / rate);
    f.tone(4096, cycles, 8000.0f);
    OutputPathJob j = f.job(&g0, &g0);
    j.out2 = f.out2.data();
    j.calibration = true;
    j.test = &test;
    renderOutputPath(j);
    const double a = 8000.0 * k.volume;
    EXPECT_LT(maxError(f.out2.data(), 4096, cycles, a, kPi * k.phase), 8000.0 * 2e-3);
    EXPECT_LT(maxError(f.out.data(), 4096, cycles, 8000.0, 0.0), 0.05);  // out keeps the block
  }
}

TEST(OutputRender, CalibrationInterpolatesBetweenPoints) {
  const float rate = 192000.0f;
  std::vector<float> spectrum(16384 + 2, 1.0f);
  float volume[20], phase[20] = {};
  for (float& v : volume) v = 1.0f;
  volume[10] = 0.0f;  // 10,240 Hz; point 11 (19,000 Hz) stays at 1
  applyCalibrationCurve(spectrum.data(), 16384, rate, volume, phase);
  const int32_t b10 = static_cast<int32_t>(kCalibrationPointHz[10] * 16384 / rate);
  const int32_t b11 = static_cast<int32_t>(kCalibrationPointHz[11] * 16384 / rate);
  const int32_t mid = (b10 + b11) / 2;
  EXPECT_NEAR(spectrum[2 * b10], 0.0f, 1e-6f);
  EXPECT_NEAR(spectrum[2 * mid], static_cast<float>(mid - b10) / (b11 - b10), 1e-5f);
  EXPECT_EQ(spectrum[1], 0.0f);  // the bin at half the size is cleared
}

TEST(OutputRender, OutputFilterCutsHighsAndKeepsLows) {
  const float rate = 192000.0f;
  const int32_t settings[1] = {2};
  for (double hz : {100.0, 15000.0}) {
    SCOPED_TRACE(hz);
    RenderFixture f;
    FrameGeometry g3 = outputGeometry(4096, 12, rate);
    HighsRcFilter filter(HighsRcFilter::kDeemphasis, settings);
    filter.rcMode = 1;
    filter.rcMicroseconds = 50.0f;
    const double cycles = std::round(hz * 4096 / rate);
    f.tone(4096, cycles, 10000.0f);
    OutputPathJob j = f.job(&g3, &g3);
    j.outputFilters = true;
    j.filterA = &filter;
    renderOutputPath(j);
    const double w = 2 * kPi * cycles * rate / 4096 * 50e-6;
    const double gain = 1.0 / std::sqrt(1.0 + w * w);
    double peak = 0.0;
    for (int32_t i = 0; i < 4096; ++i) peak = std::max(peak, std::fabs(double(f.out[i])));
    EXPECT_NEAR(peak / 10000.0, gain, 2e-3);
  }
}

namespace {

// Records its call, checks that the encoder had this block already, and
// turns the channels upside down so that its result can be recognised.
struct RecordingBuilder : CompositeBuilder {
  const EncoderInputRing* ring = nullptr;
  int32_t calls = 0, mode = 0, n = 0;
  float *x0 = nullptr, *x1 = nullptr;
  bool flag = false;
  uint64_t fedBefore = 0;
  const BlockOrder* hookAtBuild = nullptr;
  bool process(int32_t m, float* a, float* b, int32_t count, bool f) override {
    ++calls;
    hookAtBuild = blockOrderHook.order.load();
    mode = m;
    x0 = a;
    x1 = b;
    n = count;
    flag = f;
    fedBefore = ring->written.load();
    for (int32_t i = 0; i < 4 * count; ++i) {
      a[i] = -a[i];
      if (b != a) b[i] = -b[i];
    }
    return true;
  }
};

// The FM path's composite step: a 4,096-point block brought to four times
// the rate, fed to the encoder, then built into the composite.
struct CompositeCase {
  RenderFixture f;
  FrameGeometry g0 = outputGeometry(4096, 12, 48000.0f);
  FrameGeometry g3 = outputGeometry(16384, 14, 192000.0f);
  EncoderInputRing ring;
  EncoderFeed feed{4096};
  OutputPathJob job(int32_t channels, CompositeBuilder* composite) {
    f.tone(4096, 21.0, 16000.0f);
    OutputPathJob j = f.job(&g0, &g3);
    j.g3 = &g3;
    j.powerOfTwo = true;
    j.channels = channels;
    feed.ring = &ring;
    j.encoder = &feed;
    j.composite = composite;
    j.compositeFlag = true;
    return j;
  }
};

}  // namespace

// The composite object runs once per block on the composite path, after
// the encoder feed, on the whole frame (a one-channel path hands channel 0
// twice), and its result is what the path delivers: the composite (channel
// 0) from the chain's composite scale, where full deviation is 16,384, to
// the device's, where it is 32,768; the other channel as it was. The
// builder sees the programme at the interpolation's N0 / M (a quarter),
// which the path without a composite takes back.
TEST(OutputRender, CompositeBuilderRunsAfterTheEncoderFeed) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    CompositeCase plain, built;
    renderOutputPath(plain.job(channels, nullptr));
    RecordingBuilder builder;
    builder.ring = &built.ring;
    renderOutputPath(built.job(channels, &builder));
    EXPECT_EQ(builder.calls, 1);
    EXPECT_EQ(builder.mode, kCompositeWholeFrame);
    EXPECT_EQ(builder.n, 4096);
    EXPECT_TRUE(builder.flag);
    EXPECT_EQ(builder.x0, built.f.out.data());
    EXPECT_EQ(builder.x1, built.f.out.data() + (channels == 2 ? kChannelStride : 0));
    EXPECT_EQ(builder.fedBefore, 4u * 2048u);
    for (int32_t c = 0; c < channels; ++c) {
      const float scale = c == 0 ? 2.0f * 0.25f : 0.25f;
      for (int32_t i = 0; i < 16384; ++i) {
        ASSERT_EQ(built.f.out[c * kChannelStride + i], -scale * plain.f.out[c * kChannelStride + i])
            << c << " " << i;
      }
    }
  }
}

// The transmitter test signal replaces the composite on the same scale: a
// "Sine" test tone leaves at full deviation (32,767 of 32,768) on every
// channel, with or without a composite built before it.
TEST(OutputRender, TestSignalLeavesAtFullDeviation) {
  for (bool withBuilder : {false, true}) {
    SCOPED_TRACE(withBuilder);
    CompositeCase c;
    std::vector<float> ones(16384, 1.0f);
    WindowSet windows{};
    windows.first = ones.data();
    c.g3.windows = &windows;
    TransmitterTestSettings settings;
    settings.signalOn = true;
    settings.signalType = 0;
    settings.signalFrequency = 1000.0f;
    TransmitterTest test;
    test.settings = &settings;
    RecordingBuilder builder;
    builder.ring = &c.ring;
    OutputPathJob j = c.job(2, withBuilder ? &builder : nullptr);
    j.test = &test;
    renderOutputPath(j);
    for (int32_t ch = 0; ch < 2; ++ch) {
      double peak = 0.0;
      for (int32_t i = 0; i < 16384; ++i)
        peak = std::max(peak, std::fabs(double(c.f.out[ch * kChannelStride + i])));
      EXPECT_NEAR(peak, 32767.0, 32767.0 * 1e-4) << ch;
    }
  }
}

// The composite object holds the path's block order while the encoder is
// fed and has it cleared when it builds the composite: the build must not
// wait on the order a second time (the block's feed already passed it).
TEST(OutputRender, CompositeBuildRunsWithItsBlockOrderHookCleared) {
  CompositeCase c;
  BlockOrder order(8);
  RecordingBuilder builder;
  builder.ring = &c.ring;
  builder.blockOrderHook.order.store(&order);
  OutputPathJob j = c.job(2, &builder);
  j.order = &order;
  j.slot = 0;
  renderOutputPath(j);
  EXPECT_EQ(builder.calls, 1);
  EXPECT_EQ(builder.hookAtBuild, nullptr);
  EXPECT_EQ(builder.fedBefore, 4u * 2048u);
  EXPECT_EQ(order.marks[order.threadSlot[0]][0].load(), 98);  // the feed's exit mark
}

// The pass-through base leaves the composite as the conversion made it,
// bit for bit; a path that is no composite path never calls the builder.
TEST(OutputRender, PassThroughCompositeIsBitIdentical) {
  CompositeCase plain, passed;
  CompositeBuilder passThrough;
  renderOutputPath(plain.job(2, nullptr));
  renderOutputPath(passed.job(2, &passThrough));
  EXPECT_EQ(
      std::memcmp(plain.f.out.data(), passed.f.out.data(), sizeof(float) * plain.f.out.size()), 0);

  CompositeCase programme;
  RecordingBuilder builder;
  builder.ring = &programme.ring;
  OutputPathJob j = programme.job(2, &builder);
  j.powerOfTwo = false;
  renderOutputPath(j);
  EXPECT_EQ(builder.calls, 0);
}

}  // namespace quillon
