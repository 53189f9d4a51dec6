/*
 * Widens a stereo frame by adding a delayed, gain-controlled copy of its side signal to the left
 * channel and subtracting it from the right. run forms mid and side, band-limits both, has detect
 * derive a gain per sample from their peak followers, smooths the gains, applies them to the side
 * and sends it through a ring buffer. The gain falls when the input is already wide, nearly silent
 * or mono, or when the added side would pass the width limit. Follower state, detection tails and
 * the ring carry over between overlapping frames, so frames must arrive in time order.
 */
#include "blocks/stereo/stereo_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Must stay a power of two, as the mask does the wrapping, also for negative positions: -100 &
// 16383 is 16284.
constexpr int32_t kLineLength = 16384;
constexpr int32_t kLineMask = kLineLength - 1;
constexpr int32_t kDetectTail = 4096;
// Entries stand for speed factors 0 to 20 in steps of 0.1.
constexpr int32_t kTableSize = 201;
constexpr float kStateBound = 4e20f;

// Bin k of a packed spectrum ([0] DC, [1] Nyquist, then pairs) times f.
inline void scalePackedBin(float* x, int32_t k, int32_t half, float f) {
  if (k == 0) {
    x[0] *= f;
  } else if (k == half) {
    x[1] *= f;
  } else {
    x[2 * k] *= f;
    x[2 * k + 1] *= f;
  }
}

// Peak follower: rises by `b` of the excess of v squared over the decayed value.
inline float follow(float y, float a, float b, float v) {
  // The state is in squared units, hence the square roots in detect. With a = 0.999, b = 0.1, y =
  // 100 and v = 20, the decayed value is 99.9, the excess 300.1 and the result 129.91.
  const float decayed = a * y;
  return decayed + b * std::max(0.0f, v * v - decayed);
}

inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

StereoDelaySettings readStereoDelaySettings(const ProcessingSettings& r) {
  StereoDelaySettings s;
  s.level = loadSetting(r.PARAM_StereoDelay_Level);
  s.delayMs = loadSetting(r.PARAM_StereoDelay_Delay);
  s.widthLimit = loadSetting(r.PARAM_StereoDelay_Maximum);
  s.widthZero = loadSetting(r.PARAM_StereoDelay_Maximum_Zero);
  s.widthMinimum = loadSetting(r.PARAM_StereoDelay_Minimum_Zero);
  s.lookaheadMs = loadSetting(r.PARAM_StereoDelay_lookahead);
  s.flipPhase = loadSetting(r.PARAM_StereoDelay_flip_phase);
  s.highpassStart = loadSetting(r.PARAM_StereoDelay_highpass_start);
  s.highpassEnd = loadSetting(r.PARAM_StereoDelay_highpass_end);
  s.lowpassStart = loadSetting(r.PARAM_StereoDelay_lowpass_start);
  s.lowpassEnd = loadSetting(r.PARAM_StereoDelay_lowpass_end);
  s.lowpassEndLevel = loadSetting(r.PARAM_StereoDelay_lowpass_end_level);
  s.followAttack = loadSetting(r.PARAM_StereoDelay_peak_follow_attack_speed);
  s.followRelease = loadSetting(r.PARAM_StereoDelay_peak_follow_release_speed);
  s.secondarySpeedup = loadSetting(r.PARAM_StereoDelay_secondary_speedup);
  s.detectionAttack = loadSetting(r.PARAM_StereoDelay_peak_detection_attack_speed);
  s.detectionRelease = loadSetting(r.PARAM_StereoDelay_peak_detection_release_speed);
  s.detectionReleaseSlow = loadSetting(r.PARAM_StereoDelay_peak_detection_release_speed_slow);
  s.detectionDrop = loadSetting(r.PARAM_StereoDelay_peak_detection_follow_speed);
  s.speedupMultiplier = loadSetting(r.PARAM_StereoDelay_peak_detection_speedup_multiplier);
  s.effectStrength = loadSetting(r.PARAM_StereoDelay_peak_detection_effect_strength);
  s.contrastMid = loadSetting(r.PARAM_StereoDelay_peak_detection_contrast_lplusr);
  s.contrastSide = loadSetting(r.PARAM_StereoDelay_peak_detection_contrast_lminr);
  s.method1Release = loadSetting(r.PARAM_StereoDelay_RODIREVIZ_release_speed);
  s.attenuationAttack = loadSetting(r.PARAM_StereoDelay_attenuation_attack_speed);
  s.attenuationRelease = loadSetting(r.PARAM_StereoDelay_attenuation_release_speed);
  s.switchOffSpeed = loadSetting(r.PARAM_StereoDelay_switch_off_if_too_much_stereo_speed);
  return s;
}

