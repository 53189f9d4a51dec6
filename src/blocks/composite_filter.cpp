/*
 * Combines a left and a right channel into an FM stereo multiplex in place, and splits such a
 * multiplex back into two channels, over a whole block or one half of it. process chooses between
 * a mono sum, Hilbert or masked single sideband, stereo with a stored quadrature component, and
 * plain stereo. decode reverses the stereo sum and can fill the quadrature buffer, which
 * filterQuadrature band-limits and a later process call mixes in. The carrier tables start as
 * zeros, so they have to be filled before either direction gives a useful result.
 */
#include "blocks/composite_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dynamics/numeric.h"

namespace quillon {

namespace {

// Corners in Hz: gain falls from 2 to 1 between f2 and f5, and from 1 to 0 between f4 and f3. w
// has to equal f5 - f2, since the lower skirt is stepped by it (37750 - 37000 = 750).
struct SsbRow {
  float w, f2, f5, f4, f3;
};

SsbRow ssbRow(int32_t method) {
  switch (method) {
    case CompositeFilter::kStandard:
      return {750.0f, 37000.0f, 37750.0f, 38250.0f, 39000.0f};
    case CompositeFilter::kSteepOptimal:
      return {2666.67f, 25333.33f, 28000.0f, 48000.0f, 50666.67f};
    default:  // "Optimal", and any unknown method
      return {12166.67f, 25333.33f, 37500.0f, 38500.0f, 50666.67f};
  }
}

int32_t truncToInt(float v) { return truncSatI32(v); }

struct Range {
  int32_t s, e;
};

// With n = 1024, mode 1 gives [0, 2048), mode 2 gives [2048, 4096) and other modes give [0, 4096).
Range processRange(int32_t mode, int32_t n) {
  if (mode == 1) return {0, 2 * n};
  if (mode == 2) return {2 * n, 4 * n};
  return {0, 4 * n};
}

}  // namespace

// Bin j stands for j * rate / len Hz. The writes overlap, so later steps override earlier ones.
// With method 3, len 8192 and rate 192000 a bin is 23.4375 Hz wide: k20 = 853, i2 = 1080, i5 =
// 1194, i4 = 2048, i3 = 2161, k56 = 2389.
void designSsbMask(float* mask, int32_t len, float rate, int32_t method) {
  const SsbRow r = ssbRow(method);
  const float flen = float(len);
  auto bin = [&](float f) { return flen * f / rate; };
  auto idx = [&](float f) { return truncToInt(bin(f)); };
  const int32_t k56 = truncToInt(flen * 56000.0f / rate);
  const int32_t k20 = truncToInt(flen * 20000.0f / rate);
  auto put = [&](int32_t j, float v) {
    if (j >= 0 && j < len) mask[j] = v;
  };
  for (int32_t j = 0; j < len; ++j) mask[j] = 1.0f;
  const int32_t i2 = idx(r.f2), i3 = idx(r.f3), i4 = idx(r.f4), i5 = idx(r.f5);
  if (i3 >= i4 + 1) {
    const float b4 = bin(r.f4);
    for (int32_t j = i4 + 1; j <= i3; ++j) {
      // g falls linearly from 1 at f4 to 0 at f3 and is shaped as g to the power 1.5, so halfway
      // down the gain is 0.354. The clamp catches bins rounded past a corner.
      float g = 1.0f + (b4 - float(j)) * rate / ((r.f3 - r.f4) * flen);
      g = std::min(1.0f, std::max(0.0f, g));
      put(j, g * std::sqrt(g));
    }
  }
  for (int32_t j = i3 + 1; j <= k56; ++j) put(j, 0.0f);
  if (i2 > k20) {
    for (int32_t j = k20; j <= i2 - 1; ++j) put(j, 2.0f);
  }
  if (i5 > i2) {
    // The flat part ends at i2 - 1 and the skirt starts at i2 + 1, so the corner bin is written by
    // itself.
    put(i2, 2.0f);
    const float dt = rate / (r.w * flen);
    float t = 0.0f;
    for (int32_t j = i2 + 1; j <= i5 - 1; ++j) {
      t += dt;
      // The complement of the upper skirt: halfway this gives 2 - 0.354 = 1.646, so two bins
      // mirrored about 38 kHz add up to about 2, as they would without a mask.
      put(j, 2.0f - t * std::sqrt(t));
    }
  }
}

CompositeFilter::CompositeFilter(const FftWorkspace* ws) {
  std::memset(tables, 0, sizeof tables);
  std::fill(mask, mask + kMaskFloats, 1.0f);
  std::fill(halfMask, halfMask + kHalfMaskFloats, 1.0f);
  firstWork = static_cast<float*>(alignedAllocOrDie(kFftWorkBytes, "composite work"));
  secondWork = static_cast<float*>(alignedAllocOrDie(kFftWorkBytes, "composite work"));
  // Without a workspace the four pointers stay null, which the destructor's delete accepts.
  if (ws != nullptr) {
    for (FftBlock*& b : frameBlocks) b = initSineWindowFftBlock(ws);
  }
  setSizeLog2(13);
  reset();
}

CompositeFilter::~CompositeFilter() {
  for (FftBlock*& b : frameBlocks) {
    delete b;
    b = nullptr;
  }
  alignedFree(firstWork);
  alignedFree(secondWork);
}

// The composite rate, pilot and RDS levels, geometry, weights and mask keys are left alone here,
// so a mask that still matches its key is not designed again.
void CompositeFilter::reset() {
  ProcessingBlock::reset();
  ssbMethod = kSteepOptimal;
  stereoOverride = 1;
  quadratureBandwidth = 16000.0f;
  multipathLevel = 1.0f;
  ssbOn = 0;
  multipathOn = 0;
  ssbPermitted = 0;
  quadraturePermitted = 0;
  mono = 0;
  quadratureUsed = 0;
  // A restart must not put the quadrature component of the audio before it
  // into the first composite after it: the carried buffer and the spectra
  // go back to silence (about 400 KB; nothing is allocated). The carriers
  // are rewritten every block and the masks follow their keys.
  std::memset(quadratureBuffer, 0, sizeof quadratureBuffer);
  std::memset(quadratureSpectra, 0, sizeof quadratureSpectra);
  std::memset(hilbert, 0, sizeof hilbert);
  std::memset(encodeSpectra, 0, sizeof encodeSpectra);
}

// The default key holds -1 in its three fields, so the first request with a real rate, method and
// length triggers a design.
void CompositeFilter::designMask(float* target, MaskKey* key, int32_t len) {
  const MaskKey wanted{compositeRate, ssbMethod, len};
  if (*key == wanted) return;
  *key = wanted;
  designSsbMask(target, len, compositeRate, ssbMethod);
}

void CompositeFilter::designHalfMask(int32_t n) {
  const int32_t len = 2 * n;
  // A length past the array leaves the previous mask and its key in place.
  if (len <= 0 || len > kHalfMaskFloats) return;
  designMask(halfMask, &halfMaskKey, len);
}

// x enters as left and leaves as the composite; samples outside the mode's range are not touched.
// An n outside 1 .. 4104 returns with x unchanged.
void CompositeFilter::process(int32_t mode, float* x, const float* y, int32_t n, bool quadrature) {
  if (n <= 0 || 4 * n > kTableFloats) return;
  const bool half = mode == 1 || mode == 2;
  const Range r = processRange(mode, n);
  const int32_t len = r.e - r.s;
  const int32_t set = half ? 1 : 0;
  const float* P = pilot(set);
  const float* S = subcarrier(set);
  const float* Q = quadratureCarrier(set);

  if (mono && !stereoOverride) {
    for (int32_t i = r.s; i < r.e; ++i) x[i] = x[i] + y[i] + P[i];
    return;
  }
  // Single sideband needs transforms of exactly the range's length within
  // the spectrum buffers; otherwise the block stays double sideband.
  const int32_t order = half ? sizeLog2 - 1 : sizeLog2;
  // Size 0 marks an order outside the FFT's range and can't equal len, which is positive here. A
  // whole block with n = 1024 needs order 12, its halves order 11.
  const int32_t size = order >= kFftMinOrder && order <= kFftMaxOrder ? 1 << order : 0;
  const bool fits = size == len && size <= kMaxWholeBlock && fftReady(order);
  if (ssbOn && ssbPermitted && fits) {
    float* work = mode == 1 ? firstWork : secondWork;
    const FftSetup* setup = fftSetupTable[order];
    const float scale = 1.0f / float(size);
    if (ssbMethod == kHilbert) {
      float* hl = hilbert[mode == 2 ? 2 : 0];
      float* hr = hilbert[mode == 2 ? 3 : 1];
      forwardUnpacked(setup, x + r.s, hl, work);
      forwardUnpacked(setup, y + r.s, hr, work);
      const int32_t top = (len - 1) / 2;
      for (float* h : {hl, hr}) {
        // Multiplying a bin by -i turns (re, im) into (im, -re), a 90 degree delay. For len 4096
        // the loop ends at bin 2047, so the Nyquist bin is not turned.
        for (int32_t k = 0; k <= top; ++k) {
          const float re = h[2 * k], im = h[2 * k + 1];
          h[2 * k] = im;
          h[2 * k + 1] = -re;
        }
        inverseUnpacked(setup, h, h, work, scale);
      }
      for (int32_t i = r.s; i < r.e; ++i) {
        const float xi = x[i], yi = y[i];
        // The subcarrier term and the 90 degree term reinforce one sideband and cancel the other.
        // hl and hr start at 0 whatever the range, hence i - r.s.
        x[i] = xi + S[i] * (xi - yi) + yi - Q[i] * (hl[i - r.s] - hr[i - r.s]) + P[i];
      }
      return;
    }
    // The pilot table stays out until after the inverse transform, so the mask can't alter its
    // carriers.
    for (int32_t i = r.s; i < r.e; ++i) x[i] = (x[i] + y[i]) + S[i] * (x[i] - y[i]);
    const float flen = float(len);
    const int32_t k56 = truncToInt(flen * 56000.0f / compositeRate);
    const int32_t k20 = truncToInt(flen * 20000.0f / compositeRate);
    const float* m;
    if (!half) {
      designMask(mask, &maskKey, len);
      m = mask;
    } else {
      if (mode == 1) designHalfMask(n);
      m = halfMask;
    }
    float* spectrumBins = encodeSpectra[mode == 2 ? 1 : 0];
    forwardUnpacked(setup, x + r.s, spectrumBins, work);
    // Outside 20 to 56 kHz the mask is 1, so those bins are skipped. The limits widen to groups of
    // eight: bins 853 and 2389 become 848 up to, not including, 2392. The Nyquist bin is the last
    // one reachable.
    const int32_t from = std::max(0, k20 & ~7);
    const int32_t to = std::min({(k56 & ~7) + 8, len, size / 2 + 1});
    for (int32_t j = from; j < to; ++j) {
      spectrumBins[2 * j] *= m[j];
      spectrumBins[2 * j + 1] *= m[j];
    }
    inverseUnpacked(setup, spectrumBins, x + r.s, work, scale);
    for (int32_t i = r.s; i < r.e; ++i) x[i] += P[i];
    return;
  }
  if (quadrature) {
    // Half 2 runs only beside half 1, which marks the use: two threads never
    // write the flag.
    if (mode != 2) quadratureUsed = 1;
    // The buffer is indexed by block position, as the carriers are, so a half reads the samples
    // decoded for that same half.
    const float* A = quadratureBuffer;
    for (int32_t i = r.s; i < r.e; ++i) {
      const float xi = x[i], yi = y[i];
      x[i] = xi + Q[i] * A[i] + yi + S[i] * (xi - yi) + P[i];
    }
    return;
  }
  for (int32_t i = r.s; i < r.e; ++i) {
    const float xi = x[i], yi = y[i];
    x[i] = xi + yi + P[i] + S[i] * (xi - yi);
  }
}

// Multiplying by S brings L - R back to audio at half strength. For L = 1 and R = 0, d is 1 + S; t
// and 0.5 d both average 0.5, so x averages 1 and y 0. The products around 38 and 76 kHz stay in
// the outputs.
void CompositeFilter::decode(int32_t mode, float* x, float* y, float level, int32_t n, bool extract,
                             bool extractOnly) {
  if (n <= 0 || 4 * n > kTableFloats) return;
  const int32_t s = mode == 1 ? 0 : 2 * n;
  const int32_t e = s + 2 * n;
  const float* P = pilot(1);
  const float* S = subcarrier(1);
  const float* Q = quadratureCarrier(1);
  if (mono && !stereoOverride) {
    for (int32_t i = s; i < e; ++i) x[i] = y[i] = 0.5f * (x[i] - P[i]);
    return;
  }
  if (mono || !extract) {
    for (int32_t i = s; i < e; ++i) {
      const float d = x[i] - P[i];
      const float t = S[i] * d;
      x[i] = t + 0.5f * d;
      y[i] = 0.5f * d - t;
    }
    return;
  }
  if (mode != 2) quadratureUsed = 1;
  float* A = quadratureBuffer;
  if (!extractOnly) {
    for (int32_t i = s; i < e; ++i) {
      const float d = x[i] - P[i];
      const float t = S[i] * d;
      x[i] = t + 0.5f * d;
      y[i] = 0.5f * d - t;
      // Q squared averages one half, so the factor 2 restores the component's full strength.
      A[i] = 2.0f * Q[i] * d;
    }
  } else {
    for (int32_t i = s; i < e; ++i) A[i] = 2.0f * Q[i] * (x[i] - P[i]);
  }
  // filterQuadrature takes modes other than 1 and 2 as the whole buffer, so they are mapped to the
  // second half here.
  const int32_t fmode = mode == 1 ? 1 : 2;
  filterQuadrature(fmode);
  if (level < 0.707f) {
    const float lim = level * 11585.2373f;
    for (int32_t i = s; i < e; ++i) {
      const float w = weights != nullptr ? weights[i] : 1.0f;
      // Clamping creates components above the bandwidth, so the low-pass runs a second time
      // afterwards.
      A[i] = std::max(std::min(A[i], w * lim), -w * lim);
    }
    filterQuadrature(fmode);
  }
}

// Filters in place. Length, order and rate come from the geometry when one is set, otherwise from
// the block's own fields. If the transform doesn't match the length or the buffers, the samples
// stay unfiltered.
void CompositeFilter::filterQuadrature(int32_t mode) {
  int32_t length = geometry != nullptr ? geometry->length : blockSize;
  int32_t order = geometry != nullptr ? geometry->order : sizeLog2;
  const float rate = geometry != nullptr && geometry->rate > 0.0f ? geometry->rate : compositeRate;
  int32_t L = length;
  int32_t start = 0;
  float* spectrumBins = quadratureSpectra[0];
  float* work = secondWork;
  if (mode == 1 || mode == 2) {
    L = length / 2;
    order -= 1;
    if (mode == 1) {
      work = firstWork;
    } else {
      start = L;
      spectrumBins = quadratureSpectra[1];
    }
  }
  if (!fftReady(order) || L != (1 << order) || start + L > kTableFloats || L + 2 > kTableFloats)
    return;
  const FftSetup* setup = fftSetupTable[order];
  float* a = quadratureBuffer + start;
  forwardUnpacked(setup, a, spectrumBins, work);
  const int32_t c = truncToInt(float(L) * quadratureBandwidth / rate + 0.5f);
  // Rounds the cutoff bin to the nearest multiple of 8. With L = 8192, 16 kHz and 192 kHz, c =
  // 683, end = 680 and the ramp covers bins 660 .. 679.
  const int32_t end = (c + 4) & ~7;
  const int32_t ramp = std::min(L / 128, 20);
  const int32_t off = std::max(0, end - ramp);
  const int32_t half = L / 2;
  if (off < end) {
    const float o = 1.0f / float(end - off + 1);
    float g = 1.0f - o;
    for (int32_t j = off; j < end && j <= half; ++j) {
      // Two reciprocal square roots in a row give about the fourth root of g. Over a 20-bin ramp g
      // runs from 20/21 to 1/21, so the last bin keeps a gain near 0.47.
      const float q = armRsqrtEstimate(armRsqrtEstimate(g));
      spectrumBins[2 * j] *= q;
      spectrumBins[2 * j + 1] *= q;
      g -= o;
    }
  }
  if (half >= end) {
    for (int32_t j = std::max(end, 0); j <= half; ++j)
      spectrumBins[2 * j] = spectrumBins[2 * j + 1] = 0.0f;
  }
  inverseUnpacked(setup, spectrumBins, a, work, 1.0f / float(L));
}

}  // namespace quillon
