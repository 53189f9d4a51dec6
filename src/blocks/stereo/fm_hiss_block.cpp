/*
 * Reduces stereo hiss by taking an anti-phase part out of each bin of the left and right spectra.
 * For each frame analyse estimates a hiss level from sorted bin values, steadies it with a history
 * of earlier frames, and subtracts up to that level from the spectrum in place. Frames of order 5
 * to 9 are transformed directly; larger ones are streamed through overlapping transforms of
 * kLargeSize pairs by runFrame, with the result delayed by kDelay floats. The history, counters
 * and ramp depend on the transform size, so setOrder has to run before a frame of another size is
 * analysed.
 */
#include "blocks/stereo/fm_hiss_block.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/sort_floats.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kLargeSize = 1 << FmHissBlock::kLargeOrder;  // 1,024 pairs
constexpr int32_t kLargeHalf = kLargeSize / 2;
constexpr int32_t kDelay = 2 * kLargeSize;  // floats between a push and its output
constexpr int32_t kHissRing = 4096;
constexpr int32_t kHissRingMask = kHissRing - 1;
constexpr int32_t kMaxHistory = FmHissBlock::kHistory - 1;

// |z| without the overflow care of std::abs (the values are far from it).
inline float complexMagnitude(std::complex<float> z) {
  return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}

void sortedCopy(const float* from, float* to, float* scratch, int32_t n) {
  std::copy(from, from + n, to);
  sortFloats(to, scratch, n);
}

}  // namespace

FmHissSettings readFmHissSettings(const ProcessingSettings& r) {
  FmHissSettings s;
  s.difference = loadSetting(r.PARAM_FmHiss_diff);
  s.medianPosition = loadSetting(r.PARAM_FmHiss_measure_median_pos);
  s.maxMultiplier = loadSetting(r.PARAM_FmHiss_measure_max_multiplier);
  s.reduce = loadSetting(r.PARAM_FmHiss_fm_reduce);
  s.historySeconds = loadSetting(r.PARAM_FmHiss_fm_delay);
  s.historyMedian = loadSetting(r.PARAM_FmHiss_fm_delay_median);
  return s;
}

FmHissBlock::FmHissBlock()
    : fft_(new FftBlock()),
      a1_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      a2_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      a3_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      sortedA2_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      sortedA3_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      sortScratch_(zeroedFloats(size_t(kHistory), "FmHissBlock")),
      history_(zeroedFloats(size_t(kHistory), "FmHissBlock")),
      sortedHistory_(zeroedFloats(size_t(kHistory), "FmHissBlock")),
      ramp_(zeroedFloats(size_t(kLargeHalf), "FmHissBlock")),
      spectrum_(zeroedFloats(size_t(2 * kLargeSize + 8), "FmHissBlock")),
      frame_(zeroedFloats(size_t(2 * kLargeSize), "FmHissBlock")),
      previous_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      hopIn_(zeroedFloats(size_t(kLargeSize), "FmHissBlock")),
      carry_(zeroedFloats(size_t(2 * kLargeSize), "FmHissBlock")),
      offsets_(zeroedFloats(size_t(2 * kLargeSize), "FmHissBlock")),
      outRing_(zeroedFloats(size_t(kHissRing), "FmHissBlock")) {
  setOrder(kLargeOrder);
  reset();
}

FmHissBlock::~FmHissBlock() {
  delete fft_;
  for (float* p : {a1_, a2_, a3_, sortedA2_, sortedA3_, sortScratch_, history_, sortedHistory_,
                   ramp_, spectrum_, frame_, previous_, hopIn_, carry_, offsets_, outRing_})
    alignedFree(p);
}

// Only restarts the stream's positions; the level history and counters are cleared by setOrder,
// and the buffered samples stay.
void FmHissBlock::reset() {
  count_ = 0;
  pushed_ = 0;
}

