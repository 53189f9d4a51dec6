// Each built-in preset doing its job through the whole program: the
// program starts as a first start (the built-in presets of a fresh
// installation), the preset is loaded over it, and a plug-in host feeds
// generated programme and takes the Normal output. Loudness, loudness range
// and true peak are read by ffmpeg's ebur128 filter; levels, band energies
// and stereo figures are computed here in double precision. One processed
// run per preset serves every row that reads it.
//
//   QL_SOUND_SECONDS=60   programme length of the music-like programme
//                         (default 20); the other programmes scale with it
//   QL_SOUND_EXTRA=FILE   a settings file applied over each preset (tuning)
//   QL_SOUND_KEEP=DIR     keeps each preset's input and output there as raw
//                         interleaved float (NAME.in.f32, NAME.out.f32), so
//                         two runs can be compared sample by sample
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "sound_rows.h"
#include "support/music_programme.h"

namespace quillon {

namespace {

constexpr double kRate = PluginHost::kRate;

using Stereo = std::vector<float>;  // interleaved

Stereo scaled(const Stereo& x, double gain) {
  Stereo y(x);
  for (float& v : y) v = static_cast<float>(v * gain);
  return y;
}

// A second-order section (RBJ cookbook), run in double precision.
struct Biquad {
  double b0, b1, b2, a1, a2;
  static Biquad lowpass(double f, double q = M_SQRT1_2) {
    const double w = 2.0 * M_PI * f / kRate, c = std::cos(w), a = std::sin(w) / (2.0 * q);
    return norm((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a);
  }
  static Biquad highpass(double f, double q = M_SQRT1_2) {
    const double w = 2.0 * M_PI * f / kRate, c = std::cos(w), a = std::sin(w) / (2.0 * q);
    return norm((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a);
  }
  static Biquad lowShelf(double f, double db) {
    const double A = std::pow(10.0, db / 40.0), w = 2.0 * M_PI * f / kRate;
    const double c = std::cos(w), a = std::sin(w) / 2.0 * M_SQRT2, s = 2.0 * std::sqrt(A) * a;
    return norm(A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c),
                A * ((A + 1) - (A - 1) * c - s), (A + 1) + (A - 1) * c + s,
                -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s);
  }
  static Biquad norm(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  }
  // Filters channel `c` of `x` (interleaved stereo) into a mono signal.
  std::vector<double> run(const Stereo& x, int c, size_t from, size_t to) const {
    std::vector<double> y;
    y.reserve(to - from);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = from; i < to; ++i) {
      const double v = x[2 * i + c];
      const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = out;
      y.push_back(out);
    }
    return y;
  }
  Stereo apply(const Stereo& x) const {
    Stereo y(x.size());
    for (int c = 0; c < 2; ++c) {
      const std::vector<double> f = run(x, c, 0, x.size() / 2);
      for (size_t i = 0; i < f.size(); ++i) y[2 * i + c] = static_cast<float>(f[i]);
    }
    return y;
  }
};

double energyDb(const std::vector<double>& x) {
  double e = 0.0;
  for (double v : x) e += v * v;
  return 10.0 * std::log10(e / static_cast<double>(std::max<size_t>(x.size(), 1)) + 1e-30);
}

// Low (below 200 Hz) minus high (above 3 kHz) band energy of both channels,
// dB: the tonal balance a processor's band compression evens out.
double lowToHighDb(const Stereo& x, size_t from, size_t to) {
  const Biquad lo = Biquad::lowpass(200.0), hi = Biquad::highpass(3000.0);
  double low = 0.0, high = 0.0;
  for (int c = 0; c < 2; ++c) {
    low += std::pow(10.0, energyDb(lo.run(x, c, from, to)) / 10.0);
    high += std::pow(10.0, energyDb(hi.run(x, c, from, to)) / 10.0);
  }
  return 10.0 * std::log10(low / high);
}

struct StereoFigures {
  double correlation, sideToMidDb;
};
StereoFigures stereoOf(const Stereo& x, size_t from, size_t to) {
  double ll = 0, rr = 0, lr = 0, mm = 0, ss = 0;
  for (size_t i = from; i < to; ++i) {
    const double l = x[2 * i], r = x[2 * i + 1], m = 0.5 * (l + r), s = 0.5 * (l - r);
    ll += l * l, rr += r * r, lr += l * r, mm += m * m, ss += s * s;
  }
  return {lr / std::sqrt(ll * rr + 1e-300), 10.0 * std::log10((ss + 1e-300) / (mm + 1e-300))};
}

// RMS of both channels over 400 ms windows, dB.
std::vector<double> windowLevels(const Stereo& x, size_t from, size_t to) {
  const size_t w = static_cast<size_t>(0.4 * kRate);
  std::vector<double> levels;
  for (size_t a = from; a + w <= to; a += w / 4) {
    double e = 0.0;
    for (size_t i = a; i < a + w; ++i)
      e += double(x[2 * i]) * x[2 * i] + double(x[2 * i + 1]) * x[2 * i + 1];
    levels.push_back(10.0 * std::log10(e / (2.0 * w) + 1e-30));
  }
  return levels;
}

// ---- ffmpeg's ebur128 filter ----

struct Loudness {
  double integrated = NAN, range = NAN, truePeak = NAN;
};

bool writeWav(const std::string& path, const Stereo& x, size_t from, size_t to) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t bytes = static_cast<uint32_t>((to - from) * 2 * sizeof(float));
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16), u16(3), u16(2), u32(48000), u32(48000 * 8), u16(8), u16(32);
  std::fwrite("data", 1, 4, f), u32(bytes);
  std::fwrite(&x[2 * from], sizeof(float), 2 * (to - from), f);
  return std::fclose(f) == 0;
}

