#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// RTP over UDP as RFC 3550 describes it: fixed header, source validation and
// the extended sequence number, and the 24-bit linear PCM payload (L24) the
// AES67 and Livewire streams carry.

inline constexpr int32_t kRtpHeaderBytes = 12;
inline constexpr int32_t kRtpPort = 5004;
inline constexpr int32_t kRtcpPort = 5005;
inline constexpr int32_t kL24PayloadType = 96;

// The fields of a received RTP packet; `payload` points into the datagram.
struct RtpHeader {
  uint8_t payloadType = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* payload = nullptr;
  int32_t payloadBytes = 0;
};

// Checks and splits one datagram: version 2, room for the CSRC list and the
// header extension, a padding count inside the packet, and not an RTCP packet
// sent to the RTP port (payload types 72..76 with the marker bit, RFC 3550
// 5.3 and 12.1 leave them to RTCP). False for anything else.
bool parseRtpPacket(const uint8_t* data, int32_t bytes, RtpHeader* out);

// Writes the 12-byte header: version 2, no padding, extension or CSRC.
void writeRtpHeader(uint8_t* out, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc);

// One float sample (full scale 1.0) as a 24-bit code: scaled by 2^23,
// clamped to -2^23 .. 2^23 - 1, plus 0.5, truncated toward zero. So 1.0 sends
// 8,388,607 and -1.0 sends -8,388,607.
int32_t floatToL24(float x);
// Packs `frames` frames of `channels` channels, most significant byte first.
// Channel c's samples are read from channelSamples[c][k]; a null channel
// sends zeros.
void packL24(const float* const* channelSamples, int32_t channels, int32_t frames, uint8_t* out);
// The sign-extended 24-bit sample at `p`.
inline int32_t readL24(const uint8_t* p) {
  const uint32_t u = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
}
// The receive scale: a code times the float with bits 0x34000001 (1/8,388,607
// in single precision).
float l24ToFloat(int32_t code);

// Per-source sequence state of RFC 3550 appendix A.1: a new source is on
// probation until two packets arrive in sequence; jumps of more than 3,000
// ahead or 100 behind are bad unless the next packet follows the jump (the
// source restarted); the cycle count extends the 16-bit number.
struct RtpSequenceState {
  static constexpr int32_t kMinSequential = 2;
  static constexpr uint32_t kMaxDropout = 3000;
  static constexpr uint32_t kMaxMisorder = 100;
  static constexpr uint32_t kSequenceMod = 1u << 16;

  uint16_t maxSeq = 0;
  uint32_t cycles = 0;  // sequence cycles, times 2^16
  uint32_t baseSeq = 0;
  uint32_t badSeq = kSequenceMod + 1;
  int32_t probation = kMinSequential;
  uint32_t received = 0;
  uint32_t expectedPrior = 0;
  uint32_t receivedPrior = 0;

  // A first packet with number `seq`: the state starts from it, on probation.
  void start(uint16_t seq);
  // True when the packet counts as valid (the source is past probation and
  // the number is within the accepted window).
  bool update(uint16_t seq);
  uint32_t extendedMax() const { return cycles + maxSeq; }
  // Packets expected and lost since the start (RFC 3550 A.3), the loss
  // clamped to the 24-bit signed field of a report block.
  uint32_t expected() const { return extendedMax() - baseSeq + 1; }
  int32_t cumulativeLost() const;
  // The fraction lost since the previous call, in 1/256 units.
  uint8_t takeFractionLost();
};

// RTCP packet types (RFC 3550 12.1).
inline constexpr uint8_t kRtcpSenderReport = 200;
inline constexpr uint8_t kRtcpReceiverReport = 201;
inline constexpr uint8_t kRtcpSourceDescription = 202;
inline constexpr uint8_t kRtcpBye = 203;

// What a compound RTCP packet says of one source.
struct RtcpFromSource {
  bool senderReport = false;  // a sender report of it came, before any BYE of it
  uint32_t srMiddle = 0;      // the last one's middle 32 bits of its NTP time
  bool bye = false;           // it said BYE
};

// Reads a compound RTCP packet for what it says of source `ssrc`. Parts are
// read while each has version 2 and fits in `bytes`; the first that does
// not ends the reading, and nothing after a BYE of the source counts.
RtcpFromSource readRtcpFromSource(const uint8_t* data, int32_t bytes, uint32_t ssrc);

// Interarrival jitter (RFC 3550 A.8), in time-stamp units.
struct RtpJitter {
  int32_t lastTransit = 0;
  bool started = false;
  double jitter = 0.0;
  // `arrival` in time-stamp units of the same clock as `timestamp`.
  void update(uint32_t timestamp, int64_t arrival);
  uint32_t value() const { return static_cast<uint32_t>(jitter); }
};

}  // namespace quillon
