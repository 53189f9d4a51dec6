#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mpx_ip/rds_stream.h"
#include "mpx_ip/tessel_config.h"
#include "stream_fixture.h"

namespace quillon {

namespace {

// One block of 2,040 frames at 192 kHz, stream 0 biphase RDS of amplitude
// a (0: silence), from sample `first` on.
std::vector<EncoderInputFrame> rdsBlockFrames(double a, int64_t first) {
  streamtest::Tones tones;
  tones.rds = a;
  std::vector<EncoderInputFrame> frames = streamtest::makeFrames(tones, first, streamtest::kBlock);
  if (a == 0.0) {
    for (EncoderInputFrame& f : frames) f.data[0] = 0.0f;
  }
  return frames;
}

}  // namespace

// A new stream starts locked; 48 blocks without RDS unlock it (47 do not),
// and an unlocked one writes a status byte with no bits. From the bottom
// of the score it takes 384 good blocks to lock again.
TEST(RdsStream, LockFollowsTheSignal) {
  TesselConfig config;
  config.logger.enabled = false;
  RdsStream stream(&config);
  stream.increment = 1187.5f / 192000.0f;
  uint8_t out[64];
  bool present = false;
  int64_t t = 0;
  for (int32_t b = 0; b < 48; ++b, t += streamtest::kBlock) {
    EXPECT_TRUE(stream.isLocked()) << b;
    const auto frames = rdsBlockFrames(0.0, t);
    stream.process(frames.data(), streamtest::kBlock, 0, out, &present, false);
  }
  EXPECT_FALSE(stream.isLocked());
  EXPECT_FALSE(present);
  // Status and a 16-bit clock phase, no bits; with several streams the
  // phase takes 10 bits.
  auto frames = rdsBlockFrames(0.05, t);
  t += streamtest::kBlock;
  EXPECT_EQ(stream.process(frames.data(), streamtest::kBlock, 0, out, &present, false), 3);
  EXPECT_EQ(out[0] & 63, 0);
  frames = rdsBlockFrames(0.05, t);
  t += streamtest::kBlock;
  EXPECT_EQ(stream.process(frames.data(), streamtest::kBlock, 0, out, &present, true), 3);
  EXPECT_EQ(out[0] & 63, 0);
  // Good blocks (the two above among them) lock it again, not before 384.
  int32_t good = 2;
  for (int32_t b = 0; b < 1000 && !stream.isLocked(); ++b, t += streamtest::kBlock) {
    frames = rdsBlockFrames(0.05, t);
    stream.process(frames.data(), streamtest::kBlock, 0, out, &present, false);
    ++good;
  }
  EXPECT_TRUE(stream.isLocked());
  EXPECT_GE(good, 384);
  EXPECT_LE(good, 500);
  // Locked, a block carries its 12 or 13 bits.
  frames = rdsBlockFrames(0.05, t);
  const int32_t bytes = stream.process(frames.data(), streamtest::kBlock, 0, out, &present, false);
  EXPECT_TRUE(present);
  const int32_t bits = out[0] & 63;
  EXPECT_GE(bits, 12);
  EXPECT_LE(bits, 13);
  EXPECT_EQ(bytes, (24 + bits + 7) / 8);
}

// A listener hears every bit the stream writes, in order, with its
// context; an unlocked stream writes none and tells none.
TEST(RdsStream, ListenerHearsEveryWrittenBit) {
  TesselConfig config;
  config.logger.enabled = false;
  RdsStream stream(&config);
  stream.increment = 1187.5f / 192000.0f;
  static std::vector<uint8_t> heard;
  static uint32_t context = 0;
  heard.clear();
  stream.setBitListener(
      [](uint8_t bit, uint32_t c) {
        heard.push_back(bit);
        context = c;
      },
      0xC0FFEE);
  std::vector<uint8_t> written;
  uint8_t out[64];
  bool present = false;
  for (int32_t b = 0; b < 160; ++b) {
    const auto frames = rdsBlockFrames(b < 40 ? 0.05 : 0.0, int64_t{b} * streamtest::kBlock);
    stream.process(frames.data(), streamtest::kBlock, 0, out, &present, false);
    const int32_t bits = out[0] & 63;
    for (int32_t i = 0; i < bits; ++i) {
      const int32_t at = 24 + i;
      written.push_back(static_cast<uint8_t>(out[at / 8] >> (7 - at % 8) & 1));
    }
  }
  EXPECT_FALSE(stream.isLocked());
  EXPECT_GT(written.size(), 400u);
  EXPECT_EQ(heard, written);
  EXPECT_EQ(context, 0xC0FFEEu);
}

}  // namespace quillon
