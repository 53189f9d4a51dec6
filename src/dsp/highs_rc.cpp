/*
 * Builds per-bin gains for an emphasis curve and for a level-detection weighting, and scales both
 * channels of a spectrum by their product. processPair has process refresh the emphasis tables,
 * rebuilds the weighting when a record is given, then multiplies. Both tables are kept with the
 * inputs they were built from, so unchanged settings cost only the multiplication. runFrameVariant
 * puts this between a forward and an inverse transform, and sets rate and order first because the
 * tables depend on them.
 */
#include "dsp/highs_rc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "dsp/aligned.h"
#include "dsp/frame_geometry.h"

namespace quillon {

namespace {

constexpr double kTau50 = 50e-6;  // corner 3183.0986 Hz
constexpr double kTau75 = 75e-6;  // corner 2122.0659 Hz
// About 18.3 us. With the 75 us zero, the boost levels off near 75 / 18.3, about 4.1 times.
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

// Loudness weighting stages as biquads at rate fs: the head shelf and the
// low-frequency high-pass, from their analogue corner, gain and Q.
struct Biquad {
  double b[3], a[3];
};

// Bilinear transform with the corner prewarped by tan, so it lands on f0 at any rate. The gain is
// 1 at DC and vh, about 1.585, at Nyquist.
Biquad headShelf(double fs) {
  const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
  const double k = std::tan(M_PI * f0 / fs);
  const double vh = std::pow(10.0, gainDb / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return {{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0},
          {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0}};
}

// The numerator is not divided by a0, so the gain at Nyquist is a0 (about 1.005 at 48 kHz); at DC
// it is 0.
Biquad bassHighPass(double fs) {
  const double f0 = 38.13547087602444, q = 0.5003270373238773;
  const double k = std::tan(M_PI * f0 / fs);
  const double a0 = 1.0 + k / q + k * k;
  return {{1.0, -2.0, 1.0}, {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0}};
}

// Evaluates the biquad at z = e^(jw), w in radians per sample; the minus signs come from the
// negative powers of z.
double magnitude(const Biquad& f, double w) {
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
  const double nr = f.b[0] + f.b[1] * c1 + f.b[2] * c2, ni = -(f.b[1] * s1 + f.b[2] * s2);
  const double dr = f.a[0] + f.a[1] * c1 + f.a[2] * c2, di = -(f.a[1] * s1 + f.a[2] * s2);
  return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

Complex divide(Complex a, Complex b) {
  double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

}  // namespace

// Tables are sized once for the largest order, 2^14 + 1 = 16,385 bins, so a later change of order
// needs no reallocation.
HighsRcFilter::HighsRcFilter(int32_t kindValue, const int32_t* settingsRecord)
    : kind(kindValue), settings(settingsRecord) {
  const size_t bins = (size_t{1} << (kMaxOrder - 1)) + 1;
  gain = static_cast<float*>(alignedAllocOrDie(sizeof(float) * bins));
  response = static_cast<float*>(alignedAllocOrDie(sizeof(float) * 2 * bins));
  phase = static_cast<float*>(alignedAllocOrDie(sizeof(float) * 2 * bins));
  weighting = static_cast<float*>(alignedAllocOrDie(sizeof(float) * bins));
  std::fill(weighting, weighting + bins, 1.0f);
  setOrder(11);
}

HighsRcFilter::~HighsRcFilter() {
  alignedFree(gain);
  alignedFree(response);
  alignedFree(phase);
  alignedFree(weighting);
}

void HighsRcFilter::process() {
  // The emphasis choice is read through the pointer on every call, so a change made by its owner
  // is noticed. kind is not compared and must stay as constructed.
  const Inputs now{amPreEmphasis,  rcMode,     nonPhaseLinear, settings ? settings[0] : -1,
                   rcMicroseconds, upperLimit, sampleRate,     sizeLog2};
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
  // An RC of 5 us has its corner at 31,831 Hz, above 0.45 x 48,000 = 21,600, so the response turns
  // flat. The early return above keeps the message from repeating while the inputs stay the same.
  if (e.zero > 0.0 && rate > 0.0 && 1.0 / (2.0 * M_PI * e.zero) > kCornerLimit * rate) {
    std::printf(
        "Highs RC filter does nothing - too low Highs RC value, getting too close to "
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
      // At 48 kHz with N = 2,048, a limit of 15,000 Hz is bin 640; later bins are all evaluated at
      // 15,000 Hz.
      const double f = std::min(double(k), limitBin) * rate / n;
      const double w = 2.0 * M_PI * f;
      h = divide({1.0, w * e.zero}, {1.0, w * e.pole});
      // Neither division can meet a zero: both the denominator and the emphasis numerator have
      // real part 1.
      if (kind == kDeemphasis) h = divide({1.0, 0.0}, h);
    }
    const double magnitude = std::hypot(h.re, h.im);
    if (k < binCount) gain[k] = static_cast<float>(magnitude);
    response[2 * k] = static_cast<float>(h.re);
    response[2 * k + 1] = static_cast<float>(h.im);
    phase[2 * k] = static_cast<float>(h.re / magnitude);
    phase[2 * k + 1] = static_cast<float>(h.im / magnitude);
  }
  // Both complex tables are filled in either case; processPair ignores this flag and applies
  // magnitudes only.
  complexResponse = nonPhaseLinear && !flat;
}

// The parameter hides the member pointer of the same name, which holds the emphasis choice
// instead.
void HighsRcFilter::buildWeighting(const LevelWeighting& settings) {
  const int32_t order = std::clamp(sizeLog2, 1, int32_t{kMaxOrder});
  if (settings == weightingSettings_ && sampleRate == weightingRate_ && order == weightingOrder_)
    return;
  weightingSettings_ = settings;
  weightingRate_ = sampleRate;
  weightingOrder_ = order;
  const int32_t n = int32_t{1} << order;
  const double fs = sampleRate;
  const Biquad head = headShelf(fs), bass = bassHighPass(fs);
  const double allowance = std::pow(10.0, -settings.loudAllowanceDb / 20.0);
  for (int32_t k = 0; k <= n / 2; ++k) {
    const double w = 2.0 * M_PI * k / n;
    const double f = k * fs / n;
    double g = 1.0;
    if (settings.ituHead) g *= magnitude(head, w);
    if (settings.ituBass) g *= magnitude(bass, w);
    // A hard-edged band, both ends included: at 48 kHz with N = 2,048 it covers bins 13 to 64. An
    // allowance of 3 dB multiplies them by about 0.71; zero or a negative value does nothing.
    if (settings.loudAllowanceDb > 0.0f && f >= 300.0 && f <= 1500.0) g *= allowance;
    weighting[k] = static_cast<float>(g);
  }
}

void HighsRcFilter::processPair(float* spectrum, const LevelWeighting* record) {
  process();
  if (record && sampleRate > 0.0f) buildWeighting(*record);
  // Weights built for another order would sit at the wrong frequencies, so they are left out until
  // a record rebuilds them. The initial order of -1 never matches.
  const bool weighted = weightingOrder_ == std::clamp(sizeLog2, 1, int32_t{kMaxOrder});
  for (int32_t k = 0; k <= binCount; ++k) {
    // process stores no gain for the Nyquist bin, so its magnitude is taken from the complex
    // response.
    float g = k < binCount ? gain[k] : std::hypot(response[2 * k], response[2 * k + 1]);
    if (weighted) g *= weighting[k];
    // Four floats per bin, re and im of two channels; one real factor leaves their phases
    // unchanged.
    for (int32_t j = 0; j < 4; ++j) spectrum[4 * k + j] *= g;
  }
}

void runFrameVariant(HighsRcFilter* block, const FftWorkspace* ws, const FrameGeometry* geometry,
                     float* spectrum, const float* in, float* out, int32_t n,
                     const LevelWeighting* record) {
  FftBlock::bindWorkspace(block, ws);
  block->sampleRate = geometry->sampleRate;
  block->setOrder(geometry->order);
  // On a size mismatch or an order beyond the tables, spectrum and out stay untouched, though the
  // block already has the new rate and order.
  if (n != block->blockSize || geometry->order > HighsRcFilter::kMaxOrder) return;
  block->forwardStereo(spectrum, geometry->order, in);
  block->processPair(spectrum, record);
  block->inverseStereo(spectrum, geometry->order, out);
}

// The constructor allocates the tables, so the owner must run the destructor before releasing the
// storage.
HighsRcFilter* initOverlapBlock(void* block, int32_t kind, const int32_t* settings) {
  return new (block) HighsRcFilter(kind, settings);
}

void setOverlapBlockOrder(HighsRcFilter* block, int32_t order) { block->setOrder(order); }

}  // namespace quillon
