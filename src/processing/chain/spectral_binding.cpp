#include "processing/chain/spectral_binding.h"

#include <atomic>

#include "blocks/restoration/spectral_worker.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/processing_chain.h"
#include "settings/processing_settings.h"

namespace quillon {

void bindChainSpectralWorkers(const ChainStages& stages, ProcessingChain& chain) {
  const auto* highs = dynamic_cast<const SpectralWorker*>(stages.slots[kSlotWena0]);
  const ProcessingSettings* record = highs ? highs->boundSettings() : nullptr;
  if (!record) return;
  for (ChainLocal k : {kLocalHoleFiller, kLocalBassExciter}) {
    auto* worker = dynamic_cast<SpectralWorker*>(chain.local[k]);
    if (!worker) continue;
    worker->bindSettings(record);
    if (k == kLocalBassExciter) worker->difference = loadSetting(record->PARAM_BE_diff);
  }
}

}  // namespace quillon
