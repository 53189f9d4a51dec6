/*
 * Turns a composite FM signal back into RDS programme data, in three stages called one after
 * another by the tests. Demodulation recovers the carrier and bit timing from the samples and
 * yields plain bits; the bits are then aligned and cut into 104-bit groups by block syndromes;
 * last, the intact groups are folded into one picture of the programme. The stages share no state,
 * so hand-made bits can enter at the second one, as the clock test does. Work is done offline on
 * whole vectors, so the phase and timing estimates are single values for the entire signal.
 */
#include "rds_test_decoder.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fm_helpers.h"

namespace quillon::rds_test {

namespace {

// The parity-check matrix of the RDS block code, row i for bit 25 - i.
constexpr uint16_t kParityCheck[26] = {
    0x200, 0x100, 0x080, 0x040, 0x020, 0x010, 0x008, 0x004, 0x002, 0x001, 0x2DC, 0x16E, 0x0B7,
    0x287, 0x39F, 0x313, 0x355, 0x376, 0x1BB, 0x201, 0x3DC, 0x1EE, 0x0F7, 0x2A7, 0x38F, 0x31B,
};
// Syndromes of the offset words A, B, C, C', D.
constexpr uint16_t kSyndromeA = 0x3D8, kSyndromeB = 0x3D4, kSyndromeC = 0x25C,
                   kSyndromeCPrime = 0x3CC, kSyndromeD = 0x258;

// Phase of a tone of `hz` in x[from, to): x ~ A sin(w n + theta).
void tonePhase(const std::vector<float>& x, double rate, double hz, size_t from, size_t to,
               double* amplitude, double* theta) {
  double s = 0, c = 0;
  const double w = 2 * kPi * hz / rate;
  for (size_t n = from; n < to; ++n) {
    // The angle runs on the absolute index n, not on n - from, so phases measured over different
    // stretches share one origin and can be compared.
    s += x[n] * std::sin(w * static_cast<double>(n));
    c += x[n] * std::cos(w * static_cast<double>(n));
  }
  const double m = static_cast<double>(to - from);
  *amplitude = 2.0 * std::sqrt(s * s + c * c) / m;
  *theta = std::atan2(c, s);
}

}  // namespace

uint16_t syndrome(uint32_t block) {
  uint16_t s = 0;
  // The syndrome is the XOR of the rows of the set bits; bits above 25 are ignored. The code is
  // linear, so an intact block leaves just the syndrome of its offset word, while an all-zero
  // block gives 0, which matches none of the five.
  for (int i = 0; i < 26; ++i)
    if ((block >> (25 - i)) & 1u) s ^= kParityCheck[i];
  return s;
}

Demodulated demodulate(const std::vector<float>& mpx, double rate) {
  Demodulated d;
  const size_t n = mpx.size();
  // Pilot phase: overall, and per second for the frequency.
  double theta = 0;
  tonePhase(mpx, rate, 19000.0, 0, n, &d.pilotAmplitude, &theta);
  {
    // One second of samples, so a phase step between chunks of x radians means x / (2 pi) Hz of
    // deviation.
    const size_t chunk = static_cast<size_t>(rate);
    std::vector<double> phases;
    for (size_t from = 0; from + chunk <= n; from += chunk) {
      double a = 0, t = 0;
      tonePhase(mpx, rate, 19000.0, from, from + chunk, &a, &t);
      // Unwraps against the previous chunk, as atan2 jumps at +-pi. This holds while the phase
      // moves less than half a turn per chunk, that is for deviations below 0.5 Hz.
      if (!phases.empty()) {
        while (t - phases.back() > kPi) t -= 2 * kPi;
        while (t - phases.back() < -kPi) t += 2 * kPi;
      }
      phases.push_back(t);
    }
    d.pilotHz = 19000.0;
    // With fewer than two full chunks there is no slope, and the nominal 19000 Hz stays.
    if (phases.size() >= 2) {
      const double slope =
          (phases.back() - phases.front()) / static_cast<double>(phases.size() - 1);
      d.pilotHz = 19000.0 + slope / (2 * kPi) * rate / static_cast<double>(chunk) *
                                static_cast<double>(chunk) / rate;
    }
  }
  // Coherent mixing with three times the pilot phase, then a running mean
  // over one pilot period (nulls at the pilot's harmonics).
  const double w = 2 * kPi * 19000.0 / rate;
  std::vector<double> inPhase(n), quadrature(n);
  for (size_t k = 0; k < n; ++k) {
    const double a = 3.0 * (w * static_cast<double>(k) + theta);
    // The factor 2 makes up for the mean of sin squared being 1/2, so a carrier in phase keeps its
    // amplitude after smoothing.
    inPhase[k] = 2.0 * mpx[k] * std::sin(a);
    quadrature[k] = 2.0 * mpx[k] * std::cos(a);
  }
  // At 192 kHz a pilot period is 10.1 samples, so the window is 10.
  const int box = static_cast<int>(std::lround(rate / 19000.0));
  auto smooth = [&](std::vector<double>& v) {
    std::vector<double> out(n, 0.0);
    double sum = 0;
    for (size_t k = 0; k < n; ++k) {
      sum += v[k];
      // Running sum: the sample leaving the window is taken off, so the cost does not grow with
      // the window. Until the window has filled, the sum is still divided by the full width.
      if (k >= static_cast<size_t>(box)) sum -= v[k - box];
      // Centred on the window.
      const size_t at = k >= static_cast<size_t>(box / 2) ? k - box / 2 : 0;
      out[at] = sum / box;
    }
    v.swap(out);
  };
  smooth(inPhase);
  smooth(quadrature);
  // Bit timing: one bit is 16 pilot cycles; search the start that gives the
  // strongest biphase correlation.
  const double period = 16.0 * rate / 19000.0;
  // The margin keeps the last symbol inside the signal even when the search settles on a start
  // almost one period in. At 192 kHz, 204800 samples hold 1266.7 periods and give 1264 bits.
  const size_t bitCount = static_cast<size_t>((static_cast<double>(n) - period) / period) - 1;
  // The biphase shape every symbol is correlated with, computed once: the
  // timing search and the bits take some 10^5 symbols (its sines were most
  // of the decoder's time, many times more under the emulator).
  const int len = static_cast<int>(std::floor(period));
  std::vector<double> shape(static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) shape[static_cast<size_t>(i)] = std::sin(2 * kPi * i / period);
  auto symbol = [&](const std::vector<double>& v, double start) {
    // Each start is rounded on its own from the fractional period (161.68 samples at 192 kHz), so
    // rounding errors do not add up over the signal.
    const long first = std::lround(start);
    double s = 0;
    for (int i = 0; i < len; ++i) {
      const long at = first + i;
      if (at < 0 || at >= static_cast<long>(n)) continue;
      s += v[at] * shape[static_cast<size_t>(i)];
    }
    return s / len;
  };
  double bestStart = 0, bestMetric = -1;
  const size_t probe = bitCount < 400 ? bitCount : 400;
  for (double start = 0; start < period; start += 0.5) {
    double m = 0;
    // Magnitudes are summed because the symbols' signs are data and would cancel. Half a bit off,
    // neighbouring symbols of opposite sign cancel within the window, so the true start scores
    // highest once the data has sign changes.
    for (size_t b = 0; b < probe; ++b) m += std::fabs(symbol(inPhase, start + b * period));
    if (m > bestMetric) {
      bestMetric = m;
      bestStart = start;
    }
  }
  int previous = 0;
  double sumI[2] = {0, 0}, sumQ[2] = {0, 0}, level = 0;
  for (size_t b = 0; b < bitCount; ++b) {
    const double start = bestStart + b * period;
    const double i = symbol(inPhase, start);
    const double q = symbol(quadrature, start);
    const int t = i > 0 ? 1 : 0;
    // XOR with the previous symbol makes the result independent of polarity: symbols 0 1 1 0 and
    // their inverse 1 0 0 1 both give 1 0 1. The first symbol has no predecessor, so bitCount
    // symbols yield one bit fewer.
    if (b > 0) d.bits.push_back(t ^ previous);
    previous = t;
    const int half = b < bitCount / 2 ? 0 : 1;
    sumI[half] += std::fabs(i);
    // Multiplying by the sign of i strips the data, so q adds up instead of averaging out. The
    // angle therefore lies within +-90 degrees, and a carrier in antiphase reads as 0.
    sumQ[half] += q * (i > 0 ? 1 : -1);
    level += std::fabs(i);
  }
  for (int h = 0; h < 2; ++h) d.carrierAngle[h] = std::atan2(sumQ[h], sumI[h]) * 180.0 / kPi;
  d.symbolLevel = bitCount ? level / static_cast<double>(bitCount) : 0;
  return d;
}

std::vector<ReceivedGroup> findGroups(const std::vector<int>& bits, int* checkErrors) {
  std::vector<ReceivedGroup> groups;
  *checkErrors = 0;
  auto word = [&](size_t at) {
    uint32_t w = 0;
    for (size_t i = 0; i < 26; ++i) w = (w << 1) | static_cast<uint32_t>(bits[at + i] & 1);
    return w;
  };
  // Synchronised when A, B, C or C' and D follow one another.
  size_t start = 0;
  bool found = false;
  // Slides bit by bit until four blocks in a row fit; a single match could be chance.
  for (; start + 104 <= bits.size(); ++start) {
    const uint16_t c = syndrome(word(start + 52));
    if (syndrome(word(start)) == kSyndromeA && syndrome(word(start + 26)) == kSyndromeB &&
        (c == kSyndromeC || c == kSyndromeCPrime) && syndrome(word(start + 78)) == kSyndromeD) {
      found = true;
      break;
    }
  }
  // The error count is 0 here too, so callers must also check that groups were found.
  if (!found) return groups;
  // Alignment is fixed from here on: a lost or extra bit shows up as errors in the later blocks.
  // An incomplete group at the end is dropped.
  for (size_t at = start; at + 104 <= bits.size(); at += 104) {
    ReceivedGroup g;
    const uint32_t w[4] = {word(at), word(at + 26), word(at + 52), word(at + 78)};
    const uint16_t s[4] = {syndrome(w[0]), syndrome(w[1]), syndrome(w[2]), syndrome(w[3])};
    g.cPrime = s[2] == kSyndromeCPrime;
    const bool ok[4] = {s[0] == kSyndromeA, s[1] == kSyndromeB,
                        s[2] == kSyndromeC || s[2] == kSyndromeCPrime, s[3] == kSyndromeD};
    g.ok = ok[0] && ok[1] && ok[2] && ok[3];
    for (int i = 0; i < 4; ++i) {
      // Drops the 10 check bits and keeps the 16 information bits, even for a block that failed.
      g.block[i] = static_cast<uint16_t>(w[i] >> 10);
      if (!ok[i]) ++*checkErrors;
    }
    groups.push_back(g);
  }
  return groups;
}

ProgrammeData interpret(const std::vector<ReceivedGroup>& groups) {
  ProgrammeData p;
  for (const ReceivedGroup& g : groups) {
    if (!g.ok) continue;
    const uint16_t b = g.block[1];
    // Example: 0x2540 is type 2, version 0 (2A), TP set, PTY 10, and its low five bits are 0.
    const int type = b >> 12, version = (b >> 11) & 1;
    p.pi = g.block[0];
    p.tp = (b >> 10) & 1;
    p.pty = (b >> 5) & 31;
    // 0A is 0, 0B is 1 and 2A is 4; the highest, 15B, is 31 and just fits counts.
    p.sequence.push_back(type * 2 + version);
    ++p.counts[type * 2 + version];
    const uint16_t c = g.block[2], d = g.block[3];
    if (type == 0) {
      const int seg = b & 3;
      p.ta = (b >> 4) & 1;
      p.music = (b >> 3) & 1;
      // The four DI bits arrive one per segment, highest first: segment 0 carries d3, segment 3
      // carries d0.
      const int diBit = 3 - seg;
      p.di = (p.di & ~(1 << diBit)) | (((b >> 2) & 1) << diBit);
      p.ps[seg * 2] = static_cast<char>(d >> 8);
      p.ps[seg * 2 + 1] = static_cast<char>(d & 0xFF);
      // In version B groups block 3 repeats the PI, which would be misread as frequency codes.
      if (version == 0) {
        for (int code : {c >> 8, c & 0xFF}) {
          // 224 + n announces n frequencies, so 226 means two; codes outside both ranges are
          // skipped.
          if (code >= 224 && code <= 249) {
            p.afCount = code - 224;
          } else if (code >= 1 && code <= 204) {
            bool seen = false;
            for (int a : p.af) seen |= a == code;
            if (!seen) p.af.push_back(code);
          }
        }
      }
    } else if (type == 1 && version == 0) {
      const int variant = (c >> 12) & 7;
      p.slowLabelling[variant] = c & 0xFFF;
      p.pin = d;
    } else if (type == 2) {
      const int seg = b & 15;
      const int flag = (b >> 4) & 1;
      // A flipped flag announces a new text, so the old one is wiped and no mix of two messages
      // remains. The initial -1 makes the first group take this path too.
      if (flag != p.rtFlag) p.rt = std::string(64, '?');
      p.rtFlag = flag;
      if (version == 0) {
        const int chars[4] = {c >> 8, c & 0xFF, d >> 8, d & 0xFF};
        for (int i = 0; i < 4; ++i) p.rt[seg * 4 + i] = static_cast<char>(chars[i]);
      } else {
        // 2B carries two characters per segment, so its 16 segments reach only the first 32
        // places.
        p.rt[seg * 2] = static_cast<char>(d >> 8);
        p.rt[seg * 2 + 1] = static_cast<char>(d & 0xFF);
      }
    } else if (type == 4 && version == 0) {
      // Fields straddle the blocks: the day takes 2 bits of block 2 and 15 of block 3, the hour 1
      // bit of block 3 and 4 of block 4. Hour 23 (10111) arrives as 1 and 7.
      p.mjd = ((b & 3) << 15) | (c >> 1);
      p.hour = ((c & 1) << 4) | (d >> 12);
      p.minute = (d >> 6) & 63;
      // Bit 5 is the sign and the low five bits the magnitude, not two's complement: 0x23 is -3,
      // or -1.5 h.
      p.offsetHalfHours = ((d >> 5) & 1 ? -1 : 1) * (d & 31);
    } else if (type == 10 && version == 0) {
      const int seg = b & 1;
      const int chars[4] = {c >> 8, c & 0xFF, d >> 8, d & 0xFF};
      for (int i = 0; i < 4; ++i) p.ptyn[seg * 4 + i] = static_cast<char>(chars[i]);
    }
  }
  return p;
}

}  // namespace quillon::rds_test
