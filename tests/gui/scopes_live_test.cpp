// What the scopes read from a running instance fed by a tone file: the
// composite spectrum's bins carry the rate of what the composite tap holds,
// and the phase-rotator display follows the rotator's switch and draws the
// rotator's curve at the running rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/scopes/display_widget.h"
#include "gui/scopes/spectrogram.h"
#include "params/displays/analysers.h"
#include "params/displays/scopes.h"
#include "scopes_world.h"

namespace quillon::scopes_test {
namespace {

// The strongest bin of the view-0 composite spectrum (0 when there is none).
int32_t strongestBin(PMpx& mpx, std::vector<float>& work) {
  if (!mpx.readSpectrum(0, work.data())) return 0;
  const float* magnitudes = work.data() + 1;
  return static_cast<int32_t>(std::max_element(magnitudes + 1, magnitudes + PMpx::kSpectrumBins) -
                              magnitudes);
}

// With FM and its stereo encoder on but no FM output routed, no composite
// is made and the composite tap mirrors the programme: its bins must then
// divide the programme's 48 kHz, so a 1 kHz tone lies at bin 1000 x 8192 /
// 48000 = 170.7. Labelled with the composite's 192 kHz it would read as
// 4 kHz.
TEST(ScopesLive, CompositeTapWithoutAnFmOutputCarriesTheProgrammeAtItsRate) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w;
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
  ASSERT_TRUE(w.program.setValue(PARAM_FM_Enabled, 1));
  // The stereo encoder is on from the defaults; it makes the settings
  // build a composite.
  w.program.setValue(PARAM_FM_StereoEncoder, 1);
  ASSERT_NE(w.param(PARAM_FM_StereoEncoder), nullptr);
  ASSERT_EQ(w.param(PARAM_FM_StereoEncoder)->valueAsFloat(0), 1.0f);
  auto* mpx = dynamic_cast<PMpx*>(w.param(OUTPUT_FM_MPX));
  ASSERT_NE(mpx, nullptr);
  w.show(mpx, Rect{0, 300, 0, 150});
  std::vector<float> work(PMpx::kSpectrumWorkFloats);
  const int32_t expected = static_cast<int32_t>(std::lround(1000.0 * 8192.0 / 48000.0));
  int32_t bin = 0;
  EXPECT_TRUE(w.framesUntil(
      [&] {
        bin = strongestBin(*mpx, work);
        return mpx->binRate() == 48000.0f && std::abs(bin - expected) <= 1;
      },
      30.0))
      << "bins divide " << mpx->binRate() << " Hz; strongest bin " << bin << ", expected "
      << expected;
}

// The rotator's display phase of bin k for a frame of `size` at `rate`,
// from its design formula in double precision.
std::vector<double> rotatorPhases(double startHz, double speed, double smoothness, double rotations,
                                  int32_t size, double rate, int32_t bins) {
  std::vector<double> out(static_cast<size_t>(bins));
  const int32_t half = size / 2;
  const double f0 = std::max(1.0, startHz), v = std::max(1.0, speed);
  double m = f0, ripple = 0.0;
  for (int32_t k = 0; k < bins; ++k) {
    const double f = k * rate / 2.0 / half;
    m = smoothness * m + (1.0 - smoothness) * std::max(f, f0);
    const double p = rotations * (2.0 + 2.0 * v / (f0 - v - m));
    const double x = std::max(0.0, f - 200.0);
    ripple += 40.96 / (size * (0.2 + 0.0005 * x));
    const double theta = p + std::min(1.0, 0.0000875 * x) * std::sin(2.0 * kPi * ripple);
    double q = size * theta / 4096.0;
    while (q < -1.0) q += 2.0;
    while (q > 1.0) q -= 2.0;
    out[static_cast<size_t>(k)] = q;
  }
  return out;
}

TEST(ScopesLive, PhaseRotatorDisplayFollowsTheSwitchAndDrawsTheCurveAtTheRunningRate) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w;
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
  auto* curve = dynamic_cast<PPhaseRotator*>(w.param(OUTPUT_PHASEROTATOR));
  ASSERT_NE(curve, nullptr);
  ASSERT_NE(curve->source, nullptr);
  Widget& display = w.show(curve, Rect{0, 150, 0, 150});
  w.frame();
  // The rotator sits in the phase section: its switch counts only while
  // the section's own switch is on.
  ASSERT_TRUE(w.program.setValue(PARAM_AllPhase_Enabled, 1));
  ASSERT_TRUE(w.program.setValue(PARAM_PhaseRotator_Enabled, 1));
  ASSERT_TRUE(w.framesUntil([&] { return curve->shownEnabled(); }, 20.0))
      << "the rotator's display stayed disabled";
  w.frame();
  auto* shown = dynamic_cast<DisplayWidget*>(&display);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isActive());

  const CurveSource& s = *curve->source;
  ASSERT_NE(s.table, nullptr);
  ASSERT_NE(s.tableCount, nullptr);
  // Bins up to 10 kHz of a 4,096-point frame at 48 kHz.
  const int32_t bins = static_cast<int32_t>(4096.0 * 10000.0 / 48000.0);
  ASSERT_EQ(*s.tableCount, bins);
  Parameter* start = w.param(PARAM_PhaseRotator_StartFreq);
  Parameter* speed = w.param(PARAM_PhaseRotator_StartSpeed);
  Parameter* smooth = w.param(PARAM_PhaseRotator_Smoothness);
  Parameter* turns = w.param(PARAM_PhaseRotator_Rotations);
  ASSERT_TRUE(start && speed && smooth && turns);
  const std::vector<double> expected =
      rotatorPhases(start->valueAsFloat(0), speed->valueAsFloat(0), smooth->valueAsFloat(0),
                    turns->valueAsFloat(0), 4096, 48000.0, bins);
  int32_t off = 0;
  for (int32_t k = 0; k < bins; ++k) {
    if (std::fabs(s.table[k] - expected[static_cast<size_t>(k)]) > 1e-4) ++off;
  }
  EXPECT_EQ(off, 0) << "bins whose phase is not the rotator's at 48 kHz";
}

