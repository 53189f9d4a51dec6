/*
 * Turns stream blocks into packets: a bit-packed header whose layout depends on the version, then
 * the payload. Each packet goes to the sink first and then to the redundancy stage, under the same
 * time stamp. Level code, peaks, sequence and time stamp carry over from call to call, so blocks
 * must be sent in stream order.
 */
#include "mpx_ip/transport/packet_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpx_ip/coding/bit_writer.h"
#include "mpx_ip/tessel_config.h"

namespace quillon {

int32_t levelCode(float peak) {
  // Code 0 is reserved for peaks at or near full scale. Below that the codes run from 1 for
  // silence to 2047, which just fits the 11 bits written: a peak of 0.25 gives 1023 + 1 = 1024.
  if (peak >= 0.9995f) return 0;
  const double x = std::max(0.0, static_cast<double>(peak));
  return static_cast<int32_t>(std::sqrt(x) * 2047.0) + 1;
}

// trunc(p^0.3 x 14) by comparisons of p^3 with (v / 14)^10, products only,
// so that no system power function decides a nibble.
int32_t peakNibble(float peak) {
  if (peak > 1.15f) return 15;
  const double p = std::max(0.0, static_cast<double>(peak));
  const double cube = p * p * p;
  int32_t nibble = 0;
  // The last v that passes wins. A peak of 0.5 has the cube 0.125, which reaches (11 / 14)^10 but
  // not (12 / 14)^10, so the nibble is 11.
  for (int32_t v = 1; v <= 15; ++v) {
    const double r = v / 14.0;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    if (cube >= r8 * r2) nibble = v;
  }
  return nibble;
}

PacketBuilder::PacketBuilder(TesselConfig& config, PacketSink sink)
    : config(config), sink(sink), redundancy(config, sink) {}

int32_t PacketBuilder::sendBlock(const StreamBlock& b, int32_t* rtpHeaderLength) {
  // Only ever raises the shared peak; nothing here lowers it.
  if (b.peakLevel > config.peakLevel.load(std::memory_order_relaxed)) {
    config.peakLevel.store(b.peakLevel, std::memory_order_relaxed);
  }
  const int32_t code = levelCode(b.peakLevel);
  const bool codeWanted = code != 0 && (code != 2047 || b.version == 3);
  // The factor just under 16 keeps a position of 65536 at 1048575, the largest value of the 20
  // bits written.
  const auto gpsCode = static_cast<uint32_t>(static_cast<double>(b.gpsPosition) * 15.999985);
  const int32_t units = std::min(b.sampleCount / 255, 31);
  const auto ts = static_cast<uint32_t>(timeStamp);

  BitWriter w;
  w.reset(packet);
  int32_t rtp = 0;
  if (b.version < 4) {
    w.write(static_cast<uint32_t>(b.version), 8);
    w.write(0, 1);
    w.write(b.reset, 1);
    w.write(b.separateTables, 1);
    w.write(b.sideZero, 1);
    w.write(0, 2);
    w.write(b.pilot, 1);
    const bool gps = b.version >= 1 && b.gpsPresent;
    if (b.version >= 1) w.write(gps, 1);
    if (gps) {
      w.write(static_cast<uint32_t>(b.gpsStamp) & 0x1FFFF, 17);
      w.write(gpsCode & 0xFFFFF, 20);
    }
    if (b.version == 3) {
      w.write(codeWanted, 1);
      if (codeWanted) w.write(static_cast<uint32_t>(code), 11);
    }
    w.write(ts, 32);
    w.write(static_cast<uint32_t>(b.sampleCount) & 0xFFFF, 16);
  } else {
    // These fields make 96 bits, the 12 bytes reported through rtpHeaderLength. The sequence
    // number advances only while the option is on.
    if (config.streamVersionOption.load(std::memory_order_relaxed)) {
      w.write(0x80, 8);
      w.write(0xE0, 8);
      w.write(sequence, 16);
      w.write(ts, 32);
      w.write(streamId, 32);
      ++sequence;
      rtp = 12;
    }
    // The code is sent only when it changes or on resetData. If it changes to one that is not
    // sent, such as 0, both bits are 0, which differs from the unchanged case.
    const bool unchanged = !b.resetData && code == lastLevelCode;
    const bool sendCode = codeWanted && (b.resetData || code != lastLevelCode);
    bool peaks = false;
    int32_t peaksByte = 0;
    peaksAccumulated += b.sampleCount;
    if (peaksAccumulated >= 8160) {
      peaks = true;
      // Peaks of 1.0 and 0.5 give nibbles 14 and 11, so the byte is 0xEB.
      peaksByte = (peakNibble(peakMax1) << 4) | peakNibble(peakMax2);
      peakMax1 = peakMax2 = 0.0f;
      peaksAccumulated = 0;
    } else {
      peakMax1 = std::max(peakMax1, b.peakMain1);
      peakMax2 = std::max(peakMax2, b.peakMain2);
    }
    // The limit of 255 fits the 8-bit count written below. Once the bytes are in the header, the
    // caller's count is cleared so that they are not sent again.
    const int32_t ancillary = b.ancillaryCount ? std::min(*b.ancillaryCount, 255) : 0;
    w.write(4, 8);
    w.write(ts, 32);
    w.write(0, 1);
    w.write(b.reset, 1);
    w.write(b.resetData, 1);
    w.write(b.separateTables, 1);
    w.write(b.sideZero, 1);
    w.write(b.pilot, 1);
    w.write(unchanged, 1);
    w.write(peaks, 1);
    w.write(sendCode, 1);
    w.write(b.gpsPresent, 1);
    w.write(ancillary > 0, 1);
    w.write(0, 1);
    w.write(static_cast<uint32_t>(units - 1) & 15, 4);
    if (peaks) w.write(static_cast<uint32_t>(peaksByte), 8);
    if (ancillary > 0) {
      w.write(static_cast<uint32_t>(ancillary), 8);
      for (int32_t i = 0; i < ancillary; ++i) w.write(b.ancillary[i], 8);
      *b.ancillaryCount = 0;
    }
    if (sendCode) w.write(static_cast<uint32_t>(code), 11);
    if (b.gpsPresent) {
      w.write(static_cast<uint32_t>(b.gpsStamp) & 0x1FFFF, 17);
      w.write(gpsCode & 0xFFFFF, 20);
    }
  }
  lastLevelCode = code;
  const int32_t header = w.bytes();
  int32_t length = header + b.length;
  if (length >= kMaxPacket) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kError, "Packet too large! %u bytes",
                        static_cast<uint32_t>(length));
    }
  }
  // Clips the copy so that header and payload together stay within kMaxPacket. The sink, the
  // redundancy stage and the caller all get the clipped length.
  const int32_t payload = std::max(0, std::min(b.length, kMaxPacket - header));
  std::memcpy(packet + header, b.payload, static_cast<size_t>(payload));
  length = header + payload;
  sink(packet, static_cast<uint32_t>(length), static_cast<int64_t>(timeStamp), 1);
  redundancy.add(packet, length, ts, streamId, b.sampleCount);
  // Advances only after both uses above, so a packet carries the position of its first sample. The
  // mask wraps it at 32 bits: 0xFFFFFF00 plus 4080 samples gives 0xEF0.
  timeStamp = (timeStamp + static_cast<uint64_t>(std::max(b.sampleCount, 0))) & 0xFFFFFFFFull;
  if (rtpHeaderLength) *rtpHeaderLength = rtp;
  return length;
}

}  // namespace quillon
