// runCompressorStage: level detection per 256-sample sub-block over the
// overlapping frames, then the gain kernel over the frame or over kernel
// blocks of B samples with a restart copy of the gain state at the point the
// next frame repeats from.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/common/block_pattern.h"
#include "blocks/compressor/compressor_kernel.h"
#include "blocks/compressor/history_block.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

// The kernel's gain state that a frame longer than B restores at the point
// the next frame repeats from.
struct GainRestart {
  float mainGain[2], secondaryGain[2], outputGain[2];
  float riseProgress[4], riseBoost[4];
  float levelHistory[5][2];
  int32_t boostCountdown[2];
  float secondaryEventWeight[2];
  float creepingCeiling[2];

  void take(const HistoryBlock& s) {
    std::memcpy(mainGain, s.mainGain, sizeof mainGain);
    std::memcpy(secondaryGain, s.secondaryGain, sizeof secondaryGain);
    std::memcpy(outputGain, s.outputGain, sizeof outputGain);
    std::memcpy(riseProgress, s.riseProgress, sizeof riseProgress);
    std::memcpy(riseBoost, s.riseBoost, sizeof riseBoost);
    std::memcpy(levelHistory, s.levelHistory, sizeof levelHistory);
    std::memcpy(boostCountdown, s.boostCountdown, sizeof boostCountdown);
    std::memcpy(secondaryEventWeight, s.secondaryEventWeight, sizeof secondaryEventWeight);
    std::memcpy(creepingCeiling, s.creepingCeiling, sizeof creepingCeiling);
  }
  void put(HistoryBlock& s) const {
    std::memcpy(s.mainGain, mainGain, sizeof mainGain);
    std::memcpy(s.secondaryGain, secondaryGain, sizeof secondaryGain);
    std::memcpy(s.outputGain, outputGain, sizeof outputGain);
    std::memcpy(s.riseProgress, riseProgress, sizeof riseProgress);
    std::memcpy(s.riseBoost, riseBoost, sizeof riseBoost);
    std::memcpy(s.levelHistory, levelHistory, sizeof levelHistory);
    std::memcpy(s.boostCountdown, boostCountdown, sizeof boostCountdown);
    std::memcpy(s.secondaryEventWeight, secondaryEventWeight, sizeof secondaryEventWeight);
    std::memcpy(s.creepingCeiling, creepingCeiling, sizeof creepingCeiling);
  }
};

// Level correction of the effective target when the frame is cut into
// kernel blocks of B samples (rows: frames of 4,096 and more, 2,048, 1,024;
// columns: B = 512, 1,024, 2,048).
float blockLengthCorrection(int32_t n, int32_t b) {
  static constexpr float kTable[3][3] = {
      {1.295f, 1.135f, 1.13f}, {1.29f, 1.19f, 1.0f}, {1.29f, 1.0f, 1.0f}};
  const int32_t row = n >= 4096 ? 0 : n == 2048 ? 1 : n == 1024 ? 2 : -1;
  const int32_t column = b == 512 ? 0 : b == 1024 ? 1 : b == 2048 ? 2 : -1;
  return row < 0 || column < 0 ? 1.0f : kTable[row][column];
}

using Kernel = void (*)(HistoryBlock*, int32_t, const float*, float*, float, int32_t, float (*)[2]);

Kernel chooseKernel(float mix, uint8_t inverseMix) {
  if (mix < kCompressorMixFloor) return runCompressorKernelDirect;
  return inverseMix ? runCompressorKernelInverseMix : runCompressorKernelLinearMix;
}

// Sub-block energies of the frame into s.subEnergy (steps 10 and 11).
// Detection samples [from, to) of one sub-block into e: kKind 0 the long
// overlap's running sums, 1 the start of the frame the previous frame's
// tail overlaps, 2 the rest (which keeps its input for the next frame).
// Each sample's operations and their order are those of a loop over every
// sample that decides the kind per sample.
template <int kKind, bool kComposite>
inline void detectSpan(HistoryBlock& s, const float* input, int32_t N, int32_t from, int32_t to,
                       double (&e)[2]) {
  const int32_t t = s.overlap;
  float(*acc)[2] = s.accumulator;
  double e0 = e[0], e1 = e[1];
  for (int32_t jj = from; jj < to; ++jj) {
    float x0, x1;
    if constexpr (kKind == 0) {
      x0 = s.Wr[jj] * acc[jj][0];
      x1 = s.Wr[jj] * acc[jj][1];
    } else if constexpr (kKind == 1) {
      x0 = s.Wc[N - t + jj] * acc[N - t + jj][0] + s.Wc[jj] * input[2 * jj];
      x1 = s.Wc[N - t + jj] * acc[N - t + jj][1] + s.Wc[jj] * input[2 * jj + 1];
    } else {
      x0 = s.Wq[jj] * input[2 * jj];
      acc[jj][0] = input[2 * jj];
      x1 = s.Wq[jj] * input[2 * jj + 1];
      acc[jj][1] = input[2 * jj + 1];
    }
    if constexpr (kComposite) {
      const float mid = 0.5f * (x0 + x1);
      const float side = 0.35355339f * (x0 - x1);
      e0 += mid * mid + side * side;
    } else {
      e0 += x0 * x0;
      e1 += x1 * x1;
    }
  }
  e[0] = e0;
  e[1] = e1;
}

