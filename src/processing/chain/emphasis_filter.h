#pragma once

#include <cstdint>

namespace quillon {

class HighsRcFilter;
struct FftWorkspace;
struct FrameGeometry;

// The settings record of an emphasis filter. The filter object is built
// with a pointer to `choice`, the emphasis it reads (0: 50 us, 1: 75 us,
// others: flat).
struct EmphasisSettings {
  int32_t choice = 2;
  uint8_t enable = 0;
  uint8_t userTime = 0;           // a user time constant instead of the choice
  float userMicroseconds = 0.0f;  // used only above 0
  uint8_t nonPhaseLinear = 0;     // also apply the emphasis phase
};

// How the per-bin response is applied to a spectrum of N/2 + 1 bins.
enum EmphasisForm : uint8_t {
  // Real gains below the bin count; with a complex response built, the
  // complex response on every bin, Nyquist included (end of chain).
  kEmphasisEnd,
  // Real gains below the bin count, then, with the phase switch set, the
  // unit phase correction on every bin (block-wide emphasis filter).
  kEmphasisBlockWide,
  // Real gains below the bin count only (output FFT filters).
  kEmphasisGainOnly,
};

// Copies a settings record into the filter object's emphasis fields.
void applyEmphasisSettings(HighsRcFilter& filter, const EmphasisSettings& settings);

// Filters the channel rows of `source` (4,224 floats apart) into those of
// `destination` (the same rows for in place; the source is left unchanged
// otherwise): the filter is bound to the workspace, takes the block's rate
// and FFT order and brings its response up to date; then per channel, in
// the order the toggle gives (the toggle flips), a forward transform, the
// response and the inverse transform scaled by 1/N. A block whose transform
// does not fit a channel row, or a workspace without a work area, leaves the
// rows as they are.
void runEmphasisFilter(HighsRcFilter& filter, const FftWorkspace* workspace,
                       const FrameGeometry& geometry, const float* source, float* destination,
                       int32_t channels, uint8_t* toggle, EmphasisForm form);

}  // namespace quillon
