#include "clipper/engine/clip_stages_hook.h"

#include "blocks/clip/final_clipper.h"

namespace quillon {

void analyseSideSpectrum(ClipWorkerPart&, const float*) {}

bool runClipStages(FinalClipper& clipper, bool enginesSkipped) {
  if (enginesSkipped) {
    clipper.runWorkerJob(0);
    clipper.runWorkerJob(1);
  }
  return false;
}

}  // namespace quillon
