#include "processing/display/old_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillon {

namespace {

std::unique_ptr<OldSamples> makeTap(int32_t rate, bool halved) {
  auto tap = std::make_unique<OldSamples>();
  tap->initRate(nullptr, rate, halved);
  return tap;
}

float* ringOf(OldSamples& tap) { return tap.slotTable.load()->ring; }

}  // namespace

TEST(OldSamples, InitialRingLengths) {
  struct Case {
    int32_t rate;
    bool halved;
    int32_t length;
  };
  const Case cases[] = {
      {192000, false, 52672}, {192000, true, 40672}, {48000, false, 34672}, {19200, false, 31072}};
  for (const Case& c : cases) EXPECT_EQ(makeTap(c.rate, c.halved)->length, c.length);
  OldSamples fixed;
  fixed.initFixed(nullptr, false);
  EXPECT_EQ(fixed.length, 124672);
  OldSamples fixedHalf;
  fixedHalf.initFixed(nullptr, true);
  EXPECT_EQ(fixedHalf.length, 76672);
}

TEST(OldSamples, PlainWriteWrapsAtTheRingEnd) {
  auto tap = makeTap(48000, false);
  tap->writeIndex = tap->length - 4;
  float samples[10];
  for (int i = 0; i < 10; ++i) samples[i] = static_cast<float>(i + 1);
  tap->write(samples, 10, 3);
  EXPECT_EQ(tap->writeIndex, 6);
  EXPECT_EQ(tap->wrapCount, 1);
  EXPECT_EQ(tap->slotWriteIndex[3], 6);
  EXPECT_EQ(ringOf(*tap)[tap->length - 1], 4.0f);
  EXPECT_EQ(ringOf(*tap)[0], 5.0f);
  EXPECT_EQ(ringOf(*tap)[5], 10.0f);
}

// The per-frame writers' runs: across the ring end, and while a growth
// holds the ring (nothing written, the index still moves with the signal).
TEST(OldSamples, SampleRunsWrapAndMoveOnWhileHeld) {
  for (const uint8_t held : {0, 1}) {
    SCOPED_TRACE(int(held));
    auto tap = makeTap(48000, false);
    const int32_t length = tap->length;
    std::fill(ringOf(*tap), ringOf(*tap) + length, -1.0f);
    tap->writeIndex = length - 3;
    tap->growing.store(held);
    float samples[300];
    for (int i = 0; i < 300; ++i) samples[i] = static_cast<float>(i + 1);
    tap->writeSamples(samples, 300);
    EXPECT_EQ(tap->writeIndex, 297);
    EXPECT_EQ(tap->wrapCount, 1);
    EXPECT_EQ(tap->inFlight.load(), 0);
    for (int i = 0; i < 300; ++i) {
      const int32_t at = (length - 3 + i) % length;
      ASSERT_EQ(ringOf(*tap)[at], held ? -1.0f : samples[i]) << i;
    }
    EXPECT_EQ(ringOf(*tap)[297], -1.0f);
  }
}

