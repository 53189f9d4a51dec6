#pragma once

// MicAgc: the microphone chain's AGC, one dynamics engine on the microphone
// rows. It brings a voice towards the page's target level: the rows go in
// at the page's drive, and the engine holds what lies over the target by
// its ratio, with the page's attack, release, speed limits, release gate,
// window and sudden jump protection. Its engine settings are refilled from
// the microphone AGC page at the start of every block; every other engine
// field stays at a plain compressor's value.

#include <cstdint>

#include "multiband/stage/single_engine_compressor.h"

namespace quillon {

class MicAgc : public SingleEngineCompressor {
 public:
  // The engine's gain history length the microphone AGC runs with.
  static constexpr int kHistoryLength = 128;
  // The target level's reading on the page is the record's value times
  // this: the level the AGC holds a tone's peaks at, against full scale.
  static constexpr float kTargetScale = 0.3838f;

  explicit MicAgc(uint8_t lowLatency);

  // The bar reads the engine's gain times the drive.
  void compress(StageCall& call, const CompressorInputs& inputs) override;

 private:
  void readSettings(const ProcessingSettings& record) override;

  float drive_ = 1.0f;  // the drive the record asks for
};

}  // namespace quillon
