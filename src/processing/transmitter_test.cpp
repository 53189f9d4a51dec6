#include "processing/transmitter_test.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillon {

namespace {

constexpr float kCalibrationHz[20] = {0,     20,    40,    80,    160,   320,   640,
                                      1280,  2560,  5120,  10240, 19000, 23000, 28000,
                                      33000, 38000, 43000, 48000, 53000, 57000};
constexpr float kFixedHz[5] = {400.0f, 5023.11f, 6360.78f, 8665.62f, 13587.0f};
constexpr double kTwoPiTestTone = 6.283185307179586;

float wrap(float phi) { return phi > 1.0f ? phi - 1.0f : phi; }

float bandLimitedSquare(float phi, float f, float inc, float r) {
  const float s = std::sin(6.2831855f * phi);
  if (f * inc < 5.6689343e-05f) return s >= 0.0f ? 32767.0f : -32767.0f;
  const int32_t n = static_cast<int32_t>(std::floor(r / std::max(f, 0.01f)));
  const int32_t h = std::min(n / 2, 5000);
  float threshold = std::min(1.0f, 2.0f * (1.0f - 0.1f * std::log2(static_cast<float>(h))));
  threshold = std::max(threshold, 0.025f);
  if (s < -threshold) return -32767.0f;
  if (s > threshold) return 32767.0f;
  float x = s;
  if (n > 7) {
    for (int32_t k = 3; k == 3 || k < h; k += 2) {
      const float u = 1.0f - static_cast<float>(k - 1) / static_cast<float>(h);
      const float a = n > 101 ? u : u * u;
      x += a * std::sin(static_cast<float>(k) * 6.2831855f * phi) / static_cast<float>(k);
    }
  }
  if (x < -0.7853982f) return -32767.0f;
  return std::min(1.0f, 1.2732395f * x) * 32767.0f;
}

float sawtooth(const TransmitterTest& t, float phi, bool flatBottom) {
  const float a = t.upperLevel, b = t.lowerLevel;
  const float u = std::max(0.0f, (phi - 0.1f) * 1.1111112f);
  const float p = flatBottom ? 0.5f : a / (a + b);
  const float scale = flatBottom ? 2.0f * std::max(a, b) : a + b;
  const float knee = flatBottom ? 0.46666667f : p - 0.0333333f;
  const float y = u <= p ? u : u - 1.0f;
  float v;
  if (y > knee) {
    const float q = (1.0f + 30.000002f * (y - p)) * (1.0f + 30.000002f * (y - p));
    v = (32767.0f * p * q * std::cos(q * 1.5707964f) + (1.0f - q) * 32767.0f * y) * scale;
  } else if (y < p - 0.9666667f) {
    const float q = (30.000002f * (p - 0.9666667f - y)) * (30.000002f * (p - 0.9666667f - y));
    v = (32767.0f * (p - 1.0f) * q * std::cos(q * 1.5707964f) + (1.0f - q) * 32767.0f * y) * scale;
  } else {
    v = 32767.0f * y * scale;
  }
  return std::clamp(v * 1.0280299f, -32767.0f * b, 32767.0f * a);
}

float shapedSquare(float phi) {
  if (phi < 0.025f) return std::sin(62.831856f * phi) * 32767.0f;
  if (phi <= 0.475f) return 32767.0f;
  if (phi < 0.525f) return std::sin((0.5f - phi) * 62.831856f) * 32767.0f;
  if (phi <= 0.975f) return -32768.0f;
  return std::sin((phi - 1.0f) * 62.831856f) * 32767.0f;
}

template <typename T>
T loadRelaxed(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void storeRelaxed(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

void storeTestSettings(TransmitterTestSettings& to, const TransmitterTestSettings& from) {
  for (int32_t i = 0; i < 20; ++i) {
    storeRelaxed(to.phase[i], from.phase[i]);
    storeRelaxed(to.volume[i], from.volume[i]);
  }
  storeRelaxed(to.toneFrequencyIndex, from.toneFrequencyIndex);
  storeRelaxed(to.toneMode, from.toneMode);
  storeRelaxed(to.signalType, from.signalType);
  storeRelaxed(to.signalOn, from.signalOn);
  storeRelaxed(to.signalFrequency, from.signalFrequency);
}

TransmitterTestSettings loadTestSettings(const TransmitterTestSettings& from) {
  TransmitterTestSettings s;
  for (int32_t i = 0; i < 20; ++i) {
    s.phase[i] = loadRelaxed(from.phase[i]);
    s.volume[i] = loadRelaxed(from.volume[i]);
  }
  s.toneFrequencyIndex = loadRelaxed(from.toneFrequencyIndex);
  s.toneMode = loadRelaxed(from.toneMode);
  s.signalType = loadRelaxed(from.signalType);
  s.signalOn = loadRelaxed(from.signalOn);
  s.signalFrequency = loadRelaxed(from.signalFrequency);
  return s;
}

float calibrationToneFrequency(int32_t index, int32_t mode) {
  float f = index >= 0 && index < 20 ? kCalibrationHz[index] : 192000.0f;
  if (mode != 1 && f >= 23000.0f && f <= 53000.0f) f = std::fabs(38000.0f - f);
  return f;
}

void writeCalibrationTone(TransmitterTest& t, float* const channels[], int32_t channelCount,
                          int32_t m, int32_t overlap, float r, float processingRate,
                          const float* window) {
  const TransmitterTestSettings s = loadTestSettings(*t.settings);
  if (!calibrationToneOn(s) || m < 1) return;
  const float f = calibrationToneFrequency(s.toneFrequencyIndex, s.toneMode);
  const float gain = processingRate / r * (1.0f - t.toneReduction);
  // The tone is made at the rate of the frame it goes into: at a composite
  // rate of 176.4 kHz a tone made for 192 kHz would come out 8 % low.
  t.rate = r;
  const int32_t resume = m - overlap;
  double saved = t.tonePhase;
  for (int32_t i = 0; i < m; ++i) {
    if (i == resume) saved = t.tonePhase;
    float v;
    if (f < t.rate / 2.0f) {
      t.tonePhase += kTwoPiTestTone * f / t.rate;
      if (t.tonePhase > kTwoPiTestTone) t.tonePhase -= kTwoPiTestTone;
      v = static_cast<float>(std::sin(t.tonePhase) * 32767.0);
    } else {
      t.tonePhase = 0.707;
      v = 21283.994f;
    }
    const float x = v * gain * window[i];
    const float second = s.toneMode == 1 ? x : (s.toneMode == 3 ? -x : 0.0f);
    channels[0][i] = x;
    for (int32_t c = 1; c < channelCount; ++c) channels[c][i] = second;
  }
  if (resume < m) t.tonePhase = saved;
}

float nextTestSample(TransmitterTest& t, float inc, float r) {
  const TransmitterTestSettings& s = *t.settings;
  const int32_t type = loadRelaxed(s.signalType);
  const float frequency = loadRelaxed(s.signalFrequency);
  if (type == 11 || type == 12) {
    const float c = type == 11 ? 512.0f : 64.0f;
    const float lower = type == 11 ? 30.0f : 10.0f, upper = type == 11 ? 60000.0f : 80000.0f;
    t.sweepFrequency = t.sweepRatio * t.sweepFrequency + (t.sweepRatio - 1.0f) * c;
    if (t.sweepFrequency < lower || t.sweepRatio == 1.0f) {
      t.sweepRatio = 1.0f + 0.5f / r;
    } else if (t.sweepFrequency > upper) {
      t.sweepRatio = 1.0f / (1.0f + 0.5f / r);
    }
    t.signalPhase = wrap(t.signalPhase + t.sweepFrequency * inc);
    return std::sin(6.2831855f * t.signalPhase) * 32767.0f;
  }
  if (type >= 3 && type <= 8) {
    const float f = type == 8 ? 31189.4f : kFixedHz[type - 3];
    t.signalPhase = wrap(t.signalPhase + f * inc);
    return std::sin(6.2831855f * t.signalPhase) * 32767.0f;
  }
  const float step = frequency * inc;
  t.signalPhase = wrap(t.signalPhase + step);
  const float phi = t.signalPhase;
  if (type == 9 || type == 10) return sawtooth(t, phi, type == 10);
  if (type == 0 || step >= 0.025f) return std::sin(6.2831855f * phi) * 32767.0f;
  if (type == 1 && step < 0.002f) return shapedSquare(phi);
  return bandLimitedSquare(phi, frequency, inc, r);
}

void writeTestSignal(TransmitterTest& t, float* const channels[], int32_t channelCount, int32_t m,
                     int32_t overlap, float r, const float* window) {
  if (!loadRelaxed(t.settings->signalOn)) return;
  const float inc = 1.0f / r;
  const int32_t resume = m - overlap;
  TransmitterTest saved = t;
  for (int32_t i = 0; i < m; ++i) {
    if (i == resume) saved = t;
    float v = nextTestSample(t, inc, r);
    if (t.levelOn) v = v * 0.5f * t.level;
    for (int32_t c = 0; c < channelCount; ++c) channels[c][i] = v * 0.5f * window[i];
  }
  if (resume < m) {
    t.signalPhase = saved.signalPhase;
    t.sweepFrequency = saved.sweepFrequency;
    t.sweepRatio = saved.sweepRatio;
  }
}

void advanceTestSignal(TransmitterTest& t, int32_t m, int32_t overlap, float r) {
  if (!loadRelaxed(t.settings->signalOn)) return;
  const float inc = 1.0f / r;
  const int32_t resume = overlap > 0 ? m - overlap : m;
  for (int32_t i = 0; i < resume; ++i) nextTestSample(t, inc, r);
}

void calibrationPoints(const TransmitterTestSettings& settings, float volume[20], float phase[20]) {
  const TransmitterTestSettings s = loadTestSettings(settings);
  for (int32_t i = 0; i < 20; ++i) {
    volume[i] = i == 0 ? 1.0f : s.volume[i];
    phase[i] = i == 0 ? 0.0f : s.phase[i];
  }
  const int32_t k = s.toneFrequencyIndex;
  if (k < 1 || k > 19) return;
  if (s.toneMode == 3) phase[k] += 0.25f;
  if (s.toneMode == 4 || s.toneMode == 5) {
    volume[k] *= 2.0f;
    if (k < 19) volume[k + 1] = 0.0f;
  }
}

}  // namespace quillon
