#pragma once

// The composite carriers' side of the stage contract. The framework steps
// the carriers of every block between the front end and the main chain and
// hands their arrays to the composite and the outputs; it reaches the stage
// only through this class, so that what the carriers are (pilot, stereo
// subcarrier, RDS) stays with the FM library that builds the stage.

#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

class CommonBase;

enum : int32_t { kMaxCarrierSamples = 16384 };
// The per-sample arrays of the composite carriers, kMaxCarrierSamples
// floats apart.
enum CarrierArray : int32_t {
  kCarrierPilot,
  kCarrierSubSin,
  kCarrierSubCos,
  kCarrierRds,
  kCarrierAncillary,  // pilot and data carriers at their levels
  kCarrierData0,      // the four data streams D1..D4 at their levels
  kCarrierArrays = kCarrierData0 + 4,
};

// What one block hands the carriers besides its call, and what it takes
// back. The call's geometry is the composite frame, its binding the block's
// ordered section for the carriers' running state, and `out` the block's
// kCarrierArrays x kMaxCarrierSamples floats.
struct CarrierBlock {
  CommonBase* instance = nullptr;  // its settings and RDS encoder; null: none
  uint8_t compositeOn = 0;
  uint8_t pilotAndStereo = 0;
  uint8_t rds = 0;
  int32_t outputFrameSize = 0;  // the FM output frame's size
  // The SCA subcarriers' samples of the block, joined to the ancillary sum
  // when the output frame is the composite frame's size.
  const float* side = nullptr;
  int32_t sideCount = 0;
  // Set by the stage: samples written (0: no carriers), whether the pilot
  // is the generator's (the encoder feed's reference) and its phase at the
  // block's end.
  int32_t count = 0;
  bool pilotGiven = false;
  float pilotEnd = 0.0f;
};

class CarrierStage : public ChainStage {
 public:
  virtual void prepareCarriers(StageCall& call, CarrierBlock& block) = 0;
};

}  // namespace quillon
