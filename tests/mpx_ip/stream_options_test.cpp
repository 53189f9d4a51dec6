#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mpx_ip/codec/rate_control.h"
#include "stream_fixture.h"
#include "test_decoder.h"

namespace quillon {

using namespace streamtest;

namespace {

std::vector<testdecoder::Block> decodeRun(const StreamRun& run, testdecoder::Receiver& receiver) {
  for (const auto& p : run.packets) receiver.take(p.data(), static_cast<int32_t>(p.size()));
  return receiver.finish();
}

void expectBitExact(const std::vector<testdecoder::Block>& decoded, const StreamRun& run) {
  for (size_t b = 0; b < decoded.size(); ++b) {
    for (int32_t i = 0; i < 408; ++i) {
      ASSERT_EQ(decoded[b].main1[i], run.expected[0][b][i]) << b << " " << i;
      ASSERT_EQ(decoded[b].main2[i], run.expected[1][b][i]) << b << " " << i;
      ASSERT_EQ(decoded[b].side[i], run.expected[2][b][i]) << b << " " << i;
    }
  }
}

// The longest run of `bits` that matches stream k's bits from somewhere
// near `first` on (or all inverted: the clock locks modulo half a bit).
int32_t matchingBits(const std::vector<uint8_t>& bits, int32_t k, int64_t first) {
  int32_t best = 0;
  for (int64_t offset = first - 8; offset <= first + 8; ++offset) {
    for (uint8_t invert : {0, 1}) {
      int32_t equal = 0;
      for (size_t i = 0; i < bits.size(); ++i) {
        equal += (bits[i] ^ invert) == rdsBitOf(k, offset + static_cast<int64_t>(i));
      }
      best = std::max(best, equal);
    }
  }
  return best;
}

}  // namespace

// Streams 0 and 2 carry RDS, 1 and 3 stay silent. The first reset packet
// knows of no further stream (5-byte header); every later one announces
// stream 2 alone with its meter, the
// pilot's whole cycles travel too, stream 2's bits come back in order, and
// the codec's samples still decode bit for bit.
TEST(MpxOverIp, FurtherRdsStreams) {
  TesselConfig config;
  config.logger.enabled = false;
  Tones tones;
  tones.rds = 0.05;
  tones.rdsMore[1] = 0.03;
  const int32_t blocks = 300;
  StreamRun run;
  // A reset packet out of turn while the silent streams are still locked
  // (a new stream starts locked): too weak for a meter byte, they are not
  // announced.
  runStream(config, tones, blocks, blocks, run, false,
            [](int32_t b, EncoderCycle& cycle, AudioSource&) {
              if (b == 20) cycle.forceResets();
            });
  testdecoder::Receiver receiver;
  const auto decoded = decodeRun(run, receiver);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(blocks));
  EXPECT_EQ(receiver.dropped, 0);
  expectBitExact(decoded, run);
  ASSERT_TRUE(decoded[0].reset);
  ASSERT_TRUE(decoded[20].reset);
  for (int32_t k = 1; k < 4; ++k) EXPECT_FALSE(decoded[0].rdsPresent[k]);
  // The level of a sine burst of amplitude a: 2 sqrt(2 a^2 / 2) = 2a; its
  // meter min(1, 2a x 11.111111), as a byte.
  const double level2 = 2.0 * 0.03;
  const auto meter2 = static_cast<int32_t>(std::min(1.0, level2 * 11.111111) * 255.0 + 0.5);
  int32_t announced = -1;
  for (int32_t b = 1; b < blocks; ++b) {
    if (!decoded[b].reset) continue;
    EXPECT_FALSE(decoded[b].rdsPresent[1]) << b;
    EXPECT_TRUE(decoded[b].rdsPresent[2]) << b;
    EXPECT_FALSE(decoded[b].rdsPresent[3]) << b;
    EXPECT_EQ(decoded[b].rdsMeters[1], 0);
    EXPECT_NEAR(decoded[b].rdsMeters[2], meter2, 4);
    EXPECT_EQ(decoded[b].rdsMeters[3], 0);
    if (announced < 0) announced = b;
  }
  EXPECT_EQ(announced, 20);
  EXPECT_NEAR(config.rdsLevels[0].load(), 2.0 * 0.05, 0.002);
  EXPECT_NEAR(config.rdsLevels[2].load(), level2, 0.002);
  EXPECT_EQ(config.rdsLevels[1].load(), 0.0f);
  // Pilot phase with its whole cycles (0 to 3) from then on.
  for (int32_t b = announced; b < blocks; ++b) {
    const double last = static_cast<double>(static_cast<int64_t>(b + 1) * kBlock - 1) / kInputRate;
    const double phase = static_cast<float>(std::fmod(19000.0 * last, 4.0));
    ASSERT_NEAR(decoded[b].pilotCycles + decoded[b].pilotPhase, phase, 1.0 / 65536.0) << b;
    ASSERT_TRUE(decoded[b].rdsPresent[2]);
  }
  // The bits of both streams over the last second.
  for (int32_t k : {0, 2}) {
    std::vector<uint8_t> bits;
    for (int32_t b = blocks - 94; b < blocks; ++b) {
      bits.insert(bits.end(), decoded[b].rdsStream[k].begin(), decoded[b].rdsStream[k].end());
    }
    const double expected = 94 * kBlock * 1187.5 / kInputRate;
    ASSERT_NEAR(static_cast<double>(bits.size()), expected, 3.0) << k;
    const auto first = static_cast<int64_t>((blocks - 94) * kBlock * 1187.5 / kInputRate);
    EXPECT_EQ(matchingBits(bits, k, first), static_cast<int32_t>(bits.size())) << k;
  }
}

