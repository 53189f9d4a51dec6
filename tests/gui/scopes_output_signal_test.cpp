#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "params/displays/meters.h"
#include "params/displays/scopes.h"
#include "scopes_world.h"

namespace quillon {

namespace {

using scopes_test::kPi;
using scopes_test::kSlowBuildSeconds;
using scopes_test::ScopesWorld;

// `seconds` of a 1 kHz tone at 0.2 of full scale on both channels, then
// `silence` seconds of nothing, interleaved stereo at `rate`.
std::vector<float> toneThenSilence(double rate, double seconds, double silence) {
  std::vector<float> programme(static_cast<size_t>(2 * (seconds + silence) * rate), 0.0f);
  for (size_t i = 0; i < static_cast<size_t>(seconds * rate); ++i) {
    const float v = static_cast<float>(0.2 * std::sin(2.0 * kPi * 1000.0 * i / rate));
    programme[2 * i] = programme[2 * i + 1] = v;
  }
  return programme;
}

// How far (dB) the composite spectrum's bin of `hz` stands above the
// strongest bin 8 to 40 bins away on either side (the pilot is one line;
// the programme's 1 kHz tone and its sidebands lie far from it).
double lineAbove(PMpx& mpx, std::vector<float>& work, double hz) {
  if (!mpx.readSpectrum(0, work.data()) || mpx.binRate() <= 0.0f) return -1000.0;
  const float* magnitudes = work.data() + 1;
  const int32_t bin = static_cast<int32_t>(std::lround(hz * 8192.0 / mpx.binRate()));
  if (bin < 41 || bin + 41 >= PMpx::kSpectrumBins) return -1000.0;
  const float line = *std::max_element(magnitudes + bin - 1, magnitudes + bin + 2);
  float around = 0.0f;
  for (int32_t d = 8; d <= 40; ++d)
    around = std::max({around, magnitudes[bin - d], magnitudes[bin + d]});
  if (line <= 0.0f) return -1000.0;
  return 20.0 * std::log10(line / std::max(around, 1e-12f));
}

}  // namespace

// With the FM output on, the composite the instance sends carries the
// 19 kHz pilot: the window's MPX display shows it as a line at 19 kHz.
TEST(ScopesSignal, MpxSpectrumShowsThePilotWithTheFmOutputOn) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w;
  ASSERT_TRUE(w.startWithFmOutput(toneThenSilence(192000.0, 20.0, 0.0), [&] {
    // The stereo encoder, which sends the pilot, is on from the defaults.
    return w.program.setValue(PARAM_FM_Enabled, 1);
  })) << w.audioHost.error;
  auto* mpx = dynamic_cast<PMpx*>(w.param(OUTPUT_FM_MPX));
  ASSERT_NE(mpx, nullptr);
  w.show(mpx, Rect{0, 300, 0, 150});
  std::vector<float> work(PMpx::kSpectrumWorkFloats);
  double above = 0.0;
  EXPECT_TRUE(w.framesUntil(
      [&] {
        above = lineAbove(*mpx, work, 19000.0);
        return mpx->binRate() == 192000.0f && above > 20.0;
      },
      20.0))
      << "bins divide " << mpx->binRate() << " Hz; the 19 kHz bin stands " << above
      << " dB above its surroundings";
}

// A right press on the 10 s loudness meter (the press's action on its
// parameter) clears the instance's measurement: after a tone, in the
// silence that follows, the meter still reads the tone (it spans the last
// 10 s) until the press, then reads nothing and stays there.
TEST(ScopesSignal, LoudnessResetClearsTheTenSecondReadingInTheSilence) {
  QL_SKIP_UNDER_EMULATOR();
  ScopesWorld w(200, 100);
  ASSERT_TRUE(w.startWithFmOutput(toneThenSilence(192000.0, 6.0, 14.0), [&] {
    // The loudness meters are among the displays
    // shown only with the CPU-heavy ones.
    return w.program.setValue(OUTPUT_FM_RF_On, 1) && w.program.setValue(PARAM_FM_Enabled, 1);
  })) << w.audioHost.error;
  auto* tenSeconds = dynamic_cast<PDisplayOne*>(w.param(ID_r128_normal_level_10s));
  auto* momentary = dynamic_cast<PDisplayOne*>(w.param(ID_r128_normal_level_400ms));
  ASSERT_NE(tenSeconds, nullptr);
  ASSERT_NE(momentary, nullptr);
  w.show(tenSeconds, Rect{0, 200, 0, 20});
  w.show(momentary, Rect{0, 200, 40, 60});
  float ten = -1.0f;
  float now = -1.0f;
  const auto read = [&] {
    ten = tenSeconds->levelValues(0).main;
    now = momentary->levelValues(0).main;
  };
  ASSERT_TRUE(w.framesUntil(
      [&] {
        read();
        return ten > 0.3f && now > 0.3f;
      },
      kSlowBuildSeconds))
      << "the tone never reached the meters: 10 s " << ten << ", 400 ms " << now;
  const float toneReading = ten;
  // The silence: the 400 ms meter falls, the 10 s one still holds the tone.
  ASSERT_TRUE(w.framesUntil(
      [&] {
        read();
        return now < 0.05f;
      },
      kSlowBuildSeconds))
      << "400 ms " << now;
  EXPECT_GT(ten, 0.5f * toneReading) << "the 10 s meter let go of the tone by itself";
  ASSERT_TRUE(tenSeconds->resetOnClick());
  EXPECT_TRUE(w.framesUntil(
      [&] {
        read();
        return ten < 0.02f;
      },
      1.5))
      << "10 s meter after the press " << ten << " (tone " << toneReading << ")";
  // Nothing comes back in the silence.
  w.framesUntil([] { return false; }, 1.0);
  read();
  EXPECT_LT(ten, 0.02f);
}

}  // namespace quillon