TEST(OldSamples, GrowthKeepsSamplesInOrder) {
  auto tap = makeTap(48000, false);
  std::vector<float> samples(50000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  tap->write(samples.data(), 50000, 0);
  const int32_t oldLength = tap->length;
  tap->requestedLength = 100000;
  const TapSlotTable* before = tap->slotTable.load();
  tap->publishPosition(0);
  EXPECT_EQ(tap->newCapacity, 128688);
  // The collect thread only makes the ring; the tap's writer takes it over
  // at its next write, so that no other thread copies a ring it writes.
  EXPECT_EQ(tap->slotTable.load(), before);
  const float next = 50000.0f;
  tap->write(&next, 1, 0);
  EXPECT_NE(tap->slotTable.load(), before);
  EXPECT_EQ(tap->length, oldLength);  // pending until a refresh completes it
  tap->refreshView(0, 0.0f);
  EXPECT_EQ(tap->length, 128688);
  const float* ring = ringOf(*tap);
  // The new sample and every sample the old ring held, its oldest too.
  for (int j = 1; j <= oldLength + 1; ++j) {
    int32_t q = (tap->writeIndex - j + tap->length) % tap->length;
    ASSERT_EQ(ring[q], static_cast<float>(50001 - j)) << j;
  }
}

TEST(OldSamples, RetiredRingInUseStaysUntilReadersLeave) {
  auto tap = makeTap(48000, false);
  tap->grow(tap->length + 1000);
  const float sample = 1.0f;
  tap->write(&sample, 1, 0);
  ASSERT_NE(tap->retiredTable.load(), nullptr);
  tap->retiredTable.load()->readers[5].store(1);
  tap->effectiveRate = 48000.0f;
  tap->publishedPosition = 100;
  tap->refreshView(2, 0.1f);
  EXPECT_NE(tap->retiredTable.load(), nullptr);
  EXPECT_EQ(tap->viewReadPosition[2][0], (100 - 4800 + tap->length) % tap->length);
  EXPECT_EQ(tap->viewReadPosition[2][1], tap->viewReadPosition[2][0]);
  tap->retiredTable.load()->readers[5].store(0);
  tap->refreshView(2, 0.0f);
  EXPECT_EQ(tap->retiredTable.load(), nullptr);
  EXPECT_EQ(tap->length, tap->newCapacity);
  EXPECT_EQ(tap->viewReadPosition[2][0], 100);
}

// A writer still inside its write a second after a growth asked to
// complete keeps the retired ring alive: it may be reading or writing it.
TEST(OldSamples, RetiredRingStaysWhileAWriterIsStillInside) {
  auto tap = makeTap(48000, false);
  const int32_t oldLength = tap->length;
  tap->grow(tap->length + 1000);
  const float sample = 1.0f;
  tap->write(&sample, 1, 0);
  ASSERT_NE(tap->retiredTable.load(), nullptr);
  tap->inFlight.fetch_add(1);
  tap->completeGrowth();
  EXPECT_NE(tap->retiredTable.load(), nullptr);
  EXPECT_EQ(tap->length, oldLength);
  tap->inFlight.fetch_sub(1);
  tap->completeGrowth();
  EXPECT_EQ(tap->retiredTable.load(), nullptr);
  EXPECT_EQ(tap->length, tap->newCapacity);
}

TEST(OldSamples, GrowingFlagDropsTheBlockButRecordsItsSlot) {
  auto tap = makeTap(48000, false);
  tap->growing.store(1);
  float samples[4] = {1, 2, 3, 4};
  tap->write(samples, 4, 2);
  EXPECT_EQ(tap->writeIndex, 0);
  EXPECT_EQ(tap->slotWriteIndex[2], 0);
  EXPECT_EQ(ringOf(*tap)[0], 0.0f);
}

TEST(OldSamples, PublishedPositionLiesBehindByTheOutputLatency) {
  auto tap = makeTap(48000, false);
  tap->effectiveRate = 48000.0f;
  tap->outputLatency = 0.1f;
  tap->slotWriteIndex[1] = 1000;
  tap->publishPosition(1);
  EXPECT_EQ(tap->publishedPosition.load(), 1000 - 4800 + tap->length);
}

TEST(OldSamples, FourTimesOversampling) {
  createFftSetups();
  float* work = allocWorkBuffer();
  OldSamples tap;
  tap.initFixed(work, false);
  tap.rateMultiplier = 4;
  std::vector<float> x(256 + 224);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 1000.0f * std::sin(0.05f * static_cast<float>(i));
  tap.write(x.data(), 255, 0);
  EXPECT_EQ(tap.writeIndex, 0);
  tap.write(x.data() + 255, 1, 0);
  EXPECT_EQ(tap.writeIndex, 896);
  tap.write(x.data() + 256, 224, 0);
  EXPECT_EQ(tap.writeIndex, 1792);
  EXPECT_EQ(tap.positionOffset, 32);
  // A slow sine comes back at four times the rate and a quarter of the level
  // (readers multiply by the rate multiplier).
  const float* ring = ringOf(tap);
  float peak = 0.0f;
  for (int i = 400; i < 1400; ++i) peak = std::max(peak, std::fabs(ring[i]));
  EXPECT_NEAR(peak, 250.0f, 8.0f);
  const float clip[3] = {32768.0f, 5.0f, -32768.0f};
  tap.write(clip, 1, 0);
  EXPECT_EQ(tap.clipDistance, 1);
  tap.write(clip + 1, 2, 0);
  EXPECT_EQ(tap.clipDistance, 3);  // -32,768 is not a clip
  alignedFree(work);
  releaseFftSetups();
}

// A reader following the protocol sees consecutive samples while a writer
// appends and the ring grows under it.
TEST(OldSamples, ReadersStayConsistentWhileTheRingGrows) {
  auto tap = makeTap(19200, false);
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::thread writer([&] {
    float v = 0.0f;
    float block[64];
    // Until the reader has checked enough reads across several growths
    // (bounded, so a broken reader fails instead of hanging).
    const int32_t startLength = tap->length;
    for (int b = 0; b < 2000000 && (checked < 200 || tap->length < startLength + 3000); ++b) {
      for (float& s : block) s = v++;
      tap->write(block, 64, b % 8);
      tap->publishPosition(b % 8);
      if (b % 500 == 0) tap->requestedLength = tap->length + 1000;
      if (v > 8e6f) v = 0.0f;  // stay exact in float
    }
    done = true;
  });
  std::thread reader([&] {
    float copy[256];
    while (!done) {
      const int32_t k = 4;  // view 2, sub-slot 0
      tap->wanted[k].store(1);
      TapSlotTable* table = tap->slotTable.load();
      table->readers[k].fetch_add(1);
      tap->wanted[k].store(0);
      tap->inFlight.fetch_add(1);
      if (!tap->growing.load()) {
        const int32_t length = tap->length;
        int32_t p = (tap->publishedPosition.load() - 256 + length) % length;
        for (int j = 0; j < 256; ++j) copy[j] = table->ring[(p + j) % length];
        tap->inFlight.fetch_sub(1);
        bool consecutive = true;
        for (int j = 1; j < 256; ++j)
          consecutive &= copy[j] == copy[j - 1] + 1.0f || copy[j] == 0.0f;
        if (consecutive) checked.fetch_add(1);
      } else {
        tap->inFlight.fetch_sub(1);
      }
      table->readers[k].fetch_sub(1);
      tap->refreshView(2, 0.0f);
    }
  });
  writer.join();
  reader.join();
  EXPECT_GT(checked.load(), 0);
  EXPECT_GT(tap->length, 31072);
}

// As in the program: the tap's writer, the collect thread that makes a
// longer ring whenever a view asks for one, and a view that completes the
// growths, each on its own thread. Every ring made is one the tap still
// holds or has freed: a spare made while the writer was still taking the
// last one over would be retired over that one's old ring, lost for good.
TEST(OldSamples, GrowthsFromTheCollectThreadLoseNoRing) {
  {
    auto tap = makeTap(19200, false);
    const int32_t startLength = tap->length;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      float block[256] = {};
      // Slots 0 to 6: the collect thread below publishes slot 7, whose
      // write index no write touches (the program orders a slot's write
      // before its publication; the test needs no more than the growth).
      for (int b = 0; !done.load(); ++b) tap->write(block, 256, b % 7);
    });
    std::thread view([&] {
      while (!done.load()) tap->refreshView(0, 0.0f);
    });
    // Forty growths of the headroom each, bounded in time for a broken
    // protocol that never completes one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tap->length < startLength + 40 * kTapGrowthHeadroom &&
           std::chrono::steady_clock::now() < end) {
      tap->requestedLength = tap->length + 16;
      tap->publishPosition(7);
    }
    done = true;
    writer.join();
    view.join();
    EXPECT_GE(tap->length, startLength + 40 * kTapGrowthHeadroom);
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a ring the tap made was never freed";
#endif
}

}  // namespace quillon
