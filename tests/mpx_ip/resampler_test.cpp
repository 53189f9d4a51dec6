#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/fft.h"
#include "mpx_ip/resampler.h"
#include "mpx_ip/resampler_windows.h"
#include "mpx_ip/tessel_logger.h"

namespace quillon {

namespace {

class ResamplerRun : public ::testing::Test {
 protected:
  void SetUp() override { createFftSetups(); }
  void TearDown() override { releaseFftSetups(); }
};

// Amplitude and phase of the best fit of a sine at frequency `hz`
// (cycles per sample hz / rate), with the residual's peak.
struct Fit {
  double amplitude, residual;
};
Fit fitSine(const std::vector<float>& y, size_t from, size_t to, double hz, double rate) {
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (size_t i = from; i < to; ++i) {
    const double c = std::cos(2 * M_PI * hz * i / rate), s = std::sin(2 * M_PI * hz * i / rate);
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += y[i] * c;
    ys += y[i] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
  double residual = 0;
  for (size_t i = from; i < to; ++i) {
    const double e =
        y[i] - a * std::cos(2 * M_PI * hz * i / rate) - b * std::sin(2 * M_PI * hz * i / rate);
    residual = std::max(residual, std::fabs(e));
  }
  return {std::hypot(a, b), residual};
}

// The window edges: A rises as a raised cosine whose mirrored halves sum
// to 1; the output window B = A X starts at the power edge's first value,
// its edges cross-fade to 1 over an overlap, and the tables are symmetric.
TEST(ResamplerWindows, EdgesAndGuards) {
  const auto* shortSet = new ResamplerWindows<128>();
  const auto* longSet = new ResamplerWindows<588>();
  EXPECT_NEAR(shortSet->a[0], 3.7649e-5, 1e-8);
  EXPECT_FLOAT_EQ(shortSet->a[127] + shortSet->a[0], 1.0f);
  EXPECT_NEAR(shortSet->a[0] * shortSet->x[0], 4.449e-8, 1e-10);
  EXPECT_FLOAT_EQ(longSet->a[587] + longSet->a[0], 1.0f);
  for (int32_t k = 0; k < 128; ++k) {
    const float rising = shortSet->a[k] * shortSet->x[k];
    const float falling = shortSet->a[384 + k] * shortSet->x[384 + k];
    ASSERT_NEAR(rising + falling, 1.0f, 2e-6f) << k;
  }
  for (int32_t k = 0; k < 2352; ++k) {
    ASSERT_EQ(longSet->x[k], longSet->x[2351 - k]) << k;
    if (longSet->a[k] * longSet->a[k] < 1e-5f) {
      ASSERT_FLOAT_EQ(longSet->d[k], 1e5f) << k;
    }
  }
  EXPECT_EQ(shortSet->x[200], 1.0f);
  EXPECT_NEAR(shortSet->windowSum, 384.0f, 1e-3f);  // 2 T flat plus two edges of T / 2
  delete shortSet;
  delete longSet;
}

// A 1 kHz tone at 176,400 Hz comes out as a 1 kHz tone at 38,400 Hz of
// the same level; each hop of 1,764 samples in gives 384 out.
TEST_F(ResamplerRun, ConvertsAToneAtLevel) {
  tessel::Resampler r(nullptr);
  std::vector<float> in(tessel::Resampler::kInputHop), out;
  std::vector<float> got(tessel::Resampler::kMaxRead);
  int64_t t = 0;
  auto feed = [&](int32_t n) {
    for (int32_t i = 0; i < n; ++i, ++t)
      in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * t / 176400.0));
    r.write(in.data(), n);
    const int32_t m = r.read(got.data());
    out.insert(out.end(), got.begin(), got.begin() + m);
    return m;
  };
  EXPECT_EQ(feed(tessel::Resampler::kInputBlock - tessel::Resampler::kInputHop), 0);
  EXPECT_EQ(feed(tessel::Resampler::kInputHop), 384);
  for (int32_t b = 0; b < 40; ++b) ASSERT_EQ(feed(tessel::Resampler::kInputHop), 384) << b;
  const Fit fit = fitSine(out, 384, out.size(), 1000.0, 38400.0);
  EXPECT_NEAR(fit.amplitude, 0.5, 1e-3);
  EXPECT_LT(fit.residual, 2e-3);
}

TEST_F(ResamplerRun, InputOverflowIsCutAndLoggedOnce) {
  TesselLogger::Logger logger;
  tessel::Resampler r(&logger);
  float got[16];
  EXPECT_EQ(r.read(got), 0);
  std::vector<float> in(5000, 0.0f);
  r.write(in.data(), 5000);
  char* text = nullptr;
  size_t size = 0;
  FILE* sink = open_memstream(&text, &size);
  EXPECT_EQ(logger.flush(sink), 1);
  std::fclose(sink);
  EXPECT_STREQ(
      text,
      "[error] Buffer too full: cannot write 5000 samples @ Resampler.InBuffer (writing 4704)\n");
  free(text);
  // The one block converted took 1,764 away: room for that much again.
  r.write(in.data(), 1764);
  sink = open_memstream(&text, &size);
  EXPECT_EQ(logger.flush(sink), 0);
  std::fclose(sink);
  free(text);
}

}  // namespace

}  // namespace quillon
