#include "dsp/fft/fft_batch.h"

#include "dsp/fft.h"
#include "dsp/fft/fft_batch_kernels.h"
#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_plan.h"

namespace quillon {

namespace {

template <class B>
void runBatch(const fft::Plan& plan, const float* in, float* out, float* work) {
  fft::DenormalFlushScope flush;
  fft::BatchKernels<B>::forward(plan, in, out, work);
}

}  // namespace

FftBatch::FftBatch(int32_t size, FftForm form)
    : size_(size), windows_(0), run_(nullptr), plan_(std::make_unique<fft::Plan>()) {
  if (!fftFormAvailable(form) || !fft::makePlan(size, plan_.get())) return;
  switch (form) {
    case FftForm::kPlain:
      run_ = &runBatch<fft::Plain4>;
      break;
#if defined(__x86_64__)
    case FftForm::kSse:
      run_ = &runBatch<fft::Sse4>;
      break;
    case FftForm::kAvx2:
      run_ = &runBatch<fft::Avx8>;
      break;
#endif
#if defined(__ARM_NEON)
    case FftForm::kNeon:
      run_ = &runBatch<fft::Neon4>;
      break;
#endif
    default:
      return;
  }
  windows_ = form == FftForm::kAvx2 ? 8 : 4;
}

FftBatch::~FftBatch() = default;

void FftBatch::forward(const float* in, float* out, float* work) const {
  run_(*plan_, in, out, work);
}

}  // namespace quillon
