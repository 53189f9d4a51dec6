#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Real FFT on prepared set-ups. One set-up per order 5..16 lives in
// fftSetupTable[order] once createFftSetups() has run; set-ups of the other
// sizes the output paths need are made at the same time and found with
// fftSetupForSize(). Set-ups are made at start-up only, never while audio
// runs.
//
// Spectrum layout (N points): [0] DC, [1] Nyquist, then (re, im) of bins
// 1 .. N/2-1. The backward transform is unscaled: it returns N times the
// signal. Input and output may be the same buffer, the work area is a third
// one; any float alignment will do. The transform is the toolkit's own
// (src/dsp/fft/): every form (plain C++, SSE, AVX2, NEON) gives the same bits,
// so x86-64 and 32-bit ARM agree. Values below the smallest normal float
// count as zero inside the transform. The work area holds at least 2 N
// floats (the configured work size, kFftWorkBytes, serves every set-up).

struct FftPlans;

struct FftSetup {
  int32_t size;   // N
  int32_t order;  // log2 N, or -1 for sizes that are no power of two
  FftPlans* plans;
};

enum : int32_t { kFftMinOrder = 5, kFftMaxOrder = 16 };
// Two frames of the largest order: the 2 N floats of any set-up.
constexpr size_t kFftWorkBytes = 2 * (size_t{1} << kFftMaxOrder) * sizeof(float);

extern FftSetup* fftSetupTable[kFftMaxOrder + 1];

// Reference-counted: the first call makes every set-up and sets the work size
// to kFftWorkBytes; later calls only count. Not for an audio thread.
void createFftSetups();
// Undoes one createFftSetups(); the last one frees the set-ups.
void releaseFftSetups();
bool fftSetupsCreated();

// The set-up of a size: a power of two 32..65,536 or one of the extra sizes
// (kFftExtraSizes); null for any other size. Never plans.
FftSetup* fftSetupForSize(int32_t size);
extern const int32_t kFftExtraSizes[2];

void realFftForward(const FftSetup* setup, const float* in, float* out, float* work);
void realFftBackward(const FftSetup* setup, const float* in, float* out, float* work);

}  // namespace quillon
