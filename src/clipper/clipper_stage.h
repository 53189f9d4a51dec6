#pragma once

#include "dsp/chain_stage.h"

namespace quillon {

class CompositeFilter;

// A final clipper as the chain sees it. This base passes the signal through
// and keeps the block order of the engine's two halves through the call's
// binding as the engine does: lane 0, then a copy of the mark to lane 1 and
// the second half there.
class ClipperStage : public ChainStage {
 public:
  void process(StageCall& call) override;
  // The clipper's MPX stage on the block of the first output pass; this
  // base passes it through without block order.
  virtual void processMpx(StageCall& call);
  // The chain's CPU limit level ("Block heavy CPU processing") for the
  // calls that follow; this base has no use for it.
  virtual void setCpuLimitLevel(int32_t) {}
  // The output pass's values for the calls that follow: the pilot and RDS
  // share of the composite (0..1) and the pass's low-pass cut-off in Hz
  // (kNoLowPass or above: none); this base has no use for them.
  virtual void setPassValues(float /*carrierShare*/, float /*cutoffHz*/) {}
  // The pass's positive and negative ceiling factors (the AM asymmetry
  // gains of pass 1; 1.0 elsewhere) for the calls that follow.
  virtual void setCeilingFactors(float /*positive*/, float /*negative*/) {}
  // The output path's composite filter for the calls that follow, set up
  // for this block (null: the pass is not clipped in the composite domain);
  // this base has no use for it.
  virtual void setComposite(CompositeFilter* /*composite*/) {}
  // "Oversample limiters" ("Oversampled limiting and clipping") for the
  // calls that follow: the clip keeps the inter-sample peaks under its
  // ceiling as well; this base has no use for it.
  virtual void setTruePeakHold(bool) {}
};

}  // namespace quillon
