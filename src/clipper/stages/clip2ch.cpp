#include "clipper/stages/clip2ch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "blocks/common/block_common.h"
#include "blocks/composite_filter.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_quarter.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric_lanes.h"
#include "runtime/process_flags.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillon {

float* clipStageFloats(size_t count, const char* what) {
  // calloc: the fresh pages of a large buffer are not written, so a stage
  // that never runs keeps them untouched.
  return static_cast<float*>(alignedZeroedAllocOrDie(count * sizeof(float), what));
}

namespace {

// The pilot-band taper on both spectra: bins [lo, hi) fall linearly,
// floats [zeroFrom, zeroTo] are cleared (nothing when zeroFrom > zeroTo).
void taperPilotBand(float* const* spectra, int32_t lo, int32_t hi, int32_t lastBin,
                    int32_t zeroFrom, int32_t zeroTo) {
  if (lo < hi) {
    const float step = 1.0f / float(2 * hi - 2 * lo + 1);
    for (int32_t b = lo; b < hi && b <= lastBin; ++b) {
      const float f = step * float(2 * hi - 2 * b);
      for (int32_t c = 0; c < 2; ++c) {
        spectra[c][2 * b] *= f;
        spectra[c][2 * b + 1] *= f;
      }
    }
  }
  if (zeroFrom <= zeroTo)
    for (int32_t c = 0; c < 2; ++c) std::fill(spectra[c] + zeroFrom, spectra[c] + zeroTo + 1, 0.0f);
}

// forwardSpectrum for a caller that reads bins 0..N/8 alone (a resampling to
// a quarter of the rate or below): those bins and the Nyquist slot get the
// full transform's bits, the other bins are left undefined.
void forwardLowQuarterSpectrum(int32_t order, const float* in, float* spectrum, float* work) {
  forwardSpectrum(order, in, spectrum, work, realFftForwardLowQuarter);
}

// inverseSpectrum of a spectrum that is +0 from bin N/8+1 up to its Nyquist
// slot [N] (a resampling from a quarter of the rate or below), with the full
// transform's bits.
void inverseLowQuarterSpectrum(int32_t order, float* spectrum, float* out, float* work) {
  inverseSpectrum(order, spectrum, out, work, realFftBackwardLowQuarter);
}

int32_t modeIndex(int32_t mode) {
  return mode == Clip2Ch::kFirstHalf ? 0 : mode == Clip2Ch::kSecondHalf ? 1 : 2;
}

}  // namespace

Clip2Ch::Clip2Ch() {
  workFirst_ = clipStageFloats(kFftWorkBytes / sizeof(float), "clip2ch fft work");
  workSecond_ = clipStageFloats(kFftWorkBytes / sizeof(float), "clip2ch fft work");
  for (float*& a : up4_) a = clipStageFloats(2 * kUp4Floats, "clip2ch spectrum");
  upMono_ = clipStageFloats(2 * kUpMonoFloats, "clip2ch spectrum");
  for (auto& half : down_)
    for (float*& a : half) a = clipStageFloats(kDownFloats, "clip2ch spectrum");
  for (float*& w : workSignals) w = clipStageFloats(4 * kMaxFrame + 32, "clip2ch work signal");
  oversampledSignal = clipStageFloats(16 * kMaxFrame + 32, "clip2ch oversampled signal");
  correctionArray = clipStageFloats(16 * kMaxFrame + 32, "clip2ch correction");
  for (float*& c : demodCorrection) c = clipStageFloats(4 * kMaxFrame + 32, "clip2ch correction");
  setGeometry(kMaxOrder, 48000.0f);
}

Clip2Ch::~Clip2Ch() {
  alignedFree(workFirst_);
  alignedFree(workSecond_);
  for (float* a : up4_) alignedFree(a);
  alignedFree(upMono_);
  for (auto& half : down_)
    for (float* a : half) alignedFree(a);
  for (float* w : workSignals) alignedFree(w);
  alignedFree(oversampledSignal);
  alignedFree(correctionArray);
  for (float* c : demodCorrection) alignedFree(c);
}

void Clip2Ch::setGeometry(int32_t frameOrder, float rate) {
  order_ = std::clamp(frameOrder, int32_t{kMinOrder}, int32_t{kMaxOrder});
  n_ = 1 << order_;
  rate_ = rate;
}

