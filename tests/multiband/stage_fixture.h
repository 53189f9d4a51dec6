// A frame geometry with its windows, a scratch pool and the FFT set-ups:
// what a multiband stage needs to run one block outside the chain.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "multiband/stage/multiband_compressor.h"

namespace quillon {

// The rate the tests run the stages at (the fixture's own) and the circle.
inline constexpr double kRate = 48000.0;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 6.283185307179586;

struct StageFixture {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  std::vector<float> rows = std::vector<float>(2 * kBandRow, 0.0f);

  explicit StageFixture(int32_t order = 12, float rate = 48000.0f) {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    const int32_t n = 1 << order;
    geometry.update(n, n / 2, order, rate);
  }
  ~StageFixture() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  StageFixture(const StageFixture&) = delete;
  StageFixture& operator=(const StageFixture&) = delete;

  int32_t size() const { return geometry.size; }

  // Free scratch buffers of the pool.
  int32_t freeBuffers() const {
    int32_t n = 0;
    for (int32_t k = 0; k < kScratchCount; ++k) n += pool->ss_inuse[k] ? 0 : 1;
    return n;
  }

  void fillNoise(uint32_t seed, float amplitude) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < size(); ++i) rows[c * kBandRow + i] = u(random);
  }
};

// Amplitude of the component at `hz` in x[from, to): a least-squares fit of
// a sine and a cosine, in double precision.
inline double amplitudeAt(const float* x, int32_t from, int32_t to, double hz, double rate) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (int32_t i = from; i < to; ++i) {
    const double s = std::sin(kTwoPi * hz * i / rate), c = std::cos(kTwoPi * hz * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  return std::sqrt(a * a + b * b);
}

// A stage of two bands of the given kind (`mode`) centred at `low` and
// `high`, on two channels.
inline std::unique_ptr<MultibandCompressor> twoBandStage(int32_t mode, float low, float high) {
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
  MultibandSettings& s = m->settings();
  s.mode = mode;
  s.bandCount = 2;
  s.bandFrequency[0] = low;
  s.bandFrequency[1] = high;
  return m;
}

// A steady tone of `hz` and `amplitude` in both channels through the stage
// frame by frame as the chain runs it: each frame weighted by the output
// window, channel 0 of the outputs overlap-added (`frames` frames). With
// `after`, each of the stage's frames goes on through that stage, as the
// chain hands a frame from one stage to the next.
inline std::vector<double> overlapAddedTone(MultibandCompressor& m, StageFixture& f, double hz,
                                            double amplitude, int32_t frames,
                                            MultibandCompressor* after = nullptr) {
  const int32_t n = f.size(), hop = n - f.geometry.overlap;
  const float* window = f.geometry.windows->Wo;
  std::vector<double> out(static_cast<size_t>((frames + 1) * hop + n), 0.0);
  for (int32_t frame = 0; frame < frames; ++frame) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i)
        f.rows[static_cast<size_t>(c * kBandRow + i)] =
            window[i] *
            static_cast<float>(amplitude * std::sin(kTwoPi * hz * (frame * hop + i) / kRate));
    m.run(f.geometry, nullptr, 1, false, f.rows.data(), 2);
    if (after) after->run(f.geometry, nullptr, 1, false, f.rows.data(), 2);
    for (int32_t i = 0; i < n; ++i)
      out[static_cast<size_t>(frame * hop + i)] += f.rows[static_cast<size_t>(i)];
  }
  return out;
}

// Amplitude of `hz` in y[from, to), through a four-term Blackman-Harris
// window (side lobes under -92 dB), so that a component a few hertz from a
// tone is read clear of the tone itself.
inline double blackmanHarrisAmplitude(const std::vector<double>& y, size_t from, size_t to,
                                      double hz) {
  double sn = 0.0, cs = 0.0, sum = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double u = kTwoPi * static_cast<double>(i - from) / static_cast<double>(to - from);
    const double w =
        0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    const double p = kTwoPi * hz * static_cast<double>(i) / kRate;
    sn += y[i] * w * std::sin(p), cs += y[i] * w * std::cos(p), sum += w;
  }
  return 2.0 * std::hypot(sn, cs) / sum;
}

