#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stream_fixture.h"
#include "support/emulated_cases.h"
#include "test_decoder.h"

namespace quillon {

using namespace streamtest;

namespace {

struct Case {
  int32_t version;
  bool protect;
  bool mono;
  int32_t redundancyGroup, redundancy;
  bool extended = false;
};

}  // namespace

// Blocks coded by the encoder cycle, sent through the transport to a UDP
// socket and rebuilt by the test's receiver: every decoded sample equals
// the encoder's own reconstruction bit for bit, and the tones come back
// within -40 dB of what went in (the side signal within the noise of its
// step floor). Emulated: every version's codec once, with protection,
// mono, redundancy and the extended stream each in at least one of them
// (the other combinations are the same coding, framed the same way).
TEST(MpxOverIp, RoundTrip) {
  const std::vector<Case> cases = casesHere<Case>(
      {
          {2, false, false, 0, 0},
          {1, false, false, 0, 0},
          {2, true, false, 0, 0},
          {2, false, true, 0, 0},
          {2, true, false, 8, 2},
          {3, false, false, 0, 0},
          {3, true, true, 0, 0},
          {3, false, false, 8, 2},
          {4, false, false, 0, 0},
          {4, true, true, 0, 0},
          {4, false, false, 8, 2},
          {3, false, false, 0, 0, true},
          {4, false, true, 0, 0, true},
          {0, false, false, 0, 0},
          {0, true, false, 8, 2},
      },
      {{1, false, false, 0, 0},
       {2, true, false, 8, 2},
       {3, true, true, 0, 0},
       {4, false, false, 8, 2},
       {4, false, true, 0, 0, true},
       {0, true, false, 8, 2}});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " protect " << c.protect
                                    << " mono " << c.mono << " extended " << c.extended);
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = c.version;
    config.mono = c.mono;
    config.plusEnabled = c.extended;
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
    // Redundancy of m packets per k adds m / k of the stream's bytes.
    if (c.redundancyGroup > 0 && !c.protect) {
      double streamBytes = 0, allBytes = 0;
      for (const auto& p : run.packets) {
        const bool rtp = p[0] == 0x80;
        const bool redundancy = rtp ? (p[1] & 0x7F) == 97 : (p[1] & 0x80) != 0;
        allBytes += static_cast<double>(p.size());
        if (!redundancy) streamBytes += static_cast<double>(p.size());
      }
      const double want = 1.0 + static_cast<double>(c.redundancy) / c.redundancyGroup;
      std::printf("version %d: all / stream bytes %.4f\n", c.version, allBytes / streamBytes);
      // Version 4's partial resets every quarter second make one packet of
      // a group larger than the rest; its share is printed, not held.
      if (c.version < 4) {
        EXPECT_NEAR(allBytes / streamBytes, want, 0.02 * want);
      }
    }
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
        // The older codec predicts from a windowed history of 16 samples
        // only (about 25 dB of prediction gain on a tone against more than
        // 60 dB): it is held to -30 dB.
        EXPECT_LT(db, c.version == 0 ? -30.0 : -40.0) << k;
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

namespace quillon {

namespace {

// Pink noise from integer white noise through a fixed filter bank of
// first-order sections (-3 dB per octave within a dB over the audio band).
class PinkNoise {
 public:
  explicit PinkNoise(uint32_t seed) : state(seed) {}
  float next() {
    state = state * 1664525u + 1013904223u;
    const double white =
        (static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<double>(1 << 23);
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
    b[6] = white * 0.115926;
    return static_cast<float>(pink * 0.05);
  }

 private:
  uint32_t state;
  double b[7] = {};
};

}  // namespace

// Over 6 s of pink noise the stream packets carry the set bit rate within
// 10 %, for both single-precision codecs at a low and a high rate, with
// extended coding below the normal minimum, and for the older codec. (The
// rate is held from the first second on: over 30 s every case read within
// 0.6 % of its setting, as over 6 s.)
TEST(MpxOverIp, BitRateFollowsTheSetting) {
  // Extended coding goes down to 160 kbit/s.
  struct Case {
    int32_t version, rate;
    bool extended;
  };
  // Emulated: each codec version once and the extended coding once (the
  // same rate control over each version's bits; the host runs every rate).
  const std::vector<Case> cases =
      casesHere<Case>({{3, 320, false},
                       {3, 576, false},
                       {4, 320, false},
                       {4, 576, false},
                       {3, 192, true},
                       {4, 192, true},
                       {0, 320, false},
                       {0, 400, false}},
                      {{3, 576, false}, {4, 192, true}, {0, 400, false}});
  for (const Case& c : cases) {
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = c.version;
    config.bitrateKbps = c.rate;
    config.plusEnabled = c.extended;
    config.partialResetInterval = 0.25f;
    TRPSender sender(config);
    AudioSource source(&config.logger, streamtest::kInputRate, 38400);
    EncoderCycle cycle(source, config, sender, false);
    PinkNoise noise1(1), noise2(2), noise3(3);
#ifdef QL_EMULATED
    // The emulator is many times slower: 3 s there (the older codec's
    // factor control reads 9 % low over 2 s, 4 % over 5 s).
    const int32_t seconds = 3;
#else
    const int32_t seconds = 6;
#endif
    const int32_t blocks = seconds * streamtest::kInputRate / streamtest::kBlock;
    std::vector<EncoderInputFrame> frames(streamtest::kBlock);
    for (int32_t b = 0; b < blocks; ++b) {
      for (EncoderInputFrame& f : frames) {
        f = EncoderInputFrame{};
        f.channel0 = noise1.next();
        f.channel1 = noise2.next();
        f.correction = 0.3f * noise3.next();
        f.reserved = 1.0f;
      }
      streamtest::writeFrames(source, frames.data(), streamtest::kBlock);
      cycle.encodeCycle(streamtest::kBlock, streamtest::kInputRate);
    }
    ASSERT_EQ(cycle.blocksSent.load(), static_cast<uint64_t>(blocks));
    const double duration =
        static_cast<double>(blocks) * streamtest::kBlock / streamtest::kInputRate;
    const double kbps = 8.0 * static_cast<double>(cycle.bytesSent.load()) / duration / 1000.0;
    std::printf("version %d at %d kbit/s: %.1f kbit/s\n", c.version, c.rate, kbps);
    EXPECT_NEAR(kbps, c.rate, 0.1 * c.rate) << c.version;
  }
}

}  // namespace quillon

namespace quillon {

// The RDS stream 0 of the composite comes back as its bits (once the bit
// clock has locked, every bit in order, or all inverted: the clock locks
// to the bit modulo a half), and the pilot phase of each block's last
// frame within 1/65,536 of a cycle.
TEST(MpxOverIp, RdsBitsAndPilotPhase) {
  using namespace streamtest;
  TesselConfig config;
  config.logger.enabled = false;
  Tones tones;
  tones.rds = 0.05;
  const int32_t blocks = 300;
  StreamRun run;
  runStream(config, tones, blocks, blocks, run);
  testdecoder::Receiver receiver;
  for (const auto& p : run.packets) receiver.take(p.data(), static_cast<int32_t>(p.size()));
  const std::vector<testdecoder::Block> decoded = receiver.finish();
  ASSERT_EQ(decoded.size(), static_cast<size_t>(blocks));
  for (int32_t b = 0; b < blocks; ++b) {
    const double last = static_cast<double>(static_cast<int64_t>(b + 1) * kBlock - 1) / kInputRate;
    const double phase =
        std::fmod(static_cast<double>(static_cast<float>(std::fmod(19000.0 * last, 4.0))), 1.0);
    ASSERT_NEAR(decoded[b].pilotPhase, phase, 1.0 / 65536.0) << b;
  }
  // The bits of the last second against the bits sent.
  std::vector<uint8_t> bits;
  for (int32_t b = blocks - 94; b < blocks; ++b) {
    bits.insert(bits.end(), decoded[b].rds.begin(), decoded[b].rds.end());
  }
  const double expected = 94 * kBlock * 1187.5 / kInputRate;
  std::printf("RDS: %zu bits in the last second (%.0f sent)\n", bits.size(), expected);
  ASSERT_NEAR(static_cast<double>(bits.size()), expected, 3.0);
  // Where the decoded run starts among the bits sent around that time.
  const auto first = static_cast<int64_t>((blocks - 94) * kBlock * 1187.5 / kInputRate);
  int32_t best = 0;
  for (int64_t offset = first - 8; offset <= first + 8; ++offset) {
    for (uint8_t invert : {0, 1}) {
      int32_t equal = 0;
      for (size_t i = 0; i < bits.size(); ++i) {
        equal += (bits[i] ^ invert) == rdsBit(offset + static_cast<int64_t>(i));
      }
      best = std::max(best, equal);
    }
  }
  EXPECT_EQ(best, static_cast<int32_t>(bits.size()));
}

}  // namespace quillon
