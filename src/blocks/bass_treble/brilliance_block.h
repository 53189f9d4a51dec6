#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/band_stages.h"
#include "blocks/stereo/stereo_image_settings.h"

namespace quillon {

class FinalClipper;
class StereoImageBlock;
struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;

struct BrillianceSettings {
  float hpfStart = 1600.0f, hpfEnd = 3600.0f;          // Hz: "No effect below", "Full effect above"
  float measureStart = 4500.0f, measureEnd = 9000.0f;  // Hz: where the highs are measured
  float toneFilterLevel = 2.0f;                        // linear
  float effectStrength = 1.0f;                         // linear gain of the added highs
  float filterStrength = 0.5f;                         // "Prevent boosting already audible sounds"
  float stopAbove = 5000.0f;                           // Hz: "No brilliance above"
  int32_t segmentExponent = 8;                         // no setting changes it
};

BrillianceSettings readBrillianceSettings(const ProcessingSettings& record);
BrillianceSettings readAmBrillianceSettings(const ProcessingSettings& record);

// Synthesised treble: each channel's upper spectrum, cut into short
// segments whose tonal peaks are limited to the measured highs level and
// whose content below twice the HPF start is removed, is laid out again at
// half the spacing and so moved down about an octave, passed through the
// block's own filter-pair block, high-passed between the HPF start and end,
// held by its own band clipper to the programme's level an octave up (and,
// by the filter strength, kept from what the programme already carries at
// the same frequency), limited above the "stop above" frequency and added
// with the effect strength. The AM instance also respects the AM low-pass (on the added
// highs only, or on the whole channel when the early AM low-pass asks).
class BrillianceBlock : public HighsStage {
 public:
  static constexpr int32_t kMaxSegment = 1024;
  static constexpr int32_t kMaxFrame = 4096;

  explicit BrillianceBlock(bool am);
  ~BrillianceBlock() override;
  BrillianceBlock(const BrillianceBlock&) = delete;
  BrillianceBlock& operator=(const BrillianceBlock&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  void processHighs(StageCall& call, uint8_t twoPasses, float lowpassHz) override;
  // One frame of `channels` planar rows in place; workBuffer serves the
  // filter-pair block.
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* workBuffer,
           float* rows, int32_t channels, uint8_t* toggle);
  void reset();
  // The spectral low-pass of n samples in place: full up to the cut-off,
  // falling linearly to 0 at 1.5 times it.
  void lowpass(const FftWorkspace* ws, float* x, int32_t n, float rate, float cutoff) const;

  BrillianceSettings settings;
  float amLowpass = -1.0f;  // Hz; -1: none applies
  uint8_t amLimit = 1;      // the chain's band limit is the AM low-pass

 private:
  void synthesise(const FrameGeometry& g, const FftWorkspace* ws, float* workBuffer, float* x,
                  float* segments[4], float* sums, float* p1, float* p2, uint8_t* toggle);
  // The highs in channel 0 of the pair record p1 limited against the
  // programme x by the band clipper.
  void limitToProgramme(const FrameGeometry& g, const FftWorkspace* ws, float* work, float* x,
                        float* p1);
  void segmentWindow(int32_t length);
  void rippleGains(int32_t n, int32_t e);

  bool am_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  StereoImageSettings pairSettings_;
  StereoImageBlock* pair_;
  // The band clipper: a standalone final clipper whose 256-point frame
  // limiter holds the highs to the programme.
  FinalClipper* bandClipper_;
  float window_[kMaxSegment] = {};
  int32_t windowLength_ = -1;
  float ripple_[kMaxFrame / 2] = {};
  int32_t rippleSize_ = -1, rippleExponent_ = -1;
};

}  // namespace quillon
