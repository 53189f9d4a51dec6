// The choices the process step takes from the settings: band frequencies,
// gap protection, composite flags, the lossy-compression switch and the CPU
// caps, as tables of the given cases.

#include "clipper/engine/process_steps.h"

#include <gtest/gtest.h>

#include "blocks/clip/clip_engine.h"
#include "blocks/clip/clipper_settings.h"

namespace quillon {
namespace {

// The constructor loads the built-in settings, so a test writes just the fields it is about. The
// table loops make a new one per row, which keeps one row's overrides from leaking into the next.
struct Settings {
  ClipperSettings s;
  Settings() { fillBuiltInClipperSettings(&s); }
};

// Mode 0 forces method 2 and clears the legacy flag whatever the settings ask for, as its rows
// request methods 0 and 1 and one sets the flag. Modes 1 and 2 keep the requested method. Methods
// 0 and 1 there give fixed frequencies that ignore the crossover, and legacy comes out as 1 even
// when the highs flag is 0.
TEST(ClipperSteps, BandFrequenciesByClipperMode) {
  struct Case {
    int32_t mode, method;
    uint8_t highsLegacy;
    float crossover;
    int32_t wantMethod;
    uint8_t wantLegacy;
    // With method 2 the six values follow the crossover. For 3000 the second is 10000 - 3000 =
    // 7000, the third and fifth are 3000 + 1300 and 3000 + 2600, and the fourth and sixth are 7000
    // + 3700 and 7000 + 2400. The 2600 rows fit the same sums.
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
    // Held at 0 for all the rows, so the table says nothing about the bands under other values of
    // this setting.
    t.s.LdMQTarn = 0;
    const ClipperBands b = clipperBands(t.s);
    EXPECT_EQ(b.method, c.wantMethod) << c.mode;
    EXPECT_EQ(b.legacy, c.wantLegacy) << c.mode;
    EXPECT_EQ(b.efficiency, c.mode == 0 ? 1 : 0) << c.mode;
    EXPECT_EQ(b.offset, c.offset) << c.mode;
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(b.frequencies[k], c.want[k]) << c.mode << " " << k;
  }
}

// The old mode comes into play only when the stage count is 0; with 5 stages it stays 0 even if
// both always flags are set. The halving on a reduced path is integer division that rounds up, so
// 5 becomes 3. The last two rows differ only in the emphasised argument, which decides whether the
// pre flag alone has an effect.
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
    // The casts matter because a uint8_t streams as a character, and 0 or 1 would print as an
    // unreadable control code.
    EXPECT_EQ(g.oldMode, c.wantMode) << int(c.always) << int(c.pre) << c.full;
  }
}

// Levels 0 and below pass both flags through. At level 1 in mode 0 a request for low comes out as
// high instead, so {1, 0} becomes {0, 1}, while mode 2 loses both; from level 2 on both are off.
// The shortcut appears only in the row with level 0, low set, high clear and the composite
// argument true.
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

