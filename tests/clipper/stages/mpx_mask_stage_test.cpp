// The MPX mask stage against an independent model of the FM transmitter:
// the output's composite is FM-modulated in double precision and measured
// in 256-point Gaussian windows against the SM.1268 mask levels.

#include "clipper/stages/mpx_mask_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../clip_runner.h"
#include "../clip_signals.h"
#include "../composite_measures.h"
#include "blocks/composite_filter.h"
#include "blocks/rf_spectrum_analyzer.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/mpx_clipper_stage.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_batch.h"
#include "dsp/frame_geometry.h"
#include "runtime/process_flags.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kMaskN = 4096;
constexpr int32_t kMaskRow = 4224;

struct MaskFixture {
  MaskFixture() {
    createFftSetups();
    stage = std::make_unique<MpxMaskStage>();
    composite = std::make_unique<CompositeFilter>();
    for (int32_t set = 0; set < 2; ++set) {
      float* s = composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * kMaskN; ++i)
        s[i] = float(std::sin(2.0 * kPi * 38000.0 * i / (4.0 * kRate)));
    }
    frame.size = kMaskN;
    frame.order = 12;
    frame.overlap = 0;
    frame.hop = kMaskN;
    frame.rate = float(kRate);
  }
  ~MaskFixture() {
    stage.reset();
    composite.reset();
    releaseFftSetups();
  }
  // The same periodic frame three times (the ring then holds its own
  // continuation); returns the last output.
  void run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>* ol,
           std::vector<float>* orr) {
    std::vector<float> rows(2 * kMaskRow);
    for (int32_t k = 0; k < 3; ++k) {
      std::copy(l.begin(), l.end(), rows.begin());
      std::copy(r.begin(), r.end(), rows.begin() + kMaskRow);
      stage->process(frame, rows.data(), kMaskRow, *composite, false);
    }
    ol->assign(rows.begin(), rows.begin() + kMaskN);
    orr->assign(rows.begin() + kMaskRow, rows.begin() + kMaskRow + kMaskN);
  }
  std::unique_ptr<MpxMaskStage> stage;
  std::unique_ptr<CompositeFilter> composite;
  MpxMaskStage::Frame frame;
};

// A frame whose RF spectrum stays inside the mask passes bit for bit.
TEST(MpxMaskStage, CompliantFramePassesBitForBit) {
  MaskFixture f;
  const std::vector<float> l = floats(pinkProgramme(kMaskN, 15000.0, 21), 0.3 * kFullScale);
  const std::vector<float> r = floats(pinkProgramme(kMaskN, 15000.0, 22), 0.3 * kFullScale);
  EXPECT_LT(worstOverMaskDb(l, r, f.stage->sidesLevel), 0.0);
  std::vector<float> ol, orr;
  f.run(l, r, &ol, &orr);
  EXPECT_EQ(ol, l);
  EXPECT_EQ(orr, r);
}

// Stereo programme overdriven to far past full modulation: the stage lowers
// the worst window's excess over the mask and lowers no sample's level
// more than the mask asks (the output never grows).
TEST(MpxMaskStage, OverMaskFrameIsLowered) {
  MaskFixture f;
  const double drive = 2.0 * kFullScale;
  const std::vector<float> l = floats(pinkProgramme(kMaskN, 15000.0, 31), drive);
  const std::vector<float> r = floats(pinkProgramme(kMaskN, 15000.0, 32), -drive);
  const double before = worstOverMaskDb(l, r, f.stage->sidesLevel);
  EXPECT_GT(before, 6.0);
  std::vector<float> ol, orr;
  f.run(l, r, &ol, &orr);
  const double after = worstOverMaskDb(ol, orr, f.stage->sidesLevel);
  std::printf("worst window over the mask: %.2f dB before, %.2f dB after\n", before, after);
  EXPECT_LT(after, 2.0);  // measured 1.67 dB from 21.87 dB
  for (int32_t i = 0; i < kMaskN; ++i) ASSERT_LE(std::fabs(ol[i]), std::fabs(l[i])) << i;
  EXPECT_GT(f.stage->lastWorstExcess, 1.0f);
}

