#include <fftw3.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "available_forms.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_forms.h"
#include "dsp/fft/fft_plan.h"

namespace quillon {

namespace {

using Spectrum = std::vector<std::complex<double>>;

struct AlignedFloats {
  explicit AlignedFloats(size_t n) : data(static_cast<float*>(alignedAlloc(n * sizeof(float)))) {
    std::fill(data, data + n, 0.0f);
  }
  ~AlignedFloats() { alignedFree(data); }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  float* data;
};

// The reference: a mixed-radix decimation in time in double precision with
// twiddles from std::polar, X[k] = sum x[n] exp(-2 pi i n k / N).
void referenceDft(const std::complex<double>* x, int32_t n, int32_t stride,
                  std::complex<double>* out) {
  if (n == 1) {
    out[0] = x[0];
    return;
  }
  int32_t p = 2;
  while (n % p != 0) ++p;
  const int32_t m = n / p;
  std::vector<std::complex<double>> sub(n);
  for (int32_t r = 0; r < p; ++r) referenceDft(x + r * stride, m, stride * p, sub.data() + r * m);
  for (int32_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (int32_t r = 0; r < p; ++r)
      sum += sub[r * m + k % m] * std::polar(1.0, -2.0 * M_PI * double(r) * k / n);
    out[k] = sum;
  }
}

Spectrum referenceOf(const float* x, int32_t n) {
  std::vector<std::complex<double>> in(x, x + n);
  Spectrum out(n);
  referenceDft(in.data(), n, 1, out.data());
  return out;
}

// Bin k of an ordered spectrum.
std::complex<double> orderedBinOf(const float* s, int32_t n, int32_t k) {
  if (k == 0) return {s[0], 0.0};
  if (k == n / 2) return {s[1], 0.0};
  return {s[2 * k], s[2 * k + 1]};
}

struct Error {
  double rms;    // RMS error over the RMS of the reference
  double worst;  // largest error of one value over the RMS of the reference
};

Error spectrumError(const float* s, const Spectrum& ref, int32_t n) {
  double err = 0, power = 0, worst = 0;
  for (int32_t k = 0; k <= n / 2; ++k) {
    const double e = std::norm(orderedBinOf(s, n, k) - ref[k]);
    err += e;
    power += std::norm(ref[k]);
    worst = std::max(worst, e);
  }
  const double scale = power / (n / 2 + 1);
  return {std::sqrt(err / power), std::sqrt(worst / scale)};
}

Error signalError(const float* y, const float* x, int32_t n) {
  double err = 0, power = 0, worst = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double e = double(y[i]) / n - x[i];
    err += e * e;
    power += double(x[i]) * x[i];
    worst = std::max(worst, e * e);
  }
  return {std::sqrt(err / power), std::sqrt(worst * n / power)};
}

std::vector<float> randomSignal(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(rng);
  return x;
}

std::vector<int32_t> programSizes() {
  std::vector<int32_t> sizes;
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order) sizes.push_back(1 << order);
  for (int32_t size : kFftExtraSizes) sizes.push_back(size);
  return sizes;
}

struct FftSuite : testing::Test {
  static void SetUpTestSuite() { createFftSetups(); }
  static void TearDownTestSuite() { releaseFftSetups(); }
};

// FFTW in single precision (its own choice of codelets) on the same input:
// the accuracy every form must come near.
struct FftwResult {
  Error forward, roundTrip;
};

FftwResult fftwErrors(const std::vector<float>& x, const Spectrum& ref) {
  const int32_t n = int32_t(x.size());
  std::vector<float> in(x), back(n);
  std::vector<fftwf_complex> bins(n / 2 + 1);
  fftwf_plan f = fftwf_plan_dft_r2c_1d(n, in.data(), bins.data(), FFTW_ESTIMATE);
  fftwf_plan b = fftwf_plan_dft_c2r_1d(n, bins.data(), back.data(), FFTW_ESTIMATE);
  fftwf_execute(f);
  std::vector<float> ordered(n);
  ordered[0] = bins[0][0];
  ordered[1] = bins[n / 2][0];
  for (int32_t k = 1; k < n / 2; ++k) {
    ordered[2 * k] = bins[k][0];
    ordered[2 * k + 1] = bins[k][1];
  }
  fftwf_execute(b);
  fftwf_destroy_plan(f);
  fftwf_destroy_plan(b);
  return {spectrumError(ordered.data(), ref, n), signalError(back.data(), x.data(), n)};
}

// Pools the errors of several inputs: RMS over all, worst of all.
struct ErrorPool {
  double squares = 0, worst = 0;
  int count = 0;
  void add(Error e) {
    squares += e.rms * e.rms;
    worst = std::max(worst, e.worst);
    ++count;
  }
  double rms() const { return std::sqrt(squares / count); }
};