template <bool kComposite>
void detectSubBlocks(HistoryBlock& s, const float* input, int32_t N) {
  const int32_t t = s.overlap;
  const int32_t L = std::min(N, 256);
  for (int32_t b = 0; b < N; b += L) {
    const int32_t entry = b / 256;
    double e[2] = {kComposite ? 0.0 : 1.0, kComposite ? 0.0 : 1.0};
    const int32_t split = std::clamp(t, b, b + L);
    if (s.longOverlap) {
      // Composite detection of a long overlap takes only the overlapped
      // samples.
      detectSpan<0, kComposite>(s, input, N, b, kComposite ? split : b + L, e);
    } else {
      detectSpan<1, kComposite>(s, input, N, b, split, e);
      detectSpan<2, kComposite>(s, input, N, split, b + L, e);
    }
    if constexpr (kComposite) {
      s.subEnergy[entry][0] = s.subEnergy[entry][1] = static_cast<float>(e[0]);
    } else if (s.detectionLink) {
      const float e0 = static_cast<float>(e[0]), e1 = static_cast<float>(e[1]);
      const float f = s.linkFloorFactor;
      s.subEnergy[entry][0] = std::max(e0, e1);
      s.subEnergy[entry][1] = s.linkFloorMax ? std::max(e1, f * e0) : e1 + f * e0;
    } else {
      s.subEnergy[entry][0] = static_cast<float>(e[0]);
      s.subEnergy[entry][1] = static_cast<float>(e[1]);
    }
  }
}

void detect(HistoryBlock& s, const float* input, int32_t N) {
  const int32_t t = s.overlap;
  float(*acc)[2] = s.accumulator;
  if (s.longOverlap) {
    // The overlapped start carries the previous frame's sums (read before
    // this loop reaches and rewrites them); the rest starts from +0, whose
    // sum with a -0 product is +0.
    for (int32_t i = 0; i < t; ++i) {
      acc[i][0] = acc[i + N - t][0] + s.Wc[i] * input[2 * i];
      acc[i][1] = acc[i + N - t][1] + s.Wc[i] * input[2 * i + 1];
    }
    for (int32_t i = t; i < N; ++i) {
      acc[i][0] = 0.0f + s.Wc[i] * input[2 * i];
      acc[i][1] = 0.0f + s.Wc[i] * input[2 * i + 1];
    }
  }
  const bool composite = (s.compositePowerCapped || s.compositePower) && !s.detectionLink;
  if (composite) {
    detectSubBlocks<true>(s, input, N);
  } else {
    detectSubBlocks<false>(s, input, N);
  }
}

void normaliseTail(HistoryBlock& s, int32_t N) {
  if (N < 256) return;
  const int32_t L = 256;
  const int32_t subBlocks = std::min(N / L, static_cast<int32_t>(HistoryBlock::kSubBlocks));
  if (s.normaliserKey[0] != N || s.normaliserKey[1] != s.overlap) {
    for (int32_t i = 0; i < subBlocks; ++i) {
      double sum = 0.0;
      for (int32_t jj = i * L; jj < (i + 1) * L; ++jj) {
        const double wo = static_cast<double>(s.Wo[jj]) * s.Wq[jj];
        sum += jj <= N - s.overlap ? 1.0 : wo * wo;
      }
      s.normalisers[i] = static_cast<float>(L / sum);
    }
    s.normaliserKey[0] = N;
    s.normaliserKey[1] = s.overlap;
  }
  for (int32_t i = 0; i < subBlocks; ++i) {
    s.subEnergy[i][0] *= s.normalisers[i];
    s.subEnergy[i][1] *= s.normalisers[i];
  }
}

}  // namespace

