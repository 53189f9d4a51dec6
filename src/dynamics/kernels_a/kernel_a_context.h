// Family-A gain computer: what one call reads and writes, gathered once per
// call so that the sample loop touches only locals. The engine entry
// (kernel_a_entry.cpp) fills it from the engine; tests fill it directly.
#pragma once

#include <cstdint>

#include "dynamics/band_state.h"

namespace quillon {

// Per-call constants (engine coefficients and what derives from them).
struct KernelAConstants {
  float threshold;       // T = level floor / band weight
  float bandWeight;      // bw, width of the window
  float attackCoef;      // a0
  float sampleDuration;  // dt, seconds per processing-rate sample
  float speedScale;      // band speed scale of the attack and release steps
  float rampStep;        // step of the release ramp
  float riseLimit;       // largest relative rise step of a level
  float riseRate;        // rise speed
  float quietStep;       // step of the quiet ramp
  float riseCeiling;     // level the rise steps pull towards
  float gainTableScale;  // curve positions per unit of position x bw
  float releaseSpeed;    // release speed-up for dynamic material
  float denseExcess;     // limit of the attack depth
  float denseTarget;     // target of the attack-depth measure
  float gateDepth;       // gate depth of the occupancy measure
  float gateFreeze;      // dynamic gate ramp, low end
  float gateSlow;        // dynamic gate ramp, high end
  float gateMixRise;     // rise of the gate mix per release sample
  float gateMixStart;    // gate mix after an attack
  float inputGateLow;    // input gate ramp, low end (relative to T)
  float inputGateHigh;   // input gate ramp, high end
  float dropLevelEnd;    // drop protection ramp, low end
  float dropLevelStart;  // drop protection ramp, high end
  float dropSpeedup;     // speed factor during a drop
  float dropLinkLevel;   // multiband link of the drop level (this channel)
  float dropLinkScale;   // multiband link scale
  float gainFloor;       // lowest gain of the levels and of the target
  float peakLimitLevel;  // peak-limit threshold of the gain ratio
  float peakLimitAttackFactor;
  float squaring;            // blend of the two power measures
  float exponentialRelease;  // share of the additive part of a release step
  float detectSpeed;         // kappa, coefficient of the level estimates
  float transitionRise;      // rise of the similarity per sample
  float transitionCoef[4];   // the four time scales, fastest first
  float gainPeakDecay;
  float blockMinRise;
  float blockMinAverageCoef;
  float densityPeakDecay;
  float densityAverageCoef;
  float windowCentre;
  float windowCentreCut;
  float gapBoost;    // pull of the window level towards the slow level
  float gateEscape;  // escape weight of the fast level's share
  int32_t rateShift;
  int32_t rateFactor;
  int32_t hopIndex;
  const float* gainTable;  // output curve, kGainTableSize entries
};

// Kernel state of a channel that is carried from call to call outside the
// band records.
struct KernelAChannelState {
  int32_t blockCount;
  float blockMin;
  float densityAttackBoost;
  float densityWindowScale;
};

// Values that the live save hands to the channel's meters: those of the
// last sample before the hop index.
struct KernelAHopReport {
  float dropLevel;      // l, drop protection level
  float releaseFactor;  // f
  float dropLink;       // L, linked drop level
  float headroomOpen;   // min(1, W / (level headroom x gate depth))
  float gateEscape;     // (1 - gate occupancy) x gate escape
  float countShare;     // peak-limit count / hop index; 0 without the count
};

// The buffers of one call, already offset to the channel.
struct KernelAIo {
  const float* detector;         // x, processing rate
  const float* peak;             // detector2 (read only by tiers that use it)
  const float* gainIn;           // full rate, indexed i << rateShift
  const float* gainCurve;        // c, processing rate
  float* gainOut;                // band 0 gain of the channel
  const BandState* startRecord;  // record the call starts from
  BandState* liveRecord;         // live bank record
  BandState* restartRecord;      // restart bank record
};

}  // namespace quillon
