#include "blocks/output/hard_limit_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

constexpr double kFs = 32768.0;

// Peak of the middle of a signal, away from the partly covered ends.
double middlePeak(const std::vector<float>& x, int32_t margin, bool negative = false) {
  double p = 0.0;
  for (size_t i = margin; i + margin < x.size(); ++i)
    p = negative ? std::min(p, double(x[i])) : std::max(p, double(x[i]));
  return p;
}

TEST(HardLimitStage, SignalWithinTheLimitsPassesUnchanged) {
  for (uint8_t oversample : {0, 1}) {
    OverlapFixture f;
    HardLimitStage limiter;
    limiter.oversample = oversample;
    const int32_t length = 8 * f.size();
    const std::vector<float> s = sine(length, 997.0, f.rate(), 0.9 * kFs);
    auto out = f.run({s, s}, [&](float* rows, int32_t channels) {
      limiter.limit(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
    });
    for (int32_t i = f.size(); i < length - f.size(); ++i)
      ASSERT_NEAR(out[0][i], s[i], 0.05) << "oversample " << int(oversample) << " at " << i;
  }
}

TEST(HardLimitStage, SampleAtTwiceTheLimitIsHalvedWithRampsBothWays) {
  OverlapFixture f;
  HardLimitStage limiter;
  const int32_t n = f.size();
  const float* w = f.windows.Wi;
  const int32_t peak = n / 2 + 17;
  float* x = f.rows.data();
  // Every sample reads 100 through the input weight, the peak 2 x full scale.
  for (int32_t i = 0; i < n; ++i) x[i] = static_cast<float>(100.0 / w[i]);
  x[peak] = static_cast<float>(2.0 * kFs / w[peak]);
  const std::vector<float> before(x, x + n);
  limiter.limit(f.geometry, &f.workspace, f.pool.get(), x, 1, &f.toggle);

  std::vector<double> gain(n);
  for (int32_t i = 0; i < n; ++i) gain[i] = double(x[i]) / before[i];
  EXPECT_NEAR(gain[peak], 0.5, 1e-6);
  EXPECT_NEAR(double(x[peak]) * w[peak], kFs, 0.01);
  // The rise per sample is the step 17.64 / rate weighted by Wi / Wc.
  const double step = 17.64 / f.rate();
  double widest = 0.0;
  for (int32_t dir : {-1, 1}) {
    int32_t i = peak;
    while (i + dir > 0 && i + dir < n - 1 && gain[i + dir] < 1.0) {
      const int32_t j = i + dir;
      const double t = double(w[j]) / f.windows.Wc[j] * step;
      EXPECT_GE(gain[j], gain[i] - 1e-7) << j;
      EXPECT_LE(gain[j] - gain[i], std::max(t, double(w[i]) / f.windows.Wc[i] * step) + 1e-6) << j;
      i = j;
    }
    widest = std::max(widest, std::abs(double(i - peak)));
  }
  // From 0.5 back to 1 at about Wi / Wc x step per sample: some hundreds of
  // samples, not the whole frame.
  const double t = double(w[peak]) / f.windows.Wc[peak] * step;
  EXPECT_GT(widest, 0.4 / t);
  EXPECT_LT(widest, 0.6 / t + 4);
  EXPECT_DOUBLE_EQ(gain[10], 1.0);
  EXPECT_DOUBLE_EQ(gain[n - 10], 1.0);
}

TEST(HardLimitStage, PositiveAndNegativeLimitsHoldSeparately) {
  OverlapFixture f;
  HardLimitStage limiter;
  const int32_t length = 10 * f.size();
  const std::vector<float> s = sine(length, 50.0, f.rate(), 1.0 * kFs);
  auto out = f.run({s}, [&](float* rows, int32_t channels) {
    limiter.positiveLimit = 0.6f;
    limiter.negativeLimit = 0.8f;
    limiter.limit(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
  });
  EXPECT_NEAR(middlePeak(out[0], f.size()) / kFs, 0.6, 0.006);
  EXPECT_NEAR(-middlePeak(out[0], f.size(), true) / kFs, 0.8, 0.008);
  // Limits below half of full scale act as half.
  auto low = f.run({s}, [&](float* rows, int32_t channels) {
    limiter.positiveLimit = 0.1f;
    limiter.negativeLimit = 0.1f;
    limiter.limit(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
  });
  EXPECT_NEAR(middlePeak(low[0], f.size()) / kFs, 0.5, 0.005);
}

TEST(HardLimitStage, OversampledModeHoldsTheInterSamplePeak) {
  // A quarter-rate sine at 45 degrees: the samples show 1/sqrt 2 of its
  // peak. An eighth-rate sine at 90 degrees has its peaks on the samples
  // themselves, which the four-times view must count too.
  struct Case {
    double divisor, phase, plainShows;
  };
  for (const Case c : {Case{4.0, M_PI / 4.0, 1.0 / std::sqrt(2.0)}, Case{8.0, M_PI / 2.0, 1.0}}) {
    for (uint8_t oversample : {0, 1}) {
      OverlapFixture f;
      HardLimitStage limiter;
      limiter.oversample = oversample;
      const int32_t length = 10 * f.size();
      const double amplitude = 1.2 * kFs;
      const std::vector<float> s = sine(length, f.rate() / c.divisor, f.rate(), amplitude, c.phase);
      auto out = f.run({s, s}, [&](float* rows, int32_t channels) {
        limiter.limit(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
      });
      const double truePeak = rms(out[1], 2 * f.size(), length - 2 * f.size()) * std::sqrt(2.0);
      SCOPED_TRACE(c.divisor);
      if (oversample) {
        EXPECT_NEAR(dB(truePeak / kFs), 0.0, 0.1);
      } else if (amplitude * c.plainShows > kFs) {
        EXPECT_NEAR(dB(truePeak * c.plainShows / kFs), 0.0, 0.1);  // the samples at the limit
      } else {
        EXPECT_NEAR(dB(truePeak / amplitude), 0.0, 0.01);  // plain mode misses it
      }
    }
  }
}

// The oversampled detection of a frame seen again unchanged (the peak
// remover's second run) takes the gains found for it. Each step changes
// what the detection reads, or nothing, and the limiter that has seen every
// step before gives the bits of one that never saw a frame.
TEST(HardLimitStage, AFrameDetectedAgainGivesTheBitsOfAFreshDetection) {
  OverlapFixture f;
  const int32_t n = f.size();
  // Inter-sample peaks over the limit in both channels (quarter-rate sines
  // at 45 degrees, the second a little louder).
  std::vector<float> frame(2 * kChannelRowStride, 0.0f);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < n; ++i)
      frame[c * kChannelRowStride + i] = static_cast<float>(
          f.windows.Wo[i] * (1.1 + 0.1 * c) * kFs * std::sin(M_PI * i / 2.0 + M_PI / 4.0));
  float limit = 1.0f;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"first sight", [] {}},
      {"the same frame again", [] {}},
      {"a peak in its last sample", [&] { frame[n - 1] = 3.0f * kFs; }},
      {"the same frame again", [] {}},
      {"a peak in the second channel's last sample",
       [&] { frame[kChannelRowStride + n - 1] = -3.0f * kFs; }},
      {"a lower positive limit", [&] { limit = 0.8f; }},
      {"the channels swapped",
       [&] {
         std::swap_ranges(frame.begin(), frame.begin() + n, frame.begin() + kChannelRowStride);
       }},
      {"the same frame again", [] {}},
  };
  HardLimitStage seen;
  seen.oversample = 1;
  for (const Step& step : steps) {
    step.change();
    HardLimitStage fresh;
    fresh.oversample = 1;
    std::vector<float> a = frame, b = frame;
    uint8_t toggleA = f.toggle, toggleB = f.toggle;
    seen.positiveLimit = fresh.positiveLimit = limit;
    seen.limit(f.geometry, &f.workspace, f.pool.get(), a.data(), 2, &toggleA);
    fresh.limit(f.geometry, &f.workspace, f.pool.get(), b.data(), 2, &toggleB);
    f.toggle ^= 1;
    int32_t limited = 0;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t k = c * kChannelRowStride + i;
        ASSERT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(b[k]))
            << step.what << ", channel " << c << " sample " << i;
        limited += a[k] != frame[k];
      }
    }
    EXPECT_GT(limited, 0) << step.what;
  }
}

