#pragma once

#include <cstdint>

namespace quillon {

struct TesselConfig;

constexpr int32_t kMaxPacket = 2048;

// Where finished packets go: (context, bytes, length, time, priority);
// priority 1 for stream packets, 0 for redundancy packets.
struct PacketSink {
  void (*send)(void* context, const uint8_t* data, uint32_t length, int64_t time,
               int32_t priority) = nullptr;
  void* context = nullptr;
  void operator()(const uint8_t* data, uint32_t length, int64_t time, int32_t priority) const {
    send(context, data, length, time, priority);
  }
};

// The coefficient of packet i in redundancy block j of a group with m
// blocks (block 0 is the XOR of the group: coefficient 1).
uint8_t redundancyCoefficient(int32_t m, int32_t j, int32_t i);

// Multiplies an L-byte block (L a multiple of 8) by c in bit-sliced form
// and adds it into `acc`: eight slices of L / 8 bytes; output slice s takes
// the XOR of the input slices b for which bit b of c x 2^s is set.
void addScaledBlock(uint8_t* acc, const uint8_t* block, uint8_t c, int32_t length);

// Pads a stored packet to L bytes and marks how much was added: the pad
// length in the last byte (1 .. 255) or the last two (256 and more), with
// a flag in its second byte (version below 4) or version byte.
void padPacket(uint8_t* data, int32_t length, int32_t padded);
// The inverse: the packet's own length from a padded copy, or -1.
int32_t unpaddedLength(const uint8_t* data, int32_t padded);

// Collects k stream packets and sends m redundancy packets after them, so
// that a receiver repairs any m losses of the group.
class RedundancyEncoder {
 public:
  RedundancyEncoder(TesselConfig& config, PacketSink sink);
  // One stream packet as sent (with its RTP-style header when it has one);
  // `timeStamp`, `streamId` and `sampleCount` are those of its header.
  void add(const uint8_t* packet, int32_t length, uint32_t timeStamp, uint32_t streamId,
           int32_t sampleCount);

 private:
  void emitGroup();

  TesselConfig& config;
  PacketSink sink;
  int32_t groupSize = 0, redundancy = 0;
  int32_t stored = 0;
  int32_t largest = 0;
  uint32_t firstTimeStamp = 0, firstStreamId = 0;
  int32_t firstSampleCount = 0;
  uint16_t sequence = 0;
  int32_t lengths[256];
  uint8_t packets[256][kMaxPacket];
  uint8_t block[kMaxPacket];
  uint8_t out[kMaxPacket + 32];
};

}  // namespace quillon
