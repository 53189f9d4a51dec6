#include "dsp/fft.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace quillon {

// FFTW in single precision with plans made by estimate (no measuring, so
// start-up is fast and the plans are the same on every run) and without the
// SIMD codelets: the scalar codelets give the same bits on x86-64 and 32-bit
// ARM, and they put no alignment demand on the buffers, whereas the vector
// ones differ between the machines (and between aligned and unaligned
// buffers on one machine). The plans run with the new-array execute
// functions, so one set-up serves any number of threads at once.
struct FftPlans {
  fftwf_plan forward;
  fftwf_plan backward;
};

FftSetup* fftSetupTable[kFftMaxOrder + 1] = {};
const unsigned kFftwFlags = FFTW_ESTIMATE | FFTW_NO_SIMD | FFTW_UNALIGNED;
const int32_t kFftExtraSizes[2] = {2352, 6272};

namespace {

constexpr int kExtraCount = sizeof kFftExtraSizes / sizeof kFftExtraSizes[0];
FftSetup* extraSetups[kExtraCount] = {};
std::atomic<int> setupUsers{0};
std::mutex setupMutex;

// FFTW's planner is not thread-safe; planning happens under setupMutex only.
FftSetup* makeSetup(int32_t size, int32_t order) {
  float* real = fftwf_alloc_real(static_cast<size_t>(size) + 2);
  fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<size_t>(size) / 2 + 1);
  // The forward plan must keep the caller's input; the backward plan only
  // ever destroys the work area.
  auto* plans = new FftPlans;
  plans->forward = fftwf_plan_dft_r2c_1d(size, real, spectrum, kFftwFlags | FFTW_PRESERVE_INPUT);
  plans->backward = fftwf_plan_dft_c2r_1d(size, spectrum, real, kFftwFlags | FFTW_DESTROY_INPUT);
  fftwf_free(real);
  fftwf_free(spectrum);
  return new FftSetup{size, order, plans};
}

void destroySetup(FftSetup*& setup) {
  if (!setup) return;
  fftwf_destroy_plan(setup->plans->forward);
  fftwf_destroy_plan(setup->plans->backward);
  delete setup->plans;
  delete setup;
  setup = nullptr;
}

}  // namespace

void createFftSetups() {
  std::lock_guard<std::mutex> lock(setupMutex);
  if (setupUsers.load() > 0) {
    ++setupUsers;
    return;
  }
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order)
    fftSetupTable[order] = makeSetup(int32_t{1} << order, order);
  for (int i = 0; i < kExtraCount; ++i) extraSetups[i] = makeSetup(kFftExtraSizes[i], -1);
  setupUsers.store(1);
}

void releaseFftSetups() {
  std::lock_guard<std::mutex> lock(setupMutex);
  if (setupUsers.load() != 1) {
    if (setupUsers.load() > 1) --setupUsers;
    return;
  }
  setupUsers.store(0);
  for (FftSetup*& setup : fftSetupTable) destroySetup(setup);
  for (FftSetup*& setup : extraSetups) destroySetup(setup);
}

bool fftSetupsCreated() { return setupUsers.load() > 0; }

FftSetup* fftSetupForSize(int32_t size) {
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order)
    if (size == (int32_t{1} << order)) return fftSetupTable[order];
  for (int i = 0; i < kExtraCount; ++i)
    if (size == kFftExtraSizes[i]) return extraSetups[i];
  return nullptr;
}

// FFTW leaves N/2 + 1 complex bins in `work`; the Nyquist real part moves to
// slot 1 (both imaginary parts at the ends are zero for real input).
void realFftForward(const FftSetup* setup, const float* in, float* out, float* work) {
  const int32_t n = setup->size;
  auto* spectrum = reinterpret_cast<fftwf_complex*>(work);
  // The plan preserves its input, so `in` is read only.
  float* source = const_cast<float*>(in);
  fftwf_execute_dft_r2c(setup->plans->forward, source, spectrum);
  out[0] = work[0];
  out[1] = work[n];
  std::memcpy(out + 2, work + 2, sizeof(float) * static_cast<size_t>(n - 2));
}

void realFftBackward(const FftSetup* setup, const float* in, float* out, float* work) {
  const int32_t n = setup->size;
  const float dc = in[0];
  const float nyquist = in[1];
  std::memcpy(work + 2, in + 2, sizeof(float) * static_cast<size_t>(n - 2));
  work[0] = dc;
  work[1] = 0.0f;
  work[n] = nyquist;
  work[n + 1] = 0.0f;
  auto* spectrum = reinterpret_cast<fftwf_complex*>(work);
  fftwf_execute_dft_c2r(setup->plans->backward, spectrum, out);
}

}  // namespace quillon
