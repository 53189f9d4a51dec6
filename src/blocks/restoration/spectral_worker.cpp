/*
 * Drives generated spectral content through one frame: processSpectrum takes one copy of the
 * settings, rebuilds windows, weights and band layout where their inputs changed, measures a
 * correction shape with noise if the layout is new, then runs a job per channel. The jobs read the
 * shared s_, f_ and tables, so these are settled before runChannels and stay untouched until it
 * returns. Frames of order above 10 in hole filler mode take two passes, told apart by f_.stage,
 * with a wait for the block order between them. The detector state travels from block to block by
 * take and give around the analysis.
 */
#include "blocks/restoration/spectral_worker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/restoration/half_spectrum.h"
#include "blocks/restoration/spectral_worker_channel.h"
#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/window_design.h"
#include "dsp/window_ops.h"
#include "runtime/block_order.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {}  // namespace

// The channels have to exist before reset() at the end, which walks them. The raw float and double
// buffers belong to this object and are freed one by one in the destructor; channels and displays
// free themselves.
SpectralWorker::SpectralWorker(SpectralRole role, int32_t jobCode)
    : role_(role), jobCode_(jobCode), fixed_(spectralWorkerDefaults(role)) {
  s_ = fixed_;
  designWindowPow171Fixed512(window_);
  if (role_ != SpectralRole::kHoleFiller) {
    for (float& w : window_) w = std::sqrt(w);
  }
  for (auto& c : channels_) c = std::make_unique<Channel>();
  synthesisWeights_ = zeroedFloats(kMaxFrame);
  for (auto& w : bandWindows_) w = zeroedFloats(kBandWindowFloats);
  shapeCurveG_ = zeroedFloats(kSpectrumFloats);
  shapeCurveH_ = zeroedFloats(kSpectrumFloats);
  for (auto& s : noiseSums_) {
    // zeroedFloats serves floats alone, so the double sums are allocated and cleared by hand. They
    // are doubles because each bin adds up over a hundred noise spectra.
    s = static_cast<double*>(alignedAllocOrDie(kSpectrumFloats * sizeof(double)));
    std::memset(s, 0, kSpectrumFloats * sizeof(double));
  }
  noiseTilt_ = zeroedFloats(kSpectrumFloats);
  for (auto& c : exciterCurve_) c = zeroedFloats(kCurveEntries);
  for (auto& key : exciterKey_) std::fill(key, key + 8, -1.0f);
  peakKernel_ = zeroedFloats(2 * 260 + 1);
  collectIn_ = zeroedFloats(2 * kChannelRowStride);
  collectOut_ = zeroedFloats(2 * kChannelRowStride);
  collectOut2_ = zeroedFloats(2 * kChannelRowStride);
  reset();
}

SpectralWorker::~SpectralWorker() {
  alignedFree(synthesisWeights_);
  for (auto* w : bandWindows_) alignedFree(w);
  alignedFree(shapeCurveG_);
  alignedFree(shapeCurveH_);
  for (auto* s : noiseSums_) alignedFree(s);
  alignedFree(noiseTilt_);
  for (auto* c : exciterCurve_) alignedFree(c);
  alignedFree(peakKernel_);
  alignedFree(collectIn_);
  alignedFree(collectOut_);
  alignedFree(collectOut2_);
}

float SpectralWorker::channelScale(int32_t c) const { return channels_[c & 1]->det->channelScale; }

// The initialiser is positional: its order must match the fields of SpectralDetector, and two
// swapped floats would still compile. Each load is whole by itself, but the seven together form
// one frame's state only if no give() runs meanwhile, which the block order has to provide.
SpectralDetector SharedSpectralDetector::take() const {
  constexpr auto r = std::memory_order_relaxed;
  return SpectralDetector{trackedTop.load(r),  kneeJitter.load(r), kneeMean.load(r),
                          lastKnee.load(r),    floorDepth.load(r), kneeDepth.load(r),
                          channelScale.load(r)};
}

void SharedSpectralDetector::give(const SpectralDetector& d) {
  constexpr auto r = std::memory_order_relaxed;
  trackedTop.store(d.trackedTop, r);
  kneeJitter.store(d.kneeJitter, r);
  kneeMean.store(d.kneeMean, r);
  lastKnee.store(d.lastKnee, r);
  floorDepth.store(d.floorDepth, r);
  kneeDepth.store(d.kneeDepth, r);
  channelScale.store(d.channelScale, r);
}

