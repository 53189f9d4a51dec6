#pragma once

// WidebandEngineCompressor: a wideband compressor of one dynamics engine:
// the microphone chain's, the second single-band stage's analog and
// adaptive types and the post-AGC compressor's. The rows go in at the page's drive ("Singleband
// Drive"); the engine compresses what lies over the threshold by the ratio, with the page's knee,
// limiter level, attack, release, release gate, window and output level; the adaptive type runs the
// engine's adaptive kernels. Its settings are refilled from its page at the start of every block.

#include <cstdint>

#include "multiband/stage/single_engine_compressor.h"

namespace quillon {

// The record's fields of one wideband compressor page.
struct WidebandEnginePage {
  // Null where the page has none (the post-AGC compressor takes both from
  // the AGC): unity.
  const float ProcessingSettings::*drive;
  const float ProcessingSettings::*outputLevel;
  const float ProcessingSettings::*threshold;
  // The level the threshold is relative to (the post-AGC compressor's is
  // the AGC's target); null for a threshold of its own.
  const float ProcessingSettings::*thresholdScale;
  const float ProcessingSettings::*knee;
  const float ProcessingSettings::*limit;
  const float ProcessingSettings::*attackMs;
  const float ProcessingSettings::*releaseMs;
  const float ProcessingSettings::*ratio;
  const float ProcessingSettings::*gateLevel;
  const float ProcessingSettings::*gateStop;
  const float ProcessingSettings::*window;
  // The compressor type (3: adaptive); null for a page without one.
  const int32_t ProcessingSettings::*type;
};

// The microphone chain's page ("bSi"), the second single-band stage's
// ("Si2", its types 2 and 3) and the post-AGC compressor's ("PAC", its
// types other than 1).
const WidebandEnginePage& microphoneWidebandPage();
const WidebandEnginePage& secondSinglebandPage();
const WidebandEnginePage& postAgcPage();

class WidebandEngineCompressor : public SingleEngineCompressor {
 public:
  // The engine's gain history length the wideband compressors run with.
  static constexpr int kHistoryLength = 64;
  static constexpr int32_t kAdaptiveType = 3;

  WidebandEngineCompressor(uint8_t lowLatency, const WidebandEnginePage& page);

  void compress(StageCall& call, const CompressorInputs& inputs) override;

 private:
  void readSettings(const ProcessingSettings& record) override;

  const WidebandEnginePage& page_;
  float drive_ = 1.0f;
};

}  // namespace quillon
