/*
 * Derives the geometry words of both paths. The normal path copies its settings and scales the
 * block to the input rate; the low-latency path first derives a frame from order, overlap mode and
 * rate, then expands it into the same words.
 */
#include "processing/geometry_words.h"

namespace quillon {

GeometryWords defaultGeometryWords() {
  GeometryWords g;
  // These words agree with each other: 4 x 4096 = 16384 frames, 4 x 2048 = 8192 shared, and 176400
  // / 4 = 44100.
  g.order = 12;
  g.blockFrames = 16384;
  g.blockOverlap = 8192;
  g.blockSize = 4096;
  g.blockHop = 2048;
  g.frameSize = 4096;
  g.frameHop = 2048;
  g.inputRate = 176400.0f;
  g.blockRate = 44100.0f;
  g.frameRate = 44100.0f;
  g.ioFactor = 4;
  g.oversampling = 4;
  g.channels[0] = 2;
  g.channels[1] = 0;
  g.channels[2] = 0;
  g.channels[3] = 0;
  return g;
}

int32_t factorLog2(int32_t factor) {
  switch (factor) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

GeometryWords deriveNormalGeometry(const NormalGeometryInput& in, float rate,
                                   const int32_t channels[4]) {
  GeometryWords g;
  g.order = in.order;
  g.blockFrames = in.ioFactor * in.blockSize;
  g.blockOverlap = in.ioFactor * in.blockOverlap;
  g.blockSize = in.blockSize;
  g.blockHop = in.blockOverlap;
  g.frameSize = in.frameSize;
  g.frameHop = in.frameOverlap;
  g.inputRate = rate;
  g.blockRate = in.blockRate;
  g.frameRate = in.frameRate;
  g.ioFactor = in.ioFactor;
  g.oversampling = in.oversampling;
  for (int i = 0; i < 4; ++i) g.channels[i] = channels[i];
  return g;
}

int32_t rateFactorFor(float rate) {
  // The bounds are exclusive: 192000 gives 4 and 96000 gives 2, both a base rate of 48000, while
  // exactly 64000 stays at 1.
  if (rate > 128000.0f) return 4;
  if (rate > 64000.0f) return 2;
  return 1;  // also a NaN rate
}

LowLatencyFrame deriveLowLatencyFrame(int32_t orderSetting, int32_t overlapMode, float rate) {
  LowLatencyFrame f;
  f.order = orderSetting < 7 ? 7 : (orderSetting > 8 ? 8 : orderSetting);
  f.size = 1 << f.order;
  const int32_t n = f.size;
  // The factor is the overlap over half the frame. For n = 128 the overlaps are 64, 80, 88 and 96
  // for factors 1, 1.25, 1.375 and 1.5; both sizes divide by 16 exactly.
  switch (overlapMode) {
    case 0:
      f.overlap = n / 2;
      f.factor = 1.0f;
      break;
    case 2:
      f.overlap = 5 * (n / 8);
      f.factor = 1.25f;
      break;
    case 3:
      f.overlap = 11 * (n / 16);
      f.factor = 1.375f;
      break;
    default:
      f.overlap = 3 * (n / 4);
      f.factor = 1.5f;
      break;
  }
  f.longOverlap = overlapMode != 0 && f.overlap > n / 2;
  f.rateFactor = rateFactorFor(rate);
  f.rate = rate / static_cast<float>(f.rateFactor);
  return f;
}

GeometryWords lowLatencyGeometry(const LowLatencyFrame& f, float rate, const int32_t channels[4]) {
  GeometryWords g;
  g.order = f.order;
  // Order 7, mode 1 at 96000 gives 256 frames sharing 192, so a block advances by 64 input frames,
  // or 32 at the processing rate.
  g.blockFrames = f.size * f.rateFactor;
  g.blockOverlap = f.overlap * f.rateFactor;
  g.blockSize = g.frameSize = f.size;
  g.blockHop = g.frameHop = f.overlap;
  g.inputRate = rate;
  g.blockRate = g.frameRate = f.rate;
  g.ioFactor = f.rateFactor;
  g.oversampling = 1;
  for (int i = 0; i < 4; ++i) g.channels[i] = channels[i];
  return g;
}

}  // namespace quillon