// Keeps pointers into the owner's pathDetectors_, so the owner must outlive this worker's use of
// them. The private copy starts from the path's present state, not from the defaults.
void SpectralWorker::shareDetectorOf(SpectralWorker& owner) {
  for (int32_t c = 0; c < 2; ++c) {
    channels_[c]->shared = &owner.pathDetectors_[c];
    channels_[c]->own = owner.pathDetectors_[c].take();
  }
}

// Histories that exist are kept, so a second call loses no rows. The array is indexed by role, and
// workers that share a display must call shareDisplayOf after this has run, or they pick up null.
void SpectralWorker::ownGroupDisplays() {
  for (auto& d : groupDisplays_) {
    if (!d) d = std::make_unique<SpectrumHistory>();
  }
  display_ = groupDisplay(role_);
}

void SpectralWorker::recordInput(StageCall& call, int32_t bins) {
  displayRow_ = role_ == SpectralRole::kExciter ? recordCallSpectrum(display_, call, bins, -1) : -1;
}

void SpectralWorker::recordOutput(StageCall& call, int32_t bins) {
  if (role_ == SpectralRole::kExciter && displayRow_ >= 0)
    recordCallSpectrum(display_, call, bins, displayRow_);
}

// The release store pairs with the acquire loads: a thread that sees the new pointer also sees
// what was written to the record before it was bound. Null returns the worker to fixed_.
void SpectralWorker::bindSettings(const ProcessingSettings* record) {
  record_.store(record, std::memory_order_release);
}

SpectralWorkerSettings SpectralWorker::readSettings() const {
  const ProcessingSettings* r = record_.load(std::memory_order_acquire);
  return r ? loadSpectralWorkerSettings(*r, role_) : fixed_;
}

// 1000000 Hz stands for "no top limit" and -1 for "no value". shapeCollectionStep_ is left alone,
// so a finished shape need not be measured again.
void SpectralWorker::reset() {
  topFrequencyLimit_ = 1000000.0f;
  delossifierCutoff_ = -1.0f;
  previousLowestTopHz_ = -1.0f;
  voiceLevel_ = 0.0f;
  for (auto& c : channels_) c->resetDetector();
}

// With a = 10, b = 14 the bins 10 to 13 are scaled by 0, 0.25, 0.5 and 0.75 and bin 14 keeps its
// level. With a = b there is no ramp, just a hard edge. Ramps that overlap multiply. Bins outside
// 0 .. n / 2 are skipped, so edges may lie beyond the spectrum.
void SpectralWorker::bandMask(float* spectrum, int32_t n, int32_t a, int32_t b, int32_t c,
                              int32_t d) {
  const int32_t h = n / 2;
  auto scaleBin = [&](int32_t k, float g) {
    if (k < 0 || k > h) return;
    spectrum[2 * k] *= g;
    spectrum[2 * k + 1] *= g;
  };
  for (int32_t k = 0; k < a && k <= h; ++k) scaleBin(k, 0.0f);
  if (a < b) {
    const int32_t m = b - a;
    for (int32_t i = 0; i < m; ++i) scaleBin(a + i, static_cast<float>(i) / m);
  }
  if (c < d) {
    const int32_t m = d - c;
    for (int32_t i = 0; i < m; ++i) scaleBin(c + i, 1.0f - static_cast<float>(i) / m);
  }
  if (2 * d <= n + 1) {
    for (int32_t k = std::max(d, 0); k <= h; ++k) scaleBin(k, 0.0f);
  }
}

