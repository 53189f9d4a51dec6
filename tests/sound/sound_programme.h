// The sound tests' real programme and the measures they share, all in
// double precision outside the program: the recordings of Debian packages
// (make_programme.sh builds them at test time), laid end to end as a
// station plays them, and ffmpeg's ebur128 filter for loudness, loudness
// range and true peak.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sound_rows.h"

namespace quillon {

using Stereo = std::vector<float>;  // interleaved, 48 kHz unless said

// A home folder of a run's own under /tmp (a first start, whatever an
// earlier run saved), removed with what the program left in it when the
// run's scope ends: declared before the program, it outlives it.
class TemporaryHome {
 public:
  explicit TemporaryHome(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  const std::string& path() const { return path_; }  // empty: none was made

 private:
  std::string path_;
};

// ---- the recordings ----

// The pieces make_programme.sh writes (NAME.f32), read into memory; `error`
// says what failed (a missing package names itself there).
struct Recordings {
  std::map<std::string, Stereo> pieces;
  std::string error;
};

inline Recordings loadRecordings() {
  Recordings r;
  char dir[] = "/tmp/quillon-programme-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    r.error = "no temporary folder";
    return r;
  }
  const std::string log = std::string(dir) + "/log";
  const std::string command =
      std::string(QL_SOUND_PROGRAMME_SCRIPT) + " " + dir + " >" + log + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    r.error = "make_programme.sh failed:";
    if (FILE* f = std::fopen(log.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f)) r.error += std::string(" ") + line;
      std::fclose(f);
    }
  }
  for (const char* name :
       {"pop", "orchestral", "rock", "quiet", "ride", "speech", "voice", "bed"}) {
    const std::string path = std::string(dir) + "/" + name + ".f32";
    Stereo x;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      float buffer[8192];
      size_t n;
      while ((n = std::fread(buffer, sizeof(float), 8192, f)) > 0)
        x.insert(x.end(), buffer, buffer + n);
      std::fclose(f);
    }
    std::remove(path.c_str());
    if (x.empty() && r.error.empty()) r.error = std::string("no ") + name + ".f32";
    r.pieces[name] = std::move(x);
  }
  std::remove(log.c_str());
  rmdir(dir);
  return r;
}

// ---- a programme of segments ----

struct Segment {
  std::string name;
  size_t from, to;  // frames
  size_t length() const { return to - from; }
};

struct Programme {
  Stereo x;
  std::vector<Segment> segments;
  double rate = 48000.0;
  const Segment* find(const std::string& name) const {
    for (const Segment& s : segments)
      if (s.name == name) return &s;
    return nullptr;
  }
  // Appends x (whole) as a segment called `name`.
  void add(const std::string& name, const Stereo& piece) {
    const size_t from = x.size() / 2;
    x.insert(x.end(), piece.begin(), piece.end());
    segments.push_back({name, from, x.size() / 2});
  }
  void silence(double seconds) { x.resize(x.size() + 2 * static_cast<size_t>(seconds * rate)); }
};

// `seconds` of a piece from `start` seconds on.
inline Stereo cut(const Stereo& piece, double start, double seconds, double rate = 48000.0) {
  const size_t a = std::min(piece.size(), 2 * static_cast<size_t>(start * rate));
  const size_t b = std::min(piece.size(), a + 2 * static_cast<size_t>(seconds * rate));
  return Stereo(piece.begin() + static_cast<long>(a), piece.begin() + static_cast<long>(b));
}

