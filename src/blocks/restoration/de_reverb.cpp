/*
 * Suppresses decaying tails in the spectrum, in place on the output frame, one channel at a time.
 * The process method picks the path by frame order: below 10 a single transform covers the frame,
 * otherwise overlapping 512-sample short frames are summed, and a clipper, when built, limits that
 * sum to a whole-frame version. Both paths share subtractBin and carry estimates per channel from
 * one call to the next, so the frames of a stream must arrive in order. Scratch comes from the
 * pool for the length of a call.
 */
#include "blocks/restoration/de_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/clip/final_clipper.h"
#include "blocks/restoration/half_spectrum.h"
#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/window_design.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// The float just below 1000: milliseconds to seconds as the decay law has it.
constexpr double kMsPerSecond = 999.99994;

float decayFactor(float fadeMs, float rate, int32_t step) {
  const double steps = static_cast<double>(fadeMs) * rate / step;
  // The factor halves the estimate over fadeMs whatever the step: 100 ms at 48000 Hz and step 128
  // is 37.5 steps, giving about 0.982 per step. A fade of 0 makes the exponent infinite and the
  // factor 0, so nothing is carried over.
  return static_cast<float>(std::pow(0.5, kMsPerSecond / steps));
}

// One bin: estimate and gain, the 1e-5 terms keep silent bins finite.
inline void subtractBin(float* bin, float level, float decay, float& estimate) {
  const float m = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]);
  // The estimate jumps up at once but falls only by decay. With level 0.3, decay 0.98, an old
  // estimate of 0.5 and m = 1, it becomes 0.49 and the gain about 0.51.
  estimate = std::max(level * m, decay * estimate);
  const float r = std::max(m - estimate, 0.0f);
  const float g = (r + 1e-5f) / (m + 1e-5f);
  bin[0] *= g;
  bin[1] *= g;
}

}  // namespace

DeReverb::DeReverb(bool microphone, bool withClipper) : microphone_(microphone) {
  if (withClipper)
    clipper_ = std::make_unique<FinalClipper>(nullptr, FinalClipper::kNoJob, 0, 1, nullptr, -1);
  window_ = static_cast<float*>(alignedAllocOrDie(kShortSize * sizeof(float)));
  rootWindow_ = static_cast<float*>(alignedAllocOrDie(kShortSize * sizeof(float)));
  shortEstimates_ = static_cast<float*>(alignedAllocOrDie(2 * kShortBins * sizeof(float)));
  frameEstimates_ = static_cast<float*>(alignedAllocOrDie(2 * kFrameBins * sizeof(float)));
  reset();
}

DeReverb::~DeReverb() {
  alignedFree(window_);
  alignedFree(rootWindow_);
  alignedFree(shortEstimates_);
  alignedFree(frameEstimates_);
}

void DeReverb::bindSettings(const ProcessingSettings* record) {
  // Only the pointer is kept, so the record must outlive its use here. The release store pairs
  // with the acquire load in readSettings.
  record_.store(record, std::memory_order_release);
}

DeReverbSettings DeReverb::readSettings() const {
  const ProcessingSettings* r = record_.load(std::memory_order_acquire);
  if (!r) return fixed_;
  DeReverbSettings s;
  if (microphone_) {
    s.enabled = loadSetting(r->PARAM_DeReverb_Enabled_MIC);
    s.difference = 0;
    s.level = loadSetting(r->PARAM_DeReverb_reverb_level_MIC);
    s.fadeMs = loadSetting(r->PARAM_DeReverb_reverb_6dBfade_ms_MIC);
  } else {
    s.enabled = loadSetting(r->PARAM_DeReverb_Enabled);
    s.difference = loadSetting(r->PARAM_DeReverb_Diff);
    s.level = loadSetting(r->PARAM_DeReverb_reverb_level);
    s.fadeMs = loadSetting(r->PARAM_DeReverb_reverb_6dBfade_ms);
  }
  return s;
}

void DeReverb::reset() {
  std::memset(shortEstimates_, 0, 2 * kShortBins * sizeof(float));
  std::memset(frameEstimates_, 0, 2 * kFrameBins * sizeof(float));
  windowMarker_ = -1;
}

