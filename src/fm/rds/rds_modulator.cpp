#include "fm/rds/rds_modulator.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "dsp/turn_sine.h"
#include "fm/rds/rds_encoder.h"

namespace quillon {

namespace {

// One period of the biphase symbol's sine over the bit, at count k of P.
float symbolShapeAt(int32_t k, int32_t period) {
  double s, c;
  sinCosTurns(static_cast<double>(k) / static_cast<double>(period > 0 ? period : 1), &s, &c);
  return static_cast<float>(s);
}

// The streams' biphase envelopes of one sample: amplitude x sin(2 pi count
// / P) over the bit, each count advanced.
void envelopes(RdsModulator& m, CarrierSample* out) {
  CarrierClock& c = m.clock;
  const bool table = c.symbolPeriod <= CarrierClock::kMaxSymbolTable;
  for (int32_t s = 0; s < 4; ++s) {
    const int32_t k = c.streamCount[s];
    // Past the nominal period (the bit is 16 pilot cycles, P is rounded)
    // the symbol has ended: hold 0 until the next bit starts.
    if (k >= c.symbolPeriod) {
      out->envelope[s] = 0.0f;
      continue;
    }
    const float shape = table ? c.symbolShape[k] : symbolShapeAt(k, c.symbolPeriod);
    out->envelope[s] = c.streamAmplitude[s] * shape;
    c.streamCount[s] = k + 1;
  }
}

}  // namespace

void initCarrierClock(CarrierClock& c, float rate) {
  c.phase = 0.0;
  c.increment = 19000.0 / static_cast<double>(rate);
  c.offset = 0.0f;
  for (int32_t s = 0; s < 4; ++s) {
    c.streamCount[s] = 0;
    c.streamAmplitude[s] = 1.0f;
  }
  c.symbolPeriod = static_cast<int32_t>(std::lround(16.0 * static_cast<double>(rate) / 19000.0));
  for (int32_t k = 0; k < CarrierClock::kMaxSymbolTable; ++k)
    c.symbolShape[k] = k < c.symbolPeriod ? symbolShapeAt(k, c.symbolPeriod) : 0.0f;
}

RdsModulator::RdsModulator() {
  initCarrierClock(clock, 192000.0f);
  for (int32_t& c : coded_) c = 0;
  table = static_cast<TableEntry*>(std::calloc(kMaxTable, sizeof(TableEntry)));
  if (!table) throw std::bad_alloc();
}

void RdsModulator::buildTable(float rate) {
  tableLength = 0;
  tablePosition = 0;
  const double r = static_cast<double>(rate);
  if (!(r > 0.0) || r != std::floor(r) || r > 2147483647.0 / 4.0) return;
  // Four pilot periods (the RDS2 carriers turn by quarters of the pilot
  // angle) are L samples when L x 19,000 is a multiple of 4 x rate.
  const int64_t samples = 4 * static_cast<int64_t>(r);
  int64_t a = samples, b = 19000;
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  const int64_t length = samples / a;
  if (length > kMaxTable) return;
  int64_t previous = 0;
  for (int64_t k = 0; k < length; ++k) {
    // Pilot cycles after k + 1 steps, as a fraction of the sample rate:
    // exact in integers.
    const int64_t numerator = ((k + 1) * 19000) % samples;
    const int64_t whole = ((k + 1) * 19000) / static_cast<int64_t>(r);
    TableEntry& e = table[k];
    e.cycles = static_cast<int32_t>(whole - previous);
    previous = whole;
    e.phase = static_cast<double>(numerator) / r;
    // Each carrier is a whole number of quarters of the pilot angle a (pilot
    // 4, subcarrier 8, RDS 12, RDS2 14, 15 and 16): its turns are exact
    // fractions of the cycle.
    double carriers[6][2];
    const int32_t quarters[6] = {4, 8, 12, 14, 15, 16};
    for (int32_t q = 0; q < 6; ++q) {
      const int64_t turns = (numerator * quarters[q]) % samples;
      sinCosTurns(static_cast<double>(turns) / static_cast<double>(samples), &carriers[q][0],
                  &carriers[q][1]);
    }
    e.pilot = static_cast<float>(carriers[0][0]);
    e.subSin = static_cast<float>(carriers[1][0]);
    e.subCos = static_cast<float>(carriers[1][1]);
    e.rds = static_cast<float>(carriers[2][0]);
    for (int32_t i = 0; i < 3; ++i) e.rds2[i] = static_cast<float>(carriers[3 + i][0]);
  }
  tableLength = static_cast<int32_t>(length);
}

void RdsModulator::allocateRing() {
  if (ring) return;
  ring = static_cast<float*>(
      std::calloc(static_cast<size_t>(kRdsRingSamples) * kRdsRingValues, sizeof(float)));
  if (!ring) throw std::bad_alloc();
}

RdsModulator::~RdsModulator() {
  std::free(ring);
  std::free(table);
}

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

int32_t stepLiveCarrier(RdsModulator& m, bool rdsOn, CarrierSample* out, bool takeBits) {
  CarrierClock& c = m.clock;
  const double before = c.phase;
  c.phase += c.increment;
  const int32_t cycles =
      static_cast<int32_t>(std::floor(c.phase)) - static_cast<int32_t>(std::floor(before));
  if (c.phase >= 4.0) c.phase -= 4.0;
  if (cycles > 0 && takeBits) m.step(cycles);
  // Every carrier is a whole multiple of a quarter of the pilot angle a
  // (pilot 4, subcarrier 8, RDS 12, RDS2 14, 15 and 16 quarters): one sine
  // and cosine, then products of unit phasors.
  double s1, c1;
  sinCosTurns(c.phase / 4.0, &s1, &c1);  // a / 4 (the phase counts pilot cycles)
  auto mul = [](double ar, double ai, double br, double bi, double* r, double* i) {
    *r = ar * br - ai * bi;
    *i = ar * bi + ai * br;
  };
  double r2, i2, r4, i4, r8, i8;
  mul(c1, s1, c1, s1, &r2, &i2);
  mul(r2, i2, r2, i2, &r4, &i4);  // a
  mul(r4, i4, r4, i4, &r8, &i8);  // 2a
  out->pilot = static_cast<float>(i4);
  out->subSin = static_cast<float>(i8);
  out->subCos = static_cast<float>(r8);
  if (!rdsOn) {
    out->rds = 0.0f;
    for (float& v : out->rds2) v = 0.0f;
    for (float& v : out->envelope) v = 0.0f;
    return cycles;
  }
  double r12, i12, r14, i14, r15, i15, r16, i16;
  mul(r8, i8, r4, i4, &r12, &i12);    // 3a
  mul(r12, i12, r2, i2, &r14, &i14);  // 3.5a
  mul(r14, i14, c1, s1, &r15, &i15);  // 3.75a
  mul(r8, i8, r8, i8, &r16, &i16);    // 4a
  if (c.offset != 0.0f) {
    // The RDS carriers' phase offset turns each of them.
    double so, co;
    sinCosTurns(static_cast<double>(c.offset) / 6.283185307179586, &so, &co);
    out->rds = static_cast<float>(so * r12 + co * i12);
    out->rds2[0] = static_cast<float>(so * r14 + co * i14);
    out->rds2[1] = static_cast<float>(so * r15 + co * i15);
    out->rds2[2] = static_cast<float>(so * r16 + co * i16);
  } else {
    out->rds = static_cast<float>(i12);
    out->rds2[0] = static_cast<float>(i14);
    out->rds2[1] = static_cast<float>(i15);
    out->rds2[2] = static_cast<float>(i16);
  }
  envelopes(m, out);
  return cycles;
}

int32_t stepTableCarrier(RdsModulator& m, bool rdsOn, CarrierSample* out, bool takeBits) {
  CarrierClock& c = m.clock;
  const RdsModulator::TableEntry& e = m.table[m.tablePosition];
  m.tablePosition = m.tablePosition + 1 == m.tableLength ? 0 : m.tablePosition + 1;
  c.phase = e.phase;
  if (e.cycles > 0 && takeBits) m.step(e.cycles);
  out->pilot = e.pilot;
  out->subSin = e.subSin;
  out->subCos = e.subCos;
  if (!rdsOn) {
    out->rds = 0.0f;
    for (float& v : out->rds2) v = 0.0f;
    for (float& v : out->envelope) v = 0.0f;
    return e.cycles;
  }
  out->rds = e.rds;
  for (int32_t i = 0; i < 3; ++i) out->rds2[i] = e.rds2[i];
  envelopes(m, out);
  return e.cycles;
}

}  // namespace quillon