void FmHissBlock::setOrder(int32_t order) {
  order_ = order;
  size_ = 1 << order;
  half_ = size_ / 2;
  if (size_ <= kLargeSize && half_ > 0) {
    for (int32_t k = 0; k < half_; ++k) {
      const float x = float(k) / float(half_);
      // The ramp and its mirror image add up to 1: it is 0 up to 1/12, 0.5 in the middle and 1
      // from 11/12 on. A hop weighted once by the falling and once by the rising side therefore
      // overlaps back to its own size.
      ramp_[k] = x < 0.0833333f ? 0.0f : (x > 0.9166666f ? 1.0f : 1.2f * x - 0.1f);
    }
  }
  smoothed_ = 0.0f;
  hysteresis_ = 1;
  hysteresisCount_ = 0;
  countdown1_ = countdown2_ = 0;
  std::fill(history_, history_ + kHistory, 0.0f);
  std::fill(sortedA3_, sortedA3_ + kLargeSize, 0.0f);
}

void FmHissBlock::process(StageCall& call) {
  // The work below is done in place on the output rows.
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry || !call.pairs) return;
  // The settings are copied once per call, so the transforms within one large frame share them;
  // without a record the last ones stay in force.
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readFmHissSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out);
}

void FmHissBlock::analyse(float* s) {
  using Complex = std::complex<float>;
  const FmHissSettings& p = settings;
  const int32_t h = half_;
  for (int32_t k = 0; k < h; ++k) {
    const Complex l(s[4 * k], s[4 * k + 1]), r(s[4 * k + 2], s[4 * k + 3]);
    const float ml = complexMagnitude(l), mr = complexMagnitude(r),
                mm = complexMagnitude((l + r) / 2.0f);
    const float mean = (ml + mr) / 2.0f;
    const float mn = std::min(ml, mr);
    // Near 0 for in-phase content, 1 for equal magnitudes in anti-phase.
    const float q = ((1e-7f - mm) + mean) / (mn + 1e-7f);
    // For equal magnitudes 90 degrees apart q is about 0.29, so a2_ gets 0.29 of the smaller
    // magnitude and a3_ only 0.05. a3_ thus singles out content close to anti-phase, reaching the
    // full smaller magnitude from q = 0.8 on.
    a1_[k] = mean;
    a2_[k] = mn * q;
    a3_[k] = mn * std::min(1.0f, 2.0f * q * q * q);
  }
  sortedCopy(a2_, sortedA2_, sortScratch_, h);
  sortedCopy(a3_, sortedA3_, sortScratch_, h);
  // Turns a percentage into a place in the sorted bins: with 512 bins, 50 picks entry 256, the
  // median, and 0 picks the last entry.
  const int32_t idx =
      std::clamp(static_cast<int32_t>(h * (0.99999f - p.medianPosition * 0.00999f)), 0, h - 1);
  const float frame = p.maxMultiplier * sortedA2_[idx];
  float cap = p.maxMultiplier * sortedA3_[idx];

  // The history length in frames, one per half transform: 0.5 s at 48 kHz with 1,024 points gives
  // 46. A result above 0 also means that historySeconds isn't 0, which the division further down
  // depends on.
  int32_t f = static_cast<int32_t>(p.historySeconds * rate_ / float(size_ - h));
  float level = frame;
  if (f <= 0) {
    historyLevel.store(frame, std::memory_order_relaxed);
    currentLevel.store(frame, std::memory_order_relaxed);
    fluctuation.store(0.0f, std::memory_order_relaxed);
  } else {
    f = std::min(f, kMaxHistory);
    std::memmove(history_ + 1, history_, sizeof(float) * (kHistory - 1));
    history_[0] = frame;
    sortedCopy(history_, sortedHistory_, sortScratch_, f);
    const float hist =
        1.5f *
        sortedHistory_[std::clamp(static_cast<int32_t>(p.historyMedian * 0.00999f * f), 0, f - 1)];
    // A sudden loud frame counts for at most 1.5 times the chosen history value.
    const float lc = std::min(frame, hist);
    const float a = std::min(1.0f, 0.025f / p.historySeconds);
    smoothed_ = a * lc + (1.0f - a) * smoothed_;
    float sum = 0.0f;
    for (int32_t i = 0; i < f; ++i) sum += history_[i];
    const float mean = sum / float(f);
    float v = 0.0f;
    for (int32_t i = 0; i < f; ++i) {
      const float d = std::max(0.0f, history_[i] - smoothed_);
      v += d * d;
    }
    // Since sum is f times mean, this is the mean squared rise above the smoothed level over three
    // times the squared mean, a ratio that doesn't depend on loudness.
    v = v / (mean + 1e-7f) / 3.0f / (sum + 1e-7f);
    const float limit = p.historyMedian * 0.01f;
    fluctuation.store(limit <= 0.0f ? 1.0f : v / limit, std::memory_order_relaxed);
    if (v <= limit) {
      level = lc;
    } else if (v >= 2.0f * limit || 2.0f * limit == 0.0f) {
      level = 0.0f;
    } else {
      // Fades the level out between limit and twice the limit: with a limit of 0.5 and v = 0.75,
      // half of lc remains.
      level = lc * (2.0f * limit - v) / (limit + 1e-7f);
    }
    historyLevel.store(hist, std::memory_order_relaxed);
    currentLevel.store(lc, std::memory_order_relaxed);
  }
  frameLevel.store(frame, std::memory_order_relaxed);
  finalLevel.store(level, std::memory_order_relaxed);

  // Hysteresis on the frame cap: a cap well above the level mutes it for a
  // while.
  if (cap > 1.5f * level) {
    // countdown1_ marks a period in which another excess mutes the cap and renews both counters.
    // Outside it an excess only starts the count below, while the cap stays in force.
    if (countdown1_ > 0) {
      countdown1_ = countdown2_ = 2 * f;
    } else {
      hysteresis_ = 1;
    }
  }
  if (hysteresis_) {
    // For f = 46 the count passes 115 on its 116th frame and then opens a period of 92 frames.
    if (++hysteresisCount_ > static_cast<int32_t>(2.5f * f)) {
      countdown1_ = 2 * f;
      hysteresis_ = 0;
      hysteresisCount_ = 0;
    }
  }
  if (countdown2_ > 0) {
    --countdown2_;
    cap = 0.0f;
  }
  if (countdown1_ > 0) --countdown1_;

  const float reduce = p.reduce / 100.0f;
  const float balance = std::max(reduce, 1.0f);
  float removed = 0.0f, input = 0.0f, side = 0.0f;
  for (int32_t k = 0; k < h; ++k) {
    const float a = std::min(a3_[k], cap);
    a3_[k] = a;
    const float b = std::max(std::min(a2_[k], level), a);
    // Limiting the amount to the bin's mean magnitude keeps g at or below 1 even when reduce is
    // above 100 percent.
    const float amount = std::min(b * reduce, a1_[k]);
    a2_[k] = amount;
    if (std::fabs(a1_[k]) < 1e-12f) continue;
    // The share of the bin to take: a mean of 100 and an amount of 10 give 0.1.
    const float g = 1.0f - ((a1_[k] + 1e-7f) - amount) / (a1_[k] + 1e-7f);
    Complex l(s[4 * k], s[4 * k + 1]), r(s[4 * k + 2], s[4 * k + 3]);
    Complex dl = g * l, dr = g * r;
    float ml = complexMagnitude(dl), mr = complexMagnitude(dr);
    // Keeps the larger part within balance times the smaller one. Up to 100 percent reduction both
    // end up equal, and a bin present in one channel only loses nothing.
    if (balance * mr < ml) {
      dl *= balance * mr / ml;
    } else if (balance * ml < mr) {
      dr *= balance * ml / mr;
    }
    ml = complexMagnitude(dl);
    mr = complexMagnitude(dr);
    // Purely anti-phase removal, in the ratio of the two magnitudes.
    if (ml > 0.0f && mr > 0.0f) {
      // Subtracting m leaves w (dl - dr) / (w + 1) on the left and -(dl - dr) / (w + 1) on the
      // right. In-phase parts drop out, and with w = 1 the two cancel in l + r, so the mono sum is
      // unchanged.
      const float w = ml / mr;
      const Complex m = (dl + w * dr) / (w + 1.0f);
      dl -= m;
      dr -= m;
    }
    input += complexMagnitude(l) + complexMagnitude(r);
    removed += complexMagnitude(dl) + complexMagnitude(dr);
    side += complexMagnitude(l) + complexMagnitude(r) - complexMagnitude(l + r);
    l -= dl;
    r -= dr;
    s[4 * k] = l.real();
    s[4 * k + 1] = l.imag();
    s[4 * k + 2] = r.real();
    s[4 * k + 3] = r.imag();
  }
  removedSum.store(removed, std::memory_order_relaxed);
  inputSum.store(input, std::memory_order_relaxed);
  sideSum.store(side, std::memory_order_relaxed);
  frameDone = 1;
}