// The FM output path with composite clipping and the Kelvomask: stereo
// programme driven 10 dB over full scale, clipped in the composite domain
// (eight passes at 16x over the periodic frame), is far over the mask; the
// mask stage after it brings the worst window close to the mask, and so do
// the composite stage's own Kelvo-mask passes.
TEST(MpxMaskStage, CompositeClippedProgrammeComesBackToTheMask) {
  MaskFixture f;
  f.composite->setSizeLog2(14);
  const double drive = std::pow(10.0, 0.5) * kFullScale;
  std::vector<float> l = floats(pinkProgramme(kMaskN, 15000.0, 61), drive);
  std::vector<float> r = floats(pinkProgramme(kMaskN, 15000.0, 62), drive);
  std::vector<float> lk = l, rk = r;
  {
    auto stages = std::make_unique<ClipStageRunner>();
    stages->composite = f.composite.get();
    ASSERT_TRUE(stages->runCompositeStage(l.data(), r.data(), 12, float(kRate), nullptr, 1.0f, 8));
    // The same with the Kelvo-mask passes in the composite stage.
    stages->kelvoMask = 1;
    ASSERT_TRUE(
        stages->runCompositeStage(lk.data(), rk.data(), 12, float(kRate), nullptr, 1.0f, 8));
  }
  const double kelvoOnly = worstOverMaskDb(lk, rk, f.stage->sidesLevel);
  const double before = worstOverMaskDb(l, r, f.stage->sidesLevel);
  std::printf("composite stage with its Kelvo-mask passes: %.2f dB over the mask\n", kelvoOnly);
  std::vector<float> ol, orr;
  f.run(l, r, &ol, &orr);
  const double after = worstOverMaskDb(ol, orr, f.stage->sidesLevel);
  std::printf("composite-clipped programme over the mask: %.2f dB, after the mask stage %.2f dB\n",
              before, after);
  RecordProperty("over_mask_before_db", std::to_string(before));
  RecordProperty("over_mask_after_db", std::to_string(after));
  EXPECT_GT(before, 6.0);
  EXPECT_LT(after, 2.0);      // measured 1.58 dB from 9.61 dB
  EXPECT_LT(kelvoOnly, 1.5);  // measured 0.17 dB
}

// The same composite stage with the coarse legacy analysis ("Legacy mode
// (bad, lower CPU)": 128-point windows at wider hops) and with the
// multipath clipper instead of the Kelvomask (the Kelvo-mask passes at
// strictness 2): both bring the over-driven programme much closer to the
// mask than the composite stage alone, the legacy analysis less well than
// the full one; the portable forms of the clip laws and the step limiter
// do as well as the vector forms.
TEST(MpxMaskStage, LegacyAnalysisAndMultipathClipperLowerTheExcess) {
  MaskFixture f;
  f.composite->setSizeLog2(14);
  const double drive = std::pow(10.0, 0.5) * kFullScale;
  const std::vector<float> l0 = floats(pinkProgramme(kMaskN, 15000.0, 61), drive);
  const std::vector<float> r0 = floats(pinkProgramme(kMaskN, 15000.0, 62), drive);
  struct Case {
    const char* what;
    uint8_t kelvo, legacy, multipath, vector = 1;
    double db = 0.0;
  } cases[] = {{"composite stage alone", 0, 0, 0},
               {"Kelvomask", 1, 0, 0},
               {"Kelvomask, legacy analysis", 1, 1, 0},
               {"multipath clipper", 0, 0, 1},
               {"Kelvomask, portable forms", 1, 0, 0, 0}};
  const uint8_t saved = neonEnabled.load();
  for (Case& c : cases) {
    neonEnabled.store(c.vector);
    std::vector<float> l = l0, r = r0;
    auto stages = std::make_unique<ClipStageRunner>();
    stages->composite = f.composite.get();
    stages->kelvoMask = c.kelvo;
    stages->maskOffsetSwitch = c.legacy;
    f.composite->multipathOn = c.multipath;
    ASSERT_TRUE(stages->runCompositeStage(l.data(), r.data(), 12, float(kRate), nullptr, 1.0f, 8));
    c.db = worstOverMaskDb(l, r, f.stage->sidesLevel);
    std::printf("%s: %.2f dB over the mask\n", c.what, c.db);
    RecordProperty(c.what, std::to_string(c.db));
  }
  neonEnabled.store(saved);
  f.composite->multipathOn = 0;
  EXPECT_GT(cases[0].db, 6.0);
  EXPECT_LT(cases[4].db, 1.5);
  EXPECT_LT(cases[1].db, 1.5);
  EXPECT_LT(cases[2].db, cases[0].db - 3.0);
  EXPECT_GT(cases[2].db, cases[1].db);
  EXPECT_LT(cases[3].db, cases[0].db - 3.0);
}

