#include "multiband/stage/korb_compressor.h"

#include "dynamics/engine.h"
#include "settings/processing_settings.h"

namespace quillon {

KorbCompressor::KorbCompressor(uint8_t lowLatency)
    : SingleEngineCompressor(lowLatency, kHistoryLength, "KORB compressor") {
  // Until a record is bound: the record's own start values, a compressor at
  // full scale with a ratio of 1, which leaves the boost as it is.
  band_.threshold = 32768.0f;
  band_.limit = 32768.0f;
  band_.ratio = settings_.ratioMax = 1.0f;
  band_.attackMs = band_.releaseMs = 0.0f;
  if (!deferBuffers()) allocateBuffers();
}

void KorbCompressor::readSettings(const ProcessingSettings& r) {
  DynamicsBandSettings& b = band_;
  b.threshold = loadSetting(r.PARAM_korb_Singleband_threshold);
  b.limit = loadSetting(r.PARAM_korb_Singleband_clip);  // from 2,050,000: no limiter
  b.attackMs = loadSetting(r.PARAM_korb_Singleband_downspeed);
  b.releaseMs = loadSetting(r.PARAM_korb_Singleband_upspeed);
  b.ratio = loadSetting(r.PARAM_korb_Singleband_ratio);
  b.bs1770Bass = loadSetting(r.PARAM_korb_Singleband_itu1770_bass) != 0;
  b.difference = loadSetting(r.PARAM_korb_equalizer_diff);
  settings_.releaseHoldMs = loadSetting(r.PARAM_korb_Singleband_release_hold);
  // The page has no "Ratio Max": the curve keeps its own ratio however deep
  // it reduces (the engine steepens towards the larger of the two).
  settings_.ratioMax = b.ratio;
}

void KorbCompressor::compress(StageCall& call, const CompressorInputs&) {
  if (!beginBlock(call)) return;
  // The KORB places run their engine with its per-call switch set, which
  // keeps the release gate out (the page sets no gate).
  engine_->ownerFlag1 = 1;
  runEngine(call, 1.0f);
}

void KorbCompressor::compressAsPartner(StageCall& call, const CompressorInputs& inputs,
                                       const ChainStage*) {
  compress(call, inputs);
}

}  // namespace quillon
