#pragma once

#include <cstdint>

#include "blocks/composite_filter.h"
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
  void process(int32_t mode, float* x, float* y, int32_t n, bool flag) override;
  CompositeFilter* filter = nullptr;
  CompositeGeometry geometry;
  bool ready = false;
};

// Before the chain runs (after the carriers): the block's chain's
// composite filter takes the settings, rate, geometry and carrier tables.
void configureChainComposite(FrameWork* fw, ProcessingThread* thread);
// The composite builder of the thread's chain (null on the low-latency
// path or before the chain exists).
CompositeBuilder* chainCompositeBuilder(FrameWork* fw, ProcessingThread* thread);

}  // namespace quillon
