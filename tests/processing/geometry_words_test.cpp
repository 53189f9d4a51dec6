/*
 * Checks how block sizes, overlaps and rates are derived: the defaults, the normal geometry scaled
 * by the I/O factor, and the low-latency frame, whose result feeds lowLatencyGeometry.
 */
#include "processing/geometry_words.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillon {

TEST(GeometryWords, DefaultsDispatchEvery8192Frames) {
  const GeometryWords g = defaultGeometryWords();
  EXPECT_EQ(g.order, 12);
  EXPECT_EQ(g.blockFrames, 16384);
  EXPECT_EQ(g.advance(), 8192);
  EXPECT_EQ(g.ioFactor, 4);
  EXPECT_EQ(g.channels[0], 2);
  EXPECT_FLOAT_EQ(g.inputRate, 176400.0f);
}

TEST(GeometryWords, FactorLog2Table) {
  // Only the powers of two 1, 2 and 4 have a logarithm here; 0, 3 and 5 give -1.
  const int32_t expected[6] = {-1, 0, 1, -1, 2, -1};
  for (int32_t f = 0; f < 6; ++f) EXPECT_EQ(factorLog2(f), expected[f]) << f;
}

TEST(GeometryWords, NormalDerivationScalesBlockByIoFactor) {
  const NormalGeometryInput in{12, 4096, 2048, 4096, 2048, 44100.0f, 44100.0f, 4, 4};
  const int32_t ch[4] = {2, 1, 0, 2};
  const GeometryWords g = deriveNormalGeometry(in, 176400.0f, ch);
  // 4096 x 4 = 16384 and 2048 x 4 = 8192, while frameSize keeps its unscaled 4096.
  EXPECT_EQ(g.blockFrames, 16384);
  EXPECT_EQ(g.blockOverlap, 8192);
  EXPECT_EQ(g.frameSize, 4096);
  EXPECT_EQ(g.channels[3], 2);
  EXPECT_EQ(g.channels[1], 1);
}

struct LowLatencyCase {
  int32_t orderSetting, mode;
  float rate;
  int32_t size, overlap, w1, w2;
  float processingRate;
};

TEST(GeometryWords, LowLatencyFrames) {
  // Orders 6 and 9 give the sizes of 7 and 8. Modes 0, 1, 2 and 3 overlap by 1/2, 3/4, 5/8 and
  // 11/16 of the size, and mode 5 by 3/4. At 96 kHz the factor is 2: 256 and 160 frames at 48 kHz
  // become 512 and 320.
  const LowLatencyCase cases[] = {
      {6, 0, 48000.0f, 128, 64, 128, 64, 48000.0f},
      {9, 1, 48000.0f, 256, 192, 256, 192, 48000.0f},
      {7, 2, 48000.0f, 128, 80, 128, 80, 48000.0f},
      {7, 3, 48000.0f, 128, 88, 128, 88, 48000.0f},
      {8, 2, 96000.0f, 256, 160, 512, 320, 48000.0f},
      {8, 3, 44100.0f, 256, 176, 256, 176, 44100.0f},
      {7, 0, 192000.0f, 128, 64, 512, 256, 48000.0f},
      {7, 5, 64000.0f, 128, 96, 128, 96, 64000.0f},
  };
  const int32_t ch[4] = {2, 0, 2, 0};
  for (const LowLatencyCase& c : cases) {
    const LowLatencyFrame f = deriveLowLatencyFrame(c.orderSetting, c.mode, c.rate);
    const GeometryWords g = lowLatencyGeometry(f, c.rate, ch);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.overlap, c.overlap);
    EXPECT_EQ(g.blockFrames, c.w1);
    EXPECT_EQ(g.blockOverlap, c.w2);
    EXPECT_EQ(g.oversampling, 1);
    EXPECT_FLOAT_EQ(g.frameRate, c.processingRate);
    EXPECT_EQ(f.longOverlap, c.mode != 0);
  }
  EXPECT_EQ(rateFactorFor(std::nanf("")), 1);
}

}  // namespace quillon
