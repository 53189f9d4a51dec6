#pragma once

#include <cstdint>

#include "runtime/common_base.h"

namespace quillon {

struct ProcessingSettings;
struct CollectControlInputs;
struct PathSettings;

// The FM output's composite switches as the settings give them: the
// composite is built while the FM output is on and the stereo encoder, the
// RDS encoder or an SCA subcarrier is on; the pilot (with the stereo subcarrier) follows the
// stereo encoder and the RDS carrier the RDS encoder (which the polar
// stereo mode turns off). A switch counts only while the FM output is on.
struct CompositeSwitches {
  bool composite = false;
  bool pilotAndStereo = false;
  bool rds = false;
  bool sca[2] = {false, false};
};
CompositeSwitches compositeSwitchesFrom(const ProcessingSettings& settings);
// The same from the items' values (the settings model reads them before
// they reach the settings record).
CompositeSwitches compositeSwitchesOf(bool fmOn, bool stereoEncoder, bool rdsEncoder,
                                      bool polarStereo, bool sca1, bool sca2);

// Writes the composite switches ([0] composite, [2] pilot and stereo, [3]
// RDS) and the level-factor bypass ([1]) into the instance's collect
// controls. Without a settings record the switches are cleared.
void deriveCompositeControls(const ProcessingSettings* settings, uint8_t levelFactorBypass,
                             CommonBase::CollectControls& collect);

// The SCA subcarriers of the driver's settings (on, frequency, volume, the
// shared low-pass), from the FM items.
void deriveScaSettings(const ProcessingSettings* settings, PathSettings& path);

// The instance's collect controls as the driver's derived inputs.
void collectInputsFrom(const CommonBase::CollectControls& collect, CollectControlInputs& in);

// The total oversampling factor of the composite geometries G3 and G4: the
// input-rate factor times the composite's 4 while the composite is built
// (the stereo subcarrier and RDS need a composite rate above 120 kHz),
// at most 4.
int32_t totalOversampling(int32_t ioFactor, bool composite);

// The rate of what the FM path delivers to the FM output at an input rate:
// the composite's rate (the processing rate times 4: 192 kHz from 48 or
// 96 kHz, 176.4 kHz from 44.1 kHz) while the composite is built, else the
// input rate. The FM output's device must run at it, or a composite made
// at 192 kHz would be played out at 48 kHz.
int32_t fmOutputRate(int32_t inputRate, bool composite);

}  // namespace quillon
