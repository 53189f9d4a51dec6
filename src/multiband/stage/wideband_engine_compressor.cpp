#include "multiband/stage/wideband_engine_compressor.h"

#include <algorithm>

#include "dynamics/engine.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

#define QL_PAGE(p, p3, suffix)                                                                \
  {                                                                                           \
    &ProcessingSettings::p##_amplification##suffix,                                           \
        &ProcessingSettings::p##_amplification_out##suffix,                                   \
        &ProcessingSettings::p##_threshold##suffix, nullptr,                                  \
        &ProcessingSettings::p##_knee##suffix, &ProcessingSettings::p##_clip##suffix,         \
        &ProcessingSettings::p##_downspeed##suffix, &ProcessingSettings::p##_upspeed##suffix, \
        &ProcessingSettings::p##_ratio##suffix, &ProcessingSettings::p##_gate##suffix,        \
        &ProcessingSettings::p3##_gate_threshold_hard##suffix,                                \
        &ProcessingSettings::p3##_window##suffix,
constexpr WidebandEnginePage kMicrophone =
    QL_PAGE(PARAM_Singleband2, PARAM_Singleband3, _MIC) nullptr
};
constexpr WidebandEnginePage kSecondSingleband =
    QL_PAGE(PARAM_Singleband2, PARAM_Singleband3, ) & ProcessingSettings::PARAM_Singleband2_Type12
};
#undef QL_PAGE
constexpr WidebandEnginePage kPostAgc = {
    nullptr,
    nullptr,
    &ProcessingSettings::PARAM_Singleband1_threshold,
    &ProcessingSettings::PARAM_DualbandVol1,
    &ProcessingSettings::PARAM_Singleband1_knee,
    &ProcessingSettings::PARAM_Singleband1_clip,
    &ProcessingSettings::PARAM_Singleband1_downspeed,
    &ProcessingSettings::PARAM_Singleband1_upspeed,
    &ProcessingSettings::PARAM_Singleband1_ratio,
    &ProcessingSettings::PARAM_Singleband1_gate,
    &ProcessingSettings::PARAM_Singleband1A_gate_threshold_hard,
    &ProcessingSettings::PARAM_Singleband1A_window,
    &ProcessingSettings::PARAM_Singleband1_Type12};

}  // namespace

const WidebandEnginePage& microphoneWidebandPage() { return kMicrophone; }
const WidebandEnginePage& secondSinglebandPage() { return kSecondSingleband; }
const WidebandEnginePage& postAgcPage() { return kPostAgc; }

WidebandEngineCompressor::WidebandEngineCompressor(uint8_t lowLatency,
                                                   const WidebandEnginePage& page)
    : SingleEngineCompressor(lowLatency, kHistoryLength, "wideband compressor"), page_(page) {
  // Until a record is bound: a threshold at full scale and a ratio of 1,
  // which leaves the signal as it is.
  band_.threshold = band_.limit = 32768.0f;
  band_.ratio = settings_.ratioMax = 1.0f;
  if (!deferBuffers()) allocateBuffers();
}

void WidebandEngineCompressor::readSettings(const ProcessingSettings& r) {
  const WidebandEnginePage& p = page_;
  DynamicsBandSettings& b = band_;
  DynamicsSettings& s = settings_;
  drive_ = p.drive ? std::max(loadSetting(r.*p.drive), 0.0f) : 1.0f;
  b.outputLevel = p.outputLevel ? loadSetting(r.*p.outputLevel) : 1.0f;
  b.threshold = loadSetting(r.*p.threshold);
  if (p.thresholdScale) b.threshold *= loadSetting(r.*p.thresholdScale);
  b.knee = loadSetting(r.*p.knee);
  b.limit = loadSetting(r.*p.limit);  // from 2,050,000: no limiter
  b.attackMs = loadSetting(r.*p.attackMs);
  b.releaseMs = loadSetting(r.*p.releaseMs);
  b.ratio = std::max(loadSetting(r.*p.ratio), 1.0f);
  b.gateLevel = loadSetting(r.*p.gateLevel);
  b.window = loadSetting(r.*p.window);
  s.gateStop = loadSetting(r.*p.gateStop);
  // The engine's own detection, speeds and limiter kind stand for the rest
  // of the page; the curve keeps its ratio however deep it reduces.
  s.ratioMax = b.ratio;
  // The adaptive type runs the engine's adaptive kernels with the headroom
  // tracker, as the adaptive multiband kinds do.
  const bool adaptive = p.type && loadSetting(r.*p.type) == kAdaptiveType;
  s.forceAdaptive = adaptive ? 1 : 0;
  s.adaptiveHeadroomOn = adaptive ? 1 : 0;
}

void WidebandEngineCompressor::compress(StageCall& call, const CompressorInputs&) {
  if (!beginBlock(call)) return;
  driveRows(call, drive_);
  runEngine(call, 1.0f);
  // Scaled difference listening takes the engine's output gain (make-up
  // times output level) back out; the AGC's gain prediction counts the
  // gain a signal under the threshold gets, the drive with it.
  const float output = engine_->outputGain;
  makeupGain = output;
  staticGain.store(drive_ * output, std::memory_order_release);
}

}  // namespace quillon