void Clip2Ch::upsample4Stereo(int32_t mode, const float* in0, const float* in1, float* out0,
                              float* out1) {
  const int32_t k = modeIndex(mode);
  const bool whole = k == 2;
  const int32_t m = whole ? n_ : n_ / 2;
  const int32_t fo = whole ? order_ : order_ - 1;
  const int32_t from = k == 1 ? n_ / 2 : 0;
  const int32_t to = k == 1 ? 2 * n_ : 0;
  float* work = fftWork(mode);
  float* spectra[2] = {up4_[0] + (k == 1 ? kUp4Floats : 0), up4_[1] + (k == 1 ? kUp4Floats : 0)};
  const float* in[2] = {in0 + from, in1 + from};
  float* out[2] = {out0 + to, out1 + to};
  for (int32_t c = 0; c < 2; ++c) forwardSpectrum(fo, in[c], spectra[c], work);
  if (up4Whole_ != whole) {
    up4Whole_ = whole;
    for (auto& band : up4Band_) band[1] = 0;
  }
  if (up4Band_[k][0] != m + 2 || up4Band_[k][1] != 4 * m + 1) {
    up4Band_[k][0] = m + 2;
    up4Band_[k][1] = 4 * m + 1;
    for (float* s : spectra) std::fill(s + m + 2, s + 4 * m + 2, 0.0f);
  }
  // Bins m/2+1 up are +0: a quarter of the 4m-point spectrum is used.
  for (int32_t c = 0; c < 2; ++c) inverseLowQuarterSpectrum(fo + 2, spectra[c], out[c], work);
}

void Clip2Ch::upsampleMono(int32_t mode, const float* in, float* out, int32_t factor,
                           int32_t slot) {
  const int32_t k = modeIndex(mode);
  const bool whole = k == 2;
  slot = slot ? 1 : 0;
  const int32_t shift = factor / 8;
  const int32_t x = 4 << shift;
  const int32_t fo = whole ? order_ + 2 : order_ + 1;
  const int32_t len = 1 << fo;
  const int32_t big = len * x / 4;
  float* work = fftWork(mode);
  float* spectrum = upMono_ + (k == 1 ? kUpMonoFloats : 0);
  const int32_t at = k == 1 ? 2 * n_ : 0;
  forwardSpectrum(fo, in + at, spectrum, work);
  // Both slots share the spectrum areas: a switch between whole-frame and
  // half use by either invalidates the zero bands of both.
  if (upMonoWhole_[slot] != whole) {
    upMonoWhole_[slot] = whole;
    for (auto& slotBands : upMonoBand_)
      for (auto& band : slotBands) band[1] = 0;
  }
  int32_t* band = upMonoBand_[slot][k];
  if (band[0] != len + 2 || band[1] != big + 1) {
    band[0] = len + 2;
    band[1] = big + 1;
    std::fill(spectrum + len + 2, spectrum + big + 2, 0.0f);
  }
  // To 16x the spectrum is +0 from bin len/2+1 up, a quarter of it used.
  float* to = out + (k == 1 ? n_ * x / 2 : 0);
  if (x == 16)
    inverseLowQuarterSpectrum(fo + shift, spectrum, to, work);
  else
    inverseSpectrum(fo + shift, spectrum, to, work);
}

void Clip2Ch::downsampleMono(int32_t mode, const float* in, float* out, int32_t factor) {
  const bool first = mode == kFirstHalf;
  const int32_t shift = factor / 8;
  const int32_t x = 4 << shift;
  const int32_t big = n_ * x / 2;
  float* work = fftWork(first ? kFirstHalf : kSecondHalf);
  float* spectrum = down_[first ? 0 : 1][0];
  // The 4x inverse reads bins 0..n of the X-rate spectrum: from 16x a
  // quarter of it.
  const float* from = in + (first ? 0 : big);
  if (x == 16)
    forwardLowQuarterSpectrum(order_ + 1 + shift, from, spectrum, work);
  else
    forwardSpectrum(order_ + 1 + shift, from, spectrum, work);
  inverseSpectrum(order_ + 1, spectrum, out + (first ? 0 : 2 * n_), work);
}