// The real programme as a station plays it, piece after piece without a
// gap, `seconds` long (60 .. 150 s): electronic pop, an orchestral piece and
// a rock song (together "the loud music"), a quiet orchestral piece 19.5 dB
// under them, recorded speech, and speech over a music bed.
inline void addRealProgramme(Programme& p, const Recordings& r, double seconds) {
  const double k = std::clamp(seconds, 60.0, 150.0) / 150.0;
  Stereo voice = cut(r.pieces.at("voice"), 0.0, 14.0 * k);
  const Stereo bed = cut(r.pieces.at("bed"), 0.0, 14.0 * k);
  for (size_t i = 0; i < std::min(voice.size(), bed.size()); ++i) voice[i] += bed[i];
  p.add("pop", cut(r.pieces.at("pop"), 0.0, 28.0 * k));
  p.add("orchestral", cut(r.pieces.at("orchestral"), 0.0, 25.0 * k));
  p.add("rock", cut(r.pieces.at("rock"), 0.0, 18.0 * k));
  p.add("quiet", cut(r.pieces.at("quiet"), 0.0, 40.0 * k));
  p.add("speech", cut(r.pieces.at("speech"), 0.0, 25.0 * k));
  p.add("speech over music", voice);
}

// The names of the loud music's segments and of the whole real programme.
inline const std::vector<std::string>& loudMusic() {
  static const std::vector<std::string> names{"pop", "orchestral", "rock"};
  return names;
}
inline const std::vector<std::string>& realProgramme() {
  static const std::vector<std::string> names{"pop",   "orchestral", "rock",
                                              "quiet", "speech",     "speech over music"};
  return names;
}

// ---- measures ----

// The frames of several segments (each shifted by `delay`) joined; from
// `fromShare` of each on. `factor` takes the segments' frames to x's rate
// (4 for a 192 kHz output of the 48 kHz programme).
inline Stereo joined(const Stereo& x, const Programme& p, const std::vector<std::string>& names,
                     size_t delay, double fromShare = 0.0, size_t factor = 1) {
  Stereo y;
  for (const std::string& n : names) {
    const Segment& s = *p.find(n);
    const size_t a = factor * (s.from + static_cast<size_t>(fromShare * s.length())) + delay;
    const size_t b = std::min(factor * s.to + delay, x.size() / 2);
    if (a < b)
      y.insert(y.end(), x.begin() + 2 * static_cast<long>(a), x.begin() + 2 * static_cast<long>(b));
  }
  return y;
}

struct Loudness {
  double integrated = NAN, range = NAN, truePeak = NAN;
};

inline bool writeWav(const std::string& path, const float* x, size_t frames, int32_t rate) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t bytes = static_cast<uint32_t>(frames * 2 * sizeof(float));
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16), u16(3), u16(2), u32(static_cast<uint32_t>(rate)), u32(static_cast<uint32_t>(rate) * 8),
      u16(8), u16(32);
  std::fwrite("data", 1, 4, f), u32(bytes);
  std::fwrite(x, sizeof(float), 2 * frames, f);
  return std::fclose(f) == 0;
}

// Integrated loudness, loudness range and true peak of interleaved stereo,
// read by ffmpeg's ebur128 filter.
inline Loudness measureLoudness(const Stereo& x, int32_t rate = 48000) {
  Loudness m;
  if (x.size() < 2) return m;
  char path[] = "/tmp/quillon-sound-XXXXXX.wav";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return m;
  close(fd);
  if (writeWav(path, x.data(), x.size() / 2, rate)) {
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -nostats -i ") + path +
                                " -af ebur128=peak=true -f null - 2>&1";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[512];
      bool summary = false;
      while (std::fgets(line, sizeof line, p)) {
        if (std::strstr(line, "Summary:")) summary = true;
        if (!summary) continue;
        double v;
        if (std::sscanf(line, " I: %lf LUFS", &v) == 1) m.integrated = v;
        if (std::sscanf(line, " LRA: %lf LU", &v) == 1) m.range = v;
        if (std::sscanf(line, " Peak: %lf dBFS", &v) == 1) m.truePeak = v;
      }
      pclose(p);
    }
  }
  std::remove(path);
  return m;
}

// Crest factor: sample peak over RMS (both channels) of each 1 s window,
// dB; the median of the windows.
inline double medianCrestDb(const Stereo& x, double rate) {
  const size_t w = static_cast<size_t>(rate);
  std::vector<double> crest;
  for (size_t a = 0; (a + w) * 2 <= x.size(); a += w) {
    double e = 0.0, peak = 0.0;
    for (size_t i = 2 * a; i < 2 * (a + w); ++i) {
      e += double(x[i]) * x[i];
      peak = std::max(peak, std::fabs(double(x[i])));
    }
    if (e > 0.0) crest.push_back(20.0 * std::log10(peak / std::sqrt(e / (2.0 * w))));
  }
  if (crest.empty()) return NAN;
  std::sort(crest.begin(), crest.end());
  return crest[crest.size() / 2];
}