void DeReverb::buildWindow() {
  designWindowPow171Fixed256(window_);
  // The root is applied before and after the transform, so a sample is weighted by w(k) in total.
  for (int32_t k = 0; k < kShortSize; ++k) rootWindow_[k] = std::sqrt(window_[k]);
  windowMarker_ = kShortSize;
}

void DeReverb::subtractSpectrum(int32_t order, float* frame, float level, float decay,
                                float* estimates, float* spectrum, float* work) {
  const int32_t n = 1 << order;
  forwardHalfSpectrum(order, frame, spectrum, work);
  // Bins 0 to n/2 inclusive need n/2 + 1 estimates and n + 2 spectrum floats; order 12 takes 2049
  // of the 2144 estimates.
  for (int32_t k = 0; k <= n / 2; ++k) subtractBin(spectrum + 2 * k, level, decay, estimates[k]);
  backwardHalfSpectrum(order, spectrum, frame, work);
}

void DeReverb::process(StageCall& call) {
  const FrameGeometry* g = call.geometry;
  float* work = stageFftWork(call);
  if (!g || !work || g->order < 5 || g->size > kChannelRowStride || !call.out) return;
  if (call.out != call.in) ChainStage::process(call);
  if (windowMarker_ != kShortSize) buildWindow();
  const DeReverbSettings s = readSettings();
  const int32_t order = g->order;
  const int32_t n = g->size;
  const float rate = g->sampleRate;
  const int32_t advance = std::max(g->advance, 1);
  // Same fade, two step lengths: d1 is applied once per frame, d2 once per short frame.
  const float d1 = decayFactor(s.fadeMs, rate, advance);
  const float d2 = decayFactor(s.fadeMs, rate, kShortHop);
  const int32_t channels = std::clamp(call.channels, 1, 2);
  uint8_t* toggle = call.toggle;
  // The value is read before it is flipped, so successive calls alternate the channel order;
  // estimates are indexed by c and stay with their channel.
  const uint8_t reverse = toggle ? *toggle : 0;
  if (toggle) *toggle ^= 1;

  ScratchPool* pool = call.pool ? call.pool : g->pool;
  if (!pool) return;
  if (order < 10) {
    ScratchClaim spectrum(pool);
    if (!spectrum) return;  // no room this frame: the frame passes unchanged
    for (int32_t k = 0; k < channels; ++k) {
      const int32_t c = reverse ? channels - 1 - k : k;
      subtractSpectrum(order, call.out + c * kChannelRowStride, s.level, d1,
                       frameEstimates_ + c * kFrameBins, spectrum.get(), work);
    }
    return;
  }

  ScratchClaim copyClaim(pool);
  ScratchClaim sumClaim(pool);
  ScratchClaim tempClaim(pool);
  // All claims are checked before any estimate or sample changes, so a failure here leaves both as
  // they were.
  if (!copyClaim || !sumClaim || !tempClaim) return;
  float* copyA = copyClaim.get();
  float* sum = sumClaim.get();
  float* estimates = tempClaim.get();          // kShortBins working estimates
  float* shortFrame = tempClaim.get() + 1024;  // 512 samples + 2
  const float* Wi = g->windows ? g->windows->Wi : nullptr;
  const float* Wo = g->windows ? g->windows->Wo : nullptr;
  if (!Wi || !Wo) return;
  const float* sw = rootWindow_;

  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = reverse ? channels - 1 - k : k;
    float* frame = call.out + c * kChannelRowStride;
    if (clipper_) {
      float* copy = copyA + c * kChannelRowStride;
      std::memcpy(copy, frame, n * sizeof(float));
      // The short-frame area serves as spectrum room here, which works only because the short
      // frames have not started yet.
      subtractSpectrum(order, copy, s.level, d1, frameEstimates_ + c * kFrameBins, shortFrame,
                       work);
    }
    float* kept = shortEstimates_ + c * kShortBins;
    // Consecutive frames overlap, so the short frames advance a working copy; the kept estimates
    // must not include audio the next frame will process again.
    std::memcpy(estimates, kept, kShortBins * sizeof(float));
    bool saved = false;
    for (int32_t p = 0; p < n - (kShortSize - 1); p += kShortHop) {
      for (int32_t i = 0; i < kShortSize; ++i) shortFrame[i] = Wi[p + i] * frame[p + i] * sw[i];
      forwardHalfSpectrum(9, shortFrame, shortFrame, work);
      for (int32_t b = 0; b < kShortBins; ++b)
        subtractBin(shortFrame + 2 * b, s.level, d2, estimates[b]);
      backwardHalfSpectrum(9, shortFrame, shortFrame, work);
      if (p == 0) {
        for (int32_t i = 0; i < kShortSize; ++i) sum[i] = shortFrame[i] * sw[i] * Wo[i];
      } else {
        for (int32_t i = 0; i < kShortSize - kShortHop; ++i) sum[p + i] += shortFrame[i] * sw[i];
        // The last 128 samples are reached for the first time, so they are assigned; sum is never
        // cleared and adding would pick up stale scratch.
        for (int32_t i = kShortSize - kShortHop; i < kShortSize; ++i)
          sum[p + i] = shortFrame[i] * sw[i] * Wo[p + i];
      }
      // The next frame resumes from the estimates at about its own start.
      if (!saved && advance <= p + 64) {
        std::memcpy(kept, estimates, kShortBins * sizeof(float));
        saved = true;
      }
    }
    // With a large advance no short frame qualifies: n = 2048 and advance 2048 end at p = 1536, so
    // the final estimates are kept.
    if (!saved) std::memcpy(kept, estimates, kShortBins * sizeof(float));
    // The first and last 384 samples are covered by fewer than four frames.
    const float* w = window_;
    for (int32_t i = 0; i < kShortSize - kShortHop && i < n / 2; ++i) {
      float cover = w[i];
      if (i >= kShortHop) cover += w[i - kShortHop];
      if (i >= 2 * kShortHop) cover += w[i - 2 * kShortHop];
      // Scales partial cover up to the full overlap's 2: sample 200 has only w[200] + w[72]. The
      // mirrored index relies on a symmetric window.
      const float f = 2.0f / cover;
      sum[i] *= f;
      sum[n - 1 - i] *= f;
    }
    // Halving undoes the overlap sum of 2. The frame is written only now because every short frame
    // reads its original samples.
    for (int32_t i = 0; i < n; ++i) frame[i] = 0.5f * sum[i];
  }

  if (clipper_) limitToWholeFrame(call, copyA, channels);
}

