#include "clipper/engine/segment_levels.h"

#include <algorithm>
#include <cmath>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/histogram_bin.h"

namespace quillon {
namespace clip {

namespace {

float envOr1(const float* e, int32_t i) { return e ? e[i] : 1.0f; }

// Scan of the ratio track from `from` in steps of `step` while inside
// [lo, hi]: the running minimum from `start` and the index of its last new
// value (-1: none); stops at the first value above the minimum plus a fifth
// of the drop so far.
int32_t scanMinimum(const float* G, float start, int32_t from, int32_t step, int32_t lo, int32_t hi,
                    float* minimum) {
  float mu = start;
  int32_t at = -1;
  for (int32_t j = from; j >= lo && j <= hi; j += step) {
    if (G[j] < mu) {
      mu = G[j];
      at = j;
    } else if (G[j] > mu + 0.2f * (start - mu)) {
      break;
    }
  }
  *minimum = mu;
  return at;
}

}  // namespace

void clampToSegmentClipLevels(const SegmentTrack& t, int32_t N, const float* env, float* X) {
  const int32_t a = N / 25;
  if (a < 3) return;
  for (int32_t i = 0; i < 12 && i < N; ++i) {
    const float l = envOr1(env, i) * t.T[0];
    X[i] = std::clamp(X[i], -l, l);
  }
  if (N < 100) return;
  for (int32_t m = 1; m <= a - 3; ++m) {
    for (int32_t j = 0; j < 25; ++j) {
      const int32_t i = 12 + 25 * m + j;
      const float w = float(j) * 0.04f;
      const float l = envOr1(env, i) * ((1.0f - w) * t.T[m] + w * t.T[m + 1]);
      X[i] = std::clamp(X[i], -l, l);
    }
  }
}

void updateSegmentClipLevels(SegmentTrack& t, const SegmentInputs& in, float* S, const float* F1,
                             const float* F2, float* X, const float* Q) {
  const int32_t N = in.N;
  const int32_t a = N / 25, c = a - 1;
  if (N < 75 || a > SegmentTrack::kMax || in.setup == nullptr) return;
  t.segments = a;
  // 1., 2. Bass measure from the spectrum of Q.
  forwardUnpacked(in.setup, Q, S, in.fftWork);
  auto mag = [S](int32_t k) {
    return std::sqrt(S[2 * k] * S[2 * k] + S[2 * k + 1] * S[2 * k + 1]);
  };
  float beta = 0.0f;
  if (in.bassReference > 0.0f) {
    const int32_t w = int32_t(float(N) * 160.0f / in.rate);
    if (w >= 4 && w + 1 <= N / 2) {
      float pk = 0.1f, sum = 0.1f;
      for (int32_t k = 0; k <= w; ++k) pk = std::max(pk, mag(k));
      for (int32_t k = 0; k <= w + 1; ++k) sum += mag(k);
      beta = std::clamp(in.bassReference - pk / (float(w + 1) * sum / float(w + 2)), 0.0f, 0.125f);
    }
  }
  // 3. Window energies against the envelope.
  float P = 0.0f;
  for (int32_t m = 0; m < c; ++m) {
    float s1 = 0.0f, s2 = 0.0f, plain = 0.0f;
    for (int32_t i = 25 * m; i < 25 * m + 50; ++i) {
      const float e = envOr1(in.env, i);
      const float r = 1.0f / (e * e);
      s1 += F1[i] * F1[i] * r;
      s2 += F2[i] * F2[i] * r;
      plain += F1[i] * F1[i];
    }
    t.V1[m] = std::sqrt(s1 + 0.001f);
    t.V2[m] = std::sqrt(s2 + 0.001f);
    P = std::max(P, std::sqrt(plain + 0.001f));
  }
  // 4. Ratio track; the quietest ratio and second-frame level of the loud
  // windows (neighbours taken within the windows).
  float* G = t.G;
  for (int32_t m = 0; m < a; ++m) G[m] = 1.0f;
  auto rho = [&t](int32_t j) { return t.V2[j] / t.V1[j]; };
  for (int32_t m = 2; m <= a - 4; ++m) G[m] = std::max({rho(m - 1), rho(m), rho(m + 1)});
  float gMin = 2.0f, vMin = 1e14f;
  for (int32_t m = 0; m < c; ++m) {
    if (!(t.V1[m] > 0.5f * P)) continue;
    gMin = std::min(gMin, G[m]);
    const float v = std::max({t.V2[std::max(m - 1, 0)], t.V2[m], t.V2[std::min(m + 1, c - 1)]});
    vMin = std::min(vMin, v);
  }
  // 5. About the 20th percentile of the track.
  for (int32_t m = 0; m < c; ++m) ++t.histogram[histogramBin(G[m] * 1024.0f + 0.5f, 1024)];
  int32_t q = 0;
  uint32_t running = 0;
  for (int32_t j = 0; j < 1024; ++j) {
    running += t.histogram[j];
    if (running <= uint32_t(c / 5)) q = j;
  }
  std::fill(t.histogram, t.histogram + SegmentTrack::kBins, 0u);
  const float X0 = 1.0f + 3.0f * (float(q + 1) / 1024.0f - 1.0f);
  // 6. Spread and floor.
  for (int32_t i = 0; i <= a - 3; ++i) {
    float D = 0.0f;
    for (int32_t j = std::max(1, i - 16); j <= std::min(i + 16, a - 2); ++j)
      D += (1.0f - 0.05f * float(std::abs(j - i))) * std::fabs(t.V1[j] - t.V1[i]);
    const float f = std::max(1.05f, 1.0125f + 0.0125f * D / t.V1[i]);
    G[i] = std::min(1.0f, std::max({f * gMin, G[i], X0}));
  }
  // 7. Gain track: lone peaks of the ratio track bridged over.
  float* H = t.H;
  for (int32_t k = 0; k < c; ++k) H[k] = 1.0f;
  int32_t i1 = -1;
  for (int32_t p = 3; p <= a - 4; ++p) {
    const bool peak = in.strictPeaks ? (G[p - 1] <= G[p] && (G[p + 1] < G[p] || p == a - 4))
                                     : (G[p - 1] <= G[p] && G[p + 1] <= G[p]);
    if (!peak) continue;
    float mu, lambda;
    const int32_t r = scanMinimum(G, G[p], p + 2, 1, 0, c - 1, &mu);
    const int32_t l = scanMinimum(G, G[p], p - 2, -1, 1, c - 1, &lambda);
    if (r >= 0 && l >= 0 && r > l + 1) {
      for (int32_t j = l + 1; j < r; ++j)
        H[j] = std::min(H[j], lambda + (mu - lambda) * float(j - l) / float(r - l));
    }
    if (p == a - 4 && r - l <= 19) i1 = l;
  }
  // 8. First descent.
  int32_t i0 = -1;
  if (G[3] <= G[2] || a == 6) {
    float mu;
    const int32_t at = scanMinimum(G, G[2], 4, 1, 0, c - 1, &mu);
    if (at >= 0 && at <= 18) i0 = at;
  }
  // 9. Edge ramps.
  if (i0 > 0 && i0 + 2 < c && H[i0 + 1] < 1.0f && H[i0 + 2] < 1.0f) {
    const float s = std::fabs(H[i0 + 1] - H[i0 + 2]);
    for (int32_t j = i0 - 1; j >= 0; --j)
      H[j] = std::min(H[j], std::min(1.0f, H[i0 + 1] + s * float(i0 - j)));
  }
  if (i1 >= 2 && H[i1 - 1] < 1.0f && H[i1 - 2] < 1.0f) {
    const float s = std::fabs(H[i1 - 1] - H[i1 - 2]);
    for (int32_t j = i1 + 1; j < c; ++j)
      H[j] = std::min(H[j], std::min(1.0f, H[i1 - 1] + s * float(j - i1)));
  }
  // 10. Bass relief.
  const float relief = 1.0f + std::min(1.0f, std::max(0.0f, in.bassOffset + beta));
  for (int32_t k = 0; k < c; ++k) H[k] = std::min(1.0f, H[k] * relief);
  // 11. Segment shape: flattened to the mean of the lowered values, with a
  // floor at the frame's mean level.
  float phi = 0.0f;
  if (!in.keepShape && a > 5) {
    float sum = 0.0f, energy = 0.0f;
    int32_t lowered = 0;
    for (int32_t k = 2; k <= a - 4; ++k) {
      if (H[k] < 1.0f) {
        sum += H[k];
        ++lowered;
      }
      energy += t.V1[k] * t.V1[k];
    }
    const float mean = lowered > 0 ? sum / float(lowered) : 1.0f;
    for (int32_t k = 2; k <= a - 4; ++k) H[k] = mean;
    phi = std::sqrt(energy / float(a - 5));
  }
  // 12. Clip levels: the largest multiple of 128 at which the second frame's
  // clipped window keeps at most the target energy.
  for (int32_t k = 0; k < c; ++k) {
    const float tau = std::max(H[k] * std::max(t.V1[k], phi), vMin);
    if (tau > 0.95f * t.V1[k]) {
      t.T[k] = 65536.0f;
      continue;
    }
    for (int32_t i = 25 * k; i < 25 * k + 50; ++i) {
      const float v = std::fabs(F2[i] * (in.w2 ? in.w2[i] : 1.0f));
      ++t.histogram[histogramBin(v / 128.0f + 0.75f, 512)];
    }
    // The energy kept at level j, below + level^2 (50 - count), is the
    // energy below level j - 1 plus level j^2 times the values left from
    // there, so it never falls as j grows; every term and sum is an exact
    // float (multiples of 2^14 under 2^38). The first level over the target
    // thus ends the search: no later one is within it.
    const float target = tau * tau;
    float below = 0.0f;
    uint32_t count = 0;
    int32_t best = 0;
    for (int32_t j = 0; j <= 512; ++j) {
      const float level = 128.0f * float(j);
      below += level * level * float(t.histogram[j]);
      count += t.histogram[j];
      if (!(below + level * level * float(50 - int32_t(count)) <= target)) break;
      best = j;
      // Past the window's largest value the energy kept stays `below`, within
      // the target here, at every level up to the last.
      if (count == 50) {
        best = 512;
        break;
      }
    }
    std::fill(t.histogram, t.histogram + 513, 0u);
    t.T[k] = 128.0f * float(best);
  }
  clampToSegmentClipLevels(t, N, in.env, X);
}

}  // namespace clip
}  // namespace quillon
