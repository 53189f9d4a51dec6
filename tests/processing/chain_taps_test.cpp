#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "chain_path.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/ring_sample.h"
#include "dsp/scratch.h"
#include "processing/chain/main_chain.h"
#include "processing/chain/signal_tap_feed.h"
#include "processing/display/old_samples.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

using chain_test::kRow;
using chain_test::Path;
using chain_test::testBlock;

struct Tap {
  Tap() { tap.initRate(nullptr, 800, false); }
  float* ring() { return tap.slotTable.load()->ring; }
  int32_t size() { return tap.length.load(); }
  OldSamples tap;
};

// What a feed must leave, sample by sample: the blended head and the tail
// weighted by w (none: a unit window), the plain part as it came.
void modelFeed(std::vector<float>& ring, int32_t* position, int32_t* wraps, const float* x,
               const float* w, int32_t n, int32_t t) {
  const int32_t size = static_cast<int32_t>(ring.size()), k = n - t, blend = std::min(k, t);
  auto weighted = [&](int32_t i) { return w ? w[i] * x[i] : x[i]; };
  for (int32_t i = 0; i < k; ++i) {
    const float r = (i + 0.5f) / static_cast<float>(blend);
    ring[*position] = i < blend ? r * weighted(i) + (1.0f - r) * ring[*position] : x[i];
    if (++*position == size) {
      *position = 0;
      ++*wraps;
    }
  }
  for (int32_t i = k, q = *position; i < n; ++i, q = (q + 1) % size) ring[q] = weighted(i);
}

TEST(SignalTapFeed, BlendsPlainCopiesAndLeavesTheTailAhead) {
  struct Case {
    int32_t n, t, fromEnd;
    uint8_t hold;
    bool windowed;
  };
  const Case cases[] = {
      {8, 4, 100, 0, false},  // K = t: all blended, no plain part
      {8, 2, 100, 0, false},  // K = 6, n = 2: four plain samples
      {8, 6, 100, 0, false},  // K = 2 < t: two blended
      {8, 4, 3, 0, false},    // the advance wraps once; the tail wraps without counting
      {8, 2, 3, 0, false},    // the plain part wraps
      {8, 4, 100, 1, false},  // held: nothing written, the slot still recorded
      {8, 2, 100, 0, true},   // windowed head and tail, plain part unweighted
      {8, 4, 3, 0, true},     // windowed, wrapping in the blend and the tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "/" << c.t << " from end " << c.fromEnd
                                    << (c.windowed ? " windowed" : ""));
    Tap tap;
    float* ring = tap.ring();
    const int32_t size = tap.size();
    for (int32_t j = 0; j < size; ++j) ring[j] = 0.001f * static_cast<float>(j % 1000);
    tap.tap.writeIndex = size - c.fromEnd;
    tap.tap.growing.store(c.hold);
    std::vector<float> model(ring, ring + size);
    int32_t position = tap.tap.writeIndex, wraps = tap.tap.wrapCount;
    FrameGeometry g{};
    g.update(c.n, c.t, 3, 48000.0f);
    std::vector<float> weights(static_cast<size_t>(c.n));
    for (int32_t i = 0; i < c.n; ++i) weights[i] = 0.5f + 0.0625f * static_cast<float>(i);
    WindowSet window{};
    window.Wi = weights.data();
    if (c.windowed) g.windows = &window;
    const float* w = c.windowed ? weights.data() : nullptr;
    std::vector<float> x(2 * static_cast<size_t>(c.n));
    for (int32_t i = 0; i < 2 * c.n; ++i) x[i] = 1.0f + static_cast<float>(i);
    for (int32_t block = 0; block < 2; ++block) {
      feedSignalTap(&tap.tap, x.data() + block * c.n, g, 5);
      if (!c.hold) modelFeed(model, &position, &wraps, x.data() + block * c.n, w, c.n, c.t);
    }
    EXPECT_EQ(tap.tap.inFlight.load(), 0);
    EXPECT_EQ(tap.tap.writeIndex, position);
    EXPECT_EQ(tap.tap.wrapCount, wraps);
    EXPECT_EQ(tap.tap.slotWriteIndex[5], position);
    for (int32_t j = 0; j < size; ++j) ASSERT_NEAR(ring[j], model[j], 1e-5f) << j;
  }
}

