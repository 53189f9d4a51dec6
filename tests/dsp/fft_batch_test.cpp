#include "dsp/fft/fft_batch.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "available_forms.h"
#include "dsp/aligned.h"
#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_forms.h"
#include "dsp/fft/fft_plan.h"

namespace quillon {

namespace {

// The windows a batch must keep apart, each a different kind, so that a
// value moved into the wrong lane or slot shows: random values; random
// values with denormals and values near the smallest normal; an impulse
// (its place moving with the seed); signed zeros, infinities, a NaN and
// values whose products overflow; the Kelvo analysis' own kind, a
// Gaussian-windowed FM carrier at a quarter of the rate.
enum : int { kKinds = 5 };

std::vector<float> windowOf(int kind, int32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(n, 0.0f);
  switch (kind) {
    case 0:
      for (float& v : x) v = uniform(random);
      break;
    case 1:
      for (int32_t i = 0; i < n; ++i) {
        const float u = uniform(random);
        x[i] = i % 3 == 0 ? FLT_MIN * 0.75f * u : i % 7 == 1 ? u * 1e-37f : u;
      }
      break;
    case 2:
      x[seed % uint32_t(n)] = 1.0f;
      break;
    case 3: {
      const float specials[] = {0.0f,    -0.0f, std::numeric_limits<float>::infinity(),
                                -3e38f,  3e38f, std::numeric_limits<float>::quiet_NaN(),
                                -FLT_MIN};
      for (float& v : x) v = uniform(random);
      for (int32_t i = int32_t(seed % 5); i < n; i += 11) x[i] = specials[(i / 11) % 7];
      break;
    }
    default: {
      double phase = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        phase += 0.25 + 0.05 * std::sin(0.03 * (i + double(seed)));
        const double t = (i - 0.5 * (n - 1)) / (0.2 * n);
        x[i] = float(std::sin(2.0 * M_PI * phase) * std::exp(-0.5 * t * t));
      }
      break;
    }
  }
  return x;
}

// The single transform of one window in the form, on a plan of any size.
void single(bool forward, FftForm form, const fft::Plan& plan, const float* in, float* out,
            float* work) {
  const fft::FormTransforms t = form == FftForm::kPlain  ? fft::plainTransforms()
                                : form == FftForm::kSse  ? fft::sseTransforms()
                                : form == FftForm::kAvx2 ? fft::avx2Transforms()
                                                         : fft::neonTransforms();
  fft::DenormalFlushScope flush;
  (forward ? t.forward : t.backward)(plan, in, out, work);
}

// Window w of a batch gets the bits the single transform of the same form
// gives it, for every form, sizes of every radix (and lane-step ends on one
// element: N/8 odd), every lane holding every kind of window in turn, out
// of place and in place. Backward, the same kinds of values are the spectra;
// the outer form's are the bins up to N/8 and from 3N/8 on (floats 0 and 1:
// DC and Nyquist; 2k and 2k + 1: bin k).
enum class Direction { kForward, kOuter, kBackward };

bool outerFloat(int32_t j, int32_t n) {
  const int32_t bin = j / 2;
  return j < 2 || bin <= n / 8 || bin >= 3 * n / 8;
}

void expectEachWindowsBits(Direction direction) {
  const bool forward = direction != Direction::kBackward;
  for (FftForm form : availableForms()) {
    for (int32_t n : {16, 48, 80, 128, 256, 2352, 4096}) {
      fft::Plan plan;
      ASSERT_TRUE(fft::makePlan(n, &plan));
      const FftBatch batch(n, form);
      ASSERT_TRUE(batch.valid()) << n << fftFormName(form);
      const int32_t lanes = batch.windows();
      ASSERT_EQ(lanes, form == FftForm::kAvx2 ? 8 : 4);
      const size_t floats = size_t(n) * size_t(lanes);
      float* in = static_cast<float*>(alignedAlloc(floats * sizeof(float)));
      float* out = static_cast<float*>(alignedAlloc(floats * sizeof(float)));
      float* work = static_cast<float*>(alignedAlloc(batch.workFloats() * sizeof(float)));
      std::vector<float> expected(n), singleWork(2 * size_t(n));
      for (int first = 0; first < kKinds; ++first) {
        std::vector<std::vector<float>> windows;
        for (int32_t w = 0; w < lanes; ++w) {
          windows.push_back(windowOf((first + w) % kKinds, n, uint32_t(7 * first + w)));
          for (int32_t i = 0; i < n; ++i) in[size_t(i) * lanes + w] = windows[w][i];
        }
        const bool inPlace = first % 2 == 1;
        if (direction == Direction::kForward)
          batch.forward(in, inPlace ? in : out, work);
        else if (direction == Direction::kOuter)
          batch.forwardOuter(in, inPlace ? in : out, work);
        else
          batch.backward(in, inPlace ? in : out, work);
        const float* result = inPlace ? in : out;
        for (int32_t w = 0; w < lanes; ++w) {
          single(forward, form, plan, windows[w].data(), expected.data(), singleWork.data());
          int32_t differing = 0;
          for (int32_t j = 0; j < n; ++j)
            if (direction != Direction::kOuter || outerFloat(j, n))
              differing += !sameBitsOrBothNan(result[size_t(j) * lanes + w], expected[j]);
          EXPECT_EQ(differing, 0) << fftFormName(form) << " N " << n << " window " << w << " kind "
                                  << (first + w) % kKinds << (inPlace ? " in place" : "");
        }
      }
      alignedFree(in);
      alignedFree(out);
      alignedFree(work);
    }
  }
}

}  // namespace

