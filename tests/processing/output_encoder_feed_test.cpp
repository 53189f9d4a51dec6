#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "processing/output/encoder_feed.h"

namespace {

constexpr int32_t kN = 512;  // processing frame; the feed works on 4 N

struct Feed {
  EncoderInputRing ring;
  EncoderFeed feed{kN};
  std::vector<float> x0 = std::vector<float>(4 * kN), x1 = x0, c = x0, d[4] = {x0, x0, x0, x0};
  Feed() {
    feed.ring = &ring;
    feed.correction = c.data();
    for (int k = 0; k < 4; ++k) feed.data[k] = d[k].data();
  }
};

}  // namespace

// Without overlap every composite sample becomes one frame, each component
// in its slot and scale.
TEST(EncoderFeed, FrameLayoutAndScales) {
  Feed f;
  for (int32_t k = 0; k < 4 * kN; ++k) {
    f.x0[k] = 8192.0f;
    f.x1[k] = -4096.0f;
    f.c[k] = 16384.0f;
    for (int d = 0; d < 4; ++d) f.d[d][k] = 0.1f * (d + 1);
  }
  feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kN, 0, 192000.0f, nullptr, 0});
  std::vector<EncoderInputFrame> got(8 * kN);
  ASSERT_EQ(f.ring.read(got.data(), 8 * kN), 4 * kN);
  for (int32_t k = 0; k < 4 * kN; ++k) {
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
  const int32_t l = 4 * kN, h = l / 2;
  std::vector<float> w(l);
  for (int32_t k = 0; k < l; ++k) w[k] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * (k + 0.5) / l));
  const double rc = 192000.0, drift = 1.0 + 1e-6;
  double pilot = 0.0;  // generator pilot at each block's last sample
  std::vector<EncoderInputFrame> all;
  for (int32_t b = 0; b < 6; ++b) {
    for (int32_t k = 0; k < l; ++k) f.x0[k] = f.x1[k] = 8192.0f * w[k];
    pilot = b == 0 ? (l - 1) * 19000.0 / rc : pilot + h * 19000.0 * drift / rc;
    f.feed.pilotEnd = static_cast<float>(std::fmod(pilot, 4.0));
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kN, kN / 2, 192000.0f, nullptr, 0});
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
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kN, kN / 2, 192000.0f, nullptr, 0});
    n += f.ring.read(all.data() + n, 2048);
  }
  ASSERT_EQ(n, 4 * 1024);
  for (int32_t k = 1; k < n; ++k) {
    double step = all[k].pilotPhase - all[k - 1].pilotPhase;
    if (step < 0.0) step += 4.0;
    ASSERT_NEAR(step, 19000.0 / 192000.0, 1e-5) << k;
  }
}

TEST(EncoderFeed, RatesTheEncoderDoesNotTakeFeedNothing) {
  for (float rate : {176400.0f, 44100.0f}) {
    Feed f;
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kN, 0, rate, nullptr, 0});
    EXPECT_EQ(f.ring.written.load(), 0u);
  }
  EXPECT_TRUE(encoderTakesRate(38400));
  EXPECT_FALSE(encoderTakesRate(176400));
}

TEST(EncoderFeed, FullRingTakesWhatFitsAndCountsTheOverflow) {
  Feed f;
  f.ring.written.store(kEncoderRingFrames - 100);
  feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kN, 0, 192000.0f, nullptr, 0});
  EXPECT_EQ(f.ring.written.load(), static_cast<uint64_t>(kEncoderRingFrames));
  EXPECT_EQ(f.ring.overflows, 8);  // every chunk of 256 that did not fit
}

// The flags request: count 1 writes over a pending message, a higher count
// only when none is pending; the count is cleared either way.
TEST(EncoderFeed, FlagRequestBecomesAControlMessage) {
  struct Case {
    int32_t count;
    bool pending;
    bool written;
  };
  const Case cases[] = {{1, false, true}, {1, true, true}, {2, false, true}, {2, true, false}, {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count * 10 + c.pending);
    Feed f;
    f.ring.control.state = c.pending ? 1 : 0;
    const uint8_t flags[8] = {1, 0, 1, 0, 0, 0, 1, 1};
    std::copy(flags, flags + 8, f.feed.flagRequest.flags);
    f.feed.flagRequest.count = c.count;
    feedEncoder(f.feed, {f.x0.data(), f.x1.data(), nullptr, kN, 0, 192000.0f, nullptr, 0});
    EXPECT_EQ(f.feed.flagRequest.count.load(), 0);
    EXPECT_EQ(f.ring.control.state.load(), c.written ? 3 : (c.pending ? 1 : 0));
    if (!c.written) continue;
    EXPECT_EQ(f.ring.control.flags, 128 + 32 + 2 + 1);
    EXPECT_EQ(f.ring.control.code, 385);
    EXPECT_EQ(f.ring.control.word, c.count == 1 ? 1 : 0);
  }
}
