#include "clipper/engine/clip_stages_hook.h"

#include <algorithm>

#include "blocks/clip/final_clipper.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft_block.h"

namespace quillon {

void analyseSideSpectrum(ClipWorkerPart& part, const float* block2ch) {
  ClipStageRunner* stages = part.stages;
  if (stages == nullptr || block2ch == nullptr) return;
  stages->side.analyse(block2ch, stages->frameOrder, stages->clipMode,
                       stages->compositeReference != 0, stages->asymmetryCleanup);
}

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
  return stages->runCompositeStage(out, out + kChannelRowStride, order, clipper.callRate,
                                   clipper.callEnvelope, ceiling,
                                   ClipStageRunner::passesForLevel(o.cpuLimitLevel));
}

}  // namespace quillon
