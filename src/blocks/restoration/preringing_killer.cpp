/*
 * Lowers the spectral bands of short sub-blocks that lie just before a sudden rise in energy, at
 * the price of a delay. Each frame is joined to a ring of continuous signal per channel by
 * writeHistory(); analyse() then measures band energies over overlapping sub-blocks,
 * computeGains() turns them into gains, and resynthesise() transforms the same sub-blocks again,
 * applies the gains and overlap-adds into output_. Energies, gains, spectrum and output ring are
 * shared by the channels, so one channel must be finished and read out before the next begins.
 */
#include "blocks/restoration/preringing_killer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kSub = 128;      // step between sub-blocks
constexpr int32_t kSpan = 256;     // samples of one sub-block
constexpr int32_t kLead = 4608;    // the first sub-block starts this far before the frame
constexpr int32_t kBandBins = 10;  // bins per band; bands cover bins 0 .. 99
constexpr int32_t kQuiet = 9;      // sub-blocks lowered before a jump
constexpr int32_t kDetectRows = 28;

inline int32_t wrap(int32_t i) {
  // The remainder keeps the sign of i, and positions before the write point can be negative: -1
  // has to become kRing - 1.
  i %= PreringingKiller::kRing;
  return i < 0 ? i + PreringingKiller::kRing : i;
}

float* allocFloats(size_t n) {
  // Zeroed because the rings and the staging rows are read before a frame has filled them
  // completely.
  auto* p = static_cast<float*>(alignedAllocOrDie(n * sizeof(float), "PreringingKiller"));
  std::memset(p, 0, n * sizeof(float));
  return p;
}

}  // namespace

PreringingKiller::PreringingKiller() {
  delaySamples = kLatency;
  // Half a sine period, applied before the transform and again after it. At a step of 128 the
  // overlapping squares are sin² and cos² and add up to 1, so gains of 1 give the signal back.
  for (int32_t i = 0; i < 256; ++i)
    window_[i] = static_cast<float>(std::sin(static_cast<double>(i) * M_PI / 256.0));
  for (int32_t c = 0; c < 2; ++c) {
    history_[c] = allocFloats(kRing);
    staging_[c] = allocFloats(kChannelRowStride);
  }
  output_ = allocFloats(kRing);
  spectrum_ = allocFloats(kSpan + 2);
  fftWork_ = allocFloats(2 * kSpan + 64);
  std::memset(energy_, 0, sizeof(energy_));
  std::memset(gain_, 0, sizeof(gain_));
}

PreringingKiller::~PreringingKiller() {
  for (int32_t c = 0; c < 2; ++c) {
    alignedFree(history_[c]);
    alignedFree(staging_[c]);
  }
  alignedFree(output_);
  alignedFree(spectrum_);
  alignedFree(fftWork_);
}

void PreringingKiller::loadSettings() {
  const ProcessingSettings* r = boundRecord();
  if (!r) return;
  settings.effectStrength = loadSetting(r->PARAM_Delossifier_volume_effect_strength);
  settings.leftOnly = loadSetting(r->PARAM_DelossifierTestLeftOnly);
}

void PreringingKiller::process(StageCall& call) {
  const FrameGeometry* g = call.geometry;
  const int32_t n = call.n;
  // A frame of 4,096 samples gives 7,297 / 128 = 57 sub-blocks. Below 383 samples there are fewer
  // than the 28 that detection needs, and no band is lowered there.
  const int32_t rows = (n + 3201) / kSub;
  if (call.pairs || !g || !g->windows || !g->windows->Wo || n != g->size || n < 1 ||
      n > kChannelRowStride || rows > kRows || call.channels < 1 || !fftSetupTable[8]) {
    ChainStage::process(call);
    return;
  }
  if (call.in != call.out) ChainStage::process(call);  // the killer works in place
  // Only one call at a time may use the shared buffers. A call that finds the flag set leaves
  // without clearing it, since it still belongs to the call inside.
  if (inside_.exchange(1, std::memory_order_acquire) != 0) {
    // What a history restarted from silence gives in its first frame.
    for (int32_t c = 0; c < std::min(call.channels, 2); ++c)
      std::memset(call.out + c * kChannelRowStride, 0, n * sizeof(float));
    restartHistory();
    return;
  }
  processInside(call, *g, n, rows);
  inside_.store(0, std::memory_order_release);
}

