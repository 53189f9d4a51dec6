#pragma once

// Linked engine bands: a band whose detector gain sits away from the mean
// of the bands' releases faster, so that the bands move together. Each
// chunk of a block, every band's kernels run with a release scale taken
// from the mean state level of all bands and the band's own.

#include <cstdint>

namespace quillon {

// The mean of the bands' state levels (the sum over `bandCount`); a mean
// outside the range a finite state can reach restarts at 1.0.
float meanStateLevel(float sum, int32_t bandCount);

// The release scale of one band with state level `own` against the mean
// `mean`: the excess of mean / own over 1 beyond the band's link amount,
// raised by the link power when it is on, scaled and shaped.
float linkedReleaseScale(float mean, float own, float amount, float scale, float exponent,
                         uint8_t power);

// The low split's coupling of the two lowest bands: the lowest band's
// detector is at least `factor` times the next one's, point by point.
void coupleLowSplit(float* lowest, const float* next, int32_t points, float factor);

}  // namespace quillon
