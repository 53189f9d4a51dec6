#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stream_fixture.h"
#include "test_decoder.h"

namespace quillon {

using namespace streamtest;

namespace {

struct Case {
  int32_t version;
  bool protect;
  bool mono;
  int32_t redundancyGroup, redundancy;
};

}  // namespace

// Blocks coded by the encoder cycle, sent through the transport to a UDP
// socket and rebuilt by the test's receiver: every decoded sample equals
// the encoder's own reconstruction bit for bit, and the tones come back
// within -40 dB of what went in (the side signal within the noise of its
// step floor).
TEST(MpxOverIp, RoundTrip) {
  const Case cases[] = {
      {2, false, false, 0, 0}, {1, false, false, 0, 0}, {2, true, false, 0, 0},
      {2, false, true, 0, 0},  {2, true, false, 8, 2},  {3, false, false, 0, 0},
      {3, true, true, 0, 0},   {3, false, false, 8, 2}, {4, false, false, 0, 0},
      {4, true, true, 0, 0},   {4, false, false, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "version " << c.version << " protect " << c.protect << " mono " << c.mono);
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = c.version;
    config.mono = c.mono;
    config.protectionEnabled = c.protect;
    config.redundancyGroupPackets = c.redundancyGroup;
    config.redundancyPackets = c.redundancy;
    config.partialResetInterval = 0.25f;  // version 4 only
    std::snprintf(config.newKeyText, sizeof config.newKeyText, "%s",
                  "000102030405060708090a0b0c0d0e0f");
    const Tones tones;
    const int32_t blocks = 120;  // more than one reset interval
    const size_t wanted = c.redundancyGroup > 0
                              ? blocks + (blocks / c.redundancyGroup) * c.redundancy
                              : static_cast<size_t>(blocks);
    StreamRun run;
    runStream(config, tones, blocks, wanted, run, c.mono);
    ASSERT_EQ(run.packets.size(), wanted);
    auto& expected = run.expected;
    auto& input = run.input;

    testdecoder::Receiver receiver(c.protect ? kKeyBytes : nullptr);
    for (const auto& p : run.packets) {
      receiver.take(p.data(), static_cast<int32_t>(p.size()));
    }
    EXPECT_EQ(receiver.dropped, 0);
    const std::vector<testdecoder::Block> decoded = receiver.finish();
    ASSERT_EQ(decoded.size(), static_cast<size_t>(blocks));
    EXPECT_TRUE(decoded[0].reset);
    int32_t resets = 0, partials = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      resets += decoded[b].reset;
      partials += decoded[b].partialReset;
      for (int32_t i = 0; i < 408; ++i) {
        ASSERT_EQ(decoded[b].main1[i], expected[0][b][i]) << b << " " << i;
        if (!c.mono) {
          ASSERT_EQ(decoded[b].main2[i], expected[1][b][i]) << b << " " << i;
        }
        ASSERT_EQ(decoded[b].side[i], expected[2][b][i]) << b << " " << i;
      }
    }
    // One reset packet a second: 120 blocks of 10.625 ms give two or three.
    EXPECT_GE(resets, 2);
    EXPECT_LE(resets, 3);
    // Version 4 adds a state block every quarter of a second in between.
    if (c.version == 4) {
      EXPECT_GE(partials, 2);
      EXPECT_LE(partials, 5);
    } else {
      EXPECT_EQ(partials, 0);
    }
    // Error against the input after the first second (the predictors
    // settle), relative to each signal's power.
    for (int32_t k = 0; k < 3; ++k) {
      if (c.mono && k == 1) continue;
      double signal = 0, error = 0;
      for (int32_t b = 94; b < blocks; ++b) {
        for (int32_t i = 0; i < 408; ++i) {
          const double x = input[k][b * 408 + i];
          const double y = k == 0   ? decoded[b].main1[i]
                           : k == 1 ? decoded[b].main2[i]
                                    : decoded[b].side[i];
          signal += x * x;
          error += (x - y) * (x - y);
        }
      }
      const double db = 10 * std::log10(error / signal);
      std::printf("version %d signal %d: error %.1f dB\n", c.version, k, db);
      if (k < 2) {
        EXPECT_LT(db, -40.0) << k;
      } else {
        // The side signal is coded no finer than its step floor of 0.02:
        // about the noise of uniform rounding with that step (a wrong
        // reconstruction would be near the signal's own 0.07).
        const double rms = std::sqrt(error / (408.0 * (blocks - 94)));
        EXPECT_LT(rms, 1.25 * 0.02 / std::sqrt(12.0));
      }
    }
  }
}

}  // namespace quillon