// A reset of the audio source ends the RDS half-bits under way before the
// next block (their frames went with the ring); the clocks and the lock
// stay. A cycle without input alone keeps them.
TEST(MpxOverIp, SourceResetRestartsTheRdsBits) {
  TesselConfig config;
  config.logger.enabled = false;
  Tones tones;
  tones.rds = 0.05;
  TRPSender sender(config);
  AudioSource source(&config.logger, kInputRate, 38400);
  EncoderCycle cycle(source, config, sender, false);
  const RdsStream& stream = cycle.rdsStream(0);
  int32_t b = 0;
  auto code = [&] {
    const auto frames = makeFrames(tones, static_cast<int64_t>(b++) * kBlock, kBlock);
    writeFrames(source, frames.data(), kBlock);
    cycle.encodeCycle(kBlock, kInputRate);
  };
  // Blocks until one leaves half a bit for the next.
  do code();
  while (b < 100 && stream.pendingHalfBits() != 1);
  ASSERT_EQ(stream.pendingHalfBits(), 1);
  ASSERT_TRUE(stream.isLocked());
  // An empty ring: the cycle is skipped and the half-bit waits on.
  cycle.encodeCycle(kBlock, kInputRate);
  EXPECT_EQ(cycle.cyclesSkipped.load(), 1u);
  EXPECT_EQ(stream.pendingHalfBits(), 1);
  source.reset();
  cycle.encodeCycle(kBlock, kInputRate);
  EXPECT_EQ(cycle.cyclesSkipped.load(), 2u);
  EXPECT_EQ(stream.pendingHalfBits(), 0);
  EXPECT_TRUE(stream.isLocked());
}

