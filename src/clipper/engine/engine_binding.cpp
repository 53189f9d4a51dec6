/*
 * Spreads one clip engine's parameter block over the structures a channel's run reads; no audio is
 * touched here. FinalClipper::process first fills the block and applies the lossy switch and CPU
 * caps, then runDrivePart binds the driver, binds core A and starts the drive, so a later change
 * to the block needs a new bind. Both functions read the same block, which keeps shared values
 * such as the ceiling and clipper mode equal on both sides. The envelope, curve, blend weights and
 * history go over as pointers, so their buffers must outlive the run.
 */
#include "clipper/engine/engine_binding.h"

#include <algorithm>

#include "blocks/clip/clip_engine.h"
#include "dynamics/numeric.h"

namespace quillon {
namespace clip {

// Runs once per frame that gets past runDrivePart's early exits. Almost everything is a plain
// overwrite, so a setting from the previous call does not linger; the curve-changed mark is the
// exception.
void bindDriver(ChannelClipDriver& d, const ClipEngine& e, const float* envelope, bool fast,
                bool curveChanged) {
  const ClipEngineParams& p = e.params;
  const bool sparkling = p.sparkling[0] != 0.0f;
  DriveSettings& s = d.drive;
  s.clipperMode = p.clipperMode;
  s.strictness = p.strictness;
  s.shortcuts = p.someShortcuts;
  s.dirtyBass = p.dirtyBass;
  s.dirtyMids = p.dirtyMids;
  s.dirtyHighs = p.dirtyHighs;
  s.protectTones = p.protectTones;
  s.onlyLoudHighs = p.onlyLoudHighs;
  s.sparklingHighs = sparkling ? 1 : 0;
  s.sparklingPunch = p.sparkling[0];
  s.highsBrilliance = p.sparkling[1];
  // With the switch value at 0 the multiplier is forced to 0 too, whatever strength is set.
  s.sparklingMultiplier = sparkling ? p.sparklingStrength : 0.0f;
  s.softFocus = p.softFocus;
  s.suddenChanges = p.suddenChanges;
  s.bassShapeStrength = p.bassShape[0];
  s.bassShapeMaxFrequency = p.bassShape[1];
  s.airyHighsShort = p.timeSpreadAiry[2];
  s.airyHighsLong = p.timeSpreadAiry[3];
  s.airyHighsSensitivity = p.airySensitivitySafety[0];
  s.airyHighsSafety = p.airySensitivitySafety[1];
  s.controlledDistortion = p.controlledDistortion;
  s.imdSensitivity = p.controlledDistortionValues[0];
  s.imdThreshold = p.controlledDistortionValues[1];
  s.imdSideSwitch = p.xylophoneFlags[0];
  s.noisinessOff = p.xylophoneFlags[1];
  s.distortionCurve = p.ownerCurve;
  // The mark is only ever raised here: a call with curveChanged false keeps a 1 that is still
  // standing. runDrivePart clears its own curveRebuilt flag after binding, so writing 0 here could
  // lose a rebuild.
  s.distortionCurveChanged = curveChanged ? 1 : s.distortionCurveChanged;
  s.smallFilter1024 = p.flags[2];
  s.evenHarmonics = p.evenHarmonics;
  s.evenUpTo = p.evenHarmonicsValues[0];
  s.evenNoneAbove = p.evenHarmonicsValues[1];
  s.evenGeneration = p.evenHarmonicsValues[2];
  s.evenLimitEffect = p.evenHarmonicsValues[3];
  s.stageOrder = p.refinementOrder;
  s.windowOrder = 12;  // the band section merges the whole block
  s.bandGainInit = p.sloppy;
  s.bassSplit = 0;
  s.cutoffSwitch = p.refinementFlags[2];
  s.cutoffFrequency = p.limitFrequency;
  // This comes from the engine itself, not its parameter block; process sets it beside the block
  // on each call.
  s.prominenceWidth = e.smoothMids;
  s.prominenceRatio = p.peakSteepness;
  s.limitEnvelope = envelope;

  ClipPassParams& c = d.passes;
  c.clipperMode = p.clipperMode;
  c.reflectionStrength = p.strongerClipping;
  c.softClipLevel = p.asymptoticThreshold;
  c.imdProtection = p.intermodulationProtection;
  c.limitPasses = p.strictnessValues[1];
  c.highsRiseLow = p.highsBand[0];
  c.midUpper = p.highsBand[1];
  c.gapStages = p.gapStages;
  c.bassExtraStages = p.bassExtraStages;
  // The switch goes on only with a table present, so blendSwitch = 1 implies that blendWeights is
  // not null.
  c.blendSwitch = p.prioritiseLoud && p.blendWeights != nullptr ? 1 : 0;
  c.blendWeights = p.blendWeights;
  c.bandedMerge = p.bandedMerge;
  c.bassRampStages = p.rampStages;
  c.bassRampTop = p.bassGapFrequency;
  c.bassToHighs = p.bassGapThreshold;
  c.legacy = p.legacyFlag;
  c.gapSelector = p.method;
  c.gapLevelRise = p.highsPriorityRatio;
  c.splitLowBase = p.bandFrequencies[0];
  c.splitLowSlope = p.bandFrequencies[1];
  c.splitHighBase = p.bandFrequencies[2];
  c.splitHighSlope = p.bandFrequencies[3];
  c.lastSplitHighBase = p.bandFrequencies[4];
  c.lastSplitHighSlope = p.bandFrequencies[5];
  // Three conditions must hold: the switch set, the legacy flag clear and clipper mode 0. In mode
  // 1 or 2 the pre-filter stays off even when switched on.
  c.preFilterOn = (p.preFilterOn && !p.legacyFlag && p.clipperMode == 0) ? 1 : 0;
  c.preFilterStrength = p.preFilterStrength;
  c.preClipOn = p.preClipOn;
  c.preClipLevel = p.preClipLevel;

  d.ceilingHi = p.ceiling[0];
  d.ceilingLo = p.ceiling[1];
  d.gainLimiterOn = e.limiterSwitch;
  d.fast = fast ? 1 : 0;
  d.limiterSettings.attackMs = p.limitInsteadValues[0];
  d.limiterSettings.releaseMs = p.limitInsteadValues[1];
  d.limiterSettings.levelSlope = p.limitInsteadValues[2];
  // Values below 1 Hz are raised to 1, so an unset 0 arrives as 1; the fall time below has the
  // same floor in milliseconds.
  d.limiterSettings.bassHz = std::max(p.limitInsteadValues[3], 1.0f);
  d.limiterSettings.levelOffset = p.limitInsteadRelative;
  d.limiterSettings.levelFallMs = std::max(p.bassDetectionFadeout, 1.0f);
  d.limiterSettings.speedTables = p.limitInsteadLegacy;
  d.stft.dcLimit = p.dcLimiting;
  d.stft.shortScaleOffset = p.timeSpreadAiry[0];
  d.stft.scaleOffset1024 = p.timeSpreadAiry[1];
  d.stft.subFrameRate = p.flags[2];
  d.stft.passLimit1024 = p.iterationCount;
}

// The kernel's values come first, then the core's own. The driver is bound separately, so a value
// that both use has to be changed in both functions.
void bindCoreA(DriverCoreA& a, const ClipEngine& e, bool fast, const KernelHandshake& order) {
  const ClipEngineParams& p = e.params;
  MainKernelParams& k = a.core.kernel.params;
  k.Km = p.thresholdReductions[1];
  k.Kh = p.thresholdReductions[2];
  k.segmentFactor = p.thresholdReductions[3];
  k.crossover = p.bandFrequencies[7];
  k.lowestThreshold = p.bassThresholdLowering;
  k.highestThreshold = p.bassClip;
  k.asymmetry = p.asymmetricBass;
  k.legacyBass = p.midBassProtection;
  k.bassIterations = p.post900Steps;
  k.thresholdFactor = p.midBassValue;
  k.punchDuration = p.punchDuration;
  k.kickCeiling = p.bassKickRaise;
  k.responseSpeed = p.bassKickResponse[0];
  k.followFactor = p.bassKickResponse[1];
  // The buffer still belongs to the engine and is only viewed as an EngineHistory. process picks
  // currentHistory anew for each call, so a pointer kept from an earlier call could name the other
  // buffer.
  a.core.kernel.history = reinterpret_cast<EngineHistory*>(e.currentHistory);
  a.core.kernel.handshake = order;

  CoreAParams& c = a.core.params;
  c.preClip = p.preBassOn;
  c.preClipFrom = p.preBassFrom;
  c.preClipTo = p.preBassTo;
  c.preClipLevel = p.preBassClip;
  c.preClipPasses = p.preBassStrictness;
  c.preClipSquared = p.shapeSquared;
  c.firstLoopPasses = p.strictnessValues[0];
  c.dcLimiting = p.dcLimiting;
  c.clipperMode = p.clipperMode;
  c.F1 = p.bassClipFrom;
  c.F2 = p.bassClipTo;
  c.highsRise = p.highsBand[0];
  c.midTop = p.highsBand[1];
  c.hi = p.ceiling[0];
  c.lo = p.ceiling[1];
  c.cpuLimitLevel = p.cpuLimitLevel;
  // An unset mids level (0) would silence the mid band: full scale then.
  c.midLevel = p.midsClip > 0.0f ? p.midsClip : 1.0f;
  c.midPasses = p.midsStrictness;
  c.highsLevel = p.highsClip;
  c.bassMode = p.bassFlag;
  c.bassGainL = p.bassKiller[0];
  c.bassThresholdL = p.bassKiller[1];
  c.bassGainD3 = p.bassKiller[3];
  c.bassThresholdD3 = p.bassKiller[4];
  c.limitPasses = p.strictnessValues[1];
  // Mode 1 switches this off whatever the method: mode 0 with method 2 gives 1, mode 1 with method
  // 2 gives 0.
  c.limitMode = (p.clipperMode != 1 && p.method != 0) ? 1 : 0;
  // Unlike the driver's field of the same name, which takes p.method, this one takes the old gap
  // mode.
  c.gapSelector = p.oldGapMode;
  for (int32_t i = 0; i < 4; ++i) c.bands[i] = p.bandFrequencies[i];
  c.bandOffset = p.bandOffset;
  c.startFlag = p.secondFlag;
  // The spike removal needs the owner's per-call spike bit as well as
  // "Reduce spikes that push other sounds down"; nothing sets that bit.
  c.spikeOption = 0;
  c.spikeSwitch = p.spikeRemoval;
  // Zero or a negative value becomes 1, so the divisor is positive.
  c.highsCopyDivisor = p.hardSpikeValues[0] > 0.0f ? p.hardSpikeValues[0] : 1.0f;
  c.gapLevelRise = p.highsPriorityRatio;
  c.curveSwitch = p.curveFlags[0];
  c.harderSwitch = p.curveFlags[1];
  c.curveShape = p.curveShape;
  c.bandRebuild = p.methodFlag;
  c.upperEdgeRule = truncSatI32(p.curveValue);
  // Both ends are exclusive: 15,000 gives 1, while 0 and 99,999 give 0. The frequency itself is
  // copied either way, so limitActive has to be consulted first.
  c.limitActive = (p.limitFrequency > 0 && p.limitFrequency < 99999) ? 1 : 0;
  c.limitFrequency = p.limitFrequency;
  c.postClip = p.postBassOn;
  c.postClipFrom = p.postBassFrom;
  c.postClipTo = p.postBassTo;
  c.postClipLevel = p.postBassClip;
  c.postClipPasses = p.postBassStrictness;
  c.oversampledBass = p.oversampledHighs;
  a.core.gainLimiterOn = e.limiterSwitch;
  a.core.fast = fast ? 1 : 0;
}

}  // namespace clip
}  // namespace quillon
