#pragma once

// KorbCompressor: the compressor of the KORB equaliser's raw boost, one
// dynamics engine per KORB place. It runs as its equaliser's partner: the
// chain hands it the boost the equaliser added (not the programme), and it
// compresses that in place, so that a bass already loud gets less of it.
// Its own engine settings record is refilled at the start of every block
// from the "Sub Bass Boost" page's loudness detection settings (threshold,
// limit level, attack, release, ratio, the BS.1770 bass weighting, release
// hold); every other engine field stays at a plain compressor's value.

#include <cstdint>

#include "multiband/stage/single_engine_compressor.h"

namespace quillon {

class KorbCompressor : public SingleEngineCompressor {
 public:
  // The engine's gain history length the KORB places run with.
  static constexpr int kHistoryLength = 64;

  explicit KorbCompressor(uint8_t lowLatency);

  void compress(StageCall& call, const CompressorInputs& inputs) override;
  void compressAsPartner(StageCall& call, const CompressorInputs& inputs,
                         const ChainStage* leader) override;

 private:
  void readSettings(const ProcessingSettings& record) override;
};

}  // namespace quillon
