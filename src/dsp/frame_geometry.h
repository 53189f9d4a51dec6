#pragma once

#include <cstdint>

namespace quillon {

struct ScratchPool;
struct BigFloatBuffer;
struct WindowSet;

// Frame geometry of a block: frames of `size` samples per channel; the last
// `overlap` samples of a frame are the first of the next, which starts
// `advance` = size - overlap samples later.
struct FrameGeometry {
  int32_t size;
  int32_t overlap;
  int32_t overlap2;     // kept equal to overlap
  float overlapFactor;  // 2 overlap / size
  int32_t order;        // log2 of the FFT size
  float sampleRate;
  uint8_t longOverlap;  // overlap > size / 2
  WindowSet* windows;
  ScratchPool* pool;
  int32_t advance;

  // Rewrites every field, then brings the attached window set in line.
  void update(int32_t n, int32_t t, int32_t fftOrder, float rate);
};

// The per-sample weighting arrays of a frame geometry, by role. With
// a = N - t and m the blend value:
//  Wo   output window: a pow-1.71 ramp window (t <= N/2) or a raised cosine
//       over the frame (t > N/2), normalised so that the frames covering a
//       sample add up to 1 (overlap-add reconstruction); positive everywhere
//       and 1 on [t, a) when t <= N/2.
//  Wc   blend window Wo / sum(Wo^2) over the covering frames: sum(Wc Wo) = 1.
//  Wi, Wa  tail input weight 1 / (m + (1 - m) Wo), so Wi Wo ~ 1.
//  Wt   tail output weight = Wo.   inverse = 1 / Wo.
//  Wn, Wd, Wr  1 / (m + (1 - m) P), P(i) the sum of Wc Wo over this and the
//       later positions i + k a of the frame.
//  Wq   short-overlap detection weight = 1.
//  alternate  Wo's construction from plain raised-cosine ramps (squared
//       raised cosine when t > N/2); companion 1 / (m + (1 - m) alt),
//       alternate inverse 1 / alt, pre = alt / Wo, post = Wo / alt.
//  deviation  Wo^2.
//  interleaved input, output, clamp (2N, stereo order) = Wi, Wo, Wo.
//  tailTable  1 on [0, a), 1 / (m + (1 - m) sum_k Wo[i + k a]) on [a, N).
// Thread buffers carry every array; block buffers carry first = Wo,
// second = Wc and the tail table.
struct WindowSet {
  // Roles of the N-value arrays, in the order of the set.
  float* Wo;
  float* Wc;
  float* Wi;
  float* Wq;
  float* post;
  float* pre;
  float* Wa;
  float* inverse;
  float* alternate;
  float* Wt;
  float* alternateCompanion;
  float* alternateInverse;
  float* deviation;
  float* Wn;
  float* Wr;
  float* Wd;
  float blend;
  float windowSum;
  float* interleavedInput;
  float* interleavedOutput;
  float* interleavedClamp;
  // Block-buffer kind.
  float* first;
  float* second;
  float* tailTable;

  uint8_t threadKind;  // 1: thread buffers, 0: block buffers
  int32_t size;        // -1 until configured
  int32_t overlap;
  int32_t order;
  float sampleRate;
  float* storage;  // own aligned block
  int32_t storageFloats;
  float* blockBuffers[5];
  int32_t blockBufferFloats;
  BigFloatBuffer* large;  // used for frames beyond the own storage
  uint8_t largeClaimed;
};

// Thread buffers in one aligned block: the 4,096-sample layout (490,816
// bytes) or, with the flag, the 256-sample layout (60,736 bytes).
void allocThreadBuffers(WindowSet* set, bool lowLatency);
// Five buffers of (length x channels + 320) floats; length 256 with
// lowLatency, else 4,096 with `shortBlocks`, else 6,272.
void allocBlockBuffers(WindowSet* set, bool shortBlocks, int32_t channels, bool lowLatency);
void freeWindowSet(WindowSet* set);

// Bring the set in line with the geometry; cheap when nothing changed.
// `force` rebuilds in any case.
void reconfigureThreadBuffers(WindowSet* set, const FrameGeometry* geometry, uint8_t force);
void reconfigureBlockBuffers(WindowSet* set, const FrameGeometry* geometry, uint8_t force);

constexpr float kWindowBlend = 0.001f;

}  // namespace quillon
