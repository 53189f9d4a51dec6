#include "clipper/stages/kelvo_clip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "blocks/common/block_common.h"
#include "blocks/rf_spectrum_analyzer.h"
#include "clipper/stages/clip2ch.h"
#include "clipper/stages/mpx_mask_stage.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {

namespace kelvo {

namespace {

std::atomic<bool> notices[4] = {};

// x / env^e for the variant.
template <int32_t E>
float scaled(float x, float env) {
  if constexpr (E == kNone) {
    return x;
  } else if constexpr (E == kQuarter) {
    return x / std::sqrt(std::sqrt(env));
  } else if constexpr (E == kHalf) {
    return x / std::sqrt(env);
  } else {
    return x / env;
  }
}

template <int32_t E>
void clipVariant(const float* levels, int32_t start, int32_t end, float* signal, int32_t mask,
                 int32_t base, const float* ratio, const float (*steps)[2], float a, float b) {
  if (!notices[E].exchange(true, std::memory_order_relaxed))
    std::fputs("Clip2Ch::KelvoClip not optimized\n", stderr);
  float m = signal[((start - 1) & mask) | base];
  for (int32_t i = start; i < end; i += 16) {
    const int32_t s = i / 16;
    const float v = 4096.0f * levels[s];
    const float w = v > 0.0f ? b * 0.990099f / v : 0.0f;
    m = std::min(m, v);
    m = std::max(m, -v);
    const float pl = ratio[s - 1], p = ratio[s], pr = ratio[s + 1];
    const float k = (pl > 1.0f || p > 1.0f || pr > 1.0f) ? a * p : 0.01f * a * p;
    const float ql = std::max(pl, 1.0f) - 1.0f, q = std::max(p, 1.0f),
                qr = std::max(pr, 1.0f) - 1.0f;
    for (int32_t j = 1; j <= 16; ++j) {
      float& slot = signal[((i + j - 1) & mask) | base];
      float x = slot;
      if constexpr (E != kNone) {
        const float env =
            std::max({1.0f + float(17 - j) / 16.0f * ql, 1.0f + float(j) / 16.0f * qr, q});
        x = scaled<E>(x, env);
      }
      const int32_t c = std::clamp(int32_t(std::clamp(0.5f + w * m, -1e6f, 1e6f)), -512, 512);
      const float lo = v * steps[c + kStepCentre][0];
      const float hi = v * steps[c + kStepCentre][1];
      const float f = x - m;
      const float fc = std::max(std::min(f, hi), lo);
      const float d = fc * k;
      float r = d != 0.0f ? f / d : 1.0f;
      if (!(r >= 1.0f)) r = 1.0f;
      const float y = std::max(m + lo * r, std::min(x, m + hi * r));
      slot = y;
      m = y;
    }
  }
}

}  // namespace

void clip(Exponent e, const float* levels, int32_t start, int32_t end, float* signal, int32_t mask,
          int32_t base, const float* ratio, const float (*steps)[2], float a, float b) {
  switch (e) {
    case kQuarter:
      clipVariant<kQuarter>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
    case kHalf:
      clipVariant<kHalf>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
    case kWhole:
      clipVariant<kWhole>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
    default:
      clipVariant<kNone>(levels, start, end, signal, mask, base, ratio, steps, a, b);
      break;
  }
}

void spreadExcess(float* record, int32_t count, int32_t j0, float amp, float t0) {
  static constexpr int32_t kDistance[16] = {14, 12, 10, 8, 6, 4, 2, 0, 0, 0, 2, 4, 6, 8, 10, 12};
  for (int32_t t = 0; t < 16; ++t) {
    const float wt = std::min(1.0f, t0 - float(kDistance[t]) / 15.0f);
    if (wt > 0.3f && j0 + t >= 0 && j0 + t < count)
      record[j0 + t] = std::max(record[j0 + t], amp * wt);
  }
}

bool noticeWritten(Exponent e) {
  return notices[std::clamp(int32_t(e), 0, 3)].load(std::memory_order_relaxed);
}

}  // namespace kelvo

namespace {

// Powers in double, rounded once: the same bits on every machine's library.
float power(float x, float y) { return float(std::pow(double(x), double(y))); }

}  // namespace

void buildStepTable(float (*steps)[2], float a, float b, float limit) {
  const float norm = power(1.0f + a, -b);
  auto g = [&](float x, float d) {
    return std::fabs(d) * norm * power(a + std::fabs(x + d) / 2.0f, b);
  };
  for (int32_t i = -kelvo::kStepCentre; i < kelvo::kStepCentre; ++i) {
    const float x = (float(i) + 0.5f) / 256.0f;
    float lo = -0.5f, hi = 0.5f, sigma = 0.25f;
    for (int32_t k = 0; k < 16; ++k, sigma *= 0.5f) {
      lo = g(x, lo) <= limit ? lo - sigma : lo + sigma;
      hi = g(x, hi) <= limit ? hi + sigma : hi - sigma;
    }
    steps[i + kelvo::kStepCentre][0] = lo;
    steps[i + kelvo::kStepCentre][1] = hi;
  }
  float rise = -1e30f;
  int32_t at = -1;
  for (int32_t r = 256; r < 1280; ++r) {
    const float d = steps[r][1] - steps[r - 1][1];
    if (d > rise) {
      rise = d;
      at = r;
    }
  }
  if (rise > 0.01f && at - 256 > 32) {
    const float h = steps[at - 32][1];
    for (int32_t r = 0; r < kelvo::kStepRows; ++r)
      for (float& v : steps[r]) v = std::clamp(v, -h, h);
  }
}

