#include "processing/composite_carriers.h"

#include <cmath>

namespace quillon {

CarrierGains carrierGainsFor(float compositeRate, bool pilotAndStereo, bool rds, bool rds2) {
  CarrierGains g;
  g.pilot = (pilotAndStereo && compositeRate > 38000.0f) ? 1.0f : 0.0f;
  g.stereo = (pilotAndStereo && compositeRate > 114000.0f) ? 1.0f : 0.0f;
  g.rds = (rds && compositeRate > 120000.0f) ? 1.0f : 0.0f;
  g.rds2 = (rds && rds2 && compositeRate > 160000.0f) ? 1.0f : 0.0f;
  return g;
}

void initCarrierClock(CarrierClock& c, float rate) {
  c.phase = 0.0;
  c.increment = 19000.0 / static_cast<double>(rate);
  c.offset = 0.0f;
  for (int32_t s = 0; s < 4; ++s) {
    c.streamCount[s] = 0;
    c.streamAmplitude[s] = 1.0f;
  }
  c.symbolPeriod = static_cast<int32_t>(std::lround(16.0 * static_cast<double>(rate) / 19000.0));
}

int32_t stepLiveCarrier(CarrierClock& c, bool rdsOn, CarrierSample* out) {
  const double before = c.phase;
  c.phase += c.increment;
  int32_t cycles =
      static_cast<int32_t>(std::floor(c.phase)) - static_cast<int32_t>(std::floor(before));
  if (c.phase >= 4.0) c.phase -= 4.0;
  const double a = 6.283185307179586 * c.phase;
  out->pilot = static_cast<float>(std::sin(a));
  out->subSin = static_cast<float>(std::sin(2.0 * a));
  out->subCos = static_cast<float>(std::cos(2.0 * a));
  if (!rdsOn) {
    out->rds = 0.0f;
    for (float& v : out->rds2) v = 0.0f;
    for (float& v : out->envelope) v = 0.0f;
    return cycles;
  }
  const double o = static_cast<double>(c.offset);
  out->rds = static_cast<float>(std::sin(o + 3.0 * a));
  out->rds2[0] = static_cast<float>(std::sin(o + 3.5 * a));
  out->rds2[1] = static_cast<float>(std::sin(o + 3.75 * a));
  out->rds2[2] = static_cast<float>(std::sin(o + 4.0 * a));
  const double period = c.symbolPeriod > 0 ? c.symbolPeriod : 1;
  for (int32_t s = 0; s < 4; ++s) {
    out->envelope[s] = c.streamAmplitude[s] *
                       static_cast<float>(std::sin(6.283185307179586 * c.streamCount[s] / period));
    c.streamCount[s] = (c.streamCount[s] + 1) % static_cast<int32_t>(period);
  }
  return cycles;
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