StereoDelay::StereoDelay()
    : sideTail_(zeroedFloats(size_t(kChannelRowStride), "StereoDelay")),
      line_(zeroedFloats(size_t(kLineLength), "StereoDelay")),
      midDetect_(zeroedFloats(size_t(kDetectTail), "StereoDelay")),
      sideDetect_(zeroedFloats(size_t(kDetectTail), "StereoDelay")) {
  reset();
}

StereoDelay::~StereoDelay() {
  alignedFree(sideTail_);
  alignedFree(line_);
  alignedFree(midDetect_);
  alignedFree(sideDetect_);
}

// Puts the gains fully open: kT at 2 gives a factor of 1 in detect, and kU at 0 means no speedup.
// The ring, its write position and the tails keep their contents.
void StereoDelay::reset() {
  std::fill(std::begin(state_), std::end(state_), 1.0f);
  state_[kT] = 2.0f;
  state_[kU] = 0.0f;
  effectLevel.store(1.0f, std::memory_order_relaxed);
  widthRatio.store(1.0f, std::memory_order_relaxed);
  addedWidth.store(1.0f, std::memory_order_relaxed);
}

void StereoDelay::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry || call.channels < 2) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readStereoDelaySettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out);
}

void StereoDelay::rebuildSpeedTables() {
  const float speeds[3] = {settings.attenuationRelease, settings.attenuationAttack,
                           settings.switchOffSpeed};
  // The tables need 603 pow calls, so they are rebuilt only when one of the three speeds changes.
  if (std::equal(speeds, speeds + 3, tableSpeeds_)) return;
  std::copy(speeds, speeds + 3, tableSpeeds_);
  for (int32_t i = 0; i < kTableSize; ++i) {
    const double x = i * 0.1;
    // Entry i equals i / 10 single steps taken at once. An attack of 0.01 gives 0.01 at i = 10 and
    // 1 - 0.99^20 = 0.18 at i = 200.
    tables_[0][i] = static_cast<float>(std::pow(1.0 + speeds[0], x));
    tables_[1][i] = static_cast<float>(1.0 - std::pow(1.0 - speeds[1], x));
    tables_[2][i] = static_cast<float>(1.0 - std::pow(1.0 - speeds[2], x));
  }
}

void StereoDelay::bandLimit(const FrameGeometry& g, const FftWorkspace* ws, float* x) const {
  const int32_t n = g.size, half = n / 2;
  const FftSetup* setup = fftSetupForSize(n);
  realFftForward(setup, x, x, ws->work);
  const float rate = g.sampleRate;
  auto bin = [&](float hz) {
    return std::min(static_cast<int32_t>(0.5f + float(n) * (hz / rate)), half);
  };
  // Shorter frames keep their low bins: at 256 points and 48,000 Hz a bin is already 187.5 Hz
  // wide.
  if (n >= 512) {
    const int32_t s = bin(settings.highpassStart), e = bin(settings.highpassEnd);
    for (int32_t k = 0; k < s; ++k) scalePackedBin(x, k, half, 0.0f);
    // Start bin 10 and end bin 13 give a step of 1/4 and factors 0.25, 0.5 and 0.75; from bin 13
    // on the signal is untouched. If the end lies below the start, the ramp loop does not run.
    const float step = 1.0f / float(e - s + 1);
    float f = step;
    for (int32_t k = s; k < e; ++k, f += step) scalePackedBin(x, k, half, f);
  }
  const float lambda = settings.lowpassEndLevel;
  const int32_t s = bin(settings.lowpassStart), e = bin(settings.lowpassEnd);
  // The mirror of the ramp above, ending at lambda instead of 0: bins 10 to 13 with lambda 0.2
  // give 0.8, 0.6 and 0.4, then 0.2 from bin 13 up.
  const float step = -(1.0f - lambda) / float(e - s + 1);
  float f = 1.0f + step;
  for (int32_t k = s; k < e; ++k, f += step) scalePackedBin(x, k, half, f);
  if (e < half)
    for (int32_t k = e; k <= half; ++k) scalePackedBin(x, k, half, lambda);
  realFftBackward(setup, x, x, ws->work);
  const float scale = 1.0f / float(n);
  rowScale(x, x, scale, n);
}

