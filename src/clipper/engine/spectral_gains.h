#pragma once

// The mid band's level from the upper percentiles of a frame's power
// spectrum, and the per-bin blend of a frame towards a reference spectrum
// and a second frame that this level steers.

#include <cstdint>

namespace quillon {

struct ClipperSettings;
struct FftSetup;

namespace clip {

struct SpectralGainParams {
  float levelFloor = 0.0f;       // F, a fraction of full scale, set by the caller per call
  float highFactor = 10.0f;      // c_hi
  float lowFactor = 12.589258f;  // c_lo
  float setTriple[3] = {1.2589254f, 1.0f, 1.0f};  // (t1, t2, t3) with alt set
  float clearTriple[3] = {2.0f, 1.0f, 1.0f};      // with alt clear
  float slopeWidth = 300.0f;                      // t4
};
// The values the clip step takes from the settings (the level floor stays).
void spectralGainsFromSettings(const ClipperSettings& s, SpectralGainParams& p);

struct SpectralGainContext {
  const FftSetup* setup = nullptr;  // N points, N at most 4,096
  float* fftWork = nullptr;
  float rate = 48000.0f;
  float* gainScratch = nullptr;  // 4,096 floats
};

// One level from the powers of bins 0 .. N/2 - 1 of `spectrumBins` (the
// engine's layout): wide, the largest of F 8,192, the 90th percentile
// magnitude times c_hi and the spread m90 / m70 (2 when m90 reaches twice
// m70), and the 95th times c_hi; narrow, the larger of the 75th times c_lo
// and F 1,024. Each magnitude is sqrt(power + 1). Overwrites the gain
// scratch.
float estimateSpectralLevel(const SpectralGainContext& c, const SpectralGainParams& p,
                            const float* spectrumBins, bool wide);

// a (a frame, N + 2 floats) becomes the blend, bin by bin, of its own
// spectrum, the reference spectrum r and the spectrum of the frame b (N + 2
// floats, left holding its spectrum): bins the reference and the level x
// cover take the reference, bins above it keep a's share that b's own level
// supports. The two gain rows are smoothed over frequency (no gain more
// than min(0.2, rate / (N max(1, t4))) above a neighbour's). Overwrites the
// gain scratch; the Nyquist bin of a stays.
void computeSpectralGains(const SpectralGainContext& c, const SpectralGainParams& p, const float* r,
                          float* a, float* b, float x, bool alt);

}  // namespace clip
}  // namespace quillon
