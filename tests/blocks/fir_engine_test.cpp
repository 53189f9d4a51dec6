/*
 * Runs noise and a constant frame through the phase equaliser's FIR on its FFT path and its direct
 * path, and checks the output against the input, a plain convolution, or the other path. filtered
 * drives the filter frame by frame through the overlap fixture, which holds the geometry,
 * workspace and toggle that carry over between frames. Taps must be set before the first frame,
 * and a filter needs a fixture of its own for the whole stream.
 */
#include "blocks/phase/fir_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "overlap_fixture.h"

namespace quillon {
namespace {

// The frames feed provisional estimates (input weight times output window,
// blended with 0.001) of the samples the next frame repeats: the output is
// the kernel on the input within 0.15 % of each contribution.
constexpr float kEstimateError = 0.0015f;

// The filter rewrites the rows in place and the fixture puts the overlapping frames back together,
// so the result lines up with the input sample by sample.
std::vector<std::vector<float>> filtered(OverlapFixture& f, PhaseEqualizerFir& fir,
                                         const std::vector<std::vector<float>>& in, bool direct) {
  return f.run(in, [&](float* rows, int32_t channels) {
    fir.process(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle, direct, 0.0f);
  });
}

TEST(FirEngine, UnitTapIsTheIdentityOnBothPaths) {
  for (bool direct : {false, true}) {
    OverlapFixture f;
    auto fir = std::make_unique<PhaseEqualizerFir>();
    const float one = 1.0f;
    // With one tap the response has no delay, so output and input can be compared at the same
    // index.
    fir->setTaps(&one, 1);
    const int32_t length = 12 * f.size();
    const auto in = std::vector<std::vector<float>>{gaussianNoise(length, 1, 3000.0f),
                                                    gaussianNoise(length, 2, 3000.0f)};
    const auto out = filtered(f, *fir, in, direct);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 2 * f.size(); i < length - f.size(); ++i)
        ASSERT_NEAR(out[c][i], in[c][i], kEstimateError * std::fabs(in[c][i]) + 0.5f)
            << direct << " " << c << " at " << i;
  }
}

TEST(FirEngine, DirectPathEqualsTheFftPathAndAnIndependentConvolution) {
  const int32_t taps = 700;
  std::vector<float> h(taps);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> u(-0.05f, 0.05f);
  for (float& v : h) v = u(random);
  // Each path has its own fixture, because the overlap state and the toggle left by one run would
  // alter the other.
  OverlapFixture f1, f2;
  auto fft = std::make_unique<PhaseEqualizerFir>();
  auto direct = std::make_unique<PhaseEqualizerFir>();
  fft->setTaps(h.data(), taps);
  direct->setTaps(h.data(), taps);
  const int32_t length = 16 * f1.size();
  const std::vector<std::vector<float>> in = {gaussianNoise(length, 4, 3000.0f)};
  const auto a = filtered(f1, *fft, in, false);
  const auto b = filtered(f2, *direct, in, true);
  // The response d samples late is taps[L - 1 - d], in double precision.
  const int32_t from = 8 * f1.size(), to = length - 2 * f1.size();
  // Each check costs 700 products, so it samples every 13th position, a step that still lands on
  // varying places within the frames.
  for (int32_t i = from; i < to; i += 13) {
    double y = 0.0, size = 0.0;
    for (int32_t d = 0; d < taps; ++d) {
      y += double(h[taps - 1 - d]) * in[0][i - d];
      // The sum of absolute products sets the tolerance, since y itself can cancel to nearly zero
      // while the estimate error of its terms does not.
      size += std::fabs(double(h[taps - 1 - d]) * in[0][i - d]);
    }
    ASSERT_NEAR(a[0][i], y, kEstimateError * size + 0.5) << "fft at " << i;
    ASSERT_NEAR(b[0][i], y, kEstimateError * size + 0.5) << "direct at " << i;
    // Both paths see the same provisional estimates, so that error drops out and the bound between
    // them needs no share for it.
    ASSERT_NEAR(a[0][i], b[0][i], 0.5) << "paths at " << i;
  }
}

TEST(FirEngine, KernelChangeWithALargeAdvancePassesTheInputThrough) {
  OverlapFixture f;
  auto fir = std::make_unique<PhaseEqualizerFir>();
  const float half = 0.5f;
  // A tap of 0.5 would turn the constant 1000 into 500, so an output of exactly 1000 shows that
  // the kernel has not been applied yet.
  fir->setTaps(&half, 1);
  const int32_t n = f.size();
  std::vector<float> frame(n, 1000.0f);
  std::copy(frame.begin(), frame.end(), f.rows.begin());
  fir->process(f.geometry, &f.workspace, f.pool.get(), f.rows.data(), 1, &f.toggle, false, 0.0f);
  // The advance (N/2) is above 3N/8: the first frames pass unchanged.
  EXPECT_EQ(f.rows[n / 2], 1000.0f);
  // A count above zero means the change to the new kernel is still under way after this frame.
  EXPECT_GT(fir->transitionLeft(), 0);
}

}  // namespace
}  // namespace quillon
