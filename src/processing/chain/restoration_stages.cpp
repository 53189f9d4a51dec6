#include "processing/chain/restoration_stages.h"

#include "blocks/restoration/declipper.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/dequantizer.h"
#include "blocks/restoration/preringing_killer.h"

namespace quillon {

ChainStage* newRestorationStage(StageSlot slot, bool lowLatency) {
  switch (slot) {
    case kSlotDelossifier:
      return lowLatency ? nullptr : new PreringingKiller();
    case kSlotDequantizer:
      return new Dequantizer();
    case kSlotDeclipper:
      return new Declipper();
    default:
      return nullptr;
  }
}

void bindRestorationStages(ChainStages& stages, const ProcessingSettings& record,
                           bool delossifierOn, bool killerOn) {
  if (auto* k = dynamic_cast<PreringingKiller*>(stages.slots[kSlotDelossifier])) {
    k->bindSettings(&record);
    // The output latency counts the killer's delay while both are on.
    setStageField(k->enable, delossifierOn ? 1 : 0);
    setStageField(k->difference, killerOn ? 1 : 0);
  }
  if (auto* d = dynamic_cast<Dequantizer*>(stages.slots[kSlotDequantizer]))
    d->bindSettings(&record);
  // Unbound, the declipper would keep running on its own start values
  // whatever the pages and the presets set. Its CPU level caps the
  // reconstruction's passes: the path's level ("Limit CPU"; the low-latency
  // path always the lowest).
  if (auto* d = dynamic_cast<Declipper*>(stages.slots[kSlotDeclipper])) {
    d->bindSettings(&record);
    d->setCpuLevel(stages.levelWord);
  }
}

void takeDehummerProfile(ChainStages& stages, const DehummerProfiles* profiles, bool lowLatency) {
  if (!profiles) return;
  for (StageSlot slot : {kSlotDehummer, kSlotMicDehummer}) {
    if (auto* d = dynamic_cast<Dehummer*>(stages.slots[slot]))
      d->takeProfile(*profiles, lowLatency ? 1 : 0);
  }
}

void restartPreringingKiller(ChainStage* killer) {
  if (auto* k = dynamic_cast<PreringingKiller*>(killer)) k->restartHistory();
}

}  // namespace quillon
