#pragma once

// Measuring a recorded tone: a WAV reader for 16-bit PCM and a sine fit over
// overlapping windows, which finds the frequency, the level and what is left
// after the sine is taken away (a gap, a click or a repeated stretch leaves a
// large residual in the windows around it).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quillon::tone_fit {

struct Wav {
  int32_t rate = 0;
  int32_t channels = 0;
  // The writer finished the file: the RIFF and data sizes in the header
  // match what the file holds.
  bool complete = false;
  std::vector<std::vector<double>> samples;  // per channel, full scale 1.0
};

// Reads a 16-bit PCM WAV file; false when it is not one.
inline bool readWav(const std::string& path, Wav& wav) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  int32_t bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
      wav.channels = u16(body + 2);
      wav.rate = static_cast<int32_t>(u32(body + 4));
      bits = u16(body + 14);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (bits != 16 || wav.channels <= 0) return false;
      // A file whose writer was cut off has a data size of 0 or past the end.
      size_t length = size;
      wav.complete = size != 0 && body + length <= bytes.size() && u32(4) + 8 == bytes.size();
      if (length == 0 || body + length > bytes.size()) length = bytes.size() - body;
      const size_t frames = length / (2 * static_cast<size_t>(wav.channels));
      wav.samples.assign(static_cast<size_t>(wav.channels), std::vector<double>(frames));
      for (size_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < wav.channels; ++c) {
          const size_t p =
              body + (i * static_cast<size_t>(wav.channels) + static_cast<size_t>(c)) * 2;
          wav.samples[static_cast<size_t>(c)][i] = static_cast<int16_t>(u16(p)) / 32768.0;
        }
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

struct SineFit {
  double frequency = 0.0;
  double amplitude = 0.0;
  double residualDb = 0.0;  // residual power relative to the sine's
};

// Least-squares sine (with offset) at a given frequency; returns the power
// the fit explains.
inline double projectSine(const double* x, int32_t n, double rate, double frequency, double* a,
                          double* b, double* offset) {
  // Normal equations of x ~ a cos + b sin + c.
  double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, xc = 0, xs = 0, x1 = 0;
  const double w = 2.0 * M_PI * frequency / rate;
  // The oscillator turns by a fixed rotation per sample (exact to far below
  // the residuals measured here over a window), instead of a sine and a
  // cosine per sample.
  const double stepCos = std::cos(w);
  const double stepSin = std::sin(w);
  double co = 1.0;
  double si = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) {
      const double next = co * stepCos - si * stepSin;
      si = si * stepCos + co * stepSin;
      co = next;
    }
    cc += co * co;
    ss += si * si;
    cs += co * si;
    c1 += co;
    s1 += si;
    xc += x[i] * co;
    xs += x[i] * si;
    x1 += x[i];
  }
  // Solve the 3x3 system [cc cs c1; cs ss s1; c1 s1 n] [a b c] = [xc xs x1].
  const double m[3][4] = {{cc, cs, c1, xc}, {cs, ss, s1, xs}, {c1, s1, static_cast<double>(n), x1}};
  double r[3][4];
  std::memcpy(r, m, sizeof r);
  for (int32_t col = 0; col < 3; ++col) {
    for (int32_t row = col + 1; row < 3; ++row) {
      const double f = r[row][col] / r[col][col];
      for (int32_t k = col; k < 4; ++k) r[row][k] -= f * r[col][k];
    }
  }
  double v[3];
  for (int32_t row = 2; row >= 0; --row) {
    double s = r[row][3];
    for (int32_t k = row + 1; k < 3; ++k) s -= r[row][k] * v[k];
    v[row] = s / r[row][row];
  }
  *a = v[0];
  *b = v[1];
  *offset = v[2];
  return v[0] * xc + v[1] * xs + v[2] * x1;
}