// RMS of both channels over 400 ms windows every 100 ms, dB.
inline std::vector<double> windowLevels(const Stereo& x, size_t from, size_t to, double rate) {
  const size_t w = static_cast<size_t>(0.4 * rate), hop = static_cast<size_t>(0.1 * rate);
  std::vector<double> levels;
  to = std::min(to, x.size() / 2);
  for (size_t a = from; a + w <= to; a += hop) {
    double e = 0.0;
    for (size_t i = a; i < a + w; ++i)
      e += double(x[2 * i]) * x[2 * i] + double(x[2 * i + 1]) * x[2 * i + 1];
    levels.push_back(10.0 * std::log10(e / (2.0 * w) + 1e-30));
  }
  return levels;
}

// ---- generated programme and tones (48 kHz) ----

inline constexpr double kProgrammeRate = 48000.0;

inline Stereo scaled(const Stereo& x, double gain) {
  Stereo y(x);
  for (float& v : y) v = static_cast<float>(v * gain);
  return y;
}

// Pink-ish noise (white noise through three one-pole sections), `db` dBFS
// RMS in each channel, the channels independent.
inline Stereo pinkNoise(double seconds, double db) {
  Stereo x(2 * static_cast<size_t>(seconds * kProgrammeRate));
  uint32_t state = 1234567u;
  double s[2][3] = {};
  for (size_t i = 0; i < x.size(); ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    const double w = static_cast<double>(state) / 4294967296.0 - 0.5;
    double* b = s[i % 2];
    b[0] = 0.99765 * b[0] + w * 0.0990460;
    b[1] = 0.96300 * b[1] + w * 0.2965164;
    b[2] = 0.57000 * b[2] + w * 1.0526913;
    x[i] = static_cast<float>(b[0] + b[1] + b[2] + w * 0.1848);
  }
  double e = 0.0;
  for (float v : x) e += double(v) * v;
  return scaled(x, std::pow(10.0, db / 20.0) / std::sqrt(e / x.size()));
}

// A sine (or a sum of two) in both channels; `peakDb` its peak, dBFS.
inline Stereo tones(double seconds, double hz, double peakDb, double hz2 = 0.0,
                    double ratio = 0.0) {
  Stereo x(2 * static_cast<size_t>(seconds * kProgrammeRate));
  const double a = std::pow(10.0, peakDb / 20.0) / (1.0 + ratio);
  for (size_t i = 0; i < x.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kProgrammeRate;
    const double v = a * (std::sin(2.0 * M_PI * hz * t) + ratio * std::sin(2.0 * M_PI * hz2 * t));
    x[2 * i] = x[2 * i + 1] = static_cast<float>(v);
  }
  return x;
}

struct ToneCase {
  const char* name;
  double hz, peakDb, seconds;
};
// Each tone is read over its last second (the level stages settle on it in
// the seconds before); the tones at -10 dBFS of 1 kHz and 100 Hz last
// longer for the gain modulation read on them.
// In steps of level, so the level stages ride each level once.
inline const ToneCase kTones[] = {
    {"1 kHz -20 dBFS", 1000.0, -20.0, 3.0}, {"6 kHz -20 dBFS", 6000.0, -20.0, 2.0},
    {"100 Hz -20 dBFS", 100.0, -20.0, 2.0}, {"1 kHz -10 dBFS", 1000.0, -10.0, 4.0},
    {"6 kHz -10 dBFS", 6000.0, -10.0, 2.0}, {"100 Hz -10 dBFS", 100.0, -10.0, 4.0},
    {"1 kHz 0 dBFS", 1000.0, 0.0, 2.0},     {"6 kHz 0 dBFS", 6000.0, 0.0, 2.0},
    {"100 Hz 0 dBFS", 100.0, 0.0, 2.0},
};

