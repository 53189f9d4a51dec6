#include "fm/rds/rds_modulator.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "fm/rds/rds_encoder.h"

namespace quillon {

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

RdsModulator::RdsModulator() {
  initCarrierClock(clock, 192000.0f);
  for (int32_t& c : coded_) c = 0;
}

void RdsModulator::allocateRing() {
  if (ring) return;
  ring = static_cast<float*>(std::calloc(static_cast<size_t>(kRdsRingSamples) * kRdsRingValues,
                                         sizeof(float)));
  if (!ring) throw std::bad_alloc();
}

RdsModulator::~RdsModulator() { std::free(ring); }

int32_t RdsModulator::step(int32_t n) {
  // Pilot cycle of the bit at which each stream takes its next bit.
  static constexpr int32_t kStreamAt[4] = {16, 8, 4, 12};
  for (int32_t i = 0; i < n; ++i) {
    bitCycle_ = bitCycle_ == 15 ? 0 : bitCycle_ + 1;
    ++pilotCycles;
    const int32_t cycle = bitCycle_ == 0 ? 16 : bitCycle_;
    if ((cycle & 3) != 0) continue;
    for (int32_t s = 0; s < 4; ++s) {
      if (kStreamAt[s] != cycle) continue;
      const int32_t d = encoder ? encoder->nextBit(s) & 1 : 0;
      coded_[s] ^= d;
      clock.streamAmplitude[s] = coded_[s] ? 1.0f : -1.0f;
      clock.streamCount[s] = 0;
    }
  }
  return clock.streamAmplitude[0] > 0.0f ? 1 : -1;
}

int32_t stepLiveCarrier(RdsModulator& m, bool rdsOn, CarrierSample* out) {
  CarrierClock& c = m.clock;
  const double before = c.phase;
  c.phase += c.increment;
  const int32_t cycles =
      static_cast<int32_t>(std::floor(c.phase)) - static_cast<int32_t>(std::floor(before));
  if (c.phase >= 4.0) c.phase -= 4.0;
  if (cycles > 0) m.step(cycles);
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
    const int32_t k = c.streamCount[s];
    // Past the nominal period (the bit is 16 pilot cycles, P is rounded)
    // the symbol has ended: hold 0 until the next bit starts.
    out->envelope[s] =
        k < c.symbolPeriod
            ? c.streamAmplitude[s] * static_cast<float>(std::sin(6.283185307179586 * k / period))
            : 0.0f;
    if (k < c.symbolPeriod) c.streamCount[s] = k + 1;
  }
  return cycles;
}

}  // namespace quillon