// The legacy analysis's 128-point window and mask, against the window
// formula and the SM.1268 levels computed here in double: bin b of the
// window lies b x 16R / 128 from 0 Hz, the carrier at bin 32; the move-mask
// value counts 1 dB less; the two bin ranges hold every bin the mask
// limits and start and end on multiples of 4.
TEST(MpxMaskStage, LegacyAnalysisWindowAndMask) {
  KelvoPasses k;
  k.sidesLevel = 40.0f;
  k.moveMask = 0.5f;
  k.prepare(12, float(kRate), 6, 1.0f, true);
  double sum = 0.0;
  for (int32_t i = 0; i < 128; ++i) {
    const double x = (i - 63.5) * 1938.2192 / kRate;
    const double w = std::exp(-0.5 * x * x);
    sum += w;
    EXPECT_NEAR(k.legacyWindow[i], w, 2e-6) << i;
  }
  const int32_t* r = k.legacyRanges;
  for (int32_t b = 0; b < 65; ++b) {
    const double level = maskLevelDb(std::fabs(b * 16.0 * kRate / 128.0 - 4.0 * kRate), 40.0);
    const double weight = std::pow(2.0 / sum, 2.0) * std::pow(10.0, (level - (0.5 - 1.0)) / 10.0);
    EXPECT_NEAR(k.legacyWeights[b], weight, weight * 2e-4) << b;
    if (level > -100.0) {
      EXPECT_TRUE((b >= r[0] && b < r[1]) || (b >= r[2] && b < r[3])) << b;
    }
  }
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r[i] % 4, 0) << i;
  EXPECT_LT(r[0], r[1]);
  EXPECT_LE(r[1], 32);
  EXPECT_GE(r[2], 32);
  EXPECT_LT(r[2], r[3]);
  EXPECT_LE(r[3], 64);
}

// The Kelvomask through the final clipper's composite pass as the FM output
// runs it (frames of 4,096 every 2,048 under a sin^2 window, the engines,
// the composite stage): stereo programme 10 dB over full scale comes out
// within 1.5 dB of the mask with the Kelvomask on and 6 dB or more over it
// with the switch off. So also at CPU limit level 5 (the low-latency path's)
// with the channels' drivers and the twin clip stages as the program runs
// them, whose lower caps would otherwise cut the mask passes short.
TEST(MpxMaskStage, KelvomaskThroughTheFinalClipper) {
  constexpr int32_t kLength = 16384;
  const double drive = std::pow(10.0, 0.5) * kFullScale;
  const std::vector<double> a = pinkProgramme(kLength, 15000.0, 71);
  const std::vector<double> b = pinkProgramme(kLength, 15000.0, 72);
  struct Case {
    const char* what;
    int32_t level;
    uint8_t mask;
    bool drivers;
    double over = 0.0;
  } cases[] = {{"level 0, mask off", 0, 0, false},
               {"level 0, mask on", 0, 1, false},
               {"level 5, drivers and twin stages, mask on", 5, 1, true}};
  // Emulated: the two with the mask on (the control case, the programme
  // over the mask without it, checks the programme, not the machine).
#ifdef QL_EMULATED
  const size_t first = 1;
#else
  const size_t first = 0;
#endif
  for (Case& c : std::span(cases).subspan(first)) {
    installEngineDrivers(c.drivers);
    ClipRunner runner(12, nullptr, 1);
    installEngineDrivers(false);
    runner.clipper->options.cpuLimitLevel = c.level;
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(14);
    auto stages = std::make_unique<ClipStageRunner>();
    auto twin = std::make_unique<TwinClipStage>();
    runner.clipper->workerPart->stages = stages.get();
    if (c.drivers) runner.clipper->workerPart->twin = twin.get();
    stages->composite = composite.get();
    stages->kelvoMask = c.mask;
    runner.composite = composite.get();
    runner.followSubcarrier(composite.get(), kLength);
    std::vector<double> l(kLength), r(kLength);
    for (int32_t i = 0; i < kLength; ++i) {
      l[i] = drive * a[i];
      r[i] = drive * b[i];
    }
    const auto out = runner.run({l, r});
    runner.clipper->workerPart->stages = nullptr;
    runner.clipper->workerPart->twin = nullptr;
    std::vector<float> ol(kLength), orr(kLength);
    for (int32_t i = 0; i < kLength; ++i) {
      ol[i] = float(out[0][i]);
      orr[i] = float(out[1][i]);
    }
    c.over = worstOverMaskDb(ol, orr, stages->kelvoPasses.sidesLevel);
    std::printf("through the final clipper, %s: %.2f dB over the mask\n", c.what, c.over);
    RecordProperty(c.what, std::to_string(c.over));
  }
  if (first == 0) {
    EXPECT_GE(cases[0].over, 6.0);
  }
  EXPECT_LE(cases[1].over, 1.5);
  EXPECT_LE(cases[2].over, 1.5);
}

