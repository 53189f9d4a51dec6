/*
 * Levels both channels with one gain that moves at every value, left then right. level() turns the
 * rows into interleaved pairs, runs either the AGC-style compressor or processPairs() on them and
 * writes rows back. processPairs() detects on a windowed signal joined with the previous frame's
 * overlap, but multiplies the raw samples by the gain.
 */
#include "blocks/dynamics/singleband_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/compressor/history_block.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/stereo.h"
#include "settings/processing_settings.h"

namespace quillon {

SinglebandStage::SinglebandStage()
    : memory_(new float[2 * kMaxPairs]()), agcStyle_(std::make_unique<HistoryOwnerBlock>()) {}

SinglebandStage::~SinglebandStage() = default;

void SinglebandStage::bind(const ProcessingSettings* record) {
  bindSettings(record);
  agcStyle_->bindSettings(record);
}

void SinglebandStage::reset() {
  savedGain_ = 1.0f;
  savedRise_ = 0.0f;
}

void SinglebandStage::processPairs(const Params& p, bool longOverlap, const WindowSet& windows,
                                   float* pairs, int32_t n, int32_t overlap) {
  // Each frame resumes from the state saved inside the previous one, not from its end: with n =
  // 2048 and o = 512 that is the state after pair 1536, the pair this frame starts with.
  gain_ = savedGain_;
  rise_ = savedRise_;
  n = std::min(n, kMaxPairs);
  const int32_t o = std::clamp(overlap, 0, n);
  const float k = kTarget;
  const float offset = k * p.limiter;
  const float boost = std::sqrt(p.limiter + 1.0f);
  const float u = p.upSpeed, d = p.downSpeed, m = p.maxVolume;
  const float* w = windows.Wc;
  const float* shortDetect = windows.Wq;
  const float* longDetect = windows.Wr;
  float* mem = memory_.get();
  // The state carried into the next frame is taken right after the pair the
  // next frame starts with (after the last pair when frames do not overlap).
  const int32_t saveAt = o > 0 ? n - o : n - 1;
  float g = gain_, h = rise_;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t c = 0; c < 2; ++c) {
      float& s = pairs[2 * i + c];
      float x;
      if (!longOverlap) {
        if (i < o) {
          x = mem[2 * (n - o + i) + c] + s * w[i];
        } else {
          mem[2 * i + c] = s * w[i];
          x = s * shortDetect[i];
        }
      } else {
        float y = s * w[i];
        if (i < o) y += mem[2 * (n - o + i) + c];
        // The sum replaces the stored value in place. This works because the read at n - o + i is
        // never behind the write at i, so the previous frame's value is still there when it is
        // needed.
        mem[2 * i + c] = y;
        x = y * longDetect[i];
      }
      // The offset also caps the gain in silence: with T = 0.5, e is at least 0.5 K, so a gain
      // above 2 is pulled down even at x = 0.
      const float e = std::fabs(x) + offset;
      if (e * g > k) {
        // A share d of the way to k / e: from g = 1 with e = 2 K and d = 0.5, g becomes 0.75.
        g = (1.0f - d) * g + d * (k / e);
        h = 0.0f;
      }
      // The rise restarts slowly after each drop: with u = 0.01, h grows by 0.02 per value, so r
      // goes from 0.0002 to its ceiling of 0.01 in 50 values.
      h = std::min(h + 2.0f * u, 1.0f);
      const float r = h * u;
      g = r * m + (1.0f - r) * g;
      s = s * boost * g;
    }
    if (i == saveAt) {
      savedGain_ = g;
      savedRise_ = h;
    }
  }
  gain_ = g;
  rise_ = h;
  shownGain.store(g, std::memory_order_relaxed);
}

void SinglebandStage::level(StageCall& call, bool agcStyle) {
  const ProcessingSettings* r = settings();
  if (!r || !call.geometry || !call.geometry->windows || call.n > kMaxPairs) {
    ChainStage::process(call);
    return;
  }
  ScratchClaim pairs(call.pool);
  if (!pairs) return;  // the frame passes unchanged
  float* x = pairs.get();
  const int32_t n = call.n;
  const bool stereo = call.channels >= 2;
  float* left = call.in;
  float* right = call.in + kChannelRowStride;
  if (stereo) {
    mergeStereo(left, right, x, n);
  } else {
    for (int32_t i = 0; i < n; ++i) x[2 * i] = x[2 * i + 1] = left[i];
  }
  if (agcStyle) {
    makeupGain = 1.0f;
    agcStyle_->runPairs(call.workspace, call.geometry, x, n);
  } else {
    Params p;
    p.maxVolume = loadSetting(r->PARAM_Singleband_compr_maxvol);
    p.upSpeed = loadSetting(r->PARAM_Singleband_compr_upspeed);
    p.downSpeed = loadSetting(r->PARAM_Singleband_compr_downspeed);
    p.limiter = loadSetting(r->PARAM_Singleband_compr_limiter);
    makeupGain = p.maxVolume;
    const FrameGeometry& g = *call.geometry;
    processPairs(p, g.longOverlap != 0, *g.windows, x, n, g.overlap);
  }
  float* outLeft = call.out;
  if (stereo) {
    splitStereo(outLeft, call.out + kChannelRowStride, x, n);
  } else {
    // The two copies of a mono sample were levelled one after the other and can differ slightly,
    // so their mean is taken.
    for (int32_t i = 0; i < n; ++i) outLeft[i] = (x[2 * i] + x[2 * i + 1]) * 0.5f;
  }
  // The gain the later blocks are predicted with: what the last sample got.
  const float b =
      agcStyle ? 1.0f : std::sqrt(loadSetting(r->PARAM_Singleband_compr_limiter) + 1.0f);
  staticGain.store(agcStyle ? 1.0f : b * gain_, std::memory_order_release);
}

}  // namespace quillon