// The noise-level code of a variable bit rate: the figures it is known by,
// and the level it stands for has the same code (the encoder runs with
// that level, a receiver reads it back from the code).
TEST(VariableBitRate, NoiseLevelCode) {
  const struct {
    int32_t level, code;
  } known[] = {{1, 1}, {24, 24}, {32, 32}, {64, 48}, {128, 64}, {256, 80}, {96, 56}, {192, 72}};
  for (const auto& k : known) EXPECT_EQ(noiseLevelCode(k.level), k.code) << k.level;
  // By hand: 8,193 -> 8,192 (first halving) -> 6,144, 4,096, 2,560, 1,536,
  // 896, 512, 288, 160.
  EXPECT_EQ(noiseLevelCode(8193), 160);
  for (int32_t level = 1; level <= 20000; ++level) {
    const int32_t code = noiseLevelCode(level);
    const int32_t back = noiseLevelOfCode(code);
    ASSERT_EQ(noiseLevelCode(back), code) << level;
    // Within the resolution of the code (16 codes an octave).
    ASSERT_LE(std::abs(back - level), std::max(1, level / 16)) << level;
  }
  // Every level the settings offer comes back exactly.
  for (int32_t level : {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 80, 96, 128, 192, 256}) {
    EXPECT_EQ(noiseLevelOfCode(noiseLevelCode(level)), level);
  }
  // A floor of 0 would give silence a zero step.
  EXPECT_EQ(noiseLevelOfCode(0), 1);
}

// The rate control after a block, computed by hand from its rules: the
// budget B = rate x duration, the reservoir capped at ten times the rate
// (at 0 with a variable rate: no credit is saved), the correction from up
// to five chunks of the reservoir; and the older codec's own rule.
TEST(VariableBitRate, RateControlSavesNoCredit) {
  // 408 samples at 38,400 Hz: 10,625 us; 320 kbit/s: B = 3,400 bits.
  const struct {
    int32_t version;
    bool variable;
    int64_t used, reservoir;
    int64_t charged, next;
  } cases[] = {
      // Under budget: the rest saved, nothing charged extra.
      {3, false, 3000, 0, 3000, 400},
      // Variable: the same block saves nothing.
      {3, true, 3000, 0, 3000, 0},
      // Over budget with a debt: R' = 3,400 - 4,000 - 1,000 = -1,600;
      // chunk 1 = -1,600: c = -50; C = 4,000 + 50.
      {3, true, 4000, -1000, 4050, -1600},
      {4, false, 4000, -1000, 4050, -1600},
      // A large credit stops at 10 x 320 without a variable rate.
      {3, false, 0, 3000, 0, 3200},
      {3, true, 0, 3000, 0, 0},
      // Debt beyond one budget: R' = -8,000; chunks -3,400, -3,400,
      // -1,200: c = -106 - 212 - 150 = -468.
      {2, false, 3400, -8000, 3868, -8000},
      // The older codec keeps its debt positive: R' = R + used - B, no
      // lower than -10 x 320; C = max(used + R', 3 x (used / 4)).
      {0, false, 4000, 0, 4600, 600},
      {0, false, 1000, 0, 750, -2400},
      {0, false, 0, -3000, 0, -3200},
  };
  for (const auto& c : cases) {
    int64_t reservoir = c.reservoir;
    const RateStep step =
        rateControlStep(c.version, 320, 408, 38400, c.used, reservoir, c.variable);
    EXPECT_EQ(step.budget, 3400);
    EXPECT_EQ(step.charged, c.charged) << c.used << " " << c.reservoir << " " << c.variable;
    EXPECT_EQ(reservoir, c.next) << c.used << " " << c.reservoir << " " << c.variable;
  }
}

// Extended coding with a variable bit rate in versions 3 and 4: the reset
// packets carry the noise-level code and the maximum, the receiver follows
// the raised step floor and the rate ceiling bit for bit.
TEST(VariableBitRate, ResetFieldsAndRoundTrip) {
  for (int32_t version : {3, 4}) {
    SCOPED_TRACE(version);
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = version;
    config.plusEnabled = true;
    config.variableBitrate = true;
    config.vbrNoiseLevel = 64;
    config.vbrMaxBitrate = 400;
    config.bitrateKbps = 256;
    config.partialResetInterval = 0.25f;
    const int32_t blocks = 120;
    StreamRun run;
    runStream(config, Tones{}, blocks, blocks, run);
    testdecoder::Receiver receiver;
    const auto decoded = decodeRun(run, receiver);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(blocks));
    EXPECT_EQ(receiver.dropped, 0);
    expectBitExact(decoded, run);
    int32_t resets = 0;
    for (const auto& b : decoded) {
      if (!b.reset) continue;
      ++resets;
      EXPECT_EQ(b.noiseCode, 48);
      EXPECT_EQ(b.maximum, 400);
    }
    EXPECT_GE(resets, 2);
  }
}

