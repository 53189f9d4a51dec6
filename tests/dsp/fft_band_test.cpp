// The band transforms against the full transforms of the same form: every
// float the caller can read has the same bits.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "available_forms.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_band.h"
#include "dsp/fft/fft_forms.h"

namespace quillon {

namespace {

struct FftBandSuite : testing::Test {
  static void SetUpTestSuite() { createFftSetups(); }
  static void TearDownTestSuite() { releaseFftSetups(); }
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float));
};

// The floats of bin k in the ordered layout (one for DC and Nyquist).
std::vector<int32_t> floatsOfBin(int32_t n, int32_t k) {
  if (k == 0) return {0};
  if (k == n / 2) return {1};
  return {2 * k, 2 * k + 1};
}

// Values a band may hold: ordinary ones of both signs, both zeros,
// denormals of both signs (the transform counts them as zeros of their
// sign), tiny normals and large values.
float bandValue(std::mt19937& rng, int kind) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  switch (kind) {
    case 0:
      return uniform(rng);
    case 1:
      return (rng() & 1) ? 0.0f : -0.0f;
    case 2:
      return std::bit_cast<float>(uint32_t((rng() & 0x80000000u) | (rng() & 0x007fffffu) | 1u));
    case 3:
      return uniform(rng) * 1e-37f;
    default:
      return uniform(rng) * 3e4f;
  }
}

std::vector<float> bandSpectrum(int32_t n, int32_t lo, int32_t hi, uint32_t seed, int mix) {
  std::mt19937 rng(seed);
  std::vector<float> s(n, 0.0f);
  for (int32_t k = lo; k <= hi; ++k)
    for (int32_t i : floatsOfBin(n, k)) s[i] = bandValue(rng, mix < 5 ? mix : int(rng() % 5));
  return s;
}

// Compares the band backward with the full one, out of place and in place.
void expectBackwardSame(FftForm form, const FftSetup* setup, const std::vector<float>& spectrum,
                        int32_t lo, int32_t hi, float* work) {
  const int32_t n = setup->size;
  std::vector<float> full(n), band(n, 7.0f), inPlace(spectrum);
  realFftBackwardAs(form, setup, spectrum.data(), full.data(), work);
  realFftBackwardBandAs(form, setup, spectrum.data(), lo, hi, band.data(), work);
  realFftBackwardBandAs(form, setup, inPlace.data(), lo, hi, inPlace.data(), work);
  ASSERT_EQ(std::memcmp(full.data(), band.data(), n * sizeof(float)), 0)
      << fftFormName(form) << " N " << n << " bins " << lo << ".." << hi;
  ASSERT_EQ(std::memcmp(full.data(), inPlace.data(), n * sizeof(float)), 0)
      << fftFormName(form) << " N " << n << " bins " << lo << ".." << hi << " in place";
}

// Single bins over the spectrum: one value, the other
// float of the bin +0 or -0, so that the zeros the skipped work stands for
// meet values of both signs.
TEST_F(FftBandSuite, BackwardOfOneBinEqualsTheFullTransform) {
  for (int32_t n : {128, 256, 2352, 4096, 6272, 16384}) {
    const FftSetup* setup = fftSetupForSize(n);
    // At 4,096 points every bin up to just past the first element boundary
    // (the worker's bands lie below it), then every 65th.
    const int32_t every = n == 4096 ? n / 8 + 8 : 0;
    std::vector<int32_t> bins;
    for (int32_t k = 0; k < n / 2 - 1; k += k < every ? 1 : n / 64 + 1) bins.push_back(k);
    bins.insert(bins.end(), {n / 2 - 1, n / 2});
    for (FftForm form : availableForms()) {
      for (int32_t k : bins) {
        std::vector<float> s(n, 0.0f);
        const std::vector<int32_t> at = floatsOfBin(n, k);
        s[at[0]] = (k & 1) ? -1.5f : 0.75f;
        if (at.size() > 1) s[at[1]] = (k & 2) ? -0.0f : 0.0f;
        expectBackwardSame(form, setup, s, k, k, work.data());
        if (at.size() > 1) {
          std::swap(s[at[0]], s[at[1]]);
          expectBackwardSame(form, setup, s, k, k, work.data());
        }
      }
    }
  }
}

// Bands of the widths the worker uses and wider, at the ends of the
// spectrum, around the lane step's element boundaries (multiples of N/8)
// and in between, filled with each kind of value and with a mix.
TEST_F(FftBandSuite, BackwardOfBandsEqualsTheFullTransform) {
  for (int32_t n : {128, 2352, 4096, 16384}) {
    const FftSetup* setup = fftSetupForSize(n);
    const int32_t M = n / 2, L = n / 8;
    struct Band {
      int32_t lo, hi;
    };
    const std::vector<Band> bands = {{0, 4},
                                     {0, 0},
                                     {1, 5},
                                     {M - 4, M},
                                     {M, M},
                                     {L - 2, L + 2},
                                     {2 * L - 3, 2 * L + 1},
                                     {3 * L, 3 * L},
                                     {M / 3, M / 3 + 16},
                                     {5, 4 + L / 8}};
    for (FftForm form : availableForms())
      for (const Band& b : bands)
        for (int mix = 0; mix < 6; ++mix)
          expectBackwardSame(form, setup,
                             bandSpectrum(n, b.lo, b.hi, uint32_t(n * 31 + b.lo * 7 + mix), mix),
                             b.lo, b.hi, work.data());
  }
}

