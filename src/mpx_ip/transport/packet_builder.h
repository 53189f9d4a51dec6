#pragma once

#include <cstdint>

#include "mpx_ip/transport/redundancy_encoder.h"

namespace quillon {

struct TesselConfig;

// One coded block as the encoder cycle hands it to the packet builder.
struct StreamBlock {
  const uint8_t* payload = nullptr;
  int32_t length = 0;
  int32_t version = 3;
  int32_t sampleCount = 0;  // samples of the block at the input rate
  bool reset = false;       // a reset packet
  bool resetData = false;   // the payload starts with reset data
  bool separateTables = false;
  bool sideZero = false;
  bool pilot = false;
  bool gpsPresent = false;
  int32_t gpsStamp = 0;
  float gpsPosition = 0.0f;  // samples at 192,000 per second
  const uint8_t* ancillary = nullptr;
  int32_t* ancillaryCount = nullptr;  // in/out: cleared once sent
  float peakLevel = 1.0f;             // level factor peak of the block
  float peakMain1 = 0.0f;
  float peakMain2 = 0.0f;
};

// The level code of a level-factor peak: 0 (not sent) from 0.9995 up.
int32_t levelCode(float peak);
// A peaks nibble of the largest main-channel peak.
int32_t peakNibble(float peak);

// Puts a header in front of each coded block (layout A for versions 0 to 3,
// layout B for 4, with the RTP-style header when the version option is on),
// sends it with priority 1 and feeds the redundancy group.
class PacketBuilder {
 public:
  PacketBuilder(TesselConfig& config, PacketSink sink);
  // Returns the packet length; `headerLength` gets the RTP-style header's
  // length (12 or 0).
  int32_t sendBlock(const StreamBlock& b, int32_t* rtpHeaderLength = nullptr);

  // Random start values of the stream.
  uint64_t timeStamp = 0;
  uint16_t sequence = 0;
  uint32_t streamId = 0;

 private:
  TesselConfig& config;
  PacketSink sink;
  RedundancyEncoder redundancy;
  int32_t lastLevelCode = -1;
  int32_t peaksAccumulated = 0;
  float peakMax1 = 0.0f, peakMax2 = 0.0f;
  uint8_t packet[kMaxPacket + 16];
};

}  // namespace quillon