void StereoDelay::detect(const FrameGeometry& g, const float* mid, const float* side,
                         float* gains) {
  const StereoDelaySettings& p = settings;
  const int32_t n = g.size, v = g.overlap, hop = n - v;
  const bool longOverlap = g.longOverlap != 0;
  const WindowSet& w = *g.windows;
  // A NaN or runaway follower would feed itself forever, so it restarts at 1.
  for (int32_t i : {kA, kB, kC, kD, kE, kF, kG, kGPrev, kFPrev, kK, kQ, kR, kT}) {
    const float x = state_[i];
    if (!(x > -kStateBound && x < kStateBound)) state_[i] = 1.0f;
  }
  rebuildSpeedTables();
  const float sp = std::clamp(p.secondarySpeedup, 1.0f, 1024.0f);
  const float a1 = 1.0f - p.followRelease;
  // One step of the fast followers equals sp steps of the slow ones: an attack of 0.001 with sp =
  // 4 becomes 1 - 0.999^4 = 0.003994.
  const float a3 = static_cast<float>(std::pow(1.0 - p.followRelease, double(sp)));
  const float b2 = static_cast<float>(1.0 - std::pow(1.0 - p.followAttack, double(sp)));
  const float a2 = 1.0f - p.detectionRelease;
  const float a4 = 1.0f - p.detectionRelease * p.detectionReleaseSlow;
  const float a5 = 1.0f - p.method1Release;
  const float a6 = 1.0f - p.detectionDrop;
  const float c1 = 1.0f / std::max(p.widthMinimum, 0.01f);
  const float c2 = 1.0f / std::max(p.widthMinimum, 0.001f);
  const float c3 = 1.0f / std::max(0.1f, p.widthZero - p.widthLimit);
  const float level = p.level;

  float s_[kStates];
  std::copy(state_, state_ + kStates, s_);
  float* s = s_;
  // Gives the detection sample at k, joined with the previous frame's windowed tail. Calls must
  // run upwards from k = 0, once per signal, because each tail slot is read before this frame
  // writes over it.
  auto input = [&](const float* x, float* tail, int32_t k) {
    if (!longOverlap) {
      if (k < v) return tail[k] + w.Wc[k] * x[k];
      if (k < hop) return x[k];
      tail[k - hop] = w.Wc[k] * x[k];
      return w.Wq[k] * x[k];
    }
    const float a = w.Wc[k] * x[k] + (k < v ? tail[k + hop] : 0.0f);
    tail[k] = a;
    return w.Wd[k] * a;
  };
  for (int32_t k = 0; k < n; ++k) {
    // Sample hop is the next frame's first sample, so the state is kept before it is stepped. The
    // overlap beyond runs on the local copy only, and run later reads its meters from this saved
    // state.
    if (k == hop) std::copy(s, s + kStates, state_);
    const float m = input(mid, midDetect_, k);
    const float sd = input(side, sideDetect_, k);
    s[kA] = follow(s[kA], a1, p.followAttack, m);
    s[kB] = follow(s[kB], a1, p.followAttack, sd);
    s[kC] = follow(s[kC], a3, b2, m);
    s[kD] = follow(s[kD], a3, b2, sd);
    const float eOld = s[kE];
    s[kE] = follow(s[kE], a2, p.detectionAttack, m);
    s[kFPrev] = s[kF];
    s[kGPrev] = s[kG];
    s[kF] = follow(s[kF], a4, p.detectionAttack, sd);
    s[kG] = follow(s[kG], a4, p.detectionAttack, m);
    // Adds up the relative rise of the mid peak; it speeds up the gain changes below. The added 1
    // keeps the quotient finite in silence.
    s[kU] = std::max(0.0f, (s[kE] + 1.0f) / (eOld + 1.0f) - 1.0f) + a6 * s[kU];
    s[kO] = std::max(1e-9f, std::max(0.0f, s[kG] - s[kGPrev]) + std::max(s[kG] / 2.0f, a2 * s[kO]));
    s[kP] = std::max(1e-9f, std::max(0.0f, s[kF] - s[kFPrev]) + std::max(s[kF] / 2.0f, a2 * s[kP]));
    // kO never drops below half of kG, so for kG of 0.1 or more this runs from 0, no recent rise,
    // to 1, a fresh peak. kK takes the lesser of mid and side, so both must show a peak to lift
    // it.
    const float xm = 2.0f * std::min(1.0f, s[kO] / std::max(s[kG], 0.1f)) - 1.0f;
    const float xs = 2.0f * std::min(1.0f, s[kP] / std::max(s[kF], 0.1f)) - 1.0f;
    s[kK] = std::max(a5 * s[kK], std::min({1.0f, p.contrastMid * xm, p.contrastSide * xs}));
    const float ra = std::sqrt(s[kA]), rb = std::sqrt(s[kB]);
    const float rc = std::sqrt(s[kC]), rd = std::sqrt(s[kD]);
    // Side over mid amplitude, the smaller of the slow and fast readings. In silence it becomes 1
    // / c1, that is widthMinimum, or 0.01 if that is larger.
    const float width = std::min((rb + 1.0f) / (c1 + ra), (rd + 1.0f) / (c1 + rc));
    const float boosted =
        std::min((1.0f + level * rb) / (c1 + ra), (1.0f + level * rd) / (c1 + rc));
    const float lim = p.widthLimit / std::max(boosted, p.widthLimit);
    // Falls from 1 at widthLimit to 0 at widthZero: with 1 and 2, a width of 1.5 gives 0.5. The
    // lower bound on the distance in c3 prevents a division by zero.
    const float z = 1.0f + c3 * (p.widthLimit - width);
    // Speed factor times ten, rounded: kU = 0.3 with a multiplier of 2 gives 1.6 and entry 16.
    const int32_t i =
        static_cast<int32_t>(0.5f + 10.0f * std::min(20.0f, 1.0f + p.speedupMultiplier * s[kU]));
    const int32_t ti = std::clamp(i, 0, kTableSize - 1);
    s[kQ] = clamp01(s[kQ] + tables_[2][ti] * (z - s[kQ]));
    // Recovery multiplies and is capped at 1; the attack then removes a share of what exceeds lim.
    // A boosted width of 2 against a limit of 1 makes lim 0.5.
    s[kR] = std::min(1.0f, s[kR] * tables_[0][ti]);
    s[kR] = s[kR] - tables_[1][ti] * std::max(0.0f, s[kR] - lim);
    // For a widthMinimum of at least 0.01, width equal to it pulls kT to 1 and closes the effect,
    // and twice that opens it fully. The cap at 3 leaves some reserve before a drop in width is
    // heard.
    s[kT] = std::min(3.0f, s[kT] + tables_[2][ti] * (std::min(24.0f, c2 * width) - s[kT]));
    const float f = clamp01(s[kT] - 1.0f);
    s[kX] = 1.0f + p.effectStrength * (std::min(1.0f, s[kK]) - 1.0f);
    // Half the level, because run adds the result to one channel and subtracts it from the other,
    // which changes their difference twice.
    gains[k] = level / 2.0f * s[kR] * s[kQ] * f * s[kX];
  }
  if (hop >= n) std::copy(s, s + kStates, state_);
}

