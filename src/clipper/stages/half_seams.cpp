/*
 * Lets a frame be processed as two separate circular halves and then hides the joins. prepare sets
 * the edge sizes and the fade, keeps the true frame edges in copies_ and puts faded neighbours of
 * the half point in their place; halfLevels and prepareCarriers apply that same fade to the clip
 * levels and the carrier tables, so they depend on what prepare left in frame_, n_ and prepWindow.
 * Once the halves have run and restoreCarriers has put the tables back, finish cross-fades the two
 * processed versions around the half point and rebuilds the edges. The two windows are recomputed
 * just when their sizes change.
 */
#include "clipper/stages/half_seams.h"

#include <algorithm>
#include <cmath>

#include "dynamics/numeric.h"

namespace quillon {

// Order 10 with the long overlap gives k = 1, n = 48 and m = 24. The largest case, n = 64 and m =
// 32, exactly fills the kMaxEdge rows, and n stays above m, which prepare's division by n - m
// relies on.
void HalfSeams::sizes(int32_t order, bool longOverlap, int32_t* n, int32_t* m) {
  const int32_t k = order <= 9 ? 0 : order == 10 ? 1 : 2;
  const int32_t edge[3] = {16, 24, 32};
  const int32_t width[3] = {4, 6, 8};
  *n = longOverlap ? 2 * edge[k] : edge[k];
  *m = longOverlap ? 4 * width[k] : width[k];
}

void HalfSeams::prepare(float* ch0, float* ch1, int32_t order, bool longOverlap, float* carry) {
  order = std::clamp(order, int32_t{6}, int32_t{12});
  const int32_t N = 1 << order;
  const int32_t h = N / 2;
  sizes(order, longOverlap, &n_, &m_);
  frame_ = N;
  const int32_t n = n_, m = m_;
  if (prepKey_[0] != n || prepKey_[1] != m) {
    prepKey_[0] = n;
    prepKey_[1] = m;
    for (int32_t j = 0; j < n; ++j) {
      // With n = 16 and m = 4 the weight is 1 up to j = 4 and 0.5 at j = 10. The flat part covers
      // the m samples next to the wrap, so finish later blends two processed versions of the same
      // sample, not of two different ones.
      const double t = std::clamp(double(j - m) / double(n - m), 0.0, 1.0);
      prepWindow[j] = float(0.5 * (1.0 + std::cos(3.14159265358979323846 * t)));
    }
  }
  const float* w = prepWindow;
  float* x[2] = {ch0, ch1};
  for (int32_t c = 0; c < 2; ++c) {
    float* head = copies_[c];
    float* tail = copies_[2 + c];
    for (int32_t j = 0; j < n; ++j) {
      head[j] = x[c][j];
      x[c][j] = w[j] * x[c][h + j] + (1.0f - w[j]) * x[c][j];
    }
    // The tail counts inwards: j = 0 is sample N - 1, whose mate is h - 1. Where n equals h (N =
    // 64 with the long overlap) these sources are head samples mixed just above, so the order of
    // the two loops matters.
    for (int32_t j = 0; j < n; ++j) {
      tail[j] = x[c][N - 1 - j];
      x[c][N - 1 - j] = w[j] * x[c][h - 1 - j] + (1.0f - w[j]) * x[c][N - 1 - j];
    }
  }
  // finish checks this flag, so a carry buffer that was not mixed here does not get stale copies
  // written into it.
  carried_ = carry != nullptr;
  if (carry == nullptr) return;
  const int32_t big = 4 * N;
  for (int32_t j = 0; j < n; ++j) {
    copies_[4][j] = carry[j];
    carry[j] = w[j] * carry[2 * N + j] + (1.0f - w[j]) * carry[j];
  }
  for (int32_t j = 0; j < n; ++j) {
    copies_[5][j] = carry[big - 1 - j];
    carry[big - 1 - j] = w[j] * carry[2 * N - 1 - j] + (1.0f - w[j]) * carry[big - 1 - j];
  }
}

// out needs N entries and must not be levels itself, because both mixes read unmodified levels.
void HalfSeams::halfLevels(const float* levels, float* out) const {
  const int32_t N = frame_;
  const int32_t h = N / 2;
  const float* w = prepWindow;
  std::copy(levels, levels + N, out);
  for (int32_t j = 0; j < n_; ++j) {
    out[j] = w[j] * levels[h + j] + (1.0f - w[j]) * levels[j];
    out[N - 1 - j] = w[j] * levels[h - 1 - j] + (1.0f - w[j]) * levels[N - 1 - j];
  }
}

void HalfSeams::prepareCarriers(float* const* tables, int32_t count) {
  const int32_t N = frame_;
  const int32_t h = N / 2;
  const int32_t q = 4 * n_;
  // Tables beyond the third are ignored and null ones skipped. The copies are filed by position,
  // so restoreCarriers needs the tables in the same order.
  for (int32_t t = 0; t < std::min(count, int32_t{kMaxCarrierTables}); ++t) {
    float* c = tables[t];
    if (c == nullptr) continue;
    float* head = carrierCopies_[t][0];
    float* tail = carrierCopies_[t][1];
    std::copy(c, c + q, head);
    std::copy(c + 4 * N - q, c + 4 * N, tail);
    // Mixed as prepare mixes the samples, head first: a carrier faded into
    // another stays at the carrier's frequency, where the band limit takes
    // its products out; a carrier cut over to another would not.
    const float* w = prepWindow;
    for (int32_t j = 0; j < n_; ++j)
      for (int32_t k = 0; k < 4; ++k)
        c[4 * j + k] = w[j] * c[4 * (h + j) + k] + (1.0f - w[j]) * c[4 * j + k];
    for (int32_t j = 0; j < n_; ++j)
      for (int32_t k = 0; k < 4; ++k) {
        float& at = c[4 * (N - 1 - j) + k];
        at = w[j] * c[4 * (h - 1 - j) + k] + (1.0f - w[j]) * at;
      }
  }
}

void HalfSeams::restoreCarriers(float* const* tables, int32_t count) {
  const int32_t N = frame_;
  const int32_t q = 4 * n_;
  for (int32_t t = 0; t < std::min(count, int32_t{kMaxCarrierTables}); ++t) {
    float* c = tables[t];
    if (c == nullptr) continue;
    std::copy(carrierCopies_[t][0], carrierCopies_[t][0] + q, c);
    std::copy(carrierCopies_[t][1], carrierCopies_[t][1] + q, c + 4 * N - q);
  }
}

void HalfSeams::restoreEdge(float* ch0, float* ch1, const float* a, const float* b,
                            const float* lambda, float edgeScale, const float* addTable,
                            const float* diffTable, bool tail) {
  const int32_t N = frame_;
  for (int32_t j = 0; j < n_; ++j) {
    const int32_t at = tail ? N - 1 - j : j;
    const float limit = lambda[j] * edgeScale;
    const float A = a[j], B = b[j];
    float su = 0.0f, sc = 0.0f;
    for (int32_t k = 0; k < 4; ++k) {
      const float add = addTable ? addTable[4 * at + k] : 0.0f;
      const float diff = diffTable ? diffTable[4 * at + k] : 0.0f;
      const float c = (A + B) + 4.0f * add + (A - B) * diff;
      su += c;
      sc += std::clamp(c, -limit, limit);
    }
    // The pair is scaled by clipped sum over unclipped sum. With a limit of 1, no tables and A = B
    // = 0.6, the four values are 1.2 each, su = 4.8 and sc = 4, so g is about 0.83 and both
    // samples become about 0.5. The floor keeps silence from dividing by zero.
    const float M = std::max(std::fabs(sc), 1e-8f);
    const float g = M * recipNewton2(std::max(std::fabs(su), M));
    ch0[at] = std::clamp(A * g, -limit, limit);
    ch1[at] = std::clamp(B * g, -limit, limit);
  }
}

void HalfSeams::finish(float* ch0, float* ch1, const float* edgeLevels, float edgeScale,
                       const float* addTable, const float* diffTable, float* carry) {
  const int32_t N = frame_;
  if (N == 0) return;
  const int32_t h = N / 2;
  const int32_t n = n_, m = m_;
  if (seamKey_[0] != n || seamKey_[1] != m) {
    seamKey_[0] = n;
    seamKey_[1] = m;
    const float step = 3.14159265f / float(2 * m);
    seamWindow[0] = 1.0f;
    for (int32_t j = 1; j < 2 * m; ++j)
      seamWindow[j] = float(0.5 * (1.0 + std::cos(double(float(j) * step))));
  }
  const float* T = seamWindow;
  float* x[2] = {ch0, ch1};
  // Must run before restoreEdge: the second copy of the samples around h stands at the frame edges
  // until then. The own copy's weight falls from 1 at h - m to 0.5 at h, then rises again towards
  // h + m.
  for (float* c : x) {
    for (int32_t i = 0; i < m; ++i)
      c[h - m + i] = T[i] * c[h - m + i] + (1.0f - T[i]) * c[N - m + i];
    for (int32_t i = 0; i < m; ++i) c[h + i] = (1.0f - T[m + i]) * c[h + i] + T[m + i] * c[i];
  }
  // Each half's copy of the seam samples was processed at the other end of
  // its half, where the carriers stand at another phase: the blend is held
  // to full modulation with the carriers at the samples' own places.
  if (addTable != nullptr && diffTable != nullptr) {
    // Two channels at the level sum to twice it, hence the factor 2. The levels are read here up
    // to index h + m - 1, so with both tables given edgeLevels has to reach past the half point.
    for (int32_t i = h - m; i < h + m; ++i) {
      const float limit = 2.0f * edgeLevels[i] * edgeScale;
      const float A = ch0[i], B = ch1[i];
      float g = 1.0f;
      for (int32_t k = 0; k < 4; ++k) {
        const float c = (A + B) + 4.0f * addTable[4 * i + k] + (A - B) * diffTable[4 * i + k];
        if (std::fabs(c) > limit) g = std::min(g, limit * recipNewton2(std::fabs(c)));
      }
      ch0[i] = A * g;
      ch1[i] = B * g;
    }
  }
  restoreEdge(ch0, ch1, copies_[0], copies_[1], edgeLevels, edgeScale, addTable, diffTable, false);
  restoreEdge(ch0, ch1, copies_[2], copies_[3], edgeLevels, edgeScale, addTable, diffTable, true);
  if (carry == nullptr || !carried_) return;
  const int32_t big = 4 * N;
  for (int32_t i = 0; i < m; ++i)
    carry[2 * N - m + i] = T[i] * carry[2 * N - m + i] + (1.0f - T[i]) * carry[big - m + i];
  for (int32_t i = 0; i < m; ++i)
    carry[2 * N + i] = (1.0f - T[m + i]) * carry[2 * N + i] + T[m + i] * carry[i];
  for (int32_t j = 0; j < n; ++j) {
    const float limit = edgeLevels[j] * edgeScale;
    carry[j] = std::clamp(copies_[4][j], -limit, limit);
    carry[big - 1 - j] = std::clamp(copies_[5][j], -limit, limit);
  }
}

}  // namespace quillon
