// The channel engine driver on programme blocks: the ceiling, the spectrum
// outside the programme's band, and where each switch ends the block.

#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/core_a_hook.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blocks/spectrum_layout.h"
#include "clip_signals.h"
#include "dsp/fft.h"
#include "runtime/block_order.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kDriverOrder = 12;
constexpr int32_t kDriverN = 1 << kDriverOrder;
using clip_test::kFullScale;

struct Driver {
  Driver()
      : d(std::make_unique<ChannelClipDriver>()),
        work(16 * kDriverN),
        spectrum(kDriverN + 4),
        out(kDriverN, -7.0f) {
    createFftSetups();
    d->fftWork = work.data();
  }
  ~Driver() { releaseFftSetups(); }
  bool run(const std::vector<float>& x) {
    return d->process(48000.0f, kDriverOrder, spectrum.data(), x.data(), x.data(), out.data(), 0,
                      nullptr);
  }
  std::unique_ptr<ChannelClipDriver> d;
  std::vector<float> work, spectrum, out;
};

std::vector<float> pinkBlock(double peak, uint32_t seed = 4) {
  const std::vector<double> x = clip_test::pinkProgramme(kDriverN, 15000.0, seed);
  std::vector<float> f(kDriverN);
  for (int32_t i = 0; i < kDriverN; ++i) f[i] = float(peak * x[i]);
  return f;
}

// Sample peak over the ceiling, energy above 16 kHz against the total,
// RMS against the input turned down to the ceiling by its peak.
struct Figures {
  double peakDb, splatterDb, gainDb;
};
Figures figures(const std::vector<float>& in, const std::vector<float>& result) {
  const std::vector<double> out(result.begin(), result.end());
  const std::vector<double> x(in.begin(), in.end());
  Figures f;
  f.peakDb = 20 * std::log10(clip_test::peakOf(out, 0, kDriverN) / kFullScale);
  f.splatterDb = clip_test::splatterDb(out, 16000.0);
  f.gainDb = 20 * std::log10(clip_test::rmsOf(out, 0, kDriverN) /
                             (clip_test::rmsOf(x, 0, kDriverN) * kFullScale /
                              clip_test::peakOf(x, 0, kDriverN)));
  return f;
}

// Core A first, then the driver's passes: the same figures as the passes
// alone, on several blocks of programme and in the fast forms.
TEST(ChannelClipDriver, CoreAThenThePassesOnProgramme) {
  for (uint8_t fast : {0, 1}) {
    Driver t;
    auto coreA = std::make_unique<DriverCoreA>();
    coreA->core.fast = fast;
    t.d->fast = fast;
    attachCoreA(*t.d, *coreA);
    for (uint32_t seed : {4u, 9u, 13u}) {
      const std::vector<float> in = pinkBlock(3.16 * kFullScale, seed);
      EXPECT_FALSE(t.run(in));
      const Figures f = figures(in, t.out);
      SCOPED_TRACE(testing::Message()
                   << int(fast) << " seed " << seed << ": peak " << f.peakDb << " dB, splatter "
                   << f.splatterDb << " dB, gain " << f.gainDb);
      const std::string key = std::to_string(fast) + "_" + std::to_string(seed);
      RecordProperty("peak_db_" + key, std::to_string(f.peakDb));
      RecordProperty("splatter_db_" + key, std::to_string(f.splatterDb));
      RecordProperty("gain_db_" + key, std::to_string(f.gainDb));
      EXPECT_LT(f.peakDb, 1.0);
      EXPECT_LT(f.splatterDb, -45.0);
      EXPECT_GT(f.gainDb, 3.0);
    }
    EXPECT_EQ(coreA->core.kernelState.frames, 3);  // the core ran on every block
  }
}

// Core A takes the drive's spectrum of the frame instead of transforming
// the frame again: the driver's output has the bits of the core that
// transforms it itself, block after block (each core's state carried on),
// with and without the core's pre-clip (which changes the frame first),
// in the plain and the fast forms.
TEST(ChannelClipDriver, CoreAOnTheDrivesSpectrumGivesTheBitsOfItsOwnTransform) {
  for (uint8_t fast : {0, 1})
    for (uint8_t preClip : {0, 1}) {
      Driver shared, own;
      auto a = std::make_unique<DriverCoreA>(), b = std::make_unique<DriverCoreA>();
      for (auto* core : {a.get(), b.get()}) {
        core->core.fast = fast;
        core->core.params.preClip = preClip;
      }
      shared.d->fast = own.d->fast = fast;
      attachCoreA(*shared.d, *a);
      attachCoreA(*own.d, *b);
      b->takesDriveSpectrum = 0;
      for (uint32_t seed : {4u, 9u, 13u}) {
        const std::vector<float> in = pinkBlock(3.16 * kFullScale, seed);
        EXPECT_FALSE(shared.run(in));
        EXPECT_FALSE(own.run(in));
        for (int32_t i = 0; i < kDriverN; ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(shared.out[i]), std::bit_cast<uint32_t>(own.out[i]))
              << int(fast) << " " << int(preClip) << " seed " << seed << " sample " << i;
      }
      EXPECT_EQ(a->core.kernelState.frames, 3);
    }
}