// The tone's amplitude and the largest of its sidebands at the frame rate
// and its second and third harmonics (dB under the tone; a step once a
// frame that is not a sine puts pairs at every harmonic) in an
// overlap-added run of `frames` frames of `hop`, read over the last 30
// frames but one (every sample covered by two).
struct FrameRatePair {
  double carrier, pairDb;
};
inline FrameRatePair frameRatePair(const std::vector<double>& out, int32_t frames, int32_t hop,
                                   double hz) {
  const size_t from = static_cast<size_t>(frames - 32) * static_cast<size_t>(hop),
               to = static_cast<size_t>(frames - 2) * static_cast<size_t>(hop);
  const double frameRate = kRate / hop;
  FrameRatePair p{blackmanHarrisAmplitude(out, from, to, hz), -400.0};
  for (int32_t k = 1; k <= 3; ++k)
    for (double side : {hz - k * frameRate, hz + k * frameRate})
      p.pairDb = std::max(
          p.pairDb, 20.0 * std::log10(blackmanHarrisAmplitude(out, from, to, side) / p.carrier));
  return p;
}

// A loud tone (amplitude 10,000) and a quiet one (100) through the stage
// for 40 blocks, windowed as the chain prepares frames; the change of each
// in dB over the middle of the last frame, and the pool's free buffers
// after the last block.
struct TonePair {
  double loudDb, quietDb;
  int32_t freeBuffers;
};
// Block `block` of the two tones (10,000 and 100) at 48 kHz into the
// fixture's rows, windowed as the chain prepares frames, and into `copy`.
inline void fillTones(StageFixture& f, int32_t block, double loudHz, double quietHz, float* copy) {
  const int32_t n = f.size(), hop = n - f.geometry.overlap;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(block * hop + i) / 48000.0;
      copy[c * kBandRow + i] = f.rows[c * kBandRow + i] =
          f.windows.Wo[i] * static_cast<float>(10000.0 * std::sin(kTwoPi * loudHz * t) +
                                               100.0 * std::sin(kTwoPi * quietHz * t));
    }
}

inline TonePair runTonePair(MultibandCompressor& m, double loudHz, double quietHz) {
  StageFixture f;
  const int32_t n = f.size();
  const double rate = 48000.0;
  std::vector<float> in(2 * kBandRow);
  for (int32_t block = 0; block < 40; ++block) {
    fillTones(f, block, loudHz, quietHz, in.data());
    m.run(f.geometry, nullptr, 2, false, f.rows.data(), 2);
  }
  auto db = [&](double hz) {
    return 20 * std::log10(amplitudeAt(f.rows.data(), n / 4, 3 * n / 4, hz, rate) /
                           amplitudeAt(in.data(), n / 4, 3 * n / 4, hz, rate));
  };
  return TonePair{db(loudHz), db(quietHz), f.freeBuffers()};
}

// An engine stage (plain kind) whose bands compress at ratio 10 above a
// threshold of 1,000; `detection` gives each band's detection type (7 runs
// the engine at one gain per 16 samples).
inline std::unique_ptr<MultibandCompressor> engineBands(int32_t count, const float* centres,
                                                        const int32_t* detection = nullptr) {
  auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 2);
  MultibandSettings& s = m->settings();
  s.mode = 2;
  s.bandCount = count;
  for (int32_t b = 0; b < count; ++b) {
    s.bandFrequency[b] = centres[b];
    DynamicsBandSettings& band = m->bandSettings(b);
    band.threshold = 1000.0f;
    band.ratio = 10.0f;
    if (detection) band.detectionType = detection[b];
    m->engineSettings(b).ratioMax = 10.0f;
  }
  return m;
}

}  // namespace quillon
