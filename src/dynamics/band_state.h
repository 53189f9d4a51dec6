// Running state of one band and channel of a dynamics engine.
//
// 53 floats. Words 0-11 are kept by every kernel family (B to E use only
// these); words 10-51 belong to the adaptive family (A), which runs on band
// 0's records only; word 52 is never touched. The engine holds two banks of
// these records, 9 bands x 2 channels each, indexed 2*band + channel:
//   bandState        - live bank: the state at the previous block's hop point
//                      (a kernel call with start 0 resumes from it)
//   bandStateRestart - restart bank: the state at the end of the previous call
//                      of the same block (a call with start != 0 resumes from it)
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kDynamicsBands = 9;
inline constexpr int kDynamicsChannels = 2;
inline constexpr int kBandStateWords = 53;
inline constexpr int kBandKernelWords = 12;  // words 0-11, every family

struct BandState {
    // Words 0-11: every family.
    float levelCarry;               // 0
    float releaseOilTemperature;    // 1
    float releaseOilTemperatureSq;  // 2
    float attackOilTemperature;     // 3
    float attackOilTemperatureSq;   // 4
    float gateLevel;                // 5
    float detectorGain;             // 6
    float heldGain;                 // 7
    float smoothedDrive;            // 8
    float curveGain;                // 9
    float releaseRamp;              // 10 (family A: the same word)
    float idleRamp;                 // 11 (family A: quietRamp)
    // Words 12-52: family A, band 0 only.
    float levelHeadroom;            // 12
    float adaptiveGain;             // 13
    float windowPosition;           // 14
    float slowLevel;                // 15
    float fastLevel;                // 16
    float centreLevel;              // 17
    float spare18[2];               // 18-19, not used by any kernel
    float transitionMean[4];        // 20-23
    float transitionPower[4];       // 24-27
    float transitionPowerAverage[4];  // 28-31
    float transitionPowerSquare[4];   // 32-35
    float transitionSpread[4];      // 36-39
    float transitionSimilarity;     // 40
    float carried41;                // 41, copied unchanged into every save
    float gateMix;                  // 42
    float gainPeakHold;             // 43
    float blockGainMin;             // 44
    float blockGainMinAverage;      // 45
    float densityPeak;              // 46
    float densityAverage;           // 47
    float attackDepth;              // 48
    float peakGainFollow;           // 49
    float peakGainAverage;          // 50
    float gateOccupancy;            // 51
    float untouched52;              // 52

    float* words() { return &levelCarry; }
    const float* words() const { return &levelCarry; }
};

static_assert(sizeof(BandState) == 212, "BandState is 53 floats");
static_assert(offsetof(BandState, levelHeadroom) == 12 * 4);
static_assert(offsetof(BandState, transitionMean) == 20 * 4);
static_assert(offsetof(BandState, transitionSimilarity) == 40 * 4);
static_assert(offsetof(BandState, gateOccupancy) == 51 * 4);
static_assert(offsetof(BandState, untouched52) == 52 * 4);

// Start value of each word.
inline constexpr float bandStateStartValue(int word)
{
    constexpr float kernelWords[kBandKernelWords] = {0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1};
    if (word < kBandKernelWords)
        return kernelWords[word];
    if (word == 40 || word == 48)
        return 0.0f;
    if (word == 46 || word == 47)
        return 0.000001f;
    return 1.0f;
}

// Sets words [first, last] of a record to their start values.
inline void setBandStateStart(BandState& s, int first, int last)
{
    float* w = s.words();
    for (int k = first; k <= last; ++k)
        w[k] = bandStateStartValue(k);
}

// Index of band b, channel c in a bank or a per band and channel array.
inline constexpr int bandChannelIndex(int band, int ch) { return 2 * band + ch; }

// Two-channel sample arrays: channel c starts at float c * 4224.
inline constexpr int kChannelStride = 4224;
