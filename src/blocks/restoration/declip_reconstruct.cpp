// The declipper's usable mask and reconstruction: every untrusted run is
// rebuilt by an iterative spectral soft threshold that keeps every trusted
// sample, joined to its neighbours by a raised-cosine blend of the edge
// errors and bounded in peak; the result is accepted only when it changes
// the frame enough, and its spectrum is then limited against the input's.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "blocks/clip/spectrum_limit.h"
#include "blocks/restoration/declipper.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

void forward(int32_t order, const float* in, float* out, float* work) {
  const int32_t n = 1 << order;
  realFftForward(fftSetupTable[order], in, out, work);
  out[n] = out[1];
  out[1] = 0.0f;
  out[n + 1] = 0.0f;
}

void backward(int32_t order, float* spectrum, float* work) {
  const int32_t n = 1 << order;
  spectrum[1] = spectrum[n];
  realFftBackward(fftSetupTable[order], spectrum, spectrum, work);
  const float scale = 1.0f / static_cast<float>(n);
  for (int32_t i = 0; i < n; ++i) spectrum[i] *= scale;
}

// Limits every bin of x (n-point spectrum, Nyquist at float n) to `ratio`
// times the same bin of y.
void limitWholeSpectrum(int32_t n, float* x, const float* y, float ratio) {
  if (neonEnabled.load(std::memory_order_relaxed)) {
    limitToSpectrumX4(n, x, y, ratio);
  } else {
    limitToSpectrum(n, x, y, ratio);
  }
  const float g = ratio * (std::fabs(y[n]) + 1e-8f) / (std::fabs(x[n]) + 1e-8f);
  x[n] *= std::min(1.0f, g);
}

bool sameSignBit(float a, float b) { return std::signbit(a) == std::signbit(b); }

}  // namespace

// Exact soft threshold over bins 0 .. n/2 (interleaved; Nyquist at float n).
void softThreshold(int32_t n, float* y, float threshold, float gain, float cap) {
  for (int32_t k = 0; k <= n / 2; ++k) {
    float& re = y[2 * k];
    float& im = y[2 * k + 1];
    const float m = std::sqrt(re * re + im * im) + 1e-10f;
    const float g = std::min(cap, gain * std::max(m - threshold, 0.0f) / m);
    re *= g;
    im *= g;
  }
}

// The vector form over bins 0 .. n/2 - 1 (the Nyquist bin untouched), with
// the vector unit's floors: the magnitude at least 1e-10 and the shrunk
// magnitude at least 1e-10 instead of 0. The magnitude is the IEEE square
// root, which every target computes to the same bits and which costs less
// than emulating the 8-bit estimate instructions.
void softThresholdFast(int32_t n, float* y, float threshold, float gain, float cap) {
  for (int32_t k = 0; k < n / 2; ++k) {
    float& re = y[2 * k];
    float& im = y[2 * k + 1];
    const float m = std::max(std::sqrt(re * re + im * im), 1e-10f);
    const float g = std::min(cap, gain * std::max(m - threshold, 1e-10f) / m);
    re *= g;
    im *= g;
  }
}

void DeclipChannel::markUnusable(const float* raw) {
  const int32_t n = n_;
  std::memset(usable, 1, n);
  const float a = s.lossyInput ? std::max(s.lossyMargin, 1e-7f) : 1e-7f;
  const int32_t spread = s.lossyInput ? std::clamp(s.lossySpread, 0, 10) : 0;
  for (int32_t i = 1; i < n - 1; ++i) {
    if (clipMask[i] == 0) continue;
    usable[i] = 0;
    const float g = a * raw[i];
    auto reaches = [&](int32_t j) { return raw[i] > 0.0f ? raw[j] >= g : raw[j] <= g; };
    if (clipMask[i - 1] == 0)
      for (int32_t j = std::max(4, i - spread); j < i; ++j)
        if (reaches(j)) usable[j] = 0;
    if (clipMask[i + 1] == 0)
      for (int32_t j = i + 1; j <= std::min(i + spread, n - 4); ++j)
        if (reaches(j)) usable[j] = 0;
  }
}

