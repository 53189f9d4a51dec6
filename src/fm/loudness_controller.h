#pragma once

#include "dsp/chain_stage.h"

namespace quillon {

// What a block linked to the loudness controller hands to the controller's
// multiband level tracker.
struct LoudnessLinkGains {
  float base;
  float hold;  // the hold gain the block was scaled with
  float gain;  // the loudness gain applied to the block
};

// The BS.412 controller: it keeps the multiplex power of the output within
// the limit, and (R128 mode) links Multiband 1 to the short-term loudness.
// This base passes the signal through and answers neutral values: a link
// gain of 1 and a loudness level of 0.
class LoudnessController : public ChainStage {
 public:
  // One power-limiting pass over the block (interleaved pairs); `passOn` is
  // the switch of the controller's pass.
  virtual void limitPower(StageCall& call, uint8_t passOn);
  // The final measurement at the MPX power stage, on the same pairs.
  virtual void measureFinal(StageCall& call, uint8_t passOn);
  // The gain the controller applies now (Multiband 1 is scaled by it).
  virtual float linkGain();
  // The loudness level of the rows of `call`.
  virtual float measureLoudness(const StageCall& call);
  // The multiband level tracker takes what the linked block applied.
  virtual void trackLevel(const LoudnessLinkGains& gains);
  // A block without the link sets the tracker's two multiband outputs back
  // to 1.
  virtual void resetLinkOutputs();
};

}  // namespace quillon
