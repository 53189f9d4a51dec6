// The multiband stage runs channel 0 and channel 1 of one engine on two
// threads at once. Every array the channel work writes is per channel, so
// the parallel run must give the sequential result (and be race-free under
// the thread sanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "processing_fixture.h"

namespace quillon {

namespace {

// The sine's phase is i * (c + 1), so channel 1 runs at twice channel 0's frequency. The two
// channels then hold different data, and a result written to the wrong channel would show.
void configureChannelRun(ProcessingFixture& f) {
  f.settings.maxDynamicAdjust = 2.0f;
  f.settings.relativeSpeedupMax = 1.0f;
  f.settings.relativeSlowdownMax = 1.0f;
  f.settings.dropProtection = 1;
  f.settings.dropThreshold = 0.5f;
  f.settings.dropThresholdEnd = 0.25f;
  f.settings.dropSpeedup = 3.0f;
  f.settings.lowpassHz = 200.0f;
  f.settings.lookaheadMs = 1.0f;
  f.band.detectionType = 5;
  f.settings.rmsSizeMs = 5;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1024; ++i)
      f.samples[c * kChannelStride + i] = 100.0f * std::sin(0.02f * float(i * (c + 1)));
}

// One channel's share of the stage: pre-band work, the kernels over 0 to 512 and then 512 to 1024,
// then the band step. Both threads get the same engine and sample base pointer; only ch tells
// their work apart.
void channelWork(DynamicsEngine& e, float* samples, int ch) {
  e.preBandStage(samples, e.detector, ch);
  e.runBandKernels(e.detector, e.detector2, ch, 0.9f, nullptr, 0, 512);
  e.runBandKernels(e.detector, e.detector2, ch, 0.9f, nullptr, 512, 1024);
  e.bandStep(ch);
}

TEST(ChannelThreads, ParallelChannelsGiveTheSequentialResult) {
  ProcessingFixture sequential, parallel;
  configureChannelRun(sequential);
  configureChannelRun(parallel);
  for (int block = 0; block < 3; ++block) {
    sequential.update();
    parallel.update();
    for (ProcessingFixture* f : {&sequential, &parallel})
      for (int b = 2; b < kDynamicsBands; ++b)
        f->engine->bandGain[b] = TestPool::claim(f->pool.get());

    channelWork(*sequential.engine, sequential.samples.data(), 0);
    channelWork(*sequential.engine, sequential.samples.data(), 1);
    // std::thread copies its arguments, so the engine must go through std::ref to reach the
    // DynamicsEngine& parameter.
    std::thread worker(channelWork, std::ref(*parallel.engine), parallel.samples.data(), 1);
    channelWork(*parallel.engine, parallel.samples.data(), 0);
    // Joining comes before any comparison, since the worker may still be writing channel 1 until
    // then.
    worker.join();

    DynamicsEngine& a = *sequential.engine;
    DynamicsEngine& b = *parallel.engine;
    for (int i = 0; i < 2 * kMaxFrame; ++i) ASSERT_EQ(a.smoothedGain[i], b.smoothedGain[i]) << i;
    for (int k = 0; k < 2 * kDynamicsBands; ++k) {
      EXPECT_EQ(a.bandLevelRef[k], b.bandLevelRef[k]);
      EXPECT_EQ(a.gateReleaseFactor[k], b.gateReleaseFactor[k]);
      EXPECT_EQ(a.bandSettle[k], b.bandSettle[k]);
    }
    // The gain buffers claimed for this block go back before finish(), so each block starts with
    // fresh claims.
    for (ProcessingFixture* f : {&sequential, &parallel}) {
      for (int b2 = 2; b2 < kDynamicsBands; ++b2)
        TestPool::release(f->pool.get(), &f->engine->bandGain[b2]);
      f->finish();
    }
  }
  EXPECT_EQ(sequential.engine->bandCountA, 5);
}

}  // namespace

}  // namespace quillon