// The accuracy table: every size in every form against the double-precision
// transform, next to FFTW's single-precision error on the same inputs (four
// random signals each). RMS error at most 1.5x FFTW's, worst value at most
// 2x, forward and for the round trip (N times the input).
TEST_F(FftSuite, AccuracyAgainstDoublePrecisionNearFftw) {
  constexpr int kSignals = 4;
  for (int32_t n : programSizes()) {
    ErrorPool fftwForward, fftwTrip, forward[kFftFormCount], trip[kFftFormCount];
    for (int signal = 0; signal < kSignals; ++signal) {
      const std::vector<float> x = randomSignal(n, 1000u * uint32_t(signal + 1) + uint32_t(n));
      const Spectrum ref = referenceOf(x.data(), n);
      const FftwResult fftw = fftwErrors(x, ref);
      fftwForward.add(fftw.forward);
      fftwTrip.add(fftw.roundTrip);
      for (FftForm form : availableForms()) {
        AlignedFloats spectrum(n), back(n), work(kFftWorkBytes / sizeof(float));
        realFftForwardAs(form, fftSetupForSize(n), x.data(), spectrum.data, work.data);
        realFftBackwardAs(form, fftSetupForSize(n), spectrum.data, back.data, work.data);
        forward[int(form)].add(spectrumError(spectrum.data, ref, n));
        trip[int(form)].add(signalError(back.data, x.data(), n));
      }
    }
    for (FftForm form : availableForms()) {
      const ErrorPool& f = forward[int(form)];
      const ErrorPool& t = trip[int(form)];
      std::printf(
          "%6d %-5s forward rms %.2e (fftw %.2e) worst %.2e (%.2e)  round trip rms %.2e (%.2e) "
          "worst %.2e (%.2e)\n",
          n, fftFormName(form), f.rms(), fftwForward.rms(), f.worst, fftwForward.worst, t.rms(),
          fftwTrip.rms(), t.worst, fftwTrip.worst);
      EXPECT_LE(f.rms(), 1.5 * fftwForward.rms()) << n << " " << fftFormName(form);
      EXPECT_LE(f.worst, 2.0 * fftwForward.worst) << n << " " << fftFormName(form);
      EXPECT_LE(t.rms(), 1.5 * fftwTrip.rms()) << n << " " << fftFormName(form);
      EXPECT_LE(t.worst, 2.0 * fftwTrip.worst) << n << " " << fftFormName(form);
    }
  }
}

// The two real bins in elements 0 and 1: a constant is all DC, an
// alternating sign all Nyquist, with every other bin zero; backward, DC alone
// gives a constant and Nyquist alone the alternating signal.
TEST_F(FftSuite, DcAndNyquistTakeTheFirstTwoElements) {
  for (int32_t n : programSizes()) {
    for (FftForm form : availableForms()) {
      const FftSetup* setup = fftSetupForSize(n);
      AlignedFloats x(n), s(n), work(kFftWorkBytes / sizeof(float));
      for (int nyquist = 0; nyquist < 2; ++nyquist) {
        for (int32_t i = 0; i < n; ++i) x.data[i] = nyquist && (i & 1) ? -0.5f : 0.5f;
        realFftForwardAs(form, setup, x.data, s.data, work.data);
        EXPECT_NEAR(s.data[nyquist], 0.5 * n, 1e-7 * n) << n << fftFormName(form);
        EXPECT_NEAR(s.data[1 - nyquist], 0.0, 1e-7 * n) << n << fftFormName(form);
        double rest = 0;
        for (int32_t i = 2; i < n; ++i) rest = std::max(rest, std::fabs(double(s.data[i])));
        EXPECT_LT(rest, 1e-6 * n) << n << fftFormName(form);

        std::fill(s.data, s.data + n, 0.0f);
        s.data[nyquist] = 1.0f;
        realFftBackwardAs(form, setup, s.data, x.data, work.data);
        for (int32_t i = 0; i < n; ++i)
          ASSERT_NEAR(x.data[i], nyquist && (i & 1) ? -1.0 : 1.0, 1e-6)
              << n << fftFormName(form) << i;
      }
    }
  }
}

