#include "fm/loudness/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"

namespace quillon {

namespace {

// BS.1770-4's K-weighting at 48 kHz: the high-shelf pre-filter and the
// RLB high-pass, as the recommendation publishes them.
constexpr double kShelfB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
constexpr double kShelfA[2] = {-1.69065929318241, 0.73248077421585};
constexpr double kHighpassB[3] = {1.0, -2.0, 1.0};
constexpr double kHighpassA[2] = {-1.99004745483398, 0.99007225036621};

// The half-band filter's taps at odd distances 1, 3, ..., 27 from the
// centre (Kaiser window, 55 taps, even distances are 0 but the centre).
constexpr float kHalfbandCentre = 5.000066892e-01f;
constexpr float kHalfbandOdd[14] = {
    3.169558150e-01f,  -1.020887046e-01f, 5.716120399e-02f,  -3.675729994e-02f, 2.478599513e-02f,
    -1.688815999e-02f, 1.138894760e-02f,  -7.489386863e-03f, 4.737693360e-03f,  -2.838791873e-03f,
    1.577213041e-03f,  -7.842687537e-04f, 3.240742217e-04f,  -8.767492522e-05f};
static_assert(HalfbandDecimator::kTaps == 55, "the taps above are for 55");

// Block power of the gate level: 10 log10(kGateLevel^2), the bottom of the
// integrated reading's bins.
constexpr double kBinWidthDb = 0.01;

template <typename T>
T* allocateArray(int32_t n) {
  void* p = alignedAllocOrDie(sizeof(T) * static_cast<size_t>(n), "loudness meter");
  return new (p) T[n]();
}

}  // namespace

bool HalfbandDecimator::push(float x, float* y) {
  history[at] = x;
  history[at + kTaps] = x;
  at = at + 1 == kTaps ? 0 : at + 1;
  odd ^= 1;
  if (odd) return false;
  // history[at .. at + kTaps) holds the inputs oldest first.
  const float* h = history + at;
  constexpr int32_t kMid = (kTaps - 1) / 2;
  float sum = kHalfbandCentre * h[kMid];
  for (int32_t k = 0; k < 14; ++k)
    sum += kHalfbandOdd[k] * (h[kMid - 1 - 2 * k] + h[kMid + 1 + 2 * k]);
  *y = sum;
  return true;
}

LoudnessMeter::LoudnessMeter() {
  converter_ = createResamplerDesign();
  binCount_ = allocateArray<int64_t>(kLoudnessBins);
  binPower_ = allocateArray<double>(kLoudnessBins);
}

LoudnessMeter::~LoudnessMeter() {
  alignedFree(binPower_);
  alignedFree(binCount_);
}

void LoudnessMeter::reset(bool longTerm) {
  int32_t want = longTerm ? 2 : 1;
  int32_t now = resetRequest_.load(std::memory_order_relaxed);
  while (now < want && !resetRequest_.compare_exchange_weak(now, want)) {
  }
  if (longTerm) {
    momentary_.store(0.0f, std::memory_order_relaxed);
    shortTerm_.store(0.0f, std::memory_order_relaxed);
    tenSeconds_.store(0.0f, std::memory_order_relaxed);
    thirtySeconds_.store(0.0f, std::memory_order_relaxed);
    integrated_.store(0.0f, std::memory_order_relaxed);
  }
}

void LoudnessMeter::pollReset() {
  if (resetRequest_.load(std::memory_order_relaxed) != 0) applyReset();
}

void LoudnessMeter::applyReset() {
  const bool longTerm = resetRequest_.exchange(0) == 2;
  for (Channel& c : channels_) {
    std::fill(std::begin(c.kState), std::end(c.kState), 0.0);
    c.lastValue = 0.0f;
  }
  position_ = 0;
  windowFull_ = 0;
  std::fill(std::begin(stepEnergy_), std::end(stepEnergy_), 0.0);
  for (auto& h : histories_) std::fill(std::begin(h), std::end(h), 0.0f);
  std::fill(std::begin(historyIndex_), std::end(historyIndex_), 0);
  std::fill(std::begin(results_), std::end(results_), 0.0f);
  if (!longTerm) return;
  std::fill(std::begin(steps_), std::end(steps_), 0.0);
  stepAt_ = 0;
  stepCount_ = 0;
  std::fill(binCount_, binCount_ + kLoudnessBins, 0);
  std::fill(binPower_, binPower_ + kLoudnessBins, 0.0);
  topBin_ = -1;
}

// The per-frame steps are inlined into the frame loops: a call each
// would save and restore the double registers three times a frame.
[[gnu::always_inline]] inline double LoudnessMeter::kWeight(Channel& c, double x) {
  double* s = c.kState;
  const double y1 = kShelfB[0] * x + kShelfB[1] * s[0] + kShelfB[2] * s[1] - kShelfA[0] * s[2] -
                    kShelfA[1] * s[3];
  s[1] = s[0];
  s[0] = x;
  s[3] = s[2];
  s[2] = y1;
  const double y2 = kHighpassB[0] * y1 + kHighpassB[1] * s[4] + kHighpassB[2] * s[5] -
                    kHighpassA[0] * s[6] - kHighpassA[1] * s[7];
  s[5] = s[4];
  s[4] = y1;
  s[7] = s[6];
  s[6] = y2;
  return y2;
}

[[gnu::always_inline]] inline void LoudnessMeter::addFrame(double l, double r) {
  const double kl = kWeight(channels_[0], l);
  const double kr = kWeight(channels_[1], r);
  channels_[0].lastValue = static_cast<float>(kl);
  channels_[1].lastValue = static_cast<float>(kr);
  addWeighted(kl, kr);
}

[[gnu::always_inline]] inline void LoudnessMeter::addWeighted(double kl, double kr) {
  const double e = kl * kl + kr * kr;
  feedEnergy_ += e;
  stepEnergy_[position_ / kStepSamples] += e;
  ++position_;
  if (position_ % kStepSamples != 0) return;
  if (position_ == kBlockSamples) {
    position_ = 0;
    windowFull_ = 1;
  }
  // The step that just ended enters the sliding readings; the ring's
  // oldest step starts over.
  const int32_t ended = (position_ == 0 ? kBlockSamples : position_) / kStepSamples - 1;
  steps_[stepAt_] = stepEnergy_[ended];
  stepAt_ = stepAt_ + 1 == kStepRing ? 0 : stepAt_ + 1;
  stepCount_ = std::min(stepCount_ + 1, kStepRing);
  if (windowFull_) evaluate();
  stepEnergy_[position_ / kStepSamples] = 0.0;
}

void LoudnessMeter::evaluate() {
  const double energy = stepEnergy_[0] + stepEnergy_[1] + stepEnergy_[2] + stepEnergy_[3];
  const double power = energy / (2.0 * kBlockSamples);
  const float p = static_cast<float>(power);
  for (int32_t h = 0; h < kHistories; ++h) {
    histories_[h][historyIndex_[h]] = p;
    historyIndex_[h] = historyIndex_[h] + 1 == kHistoryLengths[h] ? 0 : historyIndex_[h] + 1;
    results_[h] = computeLoudness(h);
  }
  ++evaluations_;
  if (gateLevel_ < 0.0f) ++gatedEvaluations_;
  newResult[0].store(1, std::memory_order_relaxed);
  newResult[1].store(1, std::memory_order_relaxed);

  // Sliding readings over the last 4, 30, 100 and 300 steps (fewer while
  // the meter has not yet seen that much since the long-term reset).
  const double scale = kLoudnessScale;
  auto sliding = [&](int32_t steps) {
    const int32_t n = std::min(steps, stepCount_);
    double sum = 0.0;
    for (int32_t k = 1; k <= n; ++k) sum += steps_[(stepAt_ - k + kStepRing) % kStepRing];
    return n > 0 ? static_cast<float>(std::sqrt(sum / (2.0 * kStepSamples * n)) * scale) : 0.0f;
  };
  momentary_.store(static_cast<float>(std::sqrt(power) * scale), std::memory_order_relaxed);
  shortTerm_.store(sliding(30), std::memory_order_relaxed);
  tenSeconds_.store(sliding(100), std::memory_order_relaxed);
  thirtySeconds_.store(sliding(300), std::memory_order_relaxed);
  updateIntegrated(power);
}

void LoudnessMeter::updateIntegrated(double power) {
  const double floorDb = 20.0 * std::log10(static_cast<double>(kGateLevel));
  if (power > static_cast<double>(kGateLevel) * kGateLevel) {
    const double db = 10.0 * std::log10(power) - floorDb;
    const int32_t bin = std::clamp(static_cast<int32_t>(db / kBinWidthDb), 0, kLoudnessBins - 1);
    ++binCount_[bin];
    binPower_[bin] += power;
    topBin_ = std::max(topBin_, bin);
  }
  // Absolute gate: every binned block; relative gate 10 dB below their mean.
  int64_t count = 0;
  double sum = 0.0;
  for (int32_t b = 0; b <= topBin_; ++b) {
    count += binCount_[b];
    sum += binPower_[b];
  }
  if (count == 0) {
    integrated_.store(0.0f, std::memory_order_relaxed);
    return;
  }
  const double relativeDb = 10.0 * std::log10(sum / count) - 10.0 - floorDb;
  const int32_t first = std::max(0, static_cast<int32_t>(std::ceil(relativeDb / kBinWidthDb)));
  int64_t gatedCount = 0;
  double gatedSum = 0.0;
  for (int32_t b = first; b <= topBin_; ++b) {
    gatedCount += binCount_[b];
    gatedSum += binPower_[b];
  }
  const double mean = gatedCount > 0 ? gatedSum / gatedCount : 0.0;
  integrated_.store(static_cast<float>(std::sqrt(mean) * kLoudnessScale),
                    std::memory_order_relaxed);
}

float LoudnessMeter::computeLoudness(int32_t history) const {
  const int32_t h = std::clamp(history, 0, kHistories - 1);
  const float* x = histories_[h];
  const int32_t n = kHistoryLengths[h];
  const float absolute = gateLevel_ * gateLevel_;
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (x[k] > absolute) {
      sum += x[k];
      ++count;
    }
  }
  const double first = sum / std::max(count, 1);
  const double m = std::max(std::sqrt(first), static_cast<double>(gateLevel_));
  const double relative = (m * 0.31622776601683794) * (m * 0.31622776601683794);
  sum = 0.0;
  count = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (x[k] > relative) {
      sum += x[k];
      ++count;
    }
  }
  return static_cast<float>(std::sqrt(sum / std::max(count, 1)) * kLoudnessScale);
}

