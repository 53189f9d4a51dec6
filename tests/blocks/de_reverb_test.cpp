#include "blocks/restoration/de_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../clipper/clip_signals.h"
#include "blocks_helpers.h"
#include "restoration_fixture.h"

namespace quillon {
namespace {

// A tone on a bin of the 512-point short frames: every short frame sees the
// same magnitudes.
constexpr double kBinToneHz = 48000.0 / 512.0 * 10.0;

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
  for (const Case& k : cases)
    for (bool withClipper : {false, true}) {
      RestorationFixture fx(12, 1024, kRate);
      DeReverb block(false, withClipper);
      block.setSettings({1, 0, k.level, k.fadeMs});
      const Middle mid{1024, 3072};
      for (int32_t f = 0; f < 6; ++f) {
        fx.loadFrame(f, [](int32_t, int64_t i) {
          return 8000.0 * std::sin(2.0 * M_PI * kBinToneHz * i / kRate);
        });
        std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
        StageCall call = fx.call();
        block.process(call);
        if (f < 2) continue;
        const double gain = rms(fx.rows.data() + mid.begin, mid.end - mid.begin) /
                            rms(in.data() + mid.begin, mid.end - mid.begin);
        // The whole-frame limit at ratio 1 trims each short-frame bin that
        // rises above the copy: about 0.15 dB off a steady tone.
        EXPECT_NEAR(dB(gain), dB(1.0 - k.level), withClipper ? 0.2 : 0.05)
            << "level " << k.level << " fade " << k.fadeMs << " frame " << f << " clipper "
            << withClipper;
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
    const double tone = 8000.0 * std::sin(2.0 * M_PI * kBinToneHz * i / kRate);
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

// The whole-frame de-reverb of one frame, from the subtraction rule: every
// bin keeps max(level m, decay E) as its estimate and the share of m above
// it.
std::vector<double> wholeFrameDeReverb(const float* frame, int32_t n, double level, double decay,
                                       std::vector<double>& estimates) {
  std::vector<std::complex<double>> x(frame, frame + n);
  clip_test::fftDouble(x, false);
  for (int32_t k = 0; k <= n / 2; ++k) {
    const double m = std::abs(x[k]);
    estimates[k] = std::max(level * m, decay * estimates[k]);
    const double g = (std::max(m - estimates[k], 0.0) + 1e-5) / (m + 1e-5);
    x[k] *= g;
    if (k > 0 && k < n / 2) x[n - k] = std::conj(x[k]);
  }
  clip_test::fftDouble(x, true);
  std::vector<double> y(n);
  for (int32_t i = 0; i < n; ++i) y[i] = x[i].real();
  return y;
}

TEST(DeReverb, ClipperHoldsTheOutputToTheWholeFrameCopy) {
  // A long tone stops in the middle of a frame. The whole-frame view sees
  // the frame's tone at half its former magnitude, below the estimate the
  // tone left, and removes it; the short frames before the stop still keep
  // (1 - level) of it. The clipper holds the output to the whole-frame copy.
  const float level = 0.6f, fadeMs = 1000.0f;
  const int32_t straddling = 8;
  double withClip = 0.0, without = 0.0, reference = 0.0;
  for (bool withClipper : {false, true}) {
    RestorationFixture fx(12, 1024, kRate);
    fx.channels = 1;
    DeReverb block(false, withClipper);
    block.setSettings({1, 0, level, fadeMs});
    const int64_t stop = static_cast<int64_t>(straddling) * fx.advance() + fx.size() / 2;
    const double decay = std::pow(0.5, 1.0 / (fadeMs / 1000.0 * kRate / fx.advance()));
    std::vector<double> estimates(fx.size() / 2 + 1, 0.0);
    for (int32_t f = 0; f <= straddling; ++f) {
      fx.loadFrame(f, [&](int32_t, int64_t i) {
        return i < stop ? 8000.0 * std::sin(2.0 * M_PI * kBinToneHz * i / kRate) : 0.0;
      });
      const std::vector<double> copy =
          wholeFrameDeReverb(fx.rows.data(), fx.size(), level, decay, estimates);
      StageCall call = fx.call();
      block.process(call);
      if (f < straddling) continue;
      double out = 0.0, ref = 0.0;
      for (int32_t i = 0; i < fx.size(); ++i) {
        out += static_cast<double>(fx.rows[i]) * fx.rows[i];
        ref += copy[i] * copy[i];
      }
      (withClipper ? withClip : without) = out;
      reference = ref;
    }
  }
  ASSERT_GT(reference, 0.0);
  // The scene only tests something when the short frames keep more.
  EXPECT_GT(10.0 * std::log10(without / reference), 2.0);
  EXPECT_LT(10.0 * std::log10(withClip / reference), 0.5);
}

TEST(DeReverb, ClipperZeroesHugeAndUndefinedSamples) {
  // Level 0: the de-reverb passes everything, so only the clipper's guard
  // acts on the huge tone; a NaN spreads over the transforms and the whole
  // frame goes silent instead of carrying NaN on.
  RestorationFixture fx(12, 1024, kRate);
  DeReverb block(false, true);
  block.setSettings({1, 0, 0.0f, 100.0f});
  fx.loadFrame(3, [](int32_t c, int64_t i) {
    return c == 0 ? 1e9 * std::sin(2.0 * M_PI * kBinToneHz * i / kRate) : 1000.0;
  });
  fx.rows[kChannelRowStride + 100] = std::nanf("");
  const std::vector<float> in(fx.rows.begin(), fx.rows.begin() + fx.size());
  StageCall call = fx.call();
  block.process(call);
  int32_t kept = 0;
  for (int32_t i = 0; i < fx.size(); ++i) {
    const float x = fx.rows[i];
    ASSERT_TRUE(x > -4e8f && x < 4e8f) << i << " " << x;
    if (std::fabs(in[i]) > 4.5e8f) {
      EXPECT_EQ(x, 0.0f) << i;
    }
    // Only the frame's middle is left as it came (its edges take the
    // framing weights).
    if (i >= 1024 && i < 3072 && std::fabs(in[i]) < 3.5e8f) {
      // The ratio-1 limit trims up to about 0.5 dB here; framing leaves
      // about 1e-3 of the tone's amplitude.
      EXPECT_NEAR(x, in[i], 0.1 * std::fabs(in[i]) + 2e6) << i;
      ++kept;
    }
    ASSERT_EQ(fx.rows[kChannelRowStride + i], 0.0f) << i;
  }
  EXPECT_GT(kept, fx.size() / 16);
}

TEST(DeReverb, ShortFramesRunNoClipper) {
  // Order 9: the whole-frame transform is all there is, clipper or not.
  RestorationFixture a(9, 256, kRate), b(9, 256, kRate);
  DeReverb plain(false, false), clipped(false, true);
  plain.setSettings({1, 0, 0.4f, 80.0f});
  clipped.setSettings({1, 0, 0.4f, 80.0f});
  auto signal = [](int32_t c, int64_t i) {
    return 3000.0 * std::sin(0.03 * i + c) * (i % 700 < 350 ? 1.0 : 0.1);
  };
  for (int32_t f = 0; f < 4; ++f) {
    a.loadFrame(f, signal);
    b.loadFrame(f, signal);
    StageCall ca = a.call(), cb = b.call();
    plain.process(ca);
    clipped.process(cb);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a.rows[c * kChannelRowStride + i], b.rows[c * kChannelRowStride + i]) << f << i;
  }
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
