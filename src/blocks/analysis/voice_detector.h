#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/common/block_common.h"
#include "dsp/chain_stage.h"

namespace quillon {

// The voice detector at the front end: estimates from the programme whether
// it is speech or music and leaves a result r from 0 (music) to 1 (speech)
// that later stages of the same block read (they back off on speech). It
// never changes the audio. Two tests feed r: speech tends to be mono, and
// speech alternates between vowel energy and sibilant energy. Every
// analysis takes 2,048 samples and advances by 512, whatever the frame
// size and overlap, so its timing depends only on the rate and settings.
class VoiceDetector : public ChainStage, public SettingsBinding {
 public:
  VoiceDetector();
  ~VoiceDetector() override;

  // Leaves the rows alone (copies them when out differs).
  void process(StageCall& call) override;
  // Takes the block's new samples and answers the result r (0 while no
  // record is bound).
  virtual float detectVoice(StageCall& call);

  struct Settings {
    uint8_t sibilanceTest = 1;
    uint8_t monoTest = 1;
    float monoReference = 0.05f;
    float monoAdjustSeconds = 3.0f;
    float stereoVoiceBelowDb = -25.0f;
    float stereoMusicAboveDb = -8.0f;
    float vowelsHz[2] = {100.0f, 1500.0f};
    float sibilancesHz[2] = {5000.0f, 10000.0f};
    float vocalsThreshold = 0.8f;
    float sibilancesThreshold = 0.8f;
    float sibilanceMultiplier = 1.5f;
    float slidersSeconds = 0.3f;
    float speechThreshold = 0.6f;
    float musicThreshold = 0.8f;
    float decidedSeconds = 1.0f;
  };
  static Settings readSettings(const ProcessingSettings& r);

  // Feeds n new samples per channel (rows kChannelRowStride apart) at
  // `rate`; runs every analysis that became due; answers r.
  float feed(const Settings& s, const float* rows, int32_t channels, int32_t n, float rate,
             float* fftWork);
  void reset();

  float result() const { return result_; }
  float monoResult() const { return 1.0f - stereo_; }
  // Channel means for the displays: vowels while sibilance, sibilance while
  // vowels, correlation, decision (relaxed).
  std::atomic<float> shown[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::atomic<float> shownResult{0.0f};

  static constexpr int32_t kRing = 16384;
  static constexpr int32_t kAnalysis = 2048;
  static constexpr int32_t kStep = 512;

 private:
  void analyse(const Settings& s, int32_t channels, float rate, float* fftWork);

  struct Channel {
    float vowelPeak, sibilancePeak, vowelSlow, sibilanceSlow;
    float sibilanceWhileVowels, vowelsWhileSibilance, correlation, decision;
  };
  std::unique_ptr<float[]> store_;  // rings, window, spectra
  float* rings_[2];
  float* window_;
  float* frame_;
  float* spectra_[2];
  int32_t write_ = 0;
  int32_t read_ = 0;
  float stereo_ = 1.0f;  // m
  Channel channels_[2] = {};
  float result_ = 0.0f;
};

}  // namespace quillon
