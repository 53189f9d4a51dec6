#pragma once

// A two-channel loudness meter after ITU-R BS.1770-4 and EBU Tech 3341: the
// input is brought to 48 kHz (halved while above 64 kHz, then converted when
// the rate still differs), K-weighted, and every 100 ms the power of the
// last 400 ms is evaluated. From these block powers the meter keeps
//  - four gated histories (7.3, 14.8, 29.8 and 59.8 s) for the BS.412
//    controller's loudness control,
//  - the readings of the loudness displays: momentary (400 ms), short-term
//    (3 s), 10 s and 30 s (ungated means), and the integrated loudness gated
//    since the last long-term reset.
// Samples are in processing scale (32768 = full scale). Everything is
// allocated at construction; feeding allocates nothing and takes no lock.

#include <atomic>
#include <cstdint>

#include "dsp/resampler_design.h"

namespace quillon {

struct FrameGeometry;

// Halves the rate of one channel with a half-band low-pass (about 68 dB of
// stop band above 0.29 of the input rate, flat to 0.21 of it).
struct HalfbandDecimator {
  static constexpr int32_t kTaps = 55;
  float history[2 * kTaps] = {};  // the last kTaps inputs, written twice
  int32_t at = 0;                 // next write position, 0..kTaps - 1
  uint8_t odd = 0;                // 1: the next input completes an output
  // Takes one input; returns true with the output in *y every second call.
  bool push(float x, float* y);
};

class LoudnessMeter {
 public:
  static constexpr int32_t kRate = 48000;
  static constexpr int32_t kBlockSamples = 19200;  // 400 ms at 48 kHz
  static constexpr int32_t kStepSamples = 4800;    // one evaluation per 100 ms
  static constexpr int32_t kHistories = 4;
  static constexpr int32_t kHistoryCapacity = 600;
  static constexpr int32_t kHistoryLengths[kHistories] = {73, 148, 298, 598};
  // The absolute gate (-70 LUFS) in the meter's unit, and the factor that
  // turns the root of a mean block power into linear loudness (1 = 0 LUFS).
  static constexpr float kGateLevel = 7.939759731f;
  static constexpr float kLoudnessScale = 3.9828465e-5f;
  static constexpr int32_t kConverterLength = 64;
  // Steps of 100 ms kept for the sliding readings (30 s).
  static constexpr int32_t kStepRing = 300;
  // The integrated reading gates block powers binned at 0.01 dB from the
  // absolute gate up to +10 LUFS.
  static constexpr int32_t kLoudnessBins = 8000;

  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // The chain's feed: the first two of `channels` rows (kChannelRowStride
  // floats apart) over the block's `advance` new samples, at the geometry's
  // rate. Returns the block's level: the root of the sum of the squared
  // K-weighted samples over channels x samples (0 for an empty block).
  float feedBlock(const FrameGeometry& g, const float* rows, int32_t channels);
  // The final stage's feed, one sample of channel 0 or 1 at a time (channel
  // 1 completes the frame), times the channel's input gain; returns the
  // channel's most recent K-weighted value.
  float feedFromBs412Final(int32_t rate, int32_t channel, float sample);
  // The output's feed: `frames` frames of `channels` channels, the second
  // `channelStride` floats after the first, at `rate` Hz.
  void feedInput(int32_t rate, int32_t channels, int32_t frames, const float* buffer,
                 int32_t channelStride);
  // Gated loudness of history 0..3 (linear; two gates of BS.1770).
  float computeLoudness(int32_t history) const;
  // Clears the 400 ms accumulation, the filters and the four histories; with
  // `longTerm` also the sliding and integrated readings. Any thread: the
  // feeding thread applies it before its next sample.
  void reset(bool longTerm);

  // Readings, linear loudness (1 = 0 LUFS), 0 before the first evaluation.
  float momentary() const { return momentary_.load(std::memory_order_relaxed); }
  float shortTerm() const { return shortTerm_.load(std::memory_order_relaxed); }
  float tenSeconds() const { return tenSeconds_.load(std::memory_order_relaxed); }
  float thirtySeconds() const { return thirtySeconds_.load(std::memory_order_relaxed); }
  float integrated() const { return integrated_.load(std::memory_order_relaxed); }
  // The result of history 0..3 after the last evaluation.
  float result(int32_t history) const { return results_[history]; }
  int64_t evaluations() const { return evaluations_; }
  // Set at every evaluation; the readers clear them.
  std::atomic<uint8_t> newResult[2] = {{1}, {1}};

  float inputGain[2] = {1.0f, 1.0f};

 private:
  struct Channel {
    double kState[8] = {};  // section 1: x1 x2 y1 y2, section 2: x1 x2 y1 y2
    HalfbandDecimator halves[2];
    float lastValue = 0.0f;
  };

  double kWeight(Channel& c, double x);
  // One 48 kHz frame of K-weighted samples.
  void addFrame(double l, double r);
  // The same for a frame already weighted.
  void addWeighted(double kl, double kr);
  void evaluate();
  void applyReset();
  void pollReset();
  void setUpConverters(int32_t rate);
  // Frames at `rate` (48 kHz or converted), times the input gains; a null
  // right channel is silence.
  void feedFrames(int32_t rate, const float* left, const float* right, int32_t n);
  // Through the converters (gains applied on the way in); a null right
  // channel feeds silence.
  void feedConverted(int32_t frames, const float* left, const float* right, int32_t stride);
  void drainConverters();
  void updateIntegrated(double power);

  Channel channels_[2];
  // One converter carries both channels (the same maths as one per
  // channel, half the weight computations).
  ResamplerDesignPtr converter_;
  float pendingSample_ = 0.0f;  // channel 0 of the frame the final feed converts
  float converted_[2][kResamplerPieceFrames] = {};
  int32_t converterRate_ = -1;
  uint8_t windowFull_ = 0;
  int32_t position_ = 0;       // frames of the current 400 ms ring, 0..kBlockSamples - 1
  double stepEnergy_[4] = {};  // squared K-weighted samples of each 100 ms step of the ring
  int64_t evaluations_ = 0;
  int64_t gatedEvaluations_ = 0;  // evaluations while the gate level was negative
  float gateLevel_ = kGateLevel;
  float histories_[kHistories][kHistoryCapacity] = {};
  int32_t historyIndex_[kHistories] = {};
  float results_[kHistories] = {};
  double pendingWeighted_ = 0.0;  // channel 0 of the frame the final feed is building
  double feedEnergy_ = 0.0;       // squared weighted samples of the current feedBlock
  // Sliding readings: the step energies of the last 30 s and how many of
  // them hold audio since the last long-term reset.
  double steps_[kStepRing] = {};
  int32_t stepAt_ = 0;
  int32_t stepCount_ = 0;
  // Integrated reading: per bin the count and the power sum of the blocks.
  int64_t* binCount_ = nullptr;
  double* binPower_ = nullptr;
  int32_t topBin_ = -1;
  std::atomic<int32_t> resetRequest_{0};  // 1 short, 2 long-term
  std::atomic<float> momentary_{0.0f}, shortTerm_{0.0f}, tenSeconds_{0.0f}, thirtySeconds_{0.0f},
      integrated_{0.0f};
};

// Decibels of a linear loudness (-inf for 0); for the displays' texts and
// the tests.
double loudnessDb(double linear);

}  // namespace quillon