void PreringingKiller::processInside(StageCall& call, const FrameGeometry& geometry, int32_t n,
                                     int32_t rows) {
  const FrameGeometry* g = &geometry;
  loadSettings();
  if (started_.exchange(1, std::memory_order_relaxed) == 0) {
    write_[0] = write_[1] = 0;
    std::memset(history_[0], 0, kRing * sizeof(float));
    std::memset(history_[1], 0, kRing * sizeof(float));
  }
  const int32_t channels = std::min(call.channels, 2);
  uint8_t toggle = call.toggle ? *call.toggle : 0;
  if (call.toggle) *call.toggle = toggle ^ 1;
  const float* wo = g->windows->Wo;
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = toggle ? channels - 1 - k : k;
    float* x = call.out + c * kChannelRowStride;
    // Taken before writeHistory() moves write_ on; analysis, resynthesis and output all count from
    // this frame's first sample.
    const int32_t start = write_[c];
    writeHistory(c, x, *g, start);
    if (c != 0 && settings.leftOnly) {
      // The untreated channel also goes through the ring and is read at the same delay, so it
      // stays aligned with the treated one.
      std::memcpy(output_, history_[c], kRing * sizeof(float));
    } else {
      analyse(history_[c], start, rows);
      computeGains(rows);
      resynthesise(history_[c], start, rows, call.difference != 0);
    }
    for (int32_t i = 0; i < n; ++i) x[i] = wo[i] * output_[wrap(start - kLatency + i)];
  }
}

// The frame joins the channel's continuous history: the repeated head is
// blended with what the previous frame left there, and the tail is written
// ahead for the next frame to complete.
void PreringingKiller::writeHistory(int32_t c, const float* x, const FrameGeometry& g,
                                    int32_t start) {
  const WindowSet& w = *g.windows;
  const int32_t n = g.size, t = g.overlap, a = n - t;
  float* ring = history_[c];
  if (t <= n / 2) {
    for (int32_t i = 0; i < t; ++i) {
      float& r = ring[wrap(start + i)];
      // r still holds the previous frame's tail, which was written with Wi; the factors Wo and Wc
      // are taken at its old position a + i.
      r = w.Wc[i] * x[i] + w.Wo[a + i] * w.Wc[a + i] * r;
    }
    for (int32_t i = t; i < a; ++i) ring[wrap(start + i)] = x[i];
    for (int32_t i = a; i < n; ++i) ring[wrap(start + i)] = w.Wi[i] * x[i];
  } else {
    float* h = staging_[c];
    // Overlap-add in place: h[i + a] lies ahead of the write position, so it is still the previous
    // frame's value when read.
    for (int32_t i = 0; i < t; ++i) h[i] = h[i + a] + w.Wc[i] * x[i];
    for (int32_t i = t; i < n; ++i) h[i] = w.Wc[i] * x[i];
    for (int32_t i = 0; i < n; ++i) ring[wrap(start + i)] = w.Wn[i] * h[i];
  }
  // Advances by the hop, not the frame: with n = 4,096 and t = 1,024 the next frame starts 3,072
  // samples on and meets this tail again.
  write_[c] = wrap(start + a);
}

// Sub-block `at` (ring index of its first sample) windowed and transformed;
// the Nyquist value sits behind the spectrum.
void PreringingKiller::spectrumOf(const float* ring, int32_t at) {
  for (int32_t i = 0; i < kSpan; ++i) spectrum_[i] = ring[wrap(at + i)] * window_[i];
  realFftForward(fftSetupTable[8], spectrum_, spectrum_, fftWork_);
  spectrum_[kSpan] = spectrum_[1];
  spectrum_[1] = 0.0f;
  spectrum_[kSpan + 1] = 0.0f;
}