// ---- distortion and the gain's swing, double precision ----

// THD+N of a steady sine of `hz` in both channels of x[from, to): in each
// 100 ms block (a whole number of periods of every tone used) the sine,
// with an amplitude that may move in a straight line, and DC fitted by
// least squares; the residual against the fitted sine, RMS. The slow ride
// of a level stage stays out of it; a gain that moves faster (a flutter)
// counts, as a listener hears it.
inline double thdPlusNoise(const Stereo& x, size_t from, size_t to, double hz) {
  const size_t block = static_cast<size_t>(0.1 * kProgrammeRate);
  double residual = 0.0, signal = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (size_t a = from; a + block <= to; a += block) {
      // Normal equations of the five basis functions.
      double m[5][6] = {};
      auto basis = [&](size_t i, double* f) {
        const double t = static_cast<double>(i - a) / kProgrammeRate, w = 2.0 * M_PI * hz * t;
        const double u = t / 0.1 - 0.5;
        f[0] = std::sin(w), f[1] = std::cos(w), f[2] = u * f[0], f[3] = u * f[1], f[4] = 1.0;
      };
      for (size_t i = a; i < a + block; ++i) {
        double f[5];
        basis(i, f);
        for (int r = 0; r < 5; ++r) {
          for (int k = 0; k < 5; ++k) m[r][k] += f[r] * f[k];
          m[r][5] += f[r] * x[2 * i + c];
        }
      }
      for (int r = 0; r < 5; ++r) {  // Gauss-Jordan
        int pivot = r;
        for (int k = r + 1; k < 5; ++k)
          if (std::fabs(m[k][r]) > std::fabs(m[pivot][r])) pivot = k;
        std::swap(m[r], m[pivot]);
        for (int k = 0; k < 5; ++k) {
          if (k == r) continue;
          const double q = m[k][r] / m[r][r];
          for (int j = r; j < 6; ++j) m[k][j] -= q * m[r][j];
        }
      }
      double coef[5];
      for (int r = 0; r < 5; ++r) coef[r] = m[r][5] / m[r][r];
      for (size_t i = a; i < a + block; ++i) {
        double f[5];
        basis(i, f);
        const double fit = coef[0] * f[0] + coef[1] * f[1] + coef[2] * f[2] + coef[3] * f[3];
        const double r = x[2 * i + c] - coef[4] - fit;
        residual += r * r, signal += fit * fit;
      }
    }
  }
  return 100.0 * std::sqrt(residual / (signal + 1e-300));
}

// Amplitude of `hz` in channel c of x[from, to) (whole cycles).
inline double amplitudeOf(const Stereo& x, int c, size_t from, size_t to, double hz) {
  double s = 0, co = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2.0 * M_PI * hz * static_cast<double>(i - from) / kProgrammeRate;
    s += x[2 * i + c] * std::sin(w), co += x[2 * i + c] * std::cos(w);
  }
  return 2.0 * std::hypot(s, co) / static_cast<double>(to - from);
}

// SMPTE intermodulation of 60 Hz and 7 kHz: the sidebands 7 kHz +- n 60 Hz
// (n = 1 .. 4) against the 7 kHz tone, per cent, over one second.
inline double smpteImd(const Stereo& x, size_t from) {
  const size_t to = from + static_cast<size_t>(kProgrammeRate);
  double side = 0.0, carrier = 0.0;
  for (int c = 0; c < 2; ++c) {
    carrier += std::pow(amplitudeOf(x, c, from, to, 7000.0), 2);
    for (int n = 1; n <= 4; ++n) {
      side += std::pow(amplitudeOf(x, c, from, to, 7000.0 - 60.0 * n), 2);
      side += std::pow(amplitudeOf(x, c, from, to, 7000.0 + 60.0 * n), 2);
    }
  }
  return 100.0 * std::sqrt(side / (carrier + 1e-300));
}