// The chain's MPX-stage clipper acts on a stereo block only while the
// Kelvomask switch is on; off, or without settings, the block is untouched.
TEST(MpxMaskStage, ChainStageFollowsTheKelvomaskSwitch) {
  createFftSetups();
  {
    auto record = std::make_unique<ProcessingSettings>();
    record->PARAM_kelvo_sides_level = 40.0f;
    MpxClipperStage stage;
    FrameGeometry g{};
    g.size = kMaskN;
    g.order = 12;
    g.sampleRate = float(kRate);
    const std::vector<float> l = floats(pinkProgramme(kMaskN, 15000.0, 41), 2.0 * kFullScale);
    const std::vector<float> r = floats(pinkProgramme(kMaskN, 15000.0, 42), -2.0 * kFullScale);
    for (int32_t k = 0; k < 3; ++k) {
      if (k == 1) stage.bindRecord(record.get());
      record->PARAM_clipper_kelvomask = k == 2 ? 1 : 0;
      std::vector<float> rows(2 * kMaskRow);
      std::copy(l.begin(), l.end(), rows.begin());
      std::copy(r.begin(), r.end(), rows.begin() + kMaskRow);
      StageCall call{};
      call.geometry = &g;
      call.in = call.out = rows.data();
      call.n = kMaskN;
      call.channels = 2;
      stage.processMpx(call);
      const std::vector<float> ol(rows.begin(), rows.begin() + kMaskN);
      const std::vector<float> orr(rows.begin() + kMaskRow, rows.begin() + kMaskRow + kMaskN);
      if (k < 2) {
        EXPECT_EQ(ol, l) << k;
        EXPECT_EQ(orr, r) << k;
      } else {
        EXPECT_LT(worstOverMaskDb(ol, orr, 40.0), worstOverMaskDb(l, r, 40.0) - 6.0);
      }
    }
  }
  releaseFftSetups();
}

// Silence leaves the modulator's carrier unmoved at a quarter of the 16x
// rate: a quarter period per value.
TEST(MpxMaskStage, SilenceKeepsTheCarrierAtAQuarterOfTheRate) {
  MaskFixture f;
  const std::vector<float> silence(kMaskN, 0.0f);
  std::vector<float> ol, orr;
  f.run(silence, silence, &ol, &orr);
  const float* rf = f.stage->analyzer->carrier;
  const float expected[4] = {0.0f, 1.0f, 0.0f, -1.0f};
  for (int32_t k = 0; k < 16 * kMaskN; k += 997) ASSERT_NEAR(rf[k], expected[k % 4], 1e-6f) << k;
  EXPECT_EQ(ol, silence);
}

