#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "processing/frame_work.h"
#include "processing/path_layout.h"

namespace quillon {

namespace {

FrameGeometry geometry(int32_t n, int32_t order, float rate) {
  FrameGeometry g{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  g.update(n, n / 2, order, rate);
  return g;
}

struct Pair {
  float* workspace;
  float* work;
  FftBlockPair* pair;
  Pair() {
    createFftSetups();
    workspace = static_cast<float*>(alignedAlloc(1052800));
    work = allocWorkBuffer();
    const FftWorkspace ws{workspace, work};
    pair = initFftBlockPair(&ws);
  }
  ~Pair() {
    delete pair;
    alignedFree(workspace);
    alignedFree(work);
    releaseFftSetups();
  }
};

}  // namespace

// The default geometry: a 16,384-sample block at 176.4 kHz becomes 4,096
// samples at 44.1 kHz, scaled by 4,096 / 16,384.
TEST(PrepareInput, ConvertsBetweenOrders) {
  Pair p;
  const FrameGeometry in = geometry(16384, 14, 176400.0f), out = geometry(4096, 12, 44100.0f);
  std::vector<float> input(kChannelBufferFloats, 0.0f), prepared(kPreparedFloats, 0.0f);
  for (int i = 0; i < 16384; ++i) input[i] = 8000.0f * std::sin(2.0 * M_PI * 1000.0 * i / 176400.0);
  FrameWork::prepareInput(p.pair, &in, 4096, &out, input.data(), 1, prepared.data());
  double worst = 0.0;
  for (int i = 1024; i < 3072; ++i) {
    const double want = 0.25 * 8000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
    worst = std::max(worst, std::fabs(prepared[i] - want));
  }
  EXPECT_LT(worst, 20.0);                            // of 2,000
  EXPECT_EQ(prepared[kPreparedStride + 100], 0.0f);  // one channel only
}

TEST(PrepareInput, EqualOrdersScaleOnly) {
  Pair p;
  const FrameGeometry in = geometry(4096, 12, 48000.0f), out = geometry(4096, 12, 48000.0f);
  std::vector<float> input(kChannelBufferFloats, 0.0f), prepared(kPreparedFloats, 0.0f);
  for (int i = 0; i < 4096; ++i) {
    input[i] = static_cast<float>(i);
    input[kChannelStride + i] = static_cast<float>(-i);
  }
  FrameWork::prepareInput(p.pair, &in, 4096, &out, input.data(), 2, prepared.data());
  EXPECT_EQ(prepared[4000], 4000.0f);
  EXPECT_EQ(prepared[kPreparedStride + 4000], -4000.0f);
}

}  // namespace quillon