TEST(FftBatch, EachWindowGetsTheSingleTransformsBits) {
  expectEachWindowsBits(Direction::kForward);
}

TEST(FftBatch, OuterBinsGetTheSingleTransformsBits) { expectEachWindowsBits(Direction::kOuter); }

TEST(FftBatch, EachSpectrumGetsTheSingleInverseBits) {
  expectEachWindowsBits(Direction::kBackward);
}

// Gathering windows into the batch layout and scattering them back moves
// every bit (NaN payloads, signed zeros, denormals) and touches nothing past
// the count.
TEST(FftBatch, GatherAndScatterMoveEveryBit) {
  const int32_t n = 64;
  for (int32_t count : {48, 52})
    for (FftForm form : availableForms()) {
      const FftBatch batch(n, form);
      const int32_t lanes = batch.windows();
      std::vector<std::vector<float>> windows, back;
      const float* sources[8];
      float* dests[8];
      for (int32_t t = 0; t < lanes; ++t) {
        windows.push_back(windowOf(3 - t % 3, n, uint32_t(t)));
        uint32_t payload = 0x7fc01234u + uint32_t(t);
        std::memcpy(&windows[t][t], &payload, sizeof payload);
        back.emplace_back(n + 1, 7.0f);
        sources[t] = windows[t].data();
        dests[t] = back[t].data();
      }
      std::vector<float> in(size_t(n) * lanes, 5.0f);
      batch.gather(sources, count, in.data());
      batch.scatter(in.data(), count, dests);
      int32_t differing = 0;
      for (int32_t t = 0; t < lanes; ++t) {
        differing += std::memcmp(back[t].data(), sources[t], sizeof(float) * count) != 0;
        for (int32_t i = 0; i < count; ++i)
          differing += std::memcmp(&in[size_t(i) * lanes + t], &sources[t][i], sizeof(float)) != 0;
        for (int32_t i = count; i <= n; ++i) differing += back[t][i] != 7.0f;
      }
      for (size_t f = size_t(count) * lanes; f < in.size(); ++f) differing += in[f] != 5.0f;
      EXPECT_EQ(differing, 0) << fftFormName(form) << ", " << count << " samples";
    }
}

// The weighted input: window t's samples times the weights, each product
// rounded as IEEE single precision (a product below the smallest normal
// float stays), in window t's lane; the windows may overlap. Signals of
// every kind (noise; denormals and values near the smallest normal; a lone
// impulse in silence; signed zeros, infinities, a NaN and products that
// overflow; the Kelvo analysis' windowed carrier) under a window that
// reaches the denormal range and plain noise weights, which also make
// products of normal floats that round into the denormal range.
TEST(FftBatch, WeightedInputTakesEachWindowIntoItsLane) {
  const int32_t n = 128;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> noiseWeights(n), windowWeights(n);
  for (float& v : noiseWeights) v = uniform(random);
  noiseWeights[16] = 1e-38f;
  for (int32_t i = 0; i < n; ++i) {
    const double t = (i - 0.5 * (n - 1)) / (0.05 * n);
    windowWeights[i] = float(std::exp(-0.5 * t * t));  // down to about 1e-45 at the ends
  }
  for (int kind = 0; kind < kKinds; ++kind) {
    std::vector<float> signal = windowOf(kind, n + 8 * 24, 5u + uint32_t(kind));
    if (kind == 0) signal[40] = FLT_MIN * 0.5f;  // denormal product: kept, not flushed
    for (const std::vector<float>* weights : {&noiseWeights, &windowWeights}) {
      for (FftForm form : availableForms()) {
        const FftBatch batch(n, form);
        const int32_t lanes = batch.windows();
        const float* sources[8];
        for (int32_t t = 0; t < lanes; ++t) sources[t] = signal.data() + 24 * t;  // overlapping
        std::vector<float> in(size_t(n) * lanes);
        batch.loadWeighted(sources, weights->data(), in.data());
        int32_t differing = 0;
        for (int32_t t = 0; t < lanes; ++t)
          for (int32_t i = 0; i < n; ++i) {
            const float expected = sources[t][i] * (*weights)[i];
            differing += std::memcmp(&expected, &in[size_t(i) * lanes + t], sizeof expected) != 0;
          }
        EXPECT_EQ(differing, 0) << fftFormName(form) << ", signal kind " << kind
                                << (weights == &windowWeights ? ", window" : ", noise weights");
      }
    }
  }
}

