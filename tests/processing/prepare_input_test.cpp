#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "processing/frame_work.h"
#include "processing/path_layout.h"
#include "processing_helpers.h"

namespace quillon {

namespace {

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

// A block at two or four times the processing rate (the default geometry:
// 16,384 samples at 176.4 kHz to 4,096 at 44.1 kHz), and a block shorter
// than its transform, which is zero-padded first, reach the processing
// geometry at the same amplitude, so the chain works at the input's level.
// The padded block of a long input (transforms of 8,192 points and more:
// an input at two or four times a 3,136-sample processing block) is twice
// its transform, larger than one scratch buffer.
TEST(PrepareInput, ConvertsBetweenOrdersAtTheInputsLevel) {
  struct Case {
    int32_t nIn, orderIn;
    float rateIn;
    int32_t nOut, orderOut;
    float rateOut;
  };
  const Case cases[] = {{16384, 14, 176400.0f, 4096, 12, 44100.0f},
                        {8192, 13, 96000.0f, 4096, 12, 48000.0f},
                        {3136, 12, 96000.0f, 1568, 11, 48000.0f},
                        {6272, 13, 96000.0f, 3136, 12, 48000.0f},
                        {12544, 14, 192000.0f, 3136, 12, 48000.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.nIn);
    Pair p;
    const FrameGeometry in = geometry(k.nIn, k.orderIn, k.rateIn);
    const FrameGeometry out = geometry(k.nOut, k.orderOut, k.rateOut);
    std::vector<float> input(kChannelBufferFloats, 0.0f), prepared(kPreparedFloats, 0.0f);
    for (int i = 0; i < k.nIn; ++i)
      input[i] = 8000.0f * std::sin(2.0 * M_PI * 1000.0 * i / k.rateIn);
    FrameWork::prepareInput(p.pair, &in, k.nOut, &out, input.data(), 1, prepared.data());
    double worst = 0.0;
    for (int i = k.nOut / 4; i < 3 * k.nOut / 4; ++i) {
      const double want = 8000.0 * std::sin(2.0 * M_PI * 1000.0 * i / k.rateOut);
      worst = std::max(worst, std::fabs(prepared[i] - want));
    }
    EXPECT_LT(worst, 80.0);                            // of 8,000
    EXPECT_EQ(prepared[kPreparedStride + 100], 0.0f);  // one channel only
  }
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
