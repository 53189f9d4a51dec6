/*
 * Hands a worker's channel to its clipper; without one, nothing runs.
 */
#include "clipper/engine/final_clipper_job.h"

#include "blocks/clip/final_clipper.h"

namespace quillon {

void FinalClipperJob::runJob(int32_t, int32_t channel) {
  if (clipper != nullptr) clipper->runWorkerJob(channel);
}

}  // namespace quillon
