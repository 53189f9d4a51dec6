#pragma once

#include <cstdint>

#include "dsp/processing_block.h"

namespace quillon {

struct ScratchPool;

// Difference listening of a stage: the stage input is saved before the stage
// runs, and afterwards the rows become what the stage took away (saved input
// minus output). The saved copy lives in a scratch buffer borrowed from the
// pool for one block; an empty pool (reported by the claim) leaves the stage
// output as it is.
struct DiffListen : ProcessingBlock {
  float* saved = nullptr;
  ScratchPool* pool = nullptr;
  int32_t perChannel = 0;  // samples per row (rows 4,224 floats apart)
  int32_t channels = 0;    // at most 2
  uint8_t enabled = 0;     // the block's copy of the hear-buttons switch

  ~DiffListen() override;
};

DiffListen* initScratchBlock(void* block);
// Saves the rows when stageSwitch and enabled are set and nothing is saved.
void beginDiffListen(DiffListen* dl, const float* rows, uint8_t stageSwitch);
// rows = saved - rows, then the buffer goes back; nothing when none is saved.
void endDiffListen(DiffListen* dl, float* rows);
// rows = gain x saved - rows.
void endDiffListenScaled(DiffListen* dl, float* rows, float gain);

}  // namespace quillon
