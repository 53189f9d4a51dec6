/*
 * Looks up stages by slot and hands them addresses inside the settings record, which must outlive
 * their use of it. An empty slot or one holding another type casts to null and is skipped.
 */
#include "processing/chain/block_records.h"

#include "blocks/compressor/history_block.h"
#include "blocks/restoration/equalizer.h"
#include "blocks/restoration/highpass_block.h"
#include "processing/chain/chain_stages.h"
#include "settings/processing_settings.h"

namespace quillon {

void bindBlockRecords(ChainStages& s, const ProcessingSettings& r) {
  for (StageSlot slot : {kSlotHighPass, kSlotKorbHighPass0, kSlotKorbHighPass1, kSlotKorbHighPass2})
    if (auto* h = dynamic_cast<HighpassBlock*>(s.slots[slot])) h->bindSettings(&r);
  // If this cast gives null, the remaining equaliser places are still bound to the curve but get a
  // null peak target.
  auto* first = dynamic_cast<Equalizer*>(s.slots[kSlotEq0]);
  for (StageSlot slot : {kSlotEq0, kSlotEq1, kSlotEq2, kSlotEq3}) {
    if (auto* e = dynamic_cast<Equalizer*>(s.slots[slot])) {
      e->bindCurve(&r.PARAM_equalizer_peq);
      e->publishPeakTo(first ? &first->staticGain : nullptr);
    }
  }
  // The KORB places share a separate peak, so they don't overwrite the main equaliser's.
  auto* korbFirst = dynamic_cast<Equalizer*>(s.slots[kSlotKorbEq0]);
  for (StageSlot slot : {kSlotKorbEq0, kSlotKorbEq1, kSlotKorbEq2}) {
    if (auto* e = dynamic_cast<Equalizer*>(s.slots[slot])) {
      e->bindCurve(&r.PARAM_korb_equalizer_peq);
      e->publishPeakTo(korbFirst ? &korbFirst->staticGain : nullptr);
    }
  }
  if (auto* h = dynamic_cast<HistoryOwnerBlock*>(s.slots[kSlotSbHistory])) h->bindSettings(&r);
}

}  // namespace quillon
