#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "mpx_ip/audio_source.h"
#include "mpx_ip/tessel_logger.h"
#include "processing/output/encoder_feed.h"

namespace quillon {

namespace {

std::string drain(TesselLogger::Logger& logger) {
  char* text = nullptr;
  size_t size = 0;
  FILE* sink = open_memstream(&text, &size);
  logger.flush(sink);
  std::fclose(sink);
  std::string s(text, size);
  free(text);
  return s;
}

// Blocks of `block` samples arriving at `trueRate` by the monotonic clock,
// for `seconds` seconds, from time `start`.
int64_t arrive(AudioSource& s, double trueRate, int32_t block, double seconds, int64_t start) {
  const int64_t blocks = static_cast<int64_t>(seconds * trueRate / block);
  for (int64_t b = 1; b <= blocks; ++b) {
    s.measureSampleRate(block,
                        start + static_cast<int64_t>(std::llround(b * block * 1e9 / trueRate)));
  }
  return start + static_cast<int64_t>(std::llround(blocks * block * 1e9 / trueRate));
}

}  // namespace

// Audio that arrives 8 Hz faster than its nominal 192 kHz: the measured
// rate moves from the nominal rate to the true one.
TEST(AudioSource, RateMeasurementConvergesToTheTrueRate) {
  AudioSource s(nullptr, 192000, 38400);
  EXPECT_EQ(s.measuredRate(), 0.0);
  int64_t t = arrive(s, 192008.0, 4096, 100.0, 0);
  const double early = s.measuredRate();
  EXPECT_GT(early, 192000.0);
  EXPECT_LT(early, 192004.0);
  t = arrive(s, 192008.0, 4096, 20000.0, t);
  EXPECT_NEAR(s.measuredRate(), 192008.0, 0.2);
  // A new nominal rate starts the measurement again, from a new window: the
  // samples of the old rate are not timed as samples of the new one.
  s.setNominalRate(96000);
  EXPECT_EQ(s.measuredRate(), 0.0);
  arrive(s, 96000.0, 2048, 30.0, t);
  EXPECT_NEAR(s.measuredRate(), 96000.0, 1e-6);
}

// The measurement is made once a nominal second has arrived (the 47th
// block of 4,096 at 192 kHz); a second that took less than 0.5 s or more
// than 1.5 s is taken as a clock jump: warned about, not measured.
TEST(AudioSource, ClockJumpIsWarnedAndSkipped) {
  TesselLogger::Logger logger;
  AudioSource s(&logger, 192000, 38400);
  int64_t t = arrive(s, 192000.0, 4096, 12 * 47 * 4096 / 192000.0, 0);
  drain(logger);
  const double before = s.measuredRate();
  ASSERT_GT(before, 0.0);
  for (int32_t b = 0; b < 46; ++b) s.measureSampleRate(4096, t + 1);
  EXPECT_EQ(drain(logger), "");
  s.measureSampleRate(4096, t + 2000000000);
  EXPECT_EQ(drain(logger),
            "[warning] System time offset detected, time difference is 2.000000 in sample rate "
            "measurement\n");
  EXPECT_EQ(s.measuredRate(), before);
}

// A full input ring, fed through the encoder feed: the frames that fit are
// written, the overflow reported, then the source's ring starts from empty
// and the encoder is asked for a full reset.
TEST(AudioSource, FullRingResetsTheSource) {
  TesselLogger::Logger logger;
  AudioSource s(&logger, 192000, 38400);
  s.resetPending = false;
  EncoderFeed feed(512);
  feed.ring = &s.ring;
  feed.source = &s;
  std::vector<float> x(2048, 0.0f);
  s.ring.written.store(kEncoderRingFrames - 10);
  feedEncoder(feed, {x.data(), x.data(), nullptr, 512, 0, 192000.0f, nullptr, 0});
  EXPECT_TRUE(s.resetPending.load());
  EXPECT_EQ(s.ring.written.load(), 2048u - 256u);
  EXPECT_EQ(
      drain(logger),
      "[error] Buffer too full: cannot write 256 samples @ AudioSource.inputBuffer (writing 10)\n"
      "[error] Input buffer full, resetting buffers in audiosource\n");
}

class FeedToSource : public ::testing::Test {
 protected:
  void SetUp() override { createFftSetups(); }
  void TearDown() override { releaseFftSetups(); }

  // Feeds `blocks` blocks of a 1 kHz tone (amplitude 0.25 after the feed's
  // scale) at a composite rate of 192 kHz; returns channel 0 of the frames.
  std::vector<float> run(ExternalDemodulatedAudioSource& s, int32_t blocks) {
    EncoderFeed feed(512);
    feed.ring = &s.ring;
    feed.source = &s;
    std::vector<float> x(2048), out;
    std::vector<EncoderInputFrame> frames(kEncoderRingFrames);
    int64_t t = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      for (float& v : x)
        v = static_cast<float>(0.25 * 8192.0 * std::sin(2 * M_PI * 1000.0 * t++ / s.inputRate()));
      feedEncoder(feed, {x.data(), x.data(), nullptr, 512, 0, 192000.0f, nullptr, 0});
      const int32_t n = s.ring.read(frames.data(), kEncoderRingFrames);
      for (int32_t k = 0; k < n; ++k) out.push_back(frames[k].channel0);
    }
    return out;
  }
};

double fittedAmplitude(const std::vector<float>& y, size_t from, double hz, double rate,
                       double* residual) {
  double a = 0, b = 0;
  for (size_t i = from; i < y.size(); ++i) {
    a += y[i] * std::cos(2 * M_PI * hz * i / rate);
    b += y[i] * std::sin(2 * M_PI * hz * i / rate);
  }
  const double half = 0.5 * static_cast<double>(y.size() - from);
  a /= half;
  b /= half;
  *residual = 0;
  for (size_t i = from; i < y.size(); ++i) {
    const double e =
        y[i] - a * std::cos(2 * M_PI * hz * i / rate) - b * std::sin(2 * M_PI * hz * i / rate);
    *residual = std::max(*residual, std::fabs(e));
  }
  return std::hypot(a, b);
}

// At a rate the encoder takes the tone reaches the ring sample for sample.
TEST_F(FeedToSource, DirectRatePassesTheTone) {
  ExternalDemodulatedAudioSource s(nullptr, 192000, 38400);
  const std::vector<float> y = run(s, 20);
  ASSERT_EQ(y.size(), 20u * 2048u);
  for (size_t k = 0; k < y.size(); ++k) {
    ASSERT_EQ(y[k], static_cast<float>(0.25 * 8192.0 * std::sin(2 * M_PI * 1000.0 * k / 192000.0)) /
                        8192.0f)
        << k;
  }
  EXPECT_EQ(s.nominalRate(), 192000);
}

// A source configured for 176,400 Hz input: the tone reaches the ring at
// the codec rate, 32 frames for every 147 samples, at the same level.
TEST_F(FeedToSource, Input176400ReachesTheCodecRate) {
  ExternalDemodulatedAudioSource s(nullptr, 176400, 38400);
  const std::vector<float> y = run(s, 60);
  EXPECT_NEAR(static_cast<double>(y.size()), 60 * 2048 * 32.0 / 147.0, 400.0);
  EXPECT_EQ(s.nominalRate(), 38400);
  double residual;
  EXPECT_NEAR(fittedAmplitude(y, 384, 1000.0, 38400.0, &residual), 0.25, 1e-3);
  EXPECT_LT(residual, 2e-3);
}

}  // namespace quillon