void PreringingKiller::analyse(const float* ring, int32_t start, int32_t rows) {
  for (int32_t k = 0; k < rows; ++k) {
    spectrumOf(ring, start - kLead + kSub * k);
    for (int32_t b = 0; b < kBands; ++b) {
      float sum = 0.0f;
      for (int32_t i = 0; i < kBandBins; ++i) {
        const float re = spectrum_[2 * (kBandBins * b + i)];
        const float im = spectrum_[2 * (kBandBins * b + i) + 1];
        sum += std::sqrt(re * re + im * im);
      }
      // The added 1 keeps every energy at 1 or more, so the ratios in computeGains() never divide
      // by zero, and it damps ratios between nearly silent steps.
      energy_[k][b] = 1.0f + sum;
    }
  }
}

void PreringingKiller::computeGains(int32_t rows) {
  const int32_t p = rows;
  auto& e = energy_;
  auto& g = gain_;
  // Rows outside the region the output reads start at 0.
  for (int32_t k = 0; k < p; ++k)
    for (int32_t b = 0; b < kBands; ++b) g[k][b] = (k >= kQuiet && k < p - 8) ? 1.0f : 0.0f;

  // Detection: a band whose energy at step n + 18 jumps over that of the
  // quiet stretch n .. n + 8 is lowered in the nine steps before the jump.
  if (p >= kDetectRows) {
    for (int32_t n = 0; n <= p - kDetectRows; ++n) {
      for (int32_t b = 3; b < kBands; ++b) {
        auto E = [&](int32_t j) { return e[n + j][b]; };
        const float m = std::max(E(18), E(19));
        float r = E(21) / E(18);
        for (int32_t j = 22; j <= 26; ++j) r = std::max(r, E(j) / m);
        // Full strength while the energy after the jump stays within 3 times the onset; at r = 6
        // the factor is 0.5.
        const float a = std::min(1.0f, std::max(0.0f, 3.0f / r));
        float quiet = 1.0f;
        for (int32_t j = 0; j <= 8; ++j) quiet = std::max(quiet, E(j));
        // With a = 1, E(18) = 50 and both E(15) and quiet at 10, x is 0.25 * 4 * 4 = 4 and the
        // gain 1 / 5 = 0.2.
        const float x = a * 0.25f * (E(18) / E(15) - 1.0f) * (E(18) / quiet - 1.0f);
        const float gg = 1.0f / (1.0f + std::max(x, 0.0f));
        for (int32_t j = 9; j <= 17; ++j) {
          // The stretches of successive n overlap, so a step keeps the lowest gain any of them
          // asks for.
          g[n + j][b] = std::min(g[n + j][b], gg);
          g[n + j][0] = g[n + j][1] = g[n + j][2] = 1.0f;
        }
      }
    }
  }

  // Rises: a step that is itself a strong attack is restored, and a
  // reduction survives only where the energy after it clearly exceeds the
  // energy before it.
  if (p > 18) {
    for (int32_t b = 0; b < kBands; ++b) {
      float rmax = 0.0f;
      for (int32_t k = 4; k <= p - 5; ++k) {
        // Step k - 1 is left out because its sub-block shares half its samples with step k.
        const float before = std::max(e[k - 4][b], std::max(e[k - 3][b], e[k - 2][b]));
        rmax = std::max(rmax, std::max(e[k][b], e[k + 1][b]) / before);
      }
      for (int32_t s = 9; s <= p - 10; ++s) {
        const float rise = std::max(e[s][b], e[s + 1][b]) / e[s - 2][b];
        // Zero until the rise exceeds half the band's largest: with rmax = 8, a rise of 4 adds
        // nothing and a rise of 6 gives 6 * 0.5 = 3. The addition below fades from full at s to a
        // tenth at s + 9.
        const float v = rise * std::max(0.0f, 2.0f * rise / rmax - 1.0f);
        for (int32_t j = 0; j <= 9; ++j)
          g[s + j][b] = std::min(1.0f, g[s + j][b] + v * (1.0f - static_cast<float>(j) / 10.0f));
      }
      for (int32_t s = 9; s <= p - 10; ++s) {
        float after = 1.0f, before = 1.0f;
        for (int32_t j = 0; j <= 8; ++j) after += e[s + j][b];
        for (int32_t j = 1; j <= 9; ++j) before += e[s - j][b];
        // At a ratio of 2 or less the reduction is cancelled, from 3 on it is kept whole. At 2.5
        // half of it stays, so a gain of 0.2 becomes 1 - 0.8 * 0.5 = 0.6.
        const float c = std::min(1.0f, std::max(0.0f, after / before - 2.0f));
        g[s][b] = std::min(1.0f, 1.0f + (g[s][b] - 1.0f) * c);
      }
    }
  }

  // Smoothing across bands 2 .. 9 (bands 0 and 1 take no part).
  static constexpr float kWeights[7] = {0.0675f, 0.125f, 0.25f, 1.0f, 0.25f, 0.125f, 0.0675f};
  for (int32_t k = 0; k < p; ++k) {
    float row[kBands];
    // The sums read this copy, so bands already smoothed do not feed into their neighbours.
    std::memcpy(row, g[k], sizeof(row));
    for (int32_t b = 3; b < kBands; ++b) {
      float sum = 0.0f, weight = 0.0f;
      for (int32_t o = -3; o <= 3; ++o) {
        const int32_t q = b + o;
        if (q < 2 || q >= kBands) continue;
        sum += kWeights[o + 3] * row[q];
        weight += kWeights[o + 3];
      }
      // Dividing by the weights actually used keeps a row of equal gains unchanged at the edge
      // bands as well.
      g[k][b] = sum / weight;
    }
  }

  // No step falls below the mean energy of a preceding stretch divided by
  // the effect strength.
  if (p >= kDetectRows) {
    // Runs after the smoothing so that it has the last word. With a mean of 20, a strength of 2
    // and an energy of 50 the gain cannot go below 0.2; a larger strength allows deeper cuts, and
    // values under 1 count as 1.
    const float s = std::max(1.0f, settings.effectStrength);
    for (int32_t i = 0; i <= p - kDetectRows; ++i) {
      for (int32_t b = 0; b < kBands; ++b) {
        float m = 0.0f;
        for (int32_t j = 0; j <= 8; ++j) m += e[i + j][b];
        m /= 9.0f;
        for (int32_t k = i + 9; k <= i + 17; ++k)
          g[k][b] = std::max(g[k][b], std::min(1.0f, m / (s * e[k][b])));
      }
    }
  }
}

