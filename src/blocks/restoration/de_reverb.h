#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/chain_stage.h"

namespace quillon {

class FinalClipper;
struct ProcessingSettings;

// What one de-reverb instance reads from the settings record each frame.
struct DeReverbSettings {
  uint8_t enabled = 0;
  uint8_t difference = 0;
  float level = 0.0f;   // fraction of the current magnitude a new sound leaves in the estimate
  float fadeMs = 0.0f;  // time in which the estimate falls by 6 dB
};

// Removes the reverberant tail by spectral subtraction: every bin keeps a
// slowly decaying estimate of its recent magnitude and is scaled by what is
// left of it after subtracting the estimate. Frames of order 10 and up run
// in 512-point short frames at hop 128; shorter frames in one transform.
//
// With a clipper (the normal path's instances) frames of order 10 and up are
// also de-reverbed in one whole-frame transform, and the short-frame result
// is then limited, in 256-point frames, to the spectrum of that whole-frame
// copy: the output never carries more at a frequency than the finer
// frequency view of the frame allows.
class DeReverb : public ChainStage {
 public:
  // `microphone` selects the microphone instance's settings; `withClipper`
  // builds the clipper of the whole-frame limit.
  explicit DeReverb(bool microphone, bool withClipper = false);
  ~DeReverb() override;
  DeReverb(const DeReverb&) = delete;
  DeReverb& operator=(const DeReverb&) = delete;

  // The live settings record, read at the start of each frame; without one
  // the values of `setSettings` hold.
  void bindSettings(const ProcessingSettings* record);
  void setSettings(const DeReverbSettings& s) { fixed_ = s; }
  // The instance's settings as the record holds them now.
  DeReverbSettings readSettings() const;

  bool hasClipper() const { return clipper_ != nullptr; }

  // Clears the estimates; the window is rebuilt on the next frame.
  void reset();
  void process(StageCall& call) override;

  // Spectral subtraction of one transform of 2^order samples in place, with
  // the estimates of its bins.
  static void subtractSpectrum(int32_t order, float* frame, float level, float decay,
                               float* estimates, float* spectrum, float* work);

  static constexpr int32_t kShortSize = 512;
  static constexpr int32_t kShortHop = 128;
  static constexpr int32_t kShortBins = kShortSize / 2 + 1;
  static constexpr int32_t kFrameBins = 2144;

 private:
  void buildWindow();
  // Limits each channel's output frame to its whole-frame copy (which takes
  // its spectrum) and zeroes samples outside (-4e8, 4e8) and NaN.
  void limitToWholeFrame(const StageCall& call, float* copies, int32_t channels);

  const bool microphone_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  DeReverbSettings fixed_{};
  std::unique_ptr<FinalClipper> clipper_;
  int32_t windowMarker_ = -1;
  float* window_;          // w(k): four copies at hop 128 add up to 2
  float* rootWindow_;      // s(k) = sqrt(w(k)), analysis and synthesis
  float* shortEstimates_;  // 2 x kShortBins
  float* frameEstimates_;  // 2 x kFrameBins
};

}  // namespace quillon
