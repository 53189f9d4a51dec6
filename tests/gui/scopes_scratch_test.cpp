// The scopes' scratch buffers grow by the web canvases' rule and only
// grow; the slow waveform's window centres on its peak the same way for
// the window and for the browser.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/draw/canvas.h"
#include "gui/scopes/scope_scratch.h"
#include "params/displays/canvas.h"
#include "params/displays/scopes.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"

namespace quillon {
namespace {

TEST(ScopeScratch, BuffersGrowToTheRequestPlusAnEighthWithinTheCap) {
  const struct {
    int32_t n;
    int32_t capacity;
  } cases[] = {
      {0, 32768}, {1000, 33768}, {300000, 337500}, {7000000, 7680000}, {8000000, 7680000},
  };
  for (const auto& c : cases) {
    ScopeScratch scratch;
    EXPECT_TRUE(ensureAntiAliasBuffers(scratch, c.n, true)) << c.n;
    EXPECT_EQ(scratch.capacityA, c.capacity) << c.n;
    EXPECT_EQ(scratch.capacityB, c.capacity) << c.n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch.bufferA) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch.bufferB) % 64, 0u);
    EXPECT_EQ(scratch.useCount, 1);
    // The last float is there and zeroed.
    EXPECT_EQ(scratch.bufferA[c.capacity - 1], 0.0f);
    // The web canvas grows by the same rule.
    EXPECT_EQ(grownScopeCapacity(c.n), c.capacity);
  }
}

TEST(ScopeScratch, ASmallerRequestKeepsTheLargerBuffers) {
  ScopeScratch scratch;
  ASSERT_TRUE(ensureAntiAliasBuffers(scratch, 300000, false));
  EXPECT_EQ(scratch.bufferB, nullptr);  // B only when both are asked for
  EXPECT_EQ(scratch.capacityB, 0);
  float* a = scratch.bufferA;
  a[5] = 3.0f;
  EXPECT_TRUE(ensureAntiAliasBuffers(scratch, 300000, false));  // the same size again
  EXPECT_EQ(scratch.bufferA, a);
  EXPECT_EQ(a[5], 3.0f);
  EXPECT_TRUE(ensureAntiAliasBuffers(scratch, 1000, false));
  EXPECT_EQ(scratch.bufferA, a);
  EXPECT_EQ(scratch.capacityA, 337500);
  EXPECT_EQ(a[5], 3.0f);  // kept, not cleared again
  EXPECT_TRUE(ensureAntiAliasBuffers(scratch, 1000, true));
  EXPECT_EQ(scratch.capacityB, 33768);
  EXPECT_EQ(scratch.useCount, 4);
}

TEST(ScopeScratch, OnePerDrawingContext) {
  Canvas a, b;
  a.ctx = reinterpret_cast<DrawingContext*>(uintptr_t{64});
  b.ctx = reinterpret_cast<DrawingContext*>(uintptr_t{128});
  ScopeScratch& first = scopeScratchFor(a);
  EXPECT_EQ(&scopeScratchFor(a), &first);
  EXPECT_NE(&scopeScratchFor(b), &first);
  releaseScopeScratch(a.ctx);
  releaseScopeScratch(b.ctx);
}

