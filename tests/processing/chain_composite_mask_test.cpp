// The FM output pass of the running chain with composite clipping and the
// Kelvomask on: stereo programme driven 10 dB over full scale goes through
// the chain frame by frame (sin^2 frames of 4,096 every 2,048, put back
// together as the output does), and the FM signal of the result, modulated
// in double precision, keeps its composite at full modulation and its RF
// spectrum at the SM.1268 mask.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../clipper/clip_signals.h"
#include "../clipper/composite_measures.h"
#include "blocks/clip/clipper_settings.h"
#include "blocks/composite_filter.h"
#include "chain_path.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/final_clipper_stage.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/chain/processing_chain.h"
#include "processing_helpers.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace chain_test {
namespace {

using clip_test::kFullScale;

constexpr int32_t kMaskOrder = 12, kMaskFrame = 1 << kMaskOrder, kMaskHop = kMaskFrame / 2,
                  kMaskLength = 8 * kMaskFrame;
constexpr double kSidesLevel = 40.0;

// The record as the program holds it with the clipper's built-in settings,
// the Kelvomask switched on or off.
std::unique_ptr<ProcessingSettings> kelvoRecord(bool mask) {
  auto r = std::make_unique<ProcessingSettings>();
  ClipperSettings built;
  fillBuiltInClipperSettings(&built);
#define CLIPPER_FIELD(field, recordField) r->recordField = decltype(r->recordField)(built.field);
#include "clipper/engine/clipper_record_fields.inc"
#undef CLIPPER_FIELD
  r->PARAM_clipper_kelvomask = mask ? 1 : 0;
  r->PARAM_kelvo_sides_level = float(kSidesLevel);
  return r;
}

struct Measured {
  double inputOverDb, compositeOverDb, maskExcessDb;
};

// The programme (periodic over kMaskLength) through the chain's FM output pass
// at CPU limit level `level`.
Measured runFmPass(int32_t level, bool mask) {
  std::vector<float> in[2], out[2];
  for (int32_t c = 0; c < 2; ++c) {
    const std::vector<double> p = clip_test::pinkProgramme(kMaskLength, 15000.0, 5 + c);
    in[c].resize(kMaskLength);
    for (int32_t i = 0; i < kMaskLength; ++i)
      in[c][i] = float(p[i] * std::pow(10.0, 0.5) * kFullScale);
    out[c].assign(kMaskLength, 0.0f);
  }
  std::vector<float> window(kMaskFrame);
  for (int32_t i = 0; i < kMaskFrame; ++i)
    window[i] = float(std::pow(std::sin(kPi * i / kMaskFrame), 2.0));
  WindowSet windows{};
  windows.first = window.data();
  windows.size = kMaskFrame;
  auto record = kelvoRecord(mask);
  Path<false> path(kMaskFrame, 1, kMaskOrder);
  path.geometry.windows = &windows;
  ChainStages& s = *path.stages;
  s.enables[kEnCompositeClip] = 1;
  s.enables[kEnFinalClipPreStage] = 0;
  s.controls.fmOn = 1;
  s.levelWord = level;
  // The program clips with the channel drivers (installed at start-up).
  installEngineDrivers(true);
  auto* clipper = new FinalClipperStage(nullptr, kJobFinalClipper, 1, 0, s.clipperLinks, 0);
  installEngineDrivers(false);
  path.chains[0]->installLocal(kLocalFinalClipper, clipper);
  clipper->bindRecord(record.get());
  ProcessingChain& chain = *path.chains[0];
  CompositeFilter& composite = *chain.composite;
  composite.setSizeLog2(kMaskOrder + 2);
  chain.compositeBuilder->ready = true;
  std::vector<float> x(2 * kRow);
  for (int32_t start = 0, block = 0; start < kMaskLength; start += kMaskHop, ++block) {
    // The stereo subcarrier runs on from frame to frame.
    for (int32_t set = 0; set < 2; ++set) {
      float* sub = composite.subcarrier(set);
      for (int32_t i = 0; i < 4 * kMaskFrame; ++i)
        sub[i] = float(std::sin(2.0 * kPi * 38000.0 * (4 * start + i) / (4.0 * 48000.0)));
    }
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kMaskFrame; ++i)
        x[c * kRow + i] = in[c][(start + i) % kMaskLength] * window[i];
    path.runBlock(0, block % 8, x.data());
    EXPECT_EQ(clipper->clipper->options.processed, 1);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kMaskFrame; ++i) out[c][(start + i) % kMaskLength] += x[c * kRow + i];
  }
  auto overDb = [](const std::vector<float>* pair) {
    return 20.0 * std::log10(clip_test::compositePeak(pair[0], pair[1], 0, kMaskLength) /
                             (2.0 * kFullScale));
  };
  return {overDb(in), overDb(out), clip_test::worstOverMaskDb(out[0], out[1], kSidesLevel)};
}

// Levels 0 and 3 (the normal path's "Block heavy CPU processing" range):
// the composite within 1 dB of full-scale mono's, the worst RF window at
// most 1.5 dB over the mask, where the same programme without the
// Kelvomask stays 6 dB or more over it and the input's composite is 6 dB
// or more over full modulation.
TEST(ChainCompositeMask, DrivenProgrammeKeepsFullModulationAndTheRfMask) {
  createFftSetups();
  struct Case {
    int32_t level;
    bool mask;
  };
  // Under the emulator the control case (the same programme without the
  // Kelvomask over the mask) is left to the host: it checks the programme,
  // not the machine. So is level 0: its clip-stage runner with the twin
  // stages and the Kelvomask is the equality program's line of that name,
  // bit for bit on both machines; level 3 takes the running chain's wiring
  // and the coarser twin and mask modes no equality line takes.
#ifdef QL_EMULATED
  const Case cases[] = {{3, true}};
#else
  const Case cases[] = {{0, true}, {3, true}, {3, false}};
#endif
  for (const Case& c : cases) {
    const Measured m = runFmPass(c.level, c.mask);
    const std::string name =
        "level " + std::to_string(c.level) + (c.mask ? ", Kelvomask on" : ", Kelvomask off");
    std::printf(
        "%s: input %.2f dB, composite %.2f dB over full modulation, %.2f dB over the mask\n",
        name.c_str(), m.inputOverDb, m.compositeOverDb, m.maskExcessDb);
    EXPECT_GE(m.inputOverDb, 6.0) << name;
    EXPECT_LE(m.compositeOverDb, 1.0) << name;
    if (c.mask) {
      RecordProperty("mask_excess_db_level_" + std::to_string(c.level),
                     std::to_string(m.maskExcessDb));
      EXPECT_LE(m.maskExcessDb, 1.5) << name;
    } else {
      EXPECT_GE(m.maskExcessDb, 6.0) << name;
    }
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace chain_test
}  // namespace quillon
