#pragma once

#include <cstdint>

#include "blocks/composite_filter.h"
#include "blocks/output/hard_limit_stage.h"
#include "processing/output/output_render.h"

namespace quillon {

struct ChainStages;
struct FrameWork;
struct ProcessingChain;
struct ProcessingSettings;
class ProcessingThread;

// Between blocks (the chain's controls): the stereo image stages, the
// delays and the bass protection take the settings record; the azimuth
// display takes the stereo repair's newest history.
void bindClipSupportStages(ChainStages& stages, const ProcessingSettings& record);
// A new normal-path chain's final clippers: F (job 40 with its worker part)
// and F5 (job 45) on the path's shared engine buffers.
void installChainClippers(ProcessingChain& chain, ChainStages& stages);
// Before a chain's block: its own stereo reductions take the record.
void bindChainLocals(ProcessingChain& chain);
// The stereo repair's phase-inversion correction of a path (0 .. 1).
float phaseInversionCorrectionOf(FrameWork* path);

// The FM output's composite builder of one chain: its own composite filter,
// configured for the block by configureChainComposite; until configured
// (or with the composite off) it leaves the channels alone.
class ChainCompositeBuilder : public CompositeBuilder {
 public:
  bool process(int32_t mode, float* x, float* y, int32_t n, bool flag) override;
  // Whether a frame of n samples can be built into the block's composite.
  bool builds(int32_t n) const { return ready && filter && 4 * n == geometry.length; }
  CompositeFilter* filter = nullptr;
  CompositeGeometry geometry;
  bool ready = false;

  // The peak remover's view: it builds the frame's composite from its own
  // four-times-rate channels to find the composite's peaks. The composite's
  // per-sample multiplier is the filter's quadrature component (inserted on
  // its quadrature carrier), so the remover's gain scales it in place along
  // with the channels; the flag the remover hands on is the filter's
  // quadrature permission.
  class ForLimiter : public LimiterComposite {
   public:
    explicit ForLimiter(ChainCompositeBuilder* b) : builder_(b) {}
    void buildComposite(float* first, const float* second, int32_t n, uint8_t pilot) override;
    bool ready() const override { return built_; }
    void clearReady() override { built_ = false; }
    float* multipliers() override {
      return builder_->filter ? builder_->filter->quadratureBuffer : nullptr;
    }
    uint8_t pilotFlag() const override {
      return builder_->filter ? builder_->filter->quadraturePermitted : 0;
    }

   private:
    ChainCompositeBuilder* builder_;
    bool built_ = false;
  };
  ForLimiter forLimiter{this};
};

// Before the chain runs (after the carriers): the block's chain's
// composite filter takes the settings, rate, geometry and carrier tables.
void configureChainComposite(FrameWork* fw, ProcessingThread* thread);
// The composite builder of the thread's chain (null on the low-latency
// path or before the chain exists).
CompositeBuilder* chainCompositeBuilder(FrameWork* fw, ProcessingThread* thread);

}  // namespace quillon
