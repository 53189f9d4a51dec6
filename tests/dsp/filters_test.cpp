#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/processing_block.h"
#include "dsp/stereo.h"
#include "dsp/tilt.h"
#include "runtime/messages.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

TEST(Tilt, EffectiveTimeConstant) {
  struct Case {
    float t1, t2;
    uint8_t firstForSecond;
    float expected;
  };
  const Case cases[] = {
      {0.5f, 4.5f, 0, 0.5f},         // second corner off: 1/c
      {0.5f, 1.0f, 0, 1.0f},         // 1 / (2 - 1)
      {1.0f, 0.5f, 0, -1.0f},        // d > c: negative
      {0.1f, 0.1f, 0, -100000.0f},   // equal corners: -1 / 0.00001
      {0.1f, 0.2f, 1, -100000.0f},   // the flag makes the first corner the second
      {4.5f, 4.5f, 0, -100000.0f},   // both off
      {-5.0f, 4.5f, 0, -100000.0f},  // magnitude 4.5 or more is off
      {0.25f, 0.3f, 0, 1.5f},        // 1 / (4 - 3.333)
      {2.0f, 4.5f, 0, 2.0f},        {3.0f, 4.0f, 0, 5.0f},  // 12 s lowered to 5
      {-2.0f, 4.5f, 0, -2.0f},                              // c negative: d > c
  };
  for (const Case& c : cases) {
    Tilt tilt;
    tilt.corner1 = c.t1;
    tilt.corner2 = c.t2;
    tilt.firstForSecond = c.firstForSecond;
    tilt.computeCoefficient();
    EXPECT_NEAR(tilt.effectiveTimeConstant, c.expected, std::fabs(c.expected) * 1e-5f)
        << c.t1 << " " << c.t2;
  }
}

TEST(Tilt, StepResponseRisesAtTheEffectiveRate) {
  Tilt tilt;
  tilt.corner1 = 0.5f;  // undo an RC of 0.5 s, second corner off
  tilt.corner2 = 4.5f;
  tilt.sampleRate = 1000.0f;
  tilt.update();
  float y = 0;
  for (int i = 0; i < 1000; ++i) y = tilt.processSample(0, 1.0f);
  // (s + 2) / s: a unit step grows by 2 per second.
  EXPECT_NEAR(y, 3.0f, 0.01f);
  EXPECT_EQ(tilt.processSample(1, 0.0f), 0.0f);  // channel 1 has its own state
}

// Both corners on: (s + 2) / (s + 1), whose unit step is 2 - exp(-t); while
// the rate is unknown the block passes its input unchanged.
TEST(Tilt, StepResponseWithBothCornersAndNoRate) {
  Tilt tilt;
  tilt.corner1 = 0.5f;
  tilt.corner2 = 1.0f;
  tilt.sampleRate = 8000.0f;
  tilt.update();
  float y = 0;
  for (int i = 0; i < 8000; ++i) y = tilt.processSample(0, 1.0f);
  EXPECT_NEAR(y, 2.0 - std::exp(-1.0), 2e-3);
  for (int i = 0; i < 8 * 8000; ++i) y = tilt.processSample(0, 1.0f);
  EXPECT_NEAR(y, 2.0f, 2e-3);

  Tilt unknown;
  unknown.corner1 = 0.5f;
  unknown.corner2 = 1.0f;
  unknown.sampleRate = 0.0f;
  unknown.update();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(unknown.processSample(0, 1.0f), 1.0f) << i;
}

TEST(Tilt, NanAndOutOfRangeInputGiveZeroAndAMessage) {
  Tilt tilt;
  tilt.corner1 = 0.5f;
  tilt.sampleRate = 48000.0f;
  tilt.update();
  tilt.processSample(0, 100.0f);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -1e30f, 4.5e20f}) {
    pendingMessage.state.store(0);
    EXPECT_EQ(tilt.processSample(0, bad), 0.0f);
    EXPECT_EQ(pendingMessage.state.load(), kMessageGlitch);
    EXPECT_STREQ(pendingMessage.text, "TILT: GOT NAN INPUT.");
  }
  EXPECT_TRUE(std::isfinite(tilt.processSample(0, 1.0f)));  // state untouched
  tilt.state[1] = std::numeric_limits<float>::quiet_NaN();
  tilt.state[0] = 1.1e15f;  // beyond what a DC offset may build up
  tilt.update();
  EXPECT_EQ(tilt.state[1], 0.0f);
  EXPECT_EQ(tilt.state[0], 0.0f);
}

