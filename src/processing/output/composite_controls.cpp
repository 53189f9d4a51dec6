/*
 * Turns the FM items of the settings record into the on/off switches and values that the output
 * path runs on, and works out the rate the FM output leaves at. The switch rules sit in one
 * function of plain booleans, so the settings record and callers holding bare values get the same
 * answer. The derive functions write into structures owned by the caller and keep no state here.
 */
#include "processing/output/composite_controls.h"

#include <cstring>

#include "processing/collect_thread.h"
#include "processing/geometry_words.h"
#include "processing/path_driver.h"
#include "settings/processing_settings.h"

namespace quillon {

CompositeSwitches compositeSwitchesOf(bool fm, bool stereoEncoder, bool rdsEncoder,
                                      bool polarStereo, bool sca1, bool sca2) {
  CompositeSwitches c;
  c.pilotAndStereo = fm && stereoEncoder;
  // Polar stereo drops only RDS, so with the RDS encoder as the sole source it leaves the
  // composite off too.
  c.rds = fm && rdsEncoder && !polarStereo;
  c.sca[0] = fm && sca1;
  c.sca[1] = fm && sca2;
  c.composite = c.pilotAndStereo || c.rds || c.sca[0] || c.sca[1];
  return c;
}

CompositeSwitches compositeSwitchesFrom(const ProcessingSettings& s) {
  return compositeSwitchesOf(
      loadSetting(s.PARAM_FM_Enabled) != 0, loadSetting(s.PARAM_FM_StereoEncoder) != 0,
      loadSetting(s.PARAM_FM_RdsEncoder) != 0, loadSetting(s.PARAM_FM_StereoEncoder_Polar) != 0,
      loadSetting(s.PARAM_FM_Sca1On) != 0, loadSetting(s.PARAM_FM_Sca2On) != 0);
}

void deriveScaSettings(const ProcessingSettings* settings, PathSettings& path) {
  const CompositeSwitches c = settings ? compositeSwitchesFrom(*settings) : CompositeSwitches{};
  path.scaChannelOn[0] = c.sca[0];
  path.scaChannelOn[1] = c.sca[1];
  path.scaOn = c.sca[0] || c.sca[1];
  // Without a record the switches above are already cleared, while frequencies, volumes and the
  // low-pass keep their earlier values.
  if (!settings) return;
  path.scaFrequency[0] = loadSetting(settings->PARAM_FM_Sca1Frequency);
  path.scaFrequency[1] = loadSetting(settings->PARAM_FM_Sca2Frequency);
  path.scaVolume[0] = loadSetting(settings->PARAM_FM_Sca1Volume);
  path.scaVolume[1] = loadSetting(settings->PARAM_FM_Sca2Volume);
  path.scaLowpassHz = loadSetting(settings->PARAM_FM_ScaLowpass);
}

void deriveCompositeControls(const ProcessingSettings* settings, uint8_t levelFactorBypass,
                             CommonBase::CollectControls& collect) {
  const CompositeSwitches c = settings ? compositeSwitchesFrom(*settings) : CompositeSwitches{};
  collect.switches[0] = c.composite ? 1 : 0;
  // Comes from the argument, so it is written even when there is no settings record.
  collect.switches[1] = levelFactorBypass ? 1 : 0;
  collect.switches[2] = c.pilotAndStereo ? 1 : 0;
  collect.switches[3] = c.rds ? 1 : 0;
}

void collectInputsFrom(const CommonBase::CollectControls& c, CollectControlInputs& in) {
  // The length is the destination's, so the source array must be at least as large and have the
  // same element type.
  std::memcpy(in.switches, c.switches, sizeof in.switches);
  in.value = c.mode;
  in.flag = c.extraSwitch;
  in.trimSection = c.trimSection;
  in.trimEnable = c.trimEnable;
  in.trimValue = c.trim1;
  in.trimValueOn = c.trim1On;
  in.trimValue2 = c.trim2;
  in.compositeGainOn = c.compositeGainOn;
  for (int32_t i = 0; i < 3; ++i) in.compositeGains[i] = c.compositeGains[i];
  in.injection1 = c.injectionPercent[0];
  in.injection2 = c.injectionPercent[1];
}

int32_t totalOversampling(int32_t ioFactor, bool composite) {
  // A factor of zero or less counts as 1; factor 2 with the composite gives 8, which the next line
  // caps at 4.
  const int32_t total = (ioFactor > 0 ? ioFactor : 1) * (composite ? 4 : 1);
  return total < 4 ? total : 4;
}

int32_t fmOutputRate(int32_t inputRate, bool composite) {
  if (inputRate <= 0) return inputRate;
  // As the geometries have it: the processing rate (input rate / io) times
  // the total oversampling.
  const int32_t io = rateFactorFor(static_cast<float>(inputRate));
  // Multiplying in 64 bits before dividing avoids overflow and early rounding: 96000 with io 2
  // gives 96000 * 4 / 2 = 192000 with the composite, 96000 * 2 / 2 = 96000 without.
  return static_cast<int32_t>(static_cast<int64_t>(inputRate) * totalOversampling(io, composite) /
                              io);
}

}  // namespace quillon
