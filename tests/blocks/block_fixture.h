// A frame geometry with its windows, a scratch pool, the FFT set-ups and a
// settings record: what a block needs to run outside the chain. `run` cuts a
// continuous stereo signal into overlapping frames, hands each to the block
// and joins the output frames the way the framework does: each input frame
// weighted by the output window on entry, the overlapping parts of the
// output frames added.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "blocks_helpers.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "settings/processing_settings.h"

namespace quillon {

struct Stereo {
  std::vector<float> l, r;
  explicit Stereo(size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
  size_t size() const { return l.size(); }
};

struct BlockFixture {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  std::unique_ptr<ProcessingSettings> settings = std::make_unique<ProcessingSettings>();
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);
  std::vector<float> workBlock = std::vector<float>(kWorkspaceBlockBytes / sizeof(float), 0.0f);
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float), 0.0f);
  std::vector<float> staticBuffer = std::vector<float>(65536, 0.0f);
  std::vector<float> commonComp = std::vector<float>(8448, 0.0f);
  FftWorkspace workspace{};
  uint8_t toggle = 0;

  BlockFixture(int32_t order = 12, int32_t overlap = -1, float rate = 48000.0f) {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    workspace = {workBlock.data(), work.data()};
    const int32_t n = 1 << order;
    geometry.update(n, overlap < 0 ? n / 2 : overlap, order, rate);
  }
  ~BlockFixture() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  BlockFixture(const BlockFixture&) = delete;
  BlockFixture& operator=(const BlockFixture&) = delete;

  int32_t size() const { return geometry.size; }
  int32_t advance() const { return geometry.size - geometry.overlap; }
  float rate() const { return geometry.sampleRate; }

  StageCall call(int32_t channels = 2) {
    StageCall c{};
    c.geometry = &geometry;
    c.workspace = &workspace;
    c.plainWorkspace = &workspace;
    c.commonComp = commonComp.data();
    c.staticBuffer = staticBuffer.data();
    c.pool = pool.get();
    c.in = c.out = rows.data();
    c.n = size();
    c.channels = channels;
    c.toggle = &toggle;
    return c;
  }

  int32_t freeBuffers() const {
    int32_t n = 0;
    for (int32_t k = 0; k < kScratchCount; ++k) n += pool->ss_inuse[k] ? 0 : 1;
    return n;
  }

  // Runs `stage` (called on the fixture's rows) over `in` frame by frame.
  Stereo run(const Stereo& in, const std::function<void()>& stage, int32_t channels = 2) {
    const int32_t n = size(), a = advance();
    Stereo out(in.size());
    const float* wo = windows.Wo;
    for (size_t start = 0; start + n <= in.size(); start += a) {
      for (int32_t i = 0; i < n; ++i) {
        rows[i] = wo[i] * in.l[start + i];
        rows[kChannelRowStride + i] = wo[i] * in.r[start + i];
      }
      stage();
      for (int32_t i = 0; i < n; ++i) {
        out.l[start + i] += rows[i];
        if (channels >= 2) out.r[start + i] += rows[kChannelRowStride + i];
      }
    }
    return out;
  }
};

inline Stereo tone(size_t n, double hz, double amplitude, double rate, double phase = 0.0) {
  Stereo s(n);
  for (size_t i = 0; i < n; ++i) {
    const double v = amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate + phase);
    s.l[i] = s.r[i] = static_cast<float>(v);
  }
  return s;
}

inline double peak(const std::vector<float>& x, size_t from, size_t to) {
  double p = 0.0;
  for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(double(x[i])));
  return p;
}

}  // namespace quillon

namespace quillon {

// Power spectrum (|X_k|^2, k = 0 .. 2^(order-1)) of 2^order samples of x from
// `from`, Hann-windowed; for measuring levels in frequency ranges.
inline std::vector<double> powerSpectrum(const std::vector<float>& x, size_t from, int32_t order) {
  const int32_t n = 1 << order;
  std::vector<float> in(n), out(n + 2), work(2 * n + 16);
  for (int32_t i = 0; i < n; ++i)
    in[i] = float(x[from + i] * 0.5 * (1.0 - std::cos(2.0 * M_PI * (i + 0.5) / n)));
  realFftForward(fftSetupTable[order], in.data(), out.data(), work.data());
  std::vector<double> p(n / 2 + 1);
  p[0] = double(out[0]) * out[0];
  p[n / 2] = double(out[1]) * out[1];
  for (int32_t k = 1; k < n / 2; ++k)
    p[k] = double(out[2 * k]) * out[2 * k] + double(out[2 * k + 1]) * out[2 * k + 1];
  return p;
}

// Sum of the power between two frequencies.
inline double bandPower(const std::vector<double>& p, double rate, double fromHz, double toHz) {
  const double binHz = rate / (2.0 * double(p.size() - 1));
  double e = 0.0;
  for (size_t k = size_t(fromHz / binHz); k <= size_t(toHz / binHz) && k < p.size(); ++k) e += p[k];
  return e;
}

inline Stereo add3(const Stereo& a, const Stereo& b, const Stereo& c) {
  Stereo s(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    s.l[i] = a.l[i] + b.l[i] + c.l[i];
    s.r[i] = a.r[i] + b.r[i] + c.r[i];
  }
  return s;
}

inline Stereo whiteNoise(size_t n, double rmsLevel, uint32_t seed, bool correlated = false) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0.0, rmsLevel);
  Stereo s(n);
  for (size_t i = 0; i < n; ++i) {
    s.l[i] = float(d(random));
    s.r[i] = correlated ? s.l[i] : float(d(random));
  }
  return s;
}

}  // namespace quillon
