#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "chain_path.h"
#include "processing/chain/chain_host.h"

namespace {

using namespace chain_test;

// Notes every block the encoder's audio source is given.
class SourceRecorder : public AudioSourceSink {
 public:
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

}  // namespace
