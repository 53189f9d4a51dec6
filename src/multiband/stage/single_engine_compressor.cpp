/*
 * Runs one dynamics engine over at most two channel rows, in place in the call's output. A derived
 * stage calls beginBlock first and goes on only if it returns true, since runEngine uses the
 * engine without a null check. Optional drive comes next, then runEngine, which leaves gains for a
 * reader on another thread.
 */
#include "multiband/stage/single_engine_compressor.h"

#include <algorithm>
#include <cstdio>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dynamics/engine.h"
#include "multiband/stage/multiband_settings.h"
#include "runtime/messages.h"

namespace quillon {

SingleEngineCompressor::SingleEngineCompressor(uint8_t lowLatency, int historyLength,
                                               const char* name)
    : lowLatency_(lowLatency), historyLength_(historyLength), name_(name) {
  neutralBandSettings(band_);
  neutralEngineSettings(settings_, &band_);
}

SingleEngineCompressor::~SingleEngineCompressor() {
  if (engine_) destroyDynamicsEngine(engine_);
}

void SingleEngineCompressor::allocateBuffers() {
  // The engine gets the address of settings_ here and process is passed no settings, so
  // readSettings must refill that object in place.
  engine_ = createDynamicsEngine(&settings_, lowLatency_, historyLength_);
}

bool SingleEngineCompressor::beginBlock(StageCall& call) {
  if (!engine_ || !call.geometry) {
    ChainStage::process(call);
    return false;
  }
  // The engine reads the frame's windows and holds frames up to order 12;
  // a frame without them, or of another order, passes through.
  const FrameGeometry& g = *call.geometry;
  // Size must match order: order 9 needs 512.
  if (g.order < 5 || g.order > 12 || g.size != (1 << g.order) || !g.windows || !g.pool) {
    if (!orderReported_) {
      orderReported_ = 1;
      char text[96];
      std::snprintf(text, sizeof text, "%s: frame order 5..12 with windows", name_);
      reportAssertion(text);
    }
    ChainStage::process(call);
    return false;
  }
  // Acquire pairs with the release in bindSettings, so record contents written before binding are
  // visible here.
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire)) readSettings(*r);
  if (call.in != call.out) ChainStage::process(call);
  return true;
}

void SingleEngineCompressor::driveRows(StageCall& call, float drive) {
  const float from = appliedDrive_;
  appliedDrive_ = drive;
  if (from == 1.0f && drive == 1.0f) return;
  // From 1 to 2 over four samples the factors are 1.25, 1.5, 1.75 and 2, ending exactly on the new
  // drive.
  const float step = call.n > 0 ? (drive - from) / static_cast<float>(call.n) : 0.0f;
  for (int32_t c = 0; c < std::min(call.channels, 2); ++c) {
    float* x = call.out + c * kChannelRowStride;
    for (int32_t i = 0; i < call.n; ++i) x[i] *= from + step * static_cast<float>(i + 1);
  }
}

void SingleEngineCompressor::runEngine(StageCall& call, float shownFactor) {
  DynamicsEngine& e = *engine_;
  const int32_t channels = std::min(call.channels, 2);
  uint8_t ownToggle = 0;
  e.process(call.plainWorkspace, call.geometry, call.out, channels,
            call.toggle ? call.toggle : &ownToggle);
  for (int32_t c = 0; c < 2; ++c) {
    // With one channel, both bars show readout 0.
    const float gain = std::clamp(e.gainReadout[channels > 1 ? c : 0], 0.0f, 1.0f);
    shownGain[c].store(gain * shownFactor, std::memory_order_relaxed);
  }
  shownFresh.store(1, std::memory_order_release);
}

}  // namespace quillon
