#include "clipper/engine/clip_stages_hook.h"

#include <algorithm>

#include "blocks/clip/final_clipper.h"
#include "blocks/composite_filter.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "dsp/fft_block.h"

namespace quillon {

void analyseSideSpectrum(ClipWorkerPart& part, const float* block2ch) {
  ClipStageRunner* stages = part.stages;
  if (stages == nullptr || block2ch == nullptr) return;
  stages->side.analyse(block2ch, stages->frameOrder, stages->clipMode,
                       stages->compositeReference != 0, stages->asymmetryCleanup);
}

namespace {

// The iterative clip stage on the engines' output pair, with "Also
// composite clip low frequencies" in effect and both drivers' limit
// spectra of the block (a frame that never reached the ceiling passes).
void runIterativeStage(FinalClipper& clipper, ClipStageRunner& stages, int32_t order) {
  IterativeClipStage* stage = stages.iterative;
  ClipWorkerPart* part = clipper.workerPart;
  if (stage == nullptr || part == nullptr || part->params.compositeFlags[1] == 0 ||
      stages.composite == nullptr || stages.composite->sizeLog2 != order + 2 ||
      clipper.channelEngine[0] == nullptr || clipper.channelEngine[1] == nullptr ||
      !IterativeClipStage::ready(order))
    return;
  for (int32_t c = 0; c < 2; ++c) {
    IterativeLaneInputs& in = stage->lanes[c];
    in.limitSpectrum = engineLimitSpectrum(clipper, c, &in.kernel, &in.limiter);
    if (in.limitSpectrum == nullptr) return;
    const ClipEngine& e = *clipper.channelEngine[c];
    in.peakSignal = clipper.workArea[1] + c * kChannelRowStride;
    in.envelope = clipper.callEnvelope;
    in.hi = e.params.ceiling[0];
    in.lo = e.params.ceiling[1];
    in.limiterOn = e.limiterSwitch;
  }
  bindIterativeStage(stage->settings, clipper.channelEngine[0]->params);
  stage->frameOverlap = clipper.callSize - clipper.callHop;
  const int32_t n = 1 << order;
  stages.clip.setGeometry(order, clipper.callRate);
  const float ceiling = std::min(clipper.options.ceiling[0], clipper.options.ceiling[1]);
  for (int32_t i = 0; i < n; ++i)
    stages.clipLevels[i] = (clipper.callEnvelope ? clipper.callEnvelope[i] : 1.0f) * ceiling;
  ClipStageRunner::BandClipInputs& b = stages.bandClip;
  // With "Also composite clip high frequencies" off the stage's clips are
  // the engines' own, else the composite clips of the pair.
  b.engineClip = part->params.compositeFlags[2] ? 0 : 1;
  b.invertedCorrection = 0;
  b.envelope = stages.clipLevels;
  b.levels = stages.clipLevels;
  for (int32_t c = 0; c < 2; ++c) b.correctionA[c] = b.correctionB[c] = nullptr;
  float* pair[2] = {clipper.workArea[2], clipper.workArea[2] + kChannelRowStride};
  stage->run(stages, pair, clipper.driverFlag);
}

}  // namespace

bool runClipStages(FinalClipper& clipper, bool enginesSkipped) {
  if (enginesSkipped) {
    clipper.runWorkerJob(0);
    clipper.runWorkerJob(1);
  }
  ClipStageRunner* stages = clipper.workerPart ? clipper.workerPart->stages : nullptr;
  float* out = clipper.workArea[2];
  const int32_t n = clipper.callSize;
  if (stages == nullptr || out == nullptr || n < 64 || (n & (n - 1)) != 0) return false;
  int32_t order = 0;
  while ((1 << order) < n) ++order;
  const FinalClipperOptions& o = clipper.options;
  const float ceiling = std::min(o.ceiling[0], o.ceiling[1]);
  stages->ceilingFactors[0] = o.ceiling[0];
  stages->ceilingFactors[1] = o.ceiling[1];
  const ClipperSettings& s = *clipper.settingsForCall();
  stages->clip.demodulatedPeaks = s.COMPLimP;
  stages->clip.demodulatedPeakLimit = s.COMPLimV;
  stages->clip.asymmetryMaxLevel = s.COMPQLvl;
  runIterativeStage(clipper, *stages, order);
  return stages->runCompositeStage(out, out + kChannelRowStride, order, clipper.callRate,
                                   clipper.callEnvelope, ceiling,
                                   ClipStageRunner::passesForLevel(o.cpuLimitLevel));
}

}  // namespace quillon
