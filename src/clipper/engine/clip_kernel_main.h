#pragma once

// The first clip of a frame's bass: the mids' and highs' loudness sets how
// much of the ceiling is left for the bass (threshold T between a lowest and
// a highest level, lowered further for strongly one-sided sub-bass); the
// bass band is cut out of the spectrum, its lowest part split off with a
// split whose shape follows T and clipped in a few iterations, each clip
// correction held back by a delayed envelope of earlier corrections (a kick
// passes for the punch duration before the clip bites) and each iteration's
// harmonics removed against the unclipped part's spectrum. The band is then
// split into the work frame W (below about 250 to 350 Hz) and the companion
// frame C, and the pass envelope G, the ceiling with which W is clipped
// next, is built from two emphasis envelopes of W and the loudness of each
// segment of the frame, raised where a bass kick arrives.
//
// The delayed envelopes and the kick energies run from frame to frame in a
// history buffer that the clippers of all chains of one framework may
// share; the kernel brackets that part with the block order, so that the
// buffer sees the frames in block order whichever thread runs them.

#include <cstdint>

#include "blocks/clip/clip_engine.h"
#include "clipper/engine/emphasis_envelope.h"
#include "clipper/engine/frame_filters.h"

namespace quillon {

struct BlockOrder;

namespace clip {

struct MainKernelParams {
  float Km = 1.0f;                 // "Reduce bass clipping threshold for loud mids"
  float Kh = 0.5f;                 // "... for loud highs"
  float segmentFactor = 0.75f;     // a segment's own loudness in its blend factor
  int32_t clipperMode = 0;         // 0: the highs transition at the crossover
  float crossover = 2600.0f;       // Hz
  float lowestThreshold = 0.71f;   // lower limit of T
  float highestThreshold = 0.94f;  // U: "Bass clipping"
  uint8_t asymmetry = 1;           // "Reduce asymmetric bass"
  uint8_t legacyBass = 0;          // no delayed clip of the lowest bass
  int32_t bassIterations = 0;
  float thresholdFactor = 0.0f;  // a = T * factor: level of the lowest bass part
  float F1 = 150.0f, F2 = 250.0f;
  float hi = 1.0f, lo = 1.0f;   // ceiling factors
  float punchDuration = 0.04f;  // s
  float kickCeiling = 1.0f;
  float responseSpeed = 5.0f;
  float followFactor = 0.5f;
  int32_t cpuLimitLevel = 0;
  uint8_t dcLimiting = 0;
};

// What the kernel reports of its last call (the sub-bass pair it carries
// lives in the history buffer, so that every engine sharing the buffer
// continues from the block before).
struct MainKernelState {
  int32_t frames = 0;
  float lastThreshold = 1.0f;  // T' (first meter value)
  float lastRaised = 0.0f;     // T' + the largest kick raise (second)
  uint8_t blockClamp = 0;      // the low-pass of step 4 passed only DC
};

// The block-order bracket around the history buffer (null order: none).
// With holdExit set the kernel leaves the exit mark to its caller, which
// goes on using the shared history after the kernel and publishes the mark
// once it is done with it.
//
// The kernel waits until the block before has passed `entry` on its lane,
// holds `entry` until it leaves and then publishes `exit`. By the marks
// alone that keeps the history in block order only inside a caller that
// holds the section from before the kernel to after it: FinalClipper::
// process waits on both lanes until the block before has left every
// section that uses the history (the chain gives it the wait mark), holds
// the mark before its done mark until it returns and publishes the done
// mark then, so a later block cannot reach its kernel before this one
// reaches its own, nor while this block runs another section's kernel on
// the same history. The one thing left to the call structure: a call runs
// the kernel at most once per lane, since the kernel's exit lets the next
// block in.
struct KernelHandshake {
  BlockOrder* order = nullptr;
  int32_t thread = 0, entry = -1, exit = -1, lane = 0;
  uint8_t holdExit = 0;
};

struct MainKernelContext {
  FrameFilterContext filters;  // N points, rate
  int32_t order = 12;          // log2 N
  int32_t overlap = 0;         // t: the first t samples are the last t of the previous frame
  uint8_t longOverlap = 0;     // t > N / 2
  // Per-sample arrays (N): ceiling envelope (1.0 = nominal ceiling), overlap
  // weight, segment weight, accumulation weight.
  const float *E = nullptr, *Wo = nullptr, *Ws = nullptr, *Wa = nullptr;
  const float* limitSpectrum = nullptr;  // (v, v) pairs, N + 4 floats
  uint8_t fast = 0;
  EngineHistory* history = nullptr;
  KernelHandshake handshake;
  MainKernelParams params;
  // Frames (N + 4 floats each): work W, companion C, reference spectrum M,
  // correction H, bass low-pass LP; envelopes A, B (absolute) and the pass
  // envelope G (1.0 = full scale), N each.
  float *W = nullptr, *C = nullptr, *M = nullptr, *H = nullptr, *LP = nullptr;
  float *A = nullptr, *B = nullptr, *G = nullptr;
  // Segment energies of the level measure (16 each); the first ends as the
  // segments' blend factors.
  float weighted[16] = {}, plain[16] = {};
};

// spectrum: the input frame's spectrum (N + 2 floats, read only); P: offset
// of the bass band's upper edge (0 .. 150 Hz).
void clipKernelMain(MainKernelContext& c, MainKernelState& s, const float* spectrum, float P);

// The delayed envelope of one set of the history buffer: x sampled at 8k + 4
// (k < N / 8) folded into the set's store, four peak followers released at
// `speed`, their held minimum written eight times per point into the ring
// from the set's position minus t (net advance N - t).
void feedDelayedEnvelope(const MainKernelContext& c, EngineHistoryPass& set, const float* x);

// The pass envelope of one segment: G[q] = min(max(max((A[q] + phi (B[q] -
// A[q])) / kClipFullScale, Tl E[q]), A[q] / kClipFullScale), u E[q]) with
// phi = start + slope q, for q < n.
void blendPassEnvelope(int32_t n, const float* A, const float* B, const float* E, float start,
                       float slope, float Tl, float u, float* G);

// B[i] = min(B[i], c E[i]) for i < n.
void capToEnvelope(int32_t n, float* B, const float* E, float c);

// Ring index `back` samples before the set's position, wrapped.
int32_t ringIndexBefore(const EngineHistoryPass& set, int32_t back);

}  // namespace clip
}  // namespace quillon
