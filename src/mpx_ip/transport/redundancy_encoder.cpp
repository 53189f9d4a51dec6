/*
 * Computes parity packets for groups of stream packets, so that lost packets can be rebuilt from
 * the rest of their group. add() stores a copy of each packet without its RTP-style header until
 * the group is full, then emitGroup() pads the copies to one length, combines them with
 * Galois-field coefficients and hands the results to the sink. The group state has no lock here,
 * so calls to add() must not overlap. The group shape comes from the configuration at each call,
 * and a change of shape discards the packets collected so far.
 */
#include "mpx_ip/transport/redundancy_encoder.h"

#include <algorithm>
#include <cstring>

#include "mpx_ip/coding/bit_writer.h"
#include "mpx_ip/counting_semaphore.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/fec_tables.h"
#include "mpx_ip/transport/gf_tables.h"

namespace quillon {

namespace {

constexpr const char* kGroupFailed = "Failed to generate data for redundant blocks";

}  // namespace

// Up to six blocks the coefficients come from stored rows of 256 - m entries, with no row for
// block 0. Above six they are computed as y / (x ^ y) in the field, so x and y must differ.
uint8_t redundancyCoefficient(int32_t m, int32_t j, int32_t i) {
  if (j == 0) return 1;
  if (m <= 6) return kFecRows[fecRowsOffset(m) + (j - 1) * (256 - m) + i];
  const uint8_t x = kFecX[j - 1];
  const uint8_t y = i == 0 ? 1 : kFecY[fecYOffset(m) + i - 1];
  return gfDivide(y, static_cast<uint8_t>(x ^ y));
}

// With c = 1, power runs 1, 2, 4 up to 128, so each output slice takes just its own input slice.
// That is a plain XOR, which is why emitGroup() can take the shorter path for that coefficient.
void addScaledBlock(uint8_t* acc, const uint8_t* block, uint8_t c, int32_t length) {
  const int32_t slice = length / 8;
  uint8_t power = c;  // c x 2^s
  for (int32_t s = 0; s < 8; ++s) {
    uint8_t* o = acc + s * slice;
    for (int32_t b = 0; b < 8; ++b) {
      if (!((power >> b) & 1u)) continue;
      const uint8_t* in = block + b * slice;
      xorInPlace(o, in, static_cast<size_t>(slice));
    }
    power = gfMultiply(power, 2);
  }
}

// Padding 100 bytes to 104 stores 4 in the last byte and sets the one-byte flag; a pad of 300
// stores 0x01, 0x2C and sets the two-byte flag. A pad of 0 sets no flag, so the packet stays as it
// was.
void padPacket(uint8_t* data, int32_t length, int32_t padded) {
  const int32_t pad = padded - length;
  std::memset(data + length, 0, static_cast<size_t>(pad));
  if (pad == 0) return;
  const bool two = pad >= 256;
  if (two) {
    data[padded - 2] = static_cast<uint8_t>(pad >> 8);
    data[padded - 1] = static_cast<uint8_t>(pad);
  } else {
    data[padded - 1] = static_cast<uint8_t>(pad);
  }
  if (data[0] < 4) {
    data[1] |= two ? 0x08 : 0x04;
  } else {
    data[0] |= two ? 0x40 : 0x20;
  }
}

int32_t unpaddedLength(const uint8_t* data, int32_t padded) {
  if (padded < 2) return -1;
  bool one, two;
  // The mask removes the two pad flags from a version byte of 4 or more: 0x24 reads as 4 again.
  if ((data[0] & 0x9F) < 4) {
    one = data[1] & 0x04;
    two = data[1] & 0x08;
  } else {
    one = data[0] & 0x20;
    two = data[0] & 0x40;
  }
  int32_t pad = 0;
  if (two) {
    pad = (data[padded - 2] << 8) | data[padded - 1];
  } else if (one) {
    pad = data[padded - 1];
  }
  return pad < padded ? padded - pad : -1;
}

RedundancyEncoder::RedundancyEncoder(TesselConfig& config, PacketSink sink)
    : config(config), sink(sink) {
  buildGfTables();
}

void RedundancyEncoder::add(const uint8_t* packet, int32_t length, uint32_t timeStamp,
                            uint32_t streamId, int32_t sampleCount) {
  const int32_t k = config.redundancyGroupPackets.load(std::memory_order_relaxed);
  const int32_t m = config.redundancyPackets.load(std::memory_order_relaxed);
  if (k != groupSize || m != redundancy) {
    // A new shape starts a new group.
    groupSize = k;
    redundancy = m;
    stored = 0;
    largest = 0;
  }
  if (k <= 0 || m <= 0) return;
  if (length >= 12 && packet[0] == 0x80) {
    packet += 12;
    length -= 12;
  }
  length = std::min(length, kMaxPacket);
  // A k above 256 never completes a group; wrapping here keeps the index inside the 256 slots.
  if (stored >= 256) stored = 0;
  if (stored == 0) {
    firstTimeStamp = timeStamp;
    firstStreamId = streamId;
    firstSampleCount = sampleCount;
  }
  std::memcpy(packets[stored], packet, static_cast<size_t>(length));
  lengths[stored] = length;
  largest = std::max(largest, length);
  if (++stored < k) return;
  emitGroup();
  stored = 0;
  largest = 0;
}

void RedundancyEncoder::emitGroup() {
  const int32_t k = groupSize, m = redundancy;
  // Rounded up to a multiple of 8 for the eight slices: a largest packet of 1001 bytes gives 1008.
  const int32_t L = std::min((largest + 7) / 8 * 8, kMaxPacket);
  if (k + m > 256 || m < 1) {
    if (loggingOn(config)) config.logger.log(TesselLogger::kWarning, "%s", kGroupFailed);
    postStatusEvent(config, 1, kGroupFailed);
    return;
  }
  for (int32_t i = 0; i < k; ++i) padPacket(packets[i], lengths[i], L);
  const int32_t version = config.streamVersion.load(std::memory_order_relaxed);
  const bool rtp = version >= 4 && config.streamVersionOption.load(std::memory_order_relaxed);
  for (int32_t j = 0; j < m; ++j) {
    std::memset(block, 0, static_cast<size_t>(L));
    for (int32_t i = 0; i < k; ++i) {
      const uint8_t c = redundancyCoefficient(m, j, i);
      if (c == 1) {
        xorInPlace(block, packets[i], static_cast<size_t>(L));
      } else {
        addScaledBlock(block, packets[i], c, L);
      }
    }
    BitWriter w;
    w.reset(out);
    if (rtp) {
      w.write(0x80, 8);
      w.write(0xE1, 8);
      w.write(sequence, 16);
      w.write(firstTimeStamp, 32);
      w.write(static_cast<uint32_t>(firstStreamId + 2), 32);
    }
    ++sequence;
    w.write(static_cast<uint32_t>(version), 8);
    if (version < 4) {
      // The flags byte 0x80 with the time stamp packed from its bit 6 on.
      w.write(1, 1);
      w.write(firstTimeStamp, 32);
      w.write(static_cast<uint32_t>(firstSampleCount), 16);
    } else {
      w.write(0b100, 3);
      w.write(firstTimeStamp, 32);
      // Five bits hold the sample count in steps of 255: 1024 samples give 4, and 7905 or more
      // give 31.
      w.write(static_cast<uint32_t>(std::min(firstSampleCount / 255, 31)), 5);
    }
    w.write(static_cast<uint32_t>(j), 8);
    w.write(static_cast<uint32_t>(k), 8);
    w.write(static_cast<uint32_t>(m), 8);
    const int32_t header = w.bytes();
    if (header + L >= kMaxPacket) {
      if (loggingOn(config)) {
        config.logger.log(TesselLogger::kError, "Redundancy packet too large: %u bytes",
                          static_cast<uint32_t>(header + L));
      }
      continue;
    }
    std::memcpy(out + header, block, static_cast<size_t>(L));
    sink(out, static_cast<uint32_t>(header + L), -1, 0);
  }
}

}  // namespace quillon