// Strictness is capped, not assigned: at level 4 the cap is 3, so 15 falls to 3 but 2 stays 2. The
// differ argument raises that cap to 6 at level 4.
TEST(ClipperSteps, CpuCapsTable) {
  struct Case {
    int32_t level, strictness;
    bool differ;
    int32_t wantStrictness, wantGap, wantExtra;
    // The default lets the earlier rows leave this out.
    bool maskPasses = false;
  } cases[] = {
      {0, 15, false, 15, 5, 2},
      {1, 15, false, 10, 5, 2},
      {2, 15, false, 6, 5, 2},
      {3, 15, false, 6, 5, 2},
      {4, 15, false, 3, 3, 0},
      {4, 2, false, 2, 3, 0},
      {4, 15, true, 6, 3, 0},
      {5, 15, false, 2, 3, 0},
      {7, 15, false, 2, 3, 0},
      // The Kelvo-mask passes keep level 3's strictness, the other caps stay.
      {5, 15, false, 6, 3, 0, true},
      {5, 4, false, 4, 3, 0, true},
      {3, 15, false, 6, 5, 2, true},
  };
  for (const Case& c : cases) {
    // applyCpuCaps edits the parameters in place, so each row needs its own. The start values lie
    // above the strictest caps, or on the other side of a switch, so that a cap that fails to act
    // shows up.
    ClipEngineParams p;
    p.strictness = c.strictness;
    p.gapStages = 5;
    p.bassExtraStages = 2;
    p.rampStages = 4;
    p.midsStrictness = 3;
    p.oversampledHighs = 1;
    p.oversamplingShortcuts = 0;
    applyCpuCaps(p, c.level, c.differ, c.maskPasses);
    EXPECT_EQ(p.strictness, c.wantStrictness) << c.level;
    EXPECT_EQ(p.gapStages, c.wantGap) << c.level;
    EXPECT_EQ(p.bassExtraStages, c.wantExtra) << c.level;
    // The bound is read after the call, when gapStages is already capped. From level 4 on, the 4
    // ramp stages must therefore drop to 3 or fewer; below that the check only says they did not
    // grow.
    EXPECT_LE(p.rampStages, c.level >= 4 ? p.gapStages : 4) << c.level;
    EXPECT_EQ(p.midsStrictness, c.level >= 3 ? 1 : 3) << c.level;
    EXPECT_EQ(p.oversampledHighs, c.level >= 3 ? 0 : 1) << c.level;
    EXPECT_EQ(p.oversamplingShortcuts, c.level >= 3 ? 1 : 0) << c.level;
  }
}

// The lossy setting is needed in any case. Given that, either the enable argument or mode 1 is
// enough, while mode 2 without enable is not.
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
    // The return value must agree with the fields: true means all three were reset to 0, 1 and 0,
    // false means they still hold the values set above.
    EXPECT_EQ(applyLossySwitch(p, t.s, c.enable), c.applies);
    EXPECT_EQ(p.dirtyHighs, c.applies ? 0.0f : 1.5f);
    EXPECT_EQ(p.sloppy, c.applies ? 1.0f : 1.4f);
    EXPECT_EQ(p.controlledDistortion, c.applies ? 0 : 1);
  }
}

