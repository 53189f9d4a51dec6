#pragma once

// The words the gain kernels keep per channel of a MultibandGain, and the
// words the block's selection derives once before either channel runs.

#include <cstdint>

namespace quillon {

// Running state of one channel, carried from frame to frame at the hop
// point. Every member reads and writes the same words, so a channel may
// change member between frames without conversion.
struct KernelChannelWords {
  float slowGain = 1.0f;        // the band gain
  float fastGain = 1.0f;        // the fast follower's gain
  float fastGainPrev = 1.0f;    // the fast gain the previous call started from
  float slowRamp = 1.0f;        // release ramp of the band gain since its last attack, 0..1
  float fastRamp = 1.0f;        // the same for the fast follower
  float slowReleaseSum = 0.0f;  // release made since the last attack
  float fastReleaseSum = 0.0f;
  float burstHold = 0.0f;      // held burst depth of the fast follower, 0..1
  float reportGain = 1.0f;     // band gain at the hop point (meters)
  float committedGain = 1.0f;  // applied gain at the hop point (meters)
};

// Values both channels read while their members run; written by
// MultibandGain::prepareKernels before the channel jobs.
struct KernelBlockWords {
  float slowDrift = 0.0f;       // per-sample rise of the band gain (continuous release)
  float fastDrift = 0.0f;       // the same for the fast follower
  float dynamicSpeed = 1.0f;    // weight of the table-driven release step
  float dynamicToUnity = 0.0f;  // 0: release ratio toward the target, 1: toward unity gain
};

}  // namespace quillon
