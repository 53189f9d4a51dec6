#pragma once

// FFT equaliser: every frame of a channel is transformed, each bin is
// multiplied by a real gain from the user's curve and transformed back
// (zero phase within a frame; the chain's overlapping frames do the rest).
// The curve comes from a curve block of the settings record; the block
// redesigns its gains only when the curve, the frame size or the rate
// changed, or when asked to.

#include <atomic>
#include <cstdint>

#include "blocks/filter_stages.h"
#include "dsp/filter_design.h"

namespace quillon {

struct CurveBlock;
struct FftWorkspace;
struct FrameGeometry;

class Equalizer : public EqualizerStage {
 public:
  enum : int32_t {
    kMaxOrder = 12,  // frames up to 4,096 points
    kResponseFloats = 2144,
    kGainFloats = 2160,
  };
  // mode: which equaliser this is (0, 1, 6, 7 the four places of the main
  // equaliser; 3, 4, 5 the KORB equalisers; 2 the stereo reverb's).
  Equalizer(uint8_t lowLatency, int32_t mode);

  // The curve the block follows (null: the gains stay as they are).
  void bindCurve(const CurveBlock* curve) { curve_.store(curve, std::memory_order_relaxed); }
  // The design record itself, for owners that draw their curve directly.
  FilterDesign& design() { return design_; }

  // Clears the base block state only: the block keeps no running state.
  void reset() {}
  // Every channel of `samples` (rows 4,224 floats apart) in place, in the
  // toggle's order. `workspace` lends its FFT work area.
  void process(const FftWorkspace* workspace, const FrameGeometry* geometry, float* samples,
               int32_t channels, uint8_t* toggle);

  void process(StageCall& call) override;
  void equalize(StageCall& call, bool redesign) override;

  // The design number of a mode on a path, -1 for a mode without one.
  static int32_t designId(int32_t mode, bool lowLatency);

  // Largest linear gain of the current response (0 before the first design).
  std::atomic<float> peakGain{0.0f};
  uint8_t redesignRequest = 0;  // set before a call to force a new response

 private:
  void refreshGains(float rate);

  std::atomic<const CurveBlock*> curve_{nullptr};
  int32_t curveCount_ = -1;
  FilterDesign design_;
  int32_t order_ = 12;
  int32_t size_ = 4096;
  float rate_ = 0.0f;
  const uint8_t lowLatency_;
  const int32_t mode_;
  float response_[kResponseFloats];
  float gains_[kGainFloats];
};

}  // namespace quillon