void runCompressorStage(HistoryBlock* state, const FftWorkspace* workspace,
                        const FrameGeometry* geometry, float mix, const float* input,
                        const float* source, float* output, int32_t n, uint8_t inverseMix) {
  if (n <= 0 || !state || !geometry || !input) return;
  if (n > HistoryBlock::kMaxPairs) {
    reportAssertion("runCompressorStage: n <= 4096");
    return;
  }
  HistoryBlock& s = *state;
  if (workspace) FftBlock::bindWorkspace(&s, workspace);
  const int32_t N = n;
  s.overlap = std::clamp(geometry->overlap, 0, N);
  s.advance = N - s.overlap;
  s.longOverlap = geometry->longOverlap;
  s.sampleRate = geometry->sampleRate;
  const WindowSet* w = geometry->windows;
  if (!w || !w->Wc || !w->Wo || !w->Wq || !w->Wr) return;
  s.Wc = w->Wc;
  s.Wo = w->Wo;
  s.Wq = w->Wq;
  s.Wr = w->Wr;

  // 3: a blown-up gain state restarts at unity.
  for (int32_t c = 0; c < 2; ++c) {
    s.mainGain[c] = restoreGainOrUnity(s.mainGain[c]);
    s.secondaryGain[c] = restoreGainOrUnity(s.secondaryGain[c]);
    s.outputGain[c] = restoreGainOrUnity(s.outputGain[c]);
    s.secondaryMix[c] = restoreGainOrUnity(s.secondaryMix[c]);
  }
  // 4-8: scales, hold band, targets and speeds.
  float targetMul;
  if (s.deepMode) {
    s.gainScale = 100.0f;
    s.gainCeiling = 0.01f;
    targetMul = 0.01f;
  } else {
    s.gainScale = 1.0f;
    s.gainCeiling = 1.0f;
    targetMul = s.secondaryMix[1];
  }
  float k = std::pow(10.0f, s.holdBandDb * 0.025f);
  if (k < 1.001f) k = 1.0f;
  s.holdBandRatio = k * k;
  s.overlapBalance = 1.0f - 2.0f * static_cast<float>(s.overlap) / static_cast<float>(N);
  const int32_t kernelBlock = s.kernelBlockLength;
  const float correction = N > kernelBlock ? blockLengthCorrection(N, kernelBlock) : 1.0f;
  for (int32_t c = 0; c < 2; ++c)
    s.effectiveTarget[c] = s.targetLevel[c] * targetMul / k * correction;
  const float speedScale = (44100.0f / std::max(s.sampleRate, 1.0f)) * 2.0f *
                           static_cast<float>(N - s.overlap) / static_cast<float>(N);
  s.riseStep = s.riseSpeed * speedScale;
  s.fallStep = s.fallSpeed * speedScale;

  // 9-11: detection.
  for (auto& e : s.subEnergy) e[0] = e[1] = 1.0f;
  detect(s, input, N);

  // The frame's last t samples reach the detector still faded by the output
  // window (the next frame measures them in full): their sub-blocks are
  // brought back to full weight, so the level, and with it every gain and
  // speed that follows from it, does not depend on the overlap. Long
  // overlaps detect on running sums already brought to full weight.
  const int32_t B = s.kernelBlockLength;
  if (N > B || !s.longOverlap) normaliseTail(s, N);
  const Kernel kernel = chooseKernel(mix, inverseMix);
  if (N <= B) {
    kernel(&s, 0, source, output, mix, N, s.subEnergy);
    return;
  }
  if (B < 256 || (B & (B - 1)) != 0) {
    reportAssertion("runCompressorStage: kernel block length is a power of two >= 256");
    return;
  }
  if (output && output == source) {
    // Kernel blocks overlap by half: in place, the crossfade would read
    // samples the previous kernel block already replaced.
    reportAssertion("runCompressorStage: output != source when n > B");
  }
  // 13.2: kernel blocks at hop B / 2.
  const int32_t m = B / 256;
  GainRestart restart;
  bool restartTaken = false;
  for (int32_t start = 0; start <= N - B; start += B / 2) {
    float S1[2] = {1.0f, 1.0f};
    for (int32_t i = 0; i < m; ++i) {
      for (int32_t c = 0; c < 2; ++c) {
        s.kernelEnergy[i][c] = s.subEnergy[start / 256 + i][c];
        S1[c] += s.kernelEnergy[i][c];
      }
    }
    if (m > 1) {
      float S2[2] = {1.0f, 1.0f};
      for (int32_t c = 0; c < 2; ++c) {
        float& last = s.kernelEnergy[m - 1][c];
        last = std::min(std::max(0.707f * last, s.kernelEnergy[m - 2][c]), last);
        for (int32_t i = 0; i < m; ++i) S2[c] += s.kernelEnergy[i][c];
        const float keep = S1[c] / S2[c];
        for (int32_t i = 0; i < m; ++i) s.kernelEnergy[i][c] *= keep;
      }
    }
    if (!restartTaken && start >= N - s.overlap - 127) {
      restart.take(s);
      restartTaken = true;
    }
    kernel(&s, start / (B / 2), source ? source + 2 * start : nullptr,
           output ? output + 2 * start : nullptr, mix, B, s.kernelEnergy);
  }
  if (restartTaken) restart.put(s);
}

}  // namespace quillon