// A small FM multiplex builder: sum, the difference on a 38 kHz carrier and
// a 19 kHz pilot, at four times the rate, plus the multiplier path A x M.
class TestMultiplex : public LimiterComposite {
 public:
  // The pilot is windowed like the frame it joins.
  TestMultiplex(int32_t n, double rate, double pilot, const float* window)
      : multiplier_(4 * n, 1.0f), pilot_(4 * n), carrier_(4 * n) {
    for (int32_t k = 0; k < 4 * n; ++k) {
      const double t = k / (4.0 * rate);
      pilot_[k] = static_cast<float>(window[k / 4] * pilot * std::sin(2 * M_PI * 19000.0 * t));
      carrier_[k] = static_cast<float>(std::sin(2 * M_PI * 38000.0 * t));
    }
  }
  void buildComposite(float* first, const float* second, int32_t n, uint8_t pilot) override {
    for (int32_t k = 0; k < 4 * n; ++k)
      first[k] =
          first[k] + second[k] + carrier_[k] * (first[k] - second[k]) + (pilot ? pilot_[k] : 0.0f);
    ready_ = true;
  }
  bool ready() const override { return ready_; }
  void clearReady() override { ready_ = false; }
  float* multipliers() override { return multiplier_.data(); }
  uint8_t pilotFlag() const override { return 1; }