// The momentary gain (400 ms levels every 100 ms, output less input) over
// the windows whose input is above -50 dBFS, split as a listener hears it:
// its standard deviation whole, and that of the part faster than 3 s (the
// gain less its centred 3 s mean, whose first null lies at a 3 s period),
// the pumping; the slower ride is the phrasing the loudness range reads.
struct GainSwing {
  double whole = 0.0, fast = 0.0;
};
inline GainSwing gainSwingDb(const Stereo& in, const Stereo& out, size_t from, size_t to,
                             size_t delay) {
  const std::vector<double> a = windowLevels(in, from, to, kProgrammeRate);
  const std::vector<double> b = windowLevels(out, from + delay, to + delay, kProgrammeRate);
  const size_t n = std::min(a.size(), b.size());
  auto spread = [](const std::vector<double>& v) {
    double s = 0, ss = 0;
    for (double x : v) s += x, ss += x * x;
    const double k = static_cast<double>(v.size());
    return v.size() > 1 ? std::sqrt(std::max(0.0, ss / k - (s / k) * (s / k))) : 0.0;
  };
  std::vector<double> gain;
  std::vector<bool> heard(n);
  for (size_t i = 0; i < n; ++i) {
    heard[i] = a[i] >= -50.0;
    if (heard[i]) gain.push_back(b[i] - a[i]);
  }
  constexpr size_t kHalf = 15;  // 1.5 s either side, in 100 ms steps
  std::vector<double> fast;
  for (size_t i = kHalf; i + kHalf < n; ++i) {
    if (!heard[i]) continue;
    double sum = 0.0;
    int count = 0;
    for (size_t k = i - kHalf; k <= i + kHalf; ++k)
      if (heard[k]) sum += b[k] - a[k], ++count;
    fast.push_back(b[i] - a[i] - sum / count);
  }
  return {spread(gain), spread(fast)};
}

// The steady tones in steps of level, then the SMPTE IMD pair (60 Hz and
// 7 kHz, 4:1), each a segment of its own.
inline void addTones(Programme& p) {
  for (const ToneCase& t : kTones) p.add(t.name, tones(t.seconds, t.hz, t.peakDb));
  p.add("SMPTE IMD", tones(2.5, 60.0, -6.0, 7000.0, 0.25));
}

// The quiet piece again, and the room noise after it: the level stages
// have lifted the piece, and the noise is not to keep that lift.
inline void addQuietThenNoise(Programme& p, const Recordings& r) {
  const double k = std::clamp(programmeSeconds(), 60.0, 150.0) / 150.0;
  p.add("quiet again", cut(r.pieces.at("quiet"), 0.0, 40.0 * k));
  p.add("noise after the quiet piece", pinkNoise(8.0, -60.0));
}

// ---- the rows of level and dynamics ----
//
// Each reads the programme p against `out`, the same programme as it came
// out `delay` frames later at 48 kHz: the file run's output, or what a
// receiver gives from the composite.

// The quiet piece's own loudness range, and both voices against the loud
// music (their second halves: the level stages have ridden to them by
// then).
inline void rangeAndVoiceRows(const Programme& p, const Stereo& out, size_t delay,
                              std::vector<Row>& rows) {
  auto output = [&](const std::vector<std::string>& names, double share = 0.0) {
    return joined(out, p, names, delay, share);
  };
  const double loud = measureLoudness(output(loudMusic())).integrated;
  rows.push_back(atLeast("LRA inside the quiet piece (LU; in " +
                             fixed(measureLoudness(joined(p.x, p, {"quiet"}, 0)).range) + ")",
                         measureLoudness(output({"quiet"})).range, 2.0));
  for (const char* voice : {"speech", "speech over music"})
    rows.push_back(between(std::string(voice) + ", second half, against the loud music (dB)",
                           measureLoudness(output({voice}, 0.5)).integrated - loud, -2.0, 2.0));
}

