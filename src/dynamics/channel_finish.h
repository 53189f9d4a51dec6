#pragma once

// What finishes one channel of a dynamics engine's frame after its gain
// curve is made: the peak limiter that may run over the result and the
// histogram of the applied gain the meters read a median from.

#include <cstdint>

namespace quillon {

// How often the applied gain fell into each 1/256-wide bin, per channel,
// with the median cached and recomputed on every ninth request.
struct GainHistogram {
  enum : int32_t { kBins = 256, kRefresh = 8 };
  uint64_t counts[2][kBins];
  uint64_t total[2];
  int32_t refresh[2];
  float median[2];
  uint32_t seed;  // dither generator

  GainHistogram() : seed(1) { clear(); }
  // Zeroes counts, totals, refresh counters and medians (not the seed).
  void clear();
  // One entry for the gain x (0 .. 1) with dither; with `mono` the entry
  // goes into both channels' histograms.
  void add(int32_t channel, float x, bool mono);
};

// The median of a channel's histogram in 0 .. 1 (-1/512 with fewer than two
// entries): the stored value, recomputed when the channel's request counter
// passes eight.
float historyMedian(GainHistogram& histogram, int32_t channel);

// Limiter kinds of the finishing step.
enum PeakLimiterMode : int32_t {
  kLimitHoldRelease = 0,      // ramps ahead of a peak, holds, then releases: settles on tones
  kLimitLookAhead = 1,        // two passes over the release table
  kLimitNone = 2,             // never limits
  kLimitProgramDependent = 3  // attack and release in ms per 6 dB from the level
};

// The peak limiter's controls (written by the engine's owner) and state.
struct PeakLimiter {
  enum : int32_t { kMaxLookAhead = 1920, kTableFloats = kMaxLookAhead + 4224 + 32 };
  int32_t mode = kLimitHoldRelease;
  uint8_t on = 0;
  float sideChainHz = 0.0f;  // low cut of the detector; 0 or less: none
  float lookAheadMs = 0.0f;  // look-ahead / ramp time (the settings' limit speed)
  float releaseSlowdown = 1.0f;
  float ceiling = 32767.0f;     // limit level of the detector
  float limitLevel = 32767.0f;  // program-dependent mode
  float attackMs = 1.0f;        // ms per 6 dB
  float releaseMs = 100.0f;
  // State: the program-dependent gain per channel, and the hold-release
  // limiter's gain and samples since it last limited, each resumed at the
  // restart index of every frame; the release table with its key.
  float runningGain[2] = {1.0f, 1.0f};
  float heldGain[2] = {1.0f, 1.0f};
  int32_t heldFor[2] = {0, 0};
  int32_t tableLookAhead = -1;
  int32_t tableFrame = -1;
  float table[kTableFloats];
};

// The release table: T[k] = k / L below L, 1 from L on, L + n + 32 entries.
void buildReleaseTable(float* table, int32_t lookAhead, int32_t n);

// The least of 1 and gains g[0 .. n-1], bit for bit what a running std::min
// from 1 gives (a NaN is passed over; of equal zeros the first is kept).
float smallestGain(const float* g, int32_t n);

// One pass of the two-pass limiter over n samples of detector d, backwards
// (writes gain[i]) or forwards (gain[i] = min(gain[i], pass gain), sample i
// multiplied by it). limit may be null (1.0 everywhere). Both start fully
// released at table position `position` and return the position reached.
int32_t limitBackward(int32_t n, int32_t position, const float* limit, const float* d,
                      float ceiling, const float* table, float* gain);
int32_t limitForward(int32_t n, int32_t position, const float* limit, const float* d, float ceiling,
                     const float* table, float* gain, float* samples);
// The same two passes four samples at a time: a group in which no sample
// reaches the ceiling takes its four release steps at once, a group with a
// limiting event runs the plain rule sample by sample. Same gains, same bits.
int32_t limitBackwardVec(int32_t n, int32_t position, const float* limit, const float* d,
                         float ceiling, const float* table, float* gain);
int32_t limitForwardVec(int32_t n, int32_t position, const float* limit, const float* d,
                        float ceiling, const float* table, float* gain, float* samples);

}  // namespace quillon
