#include "dsp/highs_rc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "dsp/aligned.h"

namespace {

constexpr double kTau50 = 50e-6;  // corner 3183.0986 Hz
constexpr double kTau75 = 75e-6;  // corner 2122.0659 Hz
constexpr double kAmPole = 1.0 / (2.0 * M_PI * 8700.0);
// A corner above this share of the rate leaves nothing to filter below Nyquist.
constexpr double kCornerLimit = 0.45;

struct Emphasis {
  double zero;  // time constant of the zero, s; 0: flat
  double pole;  // time constant of the pole, s; 0: none
};

struct Complex {
  double re, im;
};

Complex divide(Complex a, Complex b) {
  double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

}  // namespace

HighsRcFilter::HighsRcFilter(int32_t kindValue, const int32_t* settingsRecord)
    : kind(kindValue), settings(settingsRecord) {
  const size_t bins = (size_t{1} << (kMaxOrder - 1)) + 1;
  gain = static_cast<float*>(alignedAllocOrDie(sizeof(float) * bins));
  response = static_cast<float*>(alignedAllocOrDie(sizeof(float) * 2 * bins));
  phase = static_cast<float*>(alignedAllocOrDie(sizeof(float) * 2 * bins));
  setOrder(11);
}

HighsRcFilter::~HighsRcFilter() {
  alignedFree(gain);
  alignedFree(response);
  alignedFree(phase);
}

void HighsRcFilter::process() {
  const Inputs now{amPreEmphasis, rcMode,         nonPhaseLinear, settings ? settings[0] : -1,
                   rcMicroseconds, upperLimit,    sampleRate,     sizeLog2};
  if (valid_ && now == last_) return;
  last_ = now;
  valid_ = true;
  const int32_t order = std::clamp(sizeLog2, 1, int32_t{kMaxOrder});
  const int32_t n = int32_t{1} << order;
  binCount = n / 2;

  Emphasis e{0.0, 0.0};
  if (amPreEmphasis)
    e = {kTau75, kAmPole};
  else if (rcMode)
    e.zero = rcMicroseconds > 0.0f ? rcMicroseconds * 1e-6 : 0.0;
  else if (settings && (settings[0] == 0 || settings[0] == 1))
    e.zero = settings[0] == 0 ? kTau50 : kTau75;

  const double rate = sampleRate;
  if (e.zero > 0.0 && rate > 0.0 && 1.0 / (2.0 * M_PI * e.zero) > kCornerLimit * rate) {
    std::printf("Highs RC filter does nothing - too low Highs RC value, getting too close to "
                "Nyquist (cutoff frequency %.0f, sample rate %.0f).\n",
                1.0 / (2.0 * M_PI * e.zero), rate);
    e = {0.0, 0.0};
  }
  const bool flat = e.zero <= 0.0 || rate <= 0.0;
  // Bin k at f = k rate / N; above the upper limit every bin holds the value
  // at the limit (linear between its two neighbouring bins).
  const double limitBin = upperLimit >= 0.0f && rate > 0.0 ? upperLimit * n / rate : 1e30;
  for (int32_t k = 0; k <= binCount; ++k) {
    Complex h{1.0, 0.0};
    if (!flat) {
      const double f = std::min(double(k), limitBin) * rate / n;
      const double w = 2.0 * M_PI * f;
      h = divide({1.0, w * e.zero}, {1.0, w * e.pole});
      if (kind == kDeemphasis) h = divide({1.0, 0.0}, h);
    }
    const double magnitude = std::hypot(h.re, h.im);
    if (k < binCount) gain[k] = static_cast<float>(magnitude);
    response[2 * k] = static_cast<float>(h.re);
    response[2 * k + 1] = static_cast<float>(h.im);
    phase[2 * k] = static_cast<float>(h.re / magnitude);
    phase[2 * k + 1] = static_cast<float>(h.im / magnitude);
  }
  complexResponse = nonPhaseLinear && !flat;
}

HighsRcFilter* initOverlapBlock(void* block, int32_t kind, const int32_t* settings) {
  return new (block) HighsRcFilter(kind, settings);
}

void setOverlapBlockOrder(HighsRcFilter* block, int32_t order) { block->setOrder(order); }
