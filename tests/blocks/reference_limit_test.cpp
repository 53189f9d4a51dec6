// The reference limit over a run of overlapping block frames, as the chain
// runs it after the multiband stages: a steady tone whose level moves
// slowly against a reference of steady level.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/clip/final_clipper.h"
#include "blocks_helpers.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/window_design.h"

namespace quillon {

namespace {

constexpr int32_t kBlockOrder = 12, kBlock = 1 << kBlockOrder, kHop = kBlock / 2;

// Amplitude of `hz` in y[from, to), through a four-term Blackman-Harris
// window (side lobes under -92 dB): a component a few hertz from a tone is
// read clear of the tone itself.
double windowedAmplitudeAt(const std::vector<double>& y, size_t from, size_t to, double hz) {
  double sn = 0.0, cs = 0.0, sum = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double u = 2.0 * kPi * static_cast<double>(i - from) / static_cast<double>(to - from);
    const double w =
        0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    const double p = 2.0 * kPi * hz * static_cast<double>(i) / kRate;
    sn += y[i] * w * std::sin(p), cs += y[i] * w * std::cos(p), sum += w;
  }
  return 2.0 * std::hypot(sn, cs) / sum;
}

struct MovingTone {
  double hz;
  double stepPerBlock;  // the signal's level factor from one block to the next
  double level;         // its level at the start, the reference's being 1
};

// Frames of kBlock samples every kHop, windowed by the chain's output
// window: the signal a tone of `t.level` times the reference's amplitude,
// its level moving by `t.stepPerBlock` per block (smoothly, sample by
// sample), each frame limited against the steady reference frame; the
// frames overlap-added in double precision.
std::vector<double> limitedRun(FinalClipper& clipper, const float* window, const MovingTone& t,
                               int32_t frames) {
  const double amplitude = 8000.0;
  std::vector<double> out(static_cast<size_t>((frames + 1) * kHop + kBlock), 0.0);
  std::vector<float> signal(kBlock), reference(kBlock + 2), work(258 + 6);
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t i = 0; i < kBlock; ++i) {
      const double n = static_cast<double>(f * kHop + i);
      const double tone = amplitude * std::sin(2.0 * kPi * t.hz * n / kRate);
      const double level = t.level * std::pow(t.stepPerBlock, n / kHop);
      signal[i] = static_cast<float>(window[i] * level * tone);
      reference[i] = static_cast<float>(window[i] * tone);
    }
    reference[kBlock] = reference[kBlock + 1] = 0.0f;
    clipper.standaloneEngine->limitToReference(work.data(), 8, 256, 1.0f, 1.125f, 1.25f, 128, false,
                                               signal.data(), reference.data(), true);
    for (int32_t i = 0; i < kBlock; ++i) out[static_cast<size_t>(f * kHop + i)] += signal[i];
  }
  return out;
}

class ReferenceLimitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.update(kBlock, kHop, kBlockOrder, kRate);
    clipper = std::make_unique<FinalClipper>(nullptr, -1, 0, 1, nullptr, -1);
    clipper->setOrder(kBlockOrder);
    ClipEngineBase* e = clipper->standaloneEngine;
    designWindowPow171(e->window, 256, 128);
    for (int32_t i = 0; i < 256; ++i) e->window[i] = std::sqrt(e->window[i]);
  }
  void TearDown() override {
    clipper.reset();
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  WindowSet windows{};
  FrameGeometry geometry{};
  std::unique_ptr<FinalClipper> clipper;
};

// Under its reference, a tone whose level moves (a compressor on its way
// to its gain) passes with no pair of sidebands at the block rate: the
// part of each frame's spectrum that makes the moving level lies beside
// the reference tone's own bins. Limited bin by bin it was cut alike in
// every frame, a pair about 60 dB under the tone (at 1 % a block).
TEST_F(ReferenceLimitRun, AMovingLevelUnderTheReferenceKeepsNoPairAtTheBlockRate) {
  const MovingTone cases[] = {{6000.0, 0.99, 0.5},    // a tone on a bin, falling
                              {1000.0, 1.01, 0.25},   // between bins, rising
                              {6000.0, 0.999, 0.5}};  // a slow fall
  const int32_t frames = 40;
  const size_t from = 8 * kHop, to = (frames - 2) * static_cast<size_t>(kHop);
  const double blockRate = kRate / kHop;
  for (const MovingTone& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.hz << " Hz, x" << t.stepPerBlock << " a block");
    const std::vector<double> out = limitedRun(*clipper, windows.Wo, t, frames);
    const double carrier = windowedAmplitudeAt(out, from, to, t.hz);
    EXPECT_GT(carrier, 0.1 * 8000.0 * t.level) << "the tone passes";
    for (double side : {t.hz - blockRate, t.hz + blockRate})
      EXPECT_LT(dB(windowedAmplitudeAt(out, from, to, side) / carrier), -100.0) << side << " Hz";
  }
}

// Over its reference the tone is still held to it: at twice the
// reference's level it comes out within the passes' allowance (1.25 x 1.125).
TEST_F(ReferenceLimitRun, ATonePastTheReferenceIsStillHeldToIt) {
  const MovingTone t{6000.0, 1.0, 2.0};
  const int32_t frames = 12;
  const std::vector<double> out = limitedRun(*clipper, windows.Wo, t, frames);
  const double carrier = windowedAmplitudeAt(out, 4 * kHop, (frames - 2) * kHop, t.hz);
  EXPECT_LT(carrier, 1.25 * 1.125 * 8000.0);
  EXPECT_GT(carrier, 0.8 * 8000.0);
}

// A reference with bass next to DC but no DC of its own lets no more DC
// through: the whole block's limit of DC is the reference's DC alone.
TEST_F(ReferenceLimitRun, BassNextToDcLetsNoDcThrough) {
  std::vector<float> signal(kBlock), reference(kBlock + 2, 0.0f), work(258 + 6);
  for (int32_t i = 0; i < kBlock; ++i) {
    reference[i] = static_cast<float>(8000.0 * std::sin(2.0 * kPi * i / kBlock));
    signal[i] = reference[i] + 2000.0f;
  }
  clipper->standaloneEngine->limitToReference(work.data(), 8, 256, 1.0f, 1.125f, 1.25f, 128, false,
                                              signal.data(), reference.data(), true);
  double mean = 0.0;
  for (int32_t i = 0; i < kBlock; ++i) mean += signal[i];
  EXPECT_LT(std::fabs(mean / kBlock), 0.1 * 2000.0);
}

}  // namespace

}  // namespace quillon
