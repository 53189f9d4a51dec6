#pragma once

#include <cstdint>

struct FrameGeometry;

// One processed low-latency block as the MPX-over-IP encoder's audio
// source takes it, after the collect side has delivered the block before.
struct AudioSourceBlock {
  const float* rows;  // channel rows 4,224 floats apart
  int32_t channels;
  float gain;
  const FrameGeometry* processing;  // the processing frame (A)
  const FrameGeometry* second;      // the second frame at the base rate (B)
  const FrameGeometry* scaled;      // the processing frame oversampled (D)
  const FrameGeometry* input;       // the input frame (C)
  int32_t readPosition;             // the main input's read position
};

// The audio source of a path's MPX-over-IP encoder. Until an encoder is
// attached the path holds this base, which takes the blocks and does
// nothing with them.
class AudioSourceSink {
 public:
  virtual ~AudioSourceSink() = default;
  virtual void feed(const AudioSourceBlock& block);
};
