/*
 * Takes one audio block through a chain by walking two step tables, first kFrontEndSteps and then
 * kMainSteps. Each half builds its own ChainRun, so whatever passes from one to the other lives in
 * the block, the chain or the stages. The main half plans its outputs, low-pass and reference copy
 * before its steps, because conditions and bodies read those results. For each step runStep
 * settles waits, condition, object, enable, hear position and bypass, then runStepWork picks the
 * body by the work code. Marks in the shared blockOrder keep threads that work on different blocks
 * in sequence.
 */
#include "processing/chain/main_chain.h"

#include <algorithm>
#include <cstdio>

#include "processing/chain/chain_run.h"

namespace quillon {

namespace chain_run {
namespace {

bool conditionHolds(const ChainRun& r, StepCondition c) {
  const BlockControls& k = r.chain->settings.controls;
  const ChainStages& s = *r.st;
  const int32_t eq = r.set->eqLocation;
  const uint8_t composite = r.set->enables[kEnCompositeClip];
  // The bass-boost location, kept by the legacy block and by the engine
  // (the low-latency path has only the engine).
  const ChainStage* legacy =
      s.slots[kSlotLegacyBassBoost] ? s.slots[kSlotLegacyBassBoost] : s.slots[kSlotBassBoost];
  switch (c) {
    case kCondNone:
      return true;
    case kCondStereo:
      return r.channels >= 2;
    case kCondHighs0:
    case kCondHighs1:
    case kCondHighs2:
      // The subtraction turns the condition into a place number 0, 1 or 2, so the three kCondHighs
      // constants must stay consecutive in their enum.
      return k.highsExciterPlace == c - kCondHighs0;
    case kCondEq01:
      return eq == 0 || eq == 1;
    case kCondEq2:
      return eq == 2;
    case kCondEq3:
      return eq == 3;
    case kCondEq4:
      return eq == 4;
    case kCondHarmonics0:
      return r.set->bassHarmonicsPlace == 0;
    case kCondHarmonics1:
      return r.set->bassHarmonicsPlace == 1;
    case kCondHarmonics3:
      return r.set->bassHarmonicsPlace == 3;
    case kCondHarmonics2:
      return r.set->bassHarmonicsPlace == 2;
    case kCondHarmonics4:
      return r.set->bassHarmonicsPlace == 4;
    case kCondHarmonics5:
      return r.set->bassHarmonicsPlace == 5;
    case kCondBand1:
      return s.slots[kSlotBandBlock] && stageField(s.slots[kSlotBandBlock]->placement) == 1;
    case kCondBassClipperEarly:
      // bassClipperPlace comes from planReference and is -1 without a bass clipper, which matches
      // neither the early nor the late condition.
      return r.bassClipperPlace == 1 && r.g->order >= 8;
    case kCondBassClipperLate:
      return r.bassClipperPlace == 0 && r.g->order >= 8;
    case kCondComposite:
      return composite != 0;
    case kCondNotComposite:
      return composite == 0;
    case kCondEarlyBs412:
      return k.bs412Final && k.bs412Location == 0;
    case kCondDehumEarly:
      return !k.dehummerPlacement;
    case kCondDehumLate:
      return k.dehummerPlacement != 0;
    case kCondLegacy1:
      return legacy && stageField(legacy->placement) == 1;
    case kCondLegacy2:
      return legacy && stageField(legacy->placement) == 2;
    case kCondOrderAbove9:
      return r.g->order > 9;
    // True with the phase impulse on, or with both rotators off. An early rotator alone, without
    // the impulse, makes it false.
    case kCondPhaseTaps:
      return r.set->enables[kEnPhaseImpulse] ||
             !(r.set->enables[kEnEarlyRotator] || r.set->enables[kEnLateRotator]);
  }
  return false;
}

// Output plan of the entry: pass count, the FM-output flag and what C/L
// and END do with output C.
void planOutputs(ChainRun& r) {
  const BlockControls& k = r.chain->settings.controls;
  const bool fa = k.fmOn || k.amOn;
  const int32_t m = k.processingMode;
  r.passes = 1;
  r.outputCFromSecondPass = r.deemphasiseOutputC = r.endFillsOutputC = 0;
  // Modes 4 and 5 take a second pass only when the settings ask for one, whereas mode 6 further
  // down takes it whenever FM or AM is on. Only mode 5 lets END fill output C here. A mode that
  // matches no branch keeps one pass and all three flags at 0.
  if (fa && (m == 4 || m == 5)) {
    r.outputCFromSecondPass = k.secondPass;
    if (k.secondPass) {
      r.passes = 2;
      r.endFillsOutputC = m == 5;
    } else {
      r.endFillsOutputC = m == 5;
    }
  } else if (fa && m == 6) {
    r.passes = 2;
    r.outputCFromSecondPass = 1;
    r.deemphasiseOutputC = k.bs412B;
  } else if (m == 3) {
    // Reached in mode 3 whether or not FM or AM is on, as the branches above cover only modes 4 to
    // 6.
    r.endFillsOutputC = !k.endDerivesOutputs;
  } else if (!fa && m == 5) {
    r.endFillsOutputC = 1;
  } else if (!fa && m == 6) {
    r.deemphasiseOutputC = k.bs412B;  // one pass: C/L does not use it
  }
  // Follows the pass count and not fmOn: FM in mode 4 without a second pass leaves this 0.
  r.fmOutput = r.passes == 2;
}

// Low-pass cut-off of the block from the early low-pass and the FM and AM
// output low-passes, and whether a low-pass is in use; the second framed low-pass
// (after the clip of the output passes) gets the cut-off plus 100 Hz,
// at most half the sample rate.
void planLowpass(ChainRun& r) {
  const BlockControls& k = r.chain->settings.controls;
  // Reads r.passes, so planOutputs must have run. With one pass the last low-pass applied replaces
  // the earlier values; with two the highest cut-off wins. For example, early 16,000, FM 15,000
  // and AM 9,000 Hz give 9,000 with one pass and 16,000 with two.
  float c = r.set->earlyLowpass ? r.set->earlyLowpassHz : kNoLowPass;
  r.lowpassOn = r.set->earlyLowpass;
  auto apply = [&](float hz) {
    c = r.passes == 1 ? hz : std::max(c, hz);
    r.lowpassOn = 1;
  };
  if (k.fmOn && r.set->fmLowpassOn) apply(r.set->fmLowpassHz);
  if (k.amOn && r.set->amLowpassOn) apply(r.set->amLowpassHz);
  // At a rate of 48,000 a cut-off of 15,000 gives 15,100, and 23,950 gives 24,000. The write has
  // no null test, so each chain that gets here needs its second framed low-pass and that filter's
  // settings.
  r.chain->framedLowpass[1]->settings->upperEdge = std::min(0.5f * r.g->sampleRate, c + 100.0f);
  r.lowpassCutoff = c;
}

// Reference-copy flag and the bass clipper's place.
void planReference(ChainRun& r) {
  const ChainStages& s = *r.st;
  const BlockControls& k = r.chain->settings.controls;
  auto on = [&](StageEnable e) { return r.set->enables[e] != 0; };
  const ChainStage* clipper = s.slots[kSlotBassClipper];
  r.bassClipperPlace = clipper ? stageField(clipper->placement) : -1;
  // The place is set above this return because the step conditions read it on low-latency and
  // bypassed blocks too. Such blocks leave referenceFlag as startRun made it.
  if (r.chain->lowLatency || r.bypass) return;
  // Uses the cut-off and switch from planLowpass, so that call has to come first.
  const bool needed = on(kEnOldMultiband) || k.multiband1On || k.multiband2On ||
                      on(kEnPeMultiband) || on(kEnBassMultiband) || on(kEnFftLowpass) ||
                      on(kEnLegacyBassBoost) ||
                      (r.lowpassCutoff < kNoLowPass && r.lowpassOn && on(kEnPrefilter)) ||
                      (on(kEnAgc) && r.g->order > 10);
  auto korbDiff = [&](StageSlot slot) {
    const ChainStage* o = s.slots[slot];
    return o && stageField(o->enable) && stageField(o->difference);
  };
  // The bass-boost location, kept by the legacy block and by the engine
  // (the low-latency path has only the engine).
  const ChainStage* legacy =
      s.slots[kSlotLegacyBassBoost] ? s.slots[kSlotLegacyBassBoost] : s.slots[kSlotBassBoost];
  const bool w = legacy && on(kEnLegacyBassBoost) && stageField(legacy->difference);
  if (korbDiff(kSlotKorb0) || w) return;
  const bool d = clipper && on(kEnBassClipper) && stageField(clipper->difference);
  // One active stage from the list is enough to want the reference, but listening to the
  // difference of either Korb stage, the bass boost or the bass clipper drops it again.
  r.referenceFlag = needed && !korbDiff(kSlotKorb1) && !d;
}

// runStep has already applied the gates. The object can be null for any work that needsObject does
// not list, so a new body that dereferences it must be added there or test it here.
void runStepWork(ChainRun& r, const ChainStep& step, ChainStage* object, const StageKinds& kinds) {
  float* main = r.b->main;
  switch (step.work) {
    case kWorkNone:
      break;
    case kWorkRows:
      if (step.slot == kSlotMultibandNd || step.slot == kSlotMultibandPe) {
        // The first two multibands read the chain's voice activity.
        StageCall call = callFor(r, main, main, 0);
        CompressorInputs inputs = compressorInputs(r);
        inputs.voiceActivity = r.chain->voiceActivity;
        runCompressor(object, kinds.compressor, call, inputs);
        break;
      }
      runSlotObject(r, object, kinds, main, main, 0);
      break;
    case kWorkPairs:
      if (r.interleave) runSlotObject(r, object, kinds, r.interleave, r.interleave, 1);
      r.toggle = 0;
      break;
    case kWorkFrontIn:
      // Held until kWorkFrontOut. The clean-up loop of processMainChain does not cover
      // frontBuffer, so both steps have to pass the same gates in the same run.
      r.frontBuffer = claim_ss(r.chain->pool);
      break;
    case kWorkFrontOut:
      if (r.frontBuffer) release_ss(r.chain->pool, &r.frontBuffer);
      break;
    case kWorkFmHiss:
      // Without a buffer from the pool the hiss stage is left out and the main rows stay as they
      // were.
      if (!r.frontBuffer) break;
      interleaveRows(r, main, r.frontBuffer);
      runSlotObject(r, object, kinds, r.frontBuffer, r.frontBuffer, 1);
      splitPairs(r, r.frontBuffer, main);
      break;
    case kWorkMic:
      runMicStage(r, step, object, kinds);
      break;
    case kWorkMicMix:
      mixMicrophones(r);
      break;
    case kWorkNoise:
      addDenormalNoise(r);
      break;
    case kWorkPreAmp:
      if (r.set->preAmpGain != 1.0f) scaleRows(r, main, r.set->preAmpGain);
      break;
    case kWorkInterleave:
      if (r.interleave) interleaveRows(r, main, r.interleave);
      break;
    case kWorkAgc:
      runAgc(r, object);
      break;
    case kWorkGainPrediction:
      predictGainsAndHandOver(r);
      break;
    case kWorkSplit:
      if (r.interleave) splitPairs(r, r.interleave, main);
      break;
    case kWorkMultiband1:
      runMultiband1(r, step);
      break;
    case kWorkMultiband2Series:
      runMultiband2InSeries(r, step);
      break;
    case kWorkReferenceClipper:
      runReferenceClipper(r, step, object);
      break;
    case kWorkFinalClipper:
      if (kinds.clipper) {
        kinds.clipper->setCpuLimitLevel(r.set->levelWord);
        kinds.clipper->setTruePeakHold(r.set->hardLimitOversample != 0);
      }
      // The clipper drive ("Extra loudness"): more level into the clip, the
      // same ceiling out.
      if (const float drive = r.st->clipperDrive.load(std::memory_order_relaxed); drive != 1.0f)
        scaleRows(r, main, drive);
      // The rows carry the drive by now. A stored loudness of 0.5 stands for 1.5; with an extra
      // loudness of 2 and no pre-amp, bindDynamicsBlocks stores a drive of 3. It gives the
      // de-essers the same drive minus 1 as their limit offset, so the two must change together.
      runObject(r, object, main, main, 0);
      break;
    case kWorkDeesser: {
      const bool twoPass = r.chain->settings.controls.fmPreEmphasis;
      // The de-esser is chosen per block by the FM pre-emphasis switch, not by the step's slot.
      // The object checked in runStep may therefore be a different one, and this one needs its own
      // null test.
      ChainStage* deesser = r.st->slots[twoPass ? kSlotTwoPassDeesser : kSlotOnePassDeesser];
      if (!deesser || !r.interleave) break;
      interleaveRows(r, main, r.interleave);
      runObject(r, deesser, r.interleave, r.interleave, 1);
      r.toggle = 0;
      splitPairs(r, r.interleave, main);
      break;
    }
    case kWorkSingleband:
      runSingleband(r, object, kinds);
      break;
    case kWorkOutputCHandOver:
      if (r.passes == 2 && r.b->outC) copyRows(r, main, r.b->outC);
      break;
    case kWorkLateBs412:
      runLateBs412Pass(r);
      break;
    case kWorkEarlyBs412:
      // The controller is one object for the path: its pass here rewrites the
      // settings and the gain state that the block before reads in its final
      // measurement, which lies past this block's limiting section.
      // Waiting until that block has passed the MPX power mark puts every
      // pass and measurement of the controller in block order.
      r.fw->blockOrder.waitPast(r.thread, kMarkLimitingDone, 0);
      runBs412Pass(r, false);
      break;
    case kWorkIldp: {
      float* result = claim_ss(r.chain->pool);
      if (!result || !r.interleave) {
        if (result) release_ss(r.chain->pool, &result);
        break;
      }
      // The stage reads one buffer and writes another. The result then takes the place of
      // r.interleave and the old buffer goes back, so the run still holds exactly one pair buffer
      // and later steps find the processed pairs in it.
      interleaveRows(r, main, r.interleave);
      runSlotObject(r, object, kinds, r.interleave, result, 1);
      r.toggle = 0;
      splitPairs(r, result, main);
      release_ss(r.chain->pool, &r.interleave);
      r.interleave = result;
      break;
    }
    case kWorkPrepareOutputC:
      prepareOutputC(r);
      break;
    case kWorkOverlapSetUp:
      setUpOverlapBlocks(r);
      break;
    case kWorkDelossifier:
      runDelossifier(r, step, object);
      break;
    case kWorkSideChain:
      planSideChain(r);
      break;
    case kWorkDeclip:
      runSlotObject(r, object, kinds, main, main, 0);
      r.toggle = 0;
      // The flag lives in the ChainRun, so kWorkClipMarkers sees it only if it comes later in the
      // same step table.
      r.declipperRan = 1;
      break;
    case kWorkClipMarkers: {
      OldSamples* tap = r.st->taps[kTapClipMarker];
      if (!tap) break;
      // When the declipper did not run, or on a hop mismatch, the tap is still fed, but with a
      // null detection pointer.
      const bool marked =
          r.declipperRan && object && !r.fw->hopMismatch.load(std::memory_order_relaxed);
      feedClipMarkers(tap, marked ? object->detection : nullptr, *r.g,
                      r.fw->blockOrder.threadSlot[r.thread]);
      break;
    }
    case kWorkMpxPower:
      runMpxPowerStage(r, step);
      break;
    case kWorkOutputPasses:
      runOutputPasses(r);
      break;
    case kWorkEnd:
      runEnd(r);
      break;
    case kWorkTap:
      feedTap(r, step.slot, main);
      break;
    case kWorkEarlyLowpass:
      runEarlyLowpass(r, object, kinds.filter);
      break;
    case kWorkPrefilter:
      runPrefilters(r, object, kinds.filter);
      break;
    case kWorkLatePrefilter:
      runLatePrefilter(r, object, kinds.filter);
      break;
    case kWorkHighPass:
      if (kinds.filter) {
        // Stage II's corner is "BpHigFrq" at the block's rate.
        FilterRequest request;
        request.highPass = 1;
        request.highPassHz = r.set->highPassHz;
        StageCall call = callFor(r, main, main, 0);
        kinds.filter->filter(call, request);
      } else {
        runSlotObject(r, object, kinds, main, main, 0);
      }
      r.appliedHighPass = r.set->highPassHz;
      break;
    case kWorkVoiceDetect: {
      // Cleared before the tests, so a missing, disabled or bypassed detector gives 0 instead of
      // the previous block's activity, which the first two multibands would otherwise read.
      r.chain->voiceActivity = 0.0f;
      if (!object || !stageField(object->enable) || r.bypass) break;
      StageCall call = callFor(r, main, main, 0);
      if (kinds.voice) {
        r.chain->voiceActivity = kinds.voice->detectVoice(call);
      } else {
        object->process(call);
      }
      break;
    }
    case kWorkKorb:
      // Each Korb takes three slots: offsets 0 to 2 give index 0, offsets 3 to 5 give index 1.
      runKorb(r, (step.slot - kSlotKorb0) / 3);
      break;
    case kWorkWena:
      runWena(r, step.slot - kSlotWena0);
      break;
    case kWorkWithReference:
      runWithReference(r, object, kinds.highs, 0, kNoLowPass);
      break;
    case kWorkAmBrilliance:
      runAmBrilliance(r, object, kinds.highs);
      break;
    case kWorkBandPair:
      runBandPair(r, step);
      break;
    case kWorkLegacyBassBoost:
      runLegacyBassBoost(r, object, kinds.highs);
      break;
    case kWorkBassExciter:
      runBassExciter(r, object, kinds);
      break;
    case kWorkBandBlock: {
      StageCall call = callFor(r, main, main, 0);
      if (kinds.bandHelper) {
        kinds.bandHelper->processBand(call, BandPlace::kAfterPhaseEq, r.st->bandBlockValue);
      } else {
        object->process(call);
      }
      break;
    }
    case kWorkTwinBoost:
      runTwinBoost(r, object);
      break;
    case kWorkAgcMultiband:
      runAgcMultiband(r, object);
      break;
    case kWorkTapPair:
      if (r.st->taps[step.slot]) {
        feedTap(r, step.slot, main, 0);
        feedTap(r, step.slot + 1, main, 1);
      }
      break;
  }
}

// Works that decide their own gating (hear positions, bypass, objects).
bool gatesItself(StepWork w) {
  // For these works runStep checks only the condition and, where needed, the object. They are
  // called even when disabled, cut by the hear position or bypassed, so their bodies must make
  // those tests themselves.
  return w == kWorkMultiband1 || w == kWorkMultiband2Series || w == kWorkReferenceClipper ||
         w == kWorkMpxPower || w == kWorkOutputPasses || w == kWorkEnd || w == kWorkKorb ||
         w == kWorkWena || w == kWorkVoiceDetect || w == kWorkDelossifier;
}

// Works whose buffer is not the main block.
bool onOwnBuffer(StepWork w) { return w == kWorkMic || w == kWorkMicMix; }

// Works whose body cannot start without a stage object. Voice detection is not among them, so its
// body still runs without a detector and clears the activity.
bool needsObject(StepWork w) {
  return w == kWorkRows || w == kWorkPairs || w == kWorkIldp || w == kWorkFmHiss || w == kWorkMic ||
         w == kWorkAgc || w == kWorkFinalClipper || w == kWorkHighPass || w == kWorkWithReference ||
         w == kWorkAmBrilliance || w == kWorkBandPair || w == kWorkLegacyBassBoost ||
         w == kWorkBassExciter || w == kWorkBandBlock || w == kWorkTwinBoost ||
         w == kWorkAgcMultiband || w == kWorkDeclip || w == kWorkSingleband;
}

// The stage pattern: waits, label, enable, hear gate, bypass, difference
// listening around the body, marks after.
void runStep(ChainRun& r, const ChainStep& step) {
  // These two returns skip the step's wait, label and mark as well. Past them, the wait and the
  // mark happen even when the stage itself does not run, so a disabled stage does not hold up a
  // thread that depends on its mark.
  if (r.chain->lowLatency && (step.flags & kStepNormalOnly)) return;
  if ((step.flags & kStepMic) && !r.micOn) return;
  BlockOrder& order = r.fw->blockOrder;
  if (step.waitBefore) order.waitStage(r.thread, step.waitBefore, step.waitBefore, 0);
  const bool cond = conditionHolds(r, step.cond);
  // Without kStepLabelIfCond the label is written even if the condition fails, and in both cases
  // before it is known whether the stage runs.
  if (step.label && (cond || !(step.flags & kStepLabelIfCond))) writeLabel(r, step.label);
  const bool tap = step.work == kWorkTap || step.work == kWorkTapPair;
  // A tap step's slot is an index into the taps, not the stage slots; looking it up as a stage
  // would fetch an unrelated object.
  ChainStage* object = tap ? nullptr : objectOf(r, step.slot);
  const StageKinds& kinds = kindsAt(r, tap ? kSlotNone : step.slot);
  bool run = cond && (!needsObject(step.work) || object);
  if (run && !gatesItself(step.work)) {
    // The settings hold a stage off until the settings side has prepared
    // it; taking its ready mark here is what makes the prepared buffers
    // visible to this thread.
    const bool prepared = !object || object->ready();
    // An own enable needs a prepared object and counts as 0 without one. Other switches come from
    // the chain's settings and are held at 0 while an object exists but is not ready; kEnAlways
    // alone ignores readiness. A step without an object counts as prepared.
    const uint8_t enable =
        step.enable == kEnableOwn
            ? (object && prepared ? stageField(object->enable) : uint8_t{0})
            : (prepared || step.enable == kEnAlways ? r.set->enables[step.enable] : uint8_t{0});
    // Under global bypass only steps flagged kStepKeep go on.
    run = enable && !hearCuts(r, step.hear) && (!r.bypass || (step.flags & kStepKeep));
  }
  if (run) {
    float* rows = onOwnBuffer(step.work) ? r.b->mic : r.b->main;
    // Once a difference is begun, one of the two end calls below must follow, so all of them hang
    // on this one value.
    const bool diff = (step.flags & (kStepDiff | kStepDiffScaled)) && object && rows;
    if (diff) beginDiffListen(r.chain->differenceBlock, rows, stageField(object->difference));
    runStepWork(r, step, object, kinds);
    if (diff && (step.flags & kStepDiffScaled)) {
      // makeupGain is read after the body, so a value the stage sets during this block is the one
      // used.
      endDiffListenScaled(r.chain->differenceBlock, rows, object->makeupGain);
    } else if (diff) {
      endDiffListen(r.chain->differenceBlock, rows);
    }
  }
  if (step.markAfter) {
    if (step.flags & kStepSignalAfter) {
      order.signalStage(r.thread, step.markAfter, 0);
    } else {
      order.waitStage(r.thread, step.markAfter, step.markAfter, 0);
    }
  }
}

ChainRun startRun(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                  const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  ChainRun r{};
  r.fw = &fw;
  r.st = &stages;
  r.chain = &chain;
  r.thread = thread;
  r.g = &g;
  r.b = &block;
  // A count of 0 becomes 1 and a count of 6 becomes 2; the frame size is likewise held to kRow
  // samples, so loops over r.n stay inside a row.
  r.channels = std::clamp(channels, 1, 2);
  r.n = std::clamp(g.size, 0, int32_t{kRow});
  // A pointer to the chain's settings, not a copy, so they must not change while the block runs.
  r.set = &chain.settings;
  r.bypass = chain.settings.controls.globalBypass;
  r.hearOn = chain.settings.controls.hearButtons;
  r.hearPoint = stages.hearPoint;
  r.micOn = r.set->enables[kEnMicChain];
  r.inputDiff = r.set->lowpassDiff || r.set->highpassDiff;
  return r;
}

}  // namespace
}  // namespace chain_run

using chain_run::ChainRun;
using chain_run::planLowpass;
using chain_run::planOutputs;
using chain_run::planReference;
using chain_run::runStep;
using chain_run::startRun;

void processFrontEnd(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                     const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  ChainRun r = startRun(fw, stages, chain, thread, g, channels, block);
  // The release store lets a thread that loads the pointer with acquire also see the hole filler's
  // contents as they were before this point.
  stages.publishedHoleFiller.store(chain.local[kLocalHoleFiller], std::memory_order_release);
  for (int32_t k = 0; k < kFrontEndStepCount; ++k) runStep(r, kFrontEndSteps[k]);
}

void processMainChain(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                      const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  ChainRun r = startRun(fw, stages, chain, thread, g, channels, block);
  if (block.flagD) *block.flagD = 0;
  // The order is fixed: planLowpass needs the pass count, planReference needs the cut-off, and the
  // steps need all three plans.
  planOutputs(r);
  planLowpass(r);
  // The claim can come back empty, which is why the bodies that work on pairs test r.interleave
  // first.
  r.interleave = claim_ss(chain.pool);
  planReference(r);
  const BlockControls& k = chain.settings.controls;
  r.combine = k.multiband1On && k.multiband2On && k.combineOn;
  r.parallel = k.parallelOn && k.multiband1On && k.multiband2On;
  for (int32_t s = 0; s < kMainStepCount; ++s) runStep(r, kMainSteps[s]);
  // Buffers a step kept because it was cut short go back here.
  for (float** held : {&r.agcOut, &r.reference, &r.interleave}) {
    // A step that has already returned one of these buffers must leave its pointer null, or the
    // buffer would go back to the pool twice.
    if (*held) release_ss(chain.pool, held);
  }
}

void runChainBlock(FrameWork& fw, ChainStages& stages, ProcessingChain& chain, int32_t thread,
                   const FrameGeometry& g, int32_t channels, ChainBlock& block) {
  // The front end has to finish first, as the main steps carry on with the same block and with the
  // state it left in the chain.
  processFrontEnd(fw, stages, chain, thread, g, channels, block);
  processMainChain(fw, stages, chain, thread, g, channels, block);
}

}  // namespace quillon
