// The second single-band compressor on a steady bass tone whose frames, as
// the chain hands them over, carry parts of their neighbours' responses
// near their ends (which cancel once the frames are overlap-added): the
// stage's gain must not step once a frame, so the overlap-added output
// keeps no pair of sidebands at the frame rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "multiband/stage/multiband_gain.h"
#include "multiband/stage/settings_rows.h"
#include "settings/processing_settings.h"
#include "stage_fixture.h"

namespace quillon {

namespace {

constexpr double kTailToneHz = 100.0;

// Amplitude of the component at `hz` over out[from, from + length): a
// plain transform, exact when the span holds whole cycles of it.
double tailComponentAt(const std::vector<double>& out, size_t from, size_t length, double hz) {
  std::complex<double> sum = 0.0;
  for (size_t i = 0; i < length; ++i)
    sum += out[from + i] * std::polar(1.0, -kTwoPi * hz * static_cast<double>(from + i) / kRate);
  return 2.0 * std::abs(sum) / static_cast<double>(length);
}

struct TailCase {
  const char* name;
  double amplitude;  // the tone's
  double part;       // the neighbours' parts at their largest
  double limit;      // the stage's limit level
};

struct TailResult {
  double pairDb;   // the larger sideband at the frame rate against the tone
  double levelDb;  // the tone out against the tone in
};

TailResult runTailFrames(const TailCase& c) {
  StageFixture f;
  auto record = std::make_unique<ProcessingSettings>();
  record->PARAM_Singleband2_clip = static_cast<float>(c.limit);
  record->PARAM_Singleband2_ratio = 1.0f;
  auto gc = std::make_unique<WidebandGain>(0);
  loadGainRows(secondSinglebandRows(), *record, gc->ownBand, gc->ownSettings);
  const int32_t n = f.size(), hop = n / 2;
  const float* window = f.geometry.windows->Wo;
  auto tone = [&](int64_t t) {
    return c.amplitude * std::cos(kTwoPi * kTailToneHz * static_cast<double>(t) / kRate);
  };
  // The part of frame k's response that lands in its own tail, largest
  // at three quarters of the frame and gone at its end, where the window
  // no longer carries the tone: frame k + 1 carries its opposite at the
  // same samples.
  auto part = [&](int32_t k, int32_t i) {
    if (i < hop) return 0.0;
    const double u = static_cast<double>(i - hop) / hop;
    const int64_t t = static_cast<int64_t>(k) * hop + i;
    return 4.0 * c.part * u * (1.0 - u) *
           std::cos(kTwoPi * kTailToneHz * static_cast<double>(t) / kRate + 1.0);
  };
  constexpr int32_t kFrames = 48;
  std::vector<double> out(static_cast<size_t>((kFrames + 1) * hop), 0.0);
  uint8_t direction = 0;
  for (int32_t k = 0; k < kFrames; ++k) {
    for (int32_t ch = 0; ch < 2; ++ch)
      for (int32_t i = 0; i < n; ++i) {
        const int64_t t = static_cast<int64_t>(k) * hop + i;
        double v = window[i] * tone(t) + part(k, i);
        if (k > 0 && i < hop) v -= part(k - 1, i + hop);
        f.rows[static_cast<size_t>(ch * kBandRow + i)] = static_cast<float>(v);
      }
    gc->run(nullptr, f.geometry, f.rows.data(), 2, &direction);
    for (int32_t i = 0; i < n; ++i)
      out[static_cast<size_t>(k * hop + i)] += f.rows[static_cast<size_t>(i)];
  }
  EXPECT_EQ(f.freeBuffers(), kScratchCount);
  // 30,720 samples hold whole cycles of the tone (64) and of both
  // sidebands (49 and 79): two such spans, after 16 frames to settle.
  const size_t from = static_cast<size_t>(16 * hop), length = 2 * 30720;
  const double frameRate = kRate / hop;
  const double carrier = tailComponentAt(out, from, length, kTailToneHz);
  const double lower = tailComponentAt(out, from, length, kTailToneHz - frameRate);
  const double upper = tailComponentAt(out, from, length, kTailToneHz + frameRate);
  return {20.0 * std::log10(std::max(lower, upper) / carrier + 1e-30),
          20.0 * std::log10(carrier / c.amplitude)};
}

// A tone of 11,400 under the limit of 20,600 with ratio 1 keeps its level,
// whether its frames carry their neighbours' parts (up to 2,180) or not,
// and no gain step per frame leaves a pair at the frame rate over -80 dB.
// A tone of 30,000 over the limit is held at it (within 0.3 dB; the
// neighbours' parts must not make the stage cut deeper), its pair under
// the bound the limiter's own ripple across a frame's tail allows.
TEST(WidebandTail, NeighbouringPartsMakeNoGainStepAtTheFrameRate) {
  struct Row {
    TailCase c;
    double pairDb;  // at most
  };
  const Row rows[] = {{{"windowed tone", 11400.0, 0.0, 20600.0}, -80.0},
                      {{"tone with the neighbours' parts", 11400.0, 2180.0, 20600.0}, -80.0},
                      {{"loud windowed tone", 30000.0, 0.0, 20600.0}, -55.0},
                      {{"loud tone with the neighbours' parts", 30000.0, 5700.0, 20600.0}, -22.0}};
  for (const Row& row : rows) {
    const TailCase& c = row.c;
    const TailResult r = runTailFrames(c);
    EXPECT_LT(r.pairDb, row.pairDb) << c.name;
    const double heldDb = 20.0 * std::log10(std::min(c.limit / c.amplitude, 1.0));
    EXPECT_NEAR(r.levelDb, heldDb, c.amplitude > c.limit ? 0.3 : 0.05) << c.name;
    RecordProperty(std::string(c.name) + " pair_db", std::to_string(r.pairDb));
  }
}

}  // namespace

}  // namespace quillon
