#pragma once

#include <cstdint>

namespace quillon {

// The key signal of a keyed multiband stage for one channel of one frame: a
// smoothed level of the windowed input (factor c per sample), mapped
// linearly from `low` (key 0) over `span` (key 1; at least 1.0), written to
// key[0 .. n). The overlap samples carry from frame to frame in `tail` (t
// floats): the first t samples add the previous frame's faded tail, the
// last t samples leave theirs, as the band level stage keeps its overlap,
// so any overlap t <= n/2 lines up. `envelope` carries the level between
// frames; one that is not a number between 0 and 1e13 restarts at 0.
struct KeyWindows {
  const float* fade;  // the frame object's fade window (the overlap samples)
  const float* tail;  // its tail window (the rest of the frame)
};

void keyedEnvelope(const float* in, int32_t n, int32_t t, const KeyWindows& w, float c, float low,
                   float span, float& envelope, float* tail, float* key);

// The factor c of the envelope: (1 - t)^exponent for the mean key rate t of
// the bands counted (0 bands: t = 0, so c = 1 and the envelope holds).
float keyedEnvelopeFactor(const float* rates, int32_t count, float exponent);

}  // namespace quillon
