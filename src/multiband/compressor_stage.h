#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

// Band record of a multiband compressor (drive, gain and output level per
// band), read by a second compressor that combines with the first.
struct BandRecord {
  float drive[10];
  float gain[10];
  float outputLevel[10];
  int32_t bands;
};

// What the chain hands a compressor with every call besides the signal.
struct CompressorInputs {
  int32_t levelWord = 0;  // the path's processing level (the low-latency path always 5)
  uint8_t levelFlag = 0;
  // The block's side-chain high-pass frequencies (0: none), lower and upper.
  float sideChainLowHz = 0.0f;
  float sideChainHighHz = 0.0f;
  float voiceActivity =
      0.0f;  // the block's voice-activity value, where the compressor backs off on speech
  // Combining compressors: Multiband 1 leaves its band record of this block
  // in `combineInto`, Multiband 2 reads it from `combineFrom`.
  const BandRecord* combineFrom = nullptr;
  BandRecord* combineInto = nullptr;
};

// A stage built on dynamics engines: the multiband compressors, the
// single-band compressors, the twin boost engines, the AGC multiband's
// pre-engine and the KORB engines. This base passes the signal through.
class CompressorStage : public ChainStage {
 public:
  virtual void compress(StageCall& call, const CompressorInputs& inputs);
  // As the partner of `leader`, whose timing it takes over (the pre-engine
  // of the AGC multiband, boost engine B after A, a KORB engine after its
  // equaliser).
  virtual void compressAsPartner(StageCall& call, const CompressorInputs& inputs,
                                 const ChainStage* leader);

  BandRecord bandRecord{};  // as the last block left it
};

}  // namespace quillon
