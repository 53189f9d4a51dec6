#pragma once

#include <cstdint>

namespace quillon {

class Model;

// Centre frequencies of one band-split block: one per band, nine bands at
// most.
constexpr int32_t kMaxBandFrequencies = 9;
// The span default band frequencies are spread over (Hz).
constexpr float kBandSpanLowHz = 50.0f;
constexpr float kBandSpanHighHz = 15000.0f;
// The band-split blocks, by block number: multiband 1, the microphone
// multiband, multiband 2, natural dynamics, auto EQ, bass EQ.
constexpr int32_t kBandSplitBlocks = 6;

// One band-split block: its band-count setting, the row of per-band centre
// frequency settings, and the derivation of the two rows of per-band
// settings that follow the frequencies (none when null). Ids of 0 are
// unused slots.
struct BandSplitBlock {
  int32_t bandCountId = 0;
  int32_t frequencyIds[kMaxBandFrequencies] = {};
  void (*deriveDependents)(Model& model, const float* frequencies, int32_t count) = nullptr;
};

// What one band answer does: load the default frequencies of a block
// (`load`) or keep its current ones.
struct BandAnswer {
  Model* model = nullptr;
  int32_t block = -1;
  bool load = false;
};

}  // namespace quillon