// The fourth root with its floor at one.
TEST(MpxMaskStage, FourthRootFloorOne) {
  const float x[6] = {0.0f, 0.5f, 1.0f, 16.0f, 81.0f, 4.0f};
  float y[6];
  MpxMaskStage::fourthRootFloorOne(x, y, 6);
  const double expected[6] = {1.0, 1.0, 1.0, 2.0, 3.0, std::sqrt(2.0)};
  for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(y[i], expected[i], 1e-6) << i;
  // The vector form: within two 8-bit estimates, whole groups of four only.
  float z[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  MpxMaskStage::fourthRootFloorOneVec(x, z, 6);
  for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(z[i], expected[i], expected[i] * 6e-3) << i;
  EXPECT_EQ(z[4], -1.0f);
  EXPECT_EQ(z[5], -1.0f);
}

// The excess of every window of a batch (packed spectra, window t in lane
// t) has the bits of windowExcess on that window's unpacked spectrum: the
// full range from bin 0 (whose imaginary part is +0 there, not the
// Nyquist value the batch keeps beside it), ranges empty or reversed or past
// the weights, fine and plain analysis, and windows holding a NaN, an
// infinity, a negative zero or only zeros, each in a different lane.
TEST(MpxMaskStage, BatchExcessHasEachWindowsBits) {
  struct Case {
    int32_t size, bins, ranges[4];
  };
  const Case cases[] = {{256, 128, {0, 40, 60, 128}},
                        {256, 128, {3, 3, 90, 70}},
                        {256, 128, {120, 300, -5, 2}},
                        {128, 64, {0, 64, 8, 16}}};
  std::mt19937 random(21);
  std::uniform_real_distribution<float> uniform(-50.0f, 50.0f);
  for (const Case& c : cases) {
    std::vector<float> weights(c.bins);
    for (float& w : weights) w = std::fabs(uniform(random)) * 1e-3f;
    for (int32_t lanes : {4, 8}) {
      std::vector<float> packed(size_t(c.size) * lanes);
      for (float& v : packed) v = uniform(random);
      auto at = [&](int32_t j, int32_t t) -> float& { return packed[size_t(j) * lanes + t]; };
      at(1, 0) = 1e30f;  // a Nyquist value that must not reach bin 0
      at(10, 1) = std::nanf("");
      at(2 * 50 + 1, 1) = std::numeric_limits<float>::infinity();
      at(0, 2) = -0.0f;
      for (int32_t j = 0; j < c.size; ++j) at(j, 3) = 0.0f;
      for (bool fine : {false, true}) {
        float batch[8];
        MpxMaskStage::windowExcessBatch(c.ranges, weights.data(), c.bins, packed.data(), lanes,
                                        fine, batch);
        for (int32_t t = 0; t < lanes; ++t) {
          std::vector<float> spectrum(c.size + 2);
          for (int32_t j = 0; j < c.size; ++j) spectrum[j] = at(j, t);
          spectrum[c.size] = spectrum[1];
          spectrum[1] = 0.0f;
          spectrum[c.size + 1] = 0.0f;
          float single[132];
          const float expected = MpxMaskStage::windowExcess(c.ranges, weights.data(), c.bins,
                                                            spectrum.data(), single, fine);
          EXPECT_EQ(std::memcmp(&expected, &batch[t], sizeof expected), 0)
              << c.size << " ranges " << c.ranges[0] << " lanes " << lanes << " window " << t
              << (fine ? " fine" : "") << ": " << expected << " / " << batch[t];
        }
      }
    }
  }
}

// The same on batches of ordinary spectra, where the vector unit takes the
// whole batch on 32-bit ARM, each with one value at the edge of what it may
// take: a product that underflows beside one large enough to hide it, a
// bin's power just over and just under the least it takes, subnormal parts,
// a subnormal, a zero and a NaN weight, an infinite power with a weight of
// zero, a value over the mask that underflows, and a window all of whose
// powers are normal but whose values over the mask are subnormal.
TEST(MpxMaskStage, BatchExcessOfOrdinarySpectraHasEachWindowsBits) {
  const int32_t ranges[4] = {0, 30, 96, 128};
  constexpr int32_t kSize = 256, kBins = 128, kLanes = 4;
  struct Case {
    const char* what;
    int32_t value;  // index into the packed spectra (bin j's re at 8 j + t, im at 8 j + 4 + t);
                    // -t: all of window t
    float x;
    bool smallPartner;  // the bin's other part 2^-46
    int32_t weight;     // bin whose weight is set to w, or -1
    float w;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"ordinary", 0, 0.5f, false, -1, 0.0f},
      {"hidden underflow", 8 * 5 + 1, 0x1p-70f, false, -1, 0.0f},
      {"power at the least", 8 * 6 + 2, 0x1p-45f, true, -1, 0.0f},
      {"power under the least", 8 * 7 + 3, 0x1p-46f, true, -1, 0.0f},
      {"subnormal part", 8 * 9 + 4 + 0, 0x1p-140f, false, -1, 0.0f},
      {"subnormal part, small partner", 8 * 10 + 4 + 1, 0x1p-140f, true, -1, 0.0f},
      {"subnormal weight", 0, 0.5f, false, 12, 0x1p-130f},
      {"zero weight", 0, 0.5f, false, 13, 0.0f},
      {"NaN weight", 0, 0.5f, false, 100, std::nanf("")},
      {"infinite power, weight zero", 8 * 14 + 1, inf, false, 14, 0.0f},
      {"infinite power", 8 * 15 + 2, inf, false, -1, 0.0f},
      {"over underflows", 0, 0.5f, false, 110, 1e-37f},
      {"small window", -2, 0x1p-62f, false, -1, 0.0f},
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(0.5f, 20.0f);
  for (const Case& c : cases) {
    std::vector<float> weights(kBins), packed(size_t(kSize) * kLanes);
    for (float& w : weights) w = uniform(random) * 1e-3f;
    for (float& v : packed) v = uniform(random) * (random() % 2 ? 1.0f : -1.0f);
    if (c.smallPartner) {
      const int32_t j = c.value / 8, t = c.value % 4;
      packed[size_t(8 * j + t)] = packed[size_t(8 * j + 4 + t)] = 0x1p-46f;
    }
    if (c.value >= 0) {
      packed[size_t(c.value)] = c.x;
    } else {
      // Window -value, every part x.
      for (int32_t j = 0; j < kSize; ++j) packed[size_t(j) * kLanes - c.value] = c.x;
    }
    if (c.weight >= 0) weights[size_t(c.weight)] = c.w;
    for (bool fine : {false, true}) {
      float batch[4];
      MpxMaskStage::windowExcessBatch(ranges, weights.data(), kBins, packed.data(), kLanes, fine,
                                      batch);
      for (int32_t t = 0; t < kLanes; ++t) {
        std::vector<float> spectrum(kSize + 2);
        for (int32_t j = 0; j < kSize; ++j) spectrum[j] = packed[size_t(j) * kLanes + t];
        spectrum[kSize] = spectrum[1];
        spectrum[1] = 0.0f;
        spectrum[kSize + 1] = 0.0f;
        float single[132];
        const float expected = MpxMaskStage::windowExcess(ranges, weights.data(), kBins,
                                                          spectrum.data(), single, fine);
        EXPECT_EQ(std::memcmp(&expected, &batch[t], sizeof expected), 0)
            << c.what << " window " << t << (fine ? " fine" : "") << ": " << expected << " / "
            << batch[t];
      }
    }
  }
}

// The Kelvo analysis' windows (a Gaussian-windowed FM carrier at a quarter
// of the 16x rate, driven past the mask) under the analyser's own mask and
// under a legacy-sized one: the outer transform's peaks with peakWeights'
// table are the batch excesses of forwardOuter's spectra, bit for bit.
// peakWeights refuses ranges reaching the middle bins and weights whose
// weighted powers over 1 the transform's flush could change (subnormal,
// over 2^100), and its table holds the weights only inside the ranges.
TEST(MpxMaskStage, OuterPeaksAreTheBatchExcesses) {
  RfSpectrumAnalyzer analyzer;
  analyzer.rate = 4.0f * 48000.0f;
  designGaussianKernel(&analyzer, (4.0f * 48000.0f * 5.2083333e-6f) / 4.6f);
  struct Mask {
    const int32_t* ranges;
    const float* weights;
    int32_t bins, size;
  };
  std::vector<float> legacyWeights(64);
  for (int32_t k = 0; k < 64; ++k) legacyWeights[k] = 1e-3f * float(1 + (k * 37) % 11);
  const int32_t legacyRanges[4] = {4, 16, 48, 64};
  const Mask masks[] = {{analyzer.maskRanges, analyzer.maskWeights, RfSpectrumAnalyzer::kBins, 256},
                        {legacyRanges, legacyWeights.data(), 64, 128}};
  int32_t checked = 0;
  for (const Mask& m : masks) {
    const FftBatch batch(m.size);
    if (!batch.hasOuterPeak()) continue;
    const int32_t lanes = batch.windows(), n = m.size;
    std::vector<float> perBin(n / 2, -1.0f);
    ASSERT_TRUE(MpxMaskStage::peakWeights(m.ranges, m.weights, m.bins, n, perBin.data()));
    std::vector<float> in(size_t(n) * lanes), copy(in.size()), work(batch.workFloats());
    int32_t over = 0;
    for (int32_t set = 0; set < 6; ++set) {
      for (int32_t t = 0; t < lanes; ++t) {
        double phase = 0.0;
        for (int32_t i = 0; i < n; ++i) {
          // Deviation up to about 0.1 to 0.3 of the rate: splatter past the mask.
          phase += 0.25 + (0.05 + 0.05 * set) * std::sin(0.02 * (i + 41 * t) * (1 + set));
          const double g = (i - 0.5 * (n - 1)) / (0.2 * n);
          in[size_t(i) * lanes + t] = float(std::sin(2.0 * M_PI * phase) * std::exp(-0.5 * g * g));
        }
      }
      copy = in;
      batch.forwardOuter(copy.data(), copy.data(), work.data());
      float expected[8], peaks[8];
      MpxMaskStage::windowExcessBatch(m.ranges, m.weights, m.bins, copy.data(), lanes, false,
                                      expected);
      batch.forwardOuterPeak(in.data(), perBin.data(), peaks, work.data());
      for (int32_t t = 0; t < lanes; ++t) {
        over += expected[t] > 1.0f;
        EXPECT_EQ(std::memcmp(&expected[t], &peaks[t], sizeof(float)), 0)
            << "size " << n << " set " << set << " window " << t << ": " << expected[t] << " / "
            << peaks[t];
        ++checked;
      }
    }
    EXPECT_GT(over, 0) << "size " << n;  // some windows do exceed the mask
  }
#if defined(__x86_64__) || defined(__ARM_NEON)
  EXPECT_GT(checked, 0);
#endif
  std::vector<float> perBin(128);
  const int32_t middle[4] = {8, 40, 96, 128};
  EXPECT_FALSE(MpxMaskStage::peakWeights(middle, analyzer.maskWeights, 128, 256, perBin.data()));
  std::vector<float> weights(128, 1.0f);
  const int32_t ranges[4] = {8, 32, 96, 128};
  ASSERT_TRUE(MpxMaskStage::peakWeights(ranges, weights.data(), 128, 256, perBin.data()));
  for (int32_t k = 0; k < 128; ++k)
    EXPECT_EQ(perBin[k], (k >= 8 && k < 32) || k >= 96 ? 1.0f : 0.0f) << k;
  for (float bad : {0x1p-130f, 0x1p101f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    weights[20] = bad;
    EXPECT_FALSE(MpxMaskStage::peakWeights(ranges, weights.data(), 128, 256, perBin.data())) << bad;
  }
  weights[20] = 0.0f;
  EXPECT_TRUE(MpxMaskStage::peakWeights(ranges, weights.data(), 128, 256, perBin.data()));
}

// The outer transform writes the bins of a 256-point window up to 32 and
// from 96 on (128 points: 16 and 48): ranges within them may take it, a
// range reaching one bin into the middle may not; empty and reversed
// ranges read nothing, and a range past the weights is held within them.
TEST(MpxMaskStage, OuterTransformOnlyForBinsItWrites) {
  struct Case {
    int32_t ranges[4], bins, size;
    bool outer;
  } cases[] = {
      {{8, 32, 96, 128}, 128, 256, true},  {{0, 33, 96, 128}, 128, 256, true},
      {{0, 34, 96, 128}, 128, 256, false}, {{8, 32, 95, 128}, 128, 256, false},
      {{40, 20, 3, 3}, 128, 256, true},    {{8, 32, 100, 300}, 128, 256, true},
      {{60, 70, 0, 0}, 128, 256, false},   {{0, 17, 48, 64}, 64, 128, true},
      {{0, 18, 48, 64}, 64, 128, false},   {{20, 30, 0, 0}, 24, 256, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MpxMaskStage::outerBinsOnly(c.ranges, c.bins, c.size), c.outer)
        << c.ranges[0] << "-" << c.ranges[1] << ", " << c.ranges[2] << "-" << c.ranges[3];
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
