// The analysis low-pass of the noise gate and the classic multiband.

#include "blocks/dynamics/spectral_fade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillon {
namespace {

// Flat spectra through the fade: gain 1 up to where the fade starts, a
// straight line to 0 at the cut-off, nothing above it but Nyquist. The fade
// spans 10 bins at 44.1 kHz for N = 2048 (about 215 Hz).
TEST(SpectralFade, StraightLineOverTenBinsOfFortyFourKilohertz) {
  struct Case {
    int32_t n;
    float rate, hz;
    int32_t firstFaded;  // bin where the fade starts (its gain 1)
    double span;         // bins from there to the cut-off bin
  };
  const Case cases[] = {
      {2048, 44100.0f, 11025.0f, 502, 10.0},  // cut-off on bin 512
      {4096, 44100.0f, 11025.0f, 1004, 20.0},
      {2048, 48000.0f, 100.0f, -4, 8.0},       // the line starts below bin 0
      {2048, 44100.0f, 30000.0f, 1383, 10.0},  // fade above Nyquist: nothing changes
  };
  for (const Case& c : cases) {
    std::vector<float> a(c.n + 2, 1.0f), b(c.n + 2, -2.0f);
    fadeSpectraAbove(a.data(), b.data(), c.n, c.rate, c.hz);
    for (int32_t k = 0; k <= c.n / 2; ++k) {
      const int32_t cut = c.firstFaded + static_cast<int32_t>(c.span);
      double g = 1.0;
      if (k >= c.n / 2 || k < c.firstFaded) {
        g = 1.0;
      } else if (k >= cut) {
        g = 0.0;
      } else {
        g = 1.0 - (k - c.firstFaded) / (c.span + 0.00001);
      }
      for (int32_t part = 0; part < 2; ++part) {
        ASSERT_NEAR(a[2 * k + part], g, 1e-6) << c.n << " " << c.hz << " bin " << k;
        ASSERT_NEAR(b[2 * k + part], -2.0 * g, 2e-6) << c.n << " " << c.hz << " bin " << k;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
