#include "multiband/stage/mic_wideband_compressor.h"

#include <algorithm>

#include "settings/processing_settings.h"

namespace quillon {

MicWidebandCompressor::MicWidebandCompressor(uint8_t lowLatency)
    : SingleEngineCompressor(lowLatency, kHistoryLength, "microphone wideband compressor") {
  // Until a record is bound: a threshold at full scale and a ratio of 1,
  // which leaves the microphone as it is.
  band_.threshold = band_.limit = 32768.0f;
  band_.ratio = settings_.ratioMax = 1.0f;
  if (!deferBuffers()) allocateBuffers();
}

void MicWidebandCompressor::readSettings(const ProcessingSettings& r) {
  DynamicsBandSettings& b = band_;
  DynamicsSettings& s = settings_;
  drive_ = std::max(loadSetting(r.PARAM_Singleband2_amplification_MIC), 0.0f);
  b.outputLevel = loadSetting(r.PARAM_Singleband2_amplification_out_MIC);
  b.threshold = loadSetting(r.PARAM_Singleband2_threshold_MIC);
  b.knee = loadSetting(r.PARAM_Singleband2_knee_MIC);
  b.limit = loadSetting(r.PARAM_Singleband2_clip_MIC);  // from 2,050,000: no limiter
  b.attackMs = loadSetting(r.PARAM_Singleband2_downspeed_MIC);
  b.releaseMs = loadSetting(r.PARAM_Singleband2_upspeed_MIC);
  b.ratio = std::max(loadSetting(r.PARAM_Singleband2_ratio_MIC), 1.0f);
  b.gateLevel = loadSetting(r.PARAM_Singleband2_gate_MIC);
  b.window = loadSetting(r.PARAM_Singleband3_window_MIC);
  // The engine's own detection, speeds and limiter kind stand for the rest
  // of the page; the curve keeps its ratio however deep it reduces.
  s.ratioMax = b.ratio;
  s.gateStop = loadSetting(r.PARAM_Singleband3_gate_threshold_hard_MIC);
}

void MicWidebandCompressor::compress(StageCall& call, const CompressorInputs&) {
  if (!beginBlock(call)) return;
  driveRows(call, drive_);
  runEngine(call, 1.0f);
  // Scaled difference listening takes the engine's output level back out.
  makeupGain = band_.outputLevel;
}

}  // namespace quillon
