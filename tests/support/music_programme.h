#pragma once

// The whole-processor runs' programme (the bench and the sound checks):
// deterministic, interleaved stereo at 48 kHz.

#include <cmath>
#include <cstdint>
#include <vector>

namespace quillon {

// Music-like programme at the device scale (full scale 1.0), about -16 dBFS
// RMS: pink-ish noise in both channels, partly correlated, with a bass line
// (55, 73, 49, 65 Hz, a note per half second) and speech-like bursts (a
// 140 Hz buzz through a 4 Hz syllable envelope, half the time).
inline std::vector<float> musicProgramme(int64_t frames) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  uint32_t state = 2463534242u;
  auto white = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  };
  // Three one-pole sections approximate a -3 dB/octave slope.
  double p[2][3] = {};
  const double pole[3] = {0.997, 0.96, 0.6}, weight[3] = {0.05, 0.12, 0.25};
  const double notes[4] = {55.0, 73.4, 49.0, 65.4};
  double bassPhase = 0.0, buzzPhase = 0.0;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double shared = white();
    double ch[2];
    for (int c = 0; c < 2; ++c) {
      const double w = 0.6 * shared + 0.4 * white();
      double pink = 0.0;
      for (int k = 0; k < 3; ++k) {
        p[c][k] = pole[k] * p[c][k] + (1.0 - pole[k]) * w;
        pink += weight[k] * p[c][k] / (1.0 - pole[k]) * 0.05;
      }
      ch[c] = pink;
    }
    bassPhase += 2.0 * M_PI * notes[static_cast<int64_t>(t * 2.0) % 4] / 48000.0;
    buzzPhase += 2.0 * M_PI * 140.0 / 48000.0;
    const double bass = 0.12 * std::sin(bassPhase);
    const double syllable = std::fmod(t, 8.0) < 4.0 ? std::pow(std::sin(M_PI * 4.0 * t), 2.0) : 0.0;
    double buzz = 0.0;
    for (int h = 1; h <= 12; ++h) buzz += std::sin(h * buzzPhase) / h;
    const double speech = 0.05 * syllable * buzz;
    x[2 * i] = static_cast<float>(ch[0] + bass + speech);
    x[2 * i + 1] = static_cast<float>(ch[1] + bass + speech);
  }
  return x;
}

// The same texture in passages of different loudness, as music has them:
// a cycle of five four-second passages between 1 dB over and 16.5 dB under
// the programme's level, each reached by a half-second raised-cosine fade.
// ebur128 reads a loudness range of about 15 LU on 20 s or more of it.
inline std::vector<float> musicInPassages(int64_t frames) {
  std::vector<float> x = musicProgramme(frames);
  const double levelDb[5] = {1.0, -13.5, -4.0, -16.5, -8.0};
  const double passage = 4.0, fade = 0.5;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const int64_t k = static_cast<int64_t>(t / passage);
    const double into = t - static_cast<double>(k) * passage;
    double db = levelDb[k % 5];
    if (k > 0 && into < fade) {
      const double before = levelDb[(k - 1) % 5];
      db = before + (db - before) * (0.5 - 0.5 * std::cos(M_PI * into / fade));
    }
    const float g = static_cast<float>(std::pow(10.0, db / 20.0));
    x[2 * i] *= g;
    x[2 * i + 1] *= g;
  }
  return x;
}

}  // namespace quillon
