#pragma once

#include <cmath>
#include <cstdint>

namespace quillon {

// Stereo decoder of an FM composite input: a phase-locked loop on the 19 kHz
// pilot regenerates the 38 kHz subcarrier, which demodulates the difference
// signal. The loop state lives as long as the instance and is never reset on
// a setting change, so the lock holds across chunks.
enum : int32_t { kFmLoopHistory = 512 };

struct FmLoopState {
  double inPhaseHistory[kFmLoopHistory];
  double quadratureHistory[kFmLoopHistory];
  double inPhaseSum;
  double quadratureSum;
  double pilotPhase;           // cycles
  double frequencyCorrection;  // smoothed phase error
  int32_t historyIndex;

  // The start-up state: in-phase history 1024.0, everything else 0. The sums
  // start at 0, so the in-phase sum runs 524,288 below its window's total.
  void reset();
};

// Decoder output: stereo (0 or less), the difference signal (1), or the
// difference demodulated in quadrature (2 or more).
inline int32_t fmMonitorKind(int32_t setting) { return setting <= 0 ? 0 : (setting == 1 ? 1 : 2); }

// One loop step on the pilot-filtered sample p; returns the new pilot phase
// and leaves the subcarrier phase (cycles, 0..1) in *subcarrier.
// `lookahead` is the pilot filter's delay plus the user's correction.
inline void fmLoopStep(FmLoopState& s, float p, double inc0, float lookahead, float* subcarrier) {
  double phi = s.pilotPhase + inc0;
  if (phi >= 1.0) phi -= 1.0;
  const double twoPi = static_cast<double>(6.2831854820251465f);
  const double sn = std::sin(twoPi * phi), cs = std::cos(twoPi * phi);
  const double inPhase = sn * p, quadrature = cs * p;
  const int32_t k = s.historyIndex;
  s.inPhaseSum += inPhase - s.inPhaseHistory[k];
  s.quadratureSum += quadrature - s.quadratureHistory[k];
  s.inPhaseHistory[k] = inPhase;
  s.quadratureHistory[k] = quadrature;
  s.historyIndex = (k + 1) & (kFmLoopHistory - 1);
  const double q = s.quadratureSum, i = s.inPhaseSum;
  const double e = (q / 16384.0) / (1.0 + std::sqrt(q * q + i * i));
  s.frequencyCorrection = e * 1e-5 + s.frequencyCorrection * 0.99999;
  s.pilotPhase = phi + e;
  const float cp = static_cast<float>(s.pilotPhase + static_cast<double>(lookahead) *
                                                         (inc0 + s.frequencyCorrection));
  *subcarrier = std::fmod(cp, 1.0f);
}

// Decodes n composite samples. Filter is any block with
// `float processSample(float)`: the pilot band-pass, and the two low-passes
// for the sum and the demodulated difference (equal delays). `filterDelay`
// is the pilot filter's delay in samples. Writes left and right (equal in
// the monitor modes).
template <class Filter>
void decodeFmComposite(FmLoopState& s, Filter& pilot, Filter& sum, Filter& difference,
                       int32_t filterDelay, float pilotOffset, int32_t monitorSetting,
                       const float* x, int32_t n, float rate, float* left, float* right) {
  const double inc0 = 19000.0 / static_cast<double>(rate);
  const float lookahead = static_cast<float>(static_cast<float>(filterDelay) + pilotOffset);
  const int32_t kind = fmMonitorKind(monitorSetting);
  const float quarter = kind == 2 ? 1.5707963705062866f : 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    float fr;
    fmLoopStep(s, pilot.processSample(x[i]), inc0, lookahead, &fr);
    if (kind == 0) {
      const float c38 = std::sin(fr * 12.566370964050293f);
      const float m = sum.processSample(x[i]);
      const float s38 = difference.processSample(c38 * x[i]);
      left[i] = m + 2.0f * s38;
      right[i] = m - 2.0f * s38;
    } else {
      const float c38 = std::sin(fr * 12.566370964050293f + quarter);
      const float out = 2.0f * difference.processSample(c38 * x[i]);
      left[i] = out;
      right[i] = out;
    }
  }
}

}  // namespace quillon