// The window's band display reads a tap's ring on its own thread, without
// a lock, while the feed writes it: every sample read is one the feed
// stored whole or the ring's zero (the thread sanitizer build reported the
// feed's plain stores), and once the feed is done the ring is its model.
TEST(SignalTapFeed, TheDisplayReadsTheRingWhileTheFeedWrites) {
  Tap tap;
  float* ring = tap.ring();
  const int32_t size = tap.size();
  constexpr int32_t n = 64, t = 16;
  FrameGeometry g{};
  g.update(n, t, 3, 48000.0f);
  std::vector<float> weights(n), x(n);
  for (int32_t i = 0; i < n; ++i) {
    weights[i] = 0.5f + 0.0625f * static_cast<float>(i);
    x[i] = 1.0f + static_cast<float>(i);
  }
  WindowSet window{};
  window.Wi = weights.data();
  g.windows = &window;
  std::vector<float> model(ring, ring + size);
  int32_t position = tap.tap.writeIndex, wraps = tap.tap.wrapCount;
  // Every blend of two stored values and every weighted sample lies in
  // [0, the largest product].
  const float largest = weights[n - 1] * x[n - 1];
  std::atomic<bool> done{false};
  int64_t strays = 0, reads = 0;
  std::thread display([&] {
    while (!done.load()) {
      for (int32_t j = 0; j < size; ++j, ++reads) {
        const float v = loadRingSample(ring, j);
        strays += !(v >= 0.0f && v <= largest);
      }
    }
  });
  for (int32_t block = 0; block < 400; ++block) {
    feedSignalTap(&tap.tap, x.data(), g, 5);
    modelFeed(model, &position, &wraps, x.data(), weights.data(), n, t);
  }
  done.store(true);
  display.join();
  EXPECT_EQ(strays, 0) << "of " << reads << " samples read";
  EXPECT_EQ(tap.tap.writeIndex, position);
  for (int32_t j = 0; j < size; ++j) ASSERT_NEAR(ring[j], model[j], 1e-3f) << j;
}

