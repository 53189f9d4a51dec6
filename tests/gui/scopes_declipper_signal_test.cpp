#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/scopes/dc_wave_scope.h"
#include "gui/scopes/scope_scratch.h"
#include "params/displays/canvas.h"
#include "params/displays/scopes.h"
#include "scopes_world.h"

namespace quillon {

namespace {

using scopes_test::ScopesWorld;

// The longest run of samples within 0.5 % of the window's largest value.
int32_t longestTopRun(const std::vector<float>& v) {
  float top = 0.0f;
  for (float x : v) top = std::max(top, x);
  int32_t best = 0;
  int32_t run = 0;
  for (float x : v) {
    run = x >= top * 0.995f ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

float largest(const std::vector<float>& v) {
  float top = 0.0f;
  for (float x : v) top = std::max(top, std::fabs(x));
  return top;
}

}  // namespace

// A sine of 0.6 of full scale clipped flat at 0.5, the declipper on: its
// page's input scope shows the flat tops, every clipped sample marked, the
// output scope the sine's own peaks restored; the veil scope carries its
// two curves and the browser's record draws the points the window copies.
TEST(ScopesSignal, ClippedSineMarksTheDeclipperScopes) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(800, 400);
  ASSERT_TRUE(w.start(
      "clip(0.6*sin(2*PI*300*t)\\,-0.5\\,0.5)|clip(0.6*sin(2*PI*300*t)\\,-0.5\\,0.5)", 40.0));
  // The declipper alone: the dehummer, which runs before it unless it is
  // placed after it, passes every frame through its filter cascade, learned
  // filter or not, and the tops that reach the declipper are then no longer
  // the exact flat runs the checks below count.
  ASSERT_TRUE(w.program.setValue(PARAM_declipper_on, 1));
  w.theme.applyColors();
  auto* in = dynamic_cast<PDcWave*>(w.param(PARAM_DCWAVE_IN));
  auto* out = dynamic_cast<PDcWave*>(w.param(PARAM_DCWAVE_OUT));
  auto* veil = dynamic_cast<PDcWave*>(w.param(PARAM_DCWAVE_VEIL_R));
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(veil, nullptr);
  auto& inScope = dynamic_cast<DcWaveScope&>(w.show(in, Rect{0, 400, 0, 200}));
  w.show(out, Rect{400, 800, 0, 200});
  w.show(veil, Rect{0, 400, 200, 400});

  constexpr int32_t kCount = 512;
  std::vector<float> a(kCount), marks(kCount), staging(2 * ScopeScratch::kStaging);
  std::vector<float> restored(kCount), unused(kCount);
  std::vector<float> again(kCount), marksAgain(kCount), restoredAgain(kCount);
  int32_t flag = 0;
  int32_t traced = 0;
  // The file's tone reaches the declipper some seconds after the start and
  // its first frames hold the onset, where the window may show a single
  // flat top after the quiet input. The checks read the steady tone: a
  // window taken once the instance has taken another second of programme
  // (its own frame counter) past the first window that showed the tone.
  constexpr int32_t kSettleFrames = 48000;
  int32_t toneSeenAt = -1;
  const auto framesTaken = [&] { return w.program.runtime()->framesProcessed.load(); };
  const bool shown = w.framesUntil(
      [&] {
        // One new-data byte per view serves all of the declipper's scopes:
        // each of them refreshes, not only the first one asked.
        for (PDcWave* p : {in, out, veil})
          if (p->readers[0].points < kCount) return false;
        if (inScope.image.pixels == nullptr) return false;
        copyPeakCentredWindow(*in, a.data(), marks.data(), staging.data(), kCount, &flag);
        copyPeakCentredWindow(*out, restored.data(), unused.data(), staging.data(), kCount, &flag);
        traced = 0;
        for (int32_t i = 0; i < inScope.image.width * inScope.image.height; ++i)
          traced += (inScope.image.pixels[i] & 0xFFFFFF) != 0 ? 1 : 0;
        if (toneSeenAt < 0) {
          // Until the file plays, the input is the quiet stand-in tone.
          if (largest(a) > 8000.0f && longestTopRun(a) >= 8 && traced > 100)
            toneSeenAt = framesTaken();
          return false;
        }
        if (framesTaken() - toneSeenAt < kSettleFrames) return false;
        // The processing rewrites the arrays while they are copied: a
        // window is whole when a second copy finds the same points.
        copyPeakCentredWindow(*in, again.data(), marksAgain.data(), staging.data(), kCount, &flag);
        copyPeakCentredWindow(*out, restoredAgain.data(), unused.data(), staging.data(), kCount,
                              &flag);
        return a == again && marks == marksAgain && restored == restoredAgain && traced > 100;
      },
      30.0);
  ASSERT_TRUE(shown) << "points " << in->readers[0].points << ", traced pixels " << traced
                     << ", tone seen at frame " << toneSeenAt << ", frames taken " << framesTaken();

  // Input: flat tops at the clip level, half of the 32768 full scale.
  EXPECT_NEAR(largest(a), 16384.0f, 164.0f);
  // Every clipped sample is marked as one the declipper did not trust.
  int32_t tops = 0;
  int32_t unmarkedTops = 0;
  for (int32_t i = 0; i < kCount; ++i) {
    if (std::fabs(a[i]) < 16384.0f * 0.999f) continue;
    ++tops;
    if (marks[i] == 0.0f) ++unmarkedTops;
  }
  EXPECT_GE(tops, 40);
  EXPECT_EQ(unmarkedTops, 0);
  // Output: the restored peaks come back to the unclipped sine's 0.6 of
  // full scale within 1 dB.
  const double restoredDb = 20.0 * std::log10(largest(restored) / (0.6 * 32768.0));
  EXPECT_NEAR(restoredDb, 0.0, 1.0) << "restored peak " << largest(restored);

  // The browser's record draws the very points the window copies (retried:
  // the next frame may rewrite the arrays between the two reads).
  ScopeCanvas canvas;
  ASSERT_TRUE(canvas.ensureBuffers(PDcWave::kMaxPoints));
  bool same = false;
  for (int attempt = 0; attempt < 20 && !same; ++attempt) {
    const int32_t n = veil->pointCount();
    copyPeakCentredWindow(*veil, a.data(), marks.data(), staging.data(), n, &flag);
    veil->copyPoints(canvas);
    same = n == kCount && std::equal(a.begin(), a.begin() + n, canvas.samples()) &&
           std::equal(marks.begin(), marks.begin() + n, canvas.marks());
  }
  EXPECT_TRUE(same);

  // The right channel's veil scope has its two veil curves.
  copyPeakCentredWindow(*veil, a.data(), marks.data(), staging.data(), kCount, &flag);
  EXPECT_GT(largest(std::vector<float>(staging.begin(), staging.begin() + kCount)), 0.0f);
}

}  // namespace quillon