// The outer transform's peak of weighted bin powers is the largest
// (re^2 + im^2) x weight over forwardOuter's bins (from +0, NaNs passed
// over; bin 0 the DC term alone), bit for bit, for every kind of window in
// every lane: weights of ordinary size on bins near both ends and at the
// lane step's seams (bins 1, N/8 and 3N/8, N/2 - 1), some zero, and zero
// in the middle bins, which the outer transform leaves unwritten.
TEST(FftBatch, OuterPeakIsTheLargestWeightedPowerOfItsBins) {
  int32_t forms = 0;
  for (FftForm form : availableForms()) {
    for (int32_t n : {128, 256, 2352}) {
      const FftBatch batch(n, form);
      ASSERT_TRUE(batch.valid());
      if (form == FftForm::kSse || form == FftForm::kAvx2 || form == FftForm::kNeon) {
        EXPECT_TRUE(batch.hasOuterPeak());
      }
      if (!batch.hasOuterPeak()) continue;
      ++forms;
      const int32_t lanes = batch.windows(), half = n / 2;
      std::mt19937 random{uint32_t(n)};
      std::uniform_real_distribution<float> size(0.001f, 1000.0f);
      std::vector<float> weights(half, 0.0f);
      for (int32_t k = 0; k < half; ++k)
        if ((k >= n / 32 && k <= n / 8) || k >= 3 * n / 8) weights[k] = size(random);
      weights[0] = 0.5f;
      weights[1] = 2.0f;
      weights[n / 8 - 1] = 0.0f;
      weights[half - 3] = 0.0f;
      const size_t floats = size_t(n) * size_t(lanes);
      std::vector<float> in(floats), copy(floats), out(floats), work(batch.workFloats());
      for (int first = 0; first < kKinds; ++first) {
        for (int32_t w = 0; w < lanes; ++w) {
          const int kind = (first + w) % kKinds;
          std::vector<float> x = windowOf(kind, n, uint32_t(3 * first + w));
          for (int32_t i = 0; i < n; ++i) in[size_t(i) * lanes + w] = x[i];
        }
        copy = in;
        batch.forwardOuter(copy.data(), out.data(), work.data());
        float peaks[8];
        batch.forwardOuterPeak(in.data(), weights.data(), peaks, work.data());
        for (int32_t w = 0; w < lanes; ++w) {
          float top = 0.0f;
          for (int32_t k = 0; k < half; ++k) {
            const float re = out[size_t(2 * k) * lanes + w];
            const float im = k == 0 ? 0.0f : out[size_t(2 * k + 1) * lanes + w];
            const float v = (re * re + im * im) * weights[k];
            top = top < v ? v : top;
          }
          EXPECT_TRUE(sameBitsOrBothNan(top, peaks[w]))
              << fftFormName(form) << " N " << n << " window " << w << " kind "
              << (first + w) % kKinds << ": " << top << " / " << peaks[w];
        }
      }
    }
  }
#if defined(__x86_64__) || defined(__ARM_NEON)
  EXPECT_GT(forms, 0);
#endif
}

TEST(FftBatch, SizesAndFormsItCannotRun) {
  for (int32_t n : {0, 8, 24, 88, 4096 + 16}) EXPECT_FALSE(FftBatch(n).valid()) << n;
  for (int f = 0; f < kFftFormCount; ++f) {
    const FftBatch batch(256, FftForm(f));
    EXPECT_EQ(batch.valid(), fftFormAvailable(FftForm(f))) << fftFormName(FftForm(f));
    if (!batch.valid()) {
      EXPECT_EQ(batch.windows(), 0);
    }
  }
}

}  // namespace quillon