// The blend and the windowed tail keep the bits of their scalar steps
// (r = (i + 1/2) x 1/K, r (w x) + (1 - r) ring, w x) for every value:
// zeros of both signs, the ends of the range the ARM build takes four at a
// time (2^-40 and 2^40) and the values just past them, subnormals, the
// smallest normal, infinities and a NaN with a payload, each group of four
// mixing them with ordinary samples, and groups of ordinary samples alone
// (the ARM build judges eight groups at once: chunks with edge values
// early, late and throughout, and whole chunks of ordinary ones); with
// the window and without (the sample its own term).
TEST(SignalTapFeed, EdgeValuesKeepTheBitsOfTheScalarSteps) {
  const float lowEnd = std::ldexp(1.0f, -40), highEnd = std::ldexp(1.0f, 40);
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f,
                         -0.0f,
                         lowEnd,
                         -std::nextafter(lowEnd, 0.0f),
                         highEnd,
                         std::nextafter(highEnd, inf),
                         1e-40f,
                         -1e-39f,
                         std::numeric_limits<float>::min(),
                         inf,
                         -inf,
                         std::bit_cast<float>(0x7FC01234u),
                         std::ldexp(1.0f, -100)};
  const int32_t edgeCount = sizeof edges / sizeof edges[0];
  struct Case {
    int32_t t;
    bool windowed;
  };
  // 110: whole chunks, then groups of four judged alone, then two samples.
  for (const Case c : {Case{128, true}, Case{128, false}, Case{110, true}, Case{110, false}}) {
    const int32_t t = c.t, n = 2 * t;
    const bool windowed = c.windowed;
    SCOPED_TRACE(testing::Message() << t << (windowed ? " windowed" : " no window"));
    Tap tap;
    float* ring = tap.ring();
    const int32_t size = tap.size();
    std::vector<float> x(n), w(n);
    for (int32_t i = 0; i < n; ++i) {
      x[i] = 1000.0f * std::sin(0.1f * static_cast<float>(i));
      w[i] = 0.5f + 0.25f * std::cos(0.05f * static_cast<float>(i));
    }
    for (int32_t j = 0; j < size; ++j) ring[j] = 0.001f * static_cast<float>(j % 1000) - 0.3f;
    const int32_t start = 17;
    tap.tap.writeIndex = start;
    // One edge value a group of four in the first half (blend) and the
    // second (tail), in x, w or the ring by turns; the last groups ordinary.
    for (int32_t g = 0; g < 2 * edgeCount && 4 * g + 3 < n - 8; ++g) {
      const int32_t i = (g < edgeCount ? 4 * g : t + 4 * (g - edgeCount)) + g % 4;
      const float v = edges[g % edgeCount];
      // In x or w the sample's ring value is zero, so nothing absorbs what a
      // flush to zero would change; in the ring the sample term stays (a NaN
      // there would lose its payload).
      if (g % 3 == 0) x[i] = v, ring[start + i] = 0.0f;
      if (g % 3 == 1) (windowed ? w[i] : x[i]) = v, ring[start + i] = 0.0f;
      if (g % 3 == 2) ring[start + i] = v;
    }
    // A subnormal in the last group of four of each part.
    x[t - 5] = 1e-40f, ring[start + t - 5] = 0.0f;
    x[n - 5] = -1e-40f;
    std::vector<float> expected(ring, ring + size);
    const float step = 1.0f / static_cast<float>(t);
    for (int32_t i = 0; i < t; ++i) {
      const float r = (0.5f + static_cast<float>(i)) * step;
      const float term = windowed ? r * (w[i] * x[i]) : r * x[i];
      expected[start + i] = term + (1.0f - r) * expected[start + i];
    }
    for (int32_t i = t; i < n; ++i) expected[start + i] = windowed ? w[i] * x[i] : x[i];
    FrameGeometry g{};
    g.update(n, t, 8, 48000.0f);
    WindowSet window{};
    window.Wi = w.data();
    if (windowed) g.windows = &window;
    feedSignalTap(&tap.tap, x.data(), g, 5);
    EXPECT_EQ(tap.tap.writeIndex, start + t);
    for (int32_t j = 0; j < size; ++j)
      ASSERT_EQ(std::bit_cast<uint32_t>(ring[j]), std::bit_cast<uint32_t>(expected[j]))
          << "ring " << j << " (sample " << j - start << "): " << ring[j] << " for " << expected[j];
  }
}

