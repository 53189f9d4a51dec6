// The low-quarter transforms against the full transforms of the same form:
// every float they promise has the same bits.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "available_forms.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_forms.h"
#include "dsp/fft/fft_quarter.h"

namespace quillon {

namespace {

struct FftQuarterSuite : testing::Test {
  static void SetUpTestSuite() { createFftSetups(); }
  static void TearDownTestSuite() { releaseFftSetups(); }
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float));
};

// Every size there is a set-up for: the smallest (32) and largest (65,536)
// powers of two, the two others, the clipper's 2,048 and 8,192 among them.
std::vector<int32_t> quarterSizes() {
  std::vector<int32_t> sizes;
  for (int32_t order = kFftMinOrder; order <= kFftMaxOrder; ++order)
    sizes.push_back(int32_t{1} << order);
  for (int32_t n : kFftExtraSizes) sizes.push_back(n);
  return sizes;
}

// What a float may hold: 0 ordinary values of both signs, 1 zeros of both
// signs, 2 denormals of both signs (the transform counts them as zeros of
// their sign), 3 tiny normals, 4 large values, 5 a mix of those with a NaN
// or an infinity in about one float of 500.
float quarterValue(std::mt19937& rng, int kind) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  if (kind == 5) {
    const uint32_t r = rng() % 1000;
    if (r == 0) return std::numeric_limits<float>::quiet_NaN();
    if (r == 1)
      return (rng() & 1) ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    kind = int(rng() % 5);
  }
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

constexpr int kQuarterKinds = 6;

// Every kind up to 8,192 points; above, ordinary values, signed zeros and
// the mix (the sizes' work is the same kernels' over more elements, and the
// reference forms under the sanitizers take most of a second each).
bool kindAtSize(int kind, int32_t n) { return n <= 8192 || kind == 0 || kind == 1 || kind == 5; }

// Forward: bins 0..N/8 and the Nyquist value (floats 0 .. N/4+1) equal the
// full transform's, out of place and in place.
TEST_F(FftQuarterSuite, ForwardLowQuarterHasTheFullTransformsBins) {
  for (int32_t n : quarterSizes()) {
    const FftSetup* setup = fftSetupForSize(n);
    const int32_t kept = n / 4 + 2;
    for (int kind = 0; kind < kQuarterKinds; ++kind) {
      if (!kindAtSize(kind, n)) continue;
      std::mt19937 rng(uint32_t(n * 7 + kind));
      std::vector<float> x(n);
      for (float& v : x) v = quarterValue(rng, kind);
      for (FftForm form : availableForms()) {
        std::vector<float> full(n), low(n, 7.0f), inPlace(x);
        realFftForwardAs(form, setup, x.data(), full.data(), work.data());
        realFftForwardLowQuarterAs(form, setup, x.data(), low.data(), work.data());
        realFftForwardLowQuarterAs(form, setup, inPlace.data(), inPlace.data(), work.data());
        for (int32_t i = 0; i < kept; ++i) {
          ASSERT_TRUE(sameBitsOrBothNan(low[i], full[i]))
              << fftFormName(form) << " N " << n << " kind " << kind << " float " << i << ": "
              << low[i] << " against " << full[i];
          ASSERT_TRUE(sameBitsOrBothNan(inPlace[i], full[i]))
              << fftFormName(form) << " N " << n << " kind " << kind << " float " << i
              << " in place";
        }
      }
    }
  }
}

// Backward of a spectrum that is +0 in bins N/8+1 .. 3N/8-1: the whole
// output equals the full transform's, out of place and in place. The bins
// kept (0..N/8, 3N/8 and up, DC and Nyquist) hold each kind of value, so
// that the zeros the left-out real steps stand for meet values of both
// signs, NaN and infinities.
TEST_F(FftQuarterSuite, BackwardOfTheLowQuarterEqualsTheFullTransform) {
  for (int32_t n : quarterSizes()) {
    const FftSetup* setup = fftSetupForSize(n);
    const int32_t L = n / 8;
    for (int kind = 0; kind < kQuarterKinds; ++kind) {
      if (!kindAtSize(kind, n)) continue;
      for (bool upper : {false, true}) {
        std::mt19937 rng(uint32_t(n * 11 + kind * 2 + upper));
        std::vector<float> s(n, 0.0f);
        for (int32_t i = 0; i < 2 * L + 2; ++i) s[i] = quarterValue(rng, kind);
        // The caller's case: +0 from bin N/8+1 up, the Nyquist value too;
        // else values in bins 3N/8 .. N/2-1 and the Nyquist value.
        if (upper) {
          for (int32_t i = 6 * L; i < n; ++i) s[i] = quarterValue(rng, kind);
          s[1] = quarterValue(rng, kind);
        } else {
          s[1] = 0.0f;
        }
        for (FftForm form : availableForms()) {
          std::vector<float> full(n), low(n, 7.0f), inPlace(s);
          realFftBackwardAs(form, setup, s.data(), full.data(), work.data());
          realFftBackwardLowQuarterAs(form, setup, s.data(), low.data(), work.data());
          realFftBackwardLowQuarterAs(form, setup, inPlace.data(), inPlace.data(), work.data());
          for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(sameBitsOrBothNan(low[i], full[i]))
                << fftFormName(form) << " N " << n << " kind " << kind << " upper " << upper
                << " sample " << i << ": " << low[i] << " against " << full[i];
            ASSERT_TRUE(sameBitsOrBothNan(inPlace[i], full[i]))
                << fftFormName(form) << " N " << n << " kind " << kind << " upper " << upper
                << " sample " << i << " in place";
          }
        }
      }
    }
  }
}

}  // namespace

}  // namespace quillon
