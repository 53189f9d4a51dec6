#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

// Per-call constants of a member with switches s, from the engine, its live
// settings and the call; the gain row is the frame's.
void loadKernelBEParams(const KernelCall& call, const KernelBESwitches& s, KernelBEParams& p) {
  const DynamicsEngine* e = call.engine;
  const int pb = call.paramBand;
  const int pbc = bandChannelIndex(pb, call.ch);  // per band and channel block values
  const bool power = isPowerGroup(s.group);
  // A member specialised for unit scale does not read it.
  const float b = s.unitScale ? 1.0f : call.scale;
  p.gainTable = e->adaptiveGainTable;
  p.gainTableFb = e->adaptiveGainTableFb;
  p.gainQuads = e->gainQuadsReady ? e->adaptiveGainQuads : nullptr;
  p.logTable = e->bandLogTable[pb];
  p.releasePowerRow = e->releasePowerTable[pb];
  p.levelFloor = e->bandLevelFloor[pb];
  p.levelFloor2 = e->bandLevelFloor2[pb];
  p.levelParam = e->bandLevelParam[pb];
  p.weight = e->bandWeight[pb];
  p.weightInverse = e->bandWeightInverse[pb];
  p.cap = e->settings->legacyWindowLevel ? 1.0f : e->bandWeight[pb];
  p.attackRate = e->bandSettle[pbc] * e->attackStep[pb];
  p.releaseFactor = s.unitScale ? e->releaseStep[pb] * e->bandSpeedScale[pb]
                                : (b * e->releaseStep[pb]) * e->bandSpeedScale[pb];
  p.releaseStepScaled = s.unitScale ? e->releaseStep[pb] : b * e->releaseStep[pb];
  p.releaseStepInverse = 1.0f / p.releaseStepScaled;
  p.attackDecay = e->attackDecay[pb];
  p.releaseDecay = e->releaseDecay[pb];
  p.expReleaseLevel = e->expReleaseLevel[pb];
  p.linearReleaseShare = e->linearReleaseShare;
  p.feedbackAmount = e->feedbackAmount;
  p.limitLevel = e->limitLevel;
  p.relativeReleaseDistance = e->settings->relativeReleaseDistance;
  p.gatedReleaseCoef = e->gatedReleaseCoef[pb];
  p.gateThreshold = e->gateStopLevel;
  p.gateSlope = e->gateRangeInverse;
  p.adaptiveRiseOn = e->adaptiveRiseOn != 0;
  p.adaptiveRise = e->adaptiveRise;
  p.adaptiveRate = e->adaptiveRate;
  p.adaptiveDecay = e->adaptiveDecay;
  p.adaptiveLevelStep = e->adaptiveLevelStep[pb];
  p.peakBlendA = e->peakBlendA;
  p.peakBlendB = e->peakBlendB;
  p.attackStartFactor = e->attackStartFactor;
  p.releaseOnset = e->gateHoldA[pbc];
  p.kernelOptions = e->kernelOptions;
  p.compensatedRelease = e->compensatedRelease[pb];
  p.crestAllowance = e->attackSlowdownFactor;
  p.powerReleaseBoost = e->releaseCompensationFactor;
  p.releaseLimit = e->releaseSpeedFactor * e->gateReleaseFactor[pbc];
  p.releaseLimitRise = e->gateHoldB[pbc];
  p.releaseOilEffect = e->releaseOil;
  p.releaseOilRise = power ? e->releaseOilRateSq : e->releaseOilRate;
  p.attackLimit = e->attackStepInverse[pb] * e->attackSpeedFactor;
  p.attackOilEffect = e->attackOil;
  p.attackOilRise = power ? e->attackOilRateSq : e->attackOilRate;
  // Step-table floor: the band's own in group S and at unit scale in group
  // Q; the table's lowest entry for any other scale in group Q.
  p.logFloor = s.group == kGroupQ && !(b == 1.0f) ? e->bandLogTable[pb][0] : e->releaseRatio[pb];
  p.relativeReleaseStep = e->relativeReleaseStep[pb];
  p.windowHalfLifeFactor = e->windowHalfLifeFactor;
  p.windowRiseFactor = e->windowRiseFactor;
  p.windowFallFactor = e->windowFallFactor;
  p.detector = call.in + call.ch * kChannelStride;
  p.gainIn = call.gainIn;
  p.stepWeight = e->gainCurve;
  p.out = nullptr;  // the frame writes the gains
}

namespace {

// A call with the member that runs it: the frame hands the call it was given
// to the law's constructor, which finds the member's switches and law here.
struct KernelBECall : KernelCall {
  const KernelBESwitches* switches;
  KernelBERunFn run;
};

// The law of one member inside the kernel frame.
class KernelBELaw {
 public:
  KernelBELaw(const KernelCall& call, BandState& state, float& level)
      : call_(static_cast<const KernelBECall&>(call)), words_(state.words()), level_(level) {
    loadKernelBEParams(call_, *call_.switches, p_);
  }

  void run(float* out, int from, int to) { call_.run(p_, words_, level_, out, from, to); }

  // Gate factor (gated members) times the gain input before the hop.
  float hopGain(int hopIndex) {
    float g = hopGainInput(call_, hopIndex);
    if (call_.switches->directForm) return g;
    return kernel_be_detail::gateFactor(p_, words_[band_word::gateLevel]) * g;
  }

 private:
  const KernelBECall& call_;
  KernelBEParams p_;
  float* words_;
  float& level_;
};

}  // namespace

void runKernelBE(const KernelCall& call, const KernelBESwitches& s, KernelBERunFn run) {
  runKernelFrame<KernelBELaw>(KernelBECall{call, &s, run});
}

}  // namespace quillon
