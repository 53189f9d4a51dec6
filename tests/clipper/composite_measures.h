#pragma once

// Measurements of a stereo pair as a receiver and a transmitter see it,
// computed in double and independent of the code under test: the peak of
// the stereo composite (38 kHz subcarrier at time 0) and the worst window
// of the FM signal over the SM.1268 mask.

#include <cstdint>
#include <vector>

namespace quillon {
namespace clip_test {

// Composite peak of (l, r) in [from, from + len), computed in double at four
// times the rate (spectral interpolation of the stretch, taken as periodic
// as the clip passes take each half): L + R + sin(38 kHz) (L - R). The peak
// leaves out the `endGuard` samples at each end of the stretch.
double compositePeak(const std::vector<float>& l, const std::vector<float>& r, int32_t from,
                     int32_t len, int32_t endGuard = 0);

// The mask level (dB under the carrier) at `offset` Hz from it, for the
// sides level `sides`; -100 means no limit.
double maskLevelDb(double offset, double sides);

// Worst window of the FM signal of (l, r) over the mask, in dB: composite
// L + R + sin(38 kHz)(L - R) at 16x by spectral interpolation (the frame
// taken as periodic, any power-of-two length), 75 kHz for full-scale mono (2 x 32768), carrier at a
// quarter of the 16x rate, Gaussian windows of 256 every 8 values.
double worstOverMaskDb(const std::vector<float>& l, const std::vector<float>& r, double sides);

}  // namespace clip_test
}  // namespace quillon
