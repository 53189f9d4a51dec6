// One fixed run per member of the kernel family and a digest of the exact
// bits it produces: the band signal, the deferred gain and the channel's
// words over three overlapping frames of both channels. The settings make
// every switch matter: feedback 0.5 (or the member's 0 or 1), continuous
// release 0.3 (or 0 or 1), look-ahead 5 ms, the fast follower, dynamic
// release 0.5 and 0.5, and the curve's input limited with the ceiling below
// the peaks. The signal is made from integers, so it is the same on every
// machine before the kernel touches it.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "kernels_rig.h"

namespace quillon {

struct KernelDigest {
  uint64_t value = 14695981039346656037ull;
  void add(uint32_t word) {
    for (int i = 0; i < 4; ++i) {
      value ^= (word >> (8 * i)) & 0xFFu;
      value *= 1099511628211ull;
    }
  }
  // One NaN pattern: the machines make different default NaNs.
  void add(float x) { add(x != x ? 0x7FC00000u : std::bit_cast<uint32_t>(x)); }
};

inline uint64_t kernelCellDigest(int32_t cell) {
  const KernelSwitches sw = kKernelGrid[static_cast<size_t>(cell)].switches;
  KernelRig rig(1024, 512);
  DynamicsBandSettings& b = rig.band();
  CompressorSettings& h = rig.settings();
  b.feedback = sw.feedback == Feedback::Zero ? 0.0f : sw.feedback == Feedback::One ? 1.0f : 0.5f;
  h.continuousRelease = sw.recovery == Recovery::ReleaseOnly ? 0.0f
                        : sw.recovery == Recovery::DriftOnly ? 1.0f
                                                             : 0.3f;
  h.lookAheadTime = sw.lookAhead ? 5.0f : 0.0f;
  h.fastAttackEnabled = sw.fast;
  const bool dynamic = (cell & 2) != 0;
  h.dynamicReleaseSpeed = dynamic ? 0.5f : 1.0f;
  h.dynamicReleaseTo0dB = dynamic ? 0.5f : 0.0f;
  b.limitBeforeCompress = sw.limitFirst;
  b.limit = 9000.0f;
  b.threshold = 2000.0f;
  b.knee = 6.0f;
  b.attackMs = 3.0f;
  b.releaseMs = 60.0f;
  b.gateLevel = 500.0f;
  h.releaseInertia = 0.5f;
  h.softReleaseStart = 2.0f;
  h.fastAttackTime = 0.3f;
  h.fastReleaseSpeedup = 2.0f;
  h.fastAttackRatio = 0.8f;
  h.burstMinimumDrop = 1.1f;
  h.limiterAttackDistortion = 0.01f;
  h.limiterMaxRelease = 30.0f;
  rig.prepare();
  // Curves from rational formulas, free of library functions.
  for (int32_t i = 0; i < 130; ++i) {
    const float x = static_cast<float>(i) / 128.0f;
    rig.gc->ratioCurve[i] = x / (0.25f + 0.75f * x);
    rig.gc->kneeCurve[i] = 1.0f - 0.25f * x * x;
  }
  KernelDigest d;
  uint32_t s = static_cast<uint32_t>(cell) + 1u;
  for (int32_t frame = 0; frame < 3; ++frame) {
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < 1024; ++i) {
        s = s * 1664525u + 1013904223u;
        const int32_t v = static_cast<int32_t>(s >> 17) - 16384;
        const float loud = ((i + 300 * frame) / 170) % 3 == 1 ? 2.0f : 0.25f;
        const float level = loud * static_cast<float>(v < 0 ? -v : v);
        rig.row(rig.level, ch)[i] = level;
        rig.row(rig.held, ch)[i] = level;
        rig.row(rig.signal, ch)[i] = static_cast<float>(v);
      }
      rig.run(cell, ch, 0);
      for (int32_t i = 0; i < 1024; ++i) {
        d.add(rig.row(rig.signal, ch)[i]);
        d.add(rig.gc->gainCurve[ch][i]);
      }
      const KernelChannelWords& w = rig.gc->kernelWords[ch];
      for (float x : {w.slowGain, w.fastGain, w.fastGainPrev, w.slowRamp, w.fastRamp,
                      w.slowReleaseSum, w.fastReleaseSum, w.burstHold, w.reportGain,
                      w.committedGain, rig.gc->hopGain[ch], rig.gc->minGain[ch].load()})
        d.add(x);
    }
  }
  return d.value;
}

// Member 001, the expander's boost, on the same kind of signal: the
// deferred gain and the expander's words.
inline uint64_t expanderDigest() {
  KernelRig rig(1024, 512);
  rig.settings().expanderMode = 1;
  std::vector<float> ones(kBandRow, 1.0f);
  rig.gc->frameWindow = ones.data();
  rig.prepare();
  KernelDigest d;
  uint32_t s = 1u;
  for (int32_t frame = 0; frame < 3; ++frame) {
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t k = 0; k < 128; ++k) {
        float groupPeak = 0.0f;
        const float loud = ((k + 40 * frame) / 20) % 3 == 1 ? 2.0f : 0.25f;
        for (int32_t j = 0; j < 8; ++j) {
          s = s * 1664525u + 1013904223u;
          const int32_t v = static_cast<int32_t>(s >> 17) - 16384;
          const float x = loud * static_cast<float>(v);
          rig.row(rig.signal, ch)[8 * k + j] = x;
          groupPeak = std::max(groupPeak, x < 0.0f ? -x : x);
        }
        rig.row(rig.held, ch)[k] = groupPeak;
      }
      multibandKernelExpander(*rig.gc, ch, 0);
      for (int32_t i = 0; i < 1024; ++i) d.add(rig.gc->gainCurve[ch][i]);
      const ExpanderWords& w = rig.gc->expander.words[ch];
      for (float x : {w.runningGroupPeak, w.spikeSpreadValue, w.spikeSpreadStep, w.punchSpreadValue,
                      w.punchSpreadStep, w.followLevel, w.slowRiseLevel, w.slowFallLevel,
                      w.lastBoost, w.gatedBoost, w.releaseHold, w.detectionWeight,
                      rig.gc->kernelWords[ch].reportGain, rig.gc->kernelWords[ch].committedGain})
        d.add(x);
    }
  }
  return d.value;
}

}  // namespace quillon