// An all +0 spectrum and a band that holds only zeros of both signs: the
// result is signed zeros throughout, which the skipped work must match.
TEST_F(FftBandSuite, BackwardOfZerosKeepsTheZerosSigns) {
  for (int32_t n : {256, 4096}) {
    const FftSetup* setup = fftSetupForSize(n);
    for (FftForm form : availableForms()) {
      expectBackwardSame(form, setup, std::vector<float>(n, 0.0f), 9, 13, work.data());
      expectBackwardSame(form, setup, bandSpectrum(n, 9, 13, 5u, 1), 9, 13, work.data());
    }
  }
}

// The forward transform where only bins lo..hi are read: those bins equal
// the full transform's, in place and out of place; an empty range writes
// nothing.
TEST_F(FftBandSuite, ForwardBinsEqualTheFullTransform) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> uniform(-3e4f, 3e4f);
  for (int32_t n : {128, 2352, 4096, 6272, 16384}) {
    const FftSetup* setup = fftSetupForSize(n);
    const int32_t M = n / 2, L = n / 8;
    std::vector<float> x(n);
    for (float& v : x) v = uniform(rng);
    for (int32_t i = 0; i < n; i += 5) x[i] = (i & 2) ? -0.0f : 0.0f;
    for (int32_t i = 3; i < n; i += 7) x[i] = std::bit_cast<float>(0x80000000u * (i & 1) + 99u);
    struct Range {
      int32_t lo, hi;
    };
    const std::vector<Range> ranges = {{0, 0},
                                       {M, M},
                                       {0, 16},
                                       {M - 16, M},
                                       {L - 8, L + 8},
                                       {2 * L, 2 * L},
                                       {3 * L - 1, 3 * L + 3},
                                       {7, 23},
                                       {101 % M, 101 % M + 4}};
    for (FftForm form : availableForms()) {
      std::vector<float> full(n);
      realFftForwardAs(form, setup, x.data(), full.data(), work.data());
      for (const Range& r : ranges) {
        std::vector<float> bins(n), inPlace(x);
        realFftForwardBinsAs(form, setup, x.data(), r.lo, r.hi, bins.data(), work.data());
        realFftForwardBinsAs(form, setup, inPlace.data(), r.lo, r.hi, inPlace.data(), work.data());
        for (int32_t k = r.lo; k <= r.hi; ++k)
          for (int32_t i : floatsOfBin(n, k)) {
            ASSERT_EQ(std::bit_cast<uint32_t>(bins[i]), std::bit_cast<uint32_t>(full[i]))
                << fftFormName(form) << " N " << n << " bin " << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(inPlace[i]), std::bit_cast<uint32_t>(full[i]))
                << fftFormName(form) << " N " << n << " bin " << k << " in place";
          }
      }
      std::vector<float> untouched(n, 1.0f);
      realFftForwardBinsAs(form, setup, x.data(), 9, 8, untouched.data(), work.data());
      EXPECT_EQ(untouched, std::vector<float>(n, 1.0f));
    }
  }
}

// Sizes the band transforms leave to the full transform (too few passes,
// too many elements) and bands too wide to pay: the same results.
TEST_F(FftBandSuite, UnservedSizesAndWideBandsRunTheFullTransform) {
  struct Case {
    int32_t n, lo, hi;
  };
  for (const Case& c : {Case{32, 2, 3}, Case{64, 0, 32}, Case{32768, 100, 104},
                        Case{4096, 10, 1000}, Case{4096, 0, 2048}}) {
    const FftSetup* setup = fftSetupForSize(c.n);
    for (FftForm form : availableForms()) {
      expectBackwardSame(form, setup, bandSpectrum(c.n, c.lo, c.hi, 3u, 5), c.lo, c.hi,
                         work.data());
      std::vector<float> x = bandSpectrum(c.n, 0, c.n / 2, 4u, 0), full(c.n), bins(c.n);
      realFftForwardAs(form, setup, x.data(), full.data(), work.data());
      realFftForwardBinsAs(form, setup, x.data(), c.lo, c.hi, bins.data(), work.data());
      for (int32_t k = c.lo; k <= c.hi; ++k)
        for (int32_t i : floatsOfBin(c.n, k))
          ASSERT_EQ(std::bit_cast<uint32_t>(bins[i]), std::bit_cast<uint32_t>(full[i]))
              << fftFormName(form) << " N " << c.n << " bin " << k;
    }
  }
}

}  // namespace

}  // namespace quillon