void Clip2Ch::taperBins(float rate, int32_t n, int32_t* lo, int32_t* hi) {
  const float k = rate < 1.0f ? 1.0f : rate;
  *hi = int32_t(18700.0f / k * float(n)) / 2;
  *lo = int32_t(17500.0f / k * float(n)) / 2;
}

void Clip2Ch::downsample4Stereo(int32_t mode, const float* const* inPair, float* out0,
                                float* out1) {
  const bool first = mode == kFirstHalf;
  const int32_t n = n_;
  int32_t lo = 0, hi = 0;
  taperBins(rate_, n, &lo, &hi);
  float* work = fftWork(first ? kFirstHalf : kSecondHalf);
  float** spectra = down_[first ? 0 : 1];
  const int32_t at = first ? 0 : 2 * n;
  // The frame-rate inverse reads bins 0..n/4 of the 4x spectrum, a quarter
  // (the taper touches bins above it only where hi passes n/4, and nothing
  // reads them after).
  for (int32_t c = 0; c < 2; ++c)
    forwardLowQuarterSpectrum(order_ + 1, inPair[c] + at, spectra[c], work);
  taperPilotBand(spectra, lo, hi, n, 2 * hi, n / 2);
  float* out[2] = {out0 + (first ? 0 : n / 2), out1 + (first ? 0 : n / 2)};
  for (int32_t c = 0; c < 2; ++c) inverseSpectrum(order_ - 1, spectra[c], out[c], work);
}

void Clip2Ch::encodeHalf(int32_t half, float* const* pair, CompositeFilter& composite,
                         bool compositeFlag) {
  upsample4Stereo(half, pair[0], pair[1], workSignals[0], workSignals[1]);
  composite.process(half, workSignals[0], workSignals[1], n_, compositeFlag);
}

void Clip2Ch::decodeHalf(int32_t half, float* const* pair, CompositeFilter& composite) {
  composite.decode(half, workSignals[0], workSignals[1], asymmetryMaxLevel, n_, false, false);
  const float* work[2] = {workSignals[0], workSignals[1]};
  downsample4Stereo(half, work, pair[0], pair[1]);
}

namespace {

// The clip law of a pass: reflect while the switch is on, else the hard
// clip with excess on pass 1 and the smart-reflected clip later.
void passLaw(float* signal, float* correction, const float* levels, int32_t start, int32_t end,
             int32_t factor, float scale, uint8_t reflectSwitch, float reflectFactor,
             int32_t passNumber, float smartReflectBase) {
  const float r = std::min(smartReflectBase + 0.5f, 0.875f);
  if (clip_laws::vectorForms()) {
    const int32_t shift = clip_laws::shiftOf(factor);
    if (reflectSwitch) {
      clip_laws::reflectVec(signal, levels, start, end, factor, shift, scale, reflectFactor);
    } else if (passNumber == 1) {
      clip_laws::hardExcessVec(signal, correction, levels, start, end, factor, shift, scale);
    } else {
      clip_laws::smartReflectedVec(signal, correction, levels, start, end, factor, shift, scale, r);
    }
    return;
  }
  if (reflectSwitch) {
    clip_laws::reflect(signal, levels, start, end, factor, scale, reflectFactor);
  } else if (passNumber == 1) {
    clip_laws::hardExcess(signal, correction, levels, start, end, factor, scale);
  } else {
    clip_laws::smartReflected(signal, correction, levels, start, end, factor, scale, r);
  }
}

// The hard clip at X (4 or 16) in the form the switch selects.
void hardLaw(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
             float scale) {
  if (clip_laws::vectorForms()) {
    clip_laws::hardVec(signal, levels, start, end, factor, clip_laws::shiftOf(factor), scale);
  } else {
    clip_laws::hard(signal, levels, start, end, factor, scale);
  }
}

}  // namespace

