// Gain-ramp expansion: turns m control points at the start of a gain buffer
// into n = m * S per-sample gains in place, by linear ramps.
//
// Centred rule (every detection type but 7): control point i stands at
// sample S*i + S/2; the gain moves linearly between neighbouring points.
// Minimum-preserving rule (type 7, S = 16): block j ramps from
// min(P(j-1), P(j)) to min(P(j), P(j+1)), so no sample exceeds its point.
// Each member has a vector form and a plain form; for S = 16, 8, 4 they give
// the same bits, the two step-2 forms differ in sample 2. The vector forms are
// expandGainRamps<S> and expandGainRampsMin16, the plain forms carry a letter
// (16C, 8B, 4B, 2B; 16B for the minimum-preserving rule).
#pragma once

namespace quillon {

struct DynamicsEngine;

void expandGainRamps16(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps16C(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps8(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps8B(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps4(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps4B(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps2(int n, int m, float* buffer, float p0, float plast);
void expandGainRamps2B(int n, int m, float* buffer, float p0, float plast);
void expandGainRampsMin16(int m, float* buffer, float p0);
void expandGainRamps16B(int m, float* buffer, float p0);

// Chooses the member by the engine's rate factor and detection type; holds
// each control point for other steps. vectorForms selects the vector members
// (the process-wide hand-optimised-code switch).
void expandEngineGainRamps(const DynamicsEngine* engine, float* buffer, int n,
                           bool vectorForms = true);
// The same, but leaves the buffer alone when the engine runs at full rate.
void expandBandGainRamps(const DynamicsEngine* engine, float* buffer, int n,
                         bool vectorForms = true);

}  // namespace quillon
