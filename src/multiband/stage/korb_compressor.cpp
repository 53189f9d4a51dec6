#include "multiband/stage/korb_compressor.h"

#include <algorithm>

#include "dsp/frame_geometry.h"
#include "dynamics/engine.h"
#include "multiband/stage/multiband_settings.h"
#include "runtime/messages.h"
#include "settings/processing_settings.h"

namespace quillon {

KorbCompressor::KorbCompressor(uint8_t lowLatency) : lowLatency_(lowLatency) {
  neutralBandSettings(band_);
  neutralEngineSettings(settings_, &band_);
  // Until a record is bound: the record's own start values, a compressor at
  // full scale with a ratio of 1, which leaves the boost as it is.
  band_.threshold = 32768.0f;
  band_.limit = 32768.0f;
  band_.ratio = settings_.ratioMax = 1.0f;
  band_.attackMs = band_.releaseMs = 0.0f;
  if (!deferBuffers()) allocateBuffers();
}

KorbCompressor::~KorbCompressor() {
  if (engine_) destroyDynamicsEngine(engine_);
}

void KorbCompressor::allocateBuffers() {
  engine_ = createDynamicsEngine(&settings_, lowLatency_, kHistoryLength);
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
  if (!engine_ || !call.geometry) return ChainStage::process(call);
  // The engine reads the frame's windows and holds frames up to order 12;
  // a frame without them, or of another order, passes through.
  const FrameGeometry& g = *call.geometry;
  if (g.order < 5 || g.order > 12 || g.size != (1 << g.order) || !g.windows || !g.pool) {
    if (!orderReported_) {
      orderReported_ = 1;
      reportAssertion("KORB compressor: frame order 5..12 with windows");
    }
    return ChainStage::process(call);
  }
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire)) readSettings(*r);
  if (call.in != call.out) ChainStage::process(call);
  DynamicsEngine& e = *engine_;
  // The KORB places run their engine with its per-call switch set, which
  // keeps the release gate out (the page sets no gate).
  e.ownerFlag1 = 1;
  uint8_t ownToggle = 0;
  e.process(call.plainWorkspace, call.geometry, call.out, std::min(call.channels, 2),
            call.toggle ? call.toggle : &ownToggle);
  for (int32_t c = 0; c < 2; ++c) {
    const float gain = e.gainReadout[call.channels > 1 ? c : 0];
    shownGain[c].store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
  }
  shownFresh.store(1, std::memory_order_release);
}

void KorbCompressor::compressAsPartner(StageCall& call, const CompressorInputs& inputs,
                                       const ChainStage*) {
  compress(call, inputs);
}

}  // namespace quillon
