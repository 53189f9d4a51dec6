/*
 * Converts between RTP datagrams and their fields and samples, and judges a received stream by its
 * sequence numbers and time stamps. The parsing and packing functions keep nothing between calls
 * and work in the caller's memory, whose size the writers do not check. The loss and jitter
 * objects do keep state, without a lock, and take packets one by one in order of arrival. RTCP is
 * read separately and filtered to one source.
 */
#include "audio_io/aoip/rtp_packet.h"

#include <bit>
#include <cmath>

namespace quillon {

// `out` is written only after all checks have passed, so a refused packet leaves it unchanged. Its
// payload points into `data` and is valid only as long as that buffer.
bool parseRtpPacket(const uint8_t* data, int32_t bytes, RtpHeader* out) {
  if (data == nullptr || bytes < kRtpHeaderBytes) return false;
  if ((data[0] >> 6) != 2) return false;
  const uint8_t type = data[1] & 0x7f;
  const bool marker = (data[1] & 0x80) != 0;
  // An RTCP packet (SR 200 .. APP 204) reads as marker + payload type 72..76.
  if (marker && type >= 72 && type <= 76) return false;
  int32_t offset = kRtpHeaderBytes + 4 * (data[0] & 0x0f);
  if (offset > bytes) return false;
  if ((data[0] & 0x10) != 0) {
    if (offset + 4 > bytes) return false;
    // The length counts 32-bit words after the extension's own 4 bytes: a value of 3 skips 16
    // bytes in all.
    const int32_t words = (data[offset + 2] << 8) | data[offset + 3];
    offset += 4 + 4 * words;
    if (offset > bytes) return false;
  }
  int32_t end = bytes;
  if ((data[0] & 0x20) != 0) {
    // The last byte counts the padding including itself, so 0 is impossible. Padding that fills
    // all the rest is accepted and gives an empty payload.
    const int32_t padding = data[bytes - 1];
    if (padding == 0 || padding > end - offset) return false;
    end -= padding;
  }
  out->payloadType = type;
  out->marker = marker;
  out->sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
  out->timestamp =
      (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
  out->ssrc =
      (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) | (uint32_t{data[10]} << 8) | data[11];
  out->payload = data + offset;
  out->payloadBytes = end - offset;
  return true;
}

void writeRtpHeader(uint8_t* out, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = payloadType & 0x7f;
  out[2] = static_cast<uint8_t>(sequence >> 8);
  out[3] = static_cast<uint8_t>(sequence);
  out[4] = static_cast<uint8_t>(timestamp >> 24);
  out[5] = static_cast<uint8_t>(timestamp >> 16);
  out[6] = static_cast<uint8_t>(timestamp >> 8);
  out[7] = static_cast<uint8_t>(timestamp);
  out[8] = static_cast<uint8_t>(ssrc >> 24);
  out[9] = static_cast<uint8_t>(ssrc >> 16);
  out[10] = static_cast<uint8_t>(ssrc >> 8);
  out[11] = static_cast<uint8_t>(ssrc);
}

int32_t floatToL24(float x) {
  float v = x * 8388608.0f;
  // NaN fails both comparisons and is sent as the lower bound's neighbour 0.
  if (!(v >= -8388608.0f)) v = std::isnan(v) ? 0.0f : -8388608.0f;
  // An input of 1.0 scales to 8388608, one more than the largest 24-bit code. Adding 0.5 to the
  // held value still truncates to 8388607.
  if (v > 8388607.0f) v = 8388607.0f;
  return static_cast<int32_t>(v + 0.5f);
}

// Writes one channel at a time, stepping a whole frame between samples: with 2 channels, frame 1
// of channel 1 begins at byte 9. A null channel is sent as silence, so its bytes are still
// written. `out` needs 3 * channels * frames bytes.
void packL24(const float* const* channelSamples, int32_t channels, int32_t frames, uint8_t* out) {
  const int32_t frameBytes = 3 * channels;
  for (int32_t c = 0; c < channels; ++c) {
    const float* in = channelSamples[c];
    uint8_t* p = out + 3 * c;
    for (int32_t k = 0; k < frames; ++k, p += frameBytes) {
      const int32_t code = in != nullptr ? floatToL24(in[k]) : 0;
      p[0] = static_cast<uint8_t>(code >> 16);
      p[1] = static_cast<uint8_t>(code >> 8);
      p[2] = static_cast<uint8_t>(code);
    }
  }
}

float l24ToFloat(int32_t code) {
  constexpr float kScale = std::bit_cast<float>(0x34000001u);
  return static_cast<float>(code) * kScale;
}

// ---------------------------------------------------------------------------
void RtpSequenceState::start(uint16_t seq) {
  maxSeq = seq;
  // Lies outside 16 bits, so no packet can match it until a large jump sets a real number.
  badSeq = kSequenceMod + 1;
  cycles = 0;
  received = 0;
  receivedPrior = 0;
  expectedPrior = 0;
  baseSeq = seq;
  probation = kMinSequential;
}

bool RtpSequenceState::update(uint16_t seq) {
  // The distance forward modulo 65536: from 65534 to 1 it is 3, and the smaller number then adds a
  // cycle below. A packet slightly late gives a value near 65536.
  const uint16_t udelta = static_cast<uint16_t>(seq - maxSeq);
  if (probation > 0) {
    // Packets must come in sequence while on probation.
    if (seq == static_cast<uint16_t>(maxSeq + 1)) {
      --probation;
      maxSeq = seq;
      if (probation == 0) {
        // The packets of the probation count from here.
        maxSeq = seq;
        badSeq = kSequenceMod + 1;
        cycles = 0;
        baseSeq = seq;
        received = 1;
        receivedPrior = 0;
        expectedPrior = 0;
        return true;
      }
    } else {
      // A gap begins the probation again, with this packet as the first of the new run.
      probation = kMinSequential - 1;
      maxSeq = seq;
    }
    return false;
  }
  if (udelta < kMaxDropout) {
    // In order, with a permissible gap.
    if (seq < maxSeq) cycles += kSequenceMod;
    maxSeq = seq;
  } else if (udelta <= kSequenceMod - kMaxMisorder) {
    // A very large jump: the source may have restarted. Only the next packet
    // in sequence after this one confirms it.
    if (seq == badSeq) {
      start(seq);
      probation = 0;
      received = 1;
      return true;
    }
    // `maxSeq` stays as it was, so one stray packet does not disturb the running sequence. The
    // mask makes 0 follow 65535.
    badSeq = (uint32_t{seq} + 1) & (kSequenceMod - 1);
    return false;
  }
  // Duplicates and packets out of order within the window count as received.
  ++received;
  return true;
}

int32_t RtpSequenceState::cumulativeLost() const {
  // Counted duplicates can make this negative, hence the signed 64-bit difference; the result is
  // held to 24 signed bits.
  const int64_t lost = static_cast<int64_t>(expected()) - received;
  if (lost > 0x7fffff) return 0x7fffff;
  if (lost < -0x800000) return -0x800000;
  return static_cast<int32_t>(lost);
}

// Each call closes an interval and begins the next, so an extra call shortens the interval the
// following one covers.
uint8_t RtpSequenceState::takeFractionLost() {
  const uint32_t expectedNow = expected();
  const uint32_t expectedInterval = expectedNow - expectedPrior;
  expectedPrior = expectedNow;
  const uint32_t receivedInterval = received - receivedPrior;
  receivedPrior = received;
  const int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
  if (expectedInterval == 0 || lostInterval <= 0) return 0;
  // The fraction is in 256ths: 50 expected and 40 received give 10 * 256 / 50 = 51.
  return static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
}

namespace {
uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

// Walks the packets of a compound datagram and stops at the first malformed one, keeping what was
// found before it.
RtcpFromSource readRtcpFromSource(const uint8_t* data, int32_t bytes, uint32_t ssrc) {
  RtcpFromSource out;
  int32_t at = 0;
  while (at + 4 <= bytes) {
    const uint8_t* p = data + at;
    if ((p[0] >> 6) != 2) break;
    const int32_t count = p[0] & 0x1f;
    const uint8_t type = p[1];
    // The field holds the length in 32-bit words less one: 6 means 28 bytes. The result is at
    // least 4, so the walk always moves on.
    const int32_t length = 4 * (((p[2] << 8) | p[3]) + 1);
    if (length > bytes - at) break;
    if (type == kRtcpSenderReport && length >= 28) {
      if (read32(p + 4) == ssrc) {
        out.senderReport = true;
        // The middle 32 bits of the 64-bit NTP time stamp (RFC 3550 6.4.1).
        out.srMiddle = (read32(p + 8) << 16) | (read32(p + 12) >> 16);
      }
    } else if (type == kRtcpBye) {
      // `count` is only what the packet claims, so its length bounds the loop too.
      for (int32_t i = 0; i < count && 4 + 4 * i + 4 <= length; ++i) {
        if (read32(p + 4 + 4 * i) == ssrc) {
          out.bye = true;
          return out;
        }
      }
    }
    at += length;
  }
  return out;
}

// `arrival` must be in the time stamp's units. The first packet only sets the reference, as one
// transit alone shows no variation.
void RtpJitter::update(uint32_t timestamp, int64_t arrival) {
  // Differences of 32-bit clocks, so that a time stamp wrap is no jump.
  const int32_t transit = static_cast<int32_t>(static_cast<uint32_t>(arrival) - timestamp);
  if (started) {
    int64_t d =
        static_cast<int32_t>(static_cast<uint32_t>(transit) - static_cast<uint32_t>(lastTransit));
    if (d < 0) d = -d;
    // Moves a sixteenth of the way to the new difference: from 0, a difference of 32 gives 2.
    jitter += (static_cast<double>(d) - jitter) / 16.0;
  }
  started = true;
  lastTransit = transit;
}

}  // namespace quillon
