#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/legacy_encoder.h"
#include "mpx_ip/coding/huffman_coder.h"
#include "mpx_ip/coding/legacy_huffman_coder.h"
#include "mpx_ip/gps_time.h"
#include "mpx_ip/rds_stream.h"
#include "processing/output/encoder_feed.h"

namespace quillon {

struct TesselConfig;
class AudioSource;
class TRPSender;

// Fixed layout of one coded block's payload in front of the coded planes.
constexpr int32_t kPilotPhaseBytes = 2;
constexpr int32_t kResetHeaderBytes = 5;
constexpr int32_t kPayloadBytes = 32768;
constexpr int32_t kRdsStreams = 4;
constexpr int32_t kAncillaryBytes = 1024;
// The command that makes the decoders play a file: its byte, then the
// name's length and the name (at most 32 characters).
constexpr uint8_t kPlayFileCommand = 0x82;
constexpr int32_t kPlayFileNameMax = 32;

// The encoder thread of an audio source: it waits for one block of input
// in the source's ring, converts it to the codec rate, decides on reset
// packets, codes the three signals, entropy-codes the codes, hands the
// payload to the packet builder and steers the bit rate.
class EncoderCycle {
 public:
  // Without `threaded` no thread runs and the owner calls encodeCycle.
  // `gpsReader` (not owned) replaces the cycle's own GPS time reader.
  EncoderCycle(AudioSource& source, TesselConfig& config, TRPSender& sender, bool threaded = true,
               GpsNmeaTimeReader* gpsReader = nullptr);
  ~EncoderCycle();
  EncoderCycle(const EncoderCycle&) = delete;
  EncoderCycle& operator=(const EncoderCycle&) = delete;

  // Ends the thread (a wait for input returns at once).
  void stop();
  // One cycle of `needed` frames at the nominal rate (the thread's work;
  // tests call it directly on a source without thread).
  void encodeCycle(int32_t needed, int32_t nominalRate);
  // Both reset counters far past their interval (new stream identifiers).
  void forceResets();
  // The last block's reconstruction of signal k (main 1, main 2, side) by
  // the codec in use, what a receiver rebuilds; null without a codec.
  const double* reconstruction(int32_t k) const;
  const RdsStream& rdsStream(int32_t k) const { return rds[k]; }
  // From the host: ancillary bytes for the decoders (kind 1: a command),
  // taken over by the next cycle. Version 4 carries them in its packets,
  // version 3 in a full reset packet it forces; versions 0 to 2 drop them
  // at the next reset packet. False while an earlier one waits.
  bool queueAncillary(const uint8_t* bytes, int32_t count, int32_t kind);
  // The play command for the file `name` (cut to 32 characters).
  bool queuePlayNowOnDecoders(const char* name);
  // The one-shot stamp request: the block that holds the stream's sample
  // `timeStamp` (modulo 2^32) carries `code` at `offset` frames behind
  // that sample, in place of the GPS stamper's. False while one waits.
  bool requestStamp(uint64_t timeStamp, float offset, uint32_t code);
  const PulseStamper& pulseStamper() const { return stamper; }

  std::atomic<uint64_t> blocksSent{0};
  std::atomic<uint64_t> bytesSent{0};  // of the stream packets, headers included
  std::atomic<uint64_t> cyclesSkipped{0};

 private:
  void run();
  void takeAncillary();
  int32_t writeResetHeader(uint8_t* out, bool ancillaryFollows);
  int32_t prepareResetPacket(bool full);
  bool ensureEncoder(int32_t version);
  // Calls f with the codec in use (there is one once ensureEncoder said so).
  template <class F>
  decltype(auto) withCodec(F&& f) {
    if (float5Encoder) return f(*float5Encoder);
    if (float4Encoder) return f(*float4Encoder);
    if (legacyEncoder) return f(*legacyEncoder);
    return f(*doubleEncoder);
  }

  AudioSource& source;
  TesselConfig& config;
  TRPSender& sender;
  std::unique_ptr<EncoderInputFrame[]> frames;
  std::unique_ptr<float[]> signals;    // three planes of kPlaneStride
  std::unique_ptr<int32_t[]> codes;    // three planes of kPlaneStride
  std::unique_ptr<int32_t[]> mains;    // main 1 and main 2 one after the other
  std::unique_ptr<uint8_t[]> payload;  // payload, then the alternative buffer
  std::unique_ptr<Encoder<double, 0>> doubleEncoder;
  std::unique_ptr<Encoder<float, 4>> float4Encoder;
  std::unique_ptr<Encoder<float, 5>> float5Encoder;
  std::unique_ptr<LegacyEncoder> legacyEncoder;
  HuffmanCoder coder;
  LegacyHuffmanCoder legacyCoder;
  RdsStream rds[kRdsStreams];
  float rdsMeter[kRdsStreams] = {};    // for reset packets
  bool rdsMeasured[kRdsStreams] = {};  // locked after the last block
  bool rdsLatched[kRdsStreams] = {};   // streams 1 to 3 sent
  bool latchedMultiStream = false;     // streams beyond 0 are sent
  // The queue the cycle sends from, and the host's hand-over slot (state
  // 0 free, 1 being written, 2 waiting, 3 being taken).
  uint8_t ancillary[kAncillaryBytes] = {};
  int32_t ancillaryCount = 0;
  int32_t ancillaryKind = 0;
  bool sendWithReset = false, sendWithResetCompanion = false;
  uint8_t handOver[kAncillaryBytes] = {};
  int32_t handOverCount = 0, handOverKind = 0;
  std::atomic<int32_t> handOverState{0};
  int32_t lastVersion = -1;
  bool versionReported = false;
  std::atomic<uint32_t> sinceFull{1000000}, sincePartial{1000000};
  bool latchedMono = false;
  bool latchedExtended = false;
  bool latchedVariable = false;
  int32_t latchedNoiseLevel = 1;  // as the code carries it
  int32_t latchedMaximum = 0;
  int32_t latchedRate = 320;
  int32_t latchedVersion = 2;
  GpsNmeaTimeReader ownReader;
  GpsNmeaTimeReader* reader;
  PulseStamper stamper;
  std::atomic<uint64_t> requestTarget{0};
  std::atomic<uint32_t> requestCode{0xFFFFFFFF};
  std::atomic<float> requestOffset{-1.0f};
  std::atomic<bool> running{true};
  std::thread thread;
};

}  // namespace quillon
