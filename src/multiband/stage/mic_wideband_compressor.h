#pragma once

// MicWidebandCompressor: the microphone chain's wideband compressor, one
// dynamics engine on the microphone rows after the microphone multiband.
// The rows go in at the page's drive ("Singleband Drive"); the engine
// compresses what lies over the threshold by the ratio, with the page's
// knee, limiter level, attack, release, release gate, window and output
// level. Its settings are refilled from the page at the start
// of every block.

#include <cstdint>

#include "multiband/stage/single_engine_compressor.h"

namespace quillon {

class MicWidebandCompressor : public SingleEngineCompressor {
 public:
  // The engine's gain history length the microphone wideband compressor
  // runs with.
  static constexpr int kHistoryLength = 64;

  explicit MicWidebandCompressor(uint8_t lowLatency);

  void compress(StageCall& call, const CompressorInputs& inputs) override;

 private:
  void readSettings(const ProcessingSettings& record) override;

  float drive_ = 1.0f;
};

}  // namespace quillon
