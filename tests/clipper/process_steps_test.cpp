// The choices the process step takes from the settings: band frequencies,
// gap protection, composite flags, the lossy-compression switch and the CPU
// caps, as tables of the given cases.

#include "clipper/engine/process_steps.h"

#include <gtest/gtest.h>

#include "blocks/clip/clip_engine.h"
#include "blocks/clip/clipper_settings.h"

namespace quillon {
namespace {

struct Settings {
  ClipperSettings s;
  Settings() { fillBuiltInClipperSettings(&s); }
};

TEST(ClipperSteps, BandFrequenciesByClipperMode) {
  struct Case {
    int32_t mode, method;
    uint8_t highsLegacy;
    float crossover;
    int32_t wantMethod;
    uint8_t wantLegacy;
    float want[6];
    float offset;
  } cases[] = {
      {0, 0, 1, 2600.0f, 2, 0, {2600, 7400, 3900, 11100, 5200, 9800}, 0.0f},
      {0, 1, 0, 3000.0f, 2, 0, {3000, 7000, 4300, 10700, 5600, 9400}, 0.0f},
      {1, 0, 0, 2600.0f, 0, 1, {5800, 5400, 7000, 7000, 7000, 7000}, 0.0f},
      {2, 1, 1, 2600.0f, 1, 1, {5800, 5400, 7000, 7000, 7000, 7000}, 0.0f},
      {2, 2, 0, 2600.0f, 2, 0, {2600, 7400, 3900, 11100, 5200, 9800}, 650.0f},
  };
  for (const Case& c : cases) {
    Settings t;
    t.s.LdLegacy = c.mode;
    t.s.LdGapMe = c.method;
    t.s.LdGapHHL = c.highsLegacy;
    t.s.LdGapHHO = c.crossover;
    t.s.LdMQTarn = 0;
    const ClipperBands b = clipperBands(t.s);
    EXPECT_EQ(b.method, c.wantMethod) << c.mode;
    EXPECT_EQ(b.legacy, c.wantLegacy) << c.mode;
    EXPECT_EQ(b.efficiency, c.mode == 0 ? 1 : 0) << c.mode;
    EXPECT_EQ(b.offset, c.offset) << c.mode;
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(b.frequencies[k], c.want[k]) << c.mode << " " << k;
  }
}

TEST(ClipperSteps, GapProtectionTable) {
  struct Case {
    int32_t stages;
    uint8_t always, alwaysHq, pre, preHq;
    bool full, emphasised;
    int32_t wantStages, wantMode;
  } cases[] = {
      {5, 0, 0, 0, 0, true, false, 5, 0},   // stages in use: no old mode
      {5, 1, 1, 0, 0, false, false, 3, 0},  // (5 + 1) / 2 on a reduced path
      {0, 1, 1, 0, 0, true, false, 0, 2},   // always HQ
      {0, 1, 0, 1, 1, true, false, 0, 2},   // always, pre-emphasised HQ on a full path
      {0, 1, 0, 1, 1, false, false, 0, 1},  // ... not on a reduced path
      {0, 0, 0, 1, 0, true, true, 0, 1},    // pre-emphasised path only
      {0, 0, 0, 1, 0, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    Settings t;
    t.s.LdGapNw = c.stages;
    t.s.LdGapAlw = c.always;
    t.s.LdGapAHq = c.alwaysHq;
    t.s.LdGapPre = c.pre;
    t.s.LdGapPHq = c.preHq;
    const GapProtection g = gapProtection(t.s, c.full, c.emphasised);
    EXPECT_EQ(g.stages, c.wantStages);
    EXPECT_EQ(g.oldMode, c.wantMode) << int(c.always) << int(c.pre) << c.full;
  }
}

TEST(ClipperSteps, CompositeFlagsByCpuLevel) {
  struct Case {
    int32_t level, mode;
    uint8_t low, high;
    bool composite;
    uint8_t wantLow, wantHigh, wantShortcut;
  } cases[] = {
      {0, 0, 1, 0, true, 1, 1, 1}, {0, 0, 0, 1, true, 0, 1, 0}, {-1, 0, 1, 1, false, 1, 1, 0},
      {1, 0, 1, 0, true, 0, 1, 0}, {1, 2, 1, 1, true, 0, 0, 0}, {2, 0, 1, 1, true, 0, 0, 0},
      {5, 0, 1, 1, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Settings t;
    t.s.LdLegacy = c.mode;
    t.s.COMPOST = c.low;
    t.s.COMPOSH = c.high;
    const CompositeChoice r = compositeChoice(t.s, c.level, c.composite);
    EXPECT_EQ(r.low, c.wantLow) << c.level;
    EXPECT_EQ(r.high, c.wantHigh) << c.level;
    EXPECT_EQ(r.shortcut, c.wantShortcut) << c.level;
  }
}

TEST(ClipperSteps, CpuCapsTable) {
  struct Case {
    int32_t level, strictness;
    bool differ;
    int32_t wantStrictness, wantGap, wantExtra;
  } cases[] = {
      {0, 15, false, 15, 5, 2}, {1, 15, false, 10, 5, 2}, {2, 15, false, 6, 5, 2},
      {3, 15, false, 6, 5, 2},  {4, 15, false, 3, 3, 0},  {4, 2, false, 2, 3, 0},
      {4, 15, true, 6, 3, 0},   {5, 15, false, 2, 3, 0},  {7, 15, false, 2, 3, 0},
  };
  for (const Case& c : cases) {
    ClipEngineParams p;
    p.strictness = c.strictness;
    p.gapStages = 5;
    p.bassExtraStages = 2;
    p.rampStages = 4;
    p.midsStrictness = 3;
    p.oversampledHighs = 1;
    p.oversamplingShortcuts = 0;
    applyCpuCaps(p, c.level, c.differ);
    EXPECT_EQ(p.strictness, c.wantStrictness) << c.level;
    EXPECT_EQ(p.gapStages, c.wantGap) << c.level;
    EXPECT_EQ(p.bassExtraStages, c.wantExtra) << c.level;
    EXPECT_LE(p.rampStages, c.level >= 4 ? p.gapStages : 4) << c.level;
    EXPECT_EQ(p.midsStrictness, c.level >= 3 ? 1 : 3) << c.level;
    EXPECT_EQ(p.oversampledHighs, c.level >= 3 ? 0 : 1) << c.level;
    EXPECT_EQ(p.oversamplingShortcuts, c.level >= 3 ? 1 : 0) << c.level;
  }
}

TEST(ClipperSteps, LossySwitchAppliesOnlyWhenAskedFor) {
  struct Case {
    uint8_t lossy, enable;
    int32_t mode;
    bool applies;
  } cases[] = {{1, 1, 0, true}, {1, 0, 1, true}, {1, 0, 2, false}, {0, 1, 1, false}};
  for (const Case& c : cases) {
    Settings t;
    t.s.FiLossy = c.lossy;
    t.s.LdLegacy = c.mode;
    ClipEngineParams p;
    p.dirtyHighs = 1.5f;
    p.sloppy = 1.4f;
    p.controlledDistortion = 1;
    EXPECT_EQ(applyLossySwitch(p, t.s, c.enable), c.applies);
    EXPECT_EQ(p.dirtyHighs, c.applies ? 0.0f : 1.5f);
    EXPECT_EQ(p.sloppy, c.applies ? 1.0f : 1.4f);
    EXPECT_EQ(p.controlledDistortion, c.applies ? 0 : 1);
  }
}

TEST(ClipperSteps, SimpleModeAndCompositeStrictness) {
  Settings t;
  t.s.LdQual = 9;
  t.s.LdQualCo = 12;
  t.s.LdQualCL = 7;
  t.s.LdDisHi = 0.8f;
  t.s.LdBsSlop = 1.5f;
  const ClipperBands bands = clipperBands(t.s);
  const GapProtection gap{2, 0};
  struct Case {
    uint8_t simple, composite;
    int32_t wantStrictness;
    float wantCeiling, wantDirty, wantSloppy;
  } cases[] = {
      {1, 0, 0, 0.98f, 0.0f, 1.0f}, {0, 0, 9, 0.9f, 0.8f, 1.5f}, {0, 1, 7, 0.9f, 0.8f, 1.5f}};
  for (const Case& c : cases) {
    EngineCopyInputs in;
    in.simpleMode = c.simple;
    in.compositePass = c.composite;
    in.ceiling[0] = in.ceiling[1] = 0.9f;
    ClipEngineParams p;
    copyEngineParams(p, t.s, bands, gap, in);
    EXPECT_EQ(p.strictness, c.wantStrictness);
    EXPECT_EQ(p.ceiling[0], c.wantCeiling);
    EXPECT_EQ(p.dirtyHighs, c.wantDirty);
    EXPECT_EQ(p.sloppy, c.wantSloppy);
    EXPECT_EQ(p.protectTones, c.simple ? 0 : 1);
  }
  // Engine 1 with the channel-0-only ceiling keeps the nominal ceiling.
  EngineCopyInputs in;
  in.channel = 1;
  in.channel0OnlyCeiling = 1;
  in.ceiling[0] = 0.8f;
  ClipEngineParams p;
  copyEngineParams(p, t.s, bands, gap, in);
  EXPECT_EQ(p.ceiling[0], 1.0f);
}

}  // namespace
}  // namespace quillon