uint8_t DeclipChannel::reconstruct(const float* frameRow, const float* x, float* z,
                                   int32_t iterations, const float* f, int32_t hop1, int32_t hop2) {
  const int32_t n = n_, h = n / 2;
  const float* w = window;
  const float* v = inverse;
  const float* u = deviation;

  // A. Mask preparation.
  int32_t usableCount = 1;
  if (n > 64)
    for (int32_t i = 32; i < n - 32; ++i) usableCount += usable[i];
  if (s.analogInput) {
    for (int32_t k = 0; k + 1 < n; ++k) usable[k] &= usable[k + 1];
    for (int32_t k = n - 1; k > 0; --k) usable[k] &= usable[k - 1];
  }
  const int32_t edge = std::min(16, h);
  std::memset(usable, 1, edge);
  std::memset(usable + n - edge, 1, edge);
  int32_t runCount = 0;
  for (int32_t i = 0; i < n;) {
    if (usable[i]) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < n && !usable[j]) ++j;
    const int32_t len = j - i;
    runLength_[i] = static_cast<int16_t>(len);
    runEdgeWeight_[i] =
        (1.0f - std::cos(static_cast<float>(M_PI) / static_cast<float>(len + 1))) / 2.0f;
    blendShape_[i] = 0xFF;
    runStarts_[runCount++] = i;
    i = j;
  }

  // Nothing to rebuild: every pass would return the frame, and the
  // acceptance test would refuse it.
  bool anyUntrusted = false;
  for (int32_t i = 0; i < n && !anyUntrusted; ++i) anyUntrusted = !usable[i];
  if (!anyUntrusted && s.peakThreshold > 0.0f) {
    std::memcpy(z, x, sizeof(float) * n);
    density = 0;
    inputPeak = restoredPeak = 0.0f;
    for (int32_t i = hop1 / 2; i < n - hop2 / 2; ++i) {
      inputPeak = std::max(inputPeak, f[i]);
      restoredPeak = std::max(restoredPeak, x[i]);
    }
    return 0;
  }

  // B. Analysis of the received frame.
  float* y = y_;
  std::memcpy(y, x, sizeof(float) * n);
  float peak = 1.0f;
  for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]) * v[i]);
  forward(order_, y, y, work_);
  std::memcpy(reference_, y, sizeof(float) * (n + 2));
  const int32_t k100 = std::min(static_cast<int32_t>(100.0f * n / sampleRate), h);
  const int32_t k5000 = std::min(static_cast<int32_t>(5000.0f * n / sampleRate), h);
  auto power = [&](int32_t k) { return y[2 * k] * y[2 * k] + y[2 * k + 1] * y[2 * k + 1]; };
  double low = 1.0, mid = 1.0, high = 1.0;
  for (int32_t k = 0; k <= k100; ++k) low += power(k);
  for (int32_t k = k100; k <= k5000; ++k) mid += power(k);
  for (int32_t k = k5000; k < h; ++k) high += power(k);
  float strongest = 1.0f;
  for (int32_t k = 1; k < h; ++k) strongest = std::max(strongest, power(k));
  const float strongestBin = std::sqrt(strongest);

  // C. Iteration.
  std::memcpy(z, x, sizeof(float) * n);
  const bool fast = neonEnabled.load(std::memory_order_relaxed) != 0;
  const float ceiling = peak * s.maxRestoredPeak;
  float r = maxDistortion;
  float dev = 1.0f;
  float cap = 1.0f;
  for (int32_t pass = 0; pass <= iterations; ++pass) {
    cap = std::max(1.0f + dev / peak,
                   std::max(1.0f, static_cast<float>(n - 64) / static_cast<float>(usableCount)));
    const float threshold = r * strongestBin;
    const float gain = 1.0f / (1.0f - r);
    if (fast) {
      softThresholdFast(n, y, threshold, gain, cap);
    } else {
      softThreshold(n, y, threshold, gain, cap);
    }
    backward(order_, y, work_);
    // Trusted samples keep their input (z starts as x); each untrusted run
    // follows the thresholded signal.
    dev = 1.0f;
    for (int32_t run = 0; run < runCount; ++run) {
      const int32_t i = runStarts_[run];
      const int32_t len = runLength_[i];
      float dA = x[i - 1] - y[i - 1];
      float dB = x[i + len] - y[i + len];
      const float c1 = runEdgeWeight_[i];
      int32_t count = len + 1;
      float phase = 1.0f / static_cast<float>(count);
      uint8_t shape = 0;
      const float e = x[i] - y[i];
      const float left = e - (c1 * dB + (1.0f - c1) * dA);
      if (sameSignBit(left, x[i]) &&
          std::bit_cast<uint32_t>(left) != std::bit_cast<uint32_t>(x[i])) {
        dA = e;
        count = len;
        phase = 0.0f;
        shape = 1;
      }
      const int32_t last = i + len - 1;
      const float e2 = x[last] - y[last];
      const float right = e2 - (c1 * dA + (1.0f - c1) * dB);
      if (sameSignBit(right, x[last]) &&
          std::bit_cast<uint32_t>(right) != std::bit_cast<uint32_t>(x[last])) {
        dB = e2;
        count -= 1;
        shape |= 2;
      }
      if (blendShape_[i] != shape) {
        blendShape_[i] = shape;
        count = std::max(count, 1);
        const float step = 1.0f / static_cast<float>(count);
        for (int32_t j = i; j < i + len; ++j) {
          blend_[j] = (1.0f - std::cos(static_cast<float>(M_PI) * phase)) / 2.0f;
          phase += step;
        }
      }
      for (int32_t j = i; j < i + len; ++j) {
        const float c = blend_[j];
        float value = y[j] + c * dB + (1.0f - c) * dA;
        const float bound = ceiling * w[j];
        value = std::clamp(value, -bound, bound);
        if (s.forceHigher) value = x[j] > 0.0f ? std::max(value, x[j]) : std::min(value, x[j]);
        z[j] = value;
        dev = std::max(dev, std::fabs(value - x[j]) * u[j]);
      }
    }
    if (pass < iterations) {
      r *= stepReduction;
      forward(order_, z, y, work_);
    }
  }

  // D. Acceptance.
  uint8_t verdict = 1;
  if (s.peakThreshold > 0.0f) {
    const float b = std::max(static_cast<float>(low / (low + mid + high)) - 0.4f, 0.0f);
    const float thr =
        std::min(s.peakThreshold * (1.0f + 3.3333333f * b), s.peakThreshold + 3.3333333f * b);
    int32_t changed = 0;
    double relative = 0.0, tx = 0.0, tz = 0.0;
    for (int32_t i = 1; i < n - 1; ++i) {
      if (usable[i] || z[i] == x[i]) continue;
      ++changed;
      relative += std::fabs((z[i] - x[i]) / std::max(std::fabs(x[i]), 1.0f));
      if (!usable[i - 1]) {
        tx += std::fabs(x[i] - x[i - 1]);
        tz += std::fabs(z[i] - z[i - 1]);
      }
    }
    const float avg = static_cast<float>(relative / std::max(changed, 1));
    const float texture = static_cast<float>((tz + 1e-4) / (tx + 1e-4));
    const float vv = thr * static_cast<float>(changed) / static_cast<float>(n);
    const float a = std::min(1.25f + 0.125f * thr, 1.0f + 0.5f * vv);
    const float bb = std::min(0.115f + 0.1f * thr, 0.25f * vv);
    verdict = ((texture > a || avg > bb) && texture > s.textureThreshold) ? 1 : 0;
  }

  // E. Density of untrusted samples.
  density = 0;
  if (n > 256) {
    int32_t count = 0;
    for (int32_t i = 0; i < 256; ++i) count += usable[i] ? 0 : 1;
    density = count;
    for (int32_t k = 1; k <= n - 256; ++k) {
      count += (usable[k + 255] ? 0 : 1) - (usable[k - 1] ? 0 : 1);
      density = std::max(density, count);
    }
  }

  // F. Whole-frame limit against the input.
  std::memcpy(saved_, z, sizeof(float) * n);
  forward(order_, z, y, work_);
  // Without the alternate window the frame copy is the received frame,
  // whose spectrum B already took.
  const bool sameCopy = std::memcmp(f, x, sizeof(float) * n) == 0;
  if (!sameCopy) forward(order_, f, spare_, work_);
  limitWholeSpectrum(n, y, sameCopy ? reference_ : spare_, cap);
  backward(order_, y, work_);
  std::memcpy(z, y, sizeof(float) * n);
  if (n <= 256) {
    inputPeak = restoredPeak = 0.0f;
    for (int32_t i = hop1 / 2; i < n - hop2 / 2; ++i) {
      inputPeak = std::max(inputPeak, f[i]);
      restoredPeak = std::max(restoredPeak, z[i]);
    }
    return verdict;
  }

  // G. 256-sample slices limited to what the reconstruction had before F.
  limitToSpectrumFrames(limitWork_, n, z, saved_, 1.0f, postLimit_, w256_, work_);

  // H. Scope peaks over the frame's central part.
  inputPeak = restoredPeak = 0.0f;
  for (int32_t i = hop1 / 2; i < n - hop2 / 2; ++i) {
    inputPeak = std::max(inputPeak, f[i]);
    restoredPeak = std::max(restoredPeak, postLimit_[i]);
  }

  // I. Spectral level allowance: tones may grow with the restored peaks.
  const float ratio = (restoredPeak + 1.0f) / (inputPeak + 1.0f);
  if (!(s.moreDynamicsStatic >= 1.0f && s.moreDynamicsDynamic == 1.0f && cpuLevel > 4)) {
    const float allowance =
        s.moreDynamicsStatic + std::max(ratio - 1.0f, 0.0f) * s.moreDynamicsDynamic;
    forward(order_, postLimit_, y, work_);
    // The frame row holds the received frame: its spectrum is B's.
    const bool received = std::memcmp(frameRow, x, sizeof(float) * n) == 0;
    if (!received) forward(order_, frameRow, spare_, work_);
    limitWholeSpectrum(n, y, received ? reference_ : spare_, allowance);
    backward(order_, y, work_);
    std::memcpy(postLimit_, y, sizeof(float) * n);
  }

  // J. The result: slices limited against the received frame, unless the
  // untrusted samples crowd a slice.
  const float crowding = std::max(1.0f, 256.0f / static_cast<float>(std::max(256 - density, 1)));
  if (crowding < 6.0f) {
    limitToSpectrumFrames(limitWork_, n, postLimit_, frameRow, ratio * crowding, z, w256_, work_);
  } else {
    std::memcpy(z, postLimit_, sizeof(float) * n);
  }
  return verdict;
}

}  // namespace quillon
