#pragma once

// Test signals and measurements for the final clipper, computed in double
// and independent of the code under test.

#include <complex>
#include <cstdint>
#include <vector>

namespace quillon {
namespace clip_test {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr double kFullScale = 32768.0;
// The stereo subcarrier of the composite.
constexpr double kSubcarrierHz = 38000.0;

// Pink programme: random phases, magnitude 1/sqrt(f) from 30 Hz to `topHz`,
// nothing above; `n` samples (a power of two), periodic over n. Scaled to a
// peak of 1.
std::vector<double> pinkProgramme(int32_t n, double topHz, uint32_t seed);
// Band-limited square wave (odd harmonics up to topHz), peak 1 before any
// scaling (the Gibbs overshoot included).
std::vector<double> squareWave(int32_t n, double hz, double topHz);
// Sine of amplitude 1.
std::vector<double> sine(int32_t n, double hz);
// Tone bursts: sine of `hz`, `onMs` on, `offMs` off, raised-cosine edges of 1 ms.
std::vector<double> toneBursts(int32_t n, double hz, double onMs, double offMs);

double peakOf(const std::vector<double>& x, size_t from, size_t to);
double rmsOf(const std::vector<double>& x, size_t from, size_t to);
// Amplitude of the sinusoid of `cycles` per sample in x[from, to) (a direct
// DFT in double; exact for a whole number of cycles over the range).
double toneAmplitude(const float* x, int32_t from, int32_t to, double cycles);
// Peak of x 4x oversampled (band-limited interpolation through the FFT of
// each 8,192-sample stretch, hop 4,096, centre half measured).
double oversampledPeak(const std::vector<double>& x, size_t from, size_t to);
// Energy above `hz` against the total over Blackman-Harris frames of 4,096
// samples, hop 2,048, in dB (negative).
double energyAboveDb(const std::vector<double>& x, size_t from, size_t to, double hz);
// Harmonics 2..10 of `hz` against the fundamental (Blackman-Harris, one
// 16,384-sample frame from `from`), as a ratio of amplitudes (THD), and the
// fundamental's amplitude.
struct Harmonics {
  double thd;
  double fundamental;
};
Harmonics harmonicsOf(const std::vector<double>& x, size_t from, double hz);

// In-place radix-2 complex FFT in double.
void fftDouble(std::vector<std::complex<double>>& a, bool inverse);
// Two real signals through one complex transform z (the first as its real
// part, the second as its imaginary part): bin k of each one's own
// transform. The spectra of real signals are conjugate symmetric, so they
// come apart as (Z[k] + conj Z[n - k]) / 2 and (Z[k] - conj Z[n - k]) / 2i:
// half the transforms, for the same values up to the last bits' rounding.
void splitRealPair(const std::vector<std::complex<double>>& z, size_t k, std::complex<double>& a,
                   std::complex<double>& b);

// Hard clip at +-c.
std::vector<double> hardClip(const std::vector<double>& x, double c);

// x times g.
std::vector<double> scaled(std::vector<double> x, double g);
// x times g, as floats.
std::vector<float> floats(const std::vector<double>& x, double g);
// Energy above `hz` against the total of a periodic frame (one transform of
// the whole of x, no window), in dB.
double splatterDb(const std::vector<double>& x, double hz);

}  // namespace clip_test
}  // namespace quillon
