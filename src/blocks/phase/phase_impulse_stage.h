#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/phase/phase_rotator.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;

// The phase rotator with a small latency ("Chain_HQ PC II"): the rotator's
// impulse response cut to `lookAhead` taps before its centre and `lookBack`
// after it runs as an FIR filter over every sample (history kept across
// frames), then one FFT per channel corrects the magnitude colouring of the
// cut. The stage delays the programme by `lookAhead` samples.
class PhaseImpulseStage : public ChainStage {
 public:
  static constexpr int32_t kImpulse = 4096;
  static constexpr int32_t kCentre = 2048;

  PhaseImpulseStage();
  ~PhaseImpulseStage() override;
  PhaseImpulseStage(const PhaseImpulseStage&) = delete;
  PhaseImpulseStage& operator=(const PhaseImpulseStage&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  void run(const FrameGeometry& g, const FftWorkspace* ws, float* rows, int32_t channels,
           uint8_t* toggle);
  void reset();

  RotatorSettings rotation;
  int32_t lookAhead = 20;  // 0..2,047 samples: the latency
  int32_t lookBack = 112;  // 0..2,047

  const float* taps() const { return taps_; }
  const float* gains() const { return gains_; }

 private:
  struct Key {
    RotatorSettings rotation;
    float rate;
    int32_t size, lookAhead, lookBack;
    bool operator==(const Key&) const = default;
  };
  void design(const FrameGeometry& g, const FftWorkspace* ws);
  float step(int32_t channel, float input);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  // The design's own rotator: the stage never changes the frame rotator's
  // size under a block that another thread is running.
  PhaseRotator rotator_;
  Key key_{};
  bool designed_ = false;
  int32_t taps1_ = 0;  // tap count minus one
  float* taps_;        // kImpulse
  float* gains_;       // magnitude correction per bin 0..H
  float* work_;        // design buffers: impulse, taps, flat (kImpulse + 2 each)
  float* memory_[2];   // input memory per channel
  float* ring_[2];     // live history rings
  float* savedRing_[2];
  int32_t position_[2] = {0, 0};
  int32_t savedPosition_[2] = {0, 0};
};

}  // namespace quillon
