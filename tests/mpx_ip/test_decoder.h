#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mpx_ip/codec/predictor.h"
#include "mpx_ip/codec/quantizer.h"
#include "mpx_ip/coding/bit_writer.h"

namespace quillon::testdecoder {

// The fields of a packet header as read from the wire.
struct Header {
  bool rtp = false;
  int32_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t ssrc = 0;
  int32_t version = 0;
  bool redundancy = false;
  bool reset = false;
  bool resetData = false;
  bool separate = false;
  bool sideZero = false;
  bool pilot = false;
  bool gps = false;
  uint32_t gpsStamp = 0, gpsPosition = 0;  // second code, position code
  bool levelPresent = false;
  int32_t levelCode = 0;
  uint32_t timeStamp = 0;
  int32_t sampleCount = 0;
  int32_t units = 0;
  // Redundancy packets.
  int32_t blockIndex = 0, groupSize = 0, redundancyCount = 0;
  int32_t headerBytes = 0;         // without the RTP-style header
  std::vector<uint8_t> ancillary;  // version 4
};

// Reads a header; false when the packet is too short or a field is out of
// range. `data` starts at the version byte (RTP-style header removed);
// `rtp` tells whether there was one.
bool parseHeader(const uint8_t* data, int32_t length, Header& h);

// Undoes the protection of a received packet in place; returns the clear
// length or -1 when the check byte does not match.
int32_t unprotect(const uint8_t* key, uint8_t* data, int32_t length);

// Reads n codes of one histogram-coded block (versions 1 to 3); false on
// a bad stream.
bool readHistogramBlock(BitReader& r, int32_t version, int32_t p, int32_t escapeWidth, int32_t n,
                        int32_t* out);

// Reads n codes of one block coded with a predefined table (version 4);
// false on a bad stream. `table` receives the table number read.
bool readPredefinedBlock(BitReader& r, int32_t escapeWidth, int32_t n, int32_t* out,
                         int32_t* table = nullptr);

// Reads n codes of one block of the older format (version 0); false on a
// bad stream.
bool readLegacyBlock(BitReader& r, int32_t bitRate, int32_t escapeWidth, int32_t n, int32_t* out);

// One decoded block.
struct Block {
  uint32_t timeStamp = 0;
  bool reset = false;         // a full reset packet
  bool partialReset = false;  // version 4: the state block alone
  std::vector<double> main1, main2, side;
  double pilotPhase = 0.0;  // cycles, 0 .. 1
  int32_t rdsBits = 0;
  std::vector<uint8_t> rds;    // the RDS stream 0 bits of the block
  double rdsClockPhase = 0.0;  // bit-clock phase at the next block, 0 .. 1
  // Every stream sent: present, bits, clock phase (stream 0 as above).
  bool rdsPresent[4] = {};
  std::vector<uint8_t> rdsStream[4];
  double rdsPhase[4] = {};
  int32_t pilotCycles = 0;  // whole pilot cycles, sent with several streams
  // Of a full reset packet: the meter bytes of the four RDS streams, the
  // variable rate's noise-level code and maximum (0 without).
  uint8_t rdsMeters[4] = {};
  int32_t noiseCode = 0, maximum = 0;
  // Ancillary bytes: of version 3's reset data or version 4's header.
  std::vector<uint8_t> ancillary;
};

// A receiver of one Tessel stream (histogram versions 1 and 2): it checks
// and unprotects packets, repairs lost packets from redundancy groups,
// joins at a reset packet and rebuilds the three signals with the codec's
// kernels. Packets are handed in as they came; `finish` orders them by
// time stamp, repairs and decodes.
class Receiver {
 public:
  explicit Receiver(const uint8_t* key = nullptr);
  ~Receiver();

  // One datagram as received.
  void take(const uint8_t* data, int32_t length);
  // Decodes everything taken so far, in time-stamp order.
  std::vector<Block> finish();

  int32_t dropped = 0;   // bad packets (length, version, check byte)
  int32_t repaired = 0;  // stream packets rebuilt from redundancy
  int32_t muted = 0;     // blocks not decodable (no state, lost packets)
  int32_t redundancyPackets = 0;
  std::vector<Header> headers;  // of every good stream packet, in arrival order

 private:
  struct Stored {
    std::vector<uint8_t> bytes;  // from the version byte on
    int32_t fullLength;          // as sent, with the RTP-style header
    Header header;
  };
  bool decodeBlock(const Stored& packet, Block& out);
  void repairGroups();

  std::vector<uint8_t> key;
  std::map<uint32_t, Stored> stream;
  std::vector<Stored> redundancy;
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace quillon::testdecoder
