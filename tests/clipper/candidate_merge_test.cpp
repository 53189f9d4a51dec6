// Candidate merge: the bands each candidate gives, the pull towards the
// reference, the running maxima and the sub-frame loop.

#include "clipper/engine/candidate_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"
#include "dsp/window_ops.h"

namespace quillon {
namespace clip {
namespace {

struct Merge {
  explicit Merge(int32_t L)
      : L(L),
        s1(L + 4, 0.0f),
        s2(L + 4, 0.0f),
        s3(L + 4, 0.0f),
        s4(L + 4, 0.0f),
        peak(2056, -1.0f),
        excess(2056, -1.0f) {
    m.peakMax = peak.data();
    m.excessMax = excess.data();
    m.peakWidth = 1.0f;
    m.peakThreshold = 0.5f;
    m.excessOffset = 0.0f;
  }
  // Every candidate quiet (magnitude 1 .. 5) but for its own loudest bin.
  void candidates(int32_t j0, float v1, float v2, float v3) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(1.0f, 5.0f);
    for (std::vector<float>* s : {&s1, &s2, &s3})
      for (int32_t i = 0; i <= L; ++i) (*s)[i] = u(rng) * 0.7f;
    s1[2 * j0] = v1, s2[2 * j0] = v2, s3[2 * j0] = v3;
    s1[2 * j0 + 1] = s2[2 * j0 + 1] = s3[2 * j0 + 1] = 0.0f;
    std::fill(s4.begin(), s4.end(), 0.0f);
    s4[2 * j0] = 1e6f;
  }
  void run(float v) { mergeCandidateSpectra(m, s1.data(), s2.data(), s3.data(), v, s4.data(), L); }
  int32_t L;
  std::vector<float> s1, s2, s3, s4, peak, excess;
  CandidateMerge m;
};

TEST(CandidateMerge, EachBandFromItsCandidateAtTheReferencePeak) {
  // 1,024 points at 48 kHz: the bass below bin 19, the mids to bin 96.
  struct Case {
    int32_t j0;
    float v1, v2, v3, want;
  } cases[] = {
      {10, 300, 200, 100, 200},   // bass: the second candidate
      {50, 300, 200, 100, 100},   // mids: the quieter of the second and third
      {50, 300, 100, 200, 100},   //
      {200, 300, 200, 100, 300},  // top: the first
  };
  for (const Case& c : cases) {
    Merge g(1024);
    g.candidates(c.j0, c.v1, c.v2, c.v3);
    g.run(0.0f);
    EXPECT_FLOAT_EQ(g.s4[2 * c.j0], c.want) << c.j0;
    // The reference held no energy elsewhere: every other bin is silent.
    for (int32_t j = 0; j <= 512; ++j)
      if (j != c.j0) {
        ASSERT_EQ(g.s4[2 * j], 0.0f) << c.j0 << " bin " << j;
      }
    EXPECT_NEAR(g.peak[c.j0], 1e6f, 1.0f);
    EXPECT_NEAR(g.excess[c.j0], 1e6f - c.want, 1.0f);
    EXPECT_EQ(g.peak[c.j0 + 1], 1e-8f);
    EXPECT_EQ(g.m.maximaUpdated, 1);
  }
  // A tie in the mids takes the third candidate: same magnitude, turned a
  // quarter round.
  Merge g(1024);
  g.candidates(50, 300, 150, 0);
  g.s3[2 * 50 + 1] = 150.0f;
  g.run(0.0f);
  EXPECT_EQ(g.s4[2 * 50], 0.0f);
  EXPECT_FLOAT_EQ(g.s4[2 * 50 + 1], 150.0f);
}

TEST(CandidateMerge, ReferenceUnderTheCeilingComesThroughAndShortFrames) {
  // A level far above every bin: no reference peak, each candidate takes
  // the reference's bins, and the merge is the reference.
  Merge g(1024);
  std::mt19937 rng(5);
  std::normal_distribution<float> n(0.0f, 100.0f);
  for (std::vector<float>* s : {&g.s1, &g.s2, &g.s3, &g.s4})
    for (int32_t i = 0; i < 1026; ++i) (*s)[i] = n(rng);
  const std::vector<float> ref = g.s4;
  g.run(1e7f);
  for (int32_t i = 0; i < 1026; ++i) ASSERT_EQ(g.s4[i], ref[i]) << i;
  // 64 points: no mid band; bins below 6 (4,500 Hz) from the second
  // candidate, the rest from the first. 128 points: the mids run from bin
  // 4 (800 Hz + 2 bins) to 12.
  struct Short {
    int32_t L, j0;
    float want;
  } cases[] = {{64, 3, 200},  {64, 6, 300},  {64, 20, 300},
               {128, 2, 200}, {128, 8, 100}, {128, 12, 300}};
  for (const Short& c : cases) {
    Merge s(c.L);
    s.candidates(c.j0, 300, 200, 100);
    s.run(0.0f);
    EXPECT_FLOAT_EQ(s.s4[2 * c.j0], c.want) << c.L << " " << c.j0;
  }
}

TEST(CandidateMerge, PeaksSharingTheExcessKeepLessOfTheCandidate) {
  // Three equal reference peaks in the top band: the largest holds a third
  // of the excess (r = D / E), so a = (1/3 - 0.25) / 0.25 = 1/3 and each
  // peak bin keeps a third of the candidate against the reference.
  Merge g(1024);
  g.candidates(200, 300, 200, 100);
  for (int32_t j : {210, 220}) g.s1[2 * j] = 300.0f, g.s1[2 * j + 1] = 0.0f;
  for (int32_t j : {200, 210, 220}) g.s4[2 * j] = 1e6f;
  g.run(0.0f);
  const double D = 1e6 - 300, E = 1 + 3 * D, a = (D / E - 0.25) / 0.25;
  for (int32_t j : {200, 210, 220}) EXPECT_NEAR(g.s4[2 * j], (1 - a) * 1e6 + a * 300, 2.0) << j;
}

TEST(CandidateMerge, OneSubFrameOfProgrammeReturnsTheReference) {
  createFftSetups();
  constexpr int32_t L = 1024;
  std::vector<float> work(2112 + L + 4), second(L + 4), third(L + 4), fftWork(2 * L);
  std::vector<float> peak(2056, -1.0f), excess(2056, -1.0f), env(L, 1.0f), window(L, 0.5f);
  CandidateMerge m;
  m.envelope = env.data();
  m.second = second.data(), m.third = third.data();
  m.peakMax = peak.data(), m.excessMax = excess.data();
  const std::vector<double> pink = clip_test::pinkProgramme(L, 15000.0, 9);
  std::vector<float> a(L), b(L), c(L), d(L), dst(L, 0.0f);
  for (int32_t i = 0; i < L; ++i) {
    d[i] = float(20000.0 * pink[i]);
    a[i] = 0.5f * d[i], b[i] = -d[i], c[i] = 0.25f * d[i];
  }
  // T = L: one sub-frame, plain copies; a level above all the reference
  // holds lets it through.
  stftMergeStep(m, work.data(), fftSetupTable[10], 1000.0f, L, L / 2, a.data(), b.data(), c.data(),
                d.data(), dst.data(), window.data(), fftWork.data());
  for (int32_t i = 0; i < L; ++i) ASSERT_NEAR(dst[i], d[i], 0.05f) << i;
  // Shorter than one sub-frame: nothing.
  std::vector<float> untouched(L, 7.0f);
  stftMergeStep(m, work.data(), fftSetupTable[10], 1000.0f, L - 1, L / 2, a.data(), b.data(),
                c.data(), d.data(), untouched.data(), window.data(), fftWork.data());
  for (int32_t i = 0; i < L; ++i) ASSERT_EQ(untouched[i], 7.0f) << i;
  releaseFftSetups();
}

}  // namespace
}  // namespace clip
}  // namespace quillon
