/*
 * Carries one kernel call between the engine and a family-A member. The settings of band 0 are
 * copied into a constants struct, the carried channel state into a local, and the buffers and band
 * records are passed as pointers. After the run the channel state is written back, and the meters
 * move only when the run returns true.
 */
#include "dynamics/kernels_a/kernel_a_entry.h"

#include "dynamics/engine.h"

namespace quillon {

namespace {

// Built afresh for each call, so a changed engine setting takes effect at the next call. Band
// arrays are read at index 0, and dropLinkLevel is the one value that depends on ch.
KernelAConstants constantsOf(const DynamicsEngine& e, int ch) {
  KernelAConstants k;
  // Reciprocal and product each round, so the result can differ in the last bit from a single
  // division of floor by weight. Keep the order where results must match bit for bit.
  k.threshold = (1.0f / e.bandWeight[0]) * e.bandLevelFloor[0];  // reciprocal first
  k.bandWeight = e.bandWeight[0];
  k.attackCoef = e.bandSettleInit[0];
  // One kernel step spans rateFactor full-rate samples: a factor of 2 at 48 kHz gives 1/24000 s.
  // The cast keeps the division in floating point.
  k.sampleDuration = static_cast<float>(e.rateFactor) / e.sampleRate;
  k.speedScale = e.bandSpeedScale[0];
  k.rampStep = e.bandHoldInit2[0];
  k.riseLimit = e.adaptiveRise;
  k.riseRate = e.adaptiveRate;
  k.quietStep = e.adaptiveDecay;
  k.riseCeiling = e.riseCeiling;
  k.gainTableScale = e.gainTableScale;
  k.releaseSpeed = e.adaptiveReleaseSpeed;
  k.denseExcess = e.denseExcess;
  k.denseTarget = e.denseTarget;
  k.gateDepth = e.adaptiveGateDepth;
  k.gateFreeze = e.dynamicGateFreeze;
  k.gateSlow = e.dynamicGateSlow;
  k.gateMixRise = e.gateMixRise;
  k.gateMixStart = e.gateMixStart;
  k.inputGateLow = e.inputGateLow;
  k.inputGateHigh = e.inputGateHigh;
  k.dropLevelEnd = e.dropLevelEnd;
  k.dropLevelStart = e.dropLevelStart;
  k.dropSpeedup = e.dropSpeedupFactor;
  k.dropLinkLevel = e.dropLinkLevel[ch];
  k.dropLinkScale = e.dropLinkScale;
  k.gainFloor = e.gainFloor;
  k.peakLimitLevel = e.peakLimitLevel;
  k.peakLimitAttackFactor = e.peakLimitAttackFactor;
  k.squaring = e.adaptiveSquaring;
  k.exponentialRelease = e.exponentialRelease;
  k.detectSpeed = e.detectSpeed;
  k.transitionRise = e.transitionRise;
  for (int j = 0; j < 4; ++j) k.transitionCoef[j] = e.transitionCoef[j];
  k.gainPeakDecay = e.gainPeakDecay;
  k.blockMinRise = e.blockMinRise;
  k.blockMinAverageCoef = e.blockMinAverageCoef;
  k.densityPeakDecay = e.densityPeakDecay;
  k.densityAverageCoef = e.densityAverageCoef;
  k.windowCentre = e.windowCentre;
  k.windowCentreCut = e.windowCentreCut;
  k.gapBoost = e.settings->adaptiveGapBoost;
  k.gateEscape = e.settings->adaptiveGateEscape;
  k.rateShift = e.rateShift;
  k.rateFactor = e.rateFactor;
  k.hopIndex = e.hopIndex;
  k.gainTable = e.adaptiveGainTable;
  return k;
}

// The meters of a live save; each start-anew byte is cleared after its use.
void updateMeters(DynamicsEngine& e, int ch, const KernelAHopReport& r) {
  // Relaxed order keeps each meter whole but does not order them against each other, so a reader
  // may see values of two different calls side by side.
  constexpr auto relaxed = std::memory_order_relaxed;
  e.adaptiveDropFactor[ch].store(r.dropLevel, relaxed);
  // The exchange reads and clears the flag in one step, so a request that arrives later stays set
  // for the next call. The hold restarts from 1 because it tracks a minimum: after a restart,
  // factors 0.6 and then 0.8 leave 0.6.
  const float a3 = e.holdA3Fresh[ch].exchange(0, relaxed) ? 1.0f : e.holdA3[ch].load(relaxed);
  e.holdA3[ch].store(minSelect(r.releaseFactor, a3), relaxed);
  // One flag restarts both maxima. The restart takes this call's values, floored at 0, instead of
  // comparing them with the old ones.
  if (e.gateStateReset[ch].exchange(0, relaxed)) {
    e.gateState[ch].store(maxSelect(r.dropLevel, 0.0f), relaxed);
    e.gateStateCopy[ch].store(maxSelect(r.dropLink, 0.0f), relaxed);
  } else {
    e.gateState[ch].store(maxSelect(e.gateState[ch].load(relaxed), r.dropLevel), relaxed);
    e.gateStateCopy[ch].store(maxSelect(e.gateStateCopy[ch].load(relaxed), r.dropLink), relaxed);
  }
  const float b1 = e.holdBFresh[ch].exchange(0, relaxed) ? 1.0f : e.holdB1[ch].load(relaxed);
  const float holdB1 = minSelect(b1, r.headroomOpen);
  e.holdB1[ch].store(holdB1, relaxed);
  // Not a hold of its own: it is rebuilt from this call's gateEscape, with the held holdB1 as its
  // lower bound.
  e.holdB2[ch].store(maxSelect(r.gateEscape, holdB1), relaxed);
  // A maximum hold, so it restarts from 0 where the minimum holds restart from 1.
  const float c = e.holdCFresh[ch].exchange(0, relaxed) ? 0.0f : e.holdC[ch].load(relaxed);
  e.holdC[ch].store(maxSelect(r.countShare, c), relaxed);
}

}  // namespace

void runKernelAOnEngine(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                        int start, int end, KernelARun run) {
  DynamicsEngine& e = *engine;
  const int k = bandChannelIndex(0, ch);
  const KernelAConstants constants = constantsOf(e, ch);
  // Filled by position, so this order must follow the fields of KernelAChannelState. The copy back
  // below has to name the same four.
  KernelAChannelState channel{e.adaptiveBlockCount[ch], e.adaptiveBlockMin[ch],
                              e.densityAttackBoost[ch], e.densityWindowScale[ch]};
  // Without a peak detector buffer the peak detector is the detector itself.
  const float* detector = in + ch * kChannelStride;
  const float* peak = e.detector2 != nullptr ? e.detector2 + ch * kChannelStride : detector;
  // The first record pointer depends on the full-rate start: 0 selects bandState, any later start
  // bandStateRestart. A hop run as [0, 256) and then [256, 512) therefore passes a different
  // record first in each part.
  const KernelAIo io{detector,
                     peak,
                     gainIn,
                     e.gainCurve,
                     e.bandGain[0] + ch * kChannelStride,
                     start == 0 ? &e.bandState[k] : &e.bandStateRestart[k],
                     &e.bandState[k],
                     &e.bandStateRestart[k]};
  KernelAHopReport report{};
  // Both bounds round down alike, so adjoining ranges still meet: with a shift of 1, [0, 65) and
  // [65, 128) become [0, 32) and [32, 64).
  const bool live = run(constants, channel, io, start >> e.rateShift, end >> e.rateShift, report);
  // Written back whether or not the run was live, unlike the meters.
  e.adaptiveBlockCount[ch] = channel.blockCount;
  e.adaptiveBlockMin[ch] = channel.blockMin;
  e.densityAttackBoost[ch] = channel.densityAttackBoost;
  e.densityWindowScale[ch] = channel.densityWindowScale;
  if (live) updateMeters(e, ch, report);
  e.ceilingRatio[ch] = 1.0f;
}

}  // namespace quillon