// Simple mode overrides both the settings and the caller's ceiling: strictness 9 becomes 0 and a
// ceiling of 0.9 becomes 0.98. Outside it, the composite pass changes only which setting supplies
// the strictness.
TEST(ClipperSteps, SimpleModeAndCompositeStrictness) {
  Settings t;
  t.s.LdQual = 9;
  // No row expects 12, so reading this setting in place of LdQualCL would fail the composite row.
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
  // A value other than 1, so that the check below can tell an ignored ceiling from a copied one.
  in.ceiling[0] = 0.8f;
  ClipEngineParams p;
  copyEngineParams(p, t.s, bands, gap, in);
  EXPECT_EQ(p.ceiling[0], 1.0f);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Each row of the engine's parameter table takes its own setting: every
// setting gets a distinct value and every field is checked against the
// setting the table names for it.
TEST(ClipperSteps, EngineParameterRowsTakeTheirSettings) {
  Settings t;
  ClipperSettings& s = t.s;
  // The float settings are numbered in blocks, such as 101 to 105 and 111 to 114, so a wrong value
  // in a failure message points to the setting it was taken from.
  s.LdBsNRANext = 101.0f;
  s.LdSensMi = 102.0f;
  s.LdSensHi = 103.0f;
  s.LdSensHiNext = 104.0f;
  s.LdSensHiNext2 = 105.0f;
  s.LdGapSSA = 111.0f;
  s.LdGapSSANext = 112.0f;
  s.LdGapSSANext2 = 113.0f;
  s.LdGapSSANext3 = 114.0f;
  s.LdGapSmA = 121.0f;
  s.LdGapSmANext = 122.0f;
  s.LdGapSmANext2 = 123.0f;
  s.LdGapSmANext3 = 124.0f;
  s.LdPreAB = 3;
  s.LdPreHea = 4;
  s.LdPreDIF = 5;
  s.LdProDIF = 6;
  s.LdSmallF = 7;
  s.LdBsBCSt = 131.0f;
  s.LdBsBCST = 132.0f;
  s.LdBsBCSF = 133.0f;
  s.LdBsBMSt = 134.0f;
  s.LdBsBMST = 135.0f;
  s.LdBsBMSF = 136.0f;
  s.LdLAtt = 141.0f;
  s.LdLRel = 142.0f;
  s.LdLIBS = 143.0f;
  s.LdLRelHz = 144.0f;
  s.LdEvenFr = 151.0f;
  s.LdEvenTo = 152.0f;
  s.LdEvenMl = 153.0f;
  s.LdEvenLm = 154.0f;
  s.LdTimeSh = 161.0f;
  s.LdTimeMi = 162.0f;
  s.LdAirSho = 163.0f;
  s.LdAirLon = 164.0f;
  s.LdPreLvC = 2.0f;
  // The second pre-limiter level is expected to be 0.5, the product 2.0 x 0.25, and not this
  // setting's own value; the first level is LdPreLvC unchanged.
  s.LdPreLvT = 0.25f;
  s.ClipAsym = 2.5f;
  ClipEngineParams p;
  EngineCopyInputs in;
  copyEngineParams(p, s, clipperBands(s), GapProtection{2, 0}, in);
  // The rows copy the values out of p, so the table has to be built after copyEngineParams.
  // Integer fields need the float cast because braces reject a narrowing conversion from a
  // variable.
  const struct {
    float got, want;
  } rows[] = {
      {p.thresholdReductions[0], 101},
      {p.thresholdReductions[1], 102},
      {p.thresholdReductions[2], 103},
      {p.thresholdReductions[3], 104},
      {p.secondValue, 105},
      {p.spikeValues[0], 111},
      {p.spikeValues[1], 112},
      {p.spikeValues[2], 113},
      {p.spikeValues[3], 114},
      {p.midHighSpikeValues[0], 121},
      {p.midHighSpikeValues[1], 122},
      {p.midHighSpikeValues[2], 123},
      {p.midHighSpikeValues[3], 124},
      {float(p.preLimiterFlags[0]), 3},
      {float(p.preLimiterFlags[1]), 4},
      {float(p.preLimiterFlags[2]), 5},
      {float(p.preLimiterFlags[3]), 6},
      {float(p.flags[2]), 7},
      {p.bassKiller[0], 131},
      {p.bassKiller[1], 132},
      {p.bassKiller[2], 133},
      {p.bassKiller[3], 134},
      {p.bassKiller[4], 135},
      {p.bassKiller[5], 136},
      {p.limitInsteadValues[0], 141},
      {p.limitInsteadValues[1], 142},
      {p.limitInsteadValues[2], 143},
      {p.limitInsteadValues[3], 144},
      {p.evenHarmonicsValues[0], 151},
      {p.evenHarmonicsValues[1], 152},
      {p.evenHarmonicsValues[2], 153},
      {p.evenHarmonicsValues[3], 154},
      {p.timeSpreadAiry[0], 161},
      {p.timeSpreadAiry[1], 162},
      {p.timeSpreadAiry[2], 163},
      {p.timeSpreadAiry[3], 164},
      {p.preLimiterLevels[0], 2.0f},
      {p.preLimiterLevels[1], 0.5f},
      {p.asymptoticThreshold, 2.5f},
  };
  // Exact comparison works because the expected values are small whole numbers or binary
  // fractions, which a float holds exactly. The printed k is the row's position in the table.
  for (size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(rows[k].got, rows[k].want) << k;
  // An asymptotic threshold from 3.91 on is off.
  s.ClipAsym = 4.0f;
  // Reusing p is deliberate in effect: it still holds 2.5 from the first copy, so the 0 shows that
  // the field is written when the threshold is off and not merely left alone.
  copyEngineParams(p, s, clipperBands(s), GapProtection{2, 0}, in);
  EXPECT_EQ(p.asymptoticThreshold, 0.0f);
}

}  // namespace
}  // namespace quillon
