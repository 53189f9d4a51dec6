#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace quillon {

struct BlockOrder;
class AudioSourceSink;

// One composite-rate sample as the MPX-over-IP encoder takes it.
struct EncoderInputFrame {
  float channel0;    // accumulator A x 2^-13
  float channel1;    // accumulator B x 2^-13
  float correction;  // accumulator C x 2^-14
  float pilotPhase;  // pilot cycles, 0 <= phase < 4
  float reserved;    // not written by the feed
  float data[4];     // the four data-subcarrier streams
};
static_assert(sizeof(EncoderInputFrame) == 36, "nine floats");

constexpr int32_t kEncoderRingFrames = 192000;
constexpr int32_t kEncoderChunk = 256;
// Input of 176,400 Hz reaches the encoder converted to its codec rate.
constexpr int32_t kResampledInputRate = 176400;
// Converted samples taken per chunk at most (a resampler's output ring).
constexpr int32_t kEncoderResampledMax = 1024;

// A control message to the encoder: eight flags in one byte (first flag
// in the top bit), a message code, a word; pending while `state` is not 0
// (the encoder clears it when it took the message).
struct EncoderControlMessage {
  uint8_t flags = 0;
  uint16_t code = 0;
  int32_t word = 0;
  uint8_t spare = 0;
  std::atomic<uint8_t> state{0};
};

constexpr uint16_t kEncoderFlagsMessage = 385;

// The encoder's input ring: written by the feed, read by the encoder
// thread. Free space = read - written + capacity.
struct EncoderInputRing {
  EncoderInputRing();
  ~EncoderInputRing();
  EncoderInputRing(const EncoderInputRing&) = delete;
  EncoderInputRing& operator=(const EncoderInputRing&) = delete;

  // Takes up to `max` frames in order; returns the count.
  int32_t read(EncoderInputFrame* out, int32_t max);
  // Both counters back to 0 (the reader must be idle).
  void reset();

  EncoderInputFrame* frames;
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> taken{0};
  pthread_mutex_t lock;
  pthread_cond_t ready;
  int32_t pending = 0;  // under `lock`: frames written and not yet announced as taken
  float pilotScale = 0.0f;
  float pilotLevel = 0.0f;
  int32_t overflows = 0;
  // Set by the encoder while it waits on a write; every delivered write
  // clears it.
  std::atomic<uint8_t> postWriteStatus{0};
  EncoderControlMessage control;
};

// A host's request to send the encoder's eight flags: with count 1 the
// message is written even over a pending one, with a higher count only
// when none is pending; the feed clears the count either way.
struct EncoderFlagRequest {
  std::atomic<int32_t> count{0};
  uint8_t flags[8] = {};
};

// Per-path state of the feed: the three overlap-add accumulators, the
// pilot phase handed from block to block and the composite generator's
// values for the current block. Consecutive blocks feed strictly in block
// order (marks 97 and 98 of the path's block order).
struct EncoderFeed {
  explicit EncoderFeed(int32_t maxFrameSize);  // N of G0 at most
  ~EncoderFeed();
  EncoderFeed(const EncoderFeed&) = delete;
  EncoderFeed& operator=(const EncoderFeed&) = delete;

  EncoderInputRing* ring = nullptr;  // null: no encoder, nothing is fed
  // The audio source the ring belongs to (null: the neutral base).
  AudioSourceSink* source = nullptr;
  // Set per block by the composite stage before the feed. Without a pilot
  // reference (pilotGiven clear) the reported pilot runs on by itself.
  bool pilotGiven = false;
  float pilotEnd = 0.0f;  // pilot phase (cycles) at the block's last sample
  float pilotLevelPercent = 0.0f;
  bool pilotLevelOn = false;
  bool dataStreamsOn = false;         // the three further data subcarriers are active
  const float* correction = nullptr;  // 4 N samples, or null for silence
  const float* data[4] = {};          // 4 N samples each, or null for silence
  EncoderFlagRequest flagRequest;

  float feedPhase = 0.0f;  // pilot phase of the next block's first new sample
  float* accumulators[3] = {};
  int32_t capacity = 0;

  // Staging of one chunk: the three scaled components and the pilot phase
  // of each sample; after conversion to the codec rate the seven streams,
  // the phases taken back and the frames.
  float* components[3] = {};
  float* phases = nullptr;
  float* resampled[7] = {};
  float* phasesBack = nullptr;
  EncoderInputFrame* frames = nullptr;
};

// The composite rates the encoder takes directly.
bool encoderTakesRate(int32_t rate);

// One block of the composite path: x0, x1 the two channels at the
// composite rate (4 N samples, N the processing frame size, `overlap` its
// overlap), w the composite frame's second window (null: 1). `order` (null:
// a single thread) keeps the feeds of consecutive blocks in order; `slot`
// is the block's thread.
struct EncoderBlock {
  const float* x0;
  const float* x1;
  const float* w;
  int32_t n, overlap;
  float compositeRate;
  BlockOrder* order;
  int32_t slot;
  // This block's carriers (they win over the feed's own fields): the
  // pilot phase at its last sample, and the four data streams.
  bool pilotGiven = false;
  float pilotEnd = 0.0f;
  const float* data[4] = {};
};
void feedEncoder(EncoderFeed& feed, const EncoderBlock& b);

}  // namespace quillon
