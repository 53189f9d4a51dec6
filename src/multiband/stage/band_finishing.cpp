// Engine band finishing: after the worker phases every band engine holds a
// gain curve per channel. Band groups replace a band's curve by the
// weighted harmonic mean of its group's curves, the pair passes keep a
// band's gain from straying from its neighbours', and the family-A kinds
// then run their post-band stage. The work stays at the engines' reduced
// control rate when every band shares one step, and expands to one gain
// per sample once at the end.
#include <algorithm>

#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dynamics/engine.h"
#include "dynamics/ramps.h"
#include "multiband/stage/multiband_compressor.h"

namespace quillon {

float* MultibandCompressor::currentCurve(int32_t b, int32_t c) {
  DynamicsEngine* e = bandEngine_[b];
  if (curveExternal_[b][c]) return externalGain_[b] + c * kBandRow;
  return e ? e->smoothedGain + c * kChannelStride : nullptr;
}

float* MultibandCompressor::pairCurve(int32_t b, int32_t c) {
  DynamicsEngine* e = bandEngine_[b];
  if (e && e->altGainActive[c] && e->altSmoothedGain)
    return e->altSmoothedGain + c * kChannelStride;
  return currentCurve(b, c);
}

void MultibandCompressor::toFullRate(int32_t b, float* curve, uint8_t& full) {
  DynamicsEngine* e = bandEngine_[b];
  if (full || !e) return;
  if (e->reducedRate) expandEngineGainRamps(e, curve, blockSize);
  full = 1;
}

PairCurveCall MultibandCompressor::stagePairCall() const {
  const MultibandSettings& s = settings_;
  PairCurveCall k;
  k.hop = geometry_->overlap;  // the "hop t" of the restart point N - t
  k.pairOrder = s.pairOrder;
  k.pairSmoothing = s.pairSmoothing;
  k.pairLinearBlend = s.pairLinearBlend;
  k.shortEngineChunks = shortEngineChunks_;
  k.fftSize = blockSize;
  k.sampleRate = sampleRate;
  return k;
}

uint8_t MultibandCompressor::bandPairStage(uint8_t kindA, int32_t pairCode, int32_t ch, float c,
                                           float d, float e, int32_t first, int32_t second,
                                           int32_t third, uint8_t rampFlag, int32_t length,
                                           int32_t hop, float* scratch, uint8_t* mergeState,
                                           uint8_t topPass) {
  const MultibandSettings& s = settings_;
  const int32_t nb = bandsInUse_;
  if (ch < 0 || ch > 1 || first < 0 || second < 0 || first >= nb || second >= nb ||
      !bandEngine_[first] || !bandEngine_[second])
    return 0;
  if (!kindA) {
    if (!(d > 0.0f)) return 0;
    c = d;
  } else if (!(c < 32.0f)) {
    return 0;
  }
  const bool withThird =
      e >= 0.0f && third >= 0 && third < nb && nb > pairCode + 1 && bandEngine_[third];
  const float o = groupMode_ && !s.groupCapOwn ? couplingWeights_[second][second] : 1.0f;
  pairGroupFactor_[first][ch] = pairGroupFactor_[second][ch] = o;
  if (withThird) pairGroupFactor_[third][ch] = o;

  float* target = currentCurve(first, ch);
  const float* firstPair = pairCurve(first, ch);
  float* second2 = pairCurve(second, ch);
  float* third3 = withThird ? pairCurve(third, ch) : nullptr;
  auto fullFlag = [&](int32_t b, const float* curve) -> uint8_t& {
    return curve == currentCurve(b, ch) ? currentFull_[b][ch] : altFull_[b][ch];
  };
  uint8_t expanded = 0;
  int32_t n = length;
  if (!rampFlag) {
    // Each curve is expanded once, however many passes read it.
    toFullRate(second, second2, fullFlag(second, second2));
    if (third3) {
      toFullRate(third, third3, fullFlag(third, third3));
      expanded = 1;
    }
    n = blockSize;
  }
  PairCurveCall k = stagePairCall();
  k.kindA = kindA;
  k.target = target;
  k.firstPair = firstPair;
  k.c = c;
  k.e = e;
  k.second = second2;
  k.third = third3;
  k.scratch = scratch;
  k.mergeState = mergeState;
  k.length = n;
  k.hop = hop;
  k.topPass = topPass;
  k.firstState = &pairState_[first][ch];
  k.thirdState = &pairStateThird_[ch];
  limitPairCurve(k);
  return expanded;
}

void MultibandCompressor::restartCurves() {
  for (int32_t b = 0; b < kMaxBands; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    for (int32_t c = 0; c < 2; ++c) {
      curveExternal_[b][c] = 0;
      currentFull_[b][c] = altFull_[b][c] = e && !e->reducedRate ? 1 : 0;
    }
  }
}

void MultibandCompressor::engineBandOutput(int32_t channels) {
  const MultibandSettings& s = settings_;
  const int32_t nb = bandsInUse_;
  // The plain kinds link their channels band by band here (each point of
  // a band's curve on its own: the points in two shares); the family-A
  // kinds do it after the passes.
  if (!kindA_) {
    bool linked = false;
    for (int32_t b = 0; b < nb; ++b) {
      DynamicsEngine* e = bandEngine_[b];
      if (!bandActive_[b] || !e) continue;
      e->postBandHead(e->smoothedGain, channels, true, false);
      if (secondGainOutput() && e->smoothedGain2)
        e->postBandHead(e->smoothedGain2, channels, false, false);
      linked = true;
    }
    if (linked && channels == 2) postShares(jobBase_ + kJobLinkPoints);
  }
  if (s.finishBypass) {
    bandLevelPath(channels);
  } else if (groupMode_ || pairEnabled_[kMaxBands]) {
    engineBandFinishing(channels);
  } else {
    restartCurves();
    for (int32_t c = 0; c < channels; ++c)
      for (int32_t b = 0; b < nb; ++b)
        if (bandActive_[b]) toFullRate(b, currentCurve(b, c), currentFull_[b][c]);
  }
  // The output assembly applies each engine's own curve: a replaced curve
  // takes its place.
  for (int32_t b = 0; b < nb; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!e || !bandActive_[b]) continue;
    for (int32_t c = 0; c < channels; ++c)
      if (curveExternal_[b][c])
        std::copy_n(externalGain_[b] + c * kBandRow, blockSize,
                    e->smoothedGain + c * kChannelStride);
  }
  if (kindA_) holdAdaptiveTails(channels);
}

