/*
 * Orders the analyser runs so that one allowed to overwrite input group 0 comes last, after the
 * other has read it.
 */
#include "processing/fm_analyser.h"

namespace quillon {

int32_t planFmAnalysers(const FmAnalyserSettings& s, FmAnalyserRun runs[2], bool* mpxInputActive) {
  int32_t n = 0;
  if (!s.analyzerMode) {
    runs[n++] = {0, s.demodulateOn};
  } else if (s.listenTo == 1) {
    runs[n++] = {0, false};
    // With B off, no run is active here.
    if (s.onB) runs[n++] = {1, true};
  } else {
    if (s.onB) runs[n++] = {1, false};
    runs[n++] = {0, s.listenTo == 0};
  }
  *mpxInputActive = false;
  for (int32_t i = 0; i < n; ++i) *mpxInputActive = *mpxInputActive || runs[i].active;
  return n;
}

}  // namespace quillon
