// The final clipper object (construction per owner), its settings with the
// built-in copy, and the reference spectrum limiters.

#include "blocks/clip/final_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "blocks/clip/bin_limits.h"
#include "blocks_helpers.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/window_design.h"
#include "dynamics/numeric.h"

namespace quillon {
namespace {

// Builds a clipper for each kind of owner and checks which parts it allocates itself and which it
// borrows.
TEST(FinalClipper, BuildsWhatEachOwnerRowAsksFor) {
  float* shared[4];
  for (float*& b : shared) b = static_cast<float*>(alignedAllocOrDie(kEngineBufferBytes));
  struct Row {
    const char* owner;
    int32_t job, worker;
    uint8_t standalone;
    bool sharedBuffers;
    int32_t variant;
    bool engines, ownFirst, ownSecond;
  };
  // A row without shared buffers must own some: the framework row needs a first buffer for both
  // channel engines, while the standalone row needs just one for its single engine.
  const Row rows[] = {
      {"chain F", 40, 1, 0, true, 0, true, false, false},
      {"chain F5", 45, 0, 0, true, 1, true, false, false},
      {"framework F2", 42, 0, 0, false, -1, true, true, true},
      {"stage block", -1, 0, 1, false, -1, false, true, false},
  };
  for (const Row& r : rows) {
    auto c = std::make_unique<FinalClipper>(nullptr, r.job, r.worker, r.standalone,
                                            r.sharedBuffers ? shared : nullptr, r.variant);
    EXPECT_EQ(c->jobCode, r.job) << r.owner;
    EXPECT_EQ(c->variant, r.variant) << r.owner;
    EXPECT_EQ(c->channelEngine[0] != nullptr, r.engines) << r.owner;
    EXPECT_EQ(c->channelEngine[1] != nullptr, r.engines) << r.owner;
    // A clipper has either the pair of channel engines or the one standalone engine, so the two
    // conditions are opposites.
    EXPECT_EQ(c->standaloneEngine != nullptr, !r.engines) << r.owner;
    EXPECT_EQ(c->workerPart != nullptr, r.worker != 0) << r.owner;
    if (c->workerPart) {
      // The worker part takes the job number after its owner's, so 40 gives 41. It points at the
      // owner's first channel engine and does not build a second one, so both work on the same
      // history.
      EXPECT_EQ(c->workerPart->jobCode, r.job + 1);
      EXPECT_EQ(c->workerPart->engines[0], c->channelEngine[0]);
      EXPECT_NE(c->workerPart->analyzer, nullptr);
    }
    EXPECT_EQ(c->engineBuffer[0][0] != nullptr, r.ownFirst) << r.owner;
    EXPECT_EQ(c->engineBuffer[1][0] != nullptr, r.ownSecond) << r.owner;
    EXPECT_EQ(c->engineBuffer[0][1], nullptr) << r.owner;
    EXPECT_EQ(c->engineBuffer[1][1], nullptr) << r.owner;
    if (r.sharedBuffers) {
      // The four shared buffers are handed out by channel, then by history slot: channel 0 starts
      // at shared[0] and the second slot of channel 1 is shared[3].
      EXPECT_EQ(c->channelEngine[0]->history[0], shared[0]);
      EXPECT_EQ(c->channelEngine[1]->history[1], shared[3]);
    }
    // Reset values.
    EXPECT_EQ(c->options.metering, 1);
    EXPECT_EQ(c->options.meterMinThird[1], 2.0f);
    EXPECT_EQ(c->rebuildRate, -1.0f);
    EXPECT_EQ(c->windowDesign[0], -1);
    EXPECT_TRUE(c->useWorkers);
    EXPECT_EQ(c->blockSize, 8192);
    EXPECT_EQ(c->designBlocks[1]->design.displayRange, 12);
    EXPECT_EQ(c->designBlocks[1]->slotIndex, -1);
    EXPECT_NE(c->overlapBlocks[0], nullptr);
  }
  // The buffers still belong to the test. Each clipper is destroyed at the end of its loop pass,
  // so nothing points at them by the time they are freed.
  for (float* b : shared) alignedFree(b);
}

TEST(FinalClipper, EngineResetClearsOnlyPresentHistory) {
  // The size is in bytes, hence the division by 4 for floats. The fill of 7 makes cleared and
  // untouched parts easy to tell apart, and the null second buffer checks that an engine can be
  // built with one history.
  std::vector<float> first(kEngineBufferBytes / 4, 7.0f);
  auto e = std::make_unique<ClipEngine>(first.data(), nullptr);
  EXPECT_EQ(first[0], 0.0f);
  // The last float of EngineHistory must be zero and the one right after it must still be 7, which
  // pins the cleared length exactly.
  EXPECT_EQ(first[sizeof(EngineHistory) / 4 - 1], 0.0f);
  EXPECT_EQ(first[sizeof(EngineHistory) / 4], 7.0f);  // the kernel's own part stays
  EXPECT_EQ(e->params.strictness, 6);
  EXPECT_EQ(e->params.bassClip, 0.94f);
  // The not-yet-computed tables stay -1.0 through a reset.
  e->reset();
  EXPECT_EQ(e->limitRows[5], -1.0f);
  EXPECT_EQ(e->bands[2][0], -1.0f);
  EXPECT_EQ(e->bands[3][0], 0.0f);
  EXPECT_EQ(e->limitTable[100], -1.0f);
  EXPECT_EQ(e->smoothMids, 4.0f);
  EXPECT_EQ(e->index, -1);
}

TEST(ClipperSettings, BuiltInCopyAndChoice) {
  auto builtIn = std::make_unique<ClipperSettings>();
  auto live = std::make_unique<ClipperSettings>();
  fillBuiltInClipperSettings(builtIn.get());
  fillBuiltInClipperSettings(live.get());
  EXPECT_EQ(builtIn->LdZarDef, 1);
  EXPECT_EQ(builtIn->LdLegacy, 0);
  EXPECT_EQ(builtIn->LdQualCo, 15);
  EXPECT_FLOAT_EQ(builtIn->LdHiClip, 1.1885022f);       // +1.5 dB
  EXPECT_FLOAT_EQ(builtIn->LdGapSSANext2, 12.589258f);  // +22 dB, a keyless field
  EXPECT_EQ(builtIn->FiLossy, 1);
  // The shared-label keys are separate fields.
  EXPECT_EQ(builtIn->LdBsC1St, 1);
  EXPECT_EQ(builtIn->LdHiPrRe, 3);
  // Both copies hold the same values, so the choice is told by address. A non-zero LdZarDef in the
  // live settings selects the built-in copy, zero selects the live one, and a null live pointer
  // falls back to the built-in copy.
  EXPECT_EQ(selectClipperSettings(live.get(), builtIn.get()), builtIn.get());
  live->LdZarDef = 0;
  EXPECT_EQ(selectClipperSettings(live.get(), builtIn.get()), live.get());
  EXPECT_EQ(selectClipperSettings(nullptr, builtIn.get()), builtIn.get());
}

TEST(ReferenceLimit, HarmonicFloorTable) {
  // One bin at 9: its third harmonic region gets 1/9 of the smoothed level,
  // its fifth 1/25.
  std::vector<float> x(2 * 200, 0.0f);
  // A bin takes two floats and both get the level. With 200 bins, the third harmonic at 90 and the
  // fifth at 150 are inside the array.
  x[2 * 30] = x[2 * 30 + 1] = 9.0f;
  applyHarmonicFloor(x.data(), 200);
  struct Case {
    int32_t bin;
    float value;
  };
  const Case cases[] = {
      {90, 4.5f / 9.0f},           // a = 30: 0.5 x 9
      {93, 2.25f / 9.0f},          // a = 31: 0.25 x 9
      {150, 0.5f * 9.0f * 0.04f},  // b = 30 (and a = 50: nothing)
      {29, 0.0f},
      {30, 9.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(x[2 * c.bin], c.value, 1e-6) << c.bin;
    EXPECT_EQ(x[2 * c.bin], x[2 * c.bin + 1]) << c.bin;
  }
}

TEST(ReferenceLimit, BinLimitFormsAgree) {
  std::vector<float> spectrumBins(258), limit(258), fast;
  for (int32_t i = 0; i < 258; ++i) {
    spectrumBins[i] = float(1000.0 * std::sin(i * 0.37));
    // Both slots of a pair are written for each i, so the odd index has the last word: i = 5
    // overwrites what i = 4 put in slots 4 and 5. Each bin thus has one limit for its real and
    // imaginary parts.
    limit[i & ~1] = limit[i | 1] = float(300.0 + 200.0 * std::cos(i * 0.11));
  }
  fast = spectrumBins;
  std::vector<float> exact = spectrumBins;
  limitBinMagnitudes(256, exact.data(), limit.data(), 1.0f);
  limitBinMagnitudesX4(256, fast.data(), limit.data(), 1.0f);
  for (int32_t k = 0; k <= 128; ++k) {
    const double m0 = std::hypot(spectrumBins[2 * k], spectrumBins[2 * k + 1]);
    // A bin above its limit is scaled down to it and one below is left alone: magnitude 500 under
    // a limit of 300 should give 300, magnitude 200 stays 200.
    const double want = std::min(m0, double(limit[2 * k]));
    EXPECT_NEAR(std::hypot(exact[2 * k], exact[2 * k + 1]), want, 1e-3 * want + 1e-6) << k;
    // The fast form works from reciprocal estimates, so it is allowed 2 % where the exact form
    // gets 0.1 %.
    EXPECT_NEAR(std::hypot(fast[2 * k], fast[2 * k + 1]), want, 0.02 * want + 1e-6) << k;
  }
}

// The vector form works several bins at a time; each bin must still get
// the per-bin estimates' bits, special values included, in whole groups
// and in the bins after them.
TEST(ReferenceLimit, VectorBinLimitKeepsThePerBinEstimates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f,  -0.0f, 1e-45f, 1e-20f, 3e-6f, 1.0f,  -2.5f, 700.0f,
                          -1e4f, 3e18f, 1e38f,  -1e38f, inf,   -inf,  nan,   0.75f,
                          12.0f, -0.1f, 5e-39f, 2e30f,  -7.0f, 0.33f, 1e-3f, 64.0f};
  // Seventeen bins is an odd number, so at least one is left over after groups of any even size
  // and the tail code is tested too.
  constexpr int32_t n = 32;  // bins 0 .. 16
  std::vector<float> bins(n + 2), limit(n + 2);
  for (int32_t i = 0; i < n + 2; ++i) {
    // 7 and 24 share no factor, so the first 24 slots visit every value once, and ordinary numbers
    // get paired with extreme ones: bin 0 is 0 with 700.
    bins[i] = values[(7 * i) % 24];
    limit[i & ~1] = limit[i | 1] = 0.5f + float(i % 5) * 40.0f;
  }
  std::vector<float> got = bins;
  limitBinMagnitudesX4(n, got.data(), limit.data(), 1.5f);
  for (int32_t j = 0; j <= n / 2; ++j) {
    const float re = bins[2 * j], im = bins[2 * j + 1];
    // The floor of 1e-11 keeps a zero bin from giving an infinite inverse root. The two
    // reciprocals cancel in exact arithmetic, but each estimate rounds, so dropping them would
    // change the bits being compared.
    const float r =
        armRecipEstimate(armRecipEstimate(armRsqrtEstimate(std::max(re * re + im * im, 1e-11f))));
    // The argument order matters: std::min(1.0f, x) returns 1.0f when x is NaN, so a bin with one
    // NaN part keeps its other part unscaled.
    const float want[2] = {re * std::min(1.0f, 1.5f * limit[2 * j] * r),
                           im * std::min(1.0f, 1.5f * limit[2 * j + 1] * r)};
    // Bytes are compared because NaN does not equal itself and because == would accept -0 in place
    // of 0.
    EXPECT_EQ(std::memcmp(want, &got[2 * j], sizeof want), 0) << "bin " << j;
  }
}

// Gives each test a standalone clipper for frames of 4096 samples, with a 256-point window ready
// in its engine.
class ReferenceLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The FFT setups are shared tables, so they are created before the clipper and released after
    // it is gone; TearDown runs in the reverse order.
    createFftSetups();
    clipper = std::make_unique<FinalClipper>(nullptr, -1, 0, 1, nullptr, -1);
    clipper->setOrder(12);
    ClipEngineBase* e = clipper->standaloneEngine;
    designWindowPow171(e->window, 256, 128);
    // With the square root taken, applying the window twice gives back the designed weight: 0.25
    // becomes 0.5, and 0.5 x 0.5 = 0.25.
    for (int32_t i = 0; i < 256; ++i) e->window[i] = std::sqrt(e->window[i]);
  }
  void TearDown() override {
    clipper.reset();
    releaseFftSetups();
  }
  std::unique_ptr<FinalClipper> clipper;
};