// "Play now on decoders": the command (0x82, the name's length, the name)
// reaches the decoders once: in version 4 in the next packet's header, in
// version 3 behind the state block of a full reset packet it forces (count
// little-endian). Versions 1 and 2 do not carry it. Names are cut to 32
// characters.
TEST(AncillaryData, PlayCommandReachesTheDecoders) {
  const char* name = "station-id-0123456789-abcdefghijKLMNOP";  // 38 characters
  std::vector<uint8_t> command = {0x82, 32};
  command.insert(command.end(), name, name + 32);
  for (int32_t version : {2, 3, 4}) {
    for (bool extended : {false, true}) {
      if (version == 2 && extended) continue;
      SCOPED_TRACE(testing::Message() << version << " " << extended);
      TesselConfig config;
      config.logger.enabled = false;
      config.streamVersion = version;
      config.plusEnabled = extended;
      config.variableBitrate = extended;  // the fields behind the block
      config.partialResetInterval = 0.25f;
      const int32_t blocks = 60;
      StreamRun run;
      bool second = true;
      runStream(config, Tones{}, blocks, blocks, run, false,
                [&](int32_t b, EncoderCycle& cycle, AudioSource&) {
                  if (b == 30) {
                    EXPECT_TRUE(cycle.queuePlayNowOnDecoders(name));
                    // One waits at a time.
                    second = cycle.queuePlayNowOnDecoders("other");
                  }
                });
      EXPECT_FALSE(second);
      testdecoder::Receiver receiver;
      const auto decoded = decodeRun(run, receiver);
      EXPECT_EQ(receiver.dropped, 0);
      EXPECT_EQ(receiver.muted, 0);
      ASSERT_EQ(decoded.size(), static_cast<size_t>(blocks));
      expectBitExact(decoded, run);
      int32_t carried = 0;
      for (int32_t b = 0; b < blocks; ++b) {
        if (decoded[b].ancillary.empty()) continue;
        ++carried;
        EXPECT_EQ(b, 30);
        EXPECT_EQ(decoded[b].ancillary, command);
        // Version 3 sends it in a full reset packet out of turn.
        if (version == 3) {
          EXPECT_TRUE(decoded[b].reset);
        }
        if (version == 4) {
          EXPECT_FALSE(decoded[b].reset);
        }
      }
      EXPECT_EQ(carried, version == 2 ? 0 : 1);
    }
  }
}

// The cycle's thread waits for the frames of a block: a cycle takes what it
// reads off the ring's pending count, so when the audio stops the thread
// waits instead of running empty cycles (each logged) as fast as it can.
TEST(MpxOverIp, CycleWaitsWhenTheAudioStops) {
  TesselConfig config;
  config.logger.enabled = false;
  Tones tones;
  TRPSender sender(config);
  AudioSource source(&config.logger, kInputRate, 38400);
  EncoderCycle cycle(source, config, sender, false);
  const auto frames = makeFrames(tones, 0, kBlock);
  writeFrames(source, frames.data(), kBlock);
  writeFrames(source, frames.data(), kBlock / 2);
  cycle.encodeCycle(kBlock, kInputRate);
  EXPECT_EQ(source.ring.pending, kBlock / 2) << "a whole block taken";
  cycle.encodeCycle(kBlock, kInputRate);  // half a block: skipped, the half taken
  EXPECT_EQ(cycle.cyclesSkipped.load(), 1u);
  EXPECT_EQ(source.ring.pending, 0) << "the next wait blocks until a block is there";
}

}  // namespace quillon