// Fits a sine near `guess` Hz to n samples: golden-section search of the
// frequency that explains the most power, then the residual.
inline SineFit fitSine(const double* x, int32_t n, double rate, double guess) {
  double a = 0, b = 0, c = 0;
  auto explained = [&](double f) { return projectSine(x, n, rate, f, &a, &b, &c); };
  double lo = guess - 2.0;
  double hi = guess + 2.0;
  // A coarse pass first: the peak of the explained power is narrow.
  double best = guess;
  double bestPower = -1.0;
  for (double f = lo; f <= hi; f += 0.25) {
    const double p = explained(f);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  lo = best - 0.25;
  hi = best + 0.25;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double x1 = hi - g * (hi - lo);
  double x2 = lo + g * (hi - lo);
  double p1 = explained(x1);
  double p2 = explained(x2);
  for (int32_t i = 0; i < 30; ++i) {
    if (p1 > p2) {
      hi = x2;
      x2 = x1;
      p2 = p1;
      x1 = hi - g * (hi - lo);
      p1 = explained(x1);
    } else {
      lo = x1;
      x1 = x2;
      p1 = p2;
      x2 = lo + g * (hi - lo);
      p2 = explained(x2);
    }
  }
  SineFit fit;
  fit.frequency = 0.5 * (lo + hi);
  explained(fit.frequency);
  fit.amplitude = std::hypot(a, b);
  const double w = 2.0 * M_PI * fit.frequency / rate;
  double residual = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double e = x[i] - (a * std::cos(w * i) + b * std::sin(w * i) + c);
    residual += e * e;
  }
  const double sinePower = 0.5 * fit.amplitude * fit.amplitude * n;
  fit.residualDb = 10.0 * std::log10(std::max(residual, 1e-30) / std::max(sinePower, 1e-30));
  return fit;
}

// The longest run of overlapping windows (half a window apart) that each
// hold the tone: frequency within `hz` of `frequency`, amplitude within
// `db` of `amplitude`, residual below `residualDb`. Returns its length in
// seconds; `worst` gets the largest residual inside the run.
struct ToneRun {
  double seconds = 0.0;
  double startSeconds = 0.0;
  double worstResidualDb = -1000.0;
  double lowestFrequency = 0.0;
  double highestFrequency = 0.0;
  double lowestAmplitudeDb = 0.0;
  double highestAmplitudeDb = 0.0;
};

inline ToneRun longestToneRun(const std::vector<double>& x, double rate, double frequency,
                              double amplitude, double hz, double db, double residualDb,
                              int32_t window) {
  ToneRun best;
  ToneRun current;
  int64_t runStart = -1;
  const int32_t step = window / 2;
  for (int64_t at = 0; at + window <= static_cast<int64_t>(x.size()); at += step) {
    const SineFit fit = fitSine(x.data() + at, window, rate, frequency);
    const double levelDb = 20.0 * std::log10(std::max(fit.amplitude, 1e-12) / amplitude);
    const bool good = std::fabs(fit.frequency - frequency) <= hz && std::fabs(levelDb) <= db &&
                      fit.residualDb < residualDb;
    if (!good) {
      runStart = -1;
      continue;
    }
    if (runStart < 0) {
      runStart = at;
      current = ToneRun{};
      current.startSeconds = static_cast<double>(at) / rate;
      current.lowestFrequency = current.highestFrequency = fit.frequency;
      current.lowestAmplitudeDb = current.highestAmplitudeDb = levelDb;
    }
    current.seconds = static_cast<double>(at + window - runStart) / rate;
    current.worstResidualDb = std::max(current.worstResidualDb, fit.residualDb);
    current.lowestFrequency = std::min(current.lowestFrequency, fit.frequency);
    current.highestFrequency = std::max(current.highestFrequency, fit.frequency);
    current.lowestAmplitudeDb = std::min(current.lowestAmplitudeDb, levelDb);
    current.highestAmplitudeDb = std::max(current.highestAmplitudeDb, levelDb);
    if (current.seconds > best.seconds) best = current;
  }
  return best;
}

}  // namespace quillon::tone_fit
