#pragma once

#include <cstdint>

#include "fm/rds/rds_modulator.h"

namespace quillon {

// Carriers of the FM composite, generated per composite-rate sample for each
// block: pilot, stereo subcarrier, RDS and RDS2 carriers and the four data
// envelopes. Their running state must advance once per sample in block
// order; the block function steps it inside its own block-order section.

// Which carriers fit below the composite rate's Nyquist frequency, after the
// per-block switches.
struct CarrierGains {
  float pilot, stereo, rds, rds2;
};
CarrierGains carrierGainsFor(float compositeRate, bool pilotAndStereo, bool rds, bool rds2);

// The carrier clock, the live sample step and the RDS bit clock are the RDS
// modulator's (fm/rds/rds_modulator.h).

// The ancillary composite of one sample: the pilot at its level (per cent,
// 327.67 per per cent of full scale) and the RDS and RDS2 data carriers at
// theirs (317.8496 per per cent), each only when its carrier is on.
float ancillarySample(const CarrierSample& s, const CarrierGains& g, float pilotLevel,
                      float rdsLevel, float rds2Level);

// Fade table of the block blend: D ones, then a raised-cosine fall to 0 at L.
enum : int32_t { kMaxFadeLength = 256 };
struct FadeTable {
  int32_t length = -1, lead = -1;
  float w[kMaxFadeLength];
};
// Length and lead for a composite ring order; `longFade` doubles both.
void fadeShapeFor(int32_t ringOrder, bool longFade, int32_t* length, int32_t* lead);
// Rebuilds the table only when the shape changed; returns whether it did.
bool updateFadeTable(FadeTable& t, int32_t length, int32_t lead);

}  // namespace quillon
