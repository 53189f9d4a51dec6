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

namespace quillon {

inline constexpr int32_t kExpanderGroups = 544;

// Settings of the expander boost kernel (member 001), with the expander
// variant's creation values.
struct ExpanderSettings {
  float dynamicsDetection = 0.0f;
  float multiplier = 1.0f;
  uint8_t punchOn = 1;
  float punchMultiply = 1.0f;
  float punchSubtract = 0.5f;
  float punchRiseTime = 0.0166f;  // s
  float punchSpreadTime = 2.0f;   // multiple of the rise time
  float smoothLeft = 1.0f;        // dB per ms the boost may rise
  float smoothRight = 0.05f;      // dB per ms the boost may fall
  float newMul = 0.4f;
  float newSub = 0.1f;
  float newMax = 1.0f;
  float followSpeed = 0.00001f;
  float bigSpikeRemoval = 1.0f;
};

// The expander's words of one channel, kept at the hop point (the two slow
// levels continue from the frame's end).
struct ExpanderWords {
  float runningGroupPeak = 0.0f;
  float spikeSpreadValue = 0.0f, spikeSpreadStep = 0.0f;
  float punchSpreadValue = 0.0f, punchSpreadStep = 0.0f;
  float followLevel = 1.0f;
  float slowRiseLevel = 1.0f, slowFallLevel = 1.0f;
  float lastBoost = 1.0f, gatedBoost = 1.0f;
  float releaseHold = 0.0f;
  float detectionWeight = 1.0f;  // meters
};

// The expander's arrays: per channel one value per group of 8 samples, and
// the fade ramps both channels read (built before the channel jobs).
struct ExpanderState {
  ExpanderWords words[2];
  float groupPeak[2][kExpanderGroups] = {};
  float previousGroupPeak[2][kExpanderGroups] = {};
  float punchCurve[2][kExpanderGroups] = {};
  float spikeSpread[2][kExpanderGroups] = {};
  float boostCurve[2][kExpanderGroups] = {};
  int32_t levelHistogram[2][512] = {};
  float overlapFade[kExpanderGroups] = {};
  float delayedOverlapFade[kExpanderGroups] = {};
  int32_t fadeFrameLength = -1, fadeRiseLength = -1, fadeOverlapLength = -1;
};

}  // namespace quillon