float LoudnessMeter::feedBlock(const FrameGeometry& g, const float* rows, int32_t channels) {
  pollReset();
  const int32_t n = std::clamp(g.advance, 0, std::min(g.size, kChannelRowStride));
  if (n <= 0 || channels <= 0 || !rows) return 0.0f;
  const int32_t rate = static_cast<int32_t>(g.sampleRate);
  const float* left = rows;
  const float* right = channels > 1 ? rows + kChannelRowStride : nullptr;
  feedEnergy_ = 0.0;
  feedFrames(rate, left, right, n);
  return static_cast<float>(std::sqrt(feedEnergy_ / (static_cast<double>(channels) * n)));
}

float LoudnessMeter::feedFromBs412Final(int32_t rate, int32_t channel, float sample) {
  const int32_t c = channel == 0 ? 0 : 1;
  if (c == 0) pollReset();
  const float x = sample * inputGain[c];
  if (rate == kRate) {
    const double k = kWeight(channels_[c], x);
    channels_[c].lastValue = static_cast<float>(k);
    if (c == 0) {
      pendingWeighted_ = k;
    } else {
      addWeighted(pendingWeighted_, k);
    }
    return channels_[c].lastValue;
  }
  setUpConverters(rate);
  if (c == 0) {
    pendingSample_ = x;
  } else {
    writeFrames(*converter_, 1, &pendingSample_, &x, 1);
    drainConverters();
  }
  return channels_[c].lastValue;
}