void MultibandCompressor::linkBandPoints(int32_t share) {
  auto link = [&](DynamicsEngine* e, float* gain, int32_t points) {
    // Two shares of whole vectors of eight points.
    const int32_t half = (points / 2) & ~7;
    e->linkChannelPoints(gain, share ? half : 0, share ? points : half);
  };
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!bandActive_[b] || !e) continue;
    link(e, e->smoothedGain, e->postBandPoints(false));
    if (secondGainOutput() && e->smoothedGain2) link(e, e->smoothedGain2, e->postBandPoints(false));
  }
}

int32_t MultibandCompressor::tailSmoothingHalfWidth(float rate) {
  // Each box spans 5 ms: its zeros lie at every multiple of 200 Hz, twice
  // a tone at the AGC's usual 100 Hz band edge.
  const int32_t w = static_cast<int32_t>(rate * 0.0025f + 0.5f);
  return std::clamp(w, int32_t{0}, kTailCarryMax / 2);
}

void MultibandCompressor::holdAdaptiveTails(int32_t channels) {
  // The adaptive gain follows a low tone within its cycle (about 1 % at
  // twice a 100 Hz tone, from the kernel's per-sample peak attack and
  // release). Past the frame's advance the next frame takes the samples
  // again, from a detector that has them whole; this frame's detector
  // reads them only through its falling window, so the tail is held at
  // the gain where the next frame starts and the overlap cross-fades one
  // frame's gain into the next one's. Held at one sample of the ripple,
  // which the next frame does not continue there, or with the ripple under
  // the next frame's rising window alone, every frame carried the same
  // step, which the overlap-add turned into sidebands at the frame rate.
  // So the curve up to the advance is smoothed first, by two boxes of
  // 5 ms: a centred triangle of 10 ms (no delay; -47 dB at 187.5 Hz, zeros
  // at every multiple of 200 Hz) that reads the frame before's gains ahead
  // of this frame's start, the same instants: the smoothing carries on
  // across frames instead of starting again at each. An attack or release
  // that runs exponentially with time constant tau (an attack's time to
  // drop 86 % is 2 tau) comes out of it later by tau ln((sinh(x) / x)^2),
  // x = 2.5 ms / tau: 0.04 ms for an attack of 100 ms, 0.4 ms for one of
  // 10 ms, so the attack and release times stay as set.
  const int32_t H = geometry_ ? geometry_->advance : 0;
  if (H < 1 || H >= blockSize) return;
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!e || !bandActive_[b]) {
      tailCarried_[b][0] = tailCarried_[b][1] = 0;
      continue;
    }
    const int32_t w = std::min({tailSmoothingHalfWidth(e->sampleRate), (blockSize - H) / 2, H / 2});
    const int32_t span = 2 * w;  // samples read either side of one output
    for (int32_t c = 0; c < channels; ++c) {
      float* g = e->smoothedGain + c * kChannelStride;
      if (w == 0) {
        std::fill(g + H, g + blockSize, g[H - 1]);
        tailCarried_[b][c] = 0;
        continue;
      }
      float* carry = tailCarry_[b][c];
      const bool carried = tailCarried_[b][c] == w + 1 && tailCarriedAdvance_ == H;
      // ext[k] is the gain at sample k - span: the frame before's last
      // samples before the advance, then this frame's up to the advance
      // plus the span.
      float* ext = tailScratch_;
      if (carried)
        std::copy_n(carry, span, ext);
      else
        std::fill_n(ext, span, g[0]);
      std::copy_n(g, H + span, ext + span);
      std::copy_n(g + H - span, span, carry);
      tailCarried_[b][c] = static_cast<int16_t>(w + 1);
      // Two boxes of 2w samples, each centred half a sample off, the two
      // together on the sample: mid[k] at sample k - w - 1/2 for k in
      // [0, H + span), then the gain at sample i from mid[i + 1 .. i + 2w].
      float* mid = tailScratch_ + kTailRow;
      const int32_t box = span;
      const double inv = 1.0 / static_cast<double>(box);
      double sum = 0.0;
      for (int32_t k = 0; k < box; ++k) sum += ext[k];
      for (int32_t k = 0;; ++k) {
        mid[k] = static_cast<float>(sum * inv);
        if (k + 1 >= H + span) break;
        sum += static_cast<double>(ext[k + box]) - static_cast<double>(ext[k]);
      }
      sum = 0.0;
      for (int32_t k = 1; k <= box; ++k) sum += mid[k];
      for (int32_t i = 0;; ++i) {
        g[i] = static_cast<float>(sum * inv);
        if (i + 1 >= H) break;
        sum += static_cast<double>(mid[i + 1 + box]) - static_cast<double>(mid[i + 1]);
      }
      std::fill(g + H, g + blockSize, g[H - 1]);
    }
    // A channel this block left out has no gains of the frame before.
    for (int32_t c = channels; c < 2; ++c) tailCarried_[b][c] = 0;
  }
  tailCarriedAdvance_ = H;
}