TEST(ChainTaps, StagesFeedTheirTapsAlsoUnderTheBypass) {
  const int32_t n = 1024, k = 512;
  struct Case {
    uint8_t bypass;
    int32_t phaseInAdvance;
  };
  for (const Case c : {Case{0, k}, Case{1, 0}}) {
    SCOPED_TRACE(int(c.bypass));
    FrameWork fw(false);
    std::unique_ptr<ChainStages> stages(buildChainStages(fw));
    std::vector<std::unique_ptr<Tap>> taps;
    for (int32_t t = 0; t < kChainTapCount; ++t) {
      taps.emplace_back(new Tap());
      stages->taps[t] = &taps.back()->tap;
    }
    stages->controls.globalBypass = c.bypass;
    stages->eqLocation = 0;
    FrameGeometry g{};
    g.update(n, n - k, 10, 48000.0f);
    ProcessingChain chain(fw, 0);
    ScratchPool pool;
    const int32_t counts[4] = {2, 2, 2, 2};
    chain.prepareBlock(*stages, g, &pool, 2, counts);
    std::vector<float> x(2 * kRow, 0.0f), outC(2 * kRow), outD(2 * kRow);
    for (int32_t i = 0; i < n; ++i) {
      x[i] = std::sin(0.01f * i);
      x[kRow + i] = 0.5f * std::cos(0.02f * i);
    }
    std::vector<float> in = x;
    uint32_t noise = stages->noiseState;
    uint8_t flagC = 0, flagD = 0;
    ChainBlock block;
    block.main = x.data();
    block.outC = outC.data();
    block.outD = outD.data();
    block.flagC = &flagC;
    block.flagD = &flagD;
    fw.blockOrder.threadSlot[0] = 0;
    fw.blockOrder.signalStage(0, 3, 0);
    runChainBlock(fw, *stages, chain, 0, g, 2, block);
    auto advanced = [&](int32_t t) { return taps[t]->tap.writeIndex; };
    EXPECT_EQ(advanced(kTapPhaseIn), c.phaseInAdvance);
    for (int32_t t :
         {kTapPhaseOut, kTapAfterPhase0, kTapAfterPhase1, kTapAfterStereo0, kTapAfterStereo1,
          kTapAfterDelay0, kTapAfterDelay1, kTapNd, kTapEqIn, kTapEqOut, kTapMb1In, kTapMb1Out,
          kTapMb2In, kTapMb2Out, kTapEndOut1, kTapEndOut2, kTapDeclipper, kTapClipMarker}) {
      EXPECT_EQ(advanced(t), k) << "tap " << t;
      EXPECT_EQ(taps[t]->tap.slotWriteIndex[0], k) << "tap " << t;
    }
    // Own tap 2 holds channel 1 after the noise, faded in over the empty ring.
    const float* ring = taps[kTapAfterPhase1]->ring();
    for (int32_t i = 0; i < k; ++i) {
      const float v = in[kRow + i] + nextDenormalNoise(&noise);
      ASSERT_NEAR(ring[i], (i + 0.5f) / k * v, 1e-6f) << i;
    }
    fw.stopWorkers.store(1);
  }
}

// A declipper that finds every third sample clipped.
class MarkingDeclipper : public ChainStage {
 public:
  MarkingDeclipper() : bytes(kRow) {
    enable = 1;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 3 == 0;
    detection = bytes.data();
  }
  std::vector<uint8_t> bytes;
};

TEST(ChainTaps, ClipMarkersFollowTheDetectionBytesOrAreZeros) {
  const int32_t n = 1024, t = 512, k = n - t;
  struct Case {
    uint8_t declip, mismatch, held;
    bool marked;
    int32_t advance;
  };
  const Case cases[] = {
      {1, 0, 0, true, k},  {0, 0, 0, false, k},  // the declipper did not run
      {1, 1, 0, false, k},                       // the hops of the first two frames differ
      {1, 0, 1, true, k},                        // held: nothing written, the position still moves
      {0, 0, 1, false, 0},                       // held zeros do not move it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.declip) << int(c.mismatch) << int(c.held));
    Path<false> p(n, 1);
    Tap tap;
    std::fill(tap.ring(), tap.ring() + tap.size(), -1.0f);
    tap.tap.writeIndex = 100;
    tap.tap.growing = c.held;
    p.stages->taps[kTapClipMarker] = &tap.tap;
    p.stages->install(kSlotDeclipper, new MarkingDeclipper());
    p.stages->enables[kEnDeclipper] = c.declip;
    p.fw.hopMismatch = c.mismatch;
    std::vector<float> x = testBlock(n, 0);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(tap.tap.writeIndex, 100 + c.advance);
    EXPECT_EQ(tap.tap.slotWriteIndex[0], 100 + c.advance);
    for (int32_t i = 0; i < k; ++i) {
      const float want = c.held ? -1.0f : (c.marked ? ((t / 2 + i) % 3 == 0 ? 0.0f : 4.0f) : 0.0f);
      ASSERT_EQ(tap.ring()[100 + i], want) << i;
    }
  }
}

}  // namespace

}  // namespace quillon
