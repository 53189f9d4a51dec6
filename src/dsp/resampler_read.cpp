// The resampler's per-frame read: a leaf kernel in a unit of its own, which
// the test preset compiles without the sanitizers' checks (the checked copy
// runs in the dsp tests): under them it was nearly all of a 44.1 kHz
// loudness run's time.
#include <algorithm>
#include <cstring>

#include "dsp/resampler_design.h"

namespace quillon {

namespace {

constexpr int32_t kFifoMask = kResamplerFifoFrames - 1;
// Bits below the point of a fixed-point sinc argument (in table steps). The
// arguments stay within 2^17 steps (h x c is at most 512 units), which leaves
// room in an int32_t for 13; the fraction's resolution, 2^-20 of a unit, puts
// the timing error of a frame near 1e-6 of a sample.
constexpr int32_t kArgumentFractionBits = 12;
constexpr int32_t kArgumentFractionMask = (1 << kArgumentFractionBits) - 1;
constexpr float kArgumentFractionScale = 1.0f / (1 << kArgumentFractionBits);
// A sinc table index's row (its phase) and place in the row, by phase.
constexpr int32_t kPhaseBits = 8;
static_assert((1 << kPhaseBits) == kSincStepsPerUnit);

}  // namespace

void readFrames(ResamplerDesign& d, int32_t count, float* left, float* right, ptrdiff_t stride) {
  const int32_t h = std::clamp(d.halfLength, 0, kResamplerMaxHalfLength);
  const int32_t taps = 2 * h + 1;
  // Whole groups of four taps; the taps past 2h weigh 0, which adds nothing.
  const int32_t padded = (taps + 3) & ~3;
  // Above 1 the taps would reach past the sinc table.
  const double cutoff = d.cutoff > 0.0f ? std::min(d.cutoff, 1.0f) : 0.0f;
  const double step = d.step;
  const float* sinc = d.sinc ? d.sinc : sharedSincTable();
  const float* byPhase = d.sincByPhase ? d.sincByPhase : sharedSincPhaseTable();
  const float* window = d.window;
  // Sinc arguments in fixed point, so that a tap costs integer steps and
  // float products only, in the same bits on every machine: the argument of
  // tap j is the centre tap's, rounded once per frame, plus (j - h) whole
  // increments of the cut-off, rounded once per call.
  const double units = kSincStepsPerUnit * double(1 << kArgumentFractionBits);
  // floor(y) for the small y here, without a library call per frame on
  // the ARM target: truncation, one lower for a negative fraction.
  const auto toFixed = [units](double x) {
    const double y = x * units + 0.5;
    const auto truncated = static_cast<int32_t>(y);
    return truncated - (static_cast<double>(truncated) > y ? 1 : 0);
  };
  const int32_t increment = toFixed(cutoff);
  // At a cut-off of 1 (rate following: equal nominal rates) the taps of a
  // frame lie whole units apart: one fraction for all of them, and their two
  // entries are two rows of the table by phase, read in order. The same
  // products of the same entries as the general form, so the same bits.
  const bool wholeUnits = increment == (kSincStepsPerUnit << kArgumentFractionBits);
  // Each hint takes the address of an array's first element, not the array:
  // clang 14 crashes on the builtin given an array under its alignment
  // check (the fuzz build), and GCC makes the same code of either form.
#if !defined(__arm__)
  float* const weight = static_cast<float*>(__builtin_assume_aligned(&d.readWeights[0], 64));
  // Each weight twice (left, right) so that the accumulation below is one
  // element-wise multiply-add over the interleaved FIFO frames.
  float* const pairs = static_cast<float*>(__builtin_assume_aligned(&d.readPairs[0], 64));
  for (int32_t j = taps; j < padded; ++j) weight[j] = 0.0f;
  for (int32_t j = taps; j < padded; ++j) pairs[2 * j] = pairs[2 * j + 1] = 0.0f;
#endif
  float* const wrapped = static_cast<float*>(__builtin_assume_aligned(&d.readWrapped[0], 64));
  double pos = d.readPosition;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t base = static_cast<int32_t>(pos);
    const int32_t first = toFixed((static_cast<double>(base) - pos) * cutoff) - h * increment;
    const int32_t firstFrame = (base - h) & kFifoMask;
    const float* src = d.fifo + 2 * firstFrame;
    if (firstFrame + padded > kResamplerFifoFrames) {
      const int32_t run = kResamplerFifoFrames - firstFrame;
      std::memcpy(wrapped, src, sizeof(float) * 2 * run);
      std::memcpy(wrapped + 2 * run, d.fifo, sizeof(float) * 2 * (padded - run));
      src = wrapped;
    }
    // At whole units: the fraction, its complement and the two rows.
    float a = 0.0f;
    float b = 1.0f;
    const float* lower = byPhase;
    const float* upper = byPhase;
    if (wholeUnits) {
      const int32_t t = kSincCentre + (first >> kArgumentFractionBits);
      const int32_t next = t + 1;
      a = static_cast<float>(first & kArgumentFractionMask) * kArgumentFractionScale;
      b = 1.0f - a;
      lower = byPhase + (t & (kSincStepsPerUnit - 1)) * kSincPhaseRow + (t >> kPhaseBits);
      upper = byPhase + (next & (kSincStepsPerUnit - 1)) * kSincPhaseRow + (next >> kPhaseBits);
    }
    const auto wholeUnitWeight = [&](int32_t j) {
      return (lower[j] * b + upper[j] * a) * window[j];
    };
    const auto generalWeight = [&](int32_t j) {
      const int32_t x = first + j * increment;
      const int32_t t = kSincCentre + (x >> kArgumentFractionBits);
      const float f = static_cast<float>(x & kArgumentFractionMask) * kArgumentFractionScale;
      return (sinc[t] * (1.0f - f) + sinc[t + 1] * f) * window[j];
    };
    // Twelve lanes: per frame j mod 4 the left and right products and the
    // weight; each lane sums its taps in ascending order, then the lanes are
    // summed in one fixed order. The two forms below are that one sum, in the
    // same bits: eight-wide vector steps over stored, doubled weights where
    // the compiler vectorises float arithmetic, and register lanes on the
    // 32-bit ARM target, where it does not (its vector unit flushes
    // denormals): there each weight is made where it is summed, as an array
    // of lanes or of weights would go through memory at every tap.
#if !defined(__arm__)
    const auto storeWeights = [&](const auto& weightOf) {
      for (int32_t j = 0; j < taps; ++j) {
        const float w = weightOf(j);
        weight[j] = w;
        pairs[2 * j] = w;
        pairs[2 * j + 1] = w;
      }
    };
    if (wholeUnits) {
      storeWeights(wholeUnitWeight);
    } else {
      storeWeights(generalWeight);
    }
    float acc[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float norm[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t g = 0; g < 2 * padded; g += 8)
      for (int32_t l = 0; l < 8; ++l) acc[l] += pairs[g + l] * src[g + l];
    for (int32_t g = 0; g < padded; g += 4)
      for (int32_t l = 0; l < 4; ++l) norm[l] += weight[g + l];
    const float a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
    const float a4 = acc[4], a5 = acc[5], a6 = acc[6], a7 = acc[7];
    const float n0 = norm[0], n1 = norm[1], n2 = norm[2], n3 = norm[3];
#else
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f, a5 = 0.0f, a6 = 0.0f, a7 = 0.0f;
    float n0 = 0.0f, n1 = 0.0f, n2 = 0.0f, n3 = 0.0f;
    const auto addGroup = [&](float w0, float w1, float w2, float w3, const float* f) {
      a0 += w0 * f[0];
      a1 += w0 * f[1];
      a2 += w1 * f[2];
      a3 += w1 * f[3];
      a4 += w2 * f[4];
      a5 += w2 * f[5];
      a6 += w3 * f[6];
      a7 += w3 * f[7];
      n0 += w0;
      n1 += w1;
      n2 += w2;
      n3 += w3;
    };
    const auto sumTaps = [&](const auto& weightOf) {
      int32_t g = 0;
      for (; g + 4 <= taps; g += 4)
        addGroup(weightOf(g), weightOf(g + 1), weightOf(g + 2), weightOf(g + 3), src + 2 * g);
      // The last group (taps is odd): the taps past 2h weigh 0.
      if (g < padded) {
        const float w1 = g + 1 < taps ? weightOf(g + 1) : 0.0f;
        const float w2 = g + 2 < taps ? weightOf(g + 2) : 0.0f;
        addGroup(weightOf(g), w1, w2, 0.0f, src + 2 * g);
      }
    };
    if (wholeUnits) {
      sumTaps(wholeUnitWeight);
    } else {
      sumTaps(generalWeight);
    }
#endif
    const float sum = (n0 + n1) + (n2 + n3);
    const float scale = sum != 0.0f ? 1.0f / sum : 0.0f;
    left[k * stride] = ((a0 + a2) + (a4 + a6)) * scale;
    if (right) right[k * stride] = ((a1 + a3) + (a5 + a7)) * scale;
    pos += step;
    if (pos >= kResamplerFifoFrames) pos -= kResamplerFifoFrames;
  }
  d.readPosition = pos;
}

}  // namespace quillon
