#include "dsp/fft/fft_band.h"

#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_setup.h"

namespace quillon {

namespace fft {

namespace {

// A band wider than this share of the elements leaves little to skip.
constexpr int32_t kBandShareOfElements = 8;

BandForm bandForm(FftForm form) {
  switch (form) {
    case FftForm::kPlain:
      return {plainBandBackward(), plainBandForward()};
    case FftForm::kSse:
      return sseBandForm();
    case FftForm::kAvx2:
      return avx2BandForm();
    case FftForm::kNeon:
      return neonBandForm();
    default:
      break;
  }
  return {nullptr, nullptr};
}

// Backward: a band of w bins makes up to 2 w elements live, each of which
// makes one first-pass butterfly of `span` live; from about span / 2 bins on
// all of them run and the band transform only adds its bookkeeping.
bool served(const FftPlans& plans, int32_t lo, int32_t hi, bool backward) {
  if (plans.bandZeros.empty()) return false;
  const int64_t width = int64_t{hi} - lo + 1;
  if (backward) return 2 * width < plans.plan.passes[0].span;
  return width <= plans.plan.elements / kBandShareOfElements;
}

}  // namespace

void makeBandZeros(FftPlans* plans) {
  const Plan& plan = plans->plan;
  plans->bandZeros.clear();
  if (plan.passCount < 2 || plan.elements > kBandMaxElements) return;
  const size_t n = size_t(plan.size);
  std::vector<float> zeroSpectrum(n, 0.0f);
  plans->bandZeros.assign(2 * n, 0.0f);
  DenormalFlushScope flush;
  plainBandZeroStates(plan, zeroSpectrum.data(), plans->bandZeros.data(),
                      plans->bandZeros.data() + n);
}

}  // namespace fft

namespace {

// The band transform where the set-up serves the band, else the full one.
template <class Full, class Band>
void runBand(const FftSetup* setup, int32_t lo, int32_t hi, bool backward, Full&& full,
             Band&& band) {
  const FftPlans& plans = *setup->plans;
  if (!fft::served(plans, lo, hi, backward)) {
    full();
    return;
  }
  uint8_t mark[2 * fft::kBandMaxElements];
  fft::DenormalFlushScope flush;
  band(plans, mark);
}

}  // namespace

void realFftBackwardBandAs(FftForm form, const FftSetup* setup, const float* in, int32_t lo,
                           int32_t hi, float* out, float* work) {
  runBand(
      setup, lo, hi, true, [&] { realFftBackwardAs(form, setup, in, out, work); },
      [&](const FftPlans& plans, uint8_t* mark) {
        fft::bandForm(form).backward(plans.plan, plans.bandZeros.data(), in, lo, hi, out, work,
                                     mark);
      });
}

void realFftForwardBinsAs(FftForm form, const FftSetup* setup, const float* in, int32_t lo,
                          int32_t hi, float* out, float* work) {
  if (lo > hi) return;
  runBand(
      setup, lo, hi, false, [&] { realFftForwardAs(form, setup, in, out, work); },
      [&](const FftPlans& plans, uint8_t* mark) {
        fft::bandForm(form).forward(plans.plan, in, lo, hi, out, work, mark);
      });
}

void realFftBackwardBand(const FftSetup* setup, const float* in, int32_t lo, int32_t hi, float* out,
                         float* work) {
  realFftBackwardBandAs(fftDefaultForm(), setup, in, lo, hi, out, work);
}

void realFftForwardBins(const FftSetup* setup, const float* in, int32_t lo, int32_t hi, float* out,
                        float* work) {
  realFftForwardBinsAs(fftDefaultForm(), setup, in, lo, hi, out, work);
}

}  // namespace quillon
