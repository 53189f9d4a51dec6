// Intermediate values of one recompute of the settings update, shared by the
// engine constants and the band time constants.
#pragma once

#include <cmath>

#include "dynamics/engine.h"

struct UpdateTerms {
    float r;        // reduced sample rate
    float R, Rm;    // ratio pair
    bool P;         // effective progressive flag
    float S, Sm, Sx, Sp;
    float Spp;      // S'' (make-up slope)
    float fbTerm, fbRelease;
    float D0;
    float kf;
    float Ls;       // stop level
    float c1, c2;   // speed band spacing
};

void computeEngineConstants(DynamicsEngine& e, UpdateTerms& t);
void computeBandConstants(DynamicsEngine& e, const UpdateTerms& t);
void computeLateConstants(DynamicsEngine& e, const UpdateTerms& t);

// Mode groups of the settings update.
inline bool modeIsRms(const DynamicsEngine& e)
{
    return e.familyA || e.mode == 5 || e.mode == 6 || e.mode == 9;
}
inline bool modeIsAveraging(const DynamicsEngine& e)
{
    return !e.familyA && (e.mode == 1 || e.mode == 4 || e.mode == 8);
}
inline bool modeIsSymmetric(const DynamicsEngine& e)
{
    return e.familyA || e.mode == 8 || e.mode == 9 || e.mode == 10;
}

// Linear factor of a value in dB.
inline float dbToLinear(float dB) { return std::pow(10.0f, dB / 20.0f); }

// Stores key into stored when they differ; true when a table built from the
// key must be rebuilt.
inline bool keyChanged(float* stored, const float* key, int n)
{
    bool same = true;
    for (int k = 0; k < n; ++k)
        same = same && key[k] == stored[k];
    if (same)
        return false;
    for (int k = 0; k < n; ++k)
        stored[k] = key[k];
    return true;
}
