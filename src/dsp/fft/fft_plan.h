#pragma once

// The set-up of one real FFT size: how the transform is factored and the
// twiddle tables of every pass. Shared by all forms (the tables are the same
// floats whichever form reads them).
//
// An N-point real transform runs as an M = N/2 point complex transform of
// z[n] = x[2n] + i x[2n+1] and one real pass that splits the even and odd
// halves. The complex transform keeps four interleaved sub-sequences in the
// four lanes of a vector: element t holds z[4t + l] in lane l, so the first
// stage is an L = M/4 point transform over whole elements (Stockham, every
// pass a radix 2, 3, 4, 5 or 7 step over vectors as if they were numbers),
// the second one radix-4 step across the lanes with the twiddles
// exp(-2 pi i l k / M).

#include <cstdint>
#include <vector>

#include "dsp/turn_sine.h"

namespace quillon::fft {

struct Pass {
  int32_t radix;
  int32_t span;           // m: the butterflies' distance in elements, n / radix
  int32_t stride;         // s: elements done by the passes before (product of their radices)
  int32_t twiddleOffset;  // into Plan::storage: (radix - 1) * span (re, im) pairs
  // The first pass (stride 1) runs its butterflies side by side along p, so
  // its twiddles are stored four times each: for j = 1..radix-1, span
  // groups of four real parts, then as many of imaginary parts.
  int32_t laneTwiddleOffset;
  // 32-bit ARM's radix-8 passes: the pairs of each p again, in the order
  // the NEON butterfly turns its outputs (j = 2, 4, 6, then 1, 3, 5, 7),
  // so one pointer steps through them with its loads (neon::butterfly8).
  int32_t neonTwiddleOffset;
};

constexpr int kMaxPasses = 24;

struct Plan {
  int32_t size = 0;      // N
  int32_t half = 0;      // M = N / 2
  int32_t elements = 0;  // L = N / 8
  int32_t passCount = 0;
  Pass passes[kMaxPasses] = {};
  // Offsets into storage: the lane step's twiddles (for l = 1..3, L real
  // parts then L imaginary parts), the real pass's forward weights
  // -i/2 exp(-2 pi i k/N) and backward weights i exp(2 pi i k/N) (each M/2+1
  // real parts then M/2+1 imaginary parts).
  int32_t laneTwiddleOffset = 0;
  int32_t forwardWeightOffset = 0;
  int32_t backwardWeightOffset = 0;
  // 32-bit ARM's lane step and real pass take the mirror block's
  // elements in descending order (neon::laneRealForward): the lane
  // twiddles and the weights again, each row reversed (element or bin
  // L - 1 - k, count - 1 - k at k).
  int32_t mirrorLaneTwiddleOffset = 0;
  int32_t mirrorForwardWeightOffset = 0;
  int32_t mirrorBackwardWeightOffset = 0;
  std::vector<float> storage;

  const float* at(int32_t offset) const { return storage.data() + offset; }
};

// False (plan untouched) unless N = 2^a 3^b 5^c 7^d is a multiple of 16.
bool makePlan(int32_t size, Plan* plan);

// cos and sin of 2 pi k / n in double precision, by the toolkit's own
// arithmetic (sinCosTurns): the same bits on every machine, which the C
// library's sin and cos need not give.
inline void unitRoot(int64_t k, int64_t n, double* cosine, double* sine) {
  k %= n;
  if (k < 0) k += n;
  sinCosTurns(double(k) / double(n), sine, cosine);
}

}  // namespace quillon::fft
