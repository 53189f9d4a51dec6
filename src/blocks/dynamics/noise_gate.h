#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/common/block_common.h"
#include "blocks/filter_stages.h"
#include "dsp/aligned.h"

namespace quillon {

struct FrameGeometry;

// The noise gate: splits each frame into seven overlapping bands with FFT
// masks, takes from every band the part that stays below the band's noise
// level (a soft limiter per band and channel, or a hard clipper where that
// is switched on), rebuilds the sum of those parts as the frame's noise and
// subtracts it from the input. Three instances per path: the front end, the
// WENA stages' gate and the microphone chain's gate; they differ only in the
// settings they read.
// The gate's clipping form, which keeps no state from sample to sample: a
// sample s at window value vi keeps within the limit clipLevel x 1.2 vi
// (in proportion to the window, so the frames' shares add up smoothly) as
// the band's noise; a clipped one raises the peak to (1 - limit / |s|)
// vi at most and counts. clipBandPairs runs n interleaved pairs (both
// channels) on vectors with the bits of clipSample, sample by sample;
// `noise` must not overlap `x` (a row with a NaN is read again).
void clipSample(float s, float vi, float clipLevel, float* noise, float& peak, int32_t& clipped);
void clipBandPairs(const float* x, float* noise, const float* v, int32_t n, float clipLevel,
                   float peak[2], int32_t clipped[2]);

class NoiseGate : public NoiseGateStage, public SettingsBinding {
 public:
  enum class Instance : uint8_t { kFrontEnd, kWena, kMicrophone };
  static constexpr int32_t kBands = 7;
  static constexpr int32_t kMaxOrder = 12;  // frames of up to 4,096 points
  static constexpr int32_t kMaxSize = 1 << kMaxOrder;

  explicit NoiseGate(Instance instance);
  ~NoiseGate() override;

  // The chain's call on the rows (two channels, in place); the gate listens
  // to its own difference when its switch and the hear buttons say so.
  void process(StageCall& call) override;
  // The WENA steps' call: always the cleaned signal.
  void gateGenerated(StageCall& call) override;

  // The working values of the gate, given their start values on
  // construction (the settings side owns none of them).
  struct Working {
    float riseSpeed[kBands] = {1.25e-05f, 7.5e-05f, 0.00015f, 0.00015f,
                               0.00015f,  0.00015f, 0.00015f};
    float dropSpeed[kBands] = {0.025f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    float clipLimit[kBands] = {20.0f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f};
    float detectionOffset = 1.0f;
    uint8_t hardClipping = 1;
    uint8_t secondStage = 0;
    uint8_t fadeShape = 1;
    // The analysis low-pass (no setting switches it on).
    uint8_t lowpassOn = 0;
    float lowpassHz = 24000.0f;
  };
  Working working;

  // The band levels an instance's settings give (each at least 0.1).
  static void bandLevels(Instance instance, const ProcessingSettings& r, float* levels);
  void bandLevels(const ProcessingSettings& r, float* levels) const {
    bandLevels(instance_, r, levels);
  }
  // The band's display frequency in Hz (band 0 .. 6).
  static float bandFrequency(int32_t band);

  // One frame of the two planar rows in place; `keepSignal` 0 outputs the
  // removed noise instead of the cleaned signal.
  void gate(const FrameGeometry& g, float* rows, const float* levels, bool keepSignal,
            float* fftWork);
  void reset();
  // The band's bins after the last frame: fade-in start and end, fade-out
  // start and end.
  const int32_t* bandEdges(int32_t band) const { return edges_[band]; }

  // Meter values, per band and channel, exchanged with the displays
  // without a lock.
  struct BandMeter {
    std::atomic<float> gain{1.0f};
    std::atomic<float> peak{0.0f};
    std::atomic<int32_t> clipCount{0};
    std::atomic<uint8_t> resetPeak{0};
  };
  BandMeter meters[kBands][2];
  std::atomic<uint8_t> hasRun{0};

 private:
  void buildTables(float rate, int32_t n, uint8_t fadeShape);

  Instance instance_;
  int32_t order_ = 11;
  float lastRate_ = -1.0f;
  uint8_t lastShape_ = 255;
  int32_t lastSize_ = -1;
  int32_t edges_[kBands][4] = {};  // fade-in start, fade-in end, fade-out start, fade-out end
  struct StoreFree {
    void operator()(float* p) const { alignedFree(p); }
  };
  // Zeroed by the system's fresh pages, not cleared here: a gate that never
  // runs (the microphone's, the low-latency path's) keeps its rows untouched.
  std::unique_ptr<float[], StoreFree> store_;
  float* weights_;  // kBands x (kMaxSize / 2 + 8): analysis masks
  float* resynth_;  // the same size: resynthesis masks
  float* specL_;    // kMaxSize + 8 each
  float* specR_;
  float* bandL_;
  float* bandR_;
  float* bandSignal_;  // kBands x 2 x kMaxSize interleaved pairs: band, then its noise
  float* noiseL_;
  float* noiseR_;
  float gains_[kBands][2] = {};
  float rises_[kBands][2] = {};
  float savedGains_[kBands][2] = {};
  float savedRises_[kBands][2] = {};
};

}  // namespace quillon
