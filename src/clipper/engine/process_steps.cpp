/*
 * Turns the user's clipper settings into the parameter block an engine runs with, then lowers it
 * to fit the situation. clipperBands and gapProtection condense groups of settings into small
 * results that copyEngineParams takes along with the per-call inputs. applyLossySwitch and the CPU
 * caps edit a filled block, so they must come after the copy, which would overwrite their changes.
 * compositeChoice stands apart and decides which composite parts are wanted at a given CPU level.
 */
#include "clipper/engine/process_steps.h"

#include <algorithm>

#include "blocks/clip/clip_engine.h"
#include "blocks/clip/clipper_settings.h"

namespace quillon {

// Derives the method and three frequency pairs from the offset o. The pairs mirror each other,
// with sums of 10,000, 15,000 and 15,000: o = 5,000 gives 5,000 / 5,000, 6,300 / 8,700 and 7,600 /
// 7,400. LdLegacy 0 ignores the method settings and fixes method 2.
ClipperBands clipperBands(const ClipperSettings& s) {
  ClipperBands b{};
  const float o = s.LdGapHHO;
  const float modern[6] = {o, 10000.0f - o, 1300.0f + o, 13700.0f - o, 2600.0f + o, 12400.0f - o};
  if (s.LdLegacy == 0) {
    b.method = 2;
    b.legacy = 0;
    b.efficiency = 1;
    std::copy(modern, modern + 6, b.frequencies);
    b.offset = 0.0f;
    return b;
  }
  b.method = s.LdGapMe;
  b.efficiency = s.LdMQTarn;
  // Method 0 forces the legacy layout whatever LdGapHHL says; the fixed legacy frequencies then
  // ignore o and carry no band offset.
  b.legacy = s.LdGapMe == 0 ? 1 : s.LdGapHHL;
  if (b.legacy) {
    const float legacy[6] = {5800.0f, 5400.0f, 7000.0f, 7000.0f, 7000.0f, 7000.0f};
    std::copy(legacy, legacy + 6, b.frequencies);
    b.offset = 0.0f;
  } else {
    std::copy(modern, modern + 6, b.frequencies);
    b.offset = 650.0f;
  }
  return b;
}

// Works out the number of gap stages and, as a substitute when there are none, an old mode from 0
// (off) to 2. LdGapAlw turns the old mode on regardless of pre-emphasis; LdGapPre by itself needs
// preEmphasised.
GapProtection gapProtection(const ClipperSettings& s, bool fullQuality, bool preEmphasised) {
  GapProtection g{};
  // Halving rounds up, so 5 stages become 3 and a single stage survives reduced quality.
  g.stages = fullQuality ? s.LdGapNw : (s.LdGapNw + 1) / 2;
  int32_t m = 0;
  const int32_t preHq = (s.LdGapPHq && fullQuality) ? 1 : 0;
  if (s.LdGapAlw) {
    m = s.LdGapAHq ? 2 : (s.LdGapPre ? 1 + preHq : 1);
  } else if (s.LdGapPre && preEmphasised) {
    m = 1 + preHq;
  }
  // The stages and the old mode exclude each other: one stage or more discards m.
  g.oldMode = g.stages < 1 ? m : 0;
  return g;
}

// At level 0 or below, COMPOST asks for both parts and COMPOSH for the high part alone. Level 1
// keeps just the high part, and that under LdLegacy 0; above it everything stays zero.
CompositeChoice compositeChoice(const ClipperSettings& s, int32_t level, bool compositePass) {
  CompositeChoice c{};
  const uint8_t lowOrHigh = (s.COMPOST || s.COMPOSH) ? 1 : 0;
  if (level <= 0) {
    c.low = s.COMPOST ? 1 : 0;
    c.high = lowOrHigh;
    c.shortcut = (compositePass && s.COMPOST) ? 1 : 0;
  } else if (level == 1) {
    c.high = s.LdLegacy == 0 ? lowOrHigh : 0;
  }
  return c;
}

// Fills p field by field, with simple mode replacing many settings by cheap neutral values. Later
// lines read fields set earlier, such as gapStages and refinementOrder, so the order matters.
// LdLegacy 0 also overrides several settings, for example smoothSlope and midBassProtection, which
// are then 1 whatever the user chose.
void copyEngineParams(ClipEngineParams& p, const ClipperSettings& s, const ClipperBands& bands,
                      const GapProtection& gap, const EngineCopyInputs& in) {
  const bool simple = in.simpleMode != 0;
  const int32_t mode = s.LdLegacy;
  // One factor for the four bass levels below that use it: a levelOption of 0.25 scales them to
  // 0.75 of their settings.
  const float bassScale = in.scaleBassLevels ? 1.0f - in.levelOption : 1.0f;
  p.midBassClip = s.LdMBClip * bassScale;
  p.channelIndex = in.channel;
  p.cpuLimitLevel = in.cpuLimitLevel;
  p.clipperMode = mode;
  p.highsDistortionFlag = mode == 1 ? 1 : (s.LdHiDiATNext ? 0 : 1);
  p.secondFlag = in.lossyEnable;
  // Strictness comes from one of three settings: LdQual outside the composite pass, and inside it
  // LdQualCL or LdQualCo depending on the efficiency flag from clipperBands.
  if (simple) {
    p.strictness = 0;
  } else if (!in.compositePass) {
    p.strictness = s.LdQual;
  } else {
    p.strictness = bands.efficiency ? s.LdQualCL : s.LdQualCo;
  }
  p.dcLimiting = in.optionByte & 1;
  p.strongerClipping = simple ? 0.0f : s.LdRefl;
  p.someShortcuts = simple ? 1 : s.LdSomeLq;
  p.oversamplingShortcuts = simple ? 1 : s.LdOverLq;
  p.dirtyMids = simple ? 0.0f : s.LdDisMi;
  p.dirtyBass = simple ? 0.0f : s.LdDisBs;
  p.dirtyHighs = simple ? 0.0f : s.LdDisHi;
  p.protectTones = simple ? 0 : s.LdDisPr;
  p.onlyLoudHighs = simple ? 0 : s.LdDDiHi;
  p.intermodulationProtection = (simple || in.noImdProtection) ? 0 : s.LdBsEnab;
  p.bassThresholdLowering = s.LdBsClDy * bassScale;
  p.preBassOn = s.LdBsC1On;
  p.preBassFrom = s.LdBsC1F1;
  p.preBassTo = s.LdBsC1F2;
  p.preBassClip = s.LdBsN1A;
  p.preBassStrictness = s.LdBsC1St;
  p.shapeSquared = s.LdBsC1Bo;
  p.postBassOn = s.LdBsC3On;
  p.postBassFrom = s.LdBsC3F1;
  p.postBassTo = s.LdBsC3F2;
  p.postBassClip = s.LdBsN3A;
  p.postBassStrictness = s.LdBsC3St;
  p.bassClipFrom = s.LdBsClF1;
  p.bassClipTo = s.LdBsClF2;
  p.bassFlag = s.LdBsClF2Next;
  p.bassClip = s.LdBsNRA * bassScale;
  p.thresholdReductions[0] = s.LdBsNRANext;
  p.thresholdReductions[1] = s.LdSensMi;
  p.thresholdReductions[2] = s.LdSensHi;
  p.thresholdReductions[3] = s.LdSensHiNext;
  p.secondValue = s.LdSensHiNext2;
  p.peakSteepness = s.LdSmooSt;
  p.allowedHighsDistortion[0] = s.LdHiDiAl;
  p.allowedHighsDistortion[1] = s.LdHiDiAT;
  p.asymmetricBass = s.LdAsymBs;
  p.smoothSlope = mode == 0 ? 1 : s.LdBsSmSl;
  p.oldGapMode = simple ? 0 : gap.oldMode;
  p.fullQuality = in.fullQuality;
  p.highsClip = s.LdHiClip;
  // Without an explicit band the edges follow LdGapHHO: 5,000 gives 4,200 to 6,300. The upper edge
  // never drops below 4,900, so 3,000 gives 2,200 to 4,900.
  if (s.LdHiClipNext) {
    p.highsBand[0] = s.LdHiClipNext2;
    p.highsBand[1] = s.LdHiClipNext3;
  } else {
    p.highsBand[0] = s.LdGapHHO - 800.0f;
    p.highsBand[1] = std::max(s.LdGapHHO + 1300.0f, 4900.0f);
  }
  p.oversampledHighs = s.LdBsHClp;
  p.midsClip = s.LdMdClip;
  p.qualityFlag = (in.fullQuality && mode == 0) ? 1 : 0;
  p.spikeRemoval = s.LdGapSS;
  p.spikeValues[0] = s.LdGapSSA;
  p.spikeValues[1] = s.LdGapSSANext;
  p.spikeValues[2] = s.LdGapSSANext2;
  p.spikeValues[3] = s.LdGapSSANext3;
  p.hardSpikeValues[0] = s.LdGapSAC;
  p.hardSpikeValues[1] = s.LdGapSACNext;
  p.midHighSpikeRemoval = s.LdGapSm;
  p.midHighSpikeValues[0] = s.LdGapSmA;
  p.midHighSpikeValues[1] = s.LdGapSmANext;
  p.midHighSpikeValues[2] = s.LdGapSmANext2;
  p.midHighSpikeValues[3] = s.LdGapSmANext3;
  p.midHighSpikeStrength = s.LdGapS2C;
  p.sparkling[0] = s.LdDisSpr ? s.LdDisPur : 0.0f;
  p.sparkling[1] = s.LdDisSpr ? s.LdDisBig : 0.5f;
  p.softFocus = s.LdDisSmS;
  p.sparklingPartial = s.LdDisSpP ? 1 : 0;
  p.sparklingStrength = s.LdDisSpM;
  p.suddenChanges = s.LdSudden;
  p.bassShape[0] = s.LdBsShSt;
  p.bassShape[1] = s.LdBsShFr;
  p.bassShapeBadness = s.LdBsShBa;
  p.punchDuration = s.LdBsDely;
  p.bassKickRaise = s.LdBsDeMx * bassScale;
  p.bassKickResponse[0] = s.LdBsDeRs;
  p.bassKickResponse[1] = s.LdBsDeSt;
  p.bandOffset = bands.offset;
  p.strictnessValues[0] = s.LdBsClSt;
  p.strictnessValues[1] = s.LdHiPrRe;
  p.midsStrictness = s.LdMdClSt;
  p.highsPriority[0] = s.LdHiPrio;
  p.highsPriority[1] = s.LdHiPrTh;
  p.timeSpreadAiry[0] = s.LdTimeSh;
  p.timeSpreadAiry[1] = s.LdTimeMi;
  p.timeSpreadAiry[2] = s.LdAirSho;
  p.timeSpreadAiry[3] = s.LdAirLon;
  p.airySensitivitySafety[0] = s.LdAirSen;
  p.airySensitivitySafety[1] = s.LdAirSaf;
  p.preLimiterOn = (s.LdPreOn && !in.limiterSwitch) ? 1 : 0;
  p.preLimiterBands = s.LdPreBnd;
  p.preLimiterLevels[0] = s.LdPreLvC;
  // The second level is relative: LdPreLvT is a factor on LdPreLvC, so changing LdPreLvC moves
  // both.
  p.preLimiterLevels[1] = s.LdPreLvC * s.LdPreLvT;
  p.preLimiterSmothering = s.LdPreSmo;
  p.preLimiterFlags[0] = s.LdPreAB;
  p.preLimiterFlags[1] = s.LdPreHea;
  p.preLimiterFlags[2] = s.LdPreDIF;
  p.preLimiterFlags[3] = s.LdProDIF;
  p.preLimiterTones[0] = s.LdPreTon;
  p.preLimiterTones[1] = s.LdPreToT;
  // Simple mode takes precedence over the channel exception, so channel 1 also gets 0.98 there.
  // Otherwise channel 1 runs at full ceiling when the caller's ceiling is meant for channel 0
  // alone.
  if (simple) {
    p.ceiling[0] = p.ceiling[1] = 0.98f;
  } else if (in.channel == 1 && in.channel0OnlyCeiling) {
    p.ceiling[0] = p.ceiling[1] = 1.0f;
  } else {
    p.ceiling[0] = in.ceiling[0];
    p.ceiling[1] = in.ceiling[1];
  }
  // A factor of 1 is neutral here; settings below 1 are raised to it.
  p.sloppy = (!simple && s.LdBsEnab) ? std::max(1.0f, s.LdBsSlop) : 1.0f;
  p.voice = s.LdVoice;
  p.controlledDistortion = s.LdDisCo;
  p.controlledDistortionValues[0] = s.LdDisCS;
  p.controlledDistortionValues[1] = s.LdDisCT;
  p.xylophoneFlags[0] = s.LdDisSTNext;
  p.xylophoneFlags[1] = s.LdDisPQ;
  p.controlledDistortionLevel = s.LdDisPQNext;
  p.ownerCurve = in.ownerCurve;
  p.flags[0] = 1;
  p.flags[1] = in.simpleMode;
  p.flags[2] = simple ? 0 : s.LdSmallF;
  p.iterationCount = in.limitActive ? 20 : 2;
  p.refinementFlags[0] = s.LdN7R20;
  p.refinementFlags[2] = in.limitActive;
  p.limitFrequency = static_cast<int32_t>(in.limitFrequency);
  p.prioritiseLoud = (s.LdPMid && !in.limiterSwitch) ? 1 : 0;
  p.blendWeights = in.blendWeights;
  p.flagAfterPMid = s.LdPMidNext;
  p.limitInsteadValues[0] = s.LdLAtt;
  p.limitInsteadValues[1] = s.LdLRel;
  p.limitInsteadValues[2] = s.LdLIBS;
  p.limitInsteadValues[3] = s.LdLRelHz;
  p.limitInsteadRelative = s.LdLIMRT;
  p.bassDetectionFadeout = s.LdLISRT;
  p.limitInsteadLegacy = s.LdLIMLg;
  p.midBassProtection = mode == 0 ? 1 : s.LdBsL855;
  p.post900Steps = s.LdBs900S;
  p.midBassValue = s.LdBs900SNext;
  p.evenHarmonics = s.LdEvenOn;
  p.evenHarmonicsValues[0] = s.LdEvenFr;
  p.evenHarmonicsValues[1] = s.LdEvenTo;
  p.evenHarmonicsValues[2] = s.LdEvenMl;
  p.evenHarmonicsValues[3] = s.LdEvenLm;
  // LdN7R20 selects order 7, a size of 128, instead of order 8 and 256.
  p.refinementOrder = 8 - (s.LdN7R20 ? 1 : 0);
  p.refinementSize = 1 << p.refinementOrder;
  for (int32_t k = 0; k < 4; ++k) p.geometryWords[k] = in.geometryWords[k];
  p.smoothHighsEarly = s.LdGapSE;
  p.gapStages = in.limiterSwitch ? 0 : gap.stages;
  // Needs gapStages already set. With 6 gap stages, LdGapNB 4 and LdGapNBT 8, nb is 4, rampStages
  // is min(10, 8) = 8 and bassExtraStages is 4. A small LdGapNBT limits both counts, since the
  // extra stages can't exceed the ramp.
  p.bandedMerge = (s.LdGapABO && mode != 0) ? 1 : 0;
  if (p.bandedMerge) {
    const int32_t nb = std::min(s.LdGapNB, p.gapStages);
    p.rampStages = std::min(p.gapStages + nb, s.LdGapNBT);
    p.bassExtraStages = std::min(nb, p.rampStages);
  } else {
    p.bassExtraStages = 0;
    p.rampStages = 0;
  }
  p.bassGapFrequency = s.LdGapABF;
  p.bassGapThreshold = s.LdGapHBT;
  p.preFilterOn = s.LdGapHFO ? 1 : 0;
  p.preFilterStrength = s.LdGapHFS;
  // The legacy layout rules the pre-clip out even when its switch is on.
  p.preClipOn = (s.LdGapHPO && !bands.legacy) ? 1 : 0;
  p.preClipLevel = s.LdGapHPL;
  p.method = bands.method;
  p.methodFlag = s.LdGapMeNext;
  p.highsPriorityRatio = s.LdGapHHH;
  p.legacyFlag = bands.legacy;
  for (int32_t k = 0; k < 6; ++k) p.bandFrequencies[k] = bands.frequencies[k];
  p.bandFrequencies[6] = bands.offset;
  p.bandFrequencies[7] = s.LdGapHHO;
  p.stageArea = in.stageArea;
  p.curveFlags[0] = s.LdGapHNO;
  p.curveFlags[1] = s.LdGapHNF;
  p.curveShape = s.LdGapHNS;
  p.curveValue = s.LdGapHNSNext;
  p.legacyBassKiller = s.LdBsBCLe ? 1 : 0;
  p.bassKiller[0] = s.LdBsBCSt;
  p.bassKiller[1] = s.LdBsBCST;
  p.bassKiller[2] = s.LdBsBCSF;
  p.bassKiller[3] = s.LdBsBMSt;
  p.bassKiller[4] = s.LdBsBMST;
  p.bassKiller[5] = s.LdBsBMSF;
  p.bassKillerExtra[0] = s.LdBsBMSFNext;
  p.bassKillerExtra[1] = s.LdBsBMSFNext2;
  p.maximumRemoval = s.LdBsBHMR;
  // Outside the composite pass the field keeps the value it had before the call.
  if (in.compositePass) p.compositeHighs = in.compositeHigh;
  // Thresholds from 3.91 upwards are passed on as 0.
  p.asymptoticThreshold = s.ClipAsym < 3.91f ? s.ClipAsym : 0.0f;
  p.geometryWord = in.geometryWords[3];
}

// Overrides the distortion allowances and related options once FiLossy is on and either the caller
// enables it or LdLegacy is 1. The result tells whether p was changed; on false it is exactly as
// before.
bool applyLossySwitch(ClipEngineParams& p, const ClipperSettings& s, uint8_t lossyEnable) {
  if (!s.FiLossy || !(lossyEnable || s.LdLegacy == 1)) return false;
  p.dirtyMids = p.dirtyBass = p.dirtyHighs = 0.0f;
  p.protectTones = 1;
  p.onlyLoudHighs = 1;
  p.sparklingPartial = 0;
  for (float& v : p.timeSpreadAiry) v = 0.0f;
  p.airySensitivitySafety[0] = p.airySensitivitySafety[1] = 0.0f;
  p.sloppy = 1.0f;
  p.voice = 1;
  p.controlledDistortion = 0;
  return true;
}

namespace {

// Lowers and never raises, so a setting already under the cap survives.
void capAt(int32_t& v, int32_t most) { v = std::min(v, most); }

}  // namespace

// Trades quality for speed as the level rises. Levels 1 and 2 touch strictness alone and return
// early; from level 3 the gap stages and the shared caps at the end apply too. Level 0 or below
// changes nothing.
void applyCpuCaps(ClipEngineParams& p, int32_t level, bool ceilingsDiffer, bool maskPasses) {
  if (level <= 0) return;
  if (level == 1) {
    capAt(p.strictness, 10);
    return;
  }
  if (level == 2) {
    capAt(p.strictness, 6);
    return;
  }
  if (level == 3) {
    capAt(p.strictness, 6);
    capAt(p.gapStages, 5);
  } else {
    // Differing ceilings or mask passes hold the cap at 6, as on levels 2 and 3. Without them a
    // strictness of 8 becomes 3 at level 4 and 2 above it.
    capAt(p.strictness, (ceilingsDiffer || maskPasses) ? 6 : (level == 4 ? 3 : 2));
    capAt(p.gapStages, 3);
    p.bassExtraStages = 0;
    // Has to follow the cap on gapStages: 5 gap stages and 8 ramp stages end as 3 and 3, while the
    // reverse order would leave the ramp at 5.
    capAt(p.rampStages, p.gapStages);
  }
  capAt(p.post900Steps, 1);
  capAt(p.preBassStrictness, 1);
  capAt(p.postBassStrictness, 1);
  capAt(p.strictnessValues[0], 1);
  capAt(p.midsStrictness, 1);
  p.oversampledHighs = 0;
  p.oversamplingShortcuts = 1;
}

// The worker's counterpart of applyCpuCaps, starting at level 3. It leaves strictness alone but
// from level 4 also swaps method 2 for method 1; other methods stay as they are.
void applyWorkerCaps(ClipWorkerParams& p, int32_t level) {
  if (level < 3) return;
  if (level == 3) {
    capAt(p.gapStages, 5);
  } else {
    capAt(p.gapStages, 3);
    p.bassExtraStages = 0;
    capAt(p.rampStages, p.gapStages);
    if (p.method == 2) p.method = 1;
  }
  p.oversampledHighs = 0;
  capAt(p.preBassStrictness, 1);
  capAt(p.postBassStrictness, 1);
  capAt(p.strictnessValues[0], 1);
  capAt(p.midsStrictness, 1);
}

}  // namespace quillon
