// The extra band's meters: the smallest gain of the frame, the level and
// hold meters derived from it, and the histogram of the gain at the
// frame's centre. Nothing of the audio path reads them.
#include <algorithm>

#include "dynamics/engine.h"
#include "multiband/stage/multiband_compressor.h"

namespace quillon {

void MultibandCompressor::meterExtraBand(int32_t ch, int32_t channels) {
  const int32_t n = std::clamp(settings_.bandCount, 0, kMaxBands);
  DynamicsEngine* e = n < kMaxBands ? bandEngine_[n] : nullptr;
  if (!e || matrixBand_[n]) return;
  ExtraBandMeters& M = e->extraMeters;
  const DynamicsBandSettings& B = bandSettings_[n];
  M.extraBandEngine = 1;
  M.displayLevel.store(M.displayFactor * M.displayScale * B.outputLevel * B.outputTrim * B.density *
                           B.drive * (M.displayAlt ? B.displayFactorC : 1.0f),
                       std::memory_order_relaxed);

  // The curve the band's gains come from, one gain per sample by now.
  const float* C = currentCurve(n, ch);
  const float* K = e->detector ? e->detector + ch * kChannelStride : nullptr;
  const int32_t length = std::clamp(e->frameSize, 0, kBandRow);
  const int32_t h = M.meterMargin / 2;
  const bool product = M.meterKind != 2 && M.productMeter && K;
  float m = 1.0f, q = 1.0f;
  for (int32_t i = std::max(h, 0); i < length - h; ++i) {
    m = std::min(m, C[i]);
    if (product) q = std::min(q, C[i] * K[i]);
  }

  const bool X = M.extraBandEngine != 0, A = M.displayAlt != 0, familyA = e->familyA != 0;
  if (!A) {
    const float v = X && !M.meterSelect ? M.meterBase[ch] : m / M.meterRefA[ch];
    M.levelMeter[ch].store(familyA ? v / M.meterRefB[ch] : v / (M.meterRefB[ch] * M.meterDivisor),
                           std::memory_order_relaxed);
  }
  if (!familyA) {
    float hold = M.holdReset[ch].exchange(0, std::memory_order_relaxed)
                     ? 1.0f
                     : M.holdMeter[ch].load(std::memory_order_relaxed);
    if (M.meterHistory && M.meterHistoryCount > 0)
      hold = std::min(hold, M.meterHistory[2 * ((M.meterHistoryCount - 1) / 2) + ch]);
    M.holdMeter[ch].store(hold, std::memory_order_relaxed);
  }
  float g = 1.0f;
  if (B.compressorType != 3) {
    g = std::min(m, q);
    if (!familyA && M.meterDivide) g /= M.meterDivisor;
  }
  if (X && !M.meterSelect) g *= 1.05f;
  M.gainMeter[ch].store(g, std::memory_order_relaxed);
  e->gainHistogram.add(ch, length > 0 ? C[length / 2] : 1.0f, channels == 1);
  if (channels == 1) {
    M.gainMeter[1].store(g, std::memory_order_relaxed);
    M.levelMeter[1].store(M.levelMeter[0].load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
  }
}

}  // namespace quillon