void Clip2Ch::clipPass(int32_t factor, int32_t half, float* const* pair, const float* levels,
                       float levelScale, float smartReflectBase, float reflectFactor,
                       int32_t passNumber, CompositeFilter& composite, bool compositeFlag,
                       bool stop) {
  half = half == kFirstHalf ? kFirstHalf : kSecondHalf;
  const int32_t n = n_;
  float* w0 = workSignals[0];
  float* w1 = workSignals[1];
  encodeHalf(half, pair, composite, compositeFlag);
  upsampleMono(half, w0, oversampledSignal, factor, factor == 16 ? 0 : 1);
  const int32_t start = half == kFirstHalf ? 0 : n / 2;
  const int32_t end = half == kFirstHalf ? n / 2 : n;
  passLaw(oversampledSignal, correctionArray, levels, start, end, factor, levelScale / 2.0f,
          reflectSwitch, reflectFactor, passNumber, smartReflectBase);
  if (factor == 16 && kelvo != nullptr && kelvoPlan.active)
    kelvo->run(half, oversampledSignal, n, levels, kelvoPlan);
  downsampleMono(half, oversampledSignal, w0, factor);
  composite.decode(half, w0, w1, asymmetryMaxLevel, n, false, false);
  if (stop) return;
  if (factor == 16 && demodulatedPeaks)
    clipDemodulated(half, levels, levelScale * demodulatedPeakLimit, smartReflectBase, passNumber);
  const float* work[2] = {w0, w1};
  downsample4Stereo(half, work, pair[0], pair[1]);
}

void Clip2Ch::clipDemodulated(int32_t half, const float* levels, float scale,
                              float smartReflectBase, int32_t passNumber) {
  const int32_t n = n_;
  int32_t lo = 0, hi = 0;
  taperBins(rate_, n, &lo, &hi);
  const bool first = half == kFirstHalf;
  float* work = fftWork(half);
  float** spectra = down_[first ? 0 : 1];
  const int32_t at = first ? 0 : 2 * n;
  // Bins hi up are cleared: where they start within the lowest quarter
  // (rates from about 37.4 kHz up), the transforms of the quarter serve.
  const bool quarter = hi <= n / 4;
  for (int32_t c = 0; c < 2; ++c) {
    if (quarter)
      forwardLowQuarterSpectrum(order_ + 1, workSignals[c] + at, spectra[c], work);
    else
      forwardSpectrum(order_ + 1, workSignals[c] + at, spectra[c], work);
  }
  taperPilotBand(spectra, lo, hi, n, 2 * hi, 2 * n);
  for (int32_t c = 0; c < 2; ++c) {
    if (quarter)
      inverseLowQuarterSpectrum(order_ + 1, spectra[c], workSignals[c] + at, work);
    else
      inverseSpectrum(order_ + 1, spectra[c], workSignals[c] + at, work);
  }
  const int32_t start = first ? 0 : n / 2;
  const int32_t end = first ? n / 2 : n;
  for (int32_t c = 0; c < 2; ++c)
    passLaw(workSignals[c], demodCorrection[c], levels, start, end, 4, scale, 0, 1.0f, passNumber,
            smartReflectBase);
}

void Clip2Ch::processX4(int32_t half, float* const* pair, const float* levels, int32_t passNumber,
                        bool compositeFlag, float levelScale, float smartReflectBase,
                        float reflectFactor, CompositeFilter& composite) {
  half = half == kFirstHalf ? kFirstHalf : kSecondHalf;
  encodeHalf(half, pair, composite, compositeFlag);
  const int32_t start = half == kFirstHalf ? 0 : n_ / 2;
  const int32_t end = half == kFirstHalf ? n_ / 2 : n_;
  passLaw(workSignals[0], correctionArray, levels, start, end, 4, levelScale / 2.0f, reflectSwitch,
          reflectFactor, passNumber, smartReflectBase);
  decodeHalf(half, pair, composite);
}

void Clip2Ch::processHardX4(int32_t half, float* const* pair, const float* levels, float levelScale,
                            CompositeFilter& composite) {
  half = half == kFirstHalf ? kFirstHalf : kSecondHalf;
  encodeHalf(half, pair, composite, false);
  const int32_t start = half == kFirstHalf ? 0 : n_ / 2;
  const int32_t end = half == kFirstHalf ? n_ / 2 : n_;
  hardLaw(workSignals[0], levels, start, end, 4, levelScale / 2.0f);
  decodeHalf(half, pair, composite);
}

