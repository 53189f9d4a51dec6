#include "dsp/resampler_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/aligned.h"

namespace quillon {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kFifoMask = kResamplerFifoFrames - 1;

// sin(y) (first = 1) or cos(y) (first = 0) for |y| <= pi/4 by the Taylor
// series up to y^(first + 20) / (first + 20)!, in double precision and one
// fixed order: the tables come out in the same bits on every machine, which
// the libraries' sin and cos (with or without fused steps) do not promise. The
// terms left out are below 1e-22. The factorials are exact in double.
double taylor(double y, int32_t first) {
  constexpr int32_t kTerms = 11;
  double inverse[kTerms];  // 1/n! for n = first, first + 2, ...
  double factorial = 1.0;  // n!
  int32_t n = 0;
  for (int32_t term = 0; term < kTerms; ++term) {
    while (n < first + 2 * term) factorial *= ++n;
    inverse[term] = 1.0 / factorial;
  }
  const double y2 = y * y;
  double sum = 0.0;
  for (int32_t term = kTerms - 1; term >= 0; --term)
    sum = sum * y2 + (term % 2 == 0 ? inverse[term] : -inverse[term]);
  return first == 1 ? sum * y : sum;
}

double taylorSin(double y) { return taylor(y, 1); }
double taylorCos(double y) { return taylor(y, 0); }

// sin(pi t) for |t| <= 1/2, reduced to |pi t'| <= pi/4 (exact steps).
double sinPiHalf(double t) {
  const double a = std::fabs(t);
  const double v = a <= 0.25 ? taylorSin(kPi * a) : taylorCos(kPi * (0.5 - a));
  return t < 0.0 ? -v : v;
}

// sin(pi k / 256) for k = 0..128, the quarter wave of every sinc value.
struct QuarterWave {
  double value[129];
  QuarterWave() {
    for (int32_t k = 0; k <= 128; ++k) value[k] = sinPiHalf(k / 256.0);
  }
};

const float* buildSincTable() {
  auto* table = static_cast<float*>(
      alignedAllocOrDie(sizeof(float) * static_cast<size_t>(kSincTableEntries), "sinc table"));
  const QuarterWave quarter;
  for (int32_t i = -kSincCentre; i < kSincCentre; ++i) {
    if (i == 0) {
      table[kSincCentre] = 1.0f;
      continue;
    }
    // sin(pi i / 256) from the quarter wave: the period is 512 steps, the
    // second half is the first negated, each half is symmetric about 128.
    int32_t r = i % 512;
    if (r < 0) r += 512;
    double sign = 1.0;
    if (r >= 256) {
      r -= 256;
      sign = -1.0;
    }
    if (r > 128) r = 256 - r;
    const double x = i / static_cast<double>(kSincStepsPerUnit);
    table[kSincCentre + i] = static_cast<float>(sign * quarter.value[r] / (kPi * x));
  }
  return table;
}

const float* buildSincPhaseTable(const float* sinc) {
  const size_t entries = static_cast<size_t>(kSincStepsPerUnit) * kSincPhaseRow;
  auto* table = static_cast<float*>(alignedAllocOrDie(sizeof(float) * entries, "sinc table"));
  for (int32_t r = 0; r < kSincStepsPerUnit; ++r) {
    for (int32_t k = 0; k < kSincPhaseRow; ++k) {
      const int32_t i = r + kSincStepsPerUnit * k;
      table[r * kSincPhaseRow + k] = i < kSincTableEntries ? sinc[i] : 0.0f;
    }
  }
  return table;
}

}  // namespace

void DesignDeleter::operator()(ResamplerDesign* design) const {
  if (!design) return;
  design->~ResamplerDesign();
  alignedFree(design);
}

const float* sharedSincTable() {
  static const float* const table = buildSincTable();
  return table;
}

const float* sharedSincPhaseTable() {
  static const float* const table = buildSincPhaseTable(sharedSincTable());
  return table;
}

ResamplerDesignPtr createResamplerDesign() {
  void* block = alignedAllocOrDie(sizeof(ResamplerDesign), "rate follow");
  ResamplerDesignPtr design(new (block) ResamplerDesign());
  design->sinc = sharedSincTable();
  design->sincByPhase = sharedSincPhaseTable();
  return design;
}

void setupResampler(ResamplerDesign& d, int32_t n, bool buildTables, double inputRate,
                    double outputRate) {
  const bool valid = inputRate > 0.0 && outputRate > 0.0;
  const double ratio = valid ? outputRate / inputRate : 1.0;
  const float cutoff = valid && ratio <= 1.0 ? static_cast<float>(ratio) : 1.0f;
  const float step = valid ? std::max(static_cast<float>(inputRate / outputRate), 0.001f) : 1.0f;
  const double length = std::floor(n / static_cast<double>(cutoff) + 0.5);
  const int32_t h = static_cast<int32_t>(std::clamp(length, 1.0, double(kResamplerMaxHalfLength)));
  d.cutoff = cutoff;
  d.step = step;
  d.halfLength = h;
  d.writeIndex = 0;
  d.readPosition = 0.0;
  d.sinc = sharedSincTable();
  d.sincByPhase = sharedSincPhaseTable();
  if (!buildTables) return;
  // Raised-cosine window over 2h + 1 taps: 1 at the centre, reaching 0 at
  // |k| = h + 1, one tap beyond each end.
  for (int32_t k = -h; k <= h; ++k) {
    const double t = 1.0 - std::abs(k) / static_cast<double>(h + 1);
    d.window[k + h] = static_cast<float>((1.0 - sinPiHalf(0.5 - t)) / 2.0);
  }
}

void writeFrames(ResamplerDesign& d, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft, float gainRight) {
  frames = std::clamp(frames, 0, kResamplerFifoFrames);
  int32_t w = d.writeIndex & kFifoMask;
  int32_t done = 0;
  while (done < frames) {
    const int32_t run = std::min(frames - done, kResamplerFifoFrames - w);
    float* out = d.fifo + 2 * w;
    const float* l = left + done * stride;
    for (int32_t k = 0; k < run; ++k) out[2 * k] = l[k * stride] * gainLeft;
    if (right) {
      const float* r = right + done * stride;
      for (int32_t k = 0; k < run; ++k) out[2 * k + 1] = r[k * stride] * gainRight;
    }
    done += run;
    w = (w + run) & kFifoMask;
  }
  d.writeIndex = w;
}

int32_t producibleFrames(const ResamplerDesign& d) {
  if (!(d.step > 0.0f)) return 0;
  const int32_t ahead =
      (d.writeIndex - static_cast<int32_t>(d.readPosition) - d.halfLength) & kFifoMask;
  // Read in the same window as framesToTake: more than half the FIFO ahead is
  // the read side ahead of what was written (fewer frames than the taps need,
  // as right after a design), not a FIFO that is nearly full.
  if (ahead >= kResamplerFifoFrames / 2) return 0;
  const int32_t p = static_cast<int32_t>(ahead / static_cast<double>(d.step)) - 1;
  return std::max(p, 0);
}

int32_t framesToTake(const ResamplerDesign& d, int32_t n) {
  double e = d.writeIndex - d.readPosition - d.halfLength;
  if (e < -16384.0) e += kResamplerFifoFrames;
  if (e > 16384.0) e -= kResamplerFifoFrames;
  return static_cast<int32_t>(static_cast<double>(d.step) * n - e + 1.5);
}

}  // namespace quillon
