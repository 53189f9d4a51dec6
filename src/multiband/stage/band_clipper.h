#pragma once

// The band output clipper of the engine-mode multiband stages. It does not
// hand back the clipped frame itself: it clips a copy, takes the residual
// (clipped minus unclipped), lets through only the part of the residual
// that lies inside the band's own weight curve and adds that back. A band
// thus loses its peaks without spreading clipping products into the
// neighbouring bands.

#include <cstdint>

namespace quillon {

// At and above this clip level the clipper is off.
inline constexpr float kBandClipOff = 2050000.0f;

struct BandClipCall {
  float* frame;                  // N samples, clipped in place
  const float* levelCurve;       // N per-sample factors of the clip level
  int32_t order;                 // log2 N, 5..12
  float level;                   // clip level times the band's output level; > 0
  bool soft;                     // rational soft curve instead of a hard clip
  const float* splitWeights;     // N/2 + 1 bins
  const float* refilterWeights;  // N/2 + 1 bins, or null to weight by the split alone
  float* residual;               // N + 2 floats of work space
  float* fftWork;                // the transform's work area
  // What the caller has found once for its curve and weights (left false,
  // the clipper looks at them frame by frame): bandClipCurvePlain of the
  // level curve, bandClipWeightsPlain of the weights.
  bool curvePlain = false;
  bool weightsPlain = false;
};

// Whether every factor of a level curve of n samples lies within
// 2^-40..2^40 in magnitude: then 32-bit ARM's vector form of the clip needs
// no look at the curve (elsewhere always false, where no form needs it).
bool bandClipCurvePlain(const float* curve, int32_t n);
// Whether a band's weights for frames of 2^order samples (refilter null:
// the split's alone) let 32-bit ARM's vector form weight every bin of a
// transformed residual with the scalar bits (elsewhere always false).
bool bandClipWeightsPlain(const float* split, const float* refilter, int32_t order);

// Clips one band frame; returns the clip-gain indication
// level / (level + the deepest residual), 1.0 when nothing was clipped.
float clipBandFrame(const BandClipCall& call);

}  // namespace quillon
