// Intermediate values of one recompute of the settings update, shared by the
// engine constants and the band time constants.
#pragma once

#include <cmath>

#include "dynamics/engine.h"

namespace quillon {

// The ratio slope of a ratio R is 1 - 1/R: the share of a level change above
// the threshold that the gain takes back.
struct UpdateTerms {
  float processingRate;         // samples per second at the processing rate
  float ratio;                  // band ratio; 1 while a progressive ratio is not updated
  float ratioMax;               // ratioMax; the band ratio while that is not updated
  bool progressive;             // progressive ratio in effect
  float slope;                  // slope of ratio
  float ratioMaxSlope;          // slope of ratioMax
  float steepestSlope;          // slope of the larger of the two
  float effectiveSlope;         // ratioMaxSlope when progressive, else slope
  float makeupSlope;            // slope of the make-up, levels and curves (1 at an
                                // infinite ratio with squared feedback)
  float feedbackExponent;       // exponent of the output curve (1 + feedback x slope)
  float steepFeedbackExponent;  // the same at the steepest slope
  float density;                // band density x density scale, at least 0.01
  float kneeFactor;             // kf: linear knee, at most 4
  float stopLevel;              // level of the threshold stop
  float centreBand;             // speed bands: index of the centre band
  float bandSpacing;            // speed bands: half the step between neighbours on -1..1
};

void computeEngineConstants(DynamicsEngine& e, UpdateTerms& t);
void computeBandConstants(DynamicsEngine& e, const UpdateTerms& t);
void computeLateConstants(DynamicsEngine& e, const UpdateTerms& t);

// Mode groups of the settings update.
inline bool modeIsRms(const DynamicsEngine& e) {
  return e.familyA || e.mode == 5 || e.mode == 6 || e.mode == 9;
}
inline bool modeIsAveraging(const DynamicsEngine& e) {
  return !e.familyA && (e.mode == 1 || e.mode == 4 || e.mode == 8);
}
inline bool modeIsSymmetric(const DynamicsEngine& e) {
  return e.familyA || e.mode == 8 || e.mode == 9 || e.mode == 10;
}

// Linear factor of a value in dB.
inline float dbToLinear(float dB) { return std::pow(10.0f, dB / 20.0f); }

// Stores key into stored when they differ; true when a table built from the
// key must be rebuilt.
inline bool keyChanged(float* stored, const float* key, int n) {
  bool same = true;
  for (int k = 0; k < n; ++k) same = same && key[k] == stored[k];
  if (same) return false;
  for (int k = 0; k < n; ++k) stored[k] = key[k];
  return true;
}

}  // namespace quillon
