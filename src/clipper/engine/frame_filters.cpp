#include "clipper/engine/frame_filters.h"

#include <algorithm>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "blocks/spectrum_layout.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_band.h"
#include "dsp/vfp_rows.h"

namespace quillon {
namespace clip {

namespace {

void toFrame(const FrameFilterContext& c, float* spectrumBins) {
  inverseUnpacked(c.setup, spectrumBins, spectrumBins, c.fftWork, 1.0f / float(c.setup->size));
}

// low -= h, high += h for the N samples of the frame h.
void moveFrame(int32_t n, const float* h, float* low, float* high) {
  rowSubtract(low, h, n);
  rowAdd(high, h, n);
}

// moveFrame into a `low` that starts as a copy of `in` and a `high` that
// starts +0 throughout, without the copy and the clear: low = in - h is the
// subtraction the copy would take, and high = h + 0 is +0 + h (IEEE
// addition commutes; a -0 or NaN comes out as it would). 32-bit ARM keeps
// the copy, the clear and the rows' VFP blocks, whose loop here would run
// a sample at a time.
void moveFrameFresh(int32_t n, const float* h, const float* in, float* low, float* high) {
#if defined(__arm__)
  if (in != low) std::copy(in, in + n, low);
  std::fill(high, high + n, 0.0f);
  moveFrame(n, h, low, high);
#else
  for (int32_t i = 0; i < n; ++i) {
    low[i] = in[i] - h[i];
    high[i] = h[i] + 0.0f;
  }
#endif
}

constexpr uint32_t kNoSign = 0x7FFFFFFFu;
constexpr uint32_t kBinLimit = 0x71800000u;  // 2^100
constexpr uint32_t kInfinity = 0x7F800000u;

inline uint32_t magnitudeBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b & kNoSign;
}

#if defined(__ARM_NEON)
// Four floats' bits at a time in NEON registers (the compiler's generic
// vectors ran a lane at a time here).
typedef uint32x4_t Bits;
constexpr int32_t kBitsLanes = 4;
inline Bits magnitudeBitsAt(const float* p) {
  return vandq_u32(vreinterpretq_u32_f32(vld1q_f32(p)), vdupq_n_u32(kNoSign));
}
inline Bits atLeast(Bits m, uint32_t limit) { return vcgeq_u32(m, vdupq_n_u32(limit)); }
inline Bits isZero(Bits m) { return vceqq_u32(m, vdupq_n_u32(0)); }
inline Bits noBits() { return vdupq_n_u32(0); }
inline bool anyLane(Bits v) {
  const uint32x2_t half = vorr_u32(vget_low_u32(v), vget_high_u32(v));
  return (vget_lane_u32(half, 0) | vget_lane_u32(half, 1)) != 0;
}
#else
// Eight floats' bits at a time (the compiler's generic vectors: AVX2 on
// x86-64).
typedef uint32_t Bits __attribute__((vector_size(32)));
constexpr int32_t kBitsLanes = 8;
inline Bits magnitudeBitsAt(const float* p) {
  Bits b;
  std::memcpy(&b, p, sizeof b);
  return b & kNoSign;
}
inline Bits atLeast(Bits m, uint32_t limit) { return (Bits)(m >= limit); }
inline Bits isZero(Bits m) { return (Bits)(m == 0u); }
inline Bits noBits() { return Bits{}; }
inline bool anyLane(Bits v) {
  uint32_t any = 0;
  for (int32_t k = 0; k < kBitsLanes; ++k) any |= v[k];
  return any != 0;
}
#endif

// Whether every one of the n floats is finite and below 2^100: no sum of
// a transform of such a frame (at most 2^16 terms of at most its largest
// magnitude) reaches infinity, so every bin of its spectrum is finite.
bool transformsFinite(const float* x, int32_t n) {
  Bits over = noBits();
  int32_t i = 0;
  for (; i + kBitsLanes <= n; i += kBitsLanes) over |= atLeast(magnitudeBitsAt(x + i), kBinLimit);
  uint32_t tail = 0;
  for (; i < n; ++i) tail |= magnitudeBits(x[i]) >= kBinLimit ? 1u : 0u;
  return !anyLane(over) && tail == 0;
}

// Floats from..to - 1 of s set to +0. The zero vector passes through an
// empty asm so that the loop stays a loop of vector stores: as a fill the
// compiler makes it a call of memset, whose byte loop costs more here.
void clearFloats(float* s, int32_t from, int32_t to) {
  typedef float F4 __attribute__((vector_size(16)));
  F4 zero = {};
  __asm__("" : "+m"(zero));
  int32_t i = from;
  for (; i + 4 <= to; i += 4) std::memcpy(s + i, &zero, sizeof zero);
  for (; i < to; ++i) s[i] = 0.0f;
}

// Whether every one of the n floats is finite and not zero.
bool noZeroNorNonFinite(const float* x, int32_t n) {
  Bits odd = noBits();
  int32_t i = 0;
  for (; i + kBitsLanes <= n; i += kBitsLanes) {
    const Bits m = magnitudeBitsAt(x + i);
    odd |= isZero(m) | atLeast(m, kInfinity);
  }
  uint32_t tail = 0;
  for (; i < n; ++i) {
    const uint32_t m = magnitudeBits(x[i]);
    tail |= (m == 0 || m >= kInfinity) ? 1u : 0u;
  }
  return !anyLane(odd) && tail == 0;
}

// The low-pass of lowpassFrame through the transforms of the pass band
// alone, in c.splitSpectrum: bins 0 .. bin(f3) - 1 of the frame `in`'s
// spectrum (the band forward transform gives the full one's bits there) or
// of the spectrum `in` (fromSpectrum), every bin above them +0 where the
// mask's product of a finite bin and 0 is a zero of either sign, then the
// band backward transform. A zero's sign changes no sum or product that is
// not itself zero, so every sample that comes out neither zero nor a NaN or
// infinity has the bits the full backward transform gives the masked
// spectrum. False, and `out` untouched, where the band is too wide for the
// band transforms to leave work out, the input could make a bin infinite,
// or a sample is zero, infinite or NaN: the caller then runs the full
// transforms.
bool lowpassThroughBand(const FrameFilterContext& c, const float* in, bool fromSpectrum, float* out,
                        float f2, float f3, int32_t& onlyDc) {
  const MaskGeometry g = c.geometry();
  const int32_t n = g.n;
  const int32_t top = binOf(g, f3) - 1;
  if (c.splitSpectrum == nullptr || top < 0 || top >= n / 2 || 64 * (top + 1) > n ||
      !transformsFinite(in, fromSpectrum ? n + 2 : n))
    return false;
  float* s = c.splitSpectrum;
  if (fromSpectrum) {
    std::copy(in, in + 2 * (top + 1), s);
  } else {
    realFftForwardBins(c.setup, in, 0, top, s, c.fftWork);
    s[1] = 0.0f;
  }
  clearFloats(s, 2 * (top + 1), n + 2);
  onlyDc = applyBandMask(g, s, 0.0f, 0.0f, f2, f3);
  s[1] = s[n];
  realFftBackwardBand(c.setup, s, 0, top, s, c.fftWork);
  if (!noZeroNorNonFinite(s, n)) return false;
  rowScale(out, s, 1.0f / float(n), n);
  out[n] = out[n + 1] = 0.0f;
  return true;
}

}  // namespace

MaskGeometry FrameFilterContext::geometry() const { return MaskGeometry{setup->size, rate}; }

void bandpassFromSpectrum(const FrameFilterContext& c, const float* src, float* dst, float f0,
                          float f1, float f2, float f3) {
  bandMaskCopy(c.geometry(), src, dst, f0, f1, f2, f3);
  toFrame(c, dst);
}

void bandpassFrame(const FrameFilterContext& c, const float* in, float* out, float f0, float f1,
                   float f2, float f3) {
  forwardUnpacked(c.setup, in, out, c.fftWork);
  applyBandMask(c.geometry(), out, f0, f1, f2, f3);
  toFrame(c, out);
}

void bandpassOfSpectrum(const FrameFilterContext& c, const float* spectrum, float* out, float f0,
                        float f1, float f2, float f3) {
  int32_t onlyDc = 0;
  if (f0 == 0.0f && f1 == 0.0f && out != spectrum &&
      lowpassThroughBand(c, spectrum, true, out, f2, f3, onlyDc))
    return;
  if (out != spectrum) std::copy(spectrum, spectrum + c.setup->size + 2, out);
  applyBandMask(c.geometry(), out, f0, f1, f2, f3);
  toFrame(c, out);
}

int32_t lowpassFrame(const FrameFilterContext& c, const float* in, float* out, float f2, float f3) {
  int32_t onlyDc = 0;
  if (lowpassThroughBand(c, in, false, out, f2, f3, onlyDc)) return onlyDc;
  forwardUnpacked(c.setup, in, out, c.fftWork);
  onlyDc = applyBandMask(c.geometry(), out, 0.0f, 0.0f, f2, f3);
  toFrame(c, out);
  return onlyDc;
}

void lowpassFrameInPlace(const FrameFilterContext& c, float* frame, float f2, float f3) {
  lowpassFrame(c, frame, frame, f2, f3);
}

void highpassFrameFixed(const FrameFilterContext& c, float* frame) {
  bandpassFrame(c, frame, frame, 1200.0f, 3600.0f, -1.0f, -1.0f);
}

void lowpassFrameSquared(const FrameFilterContext& c, const float* in, float* out, float f0,
                         float f1) {
  forwardUnpacked(c.setup, in, out, c.fftWork);
  applySquaredFallMask(c.geometry(), out, f0, f1);
  toFrame(c, out);
}

namespace {

// moveHighBand on the spectrum of `low` already in c.splitSpectrum; with
// `in` set, low starts as a copy of it and high as +0 (moveFrameFresh).
void moveHighBandOfSplit(const FrameFilterContext& c, float* low, float* high, float f0, float f1,
                         const float* in = nullptr) {
  const MaskGeometry g = c.geometry();
  if (binOf(g, f1) < 2) f0 = f1 = 0.0f;
  applyBandMask(g, c.splitSpectrum, f0, f1, -1.0f, -1.0f);
  toFrame(c, c.splitSpectrum);
  if (in != nullptr) {
    moveFrameFresh(g.n, c.splitSpectrum, in, low, high);
  } else {
    moveFrame(g.n, c.splitSpectrum, low, high);
  }
}

}  // namespace

void moveHighBand(const FrameFilterContext& c, float* low, float* high, float f0, float f1) {
  forwardUnpacked(c.setup, low, c.splitSpectrum, c.fftWork);
  moveHighBandOfSplit(c, low, high, f0, f1);
}

void moveHighBandFromSpectrum(const FrameFilterContext& c, const float* spectrum, float* low,
                              float* high, float f0, float f1) {
  std::copy(spectrum, spectrum + c.setup->size + 2, c.splitSpectrum);
  moveHighBandOfSplit(c, low, high, f0, f1);
}

void splitHighBand(const FrameFilterContext& c, const float* in, float* low, float* high, float f0,
                   float f1) {
  forwardUnpacked(c.setup, in, c.splitSpectrum, c.fftWork);
  moveHighBandOfSplit(c, low, high, f0, f1, in);
}

void splitHighBandFromSpectrum(const FrameFilterContext& c, const float* spectrum, const float* in,
                               float* low, float* high, float f0, float f1) {
  std::copy(spectrum, spectrum + c.setup->size + 2, c.splitSpectrum);
  moveHighBandOfSplit(c, low, high, f0, f1, in);
}

void lowpassFromSpectrum(const FrameFilterContext& c, const float* spectrum, float* out, float f2,
                         float f3) {
  bandMaskCopy(c.geometry(), spectrum, out, 0.0f, 0.0f, f2, f3);
  toFrame(c, out);
}

void moveHighBandShaped(const FrameFilterContext& c, float* low, float* high, float fLo,
                        float fHi) {
  const MaskGeometry g = c.geometry();
  if (binOf(g, fHi) < 2) fLo = fHi = 0.0f;
  forwardUnpacked(c.setup, low, c.splitSpectrum, c.fftWork);
  applyShapedRiseMask(g, c.splitSpectrum, fLo, fHi);
  toFrame(c, c.splitSpectrum);
  moveFrame(g.n, c.splitSpectrum, low, high);
}

}  // namespace clip
}  // namespace quillon
