/*
 * Sets up and resets the state of one compressor, and wraps one such state in a chain stage that
 * runs it in place. Construction zeroes the tables and then goes through the same reset used
 * later, so the control defaults stand in one place. The owner stage lays its own configuration
 * over those defaults, copies the bound settings into the state before every run and hands the
 * frame to runCompressorStage. Separate channel rows are interleaved in a scratch buffer first and
 * split again afterwards.
 */
#include "blocks/compressor/history_block.h"

#include <algorithm>
#include <cstring>

#include "dsp/fft_block.h"
#include "dsp/scratch.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// T is deduced from both arguments, so the value must have exactly the element type: that is why
// calls below write uint8_t{1} and cast nullptr.
template <typename T, size_t N>
void fillAll(T (&a)[N], T v) {
  std::fill(a, a + N, v);
}

template <size_t N>
void fillPairs(float (&a)[N][2], float v) {
  for (auto& p : a) p[0] = p[1] = v;
}

}  // namespace

HistoryBlock::HistoryBlock() {
  // The base keeps its defaults; a compressor state delays nothing.
  workLength = 0;
  // All rows are zeroed here because reset passes over kRowOutputTarget and kRowTargetRaised,
  // which would otherwise start undefined.
  std::memset(rows, 0, sizeof rows);
  std::memset(peakRatio, 0, sizeof peakRatio);
  std::memset(targetGainRow, 0, sizeof targetGainRow);
  std::memset(coupledGainLimit, 0, sizeof coupledGainLimit);
  std::memset(subEnergy, 0, sizeof subEnergy);
  std::memset(kernelEnergy, 0, sizeof kernelEnergy);
  std::memset(maxIncrements, 0, sizeof maxIncrements);
  std::memset(limitIncrements, 0, sizeof limitIncrements);
  std::memset(levelRing, 0, sizeof levelRing);
  std::memset(accumulator, 0, sizeof accumulator);
  std::memset(fade, 0, sizeof fade);
  std::memset(levelHistory, 0, sizeof levelHistory);
  fillAll(maxAppliedGain, 0.0f);
  fillAll(peakOvershoot, 0.0f);
  fillAll(secondaryMix, 0.0f);
  fillAll(secondaryEventWeight, 0.0f);
  fillAll(creepingCeiling, 0.0f);
  fillAll(effectiveTarget, 0.0f);
  fillAll(normalisers, 1.0f);
  fillAll(coupledRows, static_cast<const PairRow*>(nullptr));
  levelRingIndex = 0;
  longOverlap = 0;
  fadeKey = -1;
  normaliserKey[0] = normaliserKey[1] = -1;
  overlap = advance = 0;
  Wc = Wo = Wq = Wr = nullptr;
  gainScale = gainCeiling = 1.0f;
  riseStep = fallStep = 0.0f;
  overlapBalance = 0.0f;
  holdBandRatio = 1.0f;
  stereoReduction = 1.0f;
  // Comes after the fills above because it replaces some of them, for example secondaryMix, which
  // ends at 1. meanRatio and lastApplied are set after it, and a later reset leaves both as they
  // are.
  HistoryBlock::reset();
  fillAll(meanRatio, 1.0f);
  fillAll(lastApplied, 1.0f);
}