// A slow waveform over arrays the test fills: the peak search (0), the
// signal (1), the marks (2) and the two veil curves (3, 4).
struct SlowWave {
  explicit SlowWave(int32_t filled, uint8_t veil = 0) : count(filled), model(new Model(&session)) {
    session.model = model.get();
    for (int k = 0; k < 5; ++k) {
      arrays[k].resize(static_cast<size_t>(filled));
      for (int32_t i = 0; i < filled; ++i) arrays[k][static_cast<size_t>(i)] = k * 10000.0f + i;
      pointers[k] = arrays[k].data();
    }
    std::fill(arrays[0].begin(), arrays[0].end(), 0.0f);
    wave = std::make_unique<PDcWave>(model.get(), 8, 8, 991, &count, pointers, veil, 1, 0);
  }
  // The first index of the window the GUI copies.
  int32_t windowStart(int32_t points) {
    std::vector<float> a(static_cast<size_t>(points)), b(a);
    int32_t flag = 7;
    copyPeakCentredWindow(*wave, a.data(), b.data(), staging, points, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(b[0], a[0] + 10000.0f);  // marks from the same start
    return static_cast<int32_t>(a[0]) - 10000;
  }

  int32_t count;
  InstanceSession session;
  std::unique_ptr<Model> model;
  std::vector<float> arrays[5];
  float* pointers[5];
  float staging[1024] = {};
  std::unique_ptr<PDcWave> wave;
};

TEST(PeakCentredWindow, CentresOnTheFirstLargestPositiveValue) {
  const struct {
    const char* what;
    std::vector<std::pair<int32_t, float>> peaks;
    int32_t start;  // of a 100-point window over 1000 values
  } cases[] = {
      {"all zero: the middle", {}, 500 - 50},
      {"all negative: the middle", {{300, -1.0f}, {700, -0.5f}}, 500 - 50},
      {"one peak", {{620, 2.0f}}, 620 - 50},
      {"two equal peaks: the earlier", {{700, 3.0f}, {400, 3.0f}}, 400 - 50},
      {"peak too near the start is not considered", {{49, 9.0f}, {300, 1.0f}}, 300 - 50},
      {"peak too near the end is not considered", {{950, 9.0f}, {600, 1.0f}}, 600 - 50},
      {"last index a window can centre on", {{949, 1.0f}}, 949 - 50},
      {"first index a window can centre on", {{50, 1.0f}}, 0},
  };
  for (const auto& c : cases) {
    SlowWave s(1000);
    for (auto [i, v] : c.peaks) s.arrays[0][static_cast<size_t>(i)] = v;
    EXPECT_EQ(s.windowStart(100), c.start) << c.what;
  }
}

TEST(PeakCentredWindow, VeilModeFillsTheTwoStagingAreas) {
  SlowWave plain(600), veiled(600, 1);
  plain.arrays[0][400] = 1.0f;
  veiled.arrays[0][400] = 1.0f;
  EXPECT_EQ(plain.windowStart(64), 368);
  EXPECT_EQ(plain.staging[0], 0.0f);  // untouched without the veil
  EXPECT_EQ(veiled.windowStart(64), 368);
  EXPECT_EQ(veiled.staging[0], 30368.0f);
  EXPECT_EQ(veiled.staging[63], 30431.0f);
  EXPECT_EQ(veiled.staging[512], 40368.0f);
  EXPECT_EQ(veiled.staging[575], 40431.0f);
  EXPECT_EQ(veiled.staging[64], 0.0f);
}

// A length read while the processing side restarts may be shorter than
// the window: the window is then silent, and nothing is read past the end.
TEST(PeakCentredWindow, AShortValidLengthGivesASilentWindow) {
  SlowWave s(50, 1);
  std::vector<float> a(100, 1.0f), b(100, 1.0f);
  int32_t flag = 3;
  copyPeakCentredWindow(*s.wave, a.data(), b.data(), s.staging, 100, &flag);
  EXPECT_EQ(flag, 0);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(a[static_cast<size_t>(i)], 0.0f);
    EXPECT_EQ(b[static_cast<size_t>(i)], 0.0f);
    EXPECT_EQ(s.staging[i], 0.0f);
    EXPECT_EQ(s.staging[512 + i], 0.0f);
  }
}

// The browser's picture of the veil scope centres on the same sample as
// the window's, including when no level is positive.
TEST(PeakCentredWindow, TheWebWindowCentresTheSame) {
  for (float level : {0.0f, -2.0f, 5.0f}) {
    SlowWave s(2000, 1);
    s.arrays[0][1500] = level;
    s.arrays[0][300] = level < 0 ? -1.0f : 0.0f;
    ScopeCanvas canvas;
    ASSERT_TRUE(canvas.ensureBuffers(512));
    s.wave->copyPoints(canvas);
    EXPECT_EQ(static_cast<int32_t>(canvas.samples()[0]) - 10000, s.windowStart(512)) << level;
  }
}

}  // namespace
}  // namespace quillon
