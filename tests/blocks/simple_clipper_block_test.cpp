// The simple clipper's look-ahead limiter on tone bursts.

#include "blocks/simple_clipper_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quillon {
namespace {

constexpr double kPi = 3.14159265358979323846;

// d = 32, a 1,024-sample look-ahead (32 blocks), release over 16 blocks.
void configureTypical(SimpleLimiterRecord* r, bool difference = false) {
  SimpleClipperBlock::configure(r, 32, 1024, 32, 16, 1.0f / 31.0f, 1.0f / 16.0f, 1.0f / 32.0f, 1.0f,
                                1.0f, difference, false);
}

TEST(SimpleClipperBlock, BurstsAboveTheCeilingStayUnderIt) {
  auto block = std::make_unique<SimpleClipperBlock>(nullptr);
  SimpleLimiterRecord* r = block->limiter;
  configureTypical(r);
  const double amp = 32767.0 * 2.0;  // +6 dB
  double peakOut = 0.0;
  for (int32_t i = 0; i < 48000 * 2; ++i) {
    const bool on = (i / 4800) % 2 == 1;  // 100 ms bursts
    const float x = on ? float(amp * std::sin(2 * kPi * 1000.0 * i / 48000.0)) : 0.0f;
    float g;
    const float y = SimpleClipperBlock::limitSample(r, &g, x);
    peakOut = std::max(peakOut, std::fabs(double(y)));
    ASSERT_GT(g, 0.0f);
    ASSERT_LE(g, 1.0f);
  }
  EXPECT_LT(20.0 * std::log10(peakOut / 32767.0), 0.1);
  EXPECT_GT(peakOut, 32767.0 * 0.8);  // it limits, it does not mute
}

TEST(SimpleClipperBlock, BelowTheCeilingReturnsTheInputDelayed) {
  for (bool difference : {false, true}) {
    auto block = std::make_unique<SimpleClipperBlock>(nullptr);
    SimpleLimiterRecord* r = block->limiter;
    configureTypical(r, difference);
    std::vector<float> in(8000), out(8000);
    for (int32_t i = 0; i < 8000; ++i) in[i] = float(20000.0 * std::sin(i * 0.01));
    for (int32_t i = 0; i < 8000; ++i) {
      float g;
      out[i] = SimpleClipperBlock::limitSample(r, &g, in[i]);
      ASSERT_EQ(g, 1.0f);
    }
    for (int32_t i = 1024; i < 8000; ++i) ASSERT_EQ(out[i], difference ? 0.0f : in[i - 1024]);
  }
}

TEST(SimpleClipperBlock, SilenceGivesZeroPeaksAndBoundsHold) {
  auto block = std::make_unique<SimpleClipperBlock>(nullptr);
  SimpleLimiterRecord* r = block->limiter;
  // Out-of-range shape values are brought inside the record's arrays.
  SimpleClipperBlock::configure(r, 0, 5000, 400, 300, 0.1f, 0.1f, 0.1f, 1.0f, 1.0f, false, true);
  EXPECT_EQ(r->ringMask, 1023);
  EXPECT_EQ(r->blockLength, 1);
  EXPECT_EQ(r->lookAheadBlocks, 255);
  EXPECT_EQ(r->releaseBlocks, 255);
  for (int32_t i = 0; i < 3000; ++i) {
    float g;
    SimpleClipperBlock::limitSample(r, &g, 0.0f);
  }
  for (float p : r->peaks) ASSERT_EQ(p, 0.0f);
  block->gain = 0.5f;
  block->reset();
  EXPECT_EQ(block->gain, 1.0f);
}

}  // namespace
}  // namespace quillon
