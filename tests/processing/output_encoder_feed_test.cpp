#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "processing/chain/audio_source.h"
#include "processing/output/encoder_feed.h"

namespace quillon {

namespace {

constexpr int32_t kProcessingFrame = 512;  // processing frame; the feed works on 4 N

// A source that only has the input ring and counts what the feed asks of
// it; its input rate may be set to reach the path through the resamplers.
struct RecordingSource : AudioSourceSink {
  EncoderInputRing ring;
  int32_t rate = 0, codecRate = 38400, nominal = 0, resamplerRate = 0;
  int32_t nominalChanges = 0, resamplerChanges = 0, resets = 0, ringClears = 0, resamplersMade = 0;
  int32_t tooFull = 0, empty = 0;
  bool pilotPresent = false, dataStreams = false;
  double measured = 0.0;
  int32_t measurements = 0;
  std::vector<float> phaseRing;
  std::vector<std::string> messages;
  int32_t inputRate() const override { return rate; }
  int32_t outputRate() const override { return codecRate; }
  void setPilotPresent(bool on) override { pilotPresent = on; }
  void setDataStreamsActive(bool on) override { dataStreams = on; }
  void setNominalRate(int32_t r) override {
    if (r != nominal) ++nominalChanges;
    nominal = r;
  }
  void measureSampleRate(double samples, int64_t) override {
    measured += samples;
    ++measurements;
  }
  void setResamplerRate(int32_t r) override {
    if (r == resamplerRate) return;
    resamplerRate = r;
    ++resamplerChanges;
    clearRings();
  }
  void reset() override {
    ++resets;
    ring.reset();
  }
  void clearRings() override { ++ringClears; }
  bool makeResamplers() override {
    ++resamplersMade;
    return true;
  }
  // Stands in for the conversion to the codec rate: one sample out per
  // 147 / 32 in, the value of the last one in.
  double pending[7] = {};
  std::vector<float> out[7];
  void resample(int32_t r, const float* x, int32_t n) override {
    for (int32_t i = 0; i < n; ++i) {
      pending[r] += 32.0 / 147.0;
      if (pending[r] >= 1.0) {
        pending[r] -= 1.0;
        out[r].push_back(x[i]);
      }
    }
  }
  int32_t readResampled(int32_t r, float* dst, int32_t max) override {
    const int32_t n = std::min<int32_t>(max, static_cast<int32_t>(out[r].size()));
    std::copy(out[r].begin(), out[r].begin() + n, dst);
    out[r].erase(out[r].begin(), out[r].begin() + n);
    return n;
  }
  bool phaseRoom = true;
  int32_t writePhases(const float* x, int32_t n) override {
    if (!phaseRoom) return 0;
    phaseRing.insert(phaseRing.end(), x, x + n);
    return n;
  }
  int32_t readPhases(float* dst, int32_t n) override {
    const int32_t got = std::min<int32_t>(n, static_cast<int32_t>(phaseRing.size()));
    std::copy(phaseRing.begin(), phaseRing.begin() + got, dst);
    phaseRing.erase(phaseRing.begin(), phaseRing.begin() + got);
    return got;
  }
  void reportBufferTooFull(uint32_t, uint32_t) override { ++tooFull; }
  void reportBufferEmpty(uint32_t, uint32_t, uint32_t) override { ++empty; }
  void logError(const char* text) override { messages.push_back(text); }
};

struct Feed {
  RecordingSource source;
  EncoderInputRing& ring = source.ring;
  EncoderFeed feed{kProcessingFrame};
  std::vector<float> x0 = std::vector<float>(4 * kProcessingFrame), x1 = x0, c = x0,
                     d[4] = {x0, x0, x0, x0};
  // Constant channels (1 and -0.5 after the scale), correction and data
  // streams (0.1 to 0.4).
  void constants(float correction) {
    for (int32_t k = 0; k < 4 * kProcessingFrame; ++k) {
      x0[k] = 8192.0f;
      x1[k] = -4096.0f;
      c[k] = correction;
      for (int j = 0; j < 4; ++j) d[j][k] = 0.1f * (j + 1);
    }
  }
  Feed() {
    feed.ring = &ring;
    feed.source = &source;
    feed.correction = c.data();
    for (int k = 0; k < 4; ++k) feed.data[k] = d[k].data();
  }
};

}  // namespace

// Without overlap every composite sample becomes one frame, each component
// in its slot and scale.
TEST(EncoderFeed, FrameLayoutAndScales) {
  Feed f;
  f.constants(16384.0f);
  feedEncoder(f.feed,
              {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  std::vector<EncoderInputFrame> got(8 * kProcessingFrame);
  ASSERT_EQ(f.ring.read(got.data(), 8 * kProcessingFrame), 4 * kProcessingFrame);
  for (int32_t k = 0; k < 4 * kProcessingFrame; ++k) {
    ASSERT_EQ(got[k].channel0, 1.0f);
    ASSERT_EQ(got[k].channel1, -0.5f);
    ASSERT_EQ(got[k].correction, 1.0f);
    for (int d = 0; d < 4; ++d) ASSERT_EQ(got[k].data[d], 0.1f * (d + 1));
    ASSERT_GE(got[k].pilotPhase, 0.0f);
    ASSERT_LT(got[k].pilotPhase, 4.0f);
  }
}

// Half-overlapping windowed blocks: the accumulators give back the signal
// (the windows sum to 1), and the reported pilot phase runs on without a
// jump across the blocks while the composite generator's pilot drifts
// slightly (the drift is absorbed over each block).
TEST(EncoderFeed, OverlapAddAndPilotPhaseContinuity) {
  Feed f;
  f.feed.pilotGiven = true;
  const int32_t l = 4 * kProcessingFrame, h = l / 2;
  std::vector<float> w(l);
  for (int32_t k = 0; k < l; ++k)
    w[k] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * (k + 0.5) / l));
  const double rc = 192000.0, drift = 1.0 + 1e-6;
  double pilot = 0.0;  // generator pilot at each block's last sample
  std::vector<EncoderInputFrame> all;
  for (int32_t b = 0; b < 6; ++b) {
    for (int32_t k = 0; k < l; ++k) f.x0[k] = f.x1[k] = 8192.0f * w[k];
    pilot = b == 0 ? (l - 1) * 19000.0 / rc : pilot + h * 19000.0 * drift / rc;
    f.feed.pilotEnd = static_cast<float>(std::fmod(pilot, 4.0));
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, kProcessingFrame / 2,
                         192000.0f, nullptr, 0});
    std::vector<EncoderInputFrame> got(l);
    const int32_t n = f.ring.read(got.data(), l);
    ASSERT_EQ(n, h);
    all.insert(all.end(), got.begin(), got.begin() + n);
  }
  for (size_t k = h; k < all.size(); ++k) ASSERT_NEAR(all[k].channel0, 1.0f, 1e-6f) << k;
  for (size_t k = 1; k < all.size(); ++k) {
    double step = all[k].pilotPhase - all[k - 1].pilotPhase;
    if (step < 0.0) step += 4.0;
    ASSERT_NEAR(step, 19000.0 / rc, 5e-5) << k;
  }
}

