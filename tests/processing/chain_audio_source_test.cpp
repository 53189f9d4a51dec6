/*
 * Checks how chain output reaches an attached audio source, first by calling the chain host
 * directly, then by driving the low-latency path without and with worker threads. A recorder takes
 * the place of the source and keeps a copy of every block, together with the values that have to
 * be read during the call. It is attached before the first block is driven, and the path and
 * chains are stopped before its lists are examined.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "chain_path.h"
#include "processing/chain/chain_host.h"
#include "processing/collect_thread.h"
#include "processing/path_driver.h"

namespace quillon {

namespace {

using namespace chain_test;

// Notes every block the encoder's audio source is given.
class SourceRecorder : public AudioSourceSink {
 public:
  // Takes the lock because, with worker threads, blocks may arrive from a thread other than the
  // test's. The copied block still holds pointers to its rows and geometry, so the first sample is
  // taken out here as well.
  void feed(const AudioSourceBlock& b) override {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.push_back(b);
    first.push_back(b.rows[0]);
    sizes.push_back(b.processing->size);
  }
  std::mutex mutex;
  std::vector<AudioSourceBlock> blocks;
  std::vector<float> first;
  std::vector<int32_t> sizes;  // of the processing frame, read while it lives
};

TEST(ChainAudioSource, OutputCReplacesTheMainBufferOnlyWhenTheChainMadeIt) {
  FrameWork fw(true);
  ChainHost& host = *fw.chains;
  FrameGeometry g[5] = {};
  g[0].size = 128;
  std::vector<float> main(kRow, 1.0f), outC(kRow, 2.0f);
  host.feedAudioSource(main.data(), outC.data(), true, 2, g, 7);  // no source yet: nothing
  SourceRecorder source;
  host.attachAudioSource(&source);
  host.feedAudioSource(main.data(), outC.data(), true, 2, g, 7);
  host.feedAudioSource(main.data(), outC.data(), false, 1, g, 8);
  host.attachAudioSource(nullptr);
  host.feedAudioSource(main.data(), outC.data(), false, 1, g, 9);
  ASSERT_EQ(source.blocks.size(), 2u);
  EXPECT_EQ(source.first, (std::vector<float>{2.0f, 1.0f}));
  // The second recorded block comes from the call with one channel and position 8. The geometry
  // pointers must be the addresses of g's own entries; pointers to a copy would fail here.
  const AudioSourceBlock& b = source.blocks[1];
  EXPECT_EQ(b.gain, 1.0f);
  EXPECT_EQ(b.channels, 1);
  EXPECT_EQ(b.readPosition, 8);
  EXPECT_EQ(b.processing, &g[0]);
  EXPECT_EQ(b.second, &g[1]);
  EXPECT_EQ(b.input, &g[2]);
  EXPECT_EQ(b.scaled, &g[3]);
  fw.stopChains();
}

TEST(ChainAudioSource, EveryLowLatencyBlockReachesTheSourceInOrder) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    PathSettings settings;
    settings.lqllThreads = threads;
    settings.lqllOrder = 7;
    auto fw = std::make_unique<FrameWork>(true);
    SourceRecorder source;
    fw->chains->attachAudioSource(&source);
    std::vector<float> in(2 * 4000, 100.0f);
    {
      CollectThread path(nullptr, true);
      path.prepareThreads(threads);
      path.frameWork.store(fw.get());
      LowLatencyDriver d;
      d.path = &path;
      d.settings = &settings;
      fillDitherTable(d.dither);
      const int32_t channels[4] = {2, 0, 0, 0};
      for (int at = 0; at < 4000; at += 100) {
        const float* groups[4] = {&in[2 * at], nullptr, nullptr, nullptr};
        runLowLatencyEntry(d, groups, channels, at == 0, 100, 48000.0f);
      }
      // Both stops come before the recorder's lists are read below, since those reads do not take
      // its lock.
      path.stop();
      fw->stopChains();
    }
    // 128-sample frames advance by 64: about 4000 / 64 blocks.
    ASSERT_GE(source.blocks.size(), 55u);
    for (size_t k = 1; k < source.blocks.size(); ++k) {
      EXPECT_EQ(source.blocks[k].channels, 2);
      EXPECT_EQ(source.sizes[k], 128);
      if (threads == 0) {
        EXPECT_NE(source.blocks[k].readPosition, source.blocks[k - 1].readPosition) << k;
      }
    }
  }
}

}  // namespace

}  // namespace quillon