void LoudnessMeter::feedInput(int32_t rate, int32_t channels, int32_t frames, const float* buffer,
                              int32_t channelStride) {
  pollReset();
  if (!buffer || channels <= 0 || frames <= 0 || rate <= 0) return;
  const float* left = buffer;
  const float* right = channels > 1 ? buffer + channelStride : nullptr;
  int32_t halvings = 0;
  int32_t r = rate;
  while (r > 64000 && halvings < 2) {
    r /= 2;
    ++halvings;
  }
  if (halvings == 0) return feedFrames(r, left, right, frames);
  // Halve in pieces: each stage keeps its own state from call to call.
  constexpr int32_t kPiece = 256;
  float dl[kPiece], dr[kPiece];
  for (int32_t at = 0; at < frames; at += kPiece) {
    const int32_t n = std::min(kPiece, frames - at);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
      float yl, yr;
      const float xl = left[at + i];
      const float xr = right ? right[at + i] : 0.0f;
      // Both channels take every input, so their stages stay in step.
      const bool full = channels_[0].halves[0].push(xl, &yl);
      channels_[1].halves[0].push(xr, &yr);
      if (!full) continue;
      if (halvings == 2) {
        const bool second = channels_[0].halves[1].push(yl, &yl);
        channels_[1].halves[1].push(yr, &yr);
        if (!second) continue;
      }
      dl[m] = yl;
      dr[m] = yr;
      ++m;
    }
    feedFrames(r, dl, dr, m);
  }
}

