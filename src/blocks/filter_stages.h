#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

// What a framed filter is asked for in one call.
struct FilterRequest {
  float lowpassHz = 0.0f;   // low-pass cut-off (kNoLowPass: none)
  uint8_t highPass = 0;     // the high-pass is on
  float highPassHz = 0.0f;  // its frequency (0: the filter's own)
  uint8_t accurate = 0;     // the phase-linear, accurate form of the high-pass
};

// A filter over whole frames whose low-pass and high-pass the chain sets per
// call: the FFT low-passes, the pre-filters and the input filters that
// high-pass the generated bass. This base passes the signal through.
class FramedFilterStage : public ChainStage {
 public:
  virtual void filter(StageCall& call, const FilterRequest& request);
};

// The KORB equaliser. This base passes the signal through.
class EqualizerStage : public ChainStage {
 public:
  // `redesign`: the settings changed since its last call, so it designs its
  // curve again before it runs.
  virtual void equalize(StageCall& call, bool redesign);
};

// A noise gate. This base passes the signal through.
class NoiseGateStage : public ChainStage {
 public:
  // The gate on what a WENA step generated (the rows hold only that).
  virtual void gateGenerated(StageCall& call);
};

}  // namespace quillon