// Correlates the range with a cosine and a sine and scales by 2 / length, which gives the peak
// amplitude of a tone that fits a whole number of cycles into the range. Other ranges let
// neighbouring tones leak in.
double cycleAmplitudeAt(const float* x, int32_t from, int32_t to, double cycles) {
  double re = 0.0, im = 0.0;
  for (int32_t i = from; i < to; ++i) {
    re += x[i] * std::cos(2 * kPi * cycles * i);
    im += x[i] * std::sin(2 * kPi * cycles * i);
  }
  return 2.0 * std::hypot(re, im) / (to - from);
}

TEST_F(ReferenceLimitTest, SilentReferenceMutes) {
  const int32_t n = 4096;
  std::vector<float> signal(n), reference(n + 2, 0.0f), work(258);
  for (int32_t i = 0; i < n; ++i) signal[i] = float(10000.0 * std::sin(i * 0.05));
  clipper->standaloneEngine->limitToReference(work.data(), 8, 256, 1.0f, 1.125f, 1.25f, 128, false,
                                              signal.data(), reference.data(), true);
  for (int32_t i = 0; i < n; ++i) ASSERT_LT(std::fabs(signal[i]), 1e-3) << i;
}

TEST_F(ReferenceLimitTest, RemovesWhatTheReferenceLacks) {
  const int32_t n = 4096;
  const double keep = 64.0 / n, extra = 1024.0 / n;  // cycles per sample
  std::vector<float> signal(n), reference(n + 2), work(258);
  for (int32_t i = 0; i < n; ++i) {
    reference[i] = float(8000.0 * std::sin(2 * kPi * keep * i));
    signal[i] = reference[i] + float(4000.0 * std::sin(2 * kPi * extra * i));
  }
  clipper->standaloneEngine->limitToReference(work.data(), 8, 256, 1.0f, 1.125f, 1.25f, 128, true,
                                              signal.data(), reference.data(), true);
  // Over these 3072 samples the kept tone makes 48 cycles and the extra one 768, so neither
  // disturbs the reading of the other. The 512 samples at each end are left out.
  const double kept = cycleAmplitudeAt(signal.data(), 512, 3584, keep);
  const double left = cycleAmplitudeAt(signal.data(), 512, 3584, extra);
  EXPECT_NEAR(20 * std::log10(kept / 8000.0), 0.0, 3.0);
  // A drop of 20 dB means less than 400 is left of the 4000 that the reference does not contain.
  EXPECT_LT(20 * std::log10(left / 4000.0), -20.0);
}

