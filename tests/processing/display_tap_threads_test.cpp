#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "dsp/chain_stage.h"

#include "processing/display/display_context.h"
#include "processing/display/old_samples.h"
#include "processing/display/sources.h"

namespace quillon {
namespace {

// The composite tap (a fixed ring) as the window sees it: the worker
// appends and publishes a position per block and changes the rate now and
// then, while a view asks for a longer ring, refreshes its read position
// and reads the rate and the write position, each on its own thread as in
// the program.
TEST(DisplayTapThreads, AViewAsksAndRefreshesWhileTheWorkerPublishesAndReRates) {
  DisplayContext context(nullptr, nullptr);
  OldSamples* tap = context.taps[7];
  OldSamplesTap view(tap);
  rateCompositeTap(context, 44100.0f);
  const int32_t startLength = tap->length;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    float block[64] = {};
    for (int32_t b = 0; b < 4000; ++b) {
      tap->write(block, 64, b % 8);
      tap->publishPosition(b % 8);
      if (b % 400 == 0) rateCompositeTap(context, b % 800 == 0 ? 48000.0f : 44100.0f);
    }
    done = true;
  });
  int32_t asked = startLength;
  int32_t strayRates = 0, strayPositions = 0;
  while (!done) {
    asked += 16;
    view.request(asked);
    context.refreshView(0);
    const float rate = view.rate();
    strayRates += rate != 48000.0f && rate != 44100.0f;
    // The ring only grows, so a position read first is inside it.
    const int32_t position = view.writePosition();
    strayPositions += position < 0 || position >= tap->length;
  }
  worker.join();
  EXPECT_EQ(strayRates, 0);
  EXPECT_EQ(strayPositions, 0);
  // The last request is honoured at a later block: a growth asked for at a
  // block's publication, taken over by the writer at its next block and
  // completed by a refresh (one may still be under way from the run).
  for (int32_t round = 0; round < 3; ++round) {
    float block[64] = {};
    tap->write(block, 64, 0);
    tap->publishPosition(0);
    context.refreshView(0);
  }
  EXPECT_GE(tap->length, asked);
  EXPECT_EQ(view.rate(), 44100.0f);  // b = 3600 was the last change
}

// The remote's wave level reads 1,024 samples from 256 before the write
// position the worker last published, so at 48 kHz three quarters of the
// span lie in the next block, the one being written (blocks of 1,024 here).
// Each block holds one whole number: a level read beside the writer must
// see only whole blocks' numbers (or the ring's zeros), whichever writer
// fills the ring.
TEST(DisplayTapThreads, TheWaveLevelSpanReadsWholeSamplesWhileTheWorkerWrites) {
  struct Case {
    const char* writer;
    bool perFrameRuns;
  };
  const Case cases[] = {{"block writes", false}, {"per-frame runs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    OldSamples tap;
    tap.initRate(nullptr, 48000, false);
    setStageField(tap.effectiveRate, 48000.0f);
    OldSamplesTap view(&tap);
    // The worker writes until the reader has taken its spans, so the two
    // overlap however the threads are scheduled.
    constexpr int32_t kSpans = 1000;
    std::atomic<int32_t> spansRead{0};
    std::thread worker([&] {
      float block[1024];
      for (int32_t b = 0; spansRead.load() < kSpans; ++b) {
        for (float& x : block) x = static_cast<float>(b % 1000 + 1);
        if (c.perFrameRuns) {
          tap.writeSamples(block, 1024);
        } else {
          tap.write(block, 1024, b % 8);
          tap.publishPosition(b % 8);
        }
      }
    });
    int32_t stray = 0;
    for (int32_t span = 0; span < kSpans; ++span) {
      const int32_t length = view.length();
      const int32_t start = view.writePosition() - 256;
      for (int32_t i = 0; i < 1024; ++i) {
        const float x = view.ringSample(((start + i) % length + length) % length);
        stray += !(x >= 0.0f && x <= 1000.0f && x == std::floor(x));
      }
      spansRead.store(span + 1);
    }
    worker.join();
    EXPECT_EQ(stray, 0);
  }
}

}  // namespace
}  // namespace quillon