TEST(Stereo, BothFormsMergeAndSplitAlike) {
  for (int32_t n : {0, 1, 3, 4, 7, 8, 12, 15, 64, 1027}) {
    std::vector<float> left(n), right(n);
    for (int32_t i = 0; i < n; ++i) {
      left[i] = float(i);
      right[i] = -float(i) - 0.5f;
    }
    for (bool vectorForm : {false, true}) {
      std::vector<float> inter(2 * n + 1, 99.0f), l2(n), r2(n);
      mergeStereo(left.data(), right.data(), inter.data(), n, vectorForm);
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(inter[2 * i], left[i]);
        ASSERT_EQ(inter[2 * i + 1], right[i]);
      }
      EXPECT_EQ(inter[2 * n], 99.0f);  // nothing past the pairs
      splitStereo(l2.data(), r2.data(), inter.data(), n, vectorForm);
      EXPECT_EQ(l2, left);
      EXPECT_EQ(r2, right);
      vectorCopyEnabled.store(vectorForm);  // the switched form: the same result
      std::vector<float> inter2(2 * n + 1, 99.0f), l3(n), r3(n);
      mergeStereo(left.data(), right.data(), inter2.data(), n);
      splitStereo(l3.data(), r3.data(), inter2.data(), n);
      EXPECT_EQ(inter2, inter);
      EXPECT_EQ(l3, left);
    }
    vectorCopyEnabled.store(1);
  }
}

// A block with buffers sized to its declared lengths.
struct RingBlock : ProcessingBlock {
  explicit RingBlock(int32_t length) : storage(length + (length & 1)), ring(length + 2) {
    blockLength = length;
    ringLength = length + 2;
    ringRead = ringLength - 1;
    input = storage.data();
    outputRing = ring.data();
  }
  std::vector<float> storage, ring;
};

TEST(ProcessingBlock, ConstructorValuesAndSize) {
  RingBlock* block = new RingBlock(6);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  ProcessingBlock base;
  EXPECT_EQ(base.workLength, 14272);
  EXPECT_EQ(base.blockLength, 14336);
  EXPECT_EQ(base.overlapLength, 12288);
  EXPECT_EQ(base.ringLength, 14338);
  EXPECT_EQ(base.ringRead, 14337);
  EXPECT_EQ(base.blockSize, 8192);
  EXPECT_EQ(base.hop, 1024);
  base.setSizeLog2(11);
  EXPECT_EQ(base.blockSize, 2048);
  EXPECT_EQ(base.blockMask, 2047);
  EXPECT_EQ(base.halfSize, 1024);
  EXPECT_EQ(base.halfMask, 1023);
  delete block;  // frees the raw allocation (ASan checks)
}

// Sizes up to 2^31 keep their bits; from 32 on the size is 0 and its mask
// all ones, as 2^n - 1 in 32 bits.
TEST(ProcessingBlock, SizeLog2AtTheEdges) {
  struct Case {
    int32_t n;
    uint32_t size, mask, half, halfMask;
  };
  const Case cases[] = {{0, 1u, 0u, 0u, 0xFFFFFFFFu},
                        {1, 2u, 1u, 1u, 0u},
                        {12, 4096u, 4095u, 2048u, 2047u},
                        {31, 0x80000000u, 0x7FFFFFFFu, 0x40000000u, 0x3FFFFFFFu},
                        {32, 0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu},
                        {40, 0u, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    ProcessingBlock block;
    block.setSizeLog2(c.n);
    EXPECT_EQ(block.sizeLog2, c.n);
    EXPECT_EQ(static_cast<uint32_t>(block.blockSize), c.size) << c.n;
    EXPECT_EQ(static_cast<uint32_t>(block.blockMask), c.mask) << c.n;
    EXPECT_EQ(static_cast<uint32_t>(block.halfSize), c.half) << c.n;
    EXPECT_EQ(static_cast<uint32_t>(block.halfMask), c.halfMask) << c.n;
  }
}

TEST(ProcessingBlock, SampleRunDelaysByOneBlockAfterASilentFirst) {
  const int32_t length = 6;
  RingBlock block(length);
  std::vector<float> out;
  for (int32_t call = 1; call <= 4 * length; ++call) {
    float x = float(call);
    block.pushSample(&x);
    out.push_back(x);
  }
  for (int32_t call = 1; call <= 2 * length; ++call) EXPECT_EQ(out[call - 1], 0.0f) << call;
  // The value given on call L + 1 comes back on call 2L + 1.
  for (int32_t call = 2 * length + 1; call <= 4 * length; ++call)
    EXPECT_EQ(out[call - 1], float(call - length)) << call;
}

TEST(ProcessingBlock, StoreHistoryEdgeCases) {
  RingBlock block(5);  // odd: whole frames, one float past the block
  for (int32_t i = 0; i < 6; ++i) block.storage[i] = float(i + 1);
  block.ringWrite = block.ringLength - 1;  // second float wraps to 0
  block.storeHistory();
  EXPECT_EQ(block.ring[6], 1.0f);
  EXPECT_EQ(block.ring[0], 2.0f);
  EXPECT_EQ(block.ring[4], 6.0f);
  EXPECT_EQ(block.ringWrite, 5);
  for (int32_t length : {0, -3}) {
    block.blockLength = length;
    block.storeHistory();
    EXPECT_EQ(block.ringWrite, 5);
  }
}

}  // namespace

}  // namespace quillon
