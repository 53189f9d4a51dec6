#pragma once

// Per-band factors that depend only on a band's frequency: how strongly the
// four anchor multipliers (35 Hz, 330 Hz, 2,200 Hz, 10 kHz) act on it. Each
// anchor's share rises as a raised cosine towards its frequency, so a band
// between two anchors takes part of both.

namespace quillon {

// Multipliers at the four anchors, low to high.
struct AnchorMultipliers {
  float low = 1.0f;
  float midLow = 1.0f;
  float midHigh = 1.0f;
  float high = 1.0f;
};

// The product of (1 + (m - 1) w) over the four anchors for a band at `hz`;
// exactly 1.0 when every multiplier is 1.0.
float frequencyWeight(float hz, const AnchorMultipliers& m);

}  // namespace quillon