void LoudnessMeter::feedFrames(int32_t rate, const float* left, const float* right, int32_t n) {
  if (rate == kRate) {
    for (int32_t i = 0; i < n; ++i)
      addFrame(left[i] * inputGain[0], right ? right[i] * inputGain[1] : 0.0);
  } else {
    setUpConverters(rate);
    feedConverted(n, left, right, 1);
  }
}

void LoudnessMeter::setUpConverters(int32_t rate) {
  if (rate == converterRate_) return;
  setupResampler(*converter_, kConverterLength, true, rate, kRate);
  converterRate_ = rate;
}

void LoudnessMeter::feedConverted(int32_t frames, const float* left, const float* right,
                                  int32_t stride) {
  constexpr int32_t kChunk = 4096;
  for (int32_t at = 0; at < frames; at += kChunk) {
    const int32_t n = std::min(kChunk, frames - at);
    if (right) {
      writeFrames(*converter_, n, left + at * stride, right + at * stride, stride, inputGain[0],
                  inputGain[1]);
    } else {
      const float zero = 0.0f;
      writeFrames(*converter_, n, left + at * stride, nullptr, stride, inputGain[0]);
      // The right values of these frames: silence.
      ResamplerDesign& d = *converter_;
      for (int32_t k = 0, w = d.writeIndex - n; k < n; ++k, ++w)
        d.fifo[2 * (w & (kResamplerFifoFrames - 1)) + 1] = zero;
    }
    drainConverters();
  }
}

void LoudnessMeter::drainConverters() {
  int32_t m = producibleFrames(*converter_);
  while (m > 0) {
    const int32_t piece = std::min(m, kResamplerPieceFrames);
    readFrames(*converter_, piece, converted_[0], converted_[1], 1);
    for (int32_t i = 0; i < piece; ++i) addFrame(converted_[0][i], converted_[1][i]);
    m -= piece;
  }
}

double loudnessDb(double linear) {
  return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

}  // namespace quillon
