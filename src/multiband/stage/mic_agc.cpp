#include "multiband/stage/mic_agc.h"

#include <algorithm>

#include "settings/processing_settings.h"

namespace quillon {

MicAgc::MicAgc(uint8_t lowLatency)
    : SingleEngineCompressor(lowLatency, kHistoryLength, "microphone AGC") {
  // Until a record is bound: the target at full scale and a ratio of 1,
  // which leaves the microphone as it is.
  band_.threshold = band_.limit = 32768.0f;
  band_.ratio = settings_.ratioMax = 1.0f;
  if (!deferBuffers()) allocateBuffers();
}

void MicAgc::readSettings(const ProcessingSettings& r) {
  DynamicsBandSettings& b = band_;
  DynamicsSettings& s = settings_;
  drive_ = std::max(loadSetting(r.PARAM_DualbandDrive_MIC), 0.0f);
  b.threshold = kTargetScale * loadSetting(r.PARAM_DualbandVol1_MIC);
  b.limit = 3.0e6f;  // an AGC rides the level; it has no peak limiter
  b.ratio = std::max(loadSetting(r.PARAM_Dualband_Ratio_MIC), 1.0f);
  b.attackMs = loadSetting(r.PARAM_AGC2_downspeed_MIC);
  b.releaseMs = loadSetting(r.PARAM_AGC2_upspeed_MIC);
  b.window = loadSetting(r.PARAM_Dualband_Window_MIC);
  b.gateLevel = loadSetting(r.PARAM_AGC2_gate_MIC);
  s.gateStop = loadSetting(r.PARAM_AGC2_gate_threshold_hard_MIC);
  s.maxAttackSpeed = loadSetting(r.PARAM_AGC2_attackSpeedThreshold_MIC);
  s.maxReleaseSpeed = loadSetting(r.PARAM_AGC2_releaseSpeedThreshold_MIC);
  s.relativeReleaseDistance = loadSetting(r.PARAM_AGC2_max_release_speedup_MIC);
  s.jumpProtection = loadSetting(r.PARAM_AGC2_sudden_jump_protection_on_MIC) != 0;
  s.jumpMinThreshold = loadSetting(r.PARAM_AGC2_sudden_jump_minimum_detection_threshold_MIC);
  s.jumpFullThreshold = loadSetting(r.PARAM_AGC2_sudden_jump_full_detection_threshold_MIC);
  s.jumpLevelBoost = loadSetting(r.PARAM_AGC2_sudden_jump_level_boost_MIC);
  // The page has no "Ratio Max": the curve keeps its own ratio however deep
  // it reduces.
  s.ratioMax = b.ratio;
}

void MicAgc::compress(StageCall& call, const CompressorInputs&) {
  if (!beginBlock(call)) return;
  driveRows(call, drive_);
  runEngine(call, drive_);
}

}  // namespace quillon