void DeReverb::limitToWholeFrame(const StageCall& call, float* copies, int32_t channels) {
  const FrameGeometry& g = *call.geometry;
  FinalClipper& clip = *clipper_;
  ClipEngineBase* engine = clip.standaloneEngine;
  clip.options.processed = 0;
  if (clip.sizeLog2 != g.order) clip.setOrder(g.order);
  if (call.workspace) {
    bindBlockWorkspace(engine, call.workspace);
    FftBlock::bindWorkspace(&clip, call.workspace);
  }
  // The stored sizes mark the window as already built. The root is taken in place, so it must only
  // follow a fresh design.
  if (clip.windowDesign[0] != 256 || clip.windowDesign[1] != 128) {
    clip.windowDesign[0] = 256;
    clip.windowDesign[1] = 128;
    designWindowPow171(engine->window, 256, 128);
    for (int32_t i = 0; i < 256; ++i) engine->window[i] = std::sqrt(engine->window[i]);
  }
  // Its own work area: the engine's transforms use the workspace's scratch.
  float work[256 + 8];
  const int32_t n = g.size;
  for (int32_t c = 0; c < channels; ++c) {
    float* frame = call.out + c * kChannelRowStride;
    engine->limitToReference(work, 8, 256, 1.0f, 1.0f, 1.0f, 128, false, frame,
                             copies + c * kChannelRowStride, true);
    for (int32_t i = 0; i < n; ++i) {
      // The negated test matters: a NaN fails both comparisons and is therefore zeroed.
      if (!(frame[i] > -4e8f && frame[i] < 4e8f)) frame[i] = 0.0f;
    }
  }
}

}  // namespace quillon
