#include "multiband/stage/band_level_path.h"

#include <algorithm>
#include <cmath>

#include "dsp/vfp_rows.h"

namespace quillon {

namespace {

// A carried value outside the range a finite state can reach (a NaN
// included) restarts from 1.0.
float guardedState(float v) {
  if (!(v > -4e27f && v < 4e27f)) return 1.0f;
  return std::max(v, -3.9e27f);
}

}  // namespace

void LevelPathState::reset() {
  for (int32_t b = 0; b < kMaxBands; ++b) {
    bandLevel[b][0] = bandLevel[b][1] = -1.0f;
    boost[b] = 0.0f;
    deficitMeter[b] = 0.0f;
    smoothState[b] = smooth[b] = 1.0f;
    smoothMeter[b][0] = smoothMeter[b][1] = 1.0f;
  }
  excessMeter = 0.0f;
  peakHold[0] = peakHold[1] = 1.0f;
}

void balanceBandLevels(const LevelPathCall& k, LevelPathState& st) {
  const MultibandSettings& s = *k.settings;
  const int32_t nb = std::min(k.bandCount, kMaxBands);
  const int32_t L = k.points;
  const float rate = k.sampleRate;
  const float dt = static_cast<float>(k.advance) / rate;
  LevelPathBand* B = k.bands;

  // Shares and limits, once per block, from the levels of the last block.
  float total = 0.0f;
  for (int32_t b = 0; b < nb; ++b)
    for (int32_t c = 0; c < 2; ++c)
      if (st.bandLevel[b][c] > 0.0f) total += st.bandLevel[b][c] * st.bandLevel[b][c];
  const float E = std::max(std::sqrt(total), 0.001f);
  float lo[kMaxBands], hi[kMaxBands];
  for (int32_t b = 0; b < nb; ++b) {
    lo[b] = 0.25f * std::pow(10.0f, s.levelFloorDb[b] / 20.0f);
    const float share = s.levelShare[b];
    float own = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
      if (st.bandLevel[b][c] > 0.0f) own += st.bandLevel[b][c] * st.bandLevel[b][c];
    const float r = std::sqrt(own) / E;
    if (share > 0.016f && r < share) {
      const float d = (share - r) / share;
      const float x = std::log(std::max(4.0f * B[b].levelMeter, 1.0f)) * 8.68588924f;
      st.boost[b] += static_cast<float>(k.advance) / (6.0f * rate) * s.levelRise[b] * d * x;
      st.boost[b] = std::min({st.boost[b], s.levelCeilingDb[b] - x, s.levelCeilingDb[b]});
      st.deficitMeter[b] = std::max(st.deficitMeter[b], d);
    } else {
      st.boost[b] = std::max(st.boost[b] - s.levelDecay[b] * dt, 0.0f);
    }
    const float depth = std::max(s.levelDepth[b], s.levelDepthMin[b]);
    hi[b] = 0.25f * std::pow(10.0f, 0.05f * (1.0f - k.chainWord * depth) *
                                        std::max(s.levelCeilingDb[b] - st.boost[b], 0.0f));
  }

  float* P = k.powerInverse;
  float* Q = k.power;
  float excess = 0.0f;
  // The pre-pass's hold decays by k per point; below a valueB of 0.1 its
  // base is not positive and the hold does not carry over a point.
  const double base = 1.0 - 0.1 / static_cast<double>(s.valueB);
  const float decay =
      base > 0.0 ? static_cast<float>(std::pow(base, 44100.0 / std::max(rate, 1.0f))) : 0.0f;

  for (int32_t ch = 0; ch < k.channels; ++ch) {
    for (int32_t b = 0; b < nb; ++b) st.smooth[b] = guardedState(st.smoothState[b]);

    // Power sums over the active bands, and each band's level.
    bool first = true;
    for (int32_t b = 0; b < nb; ++b) {
      if (!B[b].active) continue;
      const float* G = B[b].gain[ch];
      const float ref = B[b].threshold;
      for (int32_t i = 0; i < L; ++i) {
        const float a = ref / G[i];
        const float p = a * a;
        const float q = (4.0f * G[i] * a) * (4.0f * G[i] * a);
        P[i] = first ? p : P[i] + p;
        Q[i] = first ? q : Q[i] + q;
      }
      first = false;
      if (s.levelShare[b] > 0.016f) {
        const float* K = B[b].detector[ch];
        float sum = 0.0f;
        sum = sumOfSquaresInOrder(sum, K, L);
        st.bandLevel[b][ch] =
            static_cast<float>(std::sqrt(static_cast<double>(sum)) / static_cast<double>(ref));
      } else {
        st.bandLevel[b][ch] = -1.0f;
        st.boost[b] = 0.0f;
      }
    }
    if (first) continue;  // no active band

    // Balanced gain, clamped into the band's limits. Every band reads the
    // same root of the sums' ratio: P holds it from here on.
    for (int32_t i = 0; i < L; ++i)
      P[i] = static_cast<float>(std::sqrt(static_cast<double>(P[i] / Q[i])));
    for (int32_t b = 0; b < nb; ++b) {
      if (!B[b].active) continue;
      const float* G = B[b].gain[ch];
      float* out = B[b].out[ch];
      float* R = st.ratio[b];
      const float mix = s.levelMix[b];
      float y = 0.0f, h = 1.0f;
      for (int32_t i = 0; i < L; ++i) {
        y = 0.25f + (G[i] * P[i] - 0.25f) * mix;
        h = std::max(std::min(y, hi[b]), lo[b]);
        out[i] = h;
        R[i] = y / h;
      }
      // The frame's last point tells how far the band is held off its
      // balance: its detector levels are raised for the next block, and it
      // counts into the excess meter.
      if (L <= 0) continue;
      const float over = y / h;
      if (!s.detectionSelect) {
        const double z = std::pow(static_cast<double>(over), 1.0 / std::max(mix, 0.01f)) * 0.85;
        if (z > 1.0)
          for (float* level : B[b].levelState[ch])
            if (level) *level *= static_cast<float>(z);
      }
      const float e = std::max(over - 1.0f, 0.0f);
      excess += e * e;
    }

    bool second = false;
    for (int32_t b = 0; b < nb; ++b) second = second || (B[b].active && B[b].second[ch]);
    if (!k.engineByteB) continue;
    // Pre-pass: the largest second gain of a point is lifted to at least
    // 1.0, the lift decaying once the peak has passed. A band without a
    // second output counts at 1.0 in the smoothing below.
    float hold = guardedState(st.peakHold[ch]);
    hold *= decay;
    for (int32_t i = 0; i < L && second; ++i) {
      float M = 0.0f;
      for (int32_t b = 0; b < nb; ++b)
        if (B[b].active && B[b].second[ch]) M = std::max(M, B[b].second[ch][i]);
      hold = std::max(hold, 1.0f / std::max(M, 0.000001f));
      if (i == k.savePoint) st.peakHold[ch] = hold;
      for (int32_t b = 0; b < nb; ++b)
        if (B[b].active && B[b].second[ch]) B[b].second[ch][i] *= hold;
      hold *= decay;
    }

    // Smoothing of each band against the Mix-weighted mean of all.
    float rootRatio[kMaxBands];
    for (int32_t b = 0; b < nb; ++b) rootRatio[b] = std::sqrt(B[b].levelRatio);
    for (int32_t i = 0; i < L; ++i) {
      float weights = 0.0f, sum = 0.0f;
      for (int32_t b = 0; b < nb; ++b) {
        if (!B[b].active) continue;
        weights += s.levelMix[b];
        sum += s.levelMix[b] * st.smooth[b];
      }
      const float m = weights > 0.0f ? sum / weights : 1.0f;
      const float root = P[i];
      for (int32_t b = 0; b < nb; ++b) {
        if (!B[b].active) continue;
        float* out = B[b].out[ch];
        const float cp = out[i] * root;
        const float A = B[b].second[ch] ? B[b].second[ch][i] : 1.0f;
        const float t =
            1.0f + (std::min(A * st.ratio[b][i] * rootRatio[b], 1.0f) - 1.0f) * s.levelMix[b];
        float& v = st.smooth[b];
        v = v > t ? v * 0.9999f + t * 0.0001f : v * 0.999975f + t * 0.000025f;
        const float scaled = cp / m;
        out[i] = std::max(std::min(t, v) * scaled, std::min(0.25f, scaled));
        if (i == k.savePoint) {
          st.smoothState[b] = v;
          st.smoothMeter[b][ch] = out[i] / scaled;
        }
      }
    }
  }

  const int32_t counted = k.channels * nb;
  const float rms = counted > 0 ? std::sqrt(excess / static_cast<float>(counted)) : 0.0f;
  st.excessMeter = std::max(st.excessMeter * std::pow(0.0001f, dt), rms);
}

}  // namespace quillon