// The hole filler's overlap-add weights of its 1,024-point sub-frames at
// hop 256: 1 / (analysis weight x the summed squared window) where that is
// above 1.
void SpectralWorker::prepareTables(const SpectralWorkerSettings& s) {
  // Smaller frames need no overlap-add weights, and an unchanged order and overlap keep the table.
  // The sum borrows channel 0's T, so this must run before the channel jobs start.
  if (f_.order <= 10 || (f_.order == tablesOrder_ && f_.overlap == tablesOverlap_)) return;
  tablesOrder_ = f_.order;
  tablesOverlap_ = f_.overlap;
  if (!s.holeFillerMode || !f_.Wa || !f_.Wo) return;
  const int32_t n = f_.n;
  float* sum = channels_[0]->T;  // free between frames
  for (int32_t p = 0, k = 0; p <= n - 1024; p += 256, ++k) {
    for (int32_t i = 0; i < 1024; ++i) {
      const int32_t at = p + i;
      const float u = f_.Wa[at] * window_[i];
      const float v = window_[i] * u * f_.Wo[at];
      // The first sub-frame writes its whole length; each later one writes its newest 256 samples
      // and adds to the 768 it shares with earlier ones. That way stale contents of the borrowed
      // buffer never enter the sum. A frame of 4,096 has 13 sub-frames.
      if (k == 0 || i >= 768) {
        sum[at] = v;
      } else {
        sum[at] += v;
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    // Wo is a factor of the sum and cancels out. A summed squared window of 1.5 under an analysis
    // weight of 1 gives 0.667; one of 0.5 would give 2 and is held at 1, so the weights never
    // amplify.
    synthesisWeights_[i] = sum[i] > 0.0f ? std::min(1.0f, f_.Wo[i] / sum[i]) : 1.0f;
  }
}

// Band windows and band bins; a change of the layout restarts the shape
// collection. Answers whether the collection restarted.
bool SpectralWorker::prepareBands(const SpectralWorkerSettings& s) {
  const int32_t n = f_.n;
  const float rate = std::max(f_.rate, 1.0f);
  int32_t width = s.shapeWidth;
  if (s.exciterMode) {
    const int32_t advance = std::max(f_.n - f_.overlap, 1);
    const float x = 1.0f - 0.25f * n / advance;
    const float h2 = s.harmonicVolume[0], h3 = s.harmonicVolume[1];
    // The second harmonic alone gives 12, the third alone 16, equal volumes 14; both at zero take
    // 12 and avoid 0 / 0. With n = 4096 and an overlap of 2048, x is 0.5, so 12 becomes a base
    // width of 3.
    const float f = (h2 > 0.0f || h3 > 0.0f) ? 8.0f * (2.0f * h3 + 1.5f * h2) / (h2 + h3) : 12.0f;
    exciterBaseWidth_ = static_cast<int32_t>(x * x * f + 0.5f);
    width = exciterBaseWidth_ + s.extremeQuality;
  }
  bool rebuilt = false;
  if (width != windowsWidth_ || f_.order != windowsOrder_) {
    windowsWidth_ = width;
    windowsOrder_ = f_.order;
    rebuilt = true;
    // Widths are stated for a 4,096-point frame: 8 becomes k = 4 at 2,048. The upper bound keeps
    // the longest window, 6k + 1 entries, inside kBandWindowFloats.
    const int32_t k =
        std::clamp(static_cast<int32_t>(static_cast<float>(width) * n / 4096.0f + 0.5f), 0,
                   std::min(n / 4, (kBandWindowFloats - 1) / 6));
    bandSpan_ = 2 * k;
    tripleSpan_ = 3 * k;
    for (int32_t r = 0; r < 3; ++r) {
      float* w = bandWindows_[r];
      std::fill(w, w + kBandWindowFloats, 0.0f);
      const int32_t length = 2 * k * (r + 1) + 1;
      for (int32_t i = 1; i <= length; ++i) {
        // A raised cosine without its zero end points: k = 1 gives 0.5, 1, 0.5 for the first
        // window, and k = 0 gives the single entry 1.
        w[i - 1] =
            static_cast<float>((1.0 + std::cos(M_PI * (-1.0 + 2.0 * i / (length + 1.0)))) / 2.0);
      }
    }
  }
  const float distance = s.exciterMode ? 0.5f : s.shapeDistance;
  const float limit = topFrequencyLimit_;
  float limit2 = limit, limit3 = limit;
  if (s.exciterMode && s.limitToEndFreq) {
    limit2 = std::min(limit, s.endFreq[0]);
    limit3 = std::min(limit, s.endFreq[1]);
  }
  // Bins of the source band, an octave below what is generated: 16,000 Hz at a rate of 48,000 and
  // n = 2048 gives bin 341, near 8 kHz. The caps n / 4 and n / 6 keep the doubled or tripled
  // frequency, band span included, at or below half the sampling rate.
  const int32_t first = static_cast<int32_t>(0.5f * s.generateAbove / rate * n);
  int32_t last =
      std::min(static_cast<int32_t>((limit2 + 1.0f) / 2.0f / rate * n), n / 4 - bandSpan_);
  int32_t third = 0;
  if (s.exciterMode && s.harmonicVolume[1] != 0.0f) {
    third = std::min(static_cast<int32_t>((limit3 + 2.0f) / 3.0f / rate * n), n / 6 - bandSpan_);
  }
  last = std::max(last, third);
  // Limits are compared as bins, so a lowpass that moves within one bin keeps the shape, while one
  // that shifts the last bin discards it and starts the measurement again.
  if (rebuilt || f_.overlap != layoutOverlap_ || f_.order != layoutOrder_ ||
      distance != bandDistance_ || first != firstBandBin_ || last != lastBandBin_ ||
      third != thirdBandBin_) {
    layoutOverlap_ = f_.overlap;
    layoutOrder_ = f_.order;
    bandDistance_ = distance;
    firstBandBin_ = first;
    lastBandBin_ = last;
    thirdBandBin_ = third;
    shapeCollectionStep_ = 0;
    return true;
  }
  return false;
}

// One step of the shape collection: pink-weighted noise through the
// generation, the summed magnitudes of what goes in and what comes out.
void SpectralWorker::collectShape(const SpectralWorkerSettings& s, int32_t channels) {
  const int32_t n = f_.n;
  const int32_t h = n / 2;
  if (shapeCollectionStep_ == 0) {
    for (auto* sum : noiseSums_) std::fill(sum, sum + h + 1, 0.0);
    // Every collection draws the same noise: the shape depends on the
    // layout alone, not on how many collections this object made before.
    noiseSeed_ = 1;
  }
  if (noiseTiltSize_ != n) {
    for (int32_t k = 0; k <= n; ++k) {
      // Index k runs over interleaved floats, so k / 2 is the bin and both parts get one factor:
      // 10 at bins 0 and 1, 5 at bin 4, 1 at bin 100.
      noiseTilt_[k] = static_cast<float>(10.0 / std::sqrt(std::max(1.0, std::floor(k / 2.0))));
    }
    noiseTiltSize_ = n;
  }
  Channel& first = *channels_[0];
  for (int32_t c = 0; c < channels; ++c) {
    float* noise = collectIn_ + c * kChannelRowStride;
    for (int32_t i = 0; i < n; ++i) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
      // Seed 1 gives 16838 first, which becomes 454 after centring; values span -16384 to 16383.
      noiseSeed_ = noiseSeed_ * 1103515245u + 12345u;
      const int32_t value = static_cast<int32_t>((noiseSeed_ >> 16) & 32767u);
      noise[i] = static_cast<float>(value - 16384) * (f_.Wo ? f_.Wo[i] : 1.0f);
    }
    float* spectrum = first.S;
    forwardHalfSpectrum(f_.order, noise, spectrum, first.fftWork);
    for (int32_t k = 0; k <= n; ++k) spectrum[k] *= noiseTilt_[k];
    for (int32_t k = 0; k <= h; ++k) {
      noiseSums_[0][k] += std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
    }
    backwardHalfSpectrum(f_.order, spectrum, noise, first.fftWork);
  }
  // The generator takes its buffers from f_, so the frame context is redirected to the collection
  // buffers and put back afterwards. Calling jobGenerate directly leaves the detector and the
  // audible output out of it.
  const Frame saved = f_;
  f_.in = collectIn_;
  f_.out = collectOut_;
  f_.out2 = collectOut2_;
  f_.hearOnly = true;
  f_.collectOnly = true;
  f_.stage = 0;
  for (int32_t c = 0; c < channels; ++c) jobGenerate(*channels_[c], c);
  f_ = saved;
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t which = 1; which <= 2; ++which) {
      float* spectrum = first.S;
      forwardHalfSpectrum(f_.order,
                          (which == 1 ? collectOut_ : collectOut2_) + c * kChannelRowStride,
                          spectrum, first.fftWork);
      for (int32_t k = 0; k <= h; ++k) {
        noiseSums_[which][k] += std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
      }
    }
  }
  shapeCollectionStep_ += channels;
  // The step counts channel frames: stereo finishes after 65 calls (130), mono after 129. The -1
  // set next marks the shape as collected.
  if (shapeCollectionStep_ <= 128) return;
  shapeCollectionStep_ = -1;
  // Correction curves: the input's colour over the generated one, smoothed.
  float* g1 = first.Q;
  float* g2 = first.V;
  for (int32_t k = 0; k <= h; ++k) {
    g1[k] = noiseSums_[1][k] > 0.0 ? static_cast<float>(noiseSums_[0][k] / noiseSums_[1][k]) : 1.0f;
    g2[k] = noiseSums_[2][k] > 0.0 ? static_cast<float>(noiseSums_[0][k] / noiseSums_[2][k]) : 1.0f;
  }
  const int32_t span = bandSpan_;
  // The smoothing radius in bins. Outside exciter mode a span of 64 gives 4 at a distance of 0.5
  // or more, and 2 at 0.25.
  const int32_t half =
      s.exciterMode ? static_cast<int32_t>(0.5f + (1.0f - bandDistance_) * span / 3.0f)
                    : static_cast<int32_t>(span * 0.0625f /
                                           std::max(1.0f, 0.5f / std::max(bandDistance_, 0.01f)));
  float m1 = 10.0f, m2 = 10.0f;
  for (int32_t k = 0; k <= h; ++k) {
    double s1 = 0.0, s2 = 0.0, weights = 0.0;
    for (int32_t j = std::max(0, k - half); j <= std::min(h, k + half); ++j) {
      const double w = (1.0 + std::cos(M_PI * (j - k) / (half + 1.0))) / 2.0;
      s1 += w * g1[j];
      s2 += w * g2[j];
      weights += w;
    }
    // Dividing by the summed weights keeps the mean right where the window is cut off at the
    // spectrum's ends. The cap at twice the bin's own ratio, with the factor 0.5 below, means
    // smoothing cannot push the curve above the measured ratio.
    const float e1 = std::min(static_cast<float>(s1 / weights), 2.0f * g1[k]);
    const float e2 = std::min(static_cast<float>(s2 / weights), 2.0f * g2[k]);
    m1 = std::min(m1, e1);
    m2 = std::min(m2, e2);
    const float c1 = s.wideband ? 1.0f : 0.5f * e1;
    const float c2 = s.wideband ? 1.0f : 0.5f * e2;
    shapeCurveG_[2 * k] = shapeCurveG_[2 * k + 1] = c1;
    shapeCurveH_[2 * k] = shapeCurveH_[2 * k + 1] = c2;
  }
  // Needs a second pass because the minimum is known only after the last bin. A smallest smoothed
  // ratio of 0.2 caps the curve at 1.6. The cap also applies to the flat wideband curve.
  for (int32_t k = 0; k < 2 * (h + 1); ++k) {
    shapeCurveG_[k] = std::min(shapeCurveG_[k], 8.0f * m1);
    shapeCurveH_[k] = std::min(shapeCurveH_[k], 8.0f * m2);
  }
}

