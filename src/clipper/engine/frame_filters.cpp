#include "clipper/engine/frame_filters.h"

#include <algorithm>

#include "blocks/spectrum_layout.h"

namespace quillon {
namespace clip {

namespace {

void toFrame(const FrameFilterContext& c, float* spectrumBins) {
  inverseUnpacked(c.setup, spectrumBins, spectrumBins, c.fftWork, 1.0f / float(c.setup->size));
}

// low -= h, high += h for the N samples of the frame h.
void moveFrame(int32_t n, const float* h, float* low, float* high) {
  for (int32_t i = 0; i < n; ++i) {
    low[i] -= h[i];
    high[i] += h[i];
  }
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
  if (out != spectrum) std::copy(spectrum, spectrum + c.setup->size + 2, out);
  applyBandMask(c.geometry(), out, f0, f1, f2, f3);
  toFrame(c, out);
}

int32_t lowpassFrame(const FrameFilterContext& c, const float* in, float* out, float f2, float f3) {
  forwardUnpacked(c.setup, in, out, c.fftWork);
  const int32_t onlyDc = applyBandMask(c.geometry(), out, 0.0f, 0.0f, f2, f3);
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

// moveHighBand on the spectrum of `low` already in c.splitSpectrum.
void moveHighBandOfSplit(const FrameFilterContext& c, float* low, float* high, float f0, float f1) {
  const MaskGeometry g = c.geometry();
  if (binOf(g, f1) < 2) f0 = f1 = 0.0f;
  applyBandMask(g, c.splitSpectrum, f0, f1, -1.0f, -1.0f);
  toFrame(c, c.splitSpectrum);
  moveFrame(g.n, c.splitSpectrum, low, high);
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