void Clip2Ch::processHardX16(int32_t half, float* const* pair, const float* levels,
                             bool compositeFlag, float levelScale, CompositeFilter& composite) {
  half = half == kFirstHalf ? kFirstHalf : kSecondHalf;
  encodeHalf(half, pair, composite, compositeFlag);
  upsampleMono(half, workSignals[0], oversampledSignal, 16, 0);
  const int32_t start = half == kFirstHalf ? 0 : n_ / 2;
  const int32_t end = half == kFirstHalf ? n_ / 2 : n_;
  hardLaw(oversampledSignal, levels, start, end, 16, levelScale / 2.0f);
  downsampleMono(half, oversampledSignal, workSignals[0], 16);
  decodeHalf(half, pair, composite);
}

void Clip2Ch::processX16(int32_t half, float* const* pair, const float* levels, float levelScale,
                         float smartReflectBase, float reflectFactor, int32_t passNumber,
                         CompositeFilter& composite, bool compositeFlag, bool stop) {
  clipPass(16, half, pair, levels, levelScale, smartReflectBase, reflectFactor, passNumber,
           composite, compositeFlag, stop);
}

void Clip2Ch::processX8(int32_t half, float* const* pair, const float* levels, float levelScale,
                        float smartReflectBase, float reflectFactor, int32_t passNumber,
                        CompositeFilter& composite, bool compositeFlag, bool stop) {
  clipPass(8, half, pair, levels, levelScale, smartReflectBase, reflectFactor, passNumber,
           composite, compositeFlag, stop);
}

namespace clip_laws {

namespace {

std::atomic<bool> notice{false};

}  // namespace

void hard(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
          float scale) {
  for (int32_t s = start; s < end; ++s) {
    const float level = levels[s] * scale;
    float* v = signal + int64_t{factor} * s;
    for (int32_t j = 0; j < factor; ++j) v[j] = std::max(std::min(v[j], level), -level);
  }
}

void reflect(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
             float scale, float a) {
  for (int32_t s = start; s < end; ++s) {
    const float level = scale * levels[s];
    float* v = signal + int64_t{factor} * s;
    for (int32_t j = 0; j < factor; ++j) {
      const float x = v[j];
      const float c = std::min(std::max(x, -level), level);
      const float e = x - c;
      float y = x - a * e;
      if ((e > 0.0f && y < 0.0f) || (e < 0.0f && y > 0.0f)) y = 0.0f;
      if (e == 0.0f) y = x;
      v[j] = y;
    }
  }
}

void hardExcess(float* signal, float* correction, const float* levels, int32_t start, int32_t end,
                int32_t factor, float scale) {
  for (int32_t s = start; s < end; ++s) {
    const float level = scale * levels[s];
    const int64_t at = int64_t{factor} * s;
    for (int32_t j = 0; j < factor; ++j) {
      const float x = signal[at + j];
      const float c = std::min(std::max(x, -level), level);
      correction[at + j] = std::fabs(x - c);
      signal[at + j] = c;
    }
  }
}

void smartReflected(float* signal, float* correction, const float* levels, int32_t start,
                    int32_t end, int32_t factor, float scale, float r) {
  if (!notice.exchange(true, std::memory_order_relaxed))
    std::fputs("Clip2Ch::clip_hard_smartreflected_upsampledX_1ch not optimized\n", stderr);
  for (int32_t s = start; s < end; ++s) {
    const float level = scale * levels[s];
    const int64_t at = int64_t{factor} * s;
    for (int32_t j = 0; j < factor; ++j) {
      const float x = signal[at + j];
      const float y = std::min(std::max(x, -level), level);
      const float d = x - y;
      const float q = std::min(std::fabs(d) / (correction[at + j] + 1e-8f), r);
      const float limit = std::fabs(y);
      const float c = std::clamp(d / (1.0f - q) - d, -limit, limit);
      signal[at + j] = y - c;
      correction[at + j] = std::fabs(d + c);
    }
  }
}

bool noticeWritten() { return notice.load(std::memory_order_relaxed); }

int32_t shiftOf(int32_t factor) { return factor >= 16 ? 2 : factor >= 8 ? 1 : 0; }

bool vectorForms() { return neonEnabled.load(std::memory_order_relaxed) != 0; }

#if !defined(__x86_64__)
namespace {

// Whether the four values at v are finite and at most `level` in
// magnitude, by their bits (a negative or NaN level answers no), and, with
// `e`, the four floats there hold no NaN.
inline bool groupWithinLevel(const float* v, const float* e, float level) {
  const uint32_t levelBits = std::bit_cast<uint32_t>(level);
  if (levelBits > 0x7F800000u) return false;
#if defined(__ARM_NEON)
  const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu), infinity = vdupq_n_u32(0x7F800000u);
  const uint32x4_t x = vandq_u32(vld1q_u32(reinterpret_cast<const uint32_t*>(v)), magnitude);
  uint32x4_t inside = vandq_u32(vcleq_u32(x, vdupq_n_u32(levelBits)), vcltq_u32(x, infinity));
  if (e != nullptr) {
    const uint32x4_t c = vandq_u32(vld1q_u32(reinterpret_cast<const uint32_t*>(e)), magnitude);
    inside = vandq_u32(inside, vcleq_u32(c, infinity));
  }
  const uint32x2_t t = vand_u32(vget_low_u32(inside), vget_high_u32(inside));
  return (vget_lane_u32(t, 0) & vget_lane_u32(t, 1)) == 0xFFFFFFFFu;
#else
  bool all = true;
  for (int32_t k = 0; k < 4; ++k) {
    const uint32_t x = std::bit_cast<uint32_t>(v[k]) & 0x7FFFFFFFu;
    all = all && x <= levelBits && x < 0x7F800000u;
    if (e != nullptr) all = all && (std::bit_cast<uint32_t>(e[k]) & 0x7FFFFFFFu) <= 0x7F800000u;
  }
  return all;
#endif
}

}  // namespace
#endif

