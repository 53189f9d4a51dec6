/*
 * Drives the engine's settings update through a fixture and reads the derived fields it leaves
 * behind. A test edits settings, band, geometry or engine fields, then calls update(), which
 * recomputes when something differs from the stored state, and finish(), which returns the claimed
 * buffers to the pool. Derived constants and tables stay in the engine after finish(), so most
 * checks follow it. Expected values are literals or formulas written out again in the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dynamics/numeric.h"
#include "processing_fixture.h"

namespace quillon {

namespace {

TEST(SettingsUpdate, FirstCallRecomputesAndClaimsNineBuffers) {
  ProcessingFixture f;
  f.update();
  DynamicsEngine& e = *f.engine;
  EXPECT_EQ(e.recomputePending, 0);
  // Checked before finish(), because the buffers are claimed only between the two calls.
  EXPECT_EQ(f.pool->inUse, 9);
  EXPECT_NE(e.detector, nullptr);
  EXPECT_NE(e.bandGain[1], nullptr);
  EXPECT_EQ(e.blockSize, 1024);
  EXPECT_EQ(e.hopIndex, 512);
  // A marker left in the copy would count as a change, and the next block would recompute again.
  EXPECT_EQ(e.settingsCopy.changeMarker, 0);
  f.finish();
  EXPECT_EQ(f.pool->inUse, 0);
}

// A recompute is seen through a derived field that the test spoils.
bool recomputes(ProcessingFixture& f) {
  // An update that skips the recompute leaves -99 standing. The call also runs a whole block and
  // so absorbs a pending change, which is why a second call in a row must return false.
  f.engine->makeupGain = -99.0f;
  f.update();
  f.finish();
  return f.engine->makeupGain != -99.0f;
}

TEST(SettingsUpdate, RecomputesOnlyOnChange) {
  ProcessingFixture f;
  // The first update recomputes in any case, so one block has to pass before the absence of a
  // change can be seen.
  f.update();
  f.finish();
  EXPECT_FALSE(recomputes(f));
  struct Case {
    const char* what;
    void (*edit)(ProcessingFixture&);
  };
  const Case cases[] = {
      {"settings field", [](ProcessingFixture& p) { p.settings.ratioMax = 8.0f; }},
      {"band field", [](ProcessingFixture& p) { p.band.knee = 6.0f; }},
      {"quality", [](ProcessingFixture& p) { p.engine->quality = 2; }},
      {"owner flag", [](ProcessingFixture& p) { p.engine->ownerFlag1 = 1; }},
      {"geometry", [](ProcessingFixture& p) { p.frame.frameHop = 256; }},
      {"peak mode", [](ProcessingFixture& p) { p.settings.adaptivePeakMode = 1; }},
      {"equaliser counter",
       [](ProcessingFixture& p) {
         // Switching the equaliser on is a change of its own. Running a block here absorbs it, so
         // that only the new point and its counter are left to cause the recompute.
         p.band.sidechainEqOn = 1;
         p.update();
         p.finish();
         p.equaliser->points[10] = 3.0f;
         ++p.equaliser->changeCounter;
       }},
  };
  for (const Case& c : cases) {
    ProcessingFixture g;
    g.update();
    g.finish();
    c.edit(g);
    EXPECT_TRUE(recomputes(g)) << c.what;
    EXPECT_FALSE(recomputes(g)) << c.what << " (second block)";
  }
  // An owner control changed and restored before the block: no recompute.
  f.engine->ownerLimitScale = 2.0f;
  f.engine->ownerLimitScale = 1.0f;
  EXPECT_FALSE(recomputes(f));
}

TEST(SettingsUpdate, FamilyAChoiceAndMode) {
  struct Case {
    int type;
    uint8_t force;
    int detection;
    uint8_t familyA;
    int mode;
  };
  // Types 7 and 3 select family A by themselves, and forceAdaptive does it for type 1. Family A
  // then runs mode 9 whatever the band asks for, while the other rows keep the band's detection
  // type as the mode.
  const Case cases[] = {
      {7, 0, 0, 1, 9}, {3, 0, 0, 1, 9}, {2, 0, 5, 0, 5}, {1, 1, 0, 1, 9}, {6, 0, 10, 0, 10}};
  for (const Case& c : cases) {
    ProcessingFixture f;
    f.band.compressorType = c.type;
    f.settings.forceAdaptive = c.force;
    f.band.detectionType = c.detection;
    f.update();
    f.finish();
    EXPECT_EQ(f.engine->familyA, c.familyA) << c.type;
    EXPECT_EQ(f.engine->mode, c.mode) << c.type;
    if (c.familyA) {
      EXPECT_GE(f.engine->rmsMs, 1);
      // In these rows the mode is 9 while the band still says 0. That lasting difference must not
      // be taken for a new change at the next block.
      EXPECT_FALSE(recomputes(f)) << "type " << c.type << " recomputes every block";
    }
  }
}

TEST(SettingsUpdate, ControlRateReduction) {
  struct Case {
    int mode;
    uint8_t lowCpu;
    int shift;
  };
  // Mode 7 runs at the reduced rate even without lowCpu, modes 5 and 1 only with it, and modes 0,
  // 2, 3 and 10 stay at full rate despite it. A shift of 4 means a factor of 16, so the hop of 512
  // becomes 512 >> 4 = 32.
  const Case cases[] = {{7, 0, 4}, {5, 1, 4}, {1, 1, 4},  {0, 1, 0},
                        {2, 1, 0}, {3, 1, 0}, {10, 1, 0}, {5, 0, 0}};
  for (const Case& c : cases) {
    ProcessingFixture f;
    f.band.detectionType = c.mode;
    f.settings.lowCpu = c.lowCpu;
    f.update();
    f.finish();
    DynamicsEngine& e = *f.engine;
    EXPECT_EQ(e.rateShift, c.shift) << "mode " << c.mode;
    EXPECT_EQ(e.rateFactor, 1 << c.shift);
    EXPECT_EQ(e.reducedRate, c.shift > 0);
    EXPECT_EQ(e.hopIndex, 512 >> c.shift);
  }
}

TEST(SettingsUpdate, RmsWindowIsCut) {
  ProcessingFixture f(4096, 2048, 12);
  f.band.detectionType = 5;
  // One second asks for a half width beyond kMaxRmsHalfWidth. The width is cut to that limit and
  // the window stays on.
  f.settings.rmsSizeMs = 1000;
  f.update();
  f.finish();
  EXPECT_EQ(f.engine->rmsHalfWidth, kMaxRmsHalfWidth);
  EXPECT_EQ(f.engine->rmsOn, 1);
  EXPECT_EQ(f.engine->rmsKernel[kMaxRmsHalfWidth], 1.0f);
}

TEST(EngineConstants, PartExamples) {
  struct Case {
    const char* what;
    void (*edit)(ProcessingFixture&);
    bool (*check)(const DynamicsEngine&);
  };
  const Case cases[] = {
      {"mode 10 forces peak factors",
       [](ProcessingFixture& p) {
         // Both factors are asked for with other values, so the 1 and 0 found afterwards show that
         // mode 10 overrides the settings.
         p.band.detectionType = 10;
         p.settings.peakMode = 5.0f;
         p.settings.attackStartSpeedup = 0.5f;
       },
       [](const DynamicsEngine& e) {
         return e.peakModeFactor == 1.0f && e.attackStartFactor == 0.0f;
       }},
      {"progressive from ratio 1", [](ProcessingFixture& p) { p.settings.ratioProgressive = 1; },
       [](const DynamicsEngine& e) { return e.makeupSlope == 0.0f; }},
      {"feedback squared at infinite ratio",
       [](ProcessingFixture& p) {
         p.settings.feedbackSquared = 1;
         // The slope has to be exactly 1; a plain 1 - 1 / 1000 would give 0.999.
         p.band.ratio = 1000.0f;
       },
       [](const DynamicsEngine& e) { return e.makeupSlope == 1.0f; }},
      {"stop level 1.25 keeps the excess limit",
       [](ProcessingFixture& p) { p.settings.thresholdStop = 1.25f; },
       [](const DynamicsEngine& e) { return e.peakExcessLimit == 1.25f; }},
      {"adjust 1.001 keeps one band",
       [](ProcessingFixture& p) {
         // This row and the next two fix relativeSpeedupMax at 1, so the band count follows the
         // other inputs: 1 band at an adjust of 1.001, 3 at 2.0 with quality 1, and 5 when
         // detection type 7 also lowers the control rate.
         p.settings.maxDynamicAdjust = 1.001f;
         p.settings.relativeSpeedupMax = 1.0f;
       },
       [](const DynamicsEngine& e) { return e.bandCountA == 1 && e.foldBands == 0; }},
      {"quality 1 at full rate: three bands",
       [](ProcessingFixture& p) {
         p.settings.maxDynamicAdjust = 2.0f;
         p.settings.relativeSpeedupMax = 1.0f;
         p.engine->quality = 1;
       },
       [](const DynamicsEngine& e) { return e.bandCountA == 3 && e.foldBands == 1; }},
      {"quality 1 at reduced rate: five bands",
       [](ProcessingFixture& p) {
         p.settings.maxDynamicAdjust = 2.0f;
         p.settings.relativeSpeedupMax = 1.0f;
         p.engine->quality = 1;
         p.band.detectionType = 7;
       },
       [](const DynamicsEngine& e) { return e.bandCountA == 5; }},
      {"window 0: no half-life", [](ProcessingFixture& p) { p.settings.windowHalfLife = 1.0f; },
       [](const DynamicsEngine& e) { return e.windowHalfLifeFactor == 0.0f; }},
      {"peak limit off", [](ProcessingFixture& p) { p.settings.adaptivePeakLimitOffset = 1024.0f; },
       [](const DynamicsEngine& e) { return !e.peakLimitOn && e.peakLimitLevel == 1.024e9f; }},
      {"dense boost cap", [](ProcessingFixture& p) { p.settings.adaptiveDenseBoost = 31.6127758f; },
       [](const DynamicsEngine& e) {
         return e.denseExcess == 10000.0f && e.denseTarget == 175027504.0f;
       }},
      {"soft gate off", [](ProcessingFixture& p) { p.settings.adaptiveSoftGate = 0.0f; },
       [](const DynamicsEngine& e) { return !e.softGateOn && e.dynamicGateFreeze == -10000.0f; }},
      {"relative release distance 1",
       [](ProcessingFixture& p) { p.settings.relativeReleaseDistance = 1.0f; },
       [](const DynamicsEngine& e) { return e.relativeReleaseStep[0] == 0.0f; }},
      {"short times clamp",
       [](ProcessingFixture& p) {
         // Times this short would push the per-sample coefficients far past 1, and a level moved
         // by more than its whole distance overshoots. Both are therefore held at 0.999.
         p.band.attackMs = 0.001f;
         p.band.releaseMs = 0.001f;
       },
       [](const DynamicsEngine& e) {
         return e.bandSpeedScale[0] == 0.999f && e.bandSettleInit[0] == 0.999f;
       }},
      {"gate hold of 10 s never reopens",
       [](ProcessingFixture& p) { p.settings.adaptiveGateHoldSec = 10.0f; },
       [](const DynamicsEngine& e) { return e.gateMixRise == 0.0f; }},
      {"no release hold", [](ProcessingFixture& p) { p.settings.releaseHoldMs = 0.0f; },
       [](const DynamicsEngine& e) {
         return e.bandHoldInit[0] == 1.0f && e.bandHoldInit2[0] == 1.0f;
       }},
      {"AGC without release hold",
       [](ProcessingFixture& p) {
         // A hold time is set, yet with the AGC stage on bandHoldInit keeps 1, the same value as
         // with no hold at all.
         p.settings.agcStage = 1;
         p.settings.releaseHoldMs = 100.0f;
       },
       [](const DynamicsEngine& e) { return e.bandHoldInit[0] == 1.0f; }},
      {"release hold on", [](ProcessingFixture& p) { p.settings.releaseHoldMs = 10000.0f; },
       [](const DynamicsEngine& e) { return e.bandHoldInit[0] < 1.0f; }},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps one row's edits from reaching the next.
    ProcessingFixture f;
    c.edit(f);
    f.update();
    f.finish();
    EXPECT_TRUE(c.check(*f.engine)) << c.what;
  }
}

// Move to target on silence: the per-sample limit and speed of the pull
// (divided by the slope of the ratio), the hold ramp's step and the target
// behind the knee, against the formulas in double precision; the switch
// needs both speeds, not the response delay.
TEST(EngineConstants, MoveToTargetCoefficients) {
  struct Case {
    float speed, maxDb, delay, level, knee, ratio;
    uint8_t on;
  };
  const Case cases[] = {
      {0.2f, 6.0f, 2.0f, 0.5f, 6.0f, 4.0f, 1},
      {1.0f, 12.0f, 0.0f, 0.125f, 20.0f, 8.0f, 1},  // delay 0: 1 ms; knee factor capped at 4
      {0.5f, 3.0f, 10.0f, 1.0f, 0.0f, 1.0f, 1},     // ratio 1: the slope floor
      {0.0f, 6.0f, 2.0f, 0.5f, 6.0f, 4.0f, 0},
      {0.2f, 0.0f, 2.0f, 0.5f, 6.0f, 4.0f, 0},
  };
  for (const Case& c : cases) {
    ProcessingFixture f;
    f.band.compressorType = 3;
    f.band.knee = c.knee;
    f.band.ratio = c.ratio;
    f.settings.ratioMax = c.ratio;
    f.settings.adaptiveRatePerSec = c.speed;
    f.settings.adaptiveSpeedDb = c.maxDb;
    f.settings.adaptiveTimeSec = c.delay;
    f.settings.adaptiveDriftLevel = c.level;
    f.update();
    f.finish();
    const DynamicsEngine& e = *f.engine;
    ASSERT_EQ(e.familyA, 1);
    // Coefficients count samples at the control rate, which is lower than the sample rate when
    // rateFactor is above 1.
    const double R = double(e.sampleRate) / e.rateFactor;
    // Dividing by the slope 1 - 1 / ratio makes up for the ratio: 4 gives 1 / 0.75 = 1.333. At
    // ratio 1 the slope is 0, so the floor of 0.001 caps m at 1000 and avoids a division by zero.
    const double m = 1.0 / std::max(1.0 - 1.0 / std::max(double(c.ratio), 1.0), 0.001);
    // The dB figure is per second. At R = 48000, 6 dB gives a factor of about 1 + 1.44e-5 per
    // sample, and ratio 4 raises the excess over 1 to about 1.92e-5.
    const double limit = (std::pow(10.0, 0.05 * c.maxDb / R) - 1.0) * m;
    const double speed = c.speed / R * m;
    // The ramp covers a range of 1 within the delay. A delay of 0 counts as 1 ms, which at 48000
    // is 48 samples and a step of about 0.0208.
    const double step = 1.0 / (std::max(double(c.delay), 0.001) * R);
    // A knee of 6 dB divides the level by about 2, so 0.5 becomes about 0.25. A knee of 20 dB
    // would divide by 10, but the cap of 4 turns 0.125 into 0.03125.
    const double target = c.level / std::min(4.0, std::pow(10.0, 0.05 * c.knee));
    EXPECT_EQ(e.adaptiveRiseOn, c.on) << c.speed << " " << c.maxDb;
    // The per-sample factor is a float next to 1: its rounding, a few units
    // in the last place of 1, is all the limit may differ by.
    EXPECT_NEAR(e.adaptiveRise, limit, 2.5e-7 * m) << c.maxDb;
    EXPECT_NEAR(e.adaptiveRate, speed, 1e-5 * speed) << c.speed;
    EXPECT_NEAR(e.adaptiveDecay, step, 1e-5 * step) << c.delay;
    EXPECT_NEAR(e.riseCeiling, target, 1e-5 * target) << c.knee;
  }
}

TEST(EngineConstants, ShapesWithoutAutoFixAreUnity) {
  ProcessingFixture f;
  // Starting from 0 proves that the update writes both results. They live in the settings block
  // itself, behind the compared range, so writing them does not look like a change of settings.
  f.settings.resultA = f.settings.resultB = 0.0f;
  f.update();
  f.finish();
  EXPECT_EQ(f.settings.resultA, 1.0f);
  EXPECT_EQ(f.settings.resultB, 1.0f);
}

TEST(EngineConstants, ReleaseSpeedFormFollowsMode) {
  struct Case {
    int from, to;
  };
  // Only the detection type differs between the two updates. The factor has to be derived again
  // from the same maxReleaseSpeed, because its form depends on the mode.
  for (Case c : {Case{9, 8}, Case{5, 0}}) {
    ProcessingFixture f;
    f.settings.maxReleaseSpeed = 10.0f;
    f.band.detectionType = c.from;
    f.update();
    f.finish();
    const float before = f.engine->releaseSpeedFactor;
    f.band.detectionType = c.to;
    f.update();
    f.finish();
    const float after = f.engine->releaseSpeedFactor;
    EXPECT_NE(before, after);
    if (c.from == 5) {
      // A speed of 10 gives the exponent 10 / 20 = 0.5. Mode 5 uses base 100 and gets 9, while
      // mode 0 uses base 10 and gets about 2.16.
      EXPECT_FLOAT_EQ(before, std::pow(100.0f, 0.5f) - 1.0f);
      EXPECT_FLOAT_EQ(after, std::pow(10.0f, 0.5f) - 1.0f);
    }
  }
}

TEST(EngineConstants, SpeedBandsAroundTheMainBand) {
  ProcessingFixture f;
  f.settings.maxDynamicAdjust = 3.0f;
  f.settings.relativeSpeedupMax = 1.0f;
  f.settings.relativeSlowdownMax = 1.0f;
  f.engine->quality = 1;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  // The checks below read bands 0 to 2, so they mean something only with three bands in use.
  ASSERT_EQ(e.bandCountA, 3);
  EXPECT_EQ(e.bandLevelFloor[1], e.thresholdLevel / e.kneeFactor);
  // Band 0 is the slowest: smallest attack coefficient.
  EXPECT_LT(e.bandSettleInit[0], e.bandSettleInit[1]);
  EXPECT_LT(e.bandSettleInit[1], e.bandSettleInit[2]);
}

TEST(EngineConstants, JumpProtectionAddsTwoBandsAndResetsLevels) {
  ProcessingFixture f;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  // The value goes into band 0 alone. When the extra bands appear, the other bands must all take
  // it over, so that a new band starts from the running level and not from an old one.
  e.bandLevelRef[bandChannelIndex(0, 1)] = 777.0f;
  f.settings.jumpProtection = 1;
  f.settings.jumpAttackMs = 1.0f;
  f.settings.jumpReleaseMs = 50.0f;
  f.update();
  f.finish();
  EXPECT_EQ(e.bandCountB, 2);
  EXPECT_EQ(e.extraBand, 1);
  for (int b = 1; b < kDynamicsBands; ++b)
    EXPECT_EQ(e.bandLevelRef[bandChannelIndex(b, 1)], 777.0f);
  // jumpProtection is still 1 here, so the counts return to 0 through the compressor type alone.
  f.band.compressorType = 3;  // family A never has them
  f.update();
  f.finish();
  EXPECT_EQ(e.extraBand, 0);
  EXPECT_EQ(e.bandCountB, 0);
}

TEST(EngineTables, GainTablesInvariants) {
  for (float knee : {0.0f, 6.0f, 12.0f}) {
    ProcessingFixture f;
    f.band.knee = knee;
    f.band.feedback = 0.5f;
    f.settings.feedbackSquared = 1;
    f.update();
    f.finish();
    DynamicsEngine& e = *f.engine;
    // A knee of 12 dB comes close to this bound, as 10^(12 / 20) is about 3.98.
    EXPECT_LE(e.kneeFactor, 3.99f);
    for (int i = 0; i < kGainTableSize; ++i) {
      // Zero is excluded because it has no finite value in dB, and nothing above 1 is allowed
      // because the tables may only reduce the gain. ASSERT stops at the first bad index and so
      // avoids a message for every entry.
      ASSERT_GT(e.adaptiveGainTable[i], 0.0f) << i;
      ASSERT_LE(e.adaptiveGainTable[i], 1.0f) << i;
      ASSERT_GT(e.adaptiveGainTableFb[i], 0.0f) << i;
      ASSERT_LE(e.adaptiveGainTableFb[i], 1.0f) << i;
    }
    EXPECT_EQ(e.adaptiveGainTable[kGainTableSize - 1], 1.0f);
  }
}

TEST(EngineTables, LogTableOnlyForSymmetricModes) {
  ProcessingFixture f;
  f.band.detectionType = 5;
  f.update();
  f.finish();
  EXPECT_EQ(f.engine->bandLogTable[0][0], 1.0f);  // never built
  f.band.detectionType = 9;
  f.settings.exponentialRelease = 0.5f;
  f.update();
  f.finish();
  const float* row = f.engine->bandLogTable[0];
  EXPECT_EQ(floatBits(row[0]), 0xC0FF319Du);
  EXPECT_EQ(floatBits(0.50022668f), 0x3F000EDBu);
  // The repeated last entry lets a reader take the pair 2047 and 2048 without a step at the end.
  EXPECT_EQ(row[2048], row[2047]);
  EXPECT_FLOAT_EQ(row[1], 0.50022668f * std::log(0.015625f));
  // The row holds powers of the release decay: entry 0 is the decay to the power 0, entry 1 the
  // decay itself.
  EXPECT_EQ(f.engine->releasePowerTable[0][0], 1.0f);
  EXPECT_EQ(f.engine->releasePowerTable[0][1], f.engine->releaseDecay[0]);
}

TEST(EngineTables, CeilingTableGivesStaticGain) {
  ProcessingFixture f;
  f.band.detectionType = 5;
  f.settings.rmsSizeMs = 10;
  f.settings.legacyLimiter = 2;
  f.update();
  f.finish();
  DynamicsEngine& e = *f.engine;
  const float ex = -e.makeupSlope;  // no feedback
  for (int k : {16, 32, 100, 513}) {
    // Shifting k by 19 leaves 4 bits of it in the mantissa, so the table has 16 entries per
    // doubling. k = 16 stands for 2 and gives 1^ex = 1, k = 32 for 4 and gives 3^ex, and k = 100
    // for 80. At k = 0 the base would be 0 under a negative exponent, and the checks begin at 16.
    float fk = bitsFloat(floatBits(1.0f) + (uint32_t(k) << 19));
    EXPECT_FLOAT_EQ(e.ceilingTable[k], std::pow(fk - 1.0f, ex)) << k;
  }
}

}  // namespace

namespace {

TEST(SettingsUpdate, EqualiserResponseWeightsTheSidechain) {
  ProcessingFixture f;
  for (float& p : f.equaliser->points) p = 6.0f;
  ++f.equaliser->changeCounter;
  f.band.sidechainEqOn = 1;
  f.update();
  f.finish();
  // All points are 6 dB, so the curve is flat and the first, a low and the last bin share the
  // weight 10^(6 / 20), about 1.995.
  for (int i : {0, 10, 512})
    EXPECT_FLOAT_EQ(f.engine->sidechainWeights[i], std::pow(10.0f, 0.3f)) << i;
  // With the head weights too: the product.
  f.band.bs1770Head = 1;
  f.update();
  f.finish();
  const float bin = 512.0f * 48000.0f / 1024.0f;  // 24 kHz: head weight +4 dB
  // The two weights multiply, so their decibels add: 6 + 4 = 10 dB, a factor of about 3.162.
  EXPECT_NEAR(f.engine->sidechainWeights[512], std::pow(10.0f, 0.3f) * 1.5849f, 1e-4f) << bin;
}

}  // namespace

}  // namespace quillon
