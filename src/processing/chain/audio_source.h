#pragma once

#include <cstdint>

namespace quillon {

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

  // What the normal path's encoder feed asks of the source besides its
  // input ring. The base measures, resets and resamples nothing, and its
  // input rate 0 stands for the composite rate of the blocks.
  virtual int32_t inputRate() const { return 0; }
  virtual int32_t outputRate() const { return 0; }
  virtual void setPilotPresent(bool) {}
  // Whether the three further data streams carry anything (the encoder's
  // own record of it).
  virtual void setDataStreamsActive(bool) {}
  // A rate other than the nominal one becomes it and restarts the
  // rate measurement.
  virtual void setNominalRate(int32_t) {}
  virtual void measureSampleRate(double, int64_t) {}
  // A rate other than the resamplers' becomes theirs and clears the rings.
  virtual void setResamplerRate(int32_t) {}
  // Resets the source when its nominal rate differs from the rate it was
  // last reset for.
  virtual void resetOnRateChange() {}
  virtual void reset() {}
  virtual void clearRings() {}
  // The seven resamplers of 176,400 Hz input (created when missing); false
  // when they cannot be had.
  virtual bool makeResamplers() { return false; }
  virtual void resample(int32_t, const float*, int32_t) {}
  virtual int32_t readResampled(int32_t, float*, int32_t) { return 0; }
  // The pilot phase ring: counts written and read.
  virtual int32_t writePhases(const float*, int32_t) { return 0; }
  virtual int32_t readPhases(float*, int32_t) { return 0; }
  // Messages of the input ring (named by the source) and the feed.
  virtual void reportBufferTooFull(uint32_t, uint32_t) {}
  virtual void reportBufferEmpty(uint32_t, uint32_t, uint32_t) {}
  virtual void logError(const char*) {}
  // Before each block the feed hands over the block rate; the source's
  // owner applies its settings and says whether the encoder runs (a
  // source without owner takes every block). A processing change asks
  // the encoder for a reset packet.
  virtual bool pushSettings(int32_t) { return true; }
  virtual void requestReset() {}
};

}  // namespace quillon