void hardVec(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
             int32_t shift, float scale) {
  (void)shift;  // four X-rate values never straddle two base samples
  hard(signal, levels, start & ~3, end & ~3, factor, scale);
}

void hardExcessVec(float* signal, float* correction, const float* levels, int32_t start,
                   int32_t end, int32_t factor, int32_t shift, float scale) {
  (void)shift;
#if defined(__x86_64__)
  hardExcess(signal, correction, levels, start & ~3, end & ~3, factor, scale);
#else
  // The compiler keeps the portable loop scalar here (the vector unit
  // flushes subnormals); a group of four within its level stays as it is
  // with a correction of +0, as the loop leaves it.
  for (int32_t s = start & ~3; s < (end & ~3); ++s) {
    const float level = scale * levels[s];
    for (int32_t j = 0; j < factor; j += 4) {
      const int64_t at = int64_t{factor} * s + j;
      if (groupWithinLevel(signal + at, nullptr, level)) {
        std::memset(correction + at, 0, 4 * sizeof(float));
        continue;
      }
      for (int64_t i = at; i < at + 4; ++i) {
        const float x = signal[i];
        const float c = std::min(std::max(x, -level), level);
        correction[i] = std::fabs(x - c);
        signal[i] = c;
      }
    }
  }
#endif
}

void reflectVec(float* signal, const float* levels, int32_t start, int32_t end, int32_t factor,
                int32_t shift, float scale, float a) {
  if (a == 1.0f) {
    hardVec(signal, levels, start, end, factor, shift, scale);
    return;
  }
  const int64_t g0 = int64_t{start & ~3} * factor / 4, g1 = int64_t{end & ~3} * factor / 4;
  for (int64_t g = g0; g < g1; ++g) {
    const float level = scale * levels[g >> shift];
    float* v = signal + 4 * g;
    for (int32_t k = 0; k < 4; ++k) {
      const float x = v[k];
      const float c1 = std::max(0.0f, std::min(a * (x - level), x));
      const float c2 = std::min(0.0f, std::max(a * (x + level), x));
      v[k] = x - (c1 + c2);
    }
  }
}

