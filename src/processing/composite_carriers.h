#pragma once

#include <cstdint>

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

// The live generator's running state (the RDS modulator keeps it).
struct CarrierClock {
  double phase;            // pilot cycles, 0 <= phase < 4
  double increment;        // pilot cycles per sample: 19000 / rate
  float offset;            // phase offset of the RDS carriers, radians
  int32_t streamCount[4];  // symbol position of each data stream
  float streamAmplitude[4];
  int32_t symbolPeriod;  // samples of one RDS bit: 16 pilot cycles, rounded
};

void initCarrierClock(CarrierClock& c, float rate);

struct CarrierSample {
  float pilot;
  float subSin, subCos;
  float rds;
  float rds2[3];  // 66.5, 71.25 and 76 kHz
  float envelope[4];
};

// One live sample. Returns the number of pilot cycles completed (0 or 1) by
// which the caller advances the RDS bit clock. Values are not yet scaled by
// the gains. With RDS off the RDS carriers and envelopes are 0.
int32_t stepLiveCarrier(CarrierClock& c, bool rdsOn, CarrierSample* out);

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
