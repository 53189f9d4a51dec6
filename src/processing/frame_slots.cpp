/*
 * Fills the dither table and maps an output target to the mode the driver returns.
 */
#include "processing/frame_slots.h"

#include <cstdlib>

namespace quillon {

const char kOutputSilencedMessage[] =
    "Output target was (momentarily) set to silence. This can happen then the CPU usage is "
    "(too) high";

void fillDitherTable(DitherTable& dither) {
  // The generator is shared by the whole process, so this also restarts the sequence for other
  // rand() callers.
  std::srand(0);
  for (float& v : dither.table) v = static_cast<float>(std::rand() & 32767) * 3.0517577e-14f;
  dither.index = 0;
}

OutputMode outputModeForTarget(int32_t target, bool* warnSilence) {
  *warnSilence = false;
  if (target == 2) return kOutputProcessedInput;
  if (target >= 3 && target <= 7) return kOutputFinished;
  // Negative targets and those above 7 are silent without the warning.
  if (target == 0 || target == 1) *warnSilence = true;
  return kOutputSilence;
}

}  // namespace quillon
