// The restoration blocks in their chain slots: built there, switched by
// their settings, and changing the programme when on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "blocks/restoration/declipper.h"
#include "blocks/restoration/dequantizer.h"
#include "blocks/restoration/preringing_killer.h"
#include "chain_path.h"
#include "processing/chain/restoration_stages.h"
#include "processing/chain_controls.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

using namespace chain_test;

// The blocks are looked up by dynamic_cast, which gives null both for an empty slot and for a
// block of another type, so one check proves that the slot is filled and that it holds the right
// kind.
TEST(RestorationInChain, SlotsHoldTheirBlocks) {
  FftSetups ffts;
  for (bool lowLatency : {false, true}) {
    FrameWork fw(lowLatency);
    // Declared after fw, so each turn of the loop destroys the stages before the FrameWork they
    // were built from.
    std::unique_ptr<ChainStages> s(buildChainStages(fw));
    EXPECT_NE(dynamic_cast<Declipper*>(s->slots[kSlotDeclipper]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<Dequantizer*>(s->slots[kSlotDequantizer]), nullptr) << lowLatency;
    // The killer exists on the normal path only.
    EXPECT_EQ(dynamic_cast<PreringingKiller*>(s->slots[kSlotDelossifier]) != nullptr, !lowLatency);
  }
}

// Member order matters: the FFT set-ups come first, so they exist before fw is built and are
// released after it is gone. FftSetups cannot be copied, so neither can this struct, which keeps
// base.settings pointing at the record of its own object.
struct Controls {
  Controls() {
    base.settings = &record;
    g0.update(4096, 2048, 12, 48000.0f);
  }
  // Members die in reverse order, so record goes before base. Clearing the pointer here keeps base
  // from holding the address of a destroyed record.
  ~Controls() { base.settings = nullptr; }
  ChainStages& stages() { return *fw.chains->stages; }
  FftSetups ffts;
  CommonBase base;
  ProcessingSettings record{};
  FrameWork fw{false};
  FrameGeometry g0{};
};

// The stages are read only after fillChainControls has carried the record over, so each change of
// a setting is followed by another call before the next checks.
TEST(RestorationInChain, SwitchesAndKillerLatencyFollowTheSettings) {
  Controls c;
  fillChainControls(c.base, c.fw, c.g0, false);
  EXPECT_EQ(c.stages().enables[kEnDeclipper], 0);
  EXPECT_EQ(c.stages().enables[kEnDequantizer], 0);
  EXPECT_EQ(c.fw.extraOutputLatency(12), 0);
  c.record.PARAM_declipper_on = 1;
  c.record.PARAM_dequantizer_on = 1;
  c.record.PARAM_DelossifierEnabled = 1;
  c.record.PARAM_Delossifier_PreringingKiller_Enabled = 1;
  fillChainControls(c.base, c.fw, c.g0, false);
  EXPECT_EQ(c.stages().enables[kEnDeclipper], 1);
  EXPECT_EQ(c.stages().enables[kEnDequantizer], 1);
  EXPECT_EQ(c.fw.extraOutputLatency(12), 2880);
  EXPECT_EQ(c.fw.extraOutputLatency(11), 0);  // no killer below order 12
  // The delossifier's own switch stays at 1, so the return to 0 shows that the extra latency hangs
  // on the killer's switch and not on the delossifier alone.
  c.record.PARAM_Delossifier_PreringingKiller_Enabled = 0;
  fillChainControls(c.base, c.fw, c.g0, false);
  EXPECT_EQ(c.fw.extraOutputLatency(12), 0);
}

// A normal path of 4,096-sample frames with their windows.
struct RestorationChainPath {
  RestorationChainPath() : p(4096, 1, 12) {
    allocThreadBuffers(&windows, false);
    // The windows are allocated and attached before update, so the update works on a geometry that
    // already has them.
    p.geometry.windows = &windows;
    p.geometry.update(4096, 2048, 12, 48000.0f);
    // With every enable cleared, a test that sets one of them measures that block against an
    // otherwise equal path.
    for (auto& e : p.stages->enables) e = 0;
  }
  // This body runs while p is still alive, so its geometry lets go of the windows before their
  // memory is freed.
  ~RestorationChainPath() {
    p.geometry.windows = nullptr;
    freeWindowSet(&windows);
  }
  // Feeds the same frame again and again and returns only the last result, so the blocks have had
  // earlier frames to build up their state. The count must be at least 1, since 0 returns an empty
  // vector that difference() cannot index.
  std::vector<float> run(const std::vector<float>& in, int32_t blocks) {
    std::vector<float> x;
    for (int32_t b = 0; b < blocks; ++b) {
      // runBlock works in place, so each pass starts from a new copy of the input instead of the
      // previous output.
      x = in;
      p.runBlock(0, b % kMaxOrderSlots, x.data());
    }
    return x;
  }
  FftSetups ffts;
  WindowSet windows{};
  Path<false> p;
};

// One signal serves all the cases: rounding to steps of 512 makes it coarse, and the clamp at
// 16384 (32 steps) cuts the peaks, which could reach 28000. For c = 1, i = 0, v is about 11781, or
// 23.01 steps, and becomes 11776; a v of 20000 rounds to 19968 and is clamped to 16384.
std::vector<float> clippedBlock(const float* wo) {
  std::vector<float> x(2 * kRow, 0.0f);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < 4096; ++i) {
      const float v = 14000.0f * (std::sin(0.03f * i) + std::sin(0.047f * i + c));
      // The window comes last, so the clipping and the steps are those of the unwindowed
      // programme. wo must hold 4,096 values.
      x[c * kRow + i] = std::clamp(std::round(v / 512.0f) * 512.0f, -16384.0f, 16384.0f) * wo[i];
    }
  return x;
}