void HistoryBlock::reset() {
  ProcessingBlock::reset();
  fillAll(targetLevel, 32767.0f);
  riseSpeed = 0.00015f;
  fallSpeed = 0.015f;
  fillAll(ownerValues, 1.0f);
  holdBandDb = 0.0f;
  fillAll(peakFactor, 2.0f);
  fillAll(mainGain, 1.0f);
  fillAll(secondaryGain, 1.0f);
  fillAll(outputGain, 1.0f);
  // Rows 3 and 9 (the output target and its raised form) survive a reset.
  for (int32_t r = 0; r < kRows; ++r) {
    if (r == kRowOutputTarget || r == kRowTargetRaised) continue;
    fillPairs(rows[r], 0.0f);
  }
  floorMode = ceilingMode = multiplierOn = 0;
  multiplier = 100.0f;
  multiplierBlend = 0.0f;
  fillAll(minGainFirst, 1.0f);
  fillAll(minGainReset, 1.0f);
  fullRiseLevel = 0.0f;
  riseSpeedMul = 1.0f;
  levelSpeedFactor = 1.0f;
  secondaryOn = 0;
  secondaryRatioStart = 1.75f;
  secondaryRatioSpan = 0.75f;
  fillAll(unity, 1.0f);
  // Drops the pointers into another state's table together with couplingOn below, so an owner has
  // to set the rows again before it turns coupling back on.
  fillAll(coupledRows, static_cast<const PairRow*>(nullptr));
  fillPairs(coupledGainLimit, 1.0f);
  couplingFactor = 1.0f;
  stereoIndependence = 1.0f;
  couplingOn = 0;
  softCurve = 1;
  shortBlockPeakLimit = 0;
  fillAll(minPeakLimit, 0.0f);
  kernelCalls = 0;
  deepMode = 0;
  riseAcceleration = 0.0f;
  stereoPeakLink = compositePowerCapped = compositePower = creepingCeilingOn = 0;
  altRiseLaw = 0;
  kernelBlockLength = 16384;
  detectionLink = 0;
  linkFloorFactor = 0.1f;
  linkFloorMax = 1;
  std::memset(accumulator, 0, sizeof accumulator);
  fillAll(riseProgress, 1.0f);
  fillAll(lastLevels, 0.0f);
  fillAll(riseBoost, 2.0f);
  fillAll(boostCountdown, 0);
  fillAll(secondaryMix, 1.0f);
  fillAll(secondaryEventWeight, 0.0f);
  fillAll(creepingCeiling, 1.0f);
  fillAll(firstCall, uint8_t{1});
  fillAll(outputPair, 1.0f);
}

HistoryOwnerBlock::HistoryOwnerBlock() : state_(new HistoryBlock()) { configure(); }

HistoryOwnerBlock::~HistoryOwnerBlock() {
  HistoryBlock* s = state_;
  state_ = nullptr;
  delete s;
}

// Must follow the state's reset, which leaves softCurve at 1 and deepMode at 0, the opposite of
// what this stage runs with. The other two values equal the reset defaults.
void HistoryOwnerBlock::configure() {
  HistoryBlock& s = *state_;
  s.fullRiseLevel = 0.0f;
  s.stereoIndependence = 1.0f;
  s.softCurve = 0;
  s.deepMode = 1;
}

void HistoryOwnerBlock::reset() {
  state_->reset();
  configure();
}

void HistoryOwnerBlock::copySettings() {
  if (!record_) return;
  const ProcessingSettings& r = *record_;
  HistoryBlock& s = *state_;
  s.riseSpeed = loadSetting(r.PARAM_singlebandFinalAgc_compr_upspeed);
  s.fallSpeed = loadSetting(r.PARAM_singlebandFinalAgc_compr_downspeed);
  const float target = loadSetting(r.PARAM_Singleband_AgcStyle_target_level);
  const float peaks = loadSetting(r.PARAM_Singleband_AgcStyle_remove_remaining_peaks_above);
  s.targetLevel[0] = s.targetLevel[1] = target;
  s.peakFactor[0] = s.peakFactor[1] = peaks;
}

void HistoryOwnerBlock::runPairs(const FftWorkspace* workspace, const FrameGeometry* geometry,
                                 float* pairs, int32_t n) {
  copySettings();
  // Detector, source and output are one buffer, which is allowed only while n is at most
  // kernelBlockLength; reset sets that to 16384, above the 4,096-pair maximum.
  runCompressorStage(state_, workspace, geometry, 0.0f, pairs, pairs, pairs, n, 0);
}

void HistoryOwnerBlock::process(StageCall& call) {
  if (call.pairs) {
    if (call.out != call.in) std::memcpy(call.out, call.in, sizeof(float) * 2 * call.n);
    runPairs(call.workspace, call.geometry, call.out, call.n);
    return;
  }
  ScratchClaim claim(call.pool);
  float* pairs = claim.get();
  if (!pairs || call.n > HistoryBlock::kMaxPairs) return ChainStage::process(call);
  const float* l = call.in;
  // A mono frame feeds its single row into both slots, so a sample of 0.5 becomes the pair (0.5,
  // 0.5); only the first slot is copied back.
  const float* r = call.channels > 1 ? call.in + kChannelRowStride : call.in;
  for (int32_t i = 0; i < call.n; ++i) {
    pairs[2 * i] = l[i];
    pairs[2 * i + 1] = r[i];
  }
  runPairs(call.workspace, call.geometry, pairs, call.n);
  float* ol = call.out;
  float* orr = call.out + kChannelRowStride;
  for (int32_t i = 0; i < call.n; ++i) {
    ol[i] = pairs[2 * i];
    if (call.channels > 1) orr[i] = pairs[2 * i + 1];
  }
}

}  // namespace quillon
