#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  // The last request is honoured at a later block, each growth completed by
  // a refresh (one may still be pending from the run).
  for (int32_t round = 0; round < 2; ++round) {
    tap->publishPosition(0);
    context.refreshView(0);
  }
  EXPECT_GE(tap->length, asked);
  EXPECT_EQ(view.rate(), 44100.0f);  // b = 3600 was the last change
}

}  // namespace
}  // namespace quillon
