#pragma once

#include <cstdint>

namespace quillon {

class Model;

// Crossover frequencies of one band-split block: at most ten bands.
constexpr int32_t kMaxBandCrossovers = 9;
// The span default crossovers are spread over (Hz).
constexpr float kBandSpanLowHz = 50.0f;
constexpr float kBandSpanHighHz = 15000.0f;

// One band-split block (multiband 1, microphone multiband, multiband 2, the
// fourth dynamics block, auto EQ, bass EQ): its band-count setting, the row
// of crossover frequency settings, and the derivation of the two rows of
// per-band settings that follow the crossovers (none when null). Ids of 0
// are unused slots.
struct BandSplitBlock {
  int32_t bandCountId;
  int32_t crossoverIds[kMaxBandCrossovers];
  void (*deriveDependents)(Model& model, const float* crossovers, int32_t count);
};

// The `count` crossovers of a band split spread evenly on a log scale from
// `low` to `high` (both included); a single crossover sits at their
// geometric mean.
void spreadCrossovers(float low, float high, int32_t count, float* out);

}  // namespace quillon
