#pragma once

#include <cstdint>

namespace quillon {

// The noise profile the noise reduction learns, kept with the settings so a
// restart does not have to learn it again: per processing path (0 normal,
// 1 low-latency monitoring) the frame it was learned with and, for up to two
// channels, the minimum, average and spread of every frequency bin.
struct NoiseProfilePath {
  // Bins 0..blockSize/2 of a frame: a block of up to 8,446 samples fits.
  static constexpr int32_t kBins = 4224;
  static constexpr int32_t kChannels = 2;
  static constexpr int32_t kMaxBlockSize = 2 * (kBins - 1);

  int32_t blockSize = 0;  // 0: nothing learned on this path
  int32_t overlap = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  float minimum[kChannels][kBins] = {};
  float average[kChannels][kBins] = {};
  float sigma[kChannels][kBins] = {};

  // Whether a frame of this size and channel count fits the arrays.
  static bool fits(int64_t blockSize, int64_t channels) {
    return blockSize >= 0 && blockSize <= kMaxBlockSize && channels >= 0 && channels <= kChannels;
  }
};

struct NoiseProfile {
  static constexpr int32_t kPaths = 2;
  bool present = false;
  NoiseProfilePath paths[kPaths];
};

}  // namespace quillon
