#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "blocks/rf_spectrum_analyzer.h"
#include "dsp/frame_geometry.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/display/long_term_level.h"
#include "processing/frame_slots.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"

namespace quillon {

namespace {

struct Delivery {
  int32_t channels, m, total, advance;
  std::vector<float> left, right;
};

struct Sink {
  std::vector<Delivery> got;
  static void write(void* context, int32_t channels, const float* buffer, int32_t m, int32_t total,
                    int32_t advance) {
    Delivery d{channels, m, total, advance, {}, {}};
    d.left.assign(buffer, buffer + total);
    d.right.assign(buffer + kChannelStride, buffer + kChannelStride + total);
    static_cast<Sink*>(context)->got.push_back(std::move(d));
  }
};

// A normal path with its rings filled by hand: ring k holds k + 1 + frame
// index / 1000 on the left and the negative on the right; the input ring A
// holds 5,000 + frame index.
struct Stage {
  std::unique_ptr<FrameWork> fw = std::make_unique<FrameWork>(false);
  std::unique_ptr<CollectThread> path = std::make_unique<CollectThread>(nullptr, false);
  ProcessingThread* t;
  Sink main, second;
  FrameGeometry g4{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  WindowSet tailSet{};
  std::vector<float> tail = std::vector<float>(4096, 3.0f);

  Stage() {
    path->frameWork.store(fw.get());
    path->sink = OutputSink{&Sink::write, &main};
    path->secondSink = OutputSink{&Sink::write, &second};
    t = path->thread(0);
    t->geometry[kG2].update(4096, 2048, 12, 48000.0f);
    g4.update(4096, 2048, 12, 192000.0f);
    tailSet.tailTable = tail.data();
    for (int32_t k = 0; k < kOutputRings; ++k) {
      for (int32_t i = 0; i < path->ringFrames; ++i) {
        path->outputRings[k][2 * i] = static_cast<float>(k + 1) + i / 1000.0f;
        path->outputRings[k][2 * i + 1] = -path->outputRings[k][2 * i];
      }
      path->ringNew[k] = 2048;
      t->results[k] = 100 * k;
    }
    for (int32_t i = 0; i < path->ringFrames; ++i)
      path->ringA[2 * i] = path->ringA[2 * i + 1] = 5000.0f + i;
  }
  ~Stage() {
    path->stop();
    fw->stopChains();
  }
  void deliver(CollectRoute r, int32_t channels = 2, int32_t blockRead = 7) {
    path->deliverOutputs(t, r, CollectThread::CollectedBlock{channels, 0, blockRead, false});
  }
};

}  // namespace

// A stretch of a ring staged from starts that run across its end, onto it
// and short of it, one and two channels, a gain of 1 and another; the ring
// holds subnormals, zeros of both signs, infinities and a NaN with a
// payload: each staged value is gain times its ring value, bit for bit,
// and a one-channel stage leaves the second row alone.
TEST(CollectOutput, StagedRingStretchesAreTheGainTimesEachFrame) {
  Stage s;
  const int32_t frames = s.path->ringFrames;
  const float specials[] = {1e-40f,
                            -0.0f,
                            0.0f,
                            std::numeric_limits<float>::infinity(),
                            std::bit_cast<float>(0x7fc04321u),
                            -3.5f,
                            1e30f};
  float* ring = s.path->outputRings[2];
  for (int32_t i = 0; i < 2 * frames; ++i)
    ring[i] = i % 5 == 0 ? specials[(i / 5) % 7] : 0.001f * static_cast<float>(i % 977) - 0.4f;
  struct Case {
    int32_t start, m, channels;
    float gain;
  };
  const Case cases[] = {{frames - 300, 2048, 2, 1.0f},
                        {frames - 2048, 2048, 2, 0.75f},
                        {0, 2048, 1, 0.75f},
                        {frames - 1, 100, 1, 1.0f},
                        {17, 2048, 2, -2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << ", " << c.channels << " channels");
    float* out = s.path->outputBuffer;
    std::fill(out, out + 2 * kChannelStride, 9.0f);
    s.path->stageRing(ring, c.start, c.m, c.gain, c.channels);
    for (int32_t j = 0; j < c.m; ++j) {
      const int32_t q = (c.start + j) % frames;
      ASSERT_EQ(std::bit_cast<uint32_t>(out[j]), std::bit_cast<uint32_t>(c.gain * ring[2 * q]))
          << j;
      const float right = c.channels >= 2 ? c.gain * ring[2 * q + 1] : 9.0f;
      ASSERT_EQ(std::bit_cast<uint32_t>(out[kChannelStride + j]), std::bit_cast<uint32_t>(right))
          << j;
    }
    EXPECT_EQ(out[c.m], 9.0f);
  }
}

// The programme output: ring 3's new frames with the output mode for the
// finished output, else the input ring's frames from the block's read
// position; both at the return gain.
TEST(CollectOutput, ProgrammeOutputSourceAndGain) {
  struct Case {
    int32_t mode;
    float gain;
    float first;  // expected first left value
  };
  const Case cases[] = {{kOutputFinished, 0.5f, 0.5f * (4.0f + 0.3f)},
                        {0, 0.5f, 0.5f * 5007.0f},
                        {kOutputFinished, 1.0f, 4.3f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    Stage s;
    s.path->outputMode.store(k.mode);
    s.path->returnGain = k.gain;
    s.deliver(CollectRoute{false, true, true, false});
    ASSERT_EQ(s.main.got.size(), 1u);  // one normal-capable group
    const Delivery& d = s.main.got[0];
    EXPECT_EQ(d.m, 2048);
    EXPECT_EQ(d.advance, 2048);
    EXPECT_FLOAT_EQ(d.left[0], k.first);
    EXPECT_FLOAT_EQ(d.right[0], k.mode == kOutputFinished ? -k.first : k.first);
    EXPECT_TRUE(s.second.got.empty());
  }
}

// With neither an active nor a routed main output no group is written and
// the main peak pair copies the FM pair; without ring 0 the FM pair
// mirrors the main output's peaks.
TEST(CollectOutput, PeakPairsFollowTheRouting) {
  {
    Stage s;
    s.fw->outputPeaks[1][0].store(11.0f);
    s.fw->outputPeaks[1][1].store(12.0f);
    s.deliver(CollectRoute{false, false, false, false});
    EXPECT_TRUE(s.main.got.empty());
    EXPECT_EQ(s.fw->outputPeaks[0][0].load(), 11.0f);
    EXPECT_EQ(s.fw->outputPeaks[0][1].load(), 12.0f);
  }
  {
    Stage s;
    s.fw->outputPeakReset[0].store(1);
    s.deliver(CollectRoute{false, true, true, false});
    const float peak = 4.0f + (300 + 2047) / 1000.0f;
    EXPECT_FLOAT_EQ(s.fw->outputPeaks[0][0].load(), peak);
    EXPECT_FLOAT_EQ(s.fw->outputPeaks[1][0].load(), peak);
    EXPECT_FLOAT_EQ(s.fw->outputPeaks[2][0].load(), 3.0f + (200 + 2047) / 1000.0f);  // ring 2
  }
}

// The second group receives ring 0's completed frames and, with the
// provisional tail, the weighted rest of the frame, clamped to full scale.
TEST(CollectOutput, SecondGroupWithProvisionalTail) {
  Stage s;
  s.path->ringGeometry[0] = &s.g4;
  s.g4.windows = &s.tailSet;
  for (int32_t i = 0; i < 4096; ++i) s.path->outputRings[0][2 * (2048 + i)] = 20000.0f;
  s.path->provisionalTail.store(true);
  s.t->results[0] = 0;
  s.deliver(CollectRoute{true, false, true, true});
  ASSERT_EQ(s.second.got.size(), 1u);
  const Delivery& d = s.second.got[0];
  EXPECT_EQ(d.m, 2048);
  EXPECT_EQ(d.total, 4096);
  EXPECT_FLOAT_EQ(d.left[0], 1.0f);
  for (int32_t j = 2048; j < 4096; ++j) ASSERT_EQ(d.left[j], 32768.0f) << j;  // 3 x 20,000 clamped
  EXPECT_FLOAT_EQ(d.right[2047], -(1.0f + 2047 / 1000.0f));
}

TEST(CollectOutput, MonoStagesOnlyTheFirstChannel) {
  Stage s;
  s.path->outputBuffer[kChannelStride + 5] = 42.0f;
  s.path->outputMode.store(kOutputFinished);
  s.deliver(CollectRoute{false, true, true, false}, 1);
  ASSERT_EQ(s.main.got.size(), 1u);
  EXPECT_EQ(s.main.got[0].channels, 1);
  EXPECT_EQ(s.path->outputBuffer[kChannelStride + 5], 42.0f);
}

// The long-term level window takes ring 0's output when ring 0 was filled,
// else the third output path's.
TEST(CollectOutput, LongTermLevelWindowIsFedOnce) {
  for (bool ringZero : {false, true}) {
    SCOPED_TRACE(ringZero);
    Stage s;
    LongTermLevelWindow window;
    s.path->measures.longTermLevel = &window;
    if (ringZero) s.path->ringGeometry[0] = &s.g4;
    s.deliver(CollectRoute{ringZero, true, true, false});
    EXPECT_EQ(window.filled, 2);  // 2,048 samples: two blocks of 1,024
    EXPECT_EQ(window.rate, ringZero ? 192000.0f : 48000.0f);
  }
}

namespace {

struct SpectrumFeed {
  static inline RfSpectrumAnalyzer* block = nullptr;
  static inline std::vector<float> samples;
  static void take(RfSpectrumAnalyzer* b, float x) {
    block = b;
    samples.push_back(x);
  }
};

}  // namespace

// The composite spectrum display sees the FM output's first channel, each
// completed sample once and in order, only while its switch is on and
// only when ring 0 received the block.
TEST(CollectOutput, CompositeSpectrumTakesTheFmOutput) {
  struct Case {
    bool on, ringZero;
    size_t expected;
  } cases[] = {{true, true, 2048}, {false, true, 0}, {true, false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.on * 10 + k.ringZero);
    Stage s;
    DisplayContext display(nullptr, nullptr);
    RfSpectrumAnalyzer* block = display.compositeFilters[0];
    ASSERT_NE(block, nullptr);
    s.path->display = &display;
    s.path->measures.compositeSpectrum = &SpectrumFeed::take;
    s.path->measures.compositeSpectrumOn.store(k.on);
    s.path->provisionalTail.store(true);
    if (k.ringZero) s.path->ringGeometry[0] = &s.g4;
    SpectrumFeed::samples.clear();
    SpectrumFeed::block = nullptr;
    s.deliver(CollectRoute{k.ringZero, true, true, true});
    s.path->display = nullptr;
    ASSERT_EQ(SpectrumFeed::samples.size(), k.expected);
    if (k.expected == 0) continue;
    EXPECT_EQ(SpectrumFeed::block, block);
    for (size_t j = 0; j < k.expected; ++j)
      ASSERT_EQ(SpectrumFeed::samples[j], 1.0f + j / 1000.0f) << j;
  }
}

}  // namespace quillon
