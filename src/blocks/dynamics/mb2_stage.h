#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/common/block_common.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct FrameGeometry;

// What the classic multiband stage's stereo path measures for the stereo
// boost's meters: per band (elements 1 .. 10) the summed side before and
// after the path and the summed level, with the sample count and the flag
// the meter reader sets to start new sums. Written by the processing
// thread, read by the meter reader (relaxed).
struct Mb2StereoMeasures {
  std::atomic<float> sideBefore[11] = {};
  std::atomic<float> sideAfter[11] = {};
  std::atomic<float> level[11] = {};
  std::atomic<int32_t> count{0};
  std::atomic<uint8_t> firstSample{1};

  // The sums over the bands.
  float totalBefore() const { return total(sideBefore); }
  float totalAfter() const { return total(sideAfter); }
  float totalLevel() const { return total(level); }

 private:
  static float total(const std::atomic<float> (&x)[11]) {
    float sum = 0.0f;
    for (const auto& v : x) sum += v.load(std::memory_order_relaxed);
    return sum;
  }
};

// The classic multiband stage (stage MB2, "Old multiband"): splits the block
// into ten bands with FFT weight curves, runs a peak-controlled gain per
// band and channel in the time domain (fast decay toward the band's ceiling,
// accelerating recovery, evened out against the neighbouring bands, a voice
// protection for bands far below their neighbours, bands 1 and 2 locked when
// asked), optionally clips each band, keeps the sum under a total soft limit
// and adds the bands back, directly or through a post filter that keeps
// each band's distortion within its band.
class Mb2Stage : public ChainStage, public SettingsBinding {
 public:
  static constexpr int32_t kBands = 10;
  static constexpr int32_t kMaxOrder = 12;
  static constexpr int32_t kMaxSize = 1 << kMaxOrder;

  Mb2Stage();
  ~Mb2Stage() override;

  // The chain's call on the main rows (two channels) in place; it listens to
  // its own difference (input minus processed) when its switch and the hear
  // buttons say so.
  void process(StageCall& call) override;
  void reset();

  // The band layout in bins, per band: rise start, flat start, flat end,
  // fall end (after the last derivation).
  const int32_t* bandEdges(int32_t band) const { return edges_[band]; }
  float bandWeight(int32_t band, int32_t bin) const;
  // The band's compressor gain carried into the next block.
  float bandGain(int32_t band, int32_t channel) const { return savedGains_[band + 1][channel]; }

  // Meters for the displays (relaxed): the applied gain of each band and
  // channel after the last block, and the largest clip amount since the
  // display last set the band's restart byte (the next block clears the
  // hold and the byte; the reset sets every byte).
  std::atomic<float> shownGain[kBands][2];
  std::atomic<float> clipPeakShown[kBands][2];
  std::atomic<uint8_t> clipPeakRestart[kBands][2];
  std::atomic<uint8_t> hasRun{0};
  Mb2StereoMeasures stereo;

  struct Settings {
    float volume[kBands], attack[kBands], decay[kBands], clip[kBands], freq[kBands], eq[kBands];
    uint8_t eqOn, eqAfter, clipOn, postOn, flat, difference, steepOn;
    float steepness;
    float limiter, finalLimit, lock12, voice;
    int32_t voiceFirst, voiceLast;
    // The upper limit of the analysis (no setting switches it on).
    uint8_t upperLimitOn = 0;
    float upperLimitHz = 24000.0f;
    // The per-band stereo path of bands 3 to 10 (no setting switches it
    // on) and the stereo boost's settings it follows.
    uint8_t stereoInBands = 0;
    float stereoStrength = 1.0f, stereoMaxIncrease = 3.0f, stereoMultiply = 1.0f;
    uint8_t stereoNotBelow = 1;
  };
  static Settings readSettings(const ProcessingSettings& r);
  // One block of the two planar rows in place.
  void run(const Settings& s, const FrameGeometry& g, float* rows, float* fftWork);

 private:
  void deriveLayout(const Settings& s, int32_t n, float rate);
  void sampleLoop(const Settings& s, const FrameGeometry& g, int32_t n);
  void recombine(const Settings& s, int32_t n, float* fftWork);
  // Sample i of the bands 3 to 10: side boosted in the band frames and in
  // the detector values `det` (both channels, band-0 and band-11 slots).
  void stereoPath(const Settings& s, const float* ceiling, const float* w3, int32_t i, int32_t t,
                  float (*det)[kBands + 2]);
  void publishStereoSums();

  int32_t order_ = 11;
  float lastRate_ = -1.0f;
  uint8_t lastFlat_ = 255;
  float lastFreq_[kBands];
  float bandEq_[kBands];
  int32_t edges_[kBands][4] = {};
  float norm_[kBands] = {};
  std::unique_ptr<float[]> store_;
  float* weights_;  // kBands x kWeightRoom
  float* specL_;
  float* specR_;
  float* bandL_;
  float* bandR_;
  float* frames_;  // F_b, kBands x 2 x kMaxSize
  float* runs_;    // R_b
  float* outs_;    // O_b
  float* sumL_;
  float* sumR_;
  // Gain state, index 0 the band-0 slot (always 1).
  float gains_[kBands + 1][2];
  float accel_[kBands + 1][2];
  float applied_[kBands + 1][2];
  float savedGains_[kBands + 1][2];
  float savedAccel_[kBands + 1][2];
  float savedApplied_[kBands + 1][2];
  // Stereo path, per band (index 0 unused): the level and side gains, their
  // accelerators and the side-level tracker; saved with the gains.
  struct StereoState {
    float gain[kBands + 1][2];  // [b][0] level gain, [b][1] side gain
    float accel[kBands + 1][2];
    float sideLevel[kBands + 1];
  };
  StereoState stereo_{}, savedStereo_{};
  // The path's sums of this frame, added into `stereo` at its end.
  float sums_[3][kBands + 1] = {};
  int32_t sumCount_ = 0;
  // Steepness protection: per band and channel the factor and its step,
  // the bounds from below and from above, and the 16-sample counter; saved
  // and restored with the gains.
  struct Steepness {
    float factor[kBands][2], step[kBands][2];
    float upUp[kBands][2], lowUp[kBands][2], upDown[kBands][2], lowDown[kBands][2];
    int32_t counter;
  };
  void steepnessReset(Steepness& s);
  void steepnessTargets(const float* beta);
  Steepness steep_{}, savedSteep_{};
  int32_t clipCount_[kBands] = {};
  float clipPeak_[kBands][2] = {};      // since the reset
  float clipPeakHeld_[kBands][2] = {};  // since the display's last restart
};

}  // namespace quillon
