/*
 * Checks the transport layer's field arithmetic, CRC-8, AES-128, packet protection, XOR loops,
 * semaphore, redundancy code and padding marks against known answers or slow independent
 * arithmetic. The protection tests hand a key over as text in the configuration, let
 * StreamEncryptor rewrite the packet in place, then undo the cipher by hand. The redundancy test
 * builds blocks from random packets, drops some and solves for them with testgf, taking just the
 * coefficients from the library. Both tests that rest on the field tables call buildGfTables
 * first, so neither relies on the other having run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mpx_ip/counting_semaphore.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/gf_tables.h"
#include "mpx_ip/transport/redundancy_encoder.h"
#include "mpx_ip/transport/stream_protector.h"
#include "test_gf.h"

namespace quillon {

TEST(GfTables, ProductsAndQuotientsAgreeWithBitwiseArithmetic) {
  buildGfTables();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const auto x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);
      ASSERT_EQ(gfMultiply(x, y), testgf::mul(x, y)) << a << " " << b;
      // Division by zero is expected to give 0; for other divisors the quotient is y times the
      // inverse of x.
      const uint8_t q = a == 0 ? 0 : testgf::mul(y, testgf::inverse(x));
      ASSERT_EQ(gfDivide(y, x), q) << a << " " << b;
      if (a != 0) {
        ASSERT_EQ(gfDivide(gfMultiply(x, y), x), y);
      }
    }
  }
  // Doubling 0x80 gives 0x100, which overflows eight bits; XOR with the polynomial 0x187 brings it
  // back to 0x87.
  EXPECT_EQ(gfMultiply(2, 0x80), 0x87);
}

// The answers belong to CRC-8 with polynomial 0x07, initial value 0, no reflection and no final
// XOR.
TEST(StreamCheckByte, Crc8KnownAnswers) {
  Crc8 crc;
  const struct {
    const char* text;
    uint8_t expected;
  } cases[] = {{"123456789", 0xF4}, {"abc", 0x5F}, {"", 0x00}};
  for (const auto& c : cases) {
    EXPECT_EQ(crc.compute(reinterpret_cast<const uint8_t*>(c.text),
                          static_cast<int32_t>(std::strlen(c.text))),
              c.expected)
        << c.text;
  }
}

// FIPS-197 appendix C.1.
TEST(StreamCipher, Aes128KnownAnswer) {
  uint8_t key[16], block[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i);
    block[i] = static_cast<uint8_t>(i * 0x11);
  }
  const uint8_t expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  aes128EncryptBlocks(key, block, 16);
  EXPECT_EQ(std::memcmp(block, expected, 16), 0);
  // Both calls work in place, so this one must turn the ciphertext left in block back into the
  // plaintext.
  aes128DecryptBlocks(key, block, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i * 0x11);
}

namespace {

// Spells the bytes 0 to 15 in hex, so a test can rebuild the binary key with a plain loop.
constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";

// Holds keyLock while the text changes, since a live protector takes its new key from here. The
// buffer must hold 33 characters and the terminator: snprintf cuts what does not fit, and a
// 33-digit key cut to 32 digits would become valid.
void setKey(TesselConfig& c, const char* text) {
  std::lock_guard<std::mutex> hold(c.keyLock);
  std::snprintf(c.newKeyText, sizeof c.newKeyText, "%s", text);
}

int32_t eventsOfKind(const TesselConfig& c, int64_t kind) {
  int32_t n = 0;
  for (const StatusEvent& e : c.statusEvents) n += e.kind.load() == kind;
  return n;
}

}  // namespace

// The layout of a protected packet, undone independently: clear header,
// then AES-128 ECB over whole blocks from the check byte, then the CRC.
TEST(StreamProtection, ProtectedPacketsDecryptAndCheck) {
  // Lengths before protection. The 13-byte RTP case and the 1-byte case have no payload after the
  // clear header, so the check byte is all that follows it and no whole cipher block exists.
  const struct {
    int32_t length;
    bool rtp;
  } cases[] = {{2048, true}, {2048, false}, {13, true}, {40, false}, {1, false}};
  for (const auto& c : cases) {
    TesselConfig config;
    config.logger.enabled = false;
    config.protectionEnabled = true;
    setKey(config, kKey);
    StreamEncryptor protector(config);
    // One byte more than the longest packet, because protect inserts the check byte in place.
    std::vector<uint8_t> packet(2049);
    std::mt19937 random(c.length);
    for (int32_t i = 0; i < c.length; ++i) packet[i] = static_cast<uint8_t>(random());
    // The first byte tells the two forms apart: 0x80 opens an RTP-style header, a small number is
    // the version byte itself.
    packet[0] = c.rtp ? 0x80 : 4;
    const std::vector<uint8_t> original(packet.begin(), packet.begin() + c.length);
    const int32_t length = protector.protect(packet.data(), c.length);
    ASSERT_EQ(length, c.length + 1);
    // The 12 header bytes and the version byte stay readable, or the version byte alone without
    // that header.
    const int32_t clear = c.rtp ? 13 : 1;
    EXPECT_EQ(std::memcmp(packet.data(), original.data(), clear), 0);
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
    // Only whole 16-byte blocks are encrypted. For 2048 bytes with the RTP-style header, 2049 - 13
    // = 2036 gives 127 blocks or 2032 bytes, and the last 4 bytes travel in clear.
    const int32_t covered = (length - clear) / 16 * 16;
    if (c.length == 2048 && c.rtp) {
      EXPECT_EQ(covered, 2032);
    }
    aes128DecryptBlocks(key, packet.data() + clear, covered);
    Crc8 crc;
    // The CRC is taken over the plaintext behind the clear header, so it can be compared only
    // after decryption.
    EXPECT_EQ(packet[clear], crc.compute(original.data() + clear, c.length - clear));
    EXPECT_EQ(std::memcmp(packet.data() + clear + 1, original.data() + clear,
                          static_cast<size_t>(c.length - clear)),
              0);
  }
}

// A wrong key gives garbage whose check byte fails (all but by chance:
// over many packets nearly every one is caught).
TEST(StreamProtection, WrongKeyIsDetectedByTheCheckByte) {
  TesselConfig config;
  config.logger.enabled = false;
  config.protectionEnabled = true;
  setKey(config, kKey);
  StreamEncryptor protector(config);
  uint8_t wrong[16] = {1};
  Crc8 crc;
  int32_t caught = 0;
  for (int32_t n = 0; n < 200; ++n) {
    uint8_t packet[120];
    for (int i = 0; i < 100; ++i) packet[i] = static_cast<uint8_t>(n * 7 + i);
    packet[0] = 3;
    const int32_t length = protector.protect(packet, 100);
    aes128DecryptBlocks(wrong, packet + 1, (length - 1) / 16 * 16);
    // The check byte sits at index 1 and the 99 payload bytes it covers have moved up to index 2.
    caught += packet[1] != crc.compute(packet + 2, length - 2);
  }
  // A random check byte matches once in 256 times, so under one miss is expected in 200 packets;
  // the bound leaves room for ten.
  EXPECT_GE(caught, 190);
}

// Protection on without a decodable key sends nothing and says so once;
// a valid new key brings the packets back; protection off passes packets.
TEST(StreamProtection, FailsClosedWithoutAValidKey) {
  // In turn: no text, 31 digits, 33 digits, a space among 32 digits, and 32 characters of which
  // two are not hex.
  const char* const badKeys[] = {
      "", "000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0f0",
      "000102030405060708090a0b 0c0d0e0f", "zz0102030405060708090a0b0c0d0e0f"};
  for (const char* bad : badKeys) {
    TesselConfig config;
    config.logger.enabled = false;
    config.protectionEnabled = true;
    setKey(config, bad);
    StreamEncryptor protector(config);
    uint8_t packet[64] = {3, 1, 2, 3};
    EXPECT_EQ(protector.protect(packet, 40), 0) << bad;
    EXPECT_EQ(protector.protect(packet, 40), 0) << bad;
    EXPECT_GE(eventsOfKind(config, 3), 1) << bad;
    EXPECT_EQ(isValidProtectionKey(config, bad), false) << bad;
    // The same protector must pick up the new key on its next call, without being rebuilt. 40
    // bytes then become 41 with the check byte, and 40 again once protection is off.
    setKey(config, kKey);
    EXPECT_EQ(protector.protect(packet, 40), 41) << bad;
    config.protectionEnabled = false;
    EXPECT_EQ(protector.protect(packet, 40), 40) << bad;
  }
  TesselConfig config;
  EXPECT_TRUE(isValidProtectionKey(config, kKey));
}

TEST(BufferXor, MatchesAByteLoopForAnyLengthAndOffset) {
  std::mt19937 random(5);
  // Lengths 7, 8 and 9 straddle an eight-byte word, and offsets 1 and 3 make the pointers
  // unaligned. The 8 spare bytes keep offset + n inside the buffers.
  for (size_t n : {0, 1, 7, 8, 9, 131, 2048}) {
    for (size_t offset : {0, 1, 3}) {
      std::vector<uint8_t> a(n + 8), b(n + 8), d(n + 8);
      for (auto& x : a) x = static_cast<uint8_t>(random());
      for (auto& x : b) x = static_cast<uint8_t>(random());
      std::vector<uint8_t> expected(a);
      for (size_t i = 0; i < n; ++i) expected[offset + i] ^= b[offset + i];
      xorInto(d.data() + offset, a.data() + offset, b.data() + offset, n);
      EXPECT_EQ(std::memcmp(d.data() + offset, expected.data() + offset, n), 0);
      xorInPlace(a.data() + offset, b.data() + offset, n);
      // Comparing the whole vector also catches writes before the offset or past the end. The
      // in-place call comes last because xorInto needs the unchanged a.
      EXPECT_EQ(a, expected);
    }
  }
}

TEST(CountingSemaphoreUse, PostsAreKeptAndReleaseFreesAWaiter) {
  CountingSemaphore s;
  s.post();
  s.post();
  s.post();
  s.wait();
  s.wait();
  s.wait();
  EXPECT_EQ(s.pending(), 0);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    s.wait();
    returned = true;
  });
  // Gives the waiter time to block. A thread that starts late still leaves the flag false, so
  // slowness cannot fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  s.post();
  s.post();
  s.release();
  waiter.join();
  EXPECT_TRUE(returned.load());
  // The waiter uses up at most one of the two posts, so zero here means release also dropped what
  // was left.
  EXPECT_EQ(s.pending(), 0);
  s.wait();  // returns at once after the release
}

// Any pattern of up to m lost packets of a group is repaired from the m
// redundancy blocks: the coefficients form a matrix of which every square
// part made of lost columns is invertible (checked with the test's own
// field arithmetic), and the repaired bytes equal the lost ones.
TEST(RedundancyCode, RandomLossesOfUpToMPacketsAreRepaired) {
  buildGfTables();
  std::mt19937 random(11);
  const struct {
    int32_t k, m;
  } shapes[] = {{8, 1}, {8, 2}, {8, 4}, {3, 3}, {20, 5}, {10, 6}, {8, 7}, {30, 20}, {2, 200}};
  for (const auto& shape : shapes) {
    // L must be a multiple of 8, as addScaled splits a block into eight slices, here of 8 bytes
    // each.
    const int32_t k = shape.k, m = shape.m, L = 64;
    std::vector<std::vector<uint8_t>> packets(k, std::vector<uint8_t>(L));
    for (auto& p : packets) {
      for (auto& x : p) x = static_cast<uint8_t>(random());
    }
    std::vector<std::vector<uint8_t>> blocks(m, std::vector<uint8_t>(L, 0));
    for (int32_t j = 0; j < m; ++j) {
      for (int32_t i = 0; i < k; ++i) {
        const uint8_t c = redundancyCoefficient(m, j, i);
        // A zero coefficient would leave packet i out of block j, and that block could not repair
        // its loss.
        ASSERT_NE(c, 0);
        testgf::addScaled(blocks[j].data(), packets[i].data(), c, L);
      }
      // The encoder's own block arithmetic gives the same bytes.
      std::vector<uint8_t> own(L, 0);
      for (int32_t i = 0; i < k; ++i) {
        addScaledBlock(own.data(), packets[i].data(), redundancyCoefficient(m, j, i), L);
      }
      ASSERT_EQ(own, blocks[j]);
    }
    for (int32_t trial = 0; trial < 40; ++trial) {
      std::vector<int32_t> order(k);
      for (int32_t i = 0; i < k; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      // Between 1 and min(k, m) losses; with k = 2 and m = 200 the cap is 2.
      const int32_t lost = std::min(k, 1 + static_cast<int32_t>(random() % m));
      std::vector<int32_t> gone(order.begin(), order.begin() + lost);
      std::vector<int32_t> usedBlocks(m);
      for (int32_t j = 0; j < m; ++j) usedBlocks[j] = j;
      std::shuffle(usedBlocks.begin(), usedBlocks.end(), random);
      usedBlocks.resize(lost);
      std::vector<std::vector<uint8_t>> a(lost, std::vector<uint8_t>(lost));
      std::vector<std::vector<uint8_t>> rest(lost);
      for (int32_t r = 0; r < lost; ++r) {
        const int32_t j = usedBlocks[r];
        rest[r] = blocks[j];
        for (int32_t i = 0; i < k; ++i) {
          // Adding a surviving packet a second time cancels it, since addition is XOR. What
          // remains in rest[r] is the sum of the lost packets times their coefficients.
          if (std::find(gone.begin(), gone.end(), i) != gone.end()) continue;
          testgf::addScaled(rest[r].data(), packets[i].data(), redundancyCoefficient(m, j, i), L);
        }
        for (int32_t e = 0; e < lost; ++e) a[r][e] = redundancyCoefficient(m, j, gone[e]);
      }
      // On success a holds its own inverse, so row e below gives the weights that combine the
      // remainders into lost packet e.
      ASSERT_TRUE(testgf::invert(a)) << k << " " << m;
      for (int32_t e = 0; e < lost; ++e) {
        std::vector<uint8_t> repaired(L, 0);
        for (int32_t r = 0; r < lost; ++r) {
          testgf::addScaled(repaired.data(), rest[r].data(), a[e][r], L);
        }
        ASSERT_EQ(repaired, packets[gone[e]]) << k << " " << m;
      }
    }
  }
  // The entries the stream format fixes.
  const uint8_t row2[8] = {0x01, 0xC3, 0x02, 0x04, 0xA2, 0x51, 0x08, 0xC2};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(redundancyCoefficient(2, 1, i), row2[i]);
  // The coefficients depend on m as well: the same row and column give 1 for m = 2 but 2 for m =
  // 7.
  EXPECT_EQ(redundancyCoefficient(7, 1, 0), 2);
}

// unpaddedLength gets only the bytes and the padded size, so it must find the old length from the
// marks. The cases run from no padding at all (104 of 104) to 2018 bytes of it, and the 0xEE fill
// stands for stale data that padPacket has to cope with.
TEST(RedundancyCode, PaddingMarksRoundTrip) {
  const struct {
    uint8_t version;
    int32_t length, padded;
  } cases[] = {{3, 100, 104}, {3, 104, 104}, {4, 1, 400}, {0, 7, 8}, {4, 60, 64}, {1, 30, 2048}};
  for (const auto& c : cases) {
    std::vector<uint8_t> p(2048, 0xEE);
    p[0] = c.version;
    p[1] = 0x42;
    padPacket(p.data(), c.length, c.padded);
    EXPECT_EQ(unpaddedLength(p.data(), c.padded), c.length) << c.length << " " << c.padded;
  }
}

}  // namespace quillon
