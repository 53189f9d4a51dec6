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
};

// Clips one band frame; returns the clip-gain indication
// level / (level + the deepest residual), 1.0 when nothing was clipped.
float clipBandFrame(const BandClipCall& call);

}  // namespace quillon