// The quiet piece's second half against the loud music, and inside each
// piece (its second half) the gain's swing faster than 3 s at most 1 dB
// (pumping) and the piece's own loudness range at least half kept
// (phrasing); the slower ride is free. `figures` gets each piece's swing
// and ranges.
inline void quietAndSwingRows(const Programme& p, const Stereo& out, size_t delay,
                              std::vector<Row>& rows, std::vector<std::string>& figures) {
  auto in = [&](const std::vector<std::string>& names) { return joined(p.x, p, names, 0); };
  auto output = [&](const std::vector<std::string>& names, double share = 0.0) {
    return joined(out, p, names, delay, share);
  };
  rows.push_back(between("quiet piece, second half, against the loud music (dB)",
                         measureLoudness(output({"quiet"}, 0.5)).integrated -
                             measureLoudness(output(loudMusic())).integrated,
                         -4.0, 1.0));
  double pumping = 0.0, kept = 99.0;
  std::string pumped, flattened;
  for (const char* n : {"pop", "orchestral", "rock", "quiet"}) {
    const Segment& s = *p.find(n);
    const GainSwing g = gainSwingDb(p.x, out, s.from + s.length() / 2, s.to, delay);
    const double rangeIn = measureLoudness(in({n})).range,
                 rangeOut = measureLoudness(output({n})).range;
    figures.push_back(std::string(n) + ": gain swing, second half " + fixed(g.whole, 2) +
                      " dB, faster than 3 s " + fixed(g.fast, 2) + " dB; LRA in " + fixed(rangeIn) +
                      " out " + fixed(rangeOut) + " LU");
    if (g.fast > pumping) pumping = g.fast, pumped = n;
    if (rangeIn > 0.0 && rangeOut / rangeIn < kept) kept = rangeOut / rangeIn, flattened = n;
  }
  rows.push_back(
      atMost("gain swing inside a piece faster than 3 s, std (dB; " + pumped + ")", pumping, 1.0));
  rows.push_back(
      atLeast("loudness range kept inside a piece, out / in (" + flattened + ")", kept, 0.5));
}

// The noise after the programme and after the quiet piece: its highest
// 400 ms level from its second second on, against the input's. The level
// stages lifted the quiet piece; the room noise after it is not to keep
// that lift. A gated preset holds its gain closer (`most` 6 dB, else 12).
inline void noiseRows(const Programme& p, const Stereo& out, size_t delay, double most,
                      std::vector<Row>& rows) {
  for (const char* noise : {"noise", "noise after the quiet piece"}) {
    const Segment& s = *p.find(noise);
    const size_t second = static_cast<size_t>(kProgrammeRate);
    const std::vector<double> a = windowLevels(p.x, s.from + second, s.to, kProgrammeRate);
    const std::vector<double> b =
        windowLevels(out, s.from + second + delay, s.to + delay, kProgrammeRate);
    double rise = -99.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) rise = std::max(rise, b[i] - a[i]);
    rows.push_back(atMost("noise of -60 dBFS after the " +
                              std::string(s.name == "noise" ? "programme" : "quiet piece") +
                              ": rise (dB)",
                          rise, most));
  }
}

// Distortion of the steady tones, read over a second that ends 0.1 s
// before the tone does: in the last few milliseconds the stages that look
// ahead (the AGC's frame, the limiters) already lower the gain for the
// next, louder tone, which is not distortion of this one (with the AGC's
// highs band riding 12 dB over its bass band, that dip alone took a 100 Hz
// tone's reading from 0.75 to 1.56 %). SMPTE IMD over the pair's last
// second.
inline void distortionRows(const Programme& p, const Stereo& out, size_t delay,
                           std::vector<Row>& rows) {
  const size_t second = static_cast<size_t>(kProgrammeRate);
  for (const ToneCase& t : kTones) {
    const Segment& s = *p.find(t.name);
    const size_t from = s.to - static_cast<size_t>(1.1 * kProgrammeRate) + delay;
    rows.push_back(atMost(std::string("THD+N ") + t.name + " (%)",
                          thdPlusNoise(out, from, from + second, t.hz), t.hz < 200.0 ? 1.0 : 0.5,
                          2));
  }
  const Segment& s = *p.find("SMPTE IMD");
  rows.push_back(atMost("SMPTE IMD 60 Hz + 7 kHz 4:1, -6 dBFS (%)",
                        smpteImd(out, s.to - second + delay), 1.0, 2));
}

}  // namespace quillon
