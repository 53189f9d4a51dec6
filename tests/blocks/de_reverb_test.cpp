#include "blocks/restoration/de_reverb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "restoration_fixture.h"

namespace quillon {
namespace {

constexpr float kRate = 48000.0f;
// A tone on a bin of the 512-point short frames: every short frame sees the
// same magnitudes.
constexpr double kToneHz = 48000.0 / 512.0 * 10.0;

// The part of a frame that only this frame writes (short overlap).
struct Middle {
  int32_t begin, end;
};

TEST(DeReverb, SteadyToneKeepsOneMinusLevel) {
  struct Case {
    float level;
    float fadeMs;
  };
  const Case cases[] = {{0.3f, 100.0f}, {0.5f, 800.0f}, {0.0f, 100.0f}, {0.3f, 0.0f}};
  for (const Case& k : cases) {
    RestorationFixture fx(12, 1024, kRate);
    DeReverb block(false);
    block.setSettings({1, 0, k.level, k.fadeMs});
    const Middle mid{1024, 3072};
    for (int32_t f = 0; f < 6; ++f) {
      fx.loadFrame(f, [](int32_t, int64_t i) {
        return 8000.0 * std::sin(2.0 * M_PI * kToneHz * i / kRate);
      });
      std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
      StageCall call = fx.call();
      block.process(call);
      if (f < 2) continue;
      const double gain = rms(fx.rows.data() + mid.begin, mid.end - mid.begin) /
                          rms(in.data() + mid.begin, mid.end - mid.begin);
      EXPECT_NEAR(dB(gain), dB(1.0 - k.level), 0.05)
          << "level " << k.level << " fade " << k.fadeMs << " frame " << f;
    }
    EXPECT_EQ(fx.freeBuffers(), kScratchCount);
  }
}

TEST(DeReverb, DecayingTailDropsAtLeast6dB) {
  RestorationFixture fx(12, 1024, kRate);
  DeReverb block(false);
  // The estimate falls by 6 dB in 300 ms; the room tail in 40 ms.
  block.setSettings({1, 0, 0.5f, 300.0f});
  const int64_t stop = 48000;  // one second of tone, then the tail
  auto signal = [&](int32_t, int64_t i) {
    const double tone = 8000.0 * std::sin(2.0 * M_PI * kToneHz * i / kRate);
    if (i < stop) return tone;
    return tone * std::pow(0.5, (i - stop) / (0.040 * kRate));
  };
  double inTail = 0.0, outTail = 0.0;
  for (int32_t f = 0; f < 24; ++f) {
    fx.loadFrame(f, signal);
    std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
    StageCall call = fx.call();
    block.process(call);
    const int64_t start = static_cast<int64_t>(f) * fx.advance();
    for (int32_t i = 1024; i < 3072; ++i) {
      if (start + i < stop + 512 || start + i > stop + 48000 / 4) continue;
      inTail += static_cast<double>(in[i]) * in[i];
      outTail += static_cast<double>(fx.rows[i]) * fx.rows[i];
    }
  }
  ASSERT_GT(inTail, 0.0);
  EXPECT_LT(10.0 * std::log10(outTail / inTail), -6.0);
}

TEST(DeReverb, ResetClearsTheEstimatesAndShortFramesUseOneTransform) {
  // Order 9: one transform per frame. After a reset the first frame keeps
  // (1 - level) of a steady bin-centred tone, as the very first frame did.
  RestorationFixture fx(9, 256, kRate);
  DeReverb block(false);
  block.setSettings({1, 0, 0.25f, 50.0f});
  const double hz = 48000.0 / 512.0 * 20.0;
  auto signal = [&](int32_t, int64_t i) { return 5000.0 * std::cos(2.0 * M_PI * hz * i / kRate); };
  double first = 0.0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    fx.loadFrame(0, signal);
    std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
    StageCall call = fx.call();
    block.process(call);
    const double gain = rms(fx.rows.data(), fx.size()) / rms(in.data(), fx.size());
    EXPECT_NEAR(gain, 0.75, 1e-3) << "pass " << pass;
    if (pass == 0) first = gain;
    // A louder frame leaves a large estimate behind ...
    fx.loadFrame(0, [&](int32_t c, int64_t i) { return 4.0 * signal(c, i); });
    call = fx.call();
    block.process(call);
    block.reset();
  }
  EXPECT_GT(first, 0.0);
}

TEST(DeReverb, SilenceStaysSilent) {
  RestorationFixture fx(12, 2048, kRate);
  DeReverb block(true);
  block.setSettings({1, 0, 0.5f, 200.0f});
  for (int32_t f = 0; f < 3; ++f) {
    fx.loadFrame(f, [](int32_t, int64_t) { return 0.0; });
    StageCall call = fx.call();
    block.process(call);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < fx.size(); ++i) ASSERT_EQ(fx.rows[c * kChannelRowStride + i], 0.0f);
  }
}

}  // namespace
}  // namespace quillon
