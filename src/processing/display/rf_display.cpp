/*
 * Passes single samples to an optional analyzer and hands its finished spectra on to the display,
 * with counters rather than a lock marking new data.
 */
#include "processing/display/rf_display.h"

#include <cstring>

#include "blocks/rf_spectrum_analyzer.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"

namespace quillon {

void feedRfSpectrum(RfSpectrumAnalyzer* analyzer, float sample) {
  if (analyzer != nullptr) analyzer->pushSample(sample);
}

void publishRfSpectrum(DisplayContext& display) {
  const RfSpectrumAnalyzer* a = display.compositeFilters[0];
  if (a == nullptr) return;
  const int32_t count = a->analysisCount.load(std::memory_order_acquire);
  // Skipped analyses merge: a count going from 5 to 8 gives one copy and raises updateCount by
  // one.
  if (count == display.rfSeen) return;
  display.rfSeen = count;
  std::memcpy(display.rf.current, a->display, sizeof display.rf.current);
  std::memcpy(display.rf.peak, a->peak, sizeof display.rf.peak);
  display.rf.updateCount.fetch_add(1, std::memory_order_release);
}

}  // namespace quillon