void FmHissBlock::runFrame() {
  // The older half (kept) and the new hop, means removed, weighted by the
  // rising ramp and its complement.
  float mean[2] = {0.0f, 0.0f};
  for (int32_t i = 0; i < kLargeSize; i += 2) {
    mean[0] += previous_[i] + hopIn_[i];
    mean[1] += previous_[i + 1] + hopIn_[i + 1];
  }
  mean[0] /= float(kLargeSize);
  mean[1] /= float(kLargeSize);
  for (int32_t i = 0; i < kLargeHalf; ++i) {
    const float up = ramp_[i], down = 1.0f - ramp_[i];
    for (int32_t c = 0; c < 2; ++c) {
      // This hop was weighted by the falling side when it was new and now gets the rising side as
      // the older half. The means go to the inverse transform separately, under the same weights.
      frame_[2 * i + c] = (previous_[2 * i + c] - mean[c]) * up;
      frame_[kLargeSize + 2 * i + c] = (hopIn_[2 * i + c] - mean[c]) * down;
      offsets_[2 * i + c] = mean[c] * up;
      offsets_[kLargeSize + 2 * i + c] = mean[c] * down;
    }
  }
  // Must follow the loop above, which still needs the older hop.
  std::memcpy(previous_, hopIn_, sizeof(float) * kLargeSize);
  fft_->forwardStereo(spectrum_, kLargeOrder, frame_);
  analyse(spectrum_);
  float* hop = frame_;  // the frame is no longer needed
  fft_->inverseStereoOverlap(spectrum_, kLargeOrder, nullptr, offsets_, carry_, hop);
  // This output belongs to the hop before the one just pushed: it is read a
  // frame's length of floats after that hop went in.
  const int64_t at = pushed_ + 1;
  for (int32_t j = 0; j < kLargeSize; ++j) outRing_[(at + j) & kHissRingMask] = hop[j];
}

