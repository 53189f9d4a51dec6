#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

struct Mb2StereoMeasures;

class BandLimiterBlock;
struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;

// The stereo boost's parameters: per band (1..5) the soft limit (sample
// units), up and down speeds (per sample), folded from the classic
// multiband's ten bands; the boost's own strength, maximum increase,
// multiplier and never-below switch.
struct StereoBoostParams {
  float softLimit[5] = {10000.0f, 10000.0f, 10000.0f, 10000.0f, 10000.0f};
  float upSpeed[5] = {0.001f, 0.001f, 0.001f, 0.001f, 0.001f};
  float downSpeed[5] = {0.001f, 0.001f, 0.001f, 0.001f, 0.001f};
  uint8_t sideProcessing = 1;
  float strength = 1.0f;
  float maxIncrease = 3.0f;
  float multiplier = 1.0f;
  uint8_t neverBelow = 1;
  uint8_t protection = 0;  // "Excessive Reverb Protection"
};

StereoBoostParams readStereoBoostParams(const ProcessingSettings& record);

// The stereo boost: five FFT bands, the side of bands 2 to 5 raised where it
// is quiet next to the band's level (a level tracker and a side tracker
// compressed against the band's soft limit, their ratio the side gain, capped
// by the maximum increase); band 1 and the mid pass unchanged. With the
// excessive reverb protection on, its spectral guard (a band limiter of
// 256-point frames) holds each bin of the result to 1.175 times the
// unprocessed frame.
class StereoBoost : public ChainStage {
 public:
  static constexpr int32_t kBands = 5;
  static constexpr int32_t kMaxSize = 4096;

  StereoBoost();
  ~StereoBoost() override;
  StereoBoost(const StereoBoost&) = delete;
  StereoBoost& operator=(const StereoBoost&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows);

  // Band edges (a, b, c, d) in bins of the last table.
  int32_t edges[kBands][4] = {};

  StereoBoostParams params;

  // Meters: sums of band level, |S| before and |S'| after, sample count, and
  // the flags that restart them (set by the reader).
  std::atomic<float> levelSum{0.0f}, sideSum{0.0f}, boostedSum{0.0f};
  std::atomic<int32_t> meterCount{0};
  std::atomic<uint8_t> restartLevel{1}, restartBoosted{1};
  // The reader's side: the ratios once 10,001 samples are summed here and
  // in the classic multiband stage's stereo path (`bands`, null when the
  // chain has none), whose sums count with this stage's.
  void readMeters(float* before, float* after, Mb2StereoMeasures* bands = nullptr);

 private:
  struct Tracker {
    float peak = 1.0f, x = 1.0f, y = 1.0f, kx = 1.0f, ky = 1.0f;
  };
  void buildTable(int32_t n, float rate);
  void sideGain(const FrameGeometry& g, int32_t band);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  BandLimiterBlock* guard_;
  float* weights_;     // kBands rows of kMaxSize / 2 + 8
  float* spectra_;     // two channels of kMaxSize + 2
  float* bands_;       // per band two rows (raw band frame A_b), kMaxSize each
  float* overlapped_;  // per band two rows (B_b)
  float* output_;      // two rows: sum of processed bands
  Tracker trackers_[kBands];
  Tracker saved_[kBands];
  float tableRate_ = -1.0f;
  int32_t tableSize_ = -1;
  float lastBefore_ = 0.0f, lastAfter_ = 0.0f;
};

}  // namespace quillon