void MultibandCompressor::engineBandFinishing(int32_t channels) {
  const MultibandSettings& s = settings_;
  const int32_t nb = bandsInUse_;
  const int32_t N = blockSize;
  DynamicsEngine* e0 = bandEngine_[0];
  restartCurves();
  if (!e0 || nb <= 0) return;
  // A band whose engine did not run this block counts at unity: its curve
  // holds an earlier block's gains.
  for (int32_t b = 0; b < nb; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!e || bandActive_[b]) continue;
    for (int32_t c = 0; c < channels; ++c) {
      std::fill_n(e->smoothedGain + c * kChannelStride, N, 1.0f);
      currentFull_[b][c] = 1;
    }
  }

  // The reduced rate only when every active band steps alike, so that the
  // curves of a pass have the same length.
  bool reduced = true;
  for (int32_t b = 0; b < nb; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!bandActive_[b] || !e) continue;
    reduced = reduced && e->reducedRate && e->rateShift == e0->rateShift;
  }
  const uint8_t F = reduced ? 1 : 0;
  const int32_t L = F ? N >> e0->rateShift : N;
  const int32_t hop = geometry_->overlap;  // the restart point N - hop
  const uint8_t A = kindA_;

  for (int32_t c = 0; c < channels; ++c) {
    if (!F)
      for (int32_t b = 0; b < nb; ++b)
        if (bandActive_[b]) toFullRate(b, currentCurve(b, c), currentFull_[b][c]);
    if (groupMode_) {
      const float* own[kMaxBands] = {};
      for (int32_t b = 0; b < nb; ++b)
        own[b] = bandEngine_[b] ? bandEngine_[b]->smoothedGain + c * kChannelStride : nullptr;
      for (int32_t g = 0; g < nb; ++g) {
        if (!bandActive_[g] || !own[g]) continue;
        curveExternal_[g][c] = 1;
        currentFull_[g][c] = F ? 0 : 1;
        if (L == 0) continue;
        const int32_t f = groupFirst_[g];
        const int32_t l = std::min(groupLast_[g], nb - 1);
        bool complete = true;
        for (int32_t b = f; b <= std::max(f, l); ++b) complete = complete && own[b];
        float* out = externalGain_[g] + c * kBandRow;
        if (!complete) {
          std::copy_n(own[g], L, out);
          continue;
        }
        combineGroupGains(own, couplingWeights_[g], f, l, own[g], s.groupCapOwn != 0, L, groupSum_,
                          out);
      }
    }

    uint8_t merge = 0;
    auto pass = [&](int32_t code, int32_t first, int32_t second, int32_t third, float pc, float pd,
                    float pe, uint8_t ramp, float* scratch, uint8_t top) {
      return bandPairStage(A, code, c, pc, pd, pe, first, second, third, ramp, L, hop, scratch,
                           &merge, top);
    };
    const uint8_t* P = pairEnabled_;
    auto lowPasses = [&](bool l1First, float* scratch) {
      merge = 0;
      if (l1First) {
        if (P[0] && nb > 1) pass(1, 0, 1, -1, pairK1_, pairC1_, -1.0f, F, scratch, 0);
        if (P[1] && nb > 3) pass(3, 1, 2, -1, pairK2_, pairC3_, -1.0f, F, scratch, 0);
      } else {
        if (P[1] && nb > 3) pass(3, 1, 2, -1, pairK2_, pairC3_, -1.0f, F, scratch, 0);
        if (P[0] && nb > 1) pass(1, 0, 1, -1, pairK1_, pairC1_, -1.0f, F, scratch, 0);
      }
    };
    auto ascending = [&](float* scratch) {
      merge = 0;
      const float* C = s.topPairC;
      const float* D = s.topPairD;
      if (nb > 5 && P[nb - 4]) pass(5, nb - 4, nb - 5, -1, C[0], 0.0f, -1.0f, F, scratch, 1);
      if (nb > 5 && P[nb - 3]) pass(5, nb - 3, nb - 4, -1, C[1], 0.0f, -1.0f, F, scratch, 1);
      if (nb > 3 && P[nb - 2]) pass(3, nb - 2, nb - 3, -1, C[2], D[0], -1.0f, F, scratch, 1);
      if (nb > 1 && P[nb - 1]) pass(1, nb - 1, nb - 2, -1, C[3], D[1], -1.0f, F, scratch, 1);
    };
    auto descending = [&] {
      merge = 0;
      const float* C = s.topPairC;
      const float* D = s.topPairD;
      const float E1 = C[2] < 32.0f && s.topPairE[0] < 32.0f ? C[2] * s.topPairE[0] : -1.0f;
      const float E2 = C[1] < 32.0f && s.topPairE[1] < 32.0f ? C[1] * s.topPairE[1] : -1.0f;
      uint8_t r1 = 0, r2 = 0;
      bool ran1 = false, ran2 = false;
      if (nb > 1 && P[nb - 1]) {
        r1 = pass(1, nb - 1, nb - 2, nb - 3, C[3], D[1], E1, F, nullptr, 1);
        ran1 = true;
      }
      if (nb > 3 && P[nb - 2]) {
        r2 = pass(3, nb - 2, nb - 3, nb - 4, C[2], D[0], E2, ran1 ? (F | r1) : F, nullptr, 1);
        ran2 = true;
      }
      if (nb > 5 && P[nb - 3])
        pass(5, nb - 3, nb - 4, -1, C[1], 0.0f, -1.0f, ran2 ? (F | r2) : F, nullptr, 1);
      if (nb > 5 && P[nb - 4]) pass(5, nb - 4, nb - 5, -1, C[0], 0.0f, -1.0f, F, nullptr, 1);
    };
    if (A && s.pairOrder == 1) {
      lowPasses(true, nullptr);
      descending();
    } else if (A) {
      lowPasses(false, pairScratch_);
      if (s.pairOrder == 0) {
        ascending(pairScratch_);
      } else {
        descending();
      }
    } else {
      lowPasses(false, nullptr);
      ascending(nullptr);
    }
  }

  if (A)
    for (int32_t b = 0; b < nb; ++b) {
      DynamicsEngine* e = bandEngine_[b];
      if (!e || !bandActive_[b]) continue;
      float* curve = curveExternal_[b][0] ? externalGain_[b] : e->smoothedGain;
      e->postBandStage(curve, channels, false, F == 0);
    }
  if (F)
    for (int32_t c = 0; c < channels; ++c)
      for (int32_t b = 0; b < nb; ++b)
        if (bandActive_[b]) toFullRate(b, currentCurve(b, c), currentFull_[b][c]);
}

