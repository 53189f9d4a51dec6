#pragma once

#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

// The look-ahead peak limiter before the simple clipper: the signal is
// delayed by the ring length; every d samples the weighted block peak is
// spread backwards over the look-ahead blocks as a linear attack ramp and
// forwards as a release, and the excess envelope over 32767 moves linearly
// towards the next block's target. Gain = 32767 / (32767 + excess).
struct SimpleLimiterRecord {
  enum : int32_t { kRingMax = 1024, kPeaks = 256, kMaxBlocks = kPeaks - 1 };
  uint8_t on = 1;                // 0: the step only delays (gain 1)
  uint8_t differenceOutput = 0;  // return the removed part instead
  int32_t capacity = 2048;
  int32_t blockLength = 512;  // d
  uint8_t releaseShape = 0;
  float positiveWeight = 1.0f, negativeWeight = 1.0f;
  float excess = 0.0f;
  float excessStep = 0.0f;
  int32_t ringMask = kRingMax - 1;  // ring length - 1: the delay
  int32_t blockCount = -1;
  int32_t ringPosition = 0;
  float ring[kRingMax] = {};
  float peaks[kPeaks] = {};
  int32_t peakIndex = 0;
  float approach = 0.0f;        // c
  float releaseStep = 0.0f;     // rs
  float attack = 0.0f;          // a
  int32_t releaseBlocks = 0;    // R
  int32_t lookAheadBlocks = 0;  // m
  float spare[1024 + 256] = {};
  float spareGains[2] = {1.0f, 1.0f};
};

// The simple clipper's block: its settings ("Simple Clipper": pre-limiter
// on, its relative volume, reduced CPU, difference, pre-amp, enabled) and
// the limiter's work record.
struct SimpleClipperSettings {
  uint8_t preLimiterOn = 0;
  float preLimiterAmount = 1.0f;
  uint8_t reducedCpu = 0;
  uint8_t difference = 0;
  float preAmp = 1.0f;
  uint8_t enabled = 0;
};

// The look-ahead pre-stage in front of the final clipper: switched on by
// `enable`; the limiter path runs when `limiter` is set and `mode` or
// `engage` is; `lookAheadLink` lets the step limit (else it only delays);
// `drive` and `level` set the working range (see prepareStage).
struct PreStageSettings {
  uint8_t enable = 0;
  uint8_t limiter = 0;
  uint8_t mode = 0;
  uint8_t lookAheadLink = 0;
  uint8_t engage = 0;
  float drive = 1.0f;
  float level = 1.0f;
};

struct FrameGeometry;

class SimpleClipperBlock : public ProcessingBlock {
 public:
  explicit SimpleClipperBlock(const SimpleClipperSettings* settings);
  ~SimpleClipperBlock() override;
  SimpleClipperBlock(const SimpleClipperBlock&) = delete;
  SimpleClipperBlock& operator=(const SimpleClipperBlock&) = delete;
  // Base reset, flag 0, gain 1.0; the limiter record is left as it is.
  void reset() override;

  // Sets the limiter's shape with the bounds it needs: d at least 1, the
  // ring a power of two of at most 1,024, m and R below 256.
  static void configure(SimpleLimiterRecord* r, int32_t blockLength, int32_t ringLength,
                        int32_t lookAhead, int32_t release, float attack, float releaseStep,
                        float approach, float positiveWeight, float negativeWeight, bool difference,
                        bool releaseShape);
  // One sample: returns the delayed sample times the gain (or times
  // 1 - gain with the difference output) and writes the gain.
  static float limitSample(SimpleLimiterRecord* r, float* gain, float sample);

  // The pre-stage over `channels` rows (kChannelRowStride apart) in place:
  // does nothing while `preStage` is null or its enable byte is 0. The plain
  // path applies a fixed gain; the limiter path scales into the limiter's
  // 32767 range, runs every sample through limitSample with a look-ahead of
  // half the record's window (the block treated as circular) and scales
  // back. *toggle flips on every call and picks the channel order.
  void prepareStage(const FrameGeometry* geometry, int32_t samples, float* rows, int32_t channels,
                    uint8_t* toggle);

  // Per channel c: levels[2c], levels[2c+1] the lowest limiter gain seen;
  // values[2c], values[2c+1] the running output peak; history[64c + k] the
  // peak of 2048-sample segment k. gain: the level last applied; flag: 1
  // while the limiter path ran; words: segment counter and ring index.
  float levels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float values[4] = {};
  float history[128] = {};
  float gain = 1.0f;
  uint8_t flag = 0;
  SimpleLimiterRecord* limiter;
  int32_t words[2] = {};
  const SimpleClipperSettings* settings;

  const PreStageSettings* preStage = nullptr;
  uint8_t bypass = 0;       // forces the plain path
  uint8_t unityOutput = 0;  // plain path gain 1; limiter path output gain g
  uint8_t peakHistory = 0;  // keep values[] and history[]

 private:
  void refreshLimiter();
  void trackPeaks(const float* row, int32_t channel, int32_t samples);
};

}  // namespace quillon