// The image row holding the strongest value of the spectrogram's newest
// column (-1 while the column is empty).
int32_t strongestRow(const SpectrogramRenderer& r) {
  const int32_t columns = SpectrogramRenderer::kColumns;
  int32_t best = -1;
  float top = 0.0f;
  for (int32_t y = 0; y < r.historyHeight; ++y) {
    const float v = r.history[static_cast<size_t>(y) * columns + columns - 1];
    if (v > top) {
      top = v;
      best = y;
    }
  }
  return best;
}

// The spectral hole filler's input spectrogram spans 0 to 24 kHz of the
// 48 kHz chain from the bottom row up: a 1 kHz tone lies 1/24 of the height
// above the bottom.
TEST(ScopesLive, SpectrogramPutsAToneInItsFrequencysRow) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w;
  ASSERT_TRUE(w.start("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"));
  // The hole filler works inside the delossifier.
  ASSERT_TRUE(w.program.setValue(PARAM_DelossifierEnabled, 1));
  ASSERT_TRUE(w.program.setValue(PARAM_Delossifier_SpectralHole_On, 1));
  auto* spectrum = dynamic_cast<PSpectrum*>(w.param(INPUT_MP3HOLE));
  ASSERT_NE(spectrum, nullptr);
  constexpr int32_t kHeight = 240;
  auto* display = dynamic_cast<SpectrumDisplay*>(&w.show(spectrum, Rect{0, 300, 0, kHeight}));
  ASSERT_NE(display, nullptr);
  const int32_t expected = kHeight - 1 - kHeight / 24;
  int32_t row = -1;
  EXPECT_TRUE(w.framesUntil(
      [&] {
        row = strongestRow(display->renderer);
        return display->renderer.historyHeight == kHeight && std::abs(row - expected) <= 1;
      },
      30.0))
      << "strongest row " << row << " of " << display->renderer.historyHeight << ", expected "
      << expected << "; enabled " << spectrum->shownEnabled() << " source " << spectrum->source
      << " count " << (spectrum->source ? spectrum->source->count() : -1) << " active "
      << display->isActive();
}

}  // namespace
}  // namespace quillon::scopes_test
