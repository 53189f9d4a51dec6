#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "processing/chain/chain_host.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/output/encoder_feed.h"
#include "processing/path_driver.h"

namespace quillon {

namespace {

std::vector<float> programme(int frames) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  double phase = 0.0;
  for (int i = 0; i < frames; ++i) {
    phase += 2 * M_PI * (60.0 + 0.2 * i) / 48000.0;
    x[2 * i] = static_cast<float>(14000.0 * std::sin(phase) + (i % 997 == 3 ? 9000.0 : 0.0));
    x[2 * i + 1] = static_cast<float>(11000.0 * std::sin(1.7 * phase));
  }
  return x;
}

struct PathRun {
  PathSettings settings;
  std::unique_ptr<FrameWork> fw = std::make_unique<FrameWork>(false);
  std::unique_ptr<CollectThread> path = std::make_unique<CollectThread>(nullptr, false);
  NormalDriver driver;
  InputGroups groups;
  EncoderInputRing ring;
  EncoderFeed feed{4096};

  // `takeBack`: the chains run as on a machine with fewer processors than
  // threads, taking back the workers' shares that have not started.
  PathRun(int threads, bool composite, bool takeBack = false) {
    if (takeBack) fw->chains->processors = 1;
    settings.processingThreads = threads;
    settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
    if (composite) {
      // The FM path with its composite-rate frame, fed to the encoder.
      settings.geometry.oversampling = 4;
      settings.collect.switches[0] = 1;
      settings.collect.switches[2] = 1;
      path->routing.switches[0] = 1;
      path->routing.switches[1] = 1;
      feed.ring = &ring;
      path->encoderFeed = &feed;
    }
    path->prepareThreads(kNormalSlots);
    path->frameWork.store(fw.get());
    driver.path = path.get();
    driver.settings = &settings;
    fillDitherTable(driver.dither);
  }
  ~PathRun() {
    path->stop();
    fw->stopChains();
  }

  // `threadsFrom` (frame, count) pairs, in order: the thread count the
  // driver is given from that frame on.
  std::vector<float> run(const std::vector<float>& in,
                         const std::vector<std::pair<int, int>>& threadsFrom = {}) {
    std::vector<float> out = in;
    const int32_t channels[4] = {2, 0, 0, 0};
    const int frames = static_cast<int>(in.size() / 2);
    size_t change = 0;
    for (int at = 0; at < frames; at += 960) {
      while (change < threadsFrom.size() && threadsFrom[change].first <= at)
        settings.processingThreads = threadsFrom[change++].second;
      const int n = std::min(960, frames - at);
      const float* sources[4] = {&out[2 * at], nullptr, nullptr, nullptr};
      groups.load(sources, n, channels);
      runNormalDriver(driver, groups, true, n, 48000.0f);
      std::memcpy(&out[2 * at], groups.buffer[0], sizeof(float) * 2 * n);
    }
    return out;
  }
};

// Each thread in the rotation adds one block advance of latency.
int latency(int threads) { return threads * 2048 + 2048; }

}  // namespace

// The whole path (input preparation, chain, output rendering, overlap-add)
// gives the same bits whether one thread or seven share the blocks, and
// whether the seven's chains take back their workers' shares; so does the
// encoder feed on the FM path.
TEST(Determinism, OneAndSevenThreadsGiveTheSameBits) {
  const std::vector<float> in = programme(60000);
  for (const auto& [composite, takeBack] : {std::pair{false, false}, std::pair{true, false},
                                            std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(testing::Message() << "composite " << composite << ", take-back " << takeBack);
    PathRun one(1, composite), seven(7, composite, takeBack);
    const std::vector<float> a = one.run(in), b = seven.run(in);
    one.path->stop();
    seven.path->stop();
    const int shift = latency(7) - latency(1);
    size_t differing = 0, compared = 0;
    for (size_t i = latency(1); i + shift < a.size() / 2; ++i, ++compared) {
      if (std::memcmp(&a[2 * i], &b[2 * (i + shift)], 2 * sizeof(float))) ++differing;
    }
    EXPECT_GT(compared, 40000u);
    EXPECT_EQ(differing, 0u);
    if (!composite) continue;
    // Seven threads hold more blocks back: compare what both fed.
    std::vector<EncoderInputFrame> fa(kEncoderRingFrames), fb(kEncoderRingFrames);
    const int32_t na = one.ring.read(fa.data(), kEncoderRingFrames);
    const int32_t nb = seven.ring.read(fb.data(), kEncoderRingFrames);
    ASSERT_GT(nb, 100000);
    ASSERT_GE(na, nb);
    EXPECT_EQ(std::memcmp(fa.data(), fb.data(), sizeof(EncoderInputFrame) * nb), 0);
  }
}

// The thread count changes while blocks are in flight: from three threads
// to one (whose blocks run in the driver's thread) and back. Every block
// is still collected once and in order: away from each change the output
// is bit for bit that of a path that kept the count, and no wait stalls.
TEST(Determinism, ChangingTheThreadCountKeepsEveryBlockInOrder) {
  const std::vector<float> in = programme(72000);
  PathRun three(3, false), one(1, false), changing(3, false);
  const std::vector<float> a = three.run(in), b = one.run(in);
  const std::vector<float> c = changing.run(in, {{24000, 1}, {48000, 3}});
  const int32_t stalls = changing.path->stallCount.load();
  changing.path->stop();
  struct Stretch {
    int from, to;
    const std::vector<float>* kept;
  };
  // A change takes effect at the next block of slot 0 and moves the
  // latency; four blocks after it the output has settled.
  const int settle = 4 * 2048;
  for (const Stretch& s : {Stretch{latency(3), 24000, &a}, Stretch{24000 + settle, 48000, &b},
                           Stretch{48000 + settle + latency(3), 72000, &a}}) {
    SCOPED_TRACE(s.from);
    size_t differing = 0;
    for (int i = s.from; i < s.to; ++i)
      if (std::memcmp(&c[2 * i], &(*s.kept)[2 * i], 2 * sizeof(float))) ++differing;
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_EQ(stalls, 0);
}

}  // namespace quillon