  std::vector<float> multiplier_;

 private:
  std::vector<float> pilot_, carrier_;
  bool ready_ = false;
};

TEST(HardLimitStage, CompositeModeLimitsTheMultiplexPeakAndScalesTheMultipliersOnce) {
  OverlapFixture f;
  const int32_t n = f.size();
  // The pilot at a tenth of the multiplex full scale, in the builder's scale
  // (its inputs are the frame at four times the rate and a quarter of the
  // amplitude; the limiter reads the composite at half scale).
  TestMultiplex mpx(n, f.rate(), 0.1 * 2.0 * kFs / 4.0, f.windows.Wo);
  const int32_t length = 10 * n;
  const std::vector<float> s = sine(length, 1000.0, f.rate(), 1.0 * kFs);
  for (uint8_t compositeMode : {1, 0}) {
    HardLimitStage limiter;
    limiter.compositeMode = compositeMode;
    limiter.pilotSwitch = 1;
    limiter.composite = &mpx;
    double worstMismatch = 0.0, lowestGain = 1.0;
    auto out = f.run({s, s}, [&](float* rows, int32_t channels) {
      std::fill(mpx.multiplier_.begin(), mpx.multiplier_.end(), 1.0f);
      const std::vector<float> before(rows, rows + n);
      limiter.limit(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle);
      // The multiplier of each sample carries that sample's gain once, and
      // the three between two samples lie between their gains.
      for (int32_t i = n / 4; i < 3 * n / 4; ++i) {
        if (std::abs(before[i]) < 1000.0f || std::abs(before[i + 1]) < 1000.0f) continue;
        const double g = double(rows[i]) / before[i];
        const double next = double(rows[i + 1]) / before[i + 1];
        lowestGain = std::min(lowestGain, g);
        worstMismatch = std::max(worstMismatch, std::abs(mpx.multiplier_[4 * i] - g));
        for (int32_t k = 1; k < 4; ++k) {
          const double m = mpx.multiplier_[4 * i + k];
          worstMismatch = std::max(worstMismatch, std::min(g, next) - m);
          worstMismatch = std::max(worstMismatch, m - std::max(g, next));
        }
      }
    });
    const double level = rms(out[0], 2 * n, length - 2 * n) * std::sqrt(2.0) / kFs;
    if (compositeMode) {
      // Sum peak 2 x full scale plus the pilot: the audio comes down by
      // 1 / 1.1 and the margin 0.9993 of order 12.
      EXPECT_NEAR(dB(level), dB(0.9993 / 1.1), 0.15);
      EXPECT_LT(lowestGain, 0.95);
      EXPECT_LT(worstMismatch, 1e-4);  // once, not squared
    } else {
      EXPECT_NEAR(dB(level), 0.0, 0.01);
      EXPECT_FALSE(mpx.ready());  // plain mode takes the builder's flag down
    }
  }
}

}  // namespace
}  // namespace quillon
