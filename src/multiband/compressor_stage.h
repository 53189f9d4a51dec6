#pragma once

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

// Band signals of one block that a multiband compressor leaves for a second
// one combining with it: what each band added to each channel, band by band.
// `bands` 0 says the record holds nothing of this block.
struct BandRecord {
  static constexpr int32_t kBands = 9;
  static constexpr int32_t kRow = 4224;  // per channel stride, as the band buffers
  alignas(64) float signal[kBands][2][kRow];
  int32_t bands = 0;
  int32_t channels = 0;
  int32_t length = 0;  // samples per channel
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
};

}  // namespace quillon
