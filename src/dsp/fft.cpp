/*
 * Owns the shared FFT set-ups and routes each transform to the code of one instruction-set form.
 * Creation and release count their users under a mutex, and the last release frees what the first
 * creation made. Lookups and transforms take no lock, so a set-up must not be used past the last
 * release.
 */
#include "dsp/fft.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_forms.h"
#include "dsp/fft/fft_plan.h"
#include "dsp/fft/fft_setup.h"

namespace quillon {

FftSetup* fftSetupTable[kFftMaxOrder + 1] = {};
const int32_t kFftExtraSizes[2] = {2352, 6272};

namespace {

constexpr int kExtraCount = sizeof kFftExtraSizes / sizeof kFftExtraSizes[0];
FftSetup* extraSetups[kExtraCount] = {};
// Changed only under setupMutex; atomic so that fftSetupsCreated() can read it without the lock.
std::atomic<int> setupUsers{0};
std::mutex setupMutex;

fft::FormTransforms formTransforms(FftForm form) {
  switch (form) {
    case FftForm::kPlain:
      return fft::plainTransforms();
    case FftForm::kSse:
      return fft::sseTransforms();
    case FftForm::kAvx2:
      return fft::avx2Transforms();
    case FftForm::kNeon:
      return fft::neonTransforms();
  }
  // Reached only by a value outside the enum; the null forward makes fftFormAvailable() say no.
  return {nullptr, nullptr};
}

bool processorHas(FftForm form) {
#if defined(__x86_64__)
  // Only AVX2 is asked of the processor at run time; the other forms rest on the null check in
  // fftFormAvailable().
  if (form == FftForm::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  (void)form;
  return true;
}

struct DefaultForm {
  FftForm form;
  fft::FormTransforms transforms;
};

DefaultForm pickDefaultForm() {
  // Tried in order of preference; plain is the fallback and is taken without a check.
  for (FftForm form : {FftForm::kAvx2, FftForm::kNeon, FftForm::kSse})
    if (fftFormAvailable(form)) return {form, formTransforms(form)};
  return {FftForm::kPlain, formTransforms(FftForm::kPlain)};
}

const DefaultForm& defaultForm() {
  static const DefaultForm chosen = pickDefaultForm();
  return chosen;
}

// The plan must be made before the band zeros, which are computed from it.
FftSetup* makeSetup(int32_t size, int32_t order) {
  auto* plans = new FftPlans;
  fft::makePlan(size, &plans->plan);
  fft::makeBandZeros(plans);
  return new FftSetup{size, order, plans};
}

// Takes the table entry by reference and nulls it, so lookups after a release find null.
void destroySetup(FftSetup*& setup) {
  if (!setup) return;
  delete setup->plans;
  delete setup;
  setup = nullptr;
}

void run(fft::Transform transform, const FftSetup* setup, const float* in, float* out,
         float* work) {
  fft::DenormalFlushScope flush;
  transform(setup->plans->plan, in, out, work);
}

}  // namespace

bool fftFormAvailable(FftForm form) {
  return formTransforms(form).forward != nullptr && processorHas(form);
}

const char* fftFormName(FftForm form) {
  switch (form) {
    case FftForm::kPlain:
      return "plain";
    case FftForm::kSse:
      return "sse";
    case FftForm::kAvx2:
      return "avx2";
    case FftForm::kNeon:
      return "neon";
  }
  return "?";
}

FftForm fftDefaultForm() { return defaultForm().form; }

void createFftSetups() {
  std::lock_guard<std::mutex> lock(setupMutex);
  if (setupUsers.load() > 0) {
    ++setupUsers;
    return;
  }
  // Makes the choice of form now, so that the first transform need not do it.
  defaultForm();
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order)
    fftSetupTable[order] = makeSetup(int32_t{1} << order, order);
  for (int i = 0; i < kExtraCount; ++i) extraSetups[i] = makeSetup(kFftExtraSizes[i], -1);
  // Set last, so fftSetupsCreated() turns true only once both tables are filled.
  setupUsers.store(1);
}

void releaseFftSetups() {
  std::lock_guard<std::mutex> lock(setupMutex);
  // A count of 2 drops to 1 and keeps the set-ups, 1 goes on to free them, and 0 stays 0.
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
  // Size 4096 matches order 12, 2352 is found among the extra sizes, and 3000 gives null.
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order)
    if (size == (int32_t{1} << order)) return fftSetupTable[order];
  for (int i = 0; i < kExtraCount; ++i)
    if (size == kFftExtraSizes[i]) return extraSetups[i];
  return nullptr;
}

void realFftForward(const FftSetup* setup, const float* in, float* out, float* work) {
  run(defaultForm().transforms.forward, setup, in, out, work);
}

void realFftBackward(const FftSetup* setup, const float* in, float* out, float* work) {
  run(defaultForm().transforms.backward, setup, in, out, work);
}

void realFftForwardAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                      float* work) {
  // The form must be one fftFormAvailable() accepts, since otherwise this pointer is null and
  // run() calls it.
  run(formTransforms(form).forward, setup, in, out, work);
}

void realFftBackwardAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                       float* work) {
  run(formTransforms(form).backward, setup, in, out, work);
}

}  // namespace quillon
