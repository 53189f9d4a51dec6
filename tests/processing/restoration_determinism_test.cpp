#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/spectral_worker.h"
#include "chain_path.h"
#include "dsp/frame_geometry.h"

namespace quillon {

namespace {

using namespace chain_test;

// Block b of a programme with lows, mids and highs, cut as frames of 4,096
// at half overlap.
std::vector<float> programmeBlock(int32_t b) {
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t i = 0; i < 4096; ++i) {
    const double t = (2048.0 * b + i) / 48000.0;
    x[i] = static_cast<float>(9000.0 * std::sin(2 * M_PI * 60.0 * t) +
                              3000.0 * std::sin(2 * M_PI * 5100.0 * t));
    x[kRow + i] = static_cast<float>(7000.0 * std::sin(2 * M_PI * 95.0 * t) +
                                     2000.0 * std::sin(2 * M_PI * 6300.0 * t));
  }
  return x;
}

// The blocks through a path with the hole filler, the highs generator, the
// bass exciter and the de-reverb on, the processing threads taking the
// blocks in turn.
struct RestorationRun {
  std::vector<std::vector<float>> blocks;
  int32_t waitsGivenUp = 0;
};

RestorationRun runRestoration(int32_t threads, int32_t blocks) {
  WindowSet windows{};
  int32_t waitsGivenUp = 0;
  allocThreadBuffers(&windows, false);
  std::vector<std::vector<float>> out(blocks);
  {
    Path<false> p(4096, threads, 12);
    p.geometry.windows = &windows;
    // The ordering is what is checked here, not the real-time budget: on a
    // starved machine (two cores under load) a block may wait longer than
    // the path's bound for the one before, and the path would then go on
    // out of order by design.
    p.fw.blockOrder.waitLimitMs = 120000;
    p.geometry.update(4096, 2048, 12, 48000.0f);
    ChainStages& s = *p.stages;
    s.enables[kEnDelossifier] = 1;
    s.holeFiller = 1;
    s.holeFillerOn = 1;
    s.levelWord = 0;
    s.enables[kEnWena] = 1;
    s.enables[kEnBassExciter] = 1;
    SpectralWorkerSettings highs = spectralWorkerDefaults(SpectralRole::kHighs);
    highs.on = 1;
    dynamic_cast<SpectralWorker*>(s.slots[kSlotWena0])->setSettings(highs);
    auto* dr = dynamic_cast<DeReverb*>(s.slots[kSlotDeReverb]);
    dr->setSettings({1, 0, 0.3f, 150.0f});
    dr->enable = 1;
    // The chains' own spectral workers share the path's detector state.
    // Wide band steps keep the test quick.
    SpectralWorkerSettings holes = spectralWorkerDefaults(SpectralRole::kHoleFiller);
    holes.shapeDistance = 1.0f;
    holes.slowRise = 0;
    for (auto& chain : p.chains) {
      if (auto* filler = dynamic_cast<SpectralWorker*>(chain->local[kLocalHoleFiller])) {
        filler->setSettings(holes);
        filler->shareDetectorOf(*dynamic_cast<SpectralWorker*>(s.slots[kSlotWena0]));
      }
    }
    for (int32_t b = 0; b < blocks; ++b) out[b] = programmeBlock(b);
    std::vector<std::thread> pool;
    for (int32_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int32_t b = t; b < blocks; b += threads) p.runBlock(t, b % 8, out[b].data());
      });
    }
    for (std::thread& th : pool) th.join();
    waitsGivenUp = p.fw.blockOrder.gaveUp.load();
  }
  freeWindowSet(&windows);
  return {std::move(out), waitsGivenUp};
}

}  // namespace

// The restoration blocks keep their running state in the path's block
// order: one thread or seven give the same bits, and the blocks act.
TEST(ChainThreads, RestorationBlocksGiveTheSameBitsForOneAndSevenThreads) {
  FftSetups ffts;
  constexpr int32_t kBlocks = 12;
  const auto one = runRestoration(1, kBlocks).blocks;
  const RestorationRun run = runRestoration(7, kBlocks);
  ASSERT_EQ(run.waitsGivenUp, 0);
  const auto& seven = run.blocks;
  int32_t changedBlocks = 0;
  for (int32_t b = 0; b < kBlocks; ++b) {
    ASSERT_EQ(std::memcmp(one[b].data(), seven[b].data(), sizeof(float) * one[b].size()), 0)
        << "block " << b;
    const std::vector<float> in = programmeBlock(b);
    float most = 0.0f;
    for (int32_t i = 0; i < 4096; ++i) most = std::max(most, std::fabs(one[b][i] - in[i]));
    changedBlocks += most > 1.0f ? 1 : 0;
  }
  EXPECT_EQ(changedBlocks, kBlocks);
}

}  // namespace quillon
