// The AGC multiband's output level on a steady input, frame by frame as the
// chain runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "stage_fixture.h"

namespace quillon {
namespace {

// The adaptive AGC multiband (the AGC's two bands at 50 and 400 Hz), a
// 3,000 tone deep in each band (30 Hz and 2 kHz) at once. Each band brings
// its tone to its static curve times its output level: at ratio 1 the
// output level alone; above the threshold T at ratio R the tone's RMS
// level L comes out at T (L / T)^(1 / R). With the bands' gains apart, the
// stage's fold mend takes out the bands' circular response to the frame
// and puts in their response over the frame's window: a mend that took out
// more or less than the frame's response moved both tones by a share of
// the input (weights summed from 0.5 in place of 0: the 2 kHz tone at 0.5
// of its level, the 30 Hz one 8 dB over it). Each tone within 2 % of the
// figure (the other band's skirt adds up to 0.7 % at 30 Hz, the detector's
// reading of a sine's level 0.8 % at 2 kHz).
TEST(AgcLevel, ASteadyToneInEachBandComesOutAtItsBandsLevel) {
  const double gap = std::pow(10.0, -17.0 / 20.0);
  struct Row {
    double level[2];  // each band's output level
    double ratio[2];  // each band's ratio (threshold 1,000)
  } rows[] = {
      {{gap, 1.0}, {1.0, 1.0}},
      {{1.0, gap}, {1.0, 1.0}},
      {{1.0, 1.0}, {1.0, 4.0}},
      {{1.0, 1.0}, {1.0, 40.0}},
  };
  constexpr double kAmplitude = 3000.0, kThreshold = 1000.0;
  const double hz[2] = {30.0, 2000.0};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "output levels " << r.level[0] << ", " << r.level[1]
                                      << ", ratios " << r.ratio[0] << ", " << r.ratio[1]);
    StageFixture f(12);
    auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 1);
    MultibandSettings& s = m->settings();
    s.mode = 3;
    s.bandCount = 2;
    s.bandFrequency[0] = 50.0f;
    s.bandFrequency[1] = 400.0f;
    for (int32_t b = 0; b < 2; ++b) {
      DynamicsBandSettings& band = m->bandSettings(b);
      band.agcType = 3;
      band.threshold = static_cast<float>(kThreshold);
      band.ratio = static_cast<float>(r.ratio[b]);
      band.outputLevel = static_cast<float>(r.level[b]);
      m->engineSettings(b).ratioMax = static_cast<float>(r.ratio[b]);
    }
    const int32_t n = f.size(), hop = n / 2, frames = 120;
    const float* window = f.geometry.windows->Wo;
    std::vector<double> out(static_cast<size_t>((frames + 1) * hop + n), 0.0);
    for (int32_t frame = 0; frame < frames; ++frame) {
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < n; ++i) {
          const double t = (frame * hop + i) / kRate;
          f.rows[static_cast<size_t>(c * kBandRow + i)] =
              window[i] * static_cast<float>(kAmplitude * (std::sin(kTwoPi * hz[0] * t) +
                                                           std::sin(kTwoPi * hz[1] * t)));
        }
      m->run(f.geometry, nullptr, 1, false, f.rows.data(), 2);
      for (int32_t i = 0; i < n; ++i)
        out[static_cast<size_t>(frame * hop + i)] += f.rows[static_cast<size_t>(i)];
    }
    ASSERT_EQ(m->kindA(), 1) << "the adaptive kind";
    const size_t from = static_cast<size_t>(frames - 42) * static_cast<size_t>(hop),
                 to = static_cast<size_t>(frames - 2) * static_cast<size_t>(hop);
    for (int32_t b = 0; b < 2; ++b) {
      const double rms = kAmplitude / std::sqrt(2.0);
      const double curve =
          rms > kThreshold ? kThreshold * std::pow(rms / kThreshold, 1.0 / r.ratio[b]) / rms : 1.0;
      const double want = kAmplitude * curve * r.level[b];
      EXPECT_NEAR(blackmanHarrisAmplitude(out, from, to, hz[b]), want, 0.02 * want)
          << hz[b] << " Hz";
    }
  }
}

}  // namespace
}  // namespace quillon
