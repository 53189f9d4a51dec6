#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

struct FrameGeometry;

// Delays inside the chain's overlapping frames: the continuous signal is
// rebuilt from the frames (overlap-add with the blend window), written to a
// ring, read back a whole number of samples earlier and windowed again, so
// the frame goes on as if the delayed signal had been framed.

// One channel against the other (the fake-stereo delay, stage DL): a
// positive delay delays the second channel, a negative one the first; at
// most kMaxDelay samples. A delay below one sample leaves frame and ring
// untouched.
class DelayLine : public ChainStage {
 public:
  enum : int32_t {
    kRing = 16384,
    kMaxFrame = 4096,
    kMaxDelay = kRing - kMaxFrame,
    kOverlap = 4224
  };

  DelayLine();
  ~DelayLine() override;
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  void reset();
  void process(StageCall& call) override;
  // The frame of the two channel rows (kChannelRowStride apart), in place.
  void processRows(const FrameGeometry& g, float* rows);

  // Delay in seconds, signed; written by the chain's controls each block.
  std::atomic<float> delaySeconds{0.0f};

  float* ring;
  int32_t ringIndex = 0;
  float* overlap;
  int32_t cachedAdvance[2] = {-1, -1};
};

// Both channels by the same amount (the FM diversity delay, stage 412-2):
// at most kMaxDelay samples. A zero delay still rebuilds and re-windows the
// frame.
class OutputDelay : public ChainStage {
 public:
  enum : int32_t {
    kRing = 1048576,
    kMaxFrame = 4096,
    kMaxDelay = kRing - kMaxFrame,
    kOverlap = 4224
  };

  OutputDelay();
  ~OutputDelay() override;
  OutputDelay(const OutputDelay&) = delete;
  OutputDelay& operator=(const OutputDelay&) = delete;

  void reset();
  void process(StageCall& call) override;
  void processRows(const FrameGeometry& g, float* rows, int32_t channels);

  std::atomic<float> delaySeconds{0.0f};

  // Null until the stage is ready() (built deferred, not yet prepared).
  float* rings = nullptr;  // channel 1's after channel 0's
  int32_t ringIndex = 0;
  // Whether processRows wrote the rings since they were last cleared.
  bool ringsWritten = false;
  float* overlaps = nullptr;
  int32_t cachedAdvance[2] = {-1, -1};

 protected:
  void allocateBuffers() override;
};

// Whole samples of a delay: |seconds| x rate limited to `limit` before the
// conversion; NaN and infinite products count as 0 and the limit.
int32_t delaySamplesFor(float seconds, float rate, int32_t limit);

}  // namespace quillon
