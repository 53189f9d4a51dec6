#pragma once

#include <cstdint>

#include "processing/chain/chain_stages.h"
#include "processing/chain/processing_chain.h"

namespace quillon {

struct FrameWork;
struct FrameGeometry;

// Labels written during one block, in order (for tests and crash reports);
// entries beyond the capacity are counted but not kept.
struct StageTrace {
  static constexpr int32_t kCapacity = 128;
  const char* labels[kCapacity];
  int32_t count = 0;
};

// The buffers of one block: the microphone channel, the main block (planar
// rows 4,224 floats apart, worked in place), the second and third outputs
// with their written flags, and the caller's label slot.
struct ChainBlock {
  float* mic = nullptr;
  float* main = nullptr;
  float* outC = nullptr;
  uint8_t* flagC = nullptr;
  float* outD = nullptr;
  uint8_t* flagD = nullptr;
  const char** stageLabel = nullptr;
  StageTrace* trace = nullptr;
};

// Front end: restores the block ("Chain_HQ PC IN" to "Chain_HQ PC NG ETC").
void processFrontEnd(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                     const FrameGeometry& g, int32_t channels, ChainBlock& block);

// Main chain: every stage from "Chain_HQ PC II" to "Chain_HQ PC END".
void processMainChain(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                      const FrameGeometry& g, int32_t channels, ChainBlock& block);

// One block through the chain as the processing thread runs it, after
// kMarkStarted and kMarkPeaks: front end, then the main chain. The caller then sets
// kMarkFinished on lane 1 and lane 0.
void runChainBlock(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                   const FrameGeometry& g, int32_t channels, ChainBlock& block);

}  // namespace quillon
