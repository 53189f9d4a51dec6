#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/window_design.h"

namespace quillon {

namespace {

struct Geometry {
  int32_t n;
  int32_t t;
};

// The overlaps the frame geometry runs with: N/2, 3N/4, 5N/8, 11N/16, and
// the short ones, 3N/8 and N/4, that keep a flat top.
const Geometry kGeometries[] = {{4096, 2048}, {4096, 3072}, {4096, 2560}, {4096, 2816},
                                {256, 128},   {128, 64},    {8192, 6144}, {16384, 11264},
                                {4096, 1536}, {4096, 1024}};

// Sum over the frames covering each sample of a stationary frame sequence.
double worstCoveringError(const float* a, const float* b, int32_t n, int32_t t) {
  const int32_t advance = n - t;
  double worst = 0.0;
  for (int32_t r = 0; r < advance; ++r) {
    double s = 0.0;
    for (int32_t i = r; i < n; i += advance) s += double(a[i]) * (b ? b[i] : 1.0f);
    worst = std::max(worst, std::fabs(s - 1.0));
  }
  return worst;
}

struct WindowSetTest : testing::TestWithParam<Geometry> {
  void SetUp() override { allocThreadBuffers(&set, GetParam().n <= 256); }
  void TearDown() override { freeWindowSet(&set); }
  WindowSet set{};
};

TEST_P(WindowSetTest, OverlapAddReconstructsAndArraysAreSound) {
  const auto [n, t] = GetParam();
  FrameGeometry g{};
  g.windows = &set;
  g.update(n, t, static_cast<int32_t>(std::log2(n)), 48000.0f);
  ASSERT_EQ(set.size, n);
  EXPECT_EQ(g.advance, n - t);
  EXPECT_EQ(g.longOverlap, 2 * t > n);
  EXPECT_LT(worstCoveringError(set.Wo, nullptr, n, t), 1e-6);  // overlap-add sums to one
  EXPECT_LT(worstCoveringError(set.Wc, set.Wo, n, t), 1e-6);   // blend of overlapping frames
  EXPECT_LT(worstCoveringError(set.alternate, nullptr, n, t), 1e-6);
  EXPECT_NEAR(set.windowSum, float(n - t), 1e-3 * (n - t));
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_GT(set.Wo[i], 0.0f) << i;
    ASSERT_GT(set.alternate[i], 0.0f) << i;
    for (const float* w :
         {set.Wc, set.Wi, set.Wn, set.inverse, set.pre, set.post, set.alternateInverse, set.Wd})
      ASSERT_TRUE(std::isfinite(w[i])) << i;
    // The tail input weight undoes the output window wherever that carries
    // signal, and stays bounded by 1/blend where it does not.
    EXPECT_LE(set.Wi[i], 1.0f / kWindowBlend * (1 + 1e-6f));
    if (set.Wo[i] >= 0.1f) {
      EXPECT_NEAR(set.Wi[i] * set.Wo[i], 1.0f, 0.01f) << i;
    }
    EXPECT_EQ(set.interleavedOutput[2 * i + 1], set.Wo[i]);
  }
  if (2 * t <= n) {
    for (int32_t i = t; i < n - t; ++i) ASSERT_EQ(set.Wo[i], 1.0f) << i;
  }
  // The first frame position is covered by every frame: the partial sum of
  // the blend is complete there, its normalising weight 1.
  EXPECT_NEAR(set.Wn[0], 1.0f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Overlaps, WindowSetTest, testing::ValuesIn(kGeometries));

// Where two frames overlap, the output window's rising ramp is the pow-1.71
// raised cosine g(k) = ((1 - cos((2k + 1) pi / 4h)) / 2)^1.71 with h = t / 2,
// scaled so that its two middle values add to one, and the alternate window's
// ramp at half overlap is the plain raised cosine (1 - cos((2k + 1) pi / n)) / 2.
TEST(WindowSet, RampsFollowTheirShapes) {
  struct Case {
    int32_t n, t;
    bool alternate;
  };
  const Case cases[] = {{4096, 1536, false},
                        {4096, 2048, false},
                        {4096, 1024, false},
                        {4096, 2048, true},
                        {256, 128, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.t << " " << c.alternate);
    WindowSet set{};
    allocThreadBuffers(&set, false);
    FrameGeometry g{};
    g.windows = &set;
    g.update(c.n, c.t, static_cast<int32_t>(std::log2(c.n)), 48000.0f);
    const int32_t h = c.t / 2;
    auto ramp = [h](int32_t k) {
      return std::pow((1 - std::cos((2.0 * k + 1) * M_PI / (4.0 * h))) / 2, 1.71);
    };
    const double scale = 1 / (ramp(h - 1) + ramp(h));
    const int32_t end = c.alternate ? c.n / 2 : h;
    for (int32_t k = 0; k < end; k += 7) {
      const double want = c.alternate ? (1 - std::cos((2.0 * k + 1) * M_PI / c.n)) / 2
                                      : std::max(scale * ramp(k), 1e-13);
      const float got = c.alternate ? set.alternate[k] : set.Wo[k];
      ASSERT_NEAR(got, want, 1e-5 + 1e-5 * want) << k;
    }
    freeWindowSet(&set);
  }
}

TEST(WindowSet, CheapWhenUnchangedAndRebuiltWhenChanged) {
  WindowSet set{};
  allocThreadBuffers(&set, false);
  FrameGeometry g{};
  g.windows = &set;
  g.update(4096, 2048, 12, 48000.0f);
  set.Wo[100] = 7.0f;
  g.update(4096, 2048, 12, 48000.0f);
  EXPECT_EQ(set.Wo[100], 7.0f);  // unchanged geometry: nothing rebuilt
  g.update(4096, 3072, 12, 48000.0f);
  EXPECT_LT(set.Wo[100], 1.0f);
  EXPECT_EQ(set.overlap, 3072);
  freeWindowSet(&set);
}

TEST(WindowSet, LargeFramesUseTheBigBufferAndGiveItBack) {
  WindowSet set{};
  allocThreadBuffers(&set, true);  // 256-sample layout
  FrameGeometry g{};
  g.windows = &set;
  g.update(2048, 1024, 11, 48000.0f);
  ASSERT_EQ(set.size, 2048);
  ASSERT_NE(set.large, nullptr);
  EXPECT_EQ(set.large->inUse.load(), 1);
  EXPECT_EQ(set.Wo, set.large->data);
  g.update(256, 128, 8, 48000.0f);
  EXPECT_EQ(set.large->inUse.load(), 0);
  EXPECT_EQ(set.Wo, set.storage);
  freeWindowSet(&set);
}

TEST(WindowSet, BlockBuffersHoldOutputBlendAndTailTable) {
  WindowSet set{};
  allocBlockBuffers(&set, false, 1, false);
  EXPECT_EQ(set.blockBufferFloats, 6272 + 320);
  FrameGeometry g{};
  g.windows = &set;
  const int32_t n = 6272, t = 3136;
  g.update(n, t, 13, 44100.0f);
  ASSERT_EQ(set.size, n);
  EXPECT_LT(worstCoveringError(set.first, nullptr, n, t), 1e-6);
  EXPECT_LT(worstCoveringError(set.second, set.first, n, t), 1e-6);
  for (int32_t i = 0; i < n - t; ++i) ASSERT_EQ(set.tailTable[i], 1.0f);
  // On the tail the table undoes the part of the output window present so far.
  for (int32_t i = n - t; i < n; ++i) {
    if (set.first[i] >= 0.1f) {
      ASSERT_NEAR(set.tailTable[i] * set.first[i], 1.0f, 0.01f) << i;
    }
    ASSERT_LE(set.tailTable[i], 1.0f / kWindowBlend * (1 + 1e-6f));
  }
  freeWindowSet(&set);
}

TEST(WindowDesign, EdgeCases) {
  std::vector<float> w(1024);
  designWindowPow171Fixed512(w.data());
  EXPECT_NEAR(w[0], 3.8872e-10, 1e-13);
  EXPECT_GT(w[0], 0.0f);
  EXPECT_NEAR(w[768], 0.49737689f, 1e-6f);
  for (int k = 0; k < 512; ++k) ASSERT_NEAR(w[k] + w[k + 512], 1.0f, 1e-6f) << k;

  std::vector<float> ones(16);
  designWindowPow171(ones.data(), 16, 1);
  for (float v : ones) EXPECT_EQ(v, 1.0f);

  float cosWindow[8];
  designCosWindow(cosWindow, 8, 2);
  const float expected[8] = {0.1464466f, 0.8535534f, 1, 1, 1, 1, 0.8535534f, 0.1464466f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(cosWindow[k], expected[k], 1e-6f) << k;

  float squared[4];
  designSquaredCosWindow(squared, 4, 0, true);
  const float base[4] = {0.1464466f, 0.8535534f, 0.8535534f, 0.1464466f};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(squared[k], base[k] * base[k], 1e-6f) << k;
}

}  // namespace

}  // namespace quillon