void MultibandCompressor::bandLevelPath(int32_t channels) {
  const int32_t nb = bandsInUse_;
  DynamicsEngine* e0 = bandEngine_[0];
  restartCurves();
  float* P = nb > 0 && e0 ? claim_ss(pool_) : nullptr;
  float* Q = P ? claim_ss(pool_) : nullptr;
  if (!Q) {
    // Without its sums the path cannot balance: the bands keep their own
    // curves this block.
    if (P) release_ss(pool_, &P);
    for (int32_t c = 0; c < channels; ++c)
      for (int32_t b = 0; b < nb; ++b)
        if (bandActive_[b]) toFullRate(b, currentCurve(b, c), currentFull_[b][c]);
    return;
  }
  LevelPathBand bands[kMaxBands];
  for (int32_t b = 0; b < nb; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    LevelPathBand& k = bands[b];
    k.active = bandActive_[b] && e ? 1 : 0;
    if (!k.active) continue;
    // An engine with one gain row has no second output: its row holds
    // whatever an earlier block left.
    const bool second = secondGainOutput() && e->smoothedGain2 && e->bandCountA + e->bandCountB > 1;
    for (int32_t c = 0; c < 2; ++c) {
      k.gain[c] = e->smoothedGain + c * kChannelStride;
      k.out[c] = externalGain_[b] + c * kBandRow;
      k.detector[c] = e->detector + c * kChannelStride;
      k.second[c] = second ? e->smoothedGain2 + c * kChannelStride : nullptr;
      for (int32_t j = 0; j < 4; ++j) k.levelState[c][j] = &e->bandLevelRef[bandChannelIndex(j, c)];
    }
    k.threshold = bandSettings_[b].threshold;
    k.levelMeter = e->gainReadout[0];
    k.levelRatio = levelRatio_[b];
  }
  LevelPathCall call;
  call.settings = &settings_;
  call.bands = bands;
  call.bandCount = nb;
  call.channels = channels;
  call.points = blockSize >> e0->rateShift;
  call.advance = geometry_->advance;
  call.savePoint = geometry_->advance >> e0->rateShift;
  call.sampleRate = sampleRate;
  call.chainWord = chainWord;
  call.engineByteB = settings_.engineByteB;
  call.powerInverse = P;
  call.power = Q;
  balanceBandLevels(call, levelPath_);
  release_ss(pool_, &Q);
  release_ss(pool_, &P);
  for (int32_t b = 0; b < nb; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!bands[b].active) continue;
    for (int32_t c = 0; c < channels; ++c) {
      curveExternal_[b][c] = 1;
      if (e->reducedRate) expandEngineGainRamps(e, externalGain_[b] + c * kBandRow, blockSize);
      currentFull_[b][c] = 1;
    }
  }
}

}  // namespace quillon
