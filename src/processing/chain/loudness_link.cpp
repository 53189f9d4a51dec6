/*
 * Ties Multiband 1 to the BS.412 gain: prepareLoudnessLink gives the scale used around the
 * compressor, and finishLoudnessLink measures the block afterwards and updates the hold gains that
 * the next prepare call reads, so the two alternate on one state.
 */
#include "processing/chain/loudness_link.h"

#include <algorithm>
#include <cmath>

#include "fm/loudness_controller.h"

namespace quillon {

namespace {

// A value strictly inside +-4e27 stays (raised to at least -3.9e27);
// anything else, not-a-number included, becomes the default.
void guard(float* v, float fallback) {
  *v = *v > -4.0e27f && *v < 4.0e27f ? std::max(*v, -3.9e27f) : fallback;
}

}  // namespace

float prepareLoudnessLink(LoudnessLinkState& s, float g) {
  const LoudnessLinkState defaults;
  guard(&s.peakLevel, defaults.peakLevel);
  guard(&s.smoothedPeak, defaults.smoothedPeak);
  guard(&s.holdGainA, defaults.holdGainA);
  guard(&s.holdGainB, defaults.holdGainB);
  guard(&s.lastBs412Gain, defaults.lastBs412Gain);
  guard(&s.levelChange, defaults.levelChange);
  const float q = g / s.lastBs412Gain;
  if (q < 1.0f) {
    // The hold gains rise as g falls, so their product with g stays put until the cap at 1: when g
    // goes from 0.8 to 0.4, q is 0.5 and a hold gain of 0.4 becomes 0.8.
    s.holdGainA = std::min(s.holdGainA / q, 1.0f);
    s.holdGainB = std::min(s.holdGainB / q, 1.0f);
  }
  return std::min(s.holdGainA, s.holdGainB) * g;
}

LoudnessLinkGains finishLoudnessLink(LoudnessLinkState& s, const LoudnessLinkSettings& k,
                                     float level, float seconds, float g) {
  const float a1 = std::pow(0.97868645f, seconds);
  const float a2 = std::pow(0.897685f, seconds);
  const float b1 = std::pow(k.releaseRate, seconds);
  // Read before the update below, so the caller gets the hold gain that was in force for this
  // block.
  const float h = std::min(s.holdGainA, s.holdGainB);
  const float hi = std::max(level, s.previousLevel);
  const float lo = std::max(std::min(level, s.previousLevel), 10.0f);
  s.previousLevel = level;
  const float y = std::min(hi / lo - 1.0f, 5000.0f * (1.0f - a2)) + a2 * s.levelChange;
  s.levelChange = y;
  // Changes up to 100 have no effect; y = 600 at a sensitivity of 1 gives e = 1.5.
  const float e = 1.0f + std::max(y - 100.0f, 0.0f) * k.boostSensitivity * 0.001f;
  const float target = 32768.0f * (k.threshold / k.drive) * std::min(e, k.maxThresholdBoost);
  const float limit = std::min(e, k.maxAttenuationBoost) * k.maxAttenuation;
  s.peakLevel = std::max(a1 * s.peakLevel, level);
  s.smoothedPeak = (1.0f - a2) * s.peakLevel + a2 * s.smoothedPeak;
  const float lf = std::max(level, 1e-5f);
  const float g1 = std::min(target / lf, 1.0f);
  const float r = std::max(1.0f / std::max(level / std::max(s.smoothedPeak, 1e-5f), 1e-5f), 0.75f);
  const float g2 = std::min(r * target / lf, 1.0f);
  // The floor limit / g stops the combined gain from going under limit: with limit 0.5 and g 0.8,
  // neither value drops below 0.625.
  const float u1 = std::min(std::max(limit / g, g1), 1.0f);
  const float u2 = std::min(std::max(limit / g, g2), 1.0f);
  const float base = std::min(u1, 0.875f * u1 + 0.125f * u2);
  s.lastBs412Gain = g;
  s.holdGainA = std::min(b1 * s.holdGainA, u1);
  s.holdGainB = std::min(b1 * s.holdGainB, u2);
  return {base, h, std::min(g1, g2)};
}

}  // namespace quillon