Loudness measure(const Stereo& x, size_t from, size_t to) {
  Loudness m;
  char path[] = "/tmp/quillon-sound-XXXXXX.wav";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return m;
  close(fd);
  if (writeWav(path, x, from, to)) {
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

// ---- the programmes ----

// Speech from espeak-ng at 48 kHz stereo (both channels), repeated to
// `seconds`; empty when espeak-ng or ffmpeg is missing.
Stereo speech(double seconds) {
  char path[] = "/tmp/quillon-speech-XXXXXX.raw";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  const std::string command =
      std::string(
          "espeak-ng -s 165 --stdout 'Good morning. This is the news at seven. The "
          "weather today stays dry with sunny spells, and the traffic on the ring road is "
          "moving well. Now the sport: the home side won two nil last night.' 2>/dev/null "
          "| ffmpeg -nostdin -hide_banner -loglevel error -y -i - -ar 48000 -ac 2 -f f32le ") +
      path + " 2>/dev/null";
  Stereo x;
  if (std::system(command.c_str()) == 0) {
    if (FILE* f = std::fopen(path, "rb")) {
      float buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
        x.insert(x.end(), buffer, buffer + n);
      std::fclose(f);
    }
  }
  std::remove(path);
  if (x.empty()) return x;
  // To about -20 dBFS RMS, then repeated.
  double e = 0.0;
  for (float v : x) e += double(v) * v;
  x = scaled(x, 0.1 / std::sqrt(e / x.size()));
  Stereo y;
  const size_t want = 2 * static_cast<size_t>(seconds * kRate);
  while (y.size() < want)
    y.insert(y.end(), x.begin(), x.begin() + std::min(x.size(), want - y.size()));
  return y;
}

// The music programme at its level for `settle` seconds, 20 dB down for
// `low` seconds, then back for `high` seconds.
struct Steps {
  double settle, low, high;
};
Stereo levelSteps(const Steps& t) {
  Stereo x = musicProgramme(static_cast<int64_t>((t.settle + t.low + t.high) * kRate));
  const size_t a = static_cast<size_t>(t.settle * kRate),
               b = static_cast<size_t>((t.settle + t.low) * kRate);
  for (size_t i = a; i < b; ++i) x[2 * i] *= 0.1f, x[2 * i + 1] *= 0.1f;
  return x;
}

Stereo leftTone(double seconds) {
  Stereo x(2 * static_cast<size_t>(seconds * kRate), 0.0f);
  for (size_t i = 0; i < x.size() / 2; ++i)
    x[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
  return x;
}

// ---- one preset through the program ----

struct Segment {
  const char* name;
  size_t from, to;  // frames of the programme
};

struct PresetRun {
  Stereo in, out;
  std::vector<Segment> segments;
  Steps steps{};
  std::string error;
  const Segment* find(const char* name) const {
    for (const Segment& s : segments)
      if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
  }
};

// Every programme back to back, with 1 s of silence between them. The
// music-like programme lasts `QL_SOUND_SECONDS`; the level steps hold each
// level long enough for the slowest recovery the targets allow (10 s).
PresetRun runPreset(const char* presetFile, int32_t scope) {
  PresetRun run;
  const double s = programmeSeconds();
  run.steps = {std::max(8.0, s / 3), std::max(12.0, s / 3), std::max(4.0, s / 3)};
  const Stereo gap(2 * static_cast<size_t>(kRate), 0.0f);
  auto add = [&](const char* name, const Stereo& x) {
    if (x.empty()) return;
    run.in.insert(run.in.end(), gap.begin(), gap.end());
    const size_t from = run.in.size() / 2;
    run.in.insert(run.in.end(), x.begin(), x.end());
    run.segments.push_back({name, from, run.in.size() / 2});
  };
  // The tonal variants follow each other: the bands move from one tilt to
  // the opposite one over some seconds, so each lasts at least 10 s and is
  // read in its second half.
  const int64_t variant = static_cast<int64_t>(std::max(10.0, s / 4) * kRate);
  // A lead-in the rows do not read: the outputs fade in over the first
  // second and the level stages settle from their start.
  add("lead-in", musicProgramme(static_cast<int64_t>(8 * kRate)));
  add("music", musicInPassages(static_cast<int64_t>(s * kRate)));
  add("steps", levelSteps(run.steps));
  add("bass", Biquad::lowShelf(250.0, 10.0).apply(musicProgramme(variant)));
  add("thin", Biquad::lowShelf(250.0, -10.0).apply(musicProgramme(variant)));
  add("speech", speech(s / 4));
  add("tone", leftTone(2.0));
  for (int k = 0; k < 2; ++k) run.in.insert(run.in.end(), gap.begin(), gap.end());

  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  if (!program.start(true)) {
    run.error = "the program did not start";
    return run;
  }
  if (std::strncmp(presetFile, "00121_", 6) != 0 &&
      !loadSettings(*program.model(), true, presetFile, scope, false, -1)) {
    run.error = std::string("preset ") + presetFile + " did not load";
  }
  // Tuning: a settings file applied over the preset.
  if (const char* extra = std::getenv("QL_SOUND_EXTRA"))
    loadSettings(*program.model(), false, extra, ID_SAVE_AUDIOFM, false, -1);
  program.model()->updateModel(program.runtime()->session, 0);
  PluginHost host;
  if (run.error.empty() && !host.connect(program, kNormalOutput)) run.error = host.error;
  host.taken.reserve(run.in.size());
  if (run.error.empty() && !host.exchange(run.in, 40.0 * run.in.size() / 2 / kRate))
    run.error = "the instance did not keep up: " + host.error;
  program.stop();
  programBuiltInPresets = nullptr;
  run.out = std::move(host.taken);
  return run;
}

// The delay of the output against the input, frames: the lag of the
// largest cross-correlation of the music segment's first seconds.
size_t delayOf(const PresetRun& run) {
  const Segment& m = *run.find("music");
  const size_t from = m.from + static_cast<size_t>(2 * kRate), n = static_cast<size_t>(kRate);
  double best = -1.0;
  size_t lag = 0;
  for (size_t d = 0; d < static_cast<size_t>(0.5 * kRate); d += 1) {
    if (2 * (from + d + n) > run.out.size()) break;
    double c = 0.0;
    for (size_t i = from; i < from + n; i += 4) c += double(run.in[2 * i]) * run.out[2 * (i + d)];
    if (c > best) best = c, lag = d;
  }
  return lag;
}

// ---- the targets ----

struct PresetPlan {
  const char* file;
  const char* name;
  enum Kind { Fm, Streaming, Transparent } kind;
  // The scope it is loaded with (its index.tsv scope): the streaming preset
  // holds the R128 limiter of the output signal pages as well.
  int32_t scope = ID_SAVE_AUDIO;
};

const PresetPlan kPresets[] = {
    {"00121_Quillon_-_Factory_audio_defaults.qls", "Factory audio defaults", PresetPlan::Fm},
    {"00130_Quillon_-_FM_-_Loud.qls", "FM - Loud", PresetPlan::Fm},
    {"00140_Quillon_-_Streaming_-_Music.qls", "Streaming - Music", PresetPlan::Streaming,
     ID_SAVE_AUDIOFM},
    {"09110_Quillon_-_Speech_and_talk.qls", "Speech and talk", PresetPlan::Fm},
    {"00150_Quillon_-_Transparent.qls", "Transparent", PresetPlan::Transparent},
};

// The clipper's and final limiter's ceiling (0.98 of full scale).
constexpr double kCeilingDb = -0.175478;

std::vector<Row> measureRows(const PresetPlan& plan, const PresetRun& run) {
  std::vector<Row> rows;
  const size_t delay = delayOf(run);
  auto out = [&](const Segment& s, size_t from, size_t to) {
    return std::pair<size_t, size_t>{s.from + from + delay, s.from + to + delay};
  };
  const Segment& music = *run.find("music");
  const size_t len = music.to - music.from;
  // The loudness range of the music programme.
  const Loudness in = measure(run.in, music.from, music.to);
  const auto [oa, ob] = out(music, 0, len);
  const Loudness o = measure(run.out, oa, ob);
  if (plan.kind == PresetPlan::Transparent) {
    rows.push_back({"music LRA change (LU)", o.range - in.range, "within 0.5",
                    std::fabs(o.range - in.range) <= 0.5});
  } else {
    const double limit = plan.kind == PresetPlan::Streaming ? 8.0 : 6.0;
    rows.push_back({"music LRA in " + std::to_string(in.range).substr(0, 4) + " -> out (LU)",
                    o.range, "<= " + std::to_string(int(limit)), o.range <= limit});
  }
  // Peaks of the output after the lead-in.
  double peak = 0.0;
  for (size_t i = 2 * (music.from + delay); i < run.out.size(); ++i)
    peak = std::max(peak, std::fabs(double(run.out[i])));
  const double peakDb = 20.0 * std::log10(peak + 1e-30);
  if (plan.kind == PresetPlan::Streaming) {
    rows.push_back(
        {"integrated (LUFS)", o.integrated, "-16 +-1", std::fabs(o.integrated + 16.0) <= 1.0});
    rows.push_back({"true peak (dBTP)", o.truePeak, "<= -1", o.truePeak <= -1.0});
  } else {
    rows.push_back({"sample peak (dBFS)", peakDb, "<= ceiling -0.18", peakDb <= kCeilingDb + 0.01});
  }
  // Level steps: 20 dB down, then back. The settled level is the output's
  // over the last 3 s before the step down; each recovery counts from its
  // step until a 400 ms level is back within 3 dB of it.
  if (plan.kind != PresetPlan::Transparent) {
    const Segment& st = *run.find("steps");
    const auto [sa, sb] = out(st, 0, st.to - st.from);
    const std::vector<double> lv = windowLevels(run.out, sa, sb);
    constexpr double kHop = 0.1;  // s between windows
    const size_t down = static_cast<size_t>(run.steps.settle / kHop);
    const size_t up = static_cast<size_t>((run.steps.settle + run.steps.low) / kHop);
    double settled = 0.0;
    for (size_t i = down - 30; i < down - 4; ++i) settled += lv[i] / 26.0;
    auto recovery = [&](size_t from, size_t to) {
      for (size_t i = from; i < std::min(to, lv.size()); ++i)
        if (std::fabs(lv[i] - settled) <= 3.0) return double(i - from) * kHop;
      return 99.0;
    };
    const double afterDown = recovery(down, up);
    rows.push_back(
        {"20 dB step down: back within 3 dB (s)", afterDown, "<= 10", afterDown <= 10.0});
    const double afterUp = recovery(up, lv.size());
    rows.push_back({"20 dB step up: back within 3 dB (s)", afterUp, "<= 1", afterUp <= 1.0});
  }
  // The loudness range of the level-steps programme (20 dB of range in).
  {
    const Segment& st = *run.find("steps");
    const Loudness a = measure(run.in, st.from, st.to);
    const auto [sa, sb] = out(st, 0, st.to - st.from);
    const Loudness b = measure(run.out, sa, sb);
    const std::string what =
        "steps LRA in " + std::to_string(a.range).substr(0, 4) + " -> out (LU)";
    if (plan.kind == PresetPlan::Transparent) {
      rows.push_back({what, b.range, "in +-0.5", std::fabs(b.range - a.range) <= 0.5});
    } else {
      const double limit = plan.kind == PresetPlan::Streaming ? 8.0 : 6.0;
      rows.push_back({what, b.range, "<= " + std::to_string(int(limit)), b.range <= limit});
    }
  }
  // Tonal balance: the variants' low-to-high difference from the music's.
  if (plan.kind != PresetPlan::Transparent) {
    const double ref = lowToHighDb(run.in, music.from, music.to);
    const auto [ma, mb] = out(music, 0, len);
    const double refOut = lowToHighDb(run.out, ma, mb);
    for (const char* name : {"bass", "thin"}) {
      const Segment& v = *run.find(name);
      const size_t half = (v.to - v.from) / 2;
      const double dIn = lowToHighDb(run.in, v.from + half, v.to) - ref;
      const auto [va, vb] = out(v, half, v.to - v.from);
      const double dOut = lowToHighDb(run.out, va, vb) - refOut;
      rows.push_back({std::string(name) + " variant balance in " +
                          std::to_string(dIn).substr(0, 5) + " dB -> out (dB)",
                      dOut, "|out| <= |in|/2", std::fabs(dOut) <= std::fabs(dIn) / 2.0});
    }
  }
  // Stereo of the music programme (its second half: the chain settled).
  {
    const StereoFigures a = stereoOf(run.in, music.from + len / 2, music.to);
    const auto [ma, mb] = out(music, len / 2, len);
    const StereoFigures b = stereoOf(run.out, ma, mb);
    rows.push_back({"L/R correlation change", b.correlation - a.correlation, "within 0.1",
                    std::fabs(b.correlation - a.correlation) <= 0.1});
    rows.push_back({"side-to-mid change (dB)", b.sideToMidDb - a.sideToMidDb, "within 2",
                    std::fabs(b.sideToMidDb - a.sideToMidDb) <= 2.0});
  }
  // Transparent: below the ceiling the output is the input.
  if (plan.kind == PresetPlan::Transparent) {
    const auto [ma, mb] = out(music, len / 2, len);
    double e = 0.0, d = 0.0;
    for (size_t i = 0; i < mb - ma; ++i) {
      for (int c = 0; c < 2; ++c) {
        const double x = run.in[2 * (music.from + len / 2 + i) + c], y = run.out[2 * (ma + i) + c];
        e += x * x, d += (y - x) * (y - x);
      }
    }
    const double residual = 10.0 * std::log10(d / e + 1e-30);
    rows.push_back({"residual against the input (dB)", residual, "<= -60", residual <= -60.0});
  }
  return rows;
}

// Rows a preset misses today, each for a stage that does not yet do its
// job on programme, as measured on 20 s of programme.
// A miss listed here is printed as known instead of failing; one that is
// met again shows as met. Every entry is a fault to mend, not a target.
struct KnownMiss {
  PresetPlan::Kind kind;  // the presets of this kind
  const char* row;        // the start of the row's text
  const char* why;
  const char* preset = nullptr;  // only this one of them (its name)
};
const std::vector<KnownMiss> kKnownMisses = {};

const KnownMiss* knownMiss(const PresetPlan& plan, const Row& row) {
  for (const KnownMiss& k : kKnownMisses)
    if (k.kind == plan.kind && row.what.rfind(k.row, 0) == 0 &&
        (k.preset == nullptr || std::strcmp(k.preset, plan.name) == 0))
      return &k;
  return nullptr;
}

void printTable(const PresetPlan& plan, const std::vector<Row>& rows) {
  std::printf("\n%s\n", plan.name);
  for (const Row& r : rows) {
    const KnownMiss* known = r.met ? nullptr : knownMiss(plan, r);
    std::printf("  %-55s %9.2f   target %-18s %s%s%s\n", r.what.c_str(), r.measured,
                r.target.c_str(), r.met ? "met" : "MISSED", known ? " (known: " : "",
                known ? (std::string(known->why) + ")").c_str() : "");
  }
  std::fflush(stdout);
}

void keepRaw(const std::string& path, const Stereo& x) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(x.data(), sizeof(float), x.size(), f);
    std::fclose(f);
  }
}

void keepAudio(const char* name, const PresetRun& run) {
  const char* dir = std::getenv("QL_SOUND_KEEP");
  if (dir == nullptr) return;
  std::string base = std::string(dir) + "/";
  for (const char* c = name; *c; ++c)
    base += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  keepRaw(base + ".in.f32", run.in);
  keepRaw(base + ".out.f32", run.out);
}

// Test names stay the same from build to build (not the plan's addresses).
void PrintTo(const PresetPlan& plan, std::ostream* os) { *os << plan.file; }

class PresetSound : public ::testing::TestWithParam<PresetPlan> {};

TEST_P(PresetSound, DoesItsJobOnProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const PresetPlan& plan = GetParam();
  ASSERT_GE(builtInPresetTable.find(plan.file), 0) << plan.file;
  const PresetRun run = runPreset(plan.file, plan.scope);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_GE(run.out.size(), run.in.size() - 2 * static_cast<size_t>(kRate));
  keepAudio(plan.name, run);
  const std::vector<Row> rows = measureRows(plan, run);
  printTable(plan, rows);
  for (const Row& r : rows) {
    RecordProperty(r.what, std::to_string(r.measured));
    if (!r.met && knownMiss(plan, r) != nullptr) continue;
    EXPECT_TRUE(r.met) << plan.name << ": " << r.what << " = " << r.measured << ", target "
                       << r.target;
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, PresetSound, ::testing::ValuesIn(kPresets),
                         [](const ::testing::TestParamInfo<PresetPlan>& info) {
                           std::string n = info.param.name;
                           std::string id;
                           for (char c : n)
                             if (std::isalnum(static_cast<unsigned char>(c))) id += c;
                           return id;
                         });

// Hot peaks through the factory sound: bass-heavy programme (the music
// programme with +10 dB below 250 Hz) in half-second bursts after 2 s
// pauses, in which the AGC's gain rises towards its drive. The final
// limiter and the clipper must hold the Normal output at the ceiling they
// are set to (0.98 of full scale) on every burst.
TEST(FactorySound, BassHeavyBurstsStayUnderTheCeiling) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  Stereo in = musicProgramme(static_cast<int64_t>(8 * kRate));
  const size_t from = in.size() / 2;
  const Stereo burst =
      Biquad::lowShelf(250.0, 10.0).apply(musicProgramme(static_cast<int64_t>(0.5 * kRate)));
  const Stereo pause(2 * static_cast<size_t>(2 * kRate), 0.0f);
  for (int k = 0; k < 6; ++k) {
    in.insert(in.end(), pause.begin(), pause.end());
    in.insert(in.end(), burst.begin(), burst.end());
  }
  in.insert(in.end(), pause.begin(), pause.end());
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  ASSERT_TRUE(program.start(true));
  PluginHost host;
  ASSERT_TRUE(host.connect(program, kNormalOutput)) << host.error;
  const bool kept = host.exchange(in, 40.0 * in.size() / 2 / kRate);
  program.stop();
  programBuiltInPresets = nullptr;
  ASSERT_TRUE(kept) << host.error;
  ASSERT_GT(host.taken.size(), 2 * from);
  double peak = 0.0;
  for (size_t i = 2 * from; i < host.taken.size(); ++i)
    peak = std::max(peak, std::fabs(double(host.taken[i])));
  const double peakDb = 20.0 * std::log10(peak + 1e-30);
  RecordProperty("burst_peak_dbfs", std::to_string(peakDb));
  const bool met = peakDb <= kCeilingDb + 0.01;
  std::printf("bass-heavy bursts: sample peak %.2f dBFS, target <= %.2f dBFS, %s\n", peakDb,
              kCeilingDb, met ? "met" : "MISSED");
  EXPECT_TRUE(met) << "sample peak " << peakDb << " dBFS";
}

}  // namespace

}  // namespace quillon