TEST(ChannelClipDriver, ProgrammeAtTenDecibelsDrive) {
  Driver t;
  const std::vector<float> in = pinkBlock(3.16 * kFullScale);
  EXPECT_FALSE(t.run(in));
  const Figures f = figures(in, t.out);
  RecordProperty("peak_over_ceiling_db", std::to_string(f.peakDb));
  RecordProperty("splatter_db", std::to_string(f.splatterDb));
  RecordProperty("gain_db", std::to_string(f.gainDb));
  EXPECT_LT(f.peakDb, 1.0);
  EXPECT_LT(f.splatterDb, -45.0);
  EXPECT_GT(f.gainDb, 3.0);
  const std::vector<double> out(t.out.begin(), t.out.end());
  const std::vector<double> x(in.begin(), in.end());
  // The output level against the reference energy.
  double s = 1, r = 0.1;
  for (int32_t i = 0; i < kDriverN; ++i) s += out[i] * out[i], r += x[i] * x[i];
  EXPECT_NEAR(t.d->levelRatio, std::sqrt(s / r), 1e-3 * std::sqrt(s / r));
}

// The split passes (one; two; two and the extra one) each work on the
// block: every pass mode gives another output than none, and each keeps
// the ceiling and the band as the passes-off run does.
TEST(ChannelClipDriver, SplitPassesEachWorkOnTheBlock) {
  const std::vector<float> in = pinkBlock(3.16 * kFullScale, 9);
  struct Mode {
    int32_t passMode;
    uint8_t extra;
  };
  std::vector<float> outputs[4];
  const Mode modes[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}};
  for (int32_t m = 0; m < 4; ++m) {
    Driver t;
    t.d->switches.passMode = modes[m].passMode;
    t.d->switches.extraPass = modes[m].extra;
    EXPECT_FALSE(t.run(in));
    const Figures f = figures(in, t.out);
    EXPECT_LT(f.peakDb, 1.0) << m;
    EXPECT_LT(f.splatterDb, -45.0) << m;
    outputs[m] = t.out;
  }
  for (int32_t m = 1; m < 4; ++m) {
    EXPECT_NE(outputs[m], outputs[0]) << m;
    EXPECT_NE(outputs[m], outputs[m - 1]) << m;
  }
}

// The two parts of a block, the tail on another thread, give the bits of
// one call: everything the tail needs is stored by the drive part. The
// outcome tells where the block stands: passed through (no work area),
// ended after the band section, or on to the tail.
TEST(ChannelClipDriver, DrivePartThenTailElsewhereGiveTheBitsOfOneCall) {
  Driver whole, split;
  auto coreA = std::make_unique<DriverCoreA>(), coreB = std::make_unique<DriverCoreA>();
  attachCoreA(*whole.d, *coreA);
  attachCoreA(*split.d, *coreB);
  for (uint32_t seed : {4u, 9u, 13u}) {
    const std::vector<float> in = pinkBlock(3.16 * kFullScale, seed);
    EXPECT_FALSE(whole.run(in));
    ASSERT_EQ(split.d->drivePart(48000.0f, kDriverOrder, split.spectrum.data(), in.data(),
                                 in.data(), split.out.data(), 0, nullptr),
              ChannelClipDriver::DriveOutcome::kTail);
    std::thread tail([&] { split.d->tailPart(split.spectrum.data(), split.out.data(), 0); });
    tail.join();
    for (int32_t i = 0; i < kDriverN; ++i)
      ASSERT_EQ(split.out[i], whole.out[i]) << seed << " " << i;
  }
  const std::vector<float> in = pinkBlock(2.0 * kFullScale);
  Driver band;
  band.d->switches.bandSwitch = 1;
  band.d->switches.outputAfterBand = 1;
  EXPECT_EQ(band.d->drivePart(48000.0f, kDriverOrder, band.spectrum.data(), in.data(), in.data(),
                              band.out.data(), 0, nullptr),
            ChannelClipDriver::DriveOutcome::kEnded);
  Driver none;
  none.d->fftWork = nullptr;
  EXPECT_EQ(none.d->drivePart(48000.0f, kDriverOrder, none.spectrum.data(), in.data(), in.data(),
                              none.out.data(), 0, nullptr),
            ChannelClipDriver::DriveOutcome::kPassedThrough);
  EXPECT_EQ(none.out, in);
}