TEST_F(ReferenceLimitTest, FramesToReferenceCleansAndMutes) {
  std::vector<float> signal(2 * kChannelRowStride, 0.0f), reference(2 * kChannelRowStride, 0.0f);
  std::vector<float> work(258);
  for (int32_t i = 0; i < 4096; ++i) {
    reference[i] = float(5000.0 * std::sin(i * 0.1));
    signal[i] = reference[i];
    signal[kChannelRowStride + i] = 3000.0f;  // its reference is silent
  }
  // The damage goes in after the reference was copied, so the reference stays intact and just the
  // signal has to be repaired.
  signal[100] = std::nanf("");
  signal[200] = 5e8f;
  clipper->limitFramesToReference(nullptr, nullptr, 12, work.data(), signal.data(),
                                  reference.data(), 2, false);
  for (int32_t i = 0; i < 4096; ++i) {
    ASSERT_TRUE(std::isfinite(signal[i])) << i;
    // The bound lies below the planted 5e8, so passing it proves that sample 200 was changed.
    ASSERT_LT(std::fabs(signal[i]), 4e8f) << i;
    ASSERT_LT(std::fabs(signal[kChannelRowStride + i]), 1e-2) << i;
  }
  // Away from the damaged samples the signal follows its reference.
  EXPECT_GT(cycleAmplitudeAt(signal.data(), 1024, 3072, 0.1 / (2 * kPi)), 2500.0);
  // Order 9 or less only binds.
  std::vector<float> before = signal;
  clipper->limitFramesToReference(nullptr, nullptr, 9, work.data(), signal.data(), reference.data(),
                                  2, false);
  // Equality is exact: at order 9 the samples must not be processed at all, not even with a gain
  // of one.
  EXPECT_EQ(signal, before);
}

}  // namespace
}  // namespace quillon
