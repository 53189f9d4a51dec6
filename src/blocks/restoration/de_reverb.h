#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

struct ProcessingSettings;

// What one de-reverb instance reads from the settings record each frame.
struct DeReverbSettings {
  uint8_t enabled = 0;
  uint8_t difference = 0;
  float level = 0.0f;   // fraction of the current magnitude a new sound leaves in the estimate
  float fadeMs = 0.0f;  // time in which the estimate falls by 6 dB
};

// The clipping partner of a de-reverb block: it gets the de-reverbed frame
// and the whole-frame de-reverbed copy of each channel and leaves the final
// samples in the frame. Until the final clipper provides one the block runs
// without a partner, as on the low-latency path.
class DeReverbPartner {
 public:
  virtual ~DeReverbPartner() = default;
  virtual void clipChannel(const StageCall& call, float* frame, const float* wholeFrameCopy) = 0;
};

// Removes the reverberant tail by spectral subtraction: every bin keeps a
// slowly decaying estimate of its recent magnitude and is scaled by what is
// left of it after subtracting the estimate. Frames of order 10 and up run
// in 512-point short frames at hop 128; shorter frames in one transform.
class DeReverb : public ChainStage {
 public:
  // `microphone` selects the microphone instance's settings.
  explicit DeReverb(bool microphone);
  ~DeReverb() override;
  DeReverb(const DeReverb&) = delete;
  DeReverb& operator=(const DeReverb&) = delete;

  // The live settings record, read at the start of each frame; without one
  // the values of `setSettings` hold.
  void bindSettings(const ProcessingSettings* record);
  void setSettings(const DeReverbSettings& s) { fixed_ = s; }
  // The instance's settings as the record holds them now.
  DeReverbSettings readSettings() const;

  void setPartner(DeReverbPartner* partner) { partner_ = partner; }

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

  const bool microphone_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  DeReverbSettings fixed_{};
  DeReverbPartner* partner_ = nullptr;
  int32_t windowMarker_ = -1;
  float* window_;          // w(k): four copies at hop 128 add up to 2
  float* rootWindow_;      // s(k) = sqrt(w(k)), analysis and synthesis
  float* shortEstimates_;  // 2 x kShortBins
  float* frameEstimates_;  // 2 x kFrameBins
};

}  // namespace quillon