// In place (output over input) gives the same bits as out of place, both
// directions; so do buffers at any float alignment. The work area holds NaNs
// before each in-place run: a pass that read it before writing it (or a pass
// run in place whose butterflies overwrote inputs still to be read) would
// show, where the out-of-place run's leftovers could have hidden it.
TEST_F(FftSuite, InPlaceAndUnalignedEqualOutOfPlace) {
  for (int32_t n : programSizes()) {
    for (FftForm form : availableForms()) {
      const FftSetup* setup = fftSetupForSize(n);
      const std::vector<float> x = randomSignal(n, 7u * uint32_t(n));
      AlignedFloats apart(n), together(n + 1), work(kFftWorkBytes / sizeof(float));
      float* odd = together.data + 1;
      std::copy(x.begin(), x.end(), odd);
      realFftForwardAs(form, setup, x.data(), apart.data, work.data);
      const auto poisonWork = [&] { std::fill_n(work.data, n, std::nanf("")); };
      poisonWork();
      realFftForwardAs(form, setup, odd, odd, work.data);
      ASSERT_EQ(std::memcmp(apart.data, odd, sizeof(float) * n), 0) << n << fftFormName(form);
      AlignedFloats back(n);
      realFftBackwardAs(form, setup, apart.data, back.data, work.data);
      poisonWork();
      realFftBackwardAs(form, setup, odd, odd, work.data);
      ASSERT_EQ(std::memcmp(back.data, odd, sizeof(float) * n), 0) << n << fftFormName(form);
    }
  }
}

// Inputs the forms must agree on bit for bit: random values, values with
// denormals among them, signed zeros, values whose sums and products
// overflow, an infinity and a NaN among random values, and impulses at the
// first, a middle and the last sample.
std::vector<std::vector<float>> agreementInputs(int32_t n) {
  std::vector<std::vector<float>> inputs;
  inputs.push_back(randomSignal(n, 99u + uint32_t(n)));
  std::vector<float> tiny = randomSignal(n, 5u + uint32_t(n));
  for (int32_t i = 0; i < n; i += 3) tiny[i] = FLT_MIN * tiny[i] * 0.75f;  // denormal
  for (int32_t i = 1; i < n; i += 7) tiny[i] *= 1e-37f;                    // near the edge
  inputs.push_back(tiny);
  std::vector<float> zeros(n, 0.0f);
  for (int32_t i = 0; i < n; i += 3) zeros[i] = -0.0f;
  inputs.push_back(zeros);
  std::vector<float> huge = randomSignal(n, 17u + uint32_t(n));
  for (int32_t i = 0; i < n; i += 2) huge[i] *= FLT_MAX;
  inputs.push_back(huge);
  for (const float special : {INFINITY, -NAN}) {
    std::vector<float> x = randomSignal(n, 23u + uint32_t(n));
    x[n / 3] = special;
    inputs.push_back(x);
  }
  for (int32_t at : {0, n / 2 + 1, n - 1}) {
    std::vector<float> impulse(n, 0.0f);
    impulse[at] = 1.0f;
    inputs.push_back(impulse);
  }
  return inputs;
}

TEST_F(FftSuite, EveryFormGivesTheSameBits) {
  const std::vector<FftForm> forms = availableForms();
  ASSERT_GE(forms.size(), 2u);  // plain and at least one vector form
  for (int32_t n : programSizes()) {
    const FftSetup* setup = fftSetupForSize(n);
    // Each input forward, and backward read as a spectrum.
    for (const std::vector<float>& x : agreementInputs(n)) {
      AlignedFloats first(n), firstBack(n), other(n), otherBack(n),
          work(kFftWorkBytes / sizeof(float));
      realFftForwardAs(forms[0], setup, x.data(), first.data, work.data);
      realFftBackwardAs(forms[0], setup, x.data(), firstBack.data, work.data);
      for (size_t f = 1; f < forms.size(); ++f) {
        realFftForwardAs(forms[f], setup, x.data(), other.data, work.data);
        realFftBackwardAs(forms[f], setup, x.data(), otherBack.data, work.data);
        int32_t differing = 0, differingBack = 0;
        for (int32_t i = 0; i < n; ++i) {
          differing += !sameBitsOrBothNan(first.data[i], other.data[i]);
          differingBack += !sameBitsOrBothNan(firstBack.data[i], otherBack.data[i]);
        }
        EXPECT_EQ(differing, 0) << n << " " << fftFormName(forms[f]);
        EXPECT_EQ(differingBack, 0) << n << " " << fftFormName(forms[f]);
      }
    }
  }
}

// Denormal inputs count as zero inside the transform, and the caller's own
// arithmetic keeps IEEE denormals after it.
TEST_F(FftSuite, DenormalsCountAsZeroOnlyInsideTheTransform) {
  const int32_t n = 256;
  std::vector<float> x = randomSignal(n, 3u), zeroed = x;
  for (int32_t i = 0; i < n; i += 2) {
    x[i] = FLT_MIN * 0.5f * x[i];
    zeroed[i] = 0.0f;
  }
  AlignedFloats a(n), b(n), work(kFftWorkBytes / sizeof(float));
  realFftForward(fftSetupForSize(n), x.data(), a.data, work.data);
  realFftForward(fftSetupForSize(n), zeroed.data(), b.data, work.data);
  EXPECT_EQ(std::memcmp(a.data, b.data, sizeof(float) * n), 0);
  volatile float tiny = FLT_MIN;
  volatile float half = tiny * 0.5f;
  EXPECT_GT(half, 0.0f);  // gradual underflow outside
}

