/*
 * Splits the low part off a frame, alternates a clip pass with a spectral clean-up on it, clamps
 * it and adds it back to the remainder. Both steps of the loop work in place on low, which
 * therefore needs the room of an unpacked spectrum, not just N samples.
 */
#include "clipper/engine/low_band_clip.h"

#include <algorithm>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/clip_kernels.h"
#include "dsp/vfp_rows.h"

namespace quillon {
namespace clip {

void spectralCleanUp(const LowBandClip& c, float* x) {
  const int32_t n = c.clip.N;
  forwardUnpacked(c.filters.setup, x, x, c.filters.fftWork);
  const float dc = x[0];
  (c.clip.fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, x, c.limitSpectrum, 1.0f);
  if (!c.dcLimiting) x[0] = dc;
  inverseUnpacked(c.filters.setup, x, x, c.filters.fftWork, 1.0f / float(n));
}

void clipLowBand(const LowBandClip& c, float* frame, float* low, int32_t passes, float e0, float e1,
                 float level, uint8_t squaredFall) {
  const int32_t n = c.clip.N;
  int32_t onlyDc = 0;
  if (squaredFall)
    lowpassFrameSquared(c.filters, frame, low, e0, e1);
  else
    onlyDc = lowpassFrame(c.filters, frame, low, e0, e1);
  rowSubtract(frame, low, n);
  const float g = level * 32768.0f;
  // With 6 passes r runs 0, 0, 0, 1/3, 2/3, 1, so the floor handed to limitStep falls from g to
  // 0.9 g; the max keeps both steps finite for few passes.
  const float rampStep = 1.0f / float(std::max(passes - 3, 1));
  const float progressStep = 1.0f / float(std::max(passes - 1, 1));
  for (int32_t k = 0; k < passes; ++k) {
    const float r = std::max(0.0f, float(k - 2) * rampStep);
    const float p = float(k) * progressStep;
    limitStep(c.clip, low, c.env, k + 1, g, g * (1.0f - 0.1f * r), p, 1,
              static_cast<uint8_t>(onlyDc));
    spectralCleanUp(c, low);
  }
  // The clean-up can lift samples over the ceiling again, so the clamp has to come last.
  clampStep(c.clip, low, c.env, onlyDc, g);
  rowAdd(frame, low, n);
}

}  // namespace clip
}  // namespace quillon