void PreringingKiller::resynthesise(const float* ring, int32_t start, int32_t rows,
                                    bool difference) {
  const float scale = 1.0f / static_cast<float>(kSpan);
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t at = start - kLead + kSub * k;
    spectrumOf(ring, at);
    const float* gk = gain_[k];
    for (int32_t bin = 0; bin <= kSpan / 2; ++bin) {
      float f;
      if (bin < kBands * kBandBins) {
        const int32_t b = bin / kBandBins, i = bin % kBandBins;
        const float next = b + 1 < kBands ? gk[b + 1] : gk[kBands - 1];
        // Interpolates from the band's first bin towards the next band: bin 37 takes 0.3 of band 3
        // and 0.7 of band 4, so gains of 1 and 0.5 give 0.65. The last band stays flat.
        f = (static_cast<float>(kBandBins - i) * gk[b] + static_cast<float>(i) * next) /
            static_cast<float>(kBandBins);
      } else {
        f = gk[kBands - 1];
      }
      // Outputs what the gains remove instead of what they leave.
      if (difference) f = 1.0f - f;
      spectrum_[2 * bin] *= f;
      spectrum_[2 * bin + 1] *= f;
    }
    spectrum_[1] = spectrum_[kSpan];
    realFftBackward(fftSetupTable[8], spectrum_, spectrum_, fftWork_);
    for (int32_t i = 0; i < kSpan; ++i) {
      const float v = spectrum_[i] * scale * window_[i];
      float& o = output_[wrap(at + i)];
      // The second half of a sub-block is new ground and overwrites what an earlier frame or the
      // other channel left in the ring; the first half adds to the previous sub-block. The ring
      // therefore needs no clearing.
      if (k == 0 || i >= kSub) {
        o = v;
      } else {
        o += v;
      }
    }
  }
}

}  // namespace quillon
