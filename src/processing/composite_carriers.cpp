/*
 * Chooses which FM composite carriers a rate can hold, sums pilot and data carriers for one
 * sample, and builds block-fade weights. Gains from carrierGainsFor gate the data part of
 * ancillarySample. The shape from fadeShapeFor suits updateFadeTable, whose caller-owned table
 * remembers its last shape.
 */
#include "processing/composite_carriers.h"

#include <cmath>

namespace quillon {

CarrierGains carrierGainsFor(float compositeRate, bool pilotAndStereo, bool rds, bool rds2) {
  CarrierGains g;
  g.pilot = (pilotAndStereo && compositeRate > 38000.0f) ? 1.0f : 0.0f;
  g.stereo = (pilotAndStereo && compositeRate > 114000.0f) ? 1.0f : 0.0f;
  g.rds = (rds && compositeRate > 120000.0f) ? 1.0f : 0.0f;
  // RDS2 also needs the RDS switch; at 128000 the other three can be on while this stays 0.
  g.rds2 = (rds && rds2 && compositeRate > 160000.0f) ? 1.0f : 0.0f;
  return g;
}

float ancillarySample(const CarrierSample& s, const CarrierGains& g, float pilotLevel,
                      float rdsLevel, float rds2Level) {
  float v = pilotLevel * 327.67f * s.pilot;
  if (g.rds > 0.0f) {
    float data = rdsLevel * s.rds * s.envelope[0];
    if (g.rds2 > 0.0f) {
      data += rds2Level *
              (s.rds2[0] * s.envelope[1] + s.rds2[1] * s.envelope[2] + s.rds2[2] * s.envelope[3]);
    }
    v += 317.8496f * data;
  }
  return v;
}

void fadeShapeFor(int32_t ringOrder, bool longFade, int32_t* length, int32_t* lead) {
  int32_t l = 128, d = 32;
  if (ringOrder <= 9) {
    l = 64;
    d = 16;
  } else if (ringOrder == 10) {
    l = 96;
    d = 24;
  }
  // The long shape doubles the length and holds for half of it.
  *length = longFade ? 2 * l : l;
  *lead = longFade ? l : d;
}

bool updateFadeTable(FadeTable& t, int32_t length, int32_t lead) {
  if (t.length == length && t.lead == lead) return false;
  // Needs lead < length <= kMaxFadeLength; for length 128 and lead 32, entry 80 gives u = 0.5 and
  // weight 0.5.
  const float slope = 1.0f / static_cast<float>(length - lead);
  for (int32_t i = 0; i < length; ++i) {
    float u = static_cast<float>(i - lead) * slope;
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    t.w[i] = 0.5f * (1.0f + std::cos(3.14159265f * u));
  }
  t.length = length;
  t.lead = lead;
  return true;
}

}  // namespace quillon
