/*
 * Maps an I/O record to its channel choice items, and turns the model's pending record bits into
 * option-change marks on those items.
 */
#include "params/lists/channel_choices.h"

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"

namespace quillon {

ChannelItems channelItems(int32_t recordIndex) {
  switch (recordIndex) {
    case kIoInput1:
      return {PARAM_AsioInput1_1, 2, 0};
    case kIoInput2:
      return {PARAM_AsioInput2_1, 2, 0};
    case kIoHdOutput:
      return {PARAM_AsioNormOut1, 64, PARAM_AsioNormOut3};
    case kIoFmOutput:
      return {PARAM_AsioFmOut1, 64, PARAM_AsioFmOut3};
    case kIoLqllOutput:
      return {PARAM_AsioLqllOut1, 64, PARAM_AsioLqllOut3};
    default:
      return {0, 0, 0};
  }
}

void markPendingChannelChoices(Model& model) {
  // Reading and clearing in one atomic step leaves a bit set during the loop for the next call.
  uint32_t records = model.channelChoicesPending.exchange(0, std::memory_order_acq_rel);
  for (int32_t r = 0; records != 0; ++r, records >>= 1) {
    if ((records & 1u) == 0) continue;
    const ChannelItems items = channelItems(r);
    for (int32_t c = 0; c < items.count; ++c) {
      // For kIoHdOutput, c = 1 gives PARAM_AsioNormOut1 + 1, c = 2 PARAM_AsioNormOut3 and c = 63
      // PARAM_AsioNormOut3 + 61.
      const int32_t id = c < 2 || items.third == 0 ? items.first + c : items.third + c - 2;
      if (auto* choice = dynamic_cast<PEnum*>(model.getParam(id)))
        choice->markOptionsChanged(-1, 1);
    }
  }
}

}  // namespace quillon
