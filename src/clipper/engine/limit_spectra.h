#pragma once

// The limit spectra of the clip engine: per bin, the magnitude up to which
// the distortion a clip adds is allowed. The drive step builds them for the
// whole block, the short frames and the 1,024-point frames; these are the
// weightings and reshapings it applies to them. Spectra hold bin k in floats
// 2k and 2k + 1; a limit bin holds its value in both.

#include <cstdint>

namespace quillon {
namespace clip {

// The dirty bass / mids / highs allowances as a per-bin weight: 1 + low up
// to 150 Hz, a linear blend to 1 + mid by 350 Hz, 1 + mid up to the upper
// transition (2,800 to 6,000 Hz, or 3,000 to 5,000 Hz for a non-zero
// variant), then 1 + high. The standard variant rises along the square root
// of the blend when the highs allowance is the larger, staying near the mids
// level longer.
struct BandWeights {
  float rate = 48000.0f;
  float low = 0.0f, mid = 0.0f, high = 0.0f;
  int32_t variant = 0;
};
// out[0 .. n/2] for an n-point frame (only out[0] when n/2 < 1).
void buildBandWeightCurve(float* out, int32_t n, const BandWeights& w);
// The same for a 1,024-point frame (513 values).
inline void buildBandWeightCurve1024(float* out, const BandWeights& w) {
  buildBandWeightCurve(out, 1024, w);
}

// A floor band's statistics over the levels limit[2 j], j = lo .. hi (the
// array interleaved as (level, other) pairs): the largest of 1 and the
// levels (a NaN never counts), and the counts of the levels by
// histogramBin(0.5 + 32 level / top, 32) added into histogram[0 .. 32]
// (cells holding whole numbers, as a histogram begun at zero does).
float bandTop(const float* limit, int32_t lo, int32_t hi);
void bandHistogram(const float* limit, int32_t lo, int32_t hi, float top, float* histogram);

// Fills narrow, deep notches of a limit array toward the low percentile of
// their third-octave band ("Airy highs"): band floors from 33-cell
// histograms, smoothed across the bands, then each bin raised toward its
// interpolated floor, never above a tapered maximum of its six neighbours
// and never by more than the raise factor.
struct FloorSettings {
  float rate = 48000.0f;
  int32_t variant = 0;
  float large = 3.5f;       // "Airy Highs long": strength for large frames
  float small = 0.6f;       // "Airy Highs short": strength for 512 and 128 bins
  float peakWeight = 0.5f;  // "Airy Highs tone sensitivity"
  float raise = 1.0f;       // "Airy Highs safety limiter" (standard variant)
};
// Band floors kept between calls (a call with fewer bins than the first
// band centre raises nothing and leaves them as they were).
struct FloorBands {
  enum : int32_t { kMax = 192 };
  float floor[kMax + 1] = {};
  int32_t count = 0;
};
// firstCentre: centre bin of the first band (bins below max(it, 8) are never
// changed); bins: the half size (the array holds bins 0 .. bins); only 2,048
// and more (1,024 and more for the standard variant), 512 and 128 are
// handled, any other count leaves the array alone. strength scales the
// floors.
void raiseLimitFloor(const FloorSettings& s, int32_t firstCentre, int32_t bins, float* limit,
                     float strength, FloorBands& bands);

// How much the block's energy above 2,500 Hz outweighs its energy below
// 2,000 Hz, 0 .. 1: min(max(high - low, 0) / low, 1) over the root sums of
// squares (each 1 + the sum). n: the transform size of `spectrum`.
float highBandExcess(const float* spectrum, int32_t n, float rate);

// The engine's limit spectra: the whole block's (n/2 + 1 bins), one per
// short frame of N points (frames every N - overlapN samples, rows
// shortStride floats apart) and one per 1,024-point frame (every
// 1,024 - overlap1024 samples, rows longStride floats apart).
struct LimitSpectra {
  float* whole = nullptr;
  float* shortFrames = nullptr;
  int32_t shortStride = 544;
  int32_t shortFrameCount = 134;
  float* longFrames = nullptr;
  int32_t longStride = 2080;
  int32_t longFrameCount = 22;
  int32_t n = 0;  // block length
  int32_t N = 0;  // short frame size
  float rate = 48000.0f;
};
// Scales every limit spectrum by the low, mid and high band gains (blends
// 250-500 Hz and 4,000-6,000 Hz); nothing when all three are exactly 1.
void applyBandGains(const LimitSpectra& l, const float gains[3], int32_t overlapN,
                    int32_t overlap1024);

}  // namespace clip
}  // namespace quillon
