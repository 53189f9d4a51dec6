/*
 * Table-driven checks of the RTP and RTCP byte handling: sample packing, header parsing and
 * writing, sequence tracking, and the RTCP reports and BYEs of one source. Most tests walk a table
 * of named cases whose expected values are written out by hand, so a wrong result shows which rule
 * failed. The helpers build packets byte by byte instead of going through the writer under test,
 * so a mistake shared by writer and parser can't hide. No socket, clock or thread is involved, and
 * each test makes its own state.
 */
#include "audio_io/aoip/rtp_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillon {
namespace {

// The three bytes a sample is sent as, from the sender's rule computed in
// double here: trunc(clamp(x * 2^23, -2^23, 2^23 - 1) + 0.5).
TEST(RtpPacket, L24CodesOfGivenSamples) {
  struct Case {
    float x;
    uint8_t bytes[3];
  };
  // Adding 0.5 before truncating moves negative whole codes one step towards zero, while positive
  // ones keep their value: -0.5 scales to -4194304, becomes -4194303.5 and is sent as -4194303 (c0
  // 00 01). That is also why -1.0 gives 80 00 01 and not 80 00 00.
  const Case cases[] = {
      {1.0f, {0x7f, 0xff, 0xff}},
      {-1.0f, {0x80, 0x00, 0x01}},
      {0.0f, {0x00, 0x00, 0x00}},
      {0.5f, {0x40, 0x00, 0x00}},
      {-0.5f, {0xc0, 0x00, 0x01}},
      {2.0f, {0x7f, 0xff, 0xff}},
      {-3.0f, {0x80, 0x00, 0x01}},
      {1e-9f, {0x00, 0x00, 0x00}},
      {-1.0f / 8388608.0f, {0x00, 0x00, 0x00}},  // -1 + 0.5 truncates to 0
      {3.0f / 8388608.0f, {0x00, 0x00, 0x03}},
      {0x123456 / 8388608.0f, {0x12, 0x34, 0x56}},
      {-1.1f, {0x80, 0x00, 0x01}},  // just past full scale: the lower bound holds
      {1.1f, {0x7f, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    const float* channels[1] = {&c.x};
    // The fill differs from every expected byte, so a byte the packer leaves unwritten fails the
    // comparison.
    uint8_t out[3] = {0xaa, 0xaa, 0xaa};
    packL24(channels, 1, 1, out);
    EXPECT_EQ(out[0], c.bytes[0]) << c.x;
    EXPECT_EQ(out[1], c.bytes[1]) << c.x;
    EXPECT_EQ(out[2], c.bytes[2]) << c.x;
    // A second check, independent of the table: the formula is worked out again and compared with
    // the three bytes read back as a signed number.
    double v = std::clamp(static_cast<double>(c.x) * 8388608.0, -8388608.0, 8388607.0) + 0.5;
    EXPECT_EQ(readL24(out), static_cast<int32_t>(std::trunc(v))) << c.x;
  }
}

TEST(RtpPacket, FramesInterleaveChannelsAndMissingChannelsAreSilent) {
  const float left[3] = {0.25f, -0.25f, 0.125f};
  // A null channel still takes its slot in each frame. The buffer is filled with 0xee first, so
  // the zeros expected there must really be written.
  const float* two[2] = {left, nullptr};
  uint8_t out[18];
  std::memset(out, 0xee, sizeof out);
  packL24(two, 2, 3, out);
  const int32_t expected[6] = {2097152, 0, -2097151, 0, 1048576, 0};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(readL24(out + 3 * i), expected[i]) << i;
  // The receive scale is 1/8,388,607 in single precision: full scale reads 1.0.
  EXPECT_FLOAT_EQ(l24ToFloat(8388607), 1.0f);
  EXPECT_FLOAT_EQ(l24ToFloat(-4194304), static_cast<float>(-4194304.0 / 8388607.0));
}

// Builds an RTP packet with a fixed sequence number, timestamp and SSRC, which the caller checks
// after parsing. The header is filled at its full 12 bytes and resized afterwards, so a total of
// 11 is a truncated header and not a write past the end. Everything after the header is zero until
// a case sets it.
std::vector<uint8_t> packet(uint8_t b0, uint8_t b1, int32_t total) {
  std::vector<uint8_t> p(12, 0);
  p[0] = b0;
  p[1] = b1;
  p[2] = 0x12;
  p[3] = 0x34;
  p[7] = 0x30;
  p[8] = 0x0a;
  p[9] = 0x0b;
  p[10] = 0x0c;
  p[11] = 0x07;
  p.resize(static_cast<size_t>(total), 0);
  return p;
}

TEST(RtpPacket, HeaderChecks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool valid;
    int32_t payloadBytes;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", packet(0x80, 0x60, 300), true, 288});
  cases.push_back({"short", packet(0x80, 0x60, 11), false, 0});
  cases.push_back({"header only", packet(0x80, 0x60, 12), true, 0});
  // The top bit of the second byte is the marker: 0xe0 must still parse as payload type 0x60.
  cases.push_back({"marker on payload type 96", packet(0x80, 0xe0, 300), true, 288});
  // The extension flag calls for four more bytes after the 12-byte header, and only two are there.
  cases.push_back({"extension header past the end", packet(0x90, 0x60, 14), false, 0});
  cases.push_back({"version 1", packet(0x40, 0x60, 300), false, 0});
  // 0xc8 is 200, an RTCP packet type; read as RTP it would pass for a marker with payload type 72.
  cases.push_back({"sender report on the RTP port", packet(0x80, 0xc8, 300), false, 0});
  cases.push_back({"receiver report on the RTP port", packet(0x81, 0xc9, 64), false, 0});
  // Each CSRC takes 4 bytes, so two leave 300 - 12 - 8 = 280. The next case claims 15, which would
  // need 72 bytes of a 60-byte packet.
  cases.push_back({"two CSRCs", packet(0x82, 0x60, 300), true, 280});
  cases.push_back({"CSRCs past the end", packet(0x8f, 0x60, 60), false, 0});
  {
    auto p = packet(0x90, 0x60, 40);  // extension of 2 words
    p[15] = 2;
    cases.push_back({"extension", p, true, 40 - 12 - 4 - 8});
    auto q = packet(0x90, 0x60, 24);
    // Four words end at 12 + 4 + 16 = 32, past the 24 bytes present.
    q[15] = 4;
    cases.push_back({"extension past the end", q, false, 0});
  }
  {
    auto p = packet(0xa0, 0x60, 40);
    // The last byte holds the padding length and counts itself, so 4 leaves 40 - 12 - 4 = 24 and 0
    // is invalid. The limit is the 28 bytes after the header: 28 gives an empty but valid payload,
    // 29 is refused.
    p[39] = 4;
    cases.push_back({"padding", p, true, 24});
    auto q = packet(0xa0, 0x60, 40);
    q[39] = 29;
    cases.push_back({"padding past the header", q, false, 0});
    auto z = packet(0xa0, 0x60, 40);
    z[39] = 0;
    cases.push_back({"padding count 0", z, false, 0});
    auto w = packet(0xa0, 0x60, 40);
    w[39] = 28;
    cases.push_back({"padding of the whole payload", w, true, 0});
  }
  for (const Case& c : cases) {
    RtpHeader h;
    const bool ok = parseRtpPacket(c.data.data(), static_cast<int32_t>(c.data.size()), &h);
    EXPECT_EQ(ok, c.valid) << c.what;
    // The header fields are compared only after a successful parse; for a refused packet nothing
    // is expected of them.
    if (ok) {
      EXPECT_EQ(h.payloadBytes, c.payloadBytes) << c.what;
      EXPECT_EQ(h.sequence, 0x1234) << c.what;
      EXPECT_EQ(h.timestamp, 0x30u) << c.what;
      EXPECT_EQ(h.ssrc, 0x0a0b0c07u) << c.what;
      EXPECT_EQ(h.payloadType, 0x60) << c.what;
    }
  }
  uint8_t written[12];
  writeRtpHeader(written, 96, 0xfffe, 0x01020304, 0xa1b2c3d4);
  const uint8_t expected[12] = {0x80, 0x60, 0xff, 0xfe, 1, 2, 3, 4, 0xa1, 0xb2, 0xc3, 0xd4};
  EXPECT_EQ(std::memcmp(written, expected, 12), 0);
}

// RFC 3550 A.1 as sequences of arrivals: whether each counts, and the
// extended highest number after the last.
TEST(RtpPacket, SourceValidationAndExtendedSequence) {
  struct Case {
    const char* what;
    std::vector<uint16_t> seqs;
    std::vector<bool> valid;  // from the second arrival on
    uint32_t extendedMax;
    uint32_t received;
  };
  // The count of received packets starts with the arrival that ends probation, so 10, 11, 12, 13
  // gives 3. A confirmed jump starts it afresh: after 9000 is refused, 9001 and 9002 give 2, and
  // the earlier 101 no longer counts. A late packet counts as received but leaves the highest
  // number alone.
  const Case cases[] = {
      {"probation then in order", {10, 11, 12, 13}, {true, true, true}, 13, 3},
      {"out of order on probation restarts it", {10, 12, 13, 14}, {false, true, true}, 14, 2},
      {"wrap counts a cycle", {65534, 65535, 0, 1}, {true, true, true}, 65537, 3},
      {"late packet within 100", {100, 101, 102, 50, 103}, {true, true, true, true}, 103, 4},
      {"jump refused once", {100, 101, 9000, 102}, {true, false, true}, 102, 2},
      {"jump confirmed by its successor",
       {100, 101, 9000, 9001, 9002},
       {true, false, true, true},
       9002,
       2},
      {"gap below 3000 is loss", {100, 101, 2000}, {true, true}, 2000, 2},
      {"probation needs two in a row again",
       {10, 12, 14, 15, 16},
       {false, false, true, true},
       16,
       2},
  };
  for (const Case& c : cases) {
    RtpSequenceState s;
    s.start(c.seqs[0]);
    // The state is set to one before the first number, so that the first arrival is in sequence;
    // the cast wraps 0 to 65535.
    s.maxSeq = static_cast<uint16_t>(c.seqs[0] - 1);
    EXPECT_FALSE(s.update(c.seqs[0])) << c.what;  // the first is on probation
    for (size_t i = 1; i < c.seqs.size(); ++i) {
      EXPECT_EQ(s.update(c.seqs[i]), c.valid[i - 1]) << c.what << " arrival " << i;
    }
    EXPECT_EQ(s.extendedMax(), c.extendedMax) << c.what;
    EXPECT_EQ(s.received, c.received) << c.what;
  }
  // Loss figures of a report block: 1, 2, 5 of 1..5 arrive after probation at 1.
  RtpSequenceState s;
  s.start(0);
  s.maxSeq = 0xffff;
  s.update(0);
  s.update(1);
  s.update(2);
  s.update(5);
  EXPECT_EQ(s.expected(), 5u);  // 1..5
  EXPECT_EQ(s.cumulativeLost(), 2);
  // Three of five arrived, so the fraction is 2 * 256 / 5 = 102 in whole numbers. Taking it also
  // closes the interval: the second call sees no new packets and gives 0.
  EXPECT_EQ(s.takeFractionLost(), 2 * 256 / 5);
  EXPECT_EQ(s.takeFractionLost(), 0);
}

// RTCP parts built from RFC 3550's layout: version 2, count, type, length
// in words minus one, then the words.
std::vector<uint8_t> rtcpPart(int count, int type, const std::vector<uint32_t>& words,
                              int lengthExtra = 0, int version = 2) {
  // The length field equals the number of words, because the header word it leaves out is the one
  // extra. `lengthExtra` makes the field disagree with the real size, for the malformed cases.
  // Only its low byte is filled in, so a part must stay under 256 words.
  std::vector<uint8_t> p = {static_cast<uint8_t>(version << 6 | count), static_cast<uint8_t>(type),
                            0, static_cast<uint8_t>(static_cast<int>(words.size()) + lengthExtra)};
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(w >> shift));
  return p;
}

TEST(RtpPacket, RtcpReadForTheFollowedSource) {
  const uint32_t us = 0xa1b2c3d4, other = 0x01020304;
  // A sender report: SSRC, NTP seconds and fraction, RTP time, two counts.
  auto sr = [](uint32_t ssrc, uint32_t ntpHigh, uint32_t ntpLow) {
    return rtcpPart(0, 200, {ssrc, ntpHigh, ntpLow, 0, 0, 0});
  };
  auto join = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    bool senderReport;
    uint32_t srMiddle;
    bool bye;
  };
  // One byte is missing while the length field still promises the full 28.
  std::vector<uint8_t> cut = sr(us, 0x11112222, 0x33334444);
  cut.pop_back();
  // The middle value joins the low half of the NTP seconds to the high half of the fraction:
  // 0x11112222 and 0x33334444 give 0x22223333. Parts are read in order, so a later report replaces
  // an earlier one, but a report following the source's BYE is not taken.
  const Case cases[] = {
      {"its sender report", sr(us, 0x11112222, 0x33334444), true, 0x22223333, false},
      {"another's sender report", sr(other, 0x11112222, 0x33334444), false, 0, false},
      {"the last of two reports",
       join({sr(us, 1, 0), rtcpPart(0, 201, {us}), sr(us, 0x00050006, 0x00070000)}), true,
       0x00060007, false},
      {"a BYE naming it second", join({rtcpPart(2, 203, {other, us})}), false, 0, true},
      {"a report after its BYE", join({rtcpPart(1, 203, {us}), sr(us, 5, 6)}), false, 0, true},
      {"a BYE count past the part", rtcpPart(3, 203, {other}), false, 0, false},
      {"a report cut short", cut, false, 0, false},
      {"a report of too few words", rtcpPart(0, 200, {us, 1, 2, 3, 4}), false, 0, false},
      {"a length past the packet", rtcpPart(0, 200, {us, 1, 2, 3, 4, 5}, 1), false, 0, false},
      {"version 1 ends the reading", join({rtcpPart(0, 201, {us}, 0, 1), sr(us, 1, 2)}), false, 0,
       false},
  };
  for (const Case& c : cases) {
    // In a buffer of its exact size, so a read past it is seen.
    std::vector<uint8_t> exact(c.packet);
    const RtcpFromSource said =
        readRtcpFromSource(exact.data(), static_cast<int32_t>(exact.size()), us);
    // All three fields are compared in every case, so a packet that says nothing about the source
    // must leave them false and zero.
    EXPECT_EQ(said.senderReport, c.senderReport) << c.what;
    EXPECT_EQ(said.srMiddle, c.srMiddle) << c.what;
    EXPECT_EQ(said.bye, c.bye) << c.what;
  }
}

}  // namespace
}  // namespace quillon
