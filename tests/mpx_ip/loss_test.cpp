#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stream_fixture.h"
#include "support/emulated_cases.h"
#include "test_decoder.h"

namespace quillon {

using namespace streamtest;

namespace {

struct Sorted {
  std::vector<std::vector<uint8_t>> stream, redundancy;
};

// The header of a packet as sent, behind the RTP-style header if any.
bool headerOf(const std::vector<uint8_t>& p, testdecoder::Header& h) {
  const int32_t skip = !p.empty() && p[0] == 0x80 ? 12 : 0;
  if (static_cast<int32_t>(p.size()) < skip + 2) return false;
  h.rtp = skip > 0;
  h.payloadType = skip > 0 ? p[1] & 0x7F : 0;
  return testdecoder::parseHeader(p.data() + skip, static_cast<int32_t>(p.size()) - skip, h);
}

Sorted sortPackets(const std::vector<std::vector<uint8_t>>& packets) {
  Sorted s;
  for (const auto& p : packets) {
    testdecoder::Header h;
    if (!headerOf(p, h)) continue;
    (h.redundancy ? s.redundancy : s.stream).push_back(p);
  }
  return s;
}

void expectBlocksEqual(const std::vector<testdecoder::Block>& decoded, const StreamRun& run,
                       uint32_t firstTimeStamp) {
  for (const testdecoder::Block& b : decoded) {
    const uint32_t index = (b.timeStamp - firstTimeStamp) / kBlock;
    ASSERT_LT(index, run.expected[0].size());
    for (int32_t i = 0; i < 408; ++i) {
      ASSERT_EQ(b.main1[i], run.expected[0][index][i]) << index << " " << i;
      ASSERT_EQ(b.main2[i], run.expected[1][index][i]) << index << " " << i;
      ASSERT_EQ(b.side[i], run.expected[2][index][i]) << index << " " << i;
    }
  }
}

}  // namespace

// A lossy path between sender and receiver: with groups of 8 and m
// redundancy packets, any m losses of a group (stream or redundancy
// packets), reordering and duplicates are repaired bit for bit; m + 1
// losses of stream packets mute the receiver until the next reset packet,
// after which it is bit-exact again. Emulated: the smallest and the largest
// redundancy, and version 4's partial resets.
TEST(MpxOverIp, LossAndReorder) {
  struct Case {
    int32_t version, m;
  };
  for (const auto& [version, m] :
       casesHere<Case>({{2, 1}, {2, 2}, {2, 4}, {4, 2}, {0, 2}}, {{2, 1}, {2, 4}, {4, 2}})) {
    SCOPED_TRACE(testing::Message() << "version " << version << " m " << m);
    TesselConfig config;
    config.logger.enabled = false;
    config.streamVersion = version;
    config.partialResetInterval = 0.25f;
    config.redundancyGroupPackets = 8;
    config.redundancyPackets = m;
    const int32_t blocks = 160;
    StreamRun run;
    runStream(config, Tones{}, blocks, blocks + blocks / 8 * m, run);
    ASSERT_EQ(run.packets.size(), static_cast<size_t>(blocks + blocks / 8 * m));
    const Sorted sorted = sortPackets(run.packets);
    ASSERT_EQ(sorted.stream.size(), static_cast<size_t>(blocks));
    testdecoder::Header first;
    ASSERT_TRUE(headerOf(sorted.stream[0], first));

    // Up to m losses in every group, chosen at random among its 8 + m
    // packets; then shuffled in windows of 5 and every seventh doubled.
    std::mt19937 random(static_cast<uint32_t>(m));
    std::vector<std::vector<uint8_t>> path;
    for (int32_t g = 0; g < blocks / 8; ++g) {
      std::vector<const std::vector<uint8_t>*> group;
      for (int32_t i = 0; i < 8; ++i) group.push_back(&sorted.stream[g * 8 + i]);
      for (int32_t j = 0; j < m; ++j) group.push_back(&sorted.redundancy[g * m + j]);
      std::vector<int32_t> order(group.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
      std::shuffle(order.begin(), order.end(), random);
      const int32_t lost = static_cast<int32_t>(random() % (m + 1));
      for (size_t i = lost; i < order.size(); ++i) path.push_back(*group[order[i]]);
    }
    for (size_t i = 0; i + 5 <= path.size(); i += 5) {
      std::shuffle(path.begin() + i, path.begin() + i + 5, random);
    }
    for (size_t i = 0; i < path.size(); i += 7) path.push_back(path[i]);
    testdecoder::Receiver receiver;
    for (const auto& p : path) receiver.take(p.data(), static_cast<int32_t>(p.size()));
    const auto decoded = receiver.finish();
    EXPECT_EQ(decoded.size(), static_cast<size_t>(blocks));
    EXPECT_EQ(receiver.muted, 0);
    expectBlocksEqual(decoded, run, first.timeStamp);

    // m + 1 stream packets of group 3 lost: the blocks from there to the
    // next reset packet cannot be rebuilt, all others are exact.
    std::vector<std::vector<uint8_t>> lossy;
    for (int32_t i = 0; i < blocks; ++i) {
      if (i >= 24 && i < 24 + m + 1) continue;
      lossy.push_back(sorted.stream[i]);
    }
    for (const auto& r : sorted.redundancy) lossy.push_back(r);
    testdecoder::Receiver second;
    for (const auto& p : lossy) second.take(p.data(), static_cast<int32_t>(p.size()));
    const auto partial = second.finish();
    // The next reset packet follows one second (about 94 blocks) after
    // the first one.
    int32_t nextReset = -1;
    for (const auto& b : partial) {
      const auto index = static_cast<int32_t>((b.timeStamp - first.timeStamp) / kBlock);
      if (b.reset && index > 24) {
        nextReset = index;
        break;
      }
    }
    ASSERT_GT(nextReset, 24);
    EXPECT_EQ(second.muted, nextReset - 24 - (m + 1));
    EXPECT_EQ(partial.size(), static_cast<size_t>(blocks - (nextReset - 24)));
    expectBlocksEqual(partial, run, first.timeStamp);
  }
}

// Truncated, mangled or wrongly keyed packets are dropped and counted,
// never read past their end. A few thousand mutations per version reach
// every way a packet can go wrong many times over: each version's run below
// mutes and decodes hundreds of them and drops some.
TEST(MpxOverIp, BadPacketsAreDroppedAndCounted) {
  constexpr int32_t kKeyedTrials = 4000;
  constexpr int32_t kClearTrials = 2000;
  TesselConfig config;
  config.logger.enabled = false;
  config.streamVersion = 2;
  config.protectionEnabled = true;
  std::snprintf(config.newKeyText, sizeof config.newKeyText, "%s",
                "000102030405060708090a0b0c0d0e0f");
  StreamRun run;
  runStream(config, Tones{}, 20, 20, run);
  ASSERT_EQ(run.packets.size(), 20u);
  const uint8_t wrongKey[16] = {9};
  testdecoder::Receiver wrong(wrongKey);
  for (const auto& p : run.packets) wrong.take(p.data(), static_cast<int32_t>(p.size()));
  EXPECT_GE(wrong.dropped, 19);
  EXPECT_TRUE(wrong.finish().size() <= 1u);

  testdecoder::Receiver receiver(kKeyBytes);
  std::mt19937 random(3);
  int32_t decodedBlocks = 0;
  for (int32_t trial = 0; trial < kKeyedTrials; ++trial) {
    std::vector<uint8_t> p = run.packets[random() % run.packets.size()];
    switch (random() % 3) {
      case 0:
        p.resize(random() % p.size());
        break;
      case 1:
        p[random() % p.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        break;
      default:
        p[0] = static_cast<uint8_t>(5 + random() % 200);
    }
    receiver.take(p.data(), static_cast<int32_t>(p.size()));
    decodedBlocks += static_cast<int32_t>(receiver.finish().size());
  }
  EXPECT_GT(receiver.dropped, kKeyedTrials - kKeyedTrials / 20);
  std::printf("mutations: %d dropped, %d decoded\n", receiver.dropped, decodedBlocks);

  // Without protection the mangled packets of versions 0, 3 and 4 reach
  // the parser and the codecs' readers: each is dropped, muted, decoded or
  // (a version-4 header whose first bit a mutation set) kept as a
  // redundancy packet, never read past its end.
  for (int32_t version : {0, 3, 4}) {
    TesselConfig clear;
    clear.logger.enabled = false;
    clear.streamVersion = version;
    StreamRun plain;
    runStream(clear, Tones{}, 20, 20, plain);
    ASSERT_EQ(plain.packets.size(), 20u);
    testdecoder::Receiver open;
    int32_t seen = 0;
    for (int32_t trial = 0; trial < kClearTrials; ++trial) {
      std::vector<uint8_t> p = plain.packets[trial % 2 == 0 ? 0 : random() % plain.packets.size()];
      const int32_t cut = static_cast<int32_t>(random() % 3);
      if (cut == 0) p.resize(random() % p.size());
      if (cut == 1) p[random() % p.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      if (cut == 2) p[2 + random() % (p.size() - 2)] = static_cast<uint8_t>(random());
      open.take(p.data(), static_cast<int32_t>(p.size()));
      seen += static_cast<int32_t>(open.finish().size());
    }
    std::printf("version %d mutations: %d dropped, %d muted, %d decoded\n", version, open.dropped,
                open.muted, seen);
    EXPECT_EQ(open.dropped + open.muted + seen + open.redundancyPackets, kClearTrials) << version;
  }
}

}  // namespace quillon
