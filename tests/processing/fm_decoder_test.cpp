#include "processing/fm_analyser.h"
#include "processing_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillon {

namespace {

constexpr float kRate = 192000.0f;
constexpr int kTaps = 255;  // linear phase, delay 127 samples

// Windowed-sinc FIR: low-pass below `hi` Hz, or a band-pass from lo to hi.
struct Fir {
  std::vector<float> taps, line;
  int pos = 0;
  Fir(double lo, double hi) : taps(kTaps), line(kTaps, 0.0f) {
    for (int k = 0; k < kTaps; ++k) {
      const double m = k - (kTaps - 1) / 2.0;
      auto sinc = [&](double f) {
        return m == 0 ? 2 * f / kRate : std::sin(2 * kPi * f * m / kRate) / (kPi * m);
      };
      const double blackman = 0.42 - 0.5 * std::cos(2 * kPi * k / (kTaps - 1)) +
                              0.08 * std::cos(4 * kPi * k / (kTaps - 1));
      taps[k] = static_cast<float>((sinc(hi) - (lo > 0 ? sinc(lo) : 0.0)) * blackman);
    }
  }
  float processSample(float x) {
    line[pos] = x;
    double acc = 0;
    for (int k = 0; k < kTaps; ++k) acc += taps[k] * line[(pos - k + kTaps) % kTaps];
    pos = (pos + 1) % kTaps;
    return static_cast<float>(acc);
  }
};

struct Composite {
  std::vector<float> x, left, right;
};

// L and R tones, their sum and difference on the 38 kHz subcarrier, and a 9%
// pilot at 19 kHz starting a third of a cycle off the decoder's zero phase.
Composite makeComposite(int n, double rightLevel) {
  Composite c;
  for (int i = 0; i < n; ++i) {
    const double t = i / static_cast<double>(kRate);
    const double l = 10000.0 * std::sin(2 * kPi * 1000.0 * t);
    const double r = rightLevel * std::sin(2 * kPi * 400.0 * t);
    const double pilot = 2 * kPi * 19000.0 * t + 2 * kPi / 3;
    c.left.push_back(static_cast<float>(l));
    c.right.push_back(static_cast<float>(r));
    c.x.push_back(static_cast<float>((l + r) / 2 + (l - r) / 2 * std::sin(2 * pilot) +
                                     2949.0 * std::sin(pilot)));
  }
  return c;
}

struct Decoder {
  FmLoopState loop;
  Fir pilot{18000, 20000}, sum{0, 15000}, diff{0, 15000};
  Decoder() { loop.reset(); }
  // The analyser pass on a stereo main group carrying the composite in its
  // first channel, in chunks of 1,000 frames; the decoded audio replaces it.
  void run(const Composite& c, int mode, std::vector<float>& l, std::vector<float>& r) {
    const int n = static_cast<int>(c.x.size());
    std::vector<float> group(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) group[2 * i] = c.x[i];
    FmAnalyserUnit<Fir> unit{&pilot, &sum, &diff, (kTaps - 1) / 2, loop};
    FmAnalyserSettings s;
    s.onA = true;
    s.monitor = mode;
    const int32_t channels[4] = {2, 0, 0, 0};
    for (int at = 0; at < n; at += 1000) {
      float* groups[4] = {&group[2 * at], nullptr, nullptr, nullptr};
      runFmAnalyserPass(unit, s, 0, true, groups, channels, std::min(1000, n - at), kRate);
    }
    loop = unit.loop;
    l.resize(n);
    r.resize(n);
    for (int i = 0; i < n; ++i) {
      l[i] = group[2 * i];
      r[i] = group[2 * i + 1];
    }
  }
};

double rmsError(const std::vector<float>& got, const std::vector<float>& want, int from,
                int delay) {
  double e = 0;
  int count = 0;
  for (int i = from; i < static_cast<int>(got.size()); ++i, ++count) {
    const double d = got[i] - want[i - delay];
    e += d * d;
  }
  return std::sqrt(e / count);
}

}  // namespace

TEST(FmDecoder, LocksToPilotAndSeparatesChannels) {
  const Composite c = makeComposite(96000, 6000.0);
  Decoder d;
  std::vector<float> l, r;
  d.run(c, 0, l, r);
  const int delay = (kTaps - 1) / 2;
  const int settled = 76800;  // the last 0.1 s
  // Channel separation well beyond 30 dB of the 10,000 full-level tone.
  EXPECT_LT(rmsError(l, c.left, settled, delay), 150.0);
  EXPECT_LT(rmsError(r, c.right, settled, delay), 150.0);
  // Locked: the quadrature sum sits near zero against the in-phase sum.
  EXPECT_LT(std::fabs(d.loop.quadratureSum), 0.05 * std::fabs(d.loop.inPhaseSum + 524288.0));
}

TEST(FmDecoder, DifferenceMonitorOfMonoIsSilent) {
  const Composite c = makeComposite(96000, 10000.0 * 0);  // right silent
  Composite mono = c;
  // Mono programme: no difference signal on the subcarrier.
  for (size_t i = 0; i < mono.x.size(); ++i) {
    const double t = i / static_cast<double>(kRate);
    mono.x[i] = static_cast<float>(10000.0 * std::sin(2 * kPi * 1000.0 * t) +
                                   2949.0 * std::sin(2 * kPi * 19000.0 * t + 2 * kPi / 3));
  }
  Decoder d;
  std::vector<float> l, r;
  d.run(mono, 1, l, r);
  double peak = 0;
  for (size_t i = 76800; i < l.size(); ++i) peak = std::max(peak, std::fabs(double(l[i])));
  EXPECT_LT(peak, 150.0);
  EXPECT_EQ(l, r);
}

}  // namespace quillon
