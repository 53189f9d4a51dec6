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

}  // namespace quillon
