#pragma once

#include <cstdint>

#include "mpx_ip/codec/encoder.h"
#include "mpx_ip/codec/legacy_kernels.h"

namespace quillon {

struct TesselConfig;

// The codec of stream version 0: main 1, main 2 and the side signal coded
// one after the other on the calling thread with the older kernels (short
// windowed histories, the order of least error, a level table from the bit
// rate); the side step follows the larger main step of each sample.
class LegacyEncoder {
 public:
  explicit LegacyEncoder(const TesselConfig* config);

  // Planes `kPlaneStride` apart: main 1, main 2, side in; codes out. Returns
  // whether every side code is 0; energy = sum of squared reconstructed
  // main samples, count = 2n.
  bool encodeBlock(const float* planes, int32_t* codes, int32_t n, float* energy, int32_t* count);
  // Writes the 36-byte state block and continues from what it says; the
  // level tables follow the bit rate. Returns the largest bits per index.
  int32_t resetState(uint8_t* out, const CodecReset& reset);
  int32_t stateBytes = kStateBlockBytes;
  // The quality-factor control of both main channels after a block.
  void adaptFactors(int32_t charged, int32_t budget, uint32_t codes, float level);

  // What a receiver rebuilds of the last block (main 1, main 2, side).
  double reconstructed[3][kMaxCodecBlock] = {};

  bool mono = false;
  int32_t bitRate = 320;
  bool variable = false;
  int64_t reservoir = 0;
  int32_t controlRate() const { return bitRate; }

  LegacyPredictor<16> predictors[2];
  LegacyPredictor<6> sidePredictor;
  LegacyQuantizer quantizers[3];
  LegacyStep steps[3];

 private:
  const TesselConfig* config;
  double mainSteps[2][kMaxCodecBlock] = {};
};

// The side step of one sample from the two main steps.
inline double legacySideStep(double step1, double step2) {
  const double s = std::max(step1, step2) * 0.7071135882831981;
  return s > 0.02 ? s : 0.02;
}

}  // namespace quillon