void FmHissBlock::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                      float* pairs) {
  if (!ws || !ws->work) return;
  FftBlock::bindWorkspace(fft_, ws);
  rate_ = g.sampleRate;
  const int32_t n = g.size;
  const bool difference = settings.difference != 0;
  if (g.order <= 9) {
    if (g.order < 5) return;
    // Only on a change, because setOrder also wipes the level history.
    if (g.order != order_) setOrder(g.order);
    fft_->forwardStereo(spectrum_, order_, pairs);
    analyse(spectrum_);
    if (!difference) {
      fft_->inverseStereo(spectrum_, order_, pairs);
      return;
    }
    fft_->inverseStereo(spectrum_, order_, frame_);
    rowSubtract(pairs, frame_, 2 * n);
    return;
  }
  if (order_ != kLargeOrder) setOrder(kLargeOrder);
  const float* wIn = g.windows ? g.windows->interleavedInput : nullptr;
  const float* wOut = g.windows ? g.windows->interleavedOutput : nullptr;
  if (!pool || !wIn || !wOut || 2 * n > kScratchFloats) return;
  ScratchClaim claim(pool);
  float* out = claim.get();
  if (!out) return;  // no scratch: the frame passes unchanged
  const int32_t floats = 2 * n;
  // Runs kDelay turns longer than the frame. The input index wraps, so the frame's beginning is
  // fed again to push its end out of the delay.
  for (int32_t p = -kDelay; p < floats; ++p) {
    const int32_t in = (p + kDelay) % floats;
    hopIn_[count_++] = pairs[in] * wIn[in];
    if (count_ == kLargeSize) {
      runFrame();
      count_ = 0;
    }
    const float value = outRing_[pushed_ & kHissRingMask];
    ++pushed_;
    // Outputs for negative p still come from before this frame or from its run-in; they wrap to
    // the end of out and are overwritten once p gets there.
    const int32_t o = ((p % floats) + floats) % floats;
    out[o] = value * wOut[o];
  }
  for (int32_t i = 0; i < floats; ++i) pairs[i] = difference ? pairs[i] - out[i] : out[i];
  staticGain.store(1.0f, std::memory_order_relaxed);
}

}  // namespace quillon
