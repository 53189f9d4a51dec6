#include <gtest/gtest.h>

#include <vector>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "processing/block_entry.h"
#include "processing/chain/chain_host.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/display/old_samples.h"
#include "processing/frame_work.h"
#include "processing/processing_instance.h"
#include "runtime/instance.h"

namespace quillon {

// The collect loop publishes the display taps' output latency after every
// block; it counts the delossifier's delay while that works on the signal,
// so that it agrees with what the block entry publishes.
TEST(CollectTapLatency, CountsTheDelossifierDelay) {
  createFftSetups();
  struct Case {
    uint8_t enable;
    int32_t order, want;
  };
  const Case cases[] = {{1, 12, 2880}, {0, 12, 0}, {1, 11, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.enable) << " order " << k.order);
    InstanceRuntime rt;
    ProcessingInstance p("/tmp", "/tmp/ql-processing-test/");
    p.processingThreads = 0;
    p.order = k.order;
    p.startProcessing(false);
    ChainStage* delossifier = p.normalPath->chains->stages->slots[kSlotDelossifier];
    ASSERT_NE(delossifier, nullptr);
    delossifier->enable = k.enable;
    delossifier->difference = 1;
    delossifier->delaySamples = 2880;
    rt.common = &p;
    // Enough blocks for the path's threads to be running.
    std::vector<float> in(2000, 1.0f), out(2000);
    float* sources[4] = {in.data(), nullptr, nullptr, nullptr};
    const int channels[4] = {2, 0, 0, 0};
    for (int32_t at = 0; at < 12000; at += 1000)
      Modify_samples(rt, sources, out.data(), 1000, channels, 48000);
    ASSERT_NE(p.normalCollect->thread(0), nullptr);
    for (int32_t tap : {0, 12}) p.display->taps[tap]->outputLatency.store(-1.0f);
    CollectThread::run(p.normalCollect, false);
    const FrameGeometry& g1 = p.normalGeometry[1];
    ASSERT_GT(g1.sampleRate, 0.0f);
    EXPECT_FLOAT_EQ(p.display->taps[0]->outputLatency.load(),
                    static_cast<float>(g1.overlap + k.want) / g1.sampleRate);
    EXPECT_FLOAT_EQ(p.display->taps[12]->outputLatency.load(),
                    static_cast<float>(g1.overlap / 2 + k.want) / g1.sampleRate);
    rt.common = nullptr;
  }
  releaseFftSetups();
}

}  // namespace quillon