// Sizes the program does not use yet but the transform takes: any
// N = 2^a 3^b 5^c 7^d with 16 | N, among them the ones whose lane step ends
// on two single elements (N/8 not a multiple of 4).
TEST(FftPlan, OtherSizesOfTheFactorFamily) {
  for (int32_t n : {16, 48, 80, 112, 240, 560, 1680, 2000, 3024}) {
    fft::Plan plan;
    ASSERT_TRUE(fft::makePlan(n, &plan)) << n;
    const std::vector<float> x = randomSignal(n, uint32_t(n));
    const Spectrum ref = referenceOf(x.data(), n);
    const FftwResult fftw = fftwErrors(x, ref);
    for (FftForm form : availableForms()) {
      const fft::FormTransforms t = form == FftForm::kPlain  ? fft::plainTransforms()
                                    : form == FftForm::kSse  ? fft::sseTransforms()
                                    : form == FftForm::kAvx2 ? fft::avx2Transforms()
                                                             : fft::neonTransforms();
      AlignedFloats s(n), back(n), work(n);
      {
        fft::DenormalFlushScope flush;
        t.forward(plan, x.data(), s.data, work.data);
        t.backward(plan, s.data, back.data, work.data);
      }
      EXPECT_LE(spectrumError(s.data, ref, n).rms, 1.5 * fftw.forward.rms)
          << n << fftFormName(form);
      EXPECT_LE(signalError(back.data, x.data(), n).rms, 1.5 * fftw.roundTrip.rms)
          << n << fftFormName(form);
    }
  }
  fft::Plan plan;
  for (int32_t n : {0, 8, 24, 88, 176, 4096 + 16})  // too small, not 16 | N, factor 11
    EXPECT_FALSE(fft::makePlan(n, &plan)) << n;
}

TEST(FftSetups, TableByOrderAndReferenceCount) {
  createFftSetups();
  createFftSetups();
  for (int32_t order = 0; order < kFftMinOrder; ++order) EXPECT_EQ(fftSetupTable[order], nullptr);
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order) {
    ASSERT_NE(fftSetupTable[order], nullptr);
    EXPECT_EQ(fftSetupTable[order]->size, 1 << order);
    EXPECT_EQ(fftSetupTable[order]->order, order);
  }
  EXPECT_EQ(fftSetupForSize(1000), nullptr);
  releaseFftSetups();
  EXPECT_TRUE(fftSetupsCreated());  // one user left
  EXPECT_NE(fftSetupTable[9], nullptr);
  releaseFftSetups();
  EXPECT_FALSE(fftSetupsCreated());
  EXPECT_EQ(fftSetupTable[9], nullptr);
}

// Checksum (FNV-1a over the float bits) of the forward and backward
// transforms of a fixed pseudo-random signal. Every form computes the same
// operations in the same order, so x86-64 and 32-bit ARM give these same
// bits; a different value means the transform changed.
uint64_t bitsChecksum(const float* x, int32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

TEST(FftSetups, SameBitsOnEveryMachine) {
  struct Case {
    int32_t n;
    uint64_t forward, backward;
  };
  const Case cases[] = {
      {128, 15160587058138918347ull, 15694997067312822078ull},
      {256, 3806591475727992224ull, 936067096273584915ull},
      {1024, 17527551891995107364ull, 5603223545307042879ull},
      {2048, 9202063179675406905ull, 7840065421797817755ull},
      {4096, 2191527956308962380ull, 13987620823993395687ull},
      {8192, 16242127814215766006ull, 13436713129186365547ull},
      {16384, 13542059269358153804ull, 11621726885871132020ull},
      {6272, 1587711591664690911ull, 3093935417292296658ull},
  };
  createFftSetups();
  for (const Case& c : cases) {
    AlignedFloats in(c.n), out(c.n + 1), work(kFftWorkBytes / sizeof(float));
    uint32_t s = 1;
    for (int32_t i = 0; i < c.n; ++i) {
      s = s * 1664525u + 1013904223u;
      in.data[i] = float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    }
    float* shifted = out.data + 1;  // alignment must not matter
    realFftForward(fftSetupForSize(c.n), in.data, shifted, work.data);
    const uint64_t forward = bitsChecksum(shifted, c.n);
    realFftBackward(fftSetupForSize(c.n), shifted, shifted, work.data);
    const uint64_t backward = bitsChecksum(shifted, c.n);
    EXPECT_EQ(forward, c.forward) << c.n;
    EXPECT_EQ(backward, c.backward) << c.n;
  }
  releaseFftSetups();
}

}  // namespace

}  // namespace quillon
