#pragma once

#include <cstdint>

namespace quillon {

enum : int32_t { kDitherLength = 4096, kMaxGroupChannels = 16 };

// A table of tiny positive values added to every input frame: it keeps the
// signal out of the denormal range at no per-sample cost. One per path.
struct DitherTable {
  float table[kDitherLength];
  int32_t index;

  // The next value; advances the index modulo the table length.
  float next() {
    const float d = table[index];
    index = (index + 1) & (kDitherLength - 1);
    return d;
  }
};

// Seeds the C library generator with 0 and fills the table with
// (rand() & 32767) * 3.0517577e-14, values in [0, 1e-9); index 0.
void fillDitherTable(DitherTable& dither);

// One input sample made safe: d + x, or d alone when x is not strictly
// inside +-4e19 (NaN included).
inline float conditionSample(float x, float d) { return (x > -4e19f && x < 4e19f) ? d + x : d; }

// Staging record of one input frame of the normal driver.
struct FrameSlots {
  float processed[kMaxGroupChannels];    // after conditioning and TILT
  float conditioned[kMaxGroupChannels];  // after dither and guard, before TILT
  float output[kMaxGroupChannels];       // written back by the next frame
  float third[kMaxGroupChannels];        // input group 2
  float second[2];                       // channels 0 and 1 of input group 1
};

// What the driver returns for a frame, by the path's output mode.
enum OutputMode : int32_t {
  kOutputProcessedInput = 0,
  kOutputSilence = 1,
  kOutputFinished = 2,
};

// Output mode from the derived output target: 2 returns the processed input,
// 3..7 the finished output, everything else silence. `warnSilence` is set
// for targets 0 and 1, where the silence is only momentary.
OutputMode outputModeForTarget(int32_t target, bool* warnSilence);

// Printed at a re-derivation that falls back to silence while the output
// groups are not all settled.
extern const char kOutputSilencedMessage[];

}  // namespace quillon
