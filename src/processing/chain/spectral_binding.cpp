/*
 * Finds spectral workers by run-time type and ties the others to the one in kSlotWena0, the source
 * of the settings record, detector and display. If that slot holds no such worker, both functions
 * leave everything as it was.
 */
#include "processing/chain/spectral_binding.h"

#include <atomic>

#include "blocks/restoration/spectral_worker.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/processing_chain.h"
#include "settings/processing_settings.h"

namespace quillon {

void bindChainSpectralWorkers(ChainStages& stages, ProcessingChain& chain) {
  auto* highs = dynamic_cast<SpectralWorker*>(stages.slots[kSlotWena0]);
  if (!highs) return;
  const ProcessingSettings* record = highs->boundSettings();
  for (ChainLocal k : {kLocalHoleFiller, kLocalBassExciter}) {
    auto* worker = dynamic_cast<SpectralWorker*>(chain.local[k]);
    if (!worker) continue;
    if (k == kLocalHoleFiller) worker->shareDetectorOf(*highs);
    worker->shareDisplayOf(*highs);
    // Sharing is done even with no record bound; the worker then keeps its earlier binding and
    // difference switch.
    if (!record) continue;
    worker->bindSettings(record);
    if (k == kLocalBassExciter) worker->difference = loadSetting(record->PARAM_BE_diff);
  }
}

void linkSpectralDisplays(ChainStages& stages) {
  auto* highs = dynamic_cast<SpectralWorker*>(stages.slots[kSlotWena0]);
  // The displays show the normal path.
  if (!highs || stages.lowLatency) return;
  // The first worker must own its displays before the other two are pointed at them.
  highs->ownGroupDisplays();
  for (int32_t slot : {kSlotWena1, kSlotWena2}) {
    if (auto* w = dynamic_cast<SpectralWorker*>(stages.slots[slot])) w->shareDisplayOf(*highs);
  }
}

}  // namespace quillon