void StereoDelay::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                      float* rows) {
  const int32_t n = g.size, v = g.overlap, hop = n - v;
  if (!pool || !g.windows || !ws || !ws->work || n < 8 || n > kDetectTail || !fftSetupForSize(n))
    return;
  ScratchClaim xClaim(pool);
  ScratchClaim gClaim(pool);
  if (!xClaim || !gClaim) return;  // no scratch: the frame passes unchanged
  float* mid = xClaim.get();
  float* side = mid + kChannelRowStride;
  float* gains = gClaim.get();
  float* left = rows;
  float* right = rows + kChannelRowStride;
  const StereoDelaySettings& p = settings;
  const float rate = g.sampleRate;
  const int32_t delay =
      std::min(static_cast<int32_t>(std::fabs(p.delayMs) * (rate * 0.001f)), kLineLength - 1);
  // Only a positive delay can flip; a negative one has the same length unflipped. Detection
  // squares its input, so the flip changes the sound but not the gains.
  const bool flip = p.flipPhase && p.delayMs > 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    mid[k] = left[k] + right[k];
    side[k] = flip ? right[k] - left[k] : left[k] - right[k];
  }
  bandLimit(g, ws, mid);
  bandLimit(g, ws, side);
  detect(g, mid, side, gains);

  // Smoothing, restarted every frame, then the look-ahead.
  float y = gains[0], speed = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    // A damped second-order follower. It starts on the first gain with speed 0, so there is no
    // jump, and settles at practically the gain itself.
    speed = 0.95f * speed + 0.05f * (0.025f * gains[k] - 0.02499997615814209f * y);
    y += speed;
    gains[k] = y;
  }
  int32_t ahead = static_cast<int32_t>(0.5f + rate * 0.001f * p.lookaheadMs);
  // Rounds up to a multiple of 8: 1.1 ms at 48,000 Hz is 53 samples and becomes 56.
  ahead = (ahead + 7) / 8 * 8;
  for (int32_t k = 0; k < n; ++k) {
    const float later = k + ahead < n ? gains[k + ahead] : gains[n - 1];
    // Taking the smaller gain lets a reduction start early while a rise is not brought forward.
    side[k] *= std::min(gains[k], later);
  }

  const float* st = state_;
  const float effect = clamp01(st[kT] - 1.0f) * st[kR] * st[kQ];
  const float ratio = (std::sqrt(st[kB]) + 1.0f) / (std::sqrt(st[kA]) + 1.0f);
  effectLevel.store(effect, std::memory_order_relaxed);
  widthRatio.store(ratio, std::memory_order_relaxed);
  addedWidth.store(p.level * st[kX] * effect * ratio, std::memory_order_relaxed);

  // The delay line: this frame's processed side, blended with the last
  // frame's where they overlap.
  const WindowSet& w = *g.windows;
  const int32_t base = write_;
  auto slot = [&](int32_t k) -> float& { return line_[(base + k) & kLineMask]; };
  if (!g.longOverlap) {
    // The old tail must be used here before the next loop replaces it.
    for (int32_t k = 0; k < v; ++k)
      slot(k) = w.Wc[k] * side[k] + w.Wc[hop + k] * sideTail_[hop + k];
    for (int32_t k = 0; k < v; ++k) sideTail_[hop + k] = side[hop + k];
    for (int32_t k = v; k < hop; ++k) slot(k) = side[k];
    // These v slots are provisional: short delays may read them in this frame, and the next frame,
    // starting hop further on, writes them again with its blended head.
    for (int32_t k = hop; k < n; ++k) slot(k) = w.Wi[k] * side[k];
  } else {
    for (int32_t k = 0; k < v; ++k) slot(k) += w.Wc[k] * side[k];
    for (int32_t k = v; k < n; ++k) slot(k) = w.Wc[k] * side[k];
  }
  write_ = (write_ + hop) & kLineMask;
  // Runs after all writes, since a delay shorter than the frame reads slots filled just above.
  // Adding and subtracting the same z leaves left plus right unchanged.
  for (int32_t k = 0; k < n; ++k) {
    float z = line_[(base + k - delay) & kLineMask] * w.Wo[k];
    if (g.longOverlap) z *= w.Wr[std::max(0, k - delay)];
    left[k] += z;
    right[k] -= z;
  }
  staticGain.store(1.0f, std::memory_order_relaxed);
}

}  // namespace quillon
