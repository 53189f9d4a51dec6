// An example family-A configuration.
#pragma once

#include <cmath>

#include "dynamics/kernels_a/kernel_a_context.h"

namespace quillon {

// A plausible family-A configuration at full rate (rate shift 0, 48 kHz),
// for the tests and the benchmark.
inline KernelAConstants kernelAExampleConstants(const float* gainTable, int hopIndex) {
  // Value initialisation zeroes any field that is not set below.
  KernelAConstants k{};
  k.threshold = 2000.0f;
  k.bandWeight = 2.0f;
  k.attackCoef = 0.02f;
  k.sampleDuration = 1.0f / 48000.0f;
  k.speedScale = 0.002f;
  k.rampStep = 0.001f;
  k.riseLimit = 0.0002f;
  k.riseRate = 0.001f;
  k.quietStep = 0.0005f;
  k.riseCeiling = 0.8f;
  k.gainTableScale = 2047.0f;
  k.releaseSpeed = 0.5f;
  k.denseExcess = 1.0f;
  k.denseTarget = 5.5f;
  k.gateDepth = 0.5f;
  k.gateFreeze = 0.05f;
  k.gateSlow = 0.5f;
  k.gateMixRise = 0.001f;
  k.gateMixStart = 0.0f;
  // The two gate ends must differ, because deriveKernelA divides by their distance: 1 / (0.2 -
  // 0.02) is about 5.56. The same holds for gateFreeze and gateSlow, and for dropLevelEnd and
  // dropLevelStart.
  k.inputGateLow = 0.02f;
  k.inputGateHigh = 0.2f;
  k.dropLevelEnd = 0.05f;
  k.dropLevelStart = 0.1f;
  k.dropSpeedup = 2.0f;
  k.dropLinkLevel = 1.0f;
  k.dropLinkScale = 1.0f;
  k.gainFloor = 0.01f;
  k.peakLimitLevel = 1.5f;
  k.peakLimitAttackFactor = 3.0f;
  k.squaring = 0.5f;
  k.exponentialRelease = 0.3f;
  k.detectSpeed = 0.01f;
  k.transitionRise = 0.0000015625f;
  // The divisor comes to 48000, so rate is about 5.333 and the first coefficient 0.0008 * 5.333 /
  // 16, about 0.000267. Each further lane has half the coefficient of the one before and so
  // averages over twice the time.
  const float rate = 256000.0f / (2.0f * 0.5f * 48000.0f);
  const float scales[4] = {0.0008f, 0.0004f, 0.0002f, 0.0001f};
  for (int j = 0; j < 4; ++j) k.transitionCoef[j] = scales[j] * rate / 16.0f;
  k.gainPeakDecay = 0.98411965f;
  k.blockMinRise = 1.001f;
  k.blockMinAverageCoef = 0.01f;
  k.densityPeakDecay = 0.9999f;
  k.densityAverageCoef = 0.00003f;
  k.windowCentre = 0.3f;
  // The 0.3 repeats windowCentre, so the two change together. The result is about 0.3795, computed
  // in double and narrowed once.
  k.windowCentreCut = static_cast<float>(0.8485281856632771 * std::sqrt(0.5 - 0.3));
  k.gapBoost = 0.5f;
  k.gateEscape = 0.5f;
  k.rateShift = 0;
  k.rateFactor = 1;
  k.hopIndex = hopIndex;
  // Borrowed, not copied: the table must outlive the constants and hold 2049 floats, since
  // finishKernelASample reads entry j + 1 with j up to 2047.
  k.gainTable = gainTable;
  return k;
}

}  // namespace quillon