#if defined(__x86_64__)
namespace {

// The scalar loop's steps below on whole vectors, each lane one value: the
// same IEEE operations, std::min and std::max as the same comparisons and
// selects (so signed zeros and NaNs pick the same operand), fabs as the
// sign bit cleared. The compiler keeps the scalar loop scalar (two
// divisions a value); these run four or eight values per instruction.
template <class F>
F minOf(F a, F b) {
  return b < a ? b : a;
}
template <class F>
F maxOf(F a, F b) {
  return a < b ? b : a;
}
template <class F>
F absOf(F a) {
  using I = typename LaneInts<F>::type;
  return std::bit_cast<F>(std::bit_cast<I>(a) & 0x7FFFFFFF);
}

// Whether the eight values at v are finite and at most their lanes' levels
// (non-negative, not NaN) in magnitude and the eight corrections at e hold
// no NaN, by the bits as groupWithinLevel below.
inline bool eightWithinLevels(const float* v, const float* e, Floats8 level) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i infinity = _mm256_set1_epi32(0x7F800000);
  const __m256i x =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), magnitude);
  const __m256i c =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e)), magnitude);
  const __m256i l = _mm256_castps_si256(std::bit_cast<__m256>(level));
  const __m256i outside = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpgt_epi32(x, l),
                      _mm256_cmpgt_epi32(x, _mm256_sub_epi32(infinity, _mm256_set1_epi32(1)))),
      _mm256_or_si256(_mm256_cmpgt_epi32(c, infinity), _mm256_cmpgt_epi32(l, infinity)));
  return _mm256_testz_si256(outside, outside) != 0;
}

template <class F>
void smartReflectedLanes(float* v, float* e, F level, float r) {
  F x, err;
  std::memcpy(&x, v, sizeof(F));
  std::memcpy(&err, e, sizeof(F));
  const F one = F{} + 1.0f;
  const F y = minOf(maxOf(x, -level), level);
  const F d = x - y;
  const F q = minOf(absOf(d) / maxOf(err, F{} + 1e-11f), F{} + r);
  const F limit = absOf(y);
  const F c = minOf(maxOf((one / (one - q) - one) * d, -limit), limit);
  const F out = y - c, next = absOf(d + c);
  std::memcpy(v, &out, sizeof(F));
  std::memcpy(e, &next, sizeof(F));
}

}  // namespace
#endif

void smartReflectedVec(float* signal, float* correction, const float* levels, int32_t start,
                       int32_t end, int32_t factor, int32_t shift, float scale, float r) {
  const int64_t g0 = int64_t{start & ~3} * factor / 4, g1 = int64_t{end & ~3} * factor / 4;
#if defined(__x86_64__)
  // Eight values within their levels stay as they are, with corrections of
  // +0 (as the lane-by-lane form below says), without the two divisions.
  const bool keepsInside = !(r < 0.0f);
  int64_t g = g0;
  for (; g + 2 <= g1; g += 2) {
    const float a = std::fabs(scale * levels[g >> shift]);
    const float b = std::fabs(scale * levels[(g + 1) >> shift]);
    const Floats8 level{a, a, a, a, b, b, b, b};
    if (keepsInside && eightWithinLevels(signal + 4 * g, correction + 4 * g, level)) {
      std::memset(correction + 4 * g, 0, 8 * sizeof(float));
      continue;
    }
    smartReflectedLanes(signal + 4 * g, correction + 4 * g, level, r);
  }
  if (g < g1)
    smartReflectedLanes(signal + 4 * g, correction + 4 * g,
                        splat4(std::fabs(scale * levels[g >> shift])), r);
#else
  // Most values of a pass lie within their level: there d is +0, q is +0
  // (for r not below zero), c is +0, the value stays and its correction
  // becomes +0, whatever the previous correction was short of a NaN. The
  // test is on the bits (magnitudes of non-negative floats order as their
  // integers), so NEON's flush of subnormals does not enter it; a group
  // with any other value runs the law lane by lane.
  const bool keepsInside = !(r < 0.0f);
  for (int64_t g = g0; g < g1; ++g) {
    const float level = std::fabs(scale * levels[g >> shift]);
    float* v = signal + 4 * g;
    float* e = correction + 4 * g;
    if (keepsInside && groupWithinLevel(v, e, level)) {
      std::memset(e, 0, 4 * sizeof(float));
      continue;
    }
    for (int32_t k = 0; k < 4; ++k) {
      const float x = v[k];
      const float y = std::min(std::max(x, -level), level);
      const float d = x - y;
      const float q = std::min(std::fabs(d) / std::max(e[k], 1e-11f), r);
      const float limit = std::fabs(y);
      const float c = std::clamp((1.0f / (1.0f - q) - 1.0f) * d, -limit, limit);
      v[k] = y - c;
      e[k] = std::fabs(d + c);
    }
  }
#endif
}

}  // namespace clip_laws

}  // namespace quillon