KelvoPasses::KelvoPasses() {
  analyzer = new RfSpectrumAnalyzer();
  for (int32_t h = 0; h < 2; ++h) {
    rf_[h] = clipStageFloats(8 * Clip2Ch::kMaxFrame + 512, "kelvo rf");
    spectrum_[h] = clipStageFloats(264, "kelvo window spectrum");
    work_[h] = clipStageFloats(kFftWorkBytes / sizeof(float), "kelvo fft work");
  }
  std::fill(&excess[0][0], &excess[0][0] + 2 * kelvo::kRatioFloats, 0.04f);
}

KelvoPasses::~KelvoPasses() {
  delete analyzer;
  for (int32_t h = 0; h < 2; ++h) {
    alignedFree(rf_[h]);
    alignedFree(spectrum_[h]);
    alignedFree(work_[h]);
  }
}

void KelvoPasses::prepare(int32_t order, float rate, int32_t d, float sidebandFactor) {
  rate_ = rate;
  RfSpectrumAnalyzer& z = *analyzer;
  z.rate = 4.0f * rate;
  z.maskPlateau = sidesLevel;
  z.maskReference = moveMask;
  z.smoothing = fineMode;
  z.modulatorRate = 16.0f * rate;
  (void)order;
  designGaussianKernel(analyzer, (4.0f * rate * 5.2083333e-6f) / (fineMode ? 3.1f : 4.6f));
  const float a = stepShapeOffset * sidebandFactor;
  const float b = stepShapeExponent;
  const float c = stepLimitScale;
  const float rho = d < 6 ? 0.6f : 0.707f;
  const float kappa = float(std::max(d, 3));
  const float s = rate * 0.30660379f / (1.0f + power(rho, kappa));
  const float key[7] = {0.125f, s * 1.1067708e-5f, 0.125f, 0.125f, a, b, c};
  if (std::equal(key, key + 7, stepKey)) return;
  std::copy(key, key + 7, stepKey);
  buildStepTable(steps, a, b, c * 5.2083333e-6f * s);
}

void KelvoPasses::run(int32_t half, float* x16, int32_t n, const float* levels,
                      const KelvoPlan& plan) {
  const int32_t h = half == 1 ? 0 : 1;
  const int32_t big = 8 * n;
  const int32_t mask = big - 1;
  const int32_t base = h ? big : 0;
  const int32_t p = std::max(plan.start & ~511, 256);
  const int32_t from = h ? big - 256 : p;
  const int32_t to = h ? 2 * big - p : big + 256;
  if (to - from <= 63) return;
  // FM modulation of the processed range (the wrap keeps it in the half).
  const RfSpectrumAnalyzer& z = *analyzer;
  float* rf = rf_[h];
  const float c = 4687.5f / rate_;
  int32_t phase = 0;
  for (int32_t k = from; k < to; ++k) {
    rf[k - from] = z.sine[phase];
    const int32_t at = (k & mask) | base;
    float x = x16[at];
    if (plan.envelope != nullptr) x /= std::max(plan.envelope[at / 16], 0.1f);
    phase = (phase + int32_t(1024.0f - c * x)) & 4095;
  }
  float* record = excess[h];
  const int32_t e0 = std::max(0, from / 16 - 16), e1 = std::min(to / 16 + 16, 4112);
  std::fill(record + e0, record + e1, 0.04f);
  const int32_t last = h ? 2 * big - p - 256 : big;
  float* spectrum = spectrum_[h];
  float worst = 0.0f;
  for (int32_t r = from + plan.offset; r <= last && r + 256 <= to; r += plan.hop) {
    for (int32_t i = 0; i < 256; ++i) spectrum[i] = rf[r - from + i] * z.window[i];
    forwardSpectrum(8, spectrum, spectrum, work_[h]);
    const float e = MpxMaskStage::windowExcess(z, spectrum, power_[h], fineMode != 0);
    worst = std::max(worst, e);
    if (e > 1.0f)
      kelvo::spreadExcess(record, kelvo::kRatioFloats, r / 16, std::sqrt(e), plan.spreadTop);
  }
  lastWorst[h] = worst;
  kelvo::clip(plan.exponent, levels, from, to, x16, mask, base, record, steps, rate_ / 19200.0f,
              512.0f);
}

}  // namespace quillon