TEST(ChannelClipDriver, SwitchesEndTheBlockWhereTheySay) {
  const std::vector<float> in = pinkBlock(2.0 * kFullScale);
  {
    // Before the passes: the block as the drive step took it.
    Driver t;
    t.d->switches.prePassOutput = 1;
    EXPECT_FALSE(t.run(in));
    for (int32_t i = 0; i < kDriverN; ++i) ASSERT_EQ(t.out[i], in[i]) << i;
    EXPECT_EQ(t.d->phaseByte, 0);
  }
  {
    // No pass end: the output is not written, the tail's flag stays.
    Driver t;
    t.d->switches.noPassEnd = 1;
    EXPECT_FALSE(t.run(in));
    for (int32_t i = 0; i < kDriverN; ++i) ASSERT_EQ(t.out[i], -7.0f) << i;
    EXPECT_EQ(t.d->phaseByte, 1);
  }
  {
    // The band section's result, and its difference from the input. A
    // sine twice over full scale stands above the bands' ceiling: its bin
    // comes from the clipped mid band, the fundamental of a hard clip.
    std::vector<float> sine(kDriverN);
    for (int32_t i = 0; i < kDriverN; ++i)
      sine[i] = float(2.0 * kFullScale * std::sin(2 * clip_test::kPi * 85 * i / kDriverN));
    Driver a, b;
    a.d->switches.bandSwitch = b.d->switches.bandSwitch = 1;
    a.d->drive.windowOrder = b.d->drive.windowOrder = kDriverOrder;  // merge the whole block
    a.d->switches.outputAfterBand = 1;
    b.d->switches.differenceOutput = 1;
    EXPECT_TRUE(a.run(sine));
    EXPECT_TRUE(b.run(sine));
    for (int32_t i = 0; i < kDriverN; ++i) ASSERT_NEAR(b.out[i], a.out[i] - sine[i], 0.05f) << i;
    const double theta = std::asin(0.5);
    const double clipped = 2 * 2 / clip_test::kPi * (theta + std::sin(theta) * std::cos(theta));
    EXPECT_NEAR(clip_test::toneAmplitude(a.out.data(), 0, kDriverN, 85.0 / kDriverN),
                clipped * kFullScale, 0.01 * kFullScale);
  }
  {
    // The bass split skips the band section: the block runs to the end.
    Driver t;
    t.d->switches.bandSwitch = 1;
    t.d->switches.outputAfterBand = 1;
    t.d->drive.bassSplit = 1;
    EXPECT_FALSE(t.run(in));
  }
  // With the alternate kernel the band section still runs (and ends the
  // block), before or after it; only the kernel first with no pass end
  // skips it.
  struct AltCase {
    uint8_t first, noPassEnd;
    bool ended;
  };
  for (const AltCase& c : {AltCase{0, 0, true}, AltCase{1, 0, true}, AltCase{1, 1, false}}) {
    Driver t;
    t.d->altClipKernel = [](void*, float*, float*, uint8_t) {};
    t.d->switches.altClipSwitch = 1;
    t.d->switches.altClipFirst = c.first;
    t.d->switches.noPassEnd = c.noPassEnd;
    t.d->switches.bandSwitch = 1;
    t.d->switches.outputAfterBand = 1;
    EXPECT_EQ(t.run(in), c.ended) << int(c.first) << " " << int(c.noPassEnd);
  }
}

