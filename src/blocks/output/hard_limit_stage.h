#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

class FftBlock;
struct FftWorkspace;
struct FrameGeometry;
struct ScratchPool;

// What the hard limiter needs of the FM composite builder of its output
// path: the builder makes the frame's composite at four times the rate from
// both channels (setting its ready flag) and keeps a multiplier array, one
// float per four-times-rate sample, that the limiter scales by its gains.
class LimiterComposite {
 public:
  virtual ~LimiterComposite() = default;
  // The composite of the two four-times-rate channels (4n floats each) into
  // `first`; sets the ready flag.
  virtual void buildComposite(float* first, const float* second, int32_t n, uint8_t pilot) = 0;
  virtual bool ready() const = 0;
  virtual void clearReady() = 0;
  // Null when the builder has no multiplier stage.
  virtual float* multipliers() = 0;
  virtual uint8_t pilotFlag() const = 0;
};

// The output hard limiter ("Hard limit output"): per sample the gain that
// brings the sample (plain), its inter-sample peak (oversampled) or the FM
// composite's peak (composite) back to the limit, smoothed so that it falls
// at once where needed but moves by at most a set step per sample in both
// time directions, times the audio. No gain memory between frames.
class HardLimitStage : public ChainStage {
 public:
  HardLimitStage();
  ~HardLimitStage() override;
  HardLimitStage(const HardLimitStage&) = delete;
  HardLimitStage& operator=(const HardLimitStage&) = delete;

  void process(StageCall& call) override;

  // One frame of planar rows in place.
  void limit(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
             int32_t channels, uint8_t* toggle);
  void reset();

  // Written by the chain before each call.
  uint8_t oversample = 0;      // detect peaks on the 4x oversampled channel
  uint8_t compositeMode = 0;   // detect on the FM composite (needs `composite`)
  uint8_t pilotSwitch = 0;     // hand the builder its own pilot flag
  float positiveLimit = 1.0f;  // fractions of full scale, at least 0.5 in use
  float negativeLimit = 1.0f;
  LimiterComposite* composite = nullptr;

 private:
  void buildRiseTable(const FrameGeometry& g, float step);
  void detectPlain(const FrameGeometry& g, const FftWorkspace* ws, int32_t channel, const float* x,
                   float* gains, float pos, float neg);
  bool takeDetected(const FrameGeometry& g, int32_t channel, const float* x, float* gains,
                    float pos, float neg) const;
  void keepDetected(const FrameGeometry& g, int32_t channel, const float* x, const float* gains,
                    float pos, float neg);
  bool detectComposite(const FrameGeometry& g, const FftWorkspace* ws, const float* rows,
                       int32_t channels, float* gains, float pos, float neg);

  FftBlock* oversampler_;  // band limits into its two spectrum rows
  float* oversampled_;     // 4x frame of channel 1 (composite: 4x, then 16x)
  float* riseTable_;       // per-sample rise step
  float cachedStep_ = -1.0f;
  float cachedWindow_[3] = {-1.0f, -1.0f, -1.0f};
  int32_t cachedSize_ = -1;
  // Each channel's last oversampled detection: the frame, the window it was
  // weighed by, its gains and limits. The peak remover detects a frame a
  // second time after its band limit, and a frame inside the limits leaves
  // both passes' samples as they were: the gains are then the ones already
  // found, without the two oversampling transforms that cost the most.
  struct Detected {
    float* frame = nullptr;
    float* window = nullptr;
    float* gains = nullptr;
    int32_t order = -1;
    int32_t size = 0;
    float pos = 0.0f;
    float neg = 0.0f;
  };
  float* detectedRows_;
  Detected detected_[2];
};

}  // namespace quillon