// Whichever way the jobs run, both must be over on return: the caller then reads their results and
// changes f_.stage, which runJob looks at.
void SpectralWorker::runChannels(StageCall* call, int32_t channels) {
  const bool parallel = call && call->records && call->workerChannels >= 2 && call->controls &&
                        call->controls->useWorkers && channels == 2;
  if (parallel) {
    postChannelJob(call->records, 2, true, jobCode_, this);
    return;
  }
  for (int32_t c = 0; c < channels; ++c) runJob(jobCode_, c);
}

float SpectralWorker::processSpectrum(StageCall& call, const SpectralInputs& inputs) {
  const FrameGeometry* g = call.geometry;
  if (!g || !call.in || !call.out || g->order < 5 || g->size > kMaxFrame || !g->windows) {
    if (call.out && call.in && call.out != call.in) ChainStage::process(call);
    return -1.0f;
  }
  if (call.out != call.in) ChainStage::process(call);
  const int32_t channels = std::clamp(call.channels, 1, 2);
  s_ = readSettings();
  const SpectralWorkerSettings& s = s_;
  topFrequencyLimit_ = inputs.lowpassHz > 0.0f ? inputs.lowpassHz : 1000000.0f;
  delossifierCutoff_ = inputs.delossifierLevel > 0.0f ? inputs.delossifierLevel : -1.0f;
  voiceLevel_ = inputs.voiceActivity;
  f_ = Frame{};
  f_.order = g->order;
  f_.n = g->size;
  f_.overlap = g->overlap;
  f_.channels = channels;
  f_.rate = g->sampleRate;
  f_.Wo = g->windows->Wo;
  f_.Wa = g->windows->Wa;
  if (!f_.Wo || !f_.Wa) return -1.0f;
  if (call.toggle) *call.toggle ^= 1;

  prepareTables(s);
  // Depends on topFrequencyLimit_ set above, and may reset shapeCollectionStep_, so it has to come
  // before the collection test.
  prepareBands(s);
  // The per-chain roles collect at once: every chain of the path then
  // carries the same shape from its first frame, whatever the thread count.
  const bool immediate = s.collectImmediately || role_ != SpectralRole::kHighs;
  if (shapeCollectionStep_ >= 0) {
    // One step per frame spreads the cost; the frame that completes the shape still returns here,
    // so the effect starts with the next one. The immediate way does every step within this call.
    if (!immediate) {
      collectShape(s, channels);
      return previousLowestTopHz_;
    }
    while (shapeCollectionStep_ >= 0) collectShape(s, channels);
  }

  referenceCutoffHz_ = s.generateAbove;
  highpassLow_ = s.generateAbove;
  highpassHigh_ = s.holeFillerMode ? 1.25f * s.generateAbove : s.slopeUpTo;
  if (delossifierCutoff_ > 0.0f && s.followDelossifier) {
    highpassLow_ = std::max(delossifierCutoff_, s.generateAbove);
    highpassHigh_ = std::max(0.9f * delossifierCutoff_, highpassHigh_);
  }
  if (s.exciterMode) prepareExciterCurves();

  f_.in = call.in;
  f_.out = call.out;
  f_.hearOnly = call.difference != 0;
  f_.stage = 0;
  // The highs generator and the hole filler write one display row per frame
  // (the exciter's rows come from the chain around it).
  int32_t rowNumber = 0;
  displayRow_ = display_ && role_ != SpectralRole::kExciter ? display_->advance(&rowNumber) : -1;
  runChannels(&call, channels);
  if (s.holeFillerMode) {
    // The detector (shared by every chain's hole filler) is final for this
    // frame once the analysis has run; it is read before the next frame may
    // start its own analysis.
    float scale = channelScale(0);
    if (channels == 2) scale = std::max(scale, channelScale(1));
    mpegness_.store(scale, std::memory_order_relaxed);
  }
  if (s.holeFillerMode && f_.order > 10) {
    // The filling phases of consecutive frames start in frame order.
    const StageBinding& b = call.binding;
    if (b.order && b.thread >= 0) b.order->waitStage(b.thread, b.waitMark, b.setMark, b.lane);
    f_.stage = 1;
    runChannels(&call, channels);
  }
  // With two processing threads the next frame's row may be finished
  // before this one: the displays read a row only once it is marked.
  if (displayRow_ >= 0) display_->finishRow(rowNumber);
  if (s.exciterMode) return -1.0f;
  float lowest = -1.0f;
  // The lower of the valid tops: -1 and 15,000 give 15,000, as do 16,000 and 15,000. With no valid
  // top the result stays -1.
  for (int32_t c = 0; c < channels; ++c) {
    const float t = channels_[c]->lowestTopHz;
    if (t >= 0.0f && (lowest < 0.0f || t < lowest)) lowest = t;
  }
  previousLowestTopHz_ = lowest;
  return s.holeFillerMode ? lowest : -1.0f;
}

// Stage 0 generates and shapes; it also finishes the channel unless large hole filler frames leave
// that to stage 1, so jobFinish runs once per channel and frame.
void SpectralWorker::runJob(int32_t /*code*/, int32_t c) {
  if (c < 0 || c > 1) return;
  Channel& ch = *channels_[c];
  const bool largeHoles = s_.holeFillerMode && f_.order > 10;
  if (f_.stage == 1) {
    ch.smoothHoleRows();
    holeFillerFrames(ch, f_.in + c * kChannelRowStride, ch.S, ch.G, 1);
    jobFinish(ch, c);
    return;
  }
  jobGenerate(ch, c);
  if (f_.collectOnly) return;
  // The block-order marks around the analysis hand the path's detector on.
  if (ch.shared) ch.own = ch.shared->take();
  jobShape(ch, c);
  if (ch.shared) ch.shared->give(ch.own);
  if (!largeHoles) jobFinish(ch, c);
}

}  // namespace quillon
