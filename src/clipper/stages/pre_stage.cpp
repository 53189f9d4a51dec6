#include "clipper/stages/pre_stage.h"

#include <algorithm>

#include "settings/processing_settings.h"

namespace quillon {

namespace {

// x within [lo, hi]; NaN counts as lo.
float within(float x, float lo, float hi) { return x >= lo ? std::min(x, hi) : lo; }

}  // namespace

PreStageSettings preStageSettingsOf(const ProcessingSettings& r) {
  PreStageSettings s;
  s.enable = loadSetting(r.PARAM_FinalLimiterEnabled) ? 1 : 0;
  s.limiter = loadSetting(r.PARAM_FinalLimiterPreLimit) ? 1 : 0;
  s.mode = loadSetting(r.PARAM_FinalLimiterLowCpu) ? 0 : 1;
  s.lookAheadLink = 1;
  s.engage = 1;
  // Within the keys' ranges: a record that never set them (zero) must not
  // turn the working range into a division by zero.
  s.drive = within(loadSetting(r.PARAM_FinalLimiterPreAmp), 0.1f, 1.5f);
  // The relative volume belongs to the pre-limiter: with it off the plain
  // path keeps the level at 1.
  s.level = s.limiter ? within(loadSetting(r.PARAM_FinalLimiterPreLimitVolume), 1.0f, 3.0f) : 1.0f;
  return s;
}

PreClipStage::PreClipStage() : block(nullptr) { block.preStage = &settings; }

void PreClipStage::process(StageCall& call) {
  const ProcessingSettings* r = record_.load(std::memory_order_relaxed);
  if (r == nullptr) return ChainStage::process(call);
  settings = preStageSettingsOf(*r);
  difference = loadSetting(r->PARAM_FinalLimiterDiff) ? 1 : 0;
  if (call.in != call.out) ChainStage::process(call);
  uint8_t ownToggle = 0;
  block.prepareStage(call.geometry, call.n, call.out, call.channels,
                     call.toggle ? call.toggle : &ownToggle);
  makeupGain = block.gain;
}

}  // namespace quillon
