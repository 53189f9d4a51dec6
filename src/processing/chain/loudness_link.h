#pragma once

#include <cstdint>

namespace quillon {

// The controller's side of the link (fm/loudness_controller.h).
struct LoudnessLinkGains;

// Settings of the BS.412 controller that the multiband loudness link reads,
// with the derived drive and multiband threshold of the settings update.
struct LoudnessLinkSettings {
  uint8_t useMultiband = 0;          // "B412uMB"
  float maxAttenuation = 1.0f;       // "B41212CA"
  float releaseRate = 1.0f;          // "B41212CR", a factor per second
  float boostSensitivity = 1.0f;     // "B41212MS"
  float maxThresholdBoost = 1.0f;    // "B41212MB"
  float maxAttenuationBoost = 1.0f;  // "B4121AMB"
  float drive = 1.0f;                // the active input amplification, linear
  float threshold = 1.0f;            // "B41212CT" relative to the level target, linear
};

// The link's state, kept from one linked block to the next.
struct LoudnessLinkState {
  float peakLevel = 0.0f;
  float smoothedPeak = 0.0f;
  float holdGainA = 1.0f;
  float holdGainB = 1.0f;
  float lastBs412Gain = 1.0f;
  float previousLevel = 0.0f;
  float levelChange = 0.0f;
};

// Before Multiband 1: repairs state values that left their range, follows
// a fall of the BS.412 gain g with the hold gains; returns the link scale
// (the block is divided by it before the compressor, multiplied after).
float prepareLoudnessLink(LoudnessLinkState& state, float g);

// After Multiband 1, from the block's loudness level and its duration in
// seconds: the gains for the block and the tracker; updates the state.
LoudnessLinkGains finishLoudnessLink(LoudnessLinkState& state, const LoudnessLinkSettings& settings,
                                     float level, float seconds, float g);

}  // namespace quillon
