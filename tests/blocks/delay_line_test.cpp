// The frame delays: a signal cut into overlapping windowed frames, delayed,
// and put back together by overlap-add comes out shifted by whole samples.

#include "blocks/delay_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"

namespace quillon {
namespace {

// Owns the window buffers and a geometry that points at them. `g.windows` holds the address of
// this object's own `set`, and the destructor frees it, so an instance must stay where it was
// built and not be copied.
struct FrameWindows {
  WindowSet set{};
  FrameGeometry g{};
  explicit FrameWindows(int32_t n, int32_t overlap, bool threadKind) {
    std::memset(&set, 0, sizeof set);
    if (threadKind) {
      allocThreadBuffers(&set, false);
    } else {
      allocBlockBuffers(&set, true, 2, false);
    }
    g.windows = &set;
    // The order is the base-2 logarithm of the size, 10 for 1,024, so `n` has to be a power of
    // two.
    g.update(n, overlap, int32_t(std::log2(n)), 48000.0f);
  }
  ~FrameWindows() { freeWindowSet(&set); }
};

// A fixed seed gives the same samples on every run. With values up to 10,000, the error limit of
// 1.0 used below is one part in ten thousand of the peak.
std::vector<float> uniformNoise(int32_t len, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-10000.0f, 10000.0f);
  std::vector<float> v(len);
  for (float& x : v) x = d(gen);
  return v;
}

// Runs two channels through frames: each frame windowed with the output
// window on the way in (as the chain does), processed, overlap-added with
// the blend window.
template <typename Process>
void runDelayFrames(const FrameGeometry& g, const std::vector<float>& in0,
                    const std::vector<float>& in1, std::vector<float>& out0,
                    std::vector<float>& out1, Process process) {
  // Both inputs must be equally long, as only the first one's length is read. Samples after the
  // last whole frame stay 0 in the outputs: 48,000 samples with an advance of 768 are covered up
  // to 47,872.
  const int32_t len = int32_t(in0.size());
  out0.assign(len, 0.0f);
  out1.assign(len, 0.0f);
  std::vector<float> rows(2 * kChannelRowStride);
  for (int32_t start = 0; start + g.size <= len; start += g.advance) {
    for (int32_t i = 0; i < g.size; ++i) {
      rows[i] = in0[start + i] * g.windows->Wo[i];
      rows[kChannelRowStride + i] = in1[start + i] * g.windows->Wo[i];
    }
    process(rows.data());
    for (int32_t i = 0; i < g.size; ++i) {
      out0[start + i] += rows[i] * g.windows->Wc[i];
      out1[start + i] += rows[kChannelRowStride + i] * g.windows->Wc[i];
    }
  }
}

// Compares `got[t]` with `in[t - shift]`, so `from` must be at least `shift` or the index turns
// negative.
double maxError(const std::vector<float>& got, const std::vector<float>& in, int32_t shift,
                int32_t from, int32_t to) {
  double e = 0.0;
  for (int32_t t = from; t < to; ++t) e = std::max(e, std::fabs(double(got[t]) - in[t - shift]));
  return e;
}

TEST(DelayLine, DelaysOneChannelByWholeSamplesThroughFrames) {
  struct Case {
    int32_t n, overlap;
    bool threadKind;
    float seconds;
  };
  const Case cases[] = {
      {1024, 256, false, 0.005f},  // second channel, 240 samples
      {1024, 256, true, -0.005f},  // first channel
      {1024, 768, true, 0.005f},   // overlap beyond half a frame
      {512, 128, false, 0.0021f},  // 100.8 -> 100 samples
  };
  for (const Case& c : cases) {
    FrameWindows fr(c.n, c.overlap, c.threadKind);
    auto line = std::make_unique<DelayLine>();
    line->delaySeconds = c.seconds;
    const auto a = uniformNoise(48000, 1), b = uniformNoise(48000, 2);
    std::vector<float> o0, o1;
    runDelayFrames(fr.g, a, b, o0, o1, [&](float* rows) { line->processRows(fr.g, rows); });
    // The product has to stay in float. 0.005f is slightly below 0.005, and in double the product
    // would be 239.999995 and truncate to 239; in float it rounds to 240 first.
    const int32_t f = int32_t(std::fabs(c.seconds) * 48000.0f);
    const bool second = c.seconds > 0.0f;
    // The first samples lack the overlap of earlier frames and the delayed signal has not arrived
    // yet, so checking starts four frames in. It ends well before the last, incomplete overlaps.
    const int32_t from = 4 * c.n, to = 40000;
    EXPECT_LT(maxError(second ? o1 : o0, second ? b : a, f, from, to), 1.0) << c.n << c.seconds;
    // The channel that is not delayed must come through the same windowing with no shift at all.
    EXPECT_LT(maxError(second ? o0 : o1, second ? a : b, 0, from, to), 1.0) << c.n << c.seconds;
  }
}

TEST(DelayLine, LimitAndNaN) {
  // Half a second is 24,000 samples at 48 kHz, which is cut to the limit; the sign does not affect
  // the count.
  EXPECT_EQ(delaySamplesFor(0.5f, 48000.0f, DelayLine::kMaxDelay), 12288);
  EXPECT_EQ(delaySamplesFor(-0.5f, 48000.0f, DelayLine::kMaxDelay), 12288);
  // NaN, infinity and products beyond int32_t cannot be converted to an integer with a defined
  // result, so they need a bounded answer before the cast.
  EXPECT_EQ(delaySamplesFor(std::nanf(""), 48000.0f, DelayLine::kMaxDelay), 0);
  EXPECT_EQ(delaySamplesFor(INFINITY, 48000.0f, OutputDelay::kMaxDelay), 1044480);
  EXPECT_EQ(delaySamplesFor(1e9f, 48000.0f, OutputDelay::kMaxDelay), 1044480);
  EXPECT_EQ(delaySamplesFor(0.005f, 48000.0f, DelayLine::kMaxDelay), 240);
}

TEST(DelayLine, BelowOneSampleLeavesFrameAndRingAlone) {
  FrameWindows fr(1024, 256, false);
  auto line = std::make_unique<DelayLine>();
  line->delaySeconds = 0.005f;
  std::vector<float> rows(2 * kChannelRowStride);
  auto a = uniformNoise(2 * kChannelRowStride, 3);
  rows = a;
  // Puts noise through the line first, so the later comparison is made against a ring in use and
  // not one still at its initial state.
  line->processRows(fr.g, rows.data());
  const int32_t index = line->ringIndex;
  std::vector<float> ring(line->ring, line->ring + DelayLine::kRing);
  line->delaySeconds = 1.0f / 96000.0f;  // half a sample
  rows = a;
  line->processRows(fr.g, rows.data());
  EXPECT_EQ(rows, a);
  EXPECT_EQ(line->ringIndex, index);
  EXPECT_EQ(std::vector<float>(line->ring, line->ring + DelayLine::kRing), ring);
  line->reset();
  EXPECT_EQ(line->ringIndex, 0);
  // No frame can advance by -1, so after a reset this entry matches no real geometry.
  EXPECT_EQ(line->cachedAdvance[0], -1);
  for (int32_t i = 0; i < DelayLine::kRing; ++i) ASSERT_EQ(line->ring[i], 0.0f);
}

TEST(OutputDelay, DelaysBothChannels) {
  FrameWindows fr(1024, 256, false);
  auto delay = std::make_unique<OutputDelay>();
  delay->delaySeconds = 0.25f;  // 12,000 samples
  const auto a = uniformNoise(60000, 4), b = uniformNoise(60000, 5);
  std::vector<float> o0, o1;
  runDelayFrames(fr.g, a, b, o0, o1, [&](float* rows) { delay->processRows(fr.g, rows, 2); });
  // The range starts 4,000 samples after the delayed signal sets in at 12,000, past the build-up
  // of the overlaps.
  EXPECT_LT(maxError(o0, a, 12000, 16000, 58000), 1.0);
  EXPECT_LT(maxError(o1, b, 12000, 16000, 58000), 1.0);
  // After a reset the rings are silent, all of both (not only the part the
  // next frames read): the first frames come out silent.
  delay->reset();
  const float* rings = delay->rings;
  EXPECT_TRUE(std::all_of(rings, rings + 2 * size_t{OutputDelay::kRing},
                          [](float x) { return x == 0.0f; }));
  std::vector<float> rows = uniformNoise(2 * kChannelRowStride, 6);
  delay->processRows(fr.g, rows.data(), 2);
  // The delay is still 12,000 samples, far more than this 1,024-sample frame, so what is read back
  // predates the noise just fed in.
  for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(rows[i], 0.0f);
}

TEST(OutputDelay, ZeroDelayRebuildsAndNoChannelsOnlyAdvance) {
  FrameWindows fr(1024, 256, false);
  auto delay = std::make_unique<OutputDelay>();
  const auto a = uniformNoise(20000, 7), b = uniformNoise(20000, 8);
  std::vector<float> o0, o1;
  runDelayFrames(fr.g, a, b, o0, o1, [&](float* rows) { delay->processRows(fr.g, rows, 2); });
  // The frame's tail is read back before the next frame completes it: its
  // provisional value carries the window blend's small error (1e-3).
  EXPECT_LT(maxError(o0, a, 0, 2048, 18000), 10.0);
  const int32_t index = delay->ringIndex;
  std::vector<float> rows(2 * kChannelRowStride, 5.0f);
  delay->processRows(fr.g, rows.data(), 0);
  // With zero channels the position still moves on by one advance, 1,024 - 256 = 768, wrapped at
  // the ring's length, while the rows keep their values.
  EXPECT_EQ(delay->ringIndex, (index + 768) % OutputDelay::kRing);
  EXPECT_EQ(rows[0], 5.0f);
}

}  // namespace
}  // namespace quillon
