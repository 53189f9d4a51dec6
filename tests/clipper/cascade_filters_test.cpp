// The cascade-filter entry other blocks call on their own buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/clip/final_clipper.h"
#include "clip_signals.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {
namespace {

using clip_test::kPi;

// A tone the reference carries (256-point bin 4) plus one it lacks at bin 80:
// the per-bin limit removes the second, the three-bin limit (bins 8..63
// only) leaves both; one channel asked for leaves the other row as it was.
TEST(CascadeFilters, SwitchesPickTheLimitAndTheChannelCount) {
  createFftSetups();
  {
    auto clipper = std::make_unique<FinalClipper>(nullptr, -1, 0, 1, nullptr, -1);
    const int32_t n = 4096;
    const double keep = 4.0 / 256.0, extra = 80.0 / 256.0;  // cycles per sample
    struct Case {
      uint8_t altLimit;
      bool extraRemoved;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
      std::vector<float> signal(2 * kChannelRowStride, 0.0f),
          reference(2 * kChannelRowStride, 0.0f);
      std::vector<float> work(258);
      for (int32_t i = 0; i < n; ++i) {
        reference[i] = float(6000.0 * std::sin(2 * kPi * keep * i));
        signal[i] = reference[i] + float(3000.0 * std::sin(2 * kPi * extra * i));
        signal[kChannelRowStride + i] = float(i % 7);
      }
      const std::vector<float> secondRow(signal.begin() + kChannelRowStride, signal.end());
      clipper->runCascadeFilters(nullptr, nullptr, 12, work.data(), signal.data(), reference.data(),
                                 1, c.altLimit);
      const double kept = clip_test::toneAmplitude(signal.data(), 512, 3584, keep);
      const double left = clip_test::toneAmplitude(signal.data(), 512, 3584, extra);
      EXPECT_NEAR(20 * std::log10(kept / 6000.0), 0.0, 1.0) << int(c.altLimit);
      if (c.extraRemoved) {
        EXPECT_LT(20 * std::log10(left / 3000.0), -20.0);
      } else {
        EXPECT_NEAR(20 * std::log10(left / 3000.0), 0.0, 1.0);
      }
      EXPECT_EQ(std::vector<float>(signal.begin() + kChannelRowStride, signal.end()), secondRow);
    }
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace quillon
