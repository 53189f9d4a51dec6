#include "dsp/fft/fft_plan.h"

namespace quillon::fft {

namespace {

void pushRoot(std::vector<float>& out, int64_t k, int64_t n) {
  double c, s;
  unitRoot(k, n, &c, &s);
  out.push_back(float(c));
  out.push_back(float(-s));
}

}  // namespace

bool makePlan(int32_t size, Plan* plan) {
  if (size < 16 || size % 16 != 0) return false;
  const int32_t elements = size / 8;
  int32_t radices[kMaxPasses];
  int count = 0;
  int32_t left = elements;
  // Radix 8 first while it divides (fewest passes); the first pass is
  // always radix 8, 4 or 2 (N/8 is even), so every later pass has an even
  // stride and the eight-lane form can take two elements at a time.
  for (int32_t radix : {8, 4, 2, 3, 5, 7}) {
    while (left % radix == 0) {
      if (count == kMaxPasses) return false;
      radices[count++] = radix;
      left /= radix;
    }
  }
  if (left != 1) return false;

  Plan p;
  p.size = size;
  p.half = size / 2;
  p.elements = elements;
  p.passCount = count;
  std::vector<float>& t = p.storage;
  int32_t n = elements, stride = 1;
  for (int i = 0; i < count; ++i) {
    const int32_t radix = radices[i];
    const int32_t span = n / radix;
    p.passes[i] = {radix, span, stride, int32_t(t.size()), 0, 0};
    for (int32_t q = 0; q < span; ++q)
      for (int32_t j = 1; j < radix; ++j) pushRoot(t, int64_t{j} * q, n);
#if defined(__ARM_NEON)
    if (radix == 8) {
      p.passes[i].neonTwiddleOffset = int32_t(t.size());
      for (int32_t q = 0; q < span; ++q)
        for (int32_t j : {2, 4, 6, 1, 3, 5, 7}) pushRoot(t, int64_t{j} * q, n);
    }
#endif
    if (stride == 1) {
      const float* pairs = t.data() + p.passes[i].twiddleOffset;
      std::vector<float> spread;
      for (int part = 0; part < 2; ++part)
        for (int32_t j = 1; j < radix; ++j)
          for (int32_t q = 0; q < span; ++q)
            for (int lane = 0; lane < 4; ++lane)
              spread.push_back(pairs[2 * ((radix - 1) * q + j - 1) + part]);
      p.passes[i].laneTwiddleOffset = int32_t(t.size());
      t.insert(t.end(), spread.begin(), spread.end());
    }
    n = span;
    stride *= radix;
  }
  p.laneTwiddleOffset = int32_t(t.size());
  for (int32_t l = 1; l < 4; ++l) {
    std::vector<float> pairs;
    for (int32_t k = 0; k < elements; ++k) pushRoot(pairs, int64_t{l} * k, p.half);
    for (int32_t k = 0; k < elements; ++k) t.push_back(pairs[2 * k]);
    for (int32_t k = 0; k < elements; ++k) t.push_back(pairs[2 * k + 1]);
  }
  // exp(-2 pi i k/N) = c - i s; forward weight -i/2 (c - i s) = -s/2 - i c/2,
  // backward weight i (c + i s) = -s + i c.
  const int32_t weights = p.half / 2 + 1;
  std::vector<double> cs(weights), sn(weights);
  for (int32_t k = 0; k < weights; ++k) unitRoot(k, size, &cs[k], &sn[k]);
  p.forwardWeightOffset = int32_t(t.size());
  for (int32_t k = 0; k < weights; ++k) t.push_back(float(-0.5 * sn[k]));
  for (int32_t k = 0; k < weights; ++k) t.push_back(float(-0.5 * cs[k]));
  p.backwardWeightOffset = int32_t(t.size());
  for (int32_t k = 0; k < weights; ++k) t.push_back(float(-sn[k]));
  for (int32_t k = 0; k < weights; ++k) t.push_back(float(cs[k]));
#if defined(__ARM_NEON)
  p.mirrorLaneTwiddleOffset = int32_t(t.size());
  for (int32_t row = 0; row < 6; ++row)
    for (int32_t k = 0; k < elements; ++k) {
      const float value = t[size_t(p.laneTwiddleOffset + row * elements + elements - 1 - k)];
      t.push_back(value);
    }
  for (const int32_t from : {p.forwardWeightOffset, p.backwardWeightOffset}) {
    (from == p.forwardWeightOffset ? p.mirrorForwardWeightOffset : p.mirrorBackwardWeightOffset) =
        int32_t(t.size());
    for (int32_t row = 0; row < 2; ++row)
      for (int32_t k = 0; k < weights; ++k) {
        const float value = t[size_t(from + row * weights + weights - 1 - k)];
        t.push_back(value);
      }
  }
#endif
  // Room for the eight-lane loads that end one float short of a table's end.
  t.resize(t.size() + 8, 0.0f);
  *plan = std::move(p);
  return true;
}

}  // namespace quillon::fft