// The largest absolute gap between samples over both channels. Only the first 4,096 samples of
// each row count; the rest of a row is not compared.
double difference(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0.0;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < 4096; ++i)
      d = std::max<double>(d, std::fabs(a[c * kRow + i] - b[c * kRow + i]));
  return d;
}

TEST(RestorationInChain, EachBlockChangesTheProgrammeWhenOn) {
  struct Case {
    const char* name;
    std::function<void(ChainStages&)> on;
  };
  const Case cases[] = {
      {"declipper", [](ChainStages& s) { s.enables[kEnDeclipper] = 1; }},
      {"dequantiser",
       [](ChainStages& s) {
         // The settings are written straight into the block, because this test binds no settings
         // record to the path.
         s.enables[kEnDequantizer] = 1;
         auto* d = dynamic_cast<Dequantizer*>(s.slots[kSlotDequantizer]);
         d->settings.bits = 7.0f;
         d->settings.quality = 0.9f;
         d->settings.reduction = 0.7f;
         d->settings.maxReduction = 2.0f;
         d->settings.reductionStart = 2.0f;
       }},
      {"pre-ringing killer",
       [](ChainStages& s) {
         // The killer is switched by two fields of its own, not through the enables array.
         s.preRingingKiller = 1;
         s.killerOn = 1;
       }},
  };
  RestorationChainPath off;
  // The paths here share one geometry, so the window of this one suits the input of them all.
  const std::vector<float> in = clippedBlock(off.windows.Wo);
  const std::vector<float> dry = off.run(in, 3);
  for (const Case& k : cases) {
    // A new path for each case, so no running state or switch carries over from the case before.
    RestorationChainPath path;
    k.on(*path.p.stages);
    const std::vector<float> wet = path.run(in, 3);
    EXPECT_GT(difference(wet, dry), 100.0) << k.name;
  }
}