TEST(ChannelClipDriver, BassSplitClampsTheBassAtItsOwnLevel) {
  // A 93.75 Hz tone twice over full scale is all bass: the split clamps it
  // at 24,000 (the rest of the block at 30,000), and no later pass clips
  // what is left, so the output's fundamental is that of the clamped tone,
  // worked out in closed form: (2A / pi)(theta + sin theta cos theta),
  // sin theta = 24,000 / A.
  Driver t;
  t.d->drive.bassSplit = 1;
  t.d->switches.passMode = 0;
  const double A = 2.0 * kFullScale;
  std::vector<float> x(kDriverN);
  for (int32_t i = 0; i < kDriverN; ++i)
    x[i] = float(A * std::sin(2 * clip_test::kPi * 8.0 * i / kDriverN));
  EXPECT_FALSE(t.run(x));
  const double theta = std::asin(24000.0 / A);
  const double want = 2 * A / clip_test::kPi * (theta + std::sin(theta) * std::cos(theta));
  EXPECT_NEAR(clip_test::toneAmplitude(t.out.data(), 0, kDriverN, 8.0 / kDriverN), want,
              0.01 * want);
  // A 187.5 Hz tone (bin 16) lies in the band's fall from 125 to 300 Hz
  // (bins int(N f / fs) = 10 to 25, gain 1 - j / (m + 1) at bin 10 + j):
  // only that share of it is clamped at 24,000, the rest passes. With the
  // ceiling raised out of the way the fundamental is the rest plus the
  // clamped share's.
  Driver u;
  u.d->drive.bassSplit = 1;
  u.d->switches.passMode = 0;
  u.d->ceilingHi = u.d->ceilingLo = 2.0f;
  const double B = 44000.0;
  for (int32_t i = 0; i < kDriverN; ++i)
    x[i] = float(B * std::sin(2 * clip_test::kPi * 16.0 * i / kDriverN));
  EXPECT_FALSE(u.run(x));
  const int32_t b2 = int32_t(kDriverN * 125.0 / 48000.0), b3 = int32_t(kDriverN * 300.0 / 48000.0);
  const double share = 1.0 - double(16 - b2) / double(b3 - b2 + 1);
  const double band = share * B, phi = std::asin(24000.0 / band);
  const double fall =
      (1.0 - share) * B + 2 * band / clip_test::kPi * (phi + std::sin(phi) * std::cos(phi));
  EXPECT_NEAR(clip_test::toneAmplitude(u.out.data(), 0, kDriverN, 16.0 / kDriverN), fall,
              0.01 * fall);
}

TEST(ChannelClipDriver, StartMarkerOnlyWithoutTheAlternateKernel) {
  for (uint8_t alt : {0, 1}) {
    BlockOrder order(8);
    Driver t;
    t.d->link.order = &order;
    t.d->link.thread = 0;
    t.d->link.startMarker = 32;
    t.d->link.bandEndMarker = 33;
    t.d->link.lane = 1;
    t.d->switches.altClipSwitch = alt;
    t.d->switches.prePassOutput = 1;
    const int32_t before = order.marks[order.threadSlot[0]][1].load();
    t.run(pinkBlock(kFullScale));
    const int32_t after = order.marks[order.threadSlot[0]][1].load();
    if (alt)
      EXPECT_EQ(after, before);
    else
      EXPECT_EQ(after, 32);
  }
}

// The split passes' pieces that keep a spectrum give the bits of those that
// transform again: the low-pass that leaves its input's spectrum (that of
// the frame, as a transform here finds it) and the weight and join on one
// frame against passWeight then joinPassResults.
TEST(ChannelClipDriver, PassPiecesThatHoldTheSpectrumGiveTheSameBits) {
  Driver a, b;
  const std::vector<float> in = pinkBlock(3.16 * kFullScale, 7);
  for (Driver* d : {&a, &b})
    ASSERT_EQ(d->d->drivePart(48000.0f, kDriverOrder, d->spectrum.data(), in.data(), in.data(),
                              d->out.data(), 0, nullptr),
              ChannelClipDriver::DriveOutcome::kTail);
  const std::vector<float> first = pinkBlock(1.2 * kFullScale, 11),
                           second = pinkBlock(0.9 * kFullScale, 12);
  std::vector<float> x(kDriverN + 4), y(kDriverN + 4), spectrum(kDriverN + 4), fresh(kDriverN + 4);
  std::copy(first.begin(), first.end(), x.begin());
  std::copy(first.begin(), first.end(), y.begin());
  std::copy(first.begin(), first.end(), fresh.begin());
  a.d->lowpassPass(x.data());
  b.d->lowpassPass(y.data(), spectrum.data());
  forwardUnpacked(fftSetupTable[kDriverOrder], fresh.data(), fresh.data(), a.work.data());
  for (int32_t i = 0; i < kDriverN; ++i) ASSERT_EQ(y[i], x[i]) << i;
  for (int32_t i = 0; i < kDriverN + 2; ++i) ASSERT_EQ(spectrum[i], fresh[i]) << i;
  std::vector<float> fa(kDriverN + 4), fb(kDriverN + 4), outA(kDriverN), outB(kDriverN);
  for (Driver* d : {&a, &b}) std::copy(first.begin(), first.end(), d->d->firstResult());
  std::copy(second.begin(), second.end(), fa.begin());
  std::copy(second.begin(), second.end(), fb.begin());
  const float wa = a.d->passWeight(fa.data());
  a.d->joinPassResults(fa.data(), outA.data());
  const float wb = b.d->weighAndJoin(fb.data(), outB.data());
  EXPECT_EQ(wb, wa);
  EXPECT_GT(wa, 0.0f);
  for (int32_t i = 0; i < kDriverN; ++i) ASSERT_EQ(outB[i], outA[i]) << i;
}

}  // namespace
}  // namespace clip
}  // namespace quillon