// Without the composite generator's pilot the reported pilot runs on at
// 19 kHz across the blocks by itself.
TEST(EncoderFeed, PilotRunsOnWithoutAReference) {
  Feed f;
  std::vector<EncoderInputFrame> all(4 * 2048);
  int32_t n = 0;
  for (int32_t b = 0; b < 4; ++b) {
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, kProcessingFrame / 2,
                         192000.0f, nullptr, 0});
    n += f.ring.read(all.data() + n, 2048);
  }
  ASSERT_EQ(n, 4 * 1024);
  for (int32_t k = 1; k < n; ++k) {
    double step = all[k].pilotPhase - all[k - 1].pilotPhase;
    if (step < 0.0) step += 4.0;
    ASSERT_NEAR(step, 19000.0 / 192000.0, 1e-5) << k;
  }
}

// A delivered write announces its frames to the encoder thread: the
// pending count grows under the ring's lock and a waiter is woken; the
// encoder's wait status is cleared, and the pilot and data-stream state
// of the block reach the source.
TEST(EncoderFeed, DeliveredWriteWakesTheEncoderAndClearsItsStatus) {
  Feed f;
  f.feed.pilotLevelOn = true;
  f.feed.pilotLevelPercent = 9.0f;
  f.feed.dataStreamsOn = true;
  f.ring.postWriteStatus.store(1);
  std::atomic<bool> waiting{false};
  int32_t seen = 0;
  std::thread encoder([&] {
    pthread_mutex_lock(&f.ring.lock);
    waiting = true;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    while (f.ring.pending == 0) {
      if (pthread_cond_timedwait(&f.ring.ready, &f.ring.lock, &until) != 0) break;
    }
    seen = f.ring.pending;
    pthread_mutex_unlock(&f.ring.lock);
  });
  while (!waiting) std::this_thread::yield();
  feedEncoder(f.feed,
              {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  encoder.join();
  EXPECT_GE(seen, kEncoderChunk);
  EXPECT_EQ(f.ring.pending, 4 * kProcessingFrame);
  EXPECT_EQ(f.ring.postWriteStatus.load(), 0);
  EXPECT_TRUE(f.source.pilotPresent);
  EXPECT_TRUE(f.source.dataStreams);
  EXPECT_FLOAT_EQ(f.ring.pilotScale, 0.5f);
  EXPECT_FLOAT_EQ(f.ring.pilotLevel, 0.09f);
  f.feed.dataStreamsOn = false;
  f.feed.pilotLevelOn = false;
  feedEncoder(f.feed,
              {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  EXPECT_FALSE(f.source.pilotPresent);
  EXPECT_FALSE(f.source.dataStreams);
}

TEST(EncoderFeed, RatesTheEncoderDoesNotTakeFeedNothing) {
  for (float rate : {176400.0f, 44100.0f}) {
    Feed f;
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, rate, nullptr, 0});
    EXPECT_EQ(f.ring.written.load(), 0u);
  }
  EXPECT_TRUE(encoderTakesRate(38400));
  EXPECT_FALSE(encoderTakesRate(176400));
}

TEST(EncoderFeed, FullRingTakesWhatFitsThenTheSourceStartsOver) {
  Feed f;
  f.ring.written.store(kEncoderRingFrames - 100);
  feedEncoder(f.feed,
              {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  EXPECT_EQ(f.ring.overflows, 1);
  EXPECT_EQ(f.source.tooFull, 1);
  EXPECT_EQ(f.source.resets, 1);
  EXPECT_EQ(f.source.messages,
            std::vector<std::string>{"Input buffer full, resetting buffers in audiosource"});
  // The chunks after the first go into the emptied ring.
  EXPECT_EQ(f.ring.written.load(), static_cast<uint64_t>(4 * kProcessingFrame - kEncoderChunk));
  EXPECT_EQ(f.ring.pending, 4 * kProcessingFrame - kEncoderChunk);
}

// At a rate the encoder takes as it is, every chunk is measured at its own
// length; the nominal and the resampler rate are set once, on the first
// chunk, and the rings cleared for the rate change.
TEST(EncoderFeed, DirectRateMeasuresEveryChunk) {
  Feed f;
  for (int32_t b = 0; b < 2; ++b) {
    feedEncoder(f.feed,
                {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  }
  EXPECT_EQ(f.source.nominal, 192000);
  EXPECT_EQ(f.source.nominalChanges, 1);
  EXPECT_EQ(f.source.resamplerChanges, 1);
  EXPECT_EQ(f.source.ringClears, 1);
  EXPECT_EQ(f.source.measurements, 2 * 4 * kProcessingFrame / kEncoderChunk);
  EXPECT_EQ(f.source.measured, 2.0 * 4 * kProcessingFrame);
  EXPECT_EQ(f.source.resamplersMade, 0);
  EXPECT_EQ(f.source.resets, 0);
}

// A source configured for 176,400 Hz input takes the chunks through the
// seven resamplers: measured at the codec rate, its nominal rate the codec
// rate, each stream in its slot and the pilot phase running back from the
// last phase at the codec rate's step.
TEST(EncoderFeed, ResampledPathFillsTheSlotsAtTheCodecRate) {
  Feed f;
  f.source.rate = 176400;
  f.constants(8192.0f);
  feedEncoder(f.feed,
              {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  EXPECT_EQ(f.source.nominal, 38400);
  EXPECT_EQ(f.source.resamplerRate, 176400);
  EXPECT_NEAR(f.source.measured, 4.0 * kProcessingFrame * 32 / 147, 1e-9);
  std::vector<EncoderInputFrame> got(4 * kProcessingFrame);
  const int32_t n = f.ring.read(got.data(), 4 * kProcessingFrame);
  ASSERT_EQ(n, 4 * kProcessingFrame * 32 / 147);
  for (int32_t k = 0; k < n; ++k) {
    ASSERT_EQ(got[k].channel0, 1.0f);
    ASSERT_EQ(got[k].channel1, -0.5f);
    ASSERT_EQ(got[k].correction, 0.5f);
    for (int d = 0; d < 4; ++d) ASSERT_EQ(got[k].data[d], 0.1f * (d + 1));
  }
  for (int32_t k = 1; k < n; ++k) {
    double step = got[k].pilotPhase - got[k - 1].pilotPhase;
    if (step < 0.0) step += 4.0;
    if (step > 2.0) continue;  // a new chunk takes its phase from the ring anew
    ASSERT_NEAR(step, 19000.0 / 38400.0, 1e-5) << k;
  }
  EXPECT_TRUE(f.source.messages.empty());
}

// A phase ring with no room: the write is reported and the rings cleared;
// the converted samples then find no phases and take 0.
TEST(EncoderFeed, ShortPhaseRingIsReportedAndClearsTheRings) {
  Feed f;
  f.source.rate = 176400;
  f.source.phaseRoom = false;
  feedEncoder(f.feed,
              {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
  ASSERT_GE(f.source.empty, 1);
  EXPECT_EQ(f.source.tooFull, 4 * kProcessingFrame / kEncoderChunk);
  EXPECT_EQ(f.source.messages[0], "Failed to write to pPhaseBuffer");
  EXPECT_NE(std::find(f.source.messages.begin(), f.source.messages.end(),
                      "Too little samples read from pPhaseBuffer"),
            f.source.messages.end());
  EXPECT_GE(f.source.ringClears, 4 * kProcessingFrame / kEncoderChunk + f.source.empty);
  std::vector<EncoderInputFrame> got(4 * kProcessingFrame);
  const int32_t n = f.ring.read(got.data(), 4 * kProcessingFrame);
  ASSERT_GT(n, 0);
  for (int32_t k = 0; k < n; ++k) ASSERT_GE(got[k].pilotPhase, 0.0f);
}

// The flags request: count 1 writes over a pending message, a higher count
// only when none is pending; the count is cleared either way.
TEST(EncoderFeed, FlagRequestBecomesAControlMessage) {
  struct Case {
    int32_t count;
    bool pending;
    bool written;
  };
  const Case cases[] = {
      {1, false, true}, {1, true, true}, {2, false, true}, {2, true, false}, {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count * 10 + c.pending);
    Feed f;
    f.ring.control.state = c.pending ? 1 : 0;
    const uint8_t flags[8] = {1, 0, 1, 0, 0, 0, 1, 1};
    std::copy(flags, flags + 8, f.feed.flagRequest.flags);
    f.feed.flagRequest.count = c.count;
    feedEncoder(f.feed,
                {f.x0.data(), f.x1.data(), nullptr, kProcessingFrame, 0, 192000.0f, nullptr, 0});
    EXPECT_EQ(f.feed.flagRequest.count.load(), 0);
    EXPECT_EQ(f.ring.control.state.load(), c.written ? 3 : (c.pending ? 1 : 0));
    if (!c.written) continue;
    EXPECT_EQ(f.ring.control.flags, 128 + 32 + 2 + 1);
    EXPECT_EQ(f.ring.control.code, 385);
    EXPECT_EQ(f.ring.control.word, c.count == 1 ? 1 : 0);
  }
}

}  // namespace quillon