// A fresh record starts the declipper at its usual values (a record at zero
// counted every sample above half the clip level as clipped and stopped the
// reconstruction after its fewest passes), and what the record holds is what
// the declipper runs: a changed value changes the programme.
TEST(RestorationInChain, DeclipperRunsOnTheRecordsValues) {
  const ProcessingSettings fresh{};
  struct Start {
    const char* name;
    double value, expected;
  };
  // The integer fields are cast because a braced list rejects a narrowing conversion from an
  // integer variable to double.
  const Start starts[] = {
      {"quality", fresh.PARAM_declipper_quality, 25.0},
      {"step reduction", fresh.PARAM_declipper_stepreduction, 0.87},
      {"max distortion", fresh.PARAM_declipper_maxdistortion, 0.11},
      {"margin definitely", fresh.PARAM_declip_margin_definitely, 0.97},
      {"margin likely", fresh.PARAM_declip_margin_likely, 0.8},
      {"margin maybe", fresh.PARAM_declip_margin_maybe, 0.67},
      {"not clipped below", fresh.PARAM_not_clipped_if_below, 1020.0},
      {"only with tilt", double(fresh.PARAM_only_declip_if_tilt_found), 1.0},
      {"straight-line margin", fresh.PARAM_straight_line_margin, 0.45},
      {"short-term margin", fresh.PARAM_clipped_if_below_short_term_margin, 0.27},
      {"short-term margin on", double(fresh.PARAM_clipped_if_below_short_term_margin_on), 1.0},
      {"peak threshold", fresh.PARAM_declipping_do_not_declip_if_not_needed_strength, 1.0},
      {"texture threshold", fresh.PARAM_declipping_do_not_declip_if_not_needed_strength_more, 1.0},
      {"ignore loudest, long", fresh.PARAM_percentage_of_samples_in_history_to_remove, 0.31},
      {"ignore loudest, short", fresh.PARAM_percentage_of_samples_in_history_to_remove_short, 0.62},
      {"tilt motion", fresh.PARAM_tilt_maximum_motion, 1.0 / 36.0},
      {"tilt detection", double(fresh.PARAM_tilt_level_detection), 1.0},
      {"tilt minimum", fresh.PARAM_tilt_minimum_level, -0.25},
      {"tilt maximum", fresh.PARAM_tilt_maximum_level, 0.25},
      {"declip if", double(fresh.PARAM_declip_if), 3.0},
      {"long-term margin", fresh.PARAM_declip_if_long_margin, 0.92},
      {"adjust likely", double(fresh.PARAM_dynamically_adjust_likely), 1.0},
      {"adjust maybe", double(fresh.PARAM_dynamically_adjust_maybe), 1.0},
      {"more dynamics, dynamic", fresh.PARAM_declipper_AllowAddDynamics_dynamic, 1.0},
      {"veil normal down", fresh.PARAM_veil_normal_downspeed_dB_ms, 0.44},
      {"veil spike down", fresh.PARAM_veil_after_spike_downspeed_dB_ms, 1.16},
      {"veil speed-drop time", fresh.PARAM_veil_downspeed_reduction_time_ms, 1.62},
      {"lossy input", double(fresh.PARAM_declipper_mp3), 1.0},
      {"lossy spread", double(fresh.PARAM_declipper_mp3_margin_samples), 1.0},
  };
  // The tolerance leaves room for float rounding, which moves a value such as 0.87 by about 3e-8
  // at most.
  for (const Start& s : starts) EXPECT_NEAR(s.value, s.expected, 1e-6) << s.name;

  RestorationChainPath unbound;
  const std::vector<float> in = clippedBlock(unbound.windows.Wo);
  unbound.p.stages->enables[kEnDeclipper] = 1;
  // The reference: a declipper running on the values it was built with, with no record bound.
  const std::vector<float> own = unbound.run(in, 3);
  // Binds the record before the first block and uses a new path per call, so two results differ
  // only through the record.
  auto runBound = [&](const ProcessingSettings& record) {
    RestorationChainPath path;
    path.p.stages->enables[kEnDeclipper] = 1;
    bindRestorationStages(*path.p.stages, record, false, false);
    return path.run(in, 3);
  };
  ProcessingSettings record{};
  // Exact equality is meant: a fresh record must give the same samples as the declipper's own
  // starting values.
  EXPECT_EQ(difference(runBound(record), own), 0.0);
  // Restored peaks held to the frame's own peak: the flat tops stay lower.
  record.PARAM_declipper_max_restored_peak = 1.0f;
  EXPECT_GT(difference(runBound(record), own), 100.0);
}

// The declipper's CPU level, which caps its reconstruction, is its path's:
// "Limit CPU" on the normal path, the lowest level on the low-latency one.
TEST(RestorationInChain, DeclipperTakesItsPathsCpuLevel) {
  struct Case {
    bool lowLatency;
    int32_t limitCpu, level;
  };
  // Two different limits on the low-latency path both expect 5, which shows that the record's
  // value has no influence there.
  for (const Case& k : {Case{false, 0, 0}, Case{false, 3, 3}, Case{true, 0, 5}, Case{true, 2, 5}}) {
    FftSetups ffts;
    CommonBase base;
    ProcessingSettings record{};
    record.PARAM_block_heavy_processing = k.limitCpu;
    base.settings = &record;
    FrameWork fw(k.lowLatency);
    FrameGeometry g0{};
    g0.update(4096, 2048, 12, 48000.0f);
    fillChainControls(base, fw, g0, k.lowLatency);
    auto* d = dynamic_cast<Declipper*>(fw.chains->stages->slots[kSlotDeclipper]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cpuLevel(), k.level) << k.lowLatency << " " << k.limitCpu;
    // record is declared after base and is destroyed first, so the pointer is cleared before
    // either goes.
    base.settings = nullptr;
  }
}

}  // namespace
}  // namespace quillon
