#pragma once

#include <cstdint>

#include "mpx_ip/codec/predictor.h"
#include "mpx_ip/codec/quantizer.h"

namespace quillon {

// The state block of stream version 4: per main channel a level byte (the
// first channel also the factor byte) and a history part whose sample
// count and resolution follow the channel's step, so that a quiet channel
// sends its history finely and a loud one coarsely or not at all.
uint8_t levelByte(float meanSquare);
float levelValue(uint8_t byte);
uint8_t roundedFactorByte(float factor);

// The history part's choice from the channel's step: sample count A, item
// width B, mode C (1 to 3 finely graded widths, 0 uniform) and the
// smoothing divisor.
struct HistoryChoice {
  int32_t count = 0, width = 0, mode = 0;
  float divisor = 0.1f;
};
HistoryChoice chooseSnapshotResolution(float step);

// The resolution by the decoded scale g: may lower the count, the widths
// and the first item's width, or reduce the mode widths by `reduction`.
void adjustSnapshotResolution(float g, int32_t mode, int32_t& count, int32_t& width,
                              int32_t& firstWidth, int32_t& reduction);

// Writes one channel's history part from the predictor's newest samples and
// reloads the predictor and the step state from what it wrote; returns the
// bytes written (at most 34).
int32_t snapshotHistory(FloatPredictor& predictor, uint8_t* out, StepState<float>& state,
                        const HistoryChoice& choice);
// Reads a history part of at most `available` bytes into the predictor and
// the step state; returns the bytes read, or -1 when it runs past the end.
int32_t reloadHistory(FloatPredictor& predictor, const uint8_t* in, int32_t available,
                      StepState<float>& state, const HistoryChoice& choice);

}  // namespace quillon
