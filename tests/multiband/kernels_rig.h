// A gain computer set up by hand for direct member calls: the frame's
// geometry, the band arrays, the curve tables from their formulas and the
// selection's values, without the level stage or the band split.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "multiband/kernels/kernel_members.h"
#include "multiband/stage/kernel_selection.h"
#include "multiband/stage/multiband_gain.h"

namespace quillon {

struct KernelRig {
  std::unique_ptr<WidebandGain> gc = std::make_unique<WidebandGain>(0);
  std::vector<float> signal = std::vector<float>(2 * kBandRow, 0.0f);
  std::vector<float> level = std::vector<float>(2 * kBandRow, 0.0f);
  std::vector<float> ahead = std::vector<float>(2 * kBandRow, 0.0f);
  std::vector<float> held = std::vector<float>(2 * kBandRow, 0.0f);

  explicit KernelRig(int32_t n, int32_t overlap, float rate = 48000.0f) {
    gc->blockSize = n;
    gc->frameSize = n;
    gc->overlap = overlap;
    gc->sampleRate = rate;
    gc->bandSignal = signal.data();
    gc->levelSignal = level.data();
    gc->kernelLevel = ahead.data();
    gc->levelEnvelope = held.data();
    gc->channelCount = 2;
    gc->densityFactor = 1.0f;
    DynamicsBandSettings& b = band();
    b.ratio = 4.0f;
    b.knee = 6.0f;
    b.threshold = 3000.0f;
    b.limit = 1.0e30f;
  }

  DynamicsBandSettings& band() { return gc->ownBand; }
  CompressorSettings& settings() { return gc->ownSettings; }

  // The static curve tables from their formulas (ratio above the knee top,
  // the soft knee below it), then the selection's tables and arguments.
  void prepare() {
    const DynamicsBandSettings& b = band();
    const double slope = 1.0 - 1.0 / std::max(static_cast<double>(b.ratio), 1.0);
    const double knee = std::max(static_cast<double>(b.knee), 0.0);
    const double K = std::pow(10.0, -knee / 20.0);
    for (int32_t i = 0; i < 130; ++i) {
      const double x = i / 128.0;
      gc->ratioCurve[i] = static_cast<float>(std::pow(x, slope));
      const double logRatio = i == 0 ? -1.0e6 : std::log10(x / K);
      const double factor = K == 1.0 ? 1.0e6 : 20.0 / knee;
      const double d = std::clamp(1.0 - factor * logRatio, 0.0, 2.0);
      const double u = d / 2.0;
      const double r = std::pow(u, 1.0 - 0.70710677 * u);
      double g = r + (1.0 - r) * K;
      g = std::min(g, i == 0 ? 1.0 : K * 128.0 / i);
      gc->kneeCurve[i] = static_cast<float>(std::pow(g, slope));
    }
    gc->prepareKernels();
  }

  void run(int32_t cell, int32_t channel, int32_t deferApply) {
    kKernelDispatch[static_cast<size_t>(cell)](*gc, channel, deferApply, gc->kernelArgs());
  }

  float* row(std::vector<float>& v, int32_t channel) { return v.data() + channel * kBandRow; }
};

// The cell of a member number (the first cell that carries it).
inline int32_t cellOfMember(int32_t number) {
  for (int32_t cell = 0; cell < kKernelGridCells; ++cell)
    if (kKernelGrid[static_cast<size_t>(cell)].number == number) return cell;
  return -1;
}

}  // namespace quillon
