// Each built-in preset doing its job through the whole program: the
// program starts as a first start (the built-in presets of a fresh
// installation), the preset is loaded over it, and a plug-in host feeds
// the real programme (recordings of Debian packages: sound_programme.h),
// generated programme and tones, and takes the Normal output. Loudness,
// loudness range and true peak are read by ffmpeg's ebur128 filter; levels,
// crest factors, distortion, band energies and stereo figures are computed
// here in double precision. One processed run per preset serves every row
// that reads it.
//
//   QL_SOUND_SECONDS=150  length of the real programme (default 60)
//   QL_SOUND_EXTRA=FILE   a settings file applied over each preset (tuning)
//   QL_SOUND_KEEP=DIR     keeps each preset's input and output there as raw
//                         interleaved float (NAME.in.f32, NAME.out.f32), so
//                         two runs can be compared sample by sample
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "path_losses.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "sound_programme.h"
#include "sound_rows.h"
#include "support/double_fft.h"
#include "support/music_programme.h"
#include "third_octaves.h"

namespace quillon {

namespace {

constexpr double kRate = PluginHost::kRate;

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

// ---- generated programmes and tones ----

// ---- one preset through the program ----

struct PresetPlan {
  const char* file;
  const char* name;
  enum Kind { Fm, Streaming, Transparent, Declipping } kind;
  // The scope it is loaded with (its index.tsv scope): the streaming preset
  // holds the R128 limiter of the output signal pages as well.
  int32_t scope = ID_SAVE_AUDIO;
};

// The level steps on real music: its level for 8 s, 20 dB down for 17 s
// (the slowest ride the targets allow is 15 s), then back for 4 s.
constexpr double kSettle = 8.0, kLow = 17.0, kHigh = 4.0;

constexpr const char* kTransparent = "00150_Quillon_-_Transparent.qls";

struct PresetRun {
  Programme p;
  Stereo out;
  size_t delay = 0;
  std::string lost;  // audio lost on the way (path_losses.h), empty: none
  std::string error;
};

PresetRun runPresetOnce(const PresetPlan& plan) {
  PresetRun run;
  Programme& p = run.p;
  const Recordings rec = loadRecordings();
  if (!rec.error.empty()) {
    run.error = rec.error;
    return run;
  }
  const Stereo& ride = rec.pieces.at("ride");
  // A lead-in the rows do not read: at a first start the outputs fade in
  // over ten seconds, and the level stages settle from their start.
  p.add("lead-in", cut(ride, 0.0, 12.0));
  if (plan.kind == PresetPlan::Declipping) {
    // A damaged source: the pop clipped at half scale.
    Stereo clipped = cut(rec.pieces.at("pop"), 0.0, 10.0);
    for (float& v : clipped) v = std::clamp(v, -0.5f, 0.5f);
    p.add("clipped", clipped);
  } else {
    addRealProgramme(p, rec, programmeSeconds());
    // The programme ends; the room noise of the studio stays.
    p.add("noise", pinkNoise(8.0, -60.0));
    p.silence(1.0);
    Stereo steps = cut(ride, 8.0, kSettle + kLow + kHigh);
    for (size_t i = 2 * static_cast<size_t>(kSettle * kRate);
         i < std::min(steps.size(), 2 * static_cast<size_t>((kSettle + kLow) * kRate)); ++i)
      steps[i] *= 0.1f;
    p.add("steps", steps);
    p.silence(1.0);
    // The tonal variants follow each other: the bands move from one tilt to
    // the opposite one over some seconds, so each is read in its second half.
    const int64_t variant = static_cast<int64_t>(10.0 * kRate);
    p.add("bass", Biquad::lowShelf(250.0, 10.0).apply(musicProgramme(variant)));
    p.add("thin", Biquad::lowShelf(250.0, -10.0).apply(musicProgramme(variant)));
    p.silence(1.0);
    addTones(p);
    addQuietThenNoise(p, rec);
  }
  p.silence(3.0);

  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  if (!program.start(true)) {
    run.error = "the program did not start";
    return run;
  }
  // The standard declipping is read over the transparent sound: what it
  // mends shows at the output untouched by other stages.
  if (plan.kind == PresetPlan::Declipping &&
      !loadSettings(*program.model(), true, kTransparent, ID_SAVE_AUDIO, false, -1)) {
    run.error = std::string("preset ") + kTransparent + " did not load";
  }
  if (std::strncmp(plan.file, "00121_", 6) != 0 &&
      !loadSettings(*program.model(), true, plan.file, plan.scope, false, -1)) {
    run.error = std::string("preset ") + plan.file + " did not load";
  }
  // Tuning: a settings file applied over the preset.
  if (const char* extra = std::getenv("QL_SOUND_EXTRA"))
    loadSettings(*program.model(), false, extra, ID_SAVE_AUDIOFM, false, -1);
  program.model()->updateModel(program.runtime()->session, 0);
  PluginHost host;
  if (run.error.empty() && !host.connect(program, kNormalOutput)) run.error = host.error;
  host.taken.reserve(p.x.size());
  const PathLosses before = pathLosses(program.io());
  if (run.error.empty() && !host.exchange(p.x, 40.0 * p.x.size() / 2 / kRate))
    run.error = "the instance did not keep up: " + host.error;
  run.lost = audioLostSince(before, program.io());
  program.stop();
  programBuiltInPresets = nullptr;
  run.out = std::move(host.taken);
  return run;
}

// A run that came through whole (path_losses.h).
PresetRun runPreset(const PresetPlan& plan) {
  return runWhole(plan.file, [&] { return runPresetOnce(plan); });
}

// The delay of the output against the input, frames: the lag of the
// largest cross-correlation of the first music's first seconds.
size_t delayOf(const PresetRun& run) {
  const Segment& m = run.p.find("pop") ? *run.p.find("pop") : *run.p.find("clipped");
  const size_t from = m.from + static_cast<size_t>(2 * kRate), n = static_cast<size_t>(kRate);
  double best = -1.0;
  size_t lag = 0;
  for (size_t d = 0; d < static_cast<size_t>(0.5 * kRate); d += 1) {
    if (2 * (from + d + n) > run.out.size()) break;
    double c = 0.0;
    for (size_t i = from; i < from + n; i += 4) c += double(run.p.x[2 * i]) * run.out[2 * (i + d)];
    if (c > best) best = c, lag = d;
  }
  return lag;
}

// ---- distortion and modulation, double precision ----

// Gain modulation of a steady tone of `hz` (100 Hz or more), dB RMS
// between 2 and 30 Hz: the tone's amplitude in each 10 ms (whole periods)
// from its I and Q, in dB, its straight-line trend taken out, and the
// components of 2 .. 30 Hz in 0.5 Hz steps over two seconds.
double gainModulationDb(const Stereo& x, size_t from, double hz) {
  const size_t period = static_cast<size_t>(kRate / 100.0), n = 200;
  std::vector<double> db(n);
  for (size_t k = 0; k < n; ++k) {
    double s = 0, co = 0;
    for (size_t i = 0; i < period; ++i) {
      const double w = 2.0 * M_PI * hz * static_cast<double>(i) / kRate;
      const double v =
          0.5 * (double(x[2 * (from + k * period + i)]) + x[2 * (from + k * period + i) + 1]);
      s += v * std::sin(w), co += v * std::cos(w);
    }
    db[k] = 20.0 * std::log10(2.0 * std::hypot(s, co) / static_cast<double>(period) + 1e-30);
  }
  double st = 0, sy = 0, stt = 0, sty = 0;
  for (size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k);
    st += t, sy += db[k], stt += t * t, sty += t * db[k];
  }
  const double slope = (n * sty - st * sy) / (n * stt - st * st), icpt = (sy - slope * st) / n;
  for (size_t k = 0; k < n; ++k) db[k] -= icpt + slope * static_cast<double>(k);
  double power = 0.0;
  for (double f = 2.0; f <= 30.0; f += 0.5) {
    double s = 0, co = 0;
    for (size_t k = 0; k < n; ++k) {
      const double w = 2.0 * M_PI * f * static_cast<double>(k) / 100.0;
      s += db[k] * std::sin(w), co += db[k] * std::cos(w);
    }
    const double a = 2.0 * std::hypot(s, co) / static_cast<double>(n);
    power += a * a / 2.0;
  }
  return std::sqrt(power);
}

// ---- spectrum ----

// Energy below 10 Hz of both channels (a fourth-order Butterworth low-pass
// in double precision), dB.
double subsonicDb(const Stereo& x) {
  const Biquad a = Biquad::lowpass(10.0, 0.5411961), b = Biquad::lowpass(10.0, 1.3065630);
  const Stereo y = b.apply(a.apply(x));
  double e = 0.0;
  for (float v : y) e += double(v) * v;
  return 10.0 * std::log10(e / (x.size() + 1) + 1e-30);
}

// The largest mean of either channel over any 5 s, every second.
double largestDcMean(const Stereo& x) {
  const size_t w = static_cast<size_t>(5 * kRate), hop = static_cast<size_t>(kRate);
  double worst = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (size_t a = 0; 2 * (a + w) <= x.size(); a += hop) {
      double m = 0.0;
      for (size_t i = a; i < a + w; ++i) m += x[2 * i + c];
      worst = std::max(worst, std::fabs(m / w));
    }
  }
  return worst;
}

// ---- the targets ----

const PresetPlan kPresets[] = {
    {"00121_Quillon_-_Factory_audio_defaults.qls", "Factory audio defaults", PresetPlan::Fm},
    {"00130_Quillon_-_FM_-_Loud.qls", "FM - Loud", PresetPlan::Fm},
    {"00132_Quillon_-_FM_-_Full_modulation.qls", "FM - Full modulation", PresetPlan::Fm},
    {"00140_Quillon_-_Streaming_-_Music.qls", "Streaming - Music", PresetPlan::Streaming,
     ID_SAVE_AUDIOFM},
    {"09110_Quillon_-_Speech_and_talk.qls", "Speech and talk", PresetPlan::Fm},
    {"00150_Quillon_-_Transparent.qls", "Transparent", PresetPlan::Transparent},
    {"R01300_-_Standard_declipping.qls", "Standard declipping", PresetPlan::Declipping,
     ID_SAVE_REPAIR},
};

// The clipper's and final limiter's ceiling (0.98 of full scale).
constexpr double kCeilingDb = -0.175478;

struct Measured {
  std::vector<Row> rows;
  std::vector<std::string> segments;  // per-segment levels, printed
};

Measured measureRows(const PresetPlan& plan, const PresetRun& run) {
  Measured m;
  std::vector<Row>& rows = m.rows;
  const Programme& p = run.p;
  const size_t delay = run.delay;
  const bool fm = plan.kind == PresetPlan::Fm, streaming = plan.kind == PresetPlan::Streaming,
             transparent = plan.kind == PresetPlan::Transparent;
  auto in = [&](const std::vector<std::string>& names, double share = 0.0) {
    return joined(p.x, p, names, 0, share);
  };
  auto out = [&](const std::vector<std::string>& names, double share = 0.0) {
    return joined(run.out, p, names, delay, share);
  };
  if (plan.kind == PresetPlan::Declipping) {
    // The standard declipping on the pop clipped at half scale: flat tops
    // (samples near the clip level equal to their neighbour) and the error
    // against the unclipped original, the output taken at the gain that
    // fits it best to the original (the declipper may leave headroom for
    // the peaks it restores).
    const Segment& s = *p.find("clipped");
    const Stereo original = cut(loadRecordings().pieces.at("pop"), 0.0, 10.0);
    const size_t from = s.from;
    double oy = 0.0, yy = 0.0;
    for (size_t i = from; i < s.to; ++i) {
      for (int c = 0; c < 2; ++c) {
        const double y = run.out[2 * (i + delay) + c], o = original[2 * (i - s.from) + c];
        oy += o * y, yy += y * y;
      }
    }
    const double g = oy / std::max(yy, 1e-300);  // the output times g fits the original
    size_t flatIn = 0, flatOut = 0, n = 0;
    double errIn = 0.0, errOut = 0.0;
    for (size_t i = from + 1; i < s.to; ++i) {
      for (int c = 0; c < 2; ++c) {
        const double x = p.x[2 * i + c], xp = p.x[2 * (i - 1) + c];
        const double y = g * run.out[2 * (i + delay) + c];
        const double yp = g * run.out[2 * (i + delay - 1) + c];
        const double o = original[2 * (i - s.from) + c];
        flatIn += std::fabs(x) >= 0.45 && std::fabs(x - xp) < 1e-5;
        flatOut += std::fabs(y) >= 0.45 && std::fabs(y - yp) < 1e-5;
        errIn += (x - o) * (x - o), errOut += (y - o) * (y - o), ++n;
      }
    }
    m.segments.push_back("clipped programme: output level against the original " +
                         fixed(-20.0 * std::log10(g), 2) + " dB");
    const double ratio = double(flatIn) / std::max<double>(1.0, flatOut);
    rows.push_back(atLeast("clipped programme: flat tops in " + fixed(100.0 * flatIn / n, 2) +
                               " % -> out " + fixed(100.0 * flatOut / n, 2) + " %, times fewer",
                           ratio, 10.0));
    const double better = 10.0 * std::log10(errIn / std::max(errOut, 1e-300));
    rows.push_back(
        atLeast("clipped programme: error against the original, lower by (dB)", better, 4.0));
    return m;
  }
  // Per-segment levels of the real programme, in and out (the quiet piece
  // and the speech over their second halves as well: the level stages have
  // ridden to them by then).
  const Loudness loudIn = measureLoudness(in(loudMusic())),
                 loudOut = measureLoudness(out(loudMusic()));
  for (const std::string& n : realProgramme()) {
    const Loudness a = measureLoudness(in({n})), b = measureLoudness(out({n}));
    const Loudness c = measureLoudness(out({n}, 0.5));
    m.segments.push_back(n + ": in " + fixed(a.integrated) + " LUFS (LRA " + fixed(a.range) +
                         "), out " + fixed(b.integrated) + " LUFS (LRA " + fixed(b.range) +
                         "), second half out " + fixed(c.integrated) + " LUFS, crest in " +
                         fixed(medianCrestDb(in({n}), kRate)) + " out " +
                         fixed(medianCrestDb(out({n}), kRate)) + " dB");
  }
  const Loudness wholeIn = measureLoudness(in(realProgramme())),
                 wholeOut = measureLoudness(out(realProgramme()));
  m.segments.push_back("the real programme: in " + fixed(wholeIn.integrated) + " LUFS (LRA " +
                       fixed(wholeIn.range) + "), out " + fixed(wholeOut.integrated) +
                       " LUFS (LRA " + fixed(wholeOut.range) + ")");
  // Everything after the lead-in.
  const Segment& first = *p.find("pop");
  const Stereo after(
      run.out.begin() + 2 * static_cast<long>(std::min(first.from + delay, run.out.size() / 2)),
      run.out.end());
  const Loudness afterOut = measureLoudness(after);
  double peak = 0.0;
  for (float v : after) peak = std::max(peak, std::fabs(double(v)));
  const double peakDb = 20.0 * std::log10(peak + 1e-30);

  if (transparent) {
    rows.push_back({"LRA of the real programme, change (LU)", wholeOut.range - wholeIn.range,
                    "within 0.5", std::fabs(wholeOut.range - wholeIn.range) <= 0.5});
    // Below the ceiling (the quiet piece and the speech) the output is the
    // input.
    double e = 0.0, d = 0.0;
    for (const char* n : {"quiet", "speech"}) {
      const Segment& s = *p.find(n);
      for (size_t i = s.from; i < s.to; ++i) {
        for (int c = 0; c < 2; ++c) {
          const double x = p.x[2 * i + c], y = run.out[2 * (i + delay) + c];
          e += x * x, d += (y - x) * (y - x);
        }
      }
    }
    rows.push_back(atMost("residual against the input below the ceiling (dB)",
                          10.0 * std::log10(d / e + 1e-30), -60.0));
    rows.push_back(atMost("true peak (dBTP)", afterOut.truePeak, kCeilingDb, 2));
    return m;
  }

  const Stereo loud = out(loudMusic());
  if (fm) {
    rows.push_back(atLeast("crest factor of the loud music, median 1 s (dB; in " +
                               fixed(medianCrestDb(in(loudMusic()), kRate)) + ")",
                           medianCrestDb(loud, kRate), 8.0));
  }
  rows.push_back(streaming
                     ? between("LRA of the real programme (LU; in " + fixed(wholeIn.range) + ")",
                               wholeOut.range, 4.0, 9.0)
                     : between("LRA of the real programme (LU; in " + fixed(wholeIn.range) + ")",
                               wholeOut.range, 3.0, 8.0));
  if (streaming) {
    rows.push_back(between("integrated, real programme (LUFS)", wholeOut.integrated, -17.0, -15.0));
    rows.push_back(atMost("true peak (dBTP)", afterOut.truePeak, -1.0));
  } else {
    rows.push_back(atMost("true peak (dBTP)", afterOut.truePeak, 0.0));
    rows.push_back({"sample peak (dBFS)", peakDb, "<= ceiling -0.18", peakDb <= kCeilingDb + 0.01});
  }
  if (fm) {
    // Level steps: the settled level is the output's over the last 3 s
    // before the step down; each recovery counts from its step until a
    // 400 ms level is back within 3 dB of it.
    const Segment& st = *p.find("steps");
    const std::vector<double> lv = windowLevels(run.out, st.from + delay, st.to + delay, kRate);
    const size_t down = static_cast<size_t>(kSettle / 0.1),
                 up = static_cast<size_t>((kSettle + kLow) / 0.1);
    double settled = 0.0;
    for (size_t i = down - 30; i < down - 4; ++i) settled += lv[i] / 26.0;
    auto recovery = [&](size_t from, size_t to) {
      for (size_t i = from; i < std::min(to, lv.size()); ++i)
        if (std::fabs(lv[i] - settled) <= 3.0) return double(i - from) * 0.1;
      return 99.0;
    };
    rows.push_back(between("20 dB step down: back within 3 dB (s)", recovery(down, up), 2.0, 15.0));
    rows.push_back(atMost("20 dB step up: back within 3 dB (s)", recovery(up, lv.size()), 1.0));
    rangeAndVoiceRows(p, run.out, delay, rows);
    quietAndSwingRows(p, run.out, delay, rows, m.segments);
  }
  noiseRows(p, run.out, delay, std::strcmp(plan.name, "Speech and talk") == 0 ? 6.0 : 12.0, rows);
  distortionRows(p, run.out, delay, rows);
  // No gain flutter on a steady tone: a level stage whose gain wobbles a
  // few times a second (Streaming - Music's AGC once swung +-1.9 dB at
  // 11 Hz) is heard on every held note, whichever preset it is in.
  for (const char* tone : {"1 kHz -10 dBFS", "100 Hz -10 dBFS"}) {
    const Segment& s = *p.find(tone);
    const double hz = std::strncmp(tone, "1 kHz", 5) == 0 ? 1000.0 : 100.0;
    const double mod =
        gainModulationDb(run.out, s.to - static_cast<size_t>(2.1 * kRate) + delay, hz);
    rows.push_back(
        atMost(std::string("gain modulation 2-30 Hz, ") + tone + " (dB RMS)", mod, 0.2, 2));
  }
  // Below 10 Hz over the real programme, and the DC of any 5 s after the
  // lead-in.
  {
    const double a = subsonicDb(in(realProgramme())), b = subsonicDb(out(realProgramme()));
    rows.push_back(
        atMost("below 10 Hz, against the input's (dB; in " + fixed(a) + " dBFS)", b - a, 3.0));
    rows.push_back(atMost("DC, largest mean of 5 s (full scale)", largestDcMean(after), 0.002, 4));
  }
  // Tonal balance of the music: each third-octave band's change less the
  // loudness change.
  {
    const std::vector<double> a = thirdOctaveDensities(in(loudMusic()), kRate),
                              b = thirdOctaveDensities(loud, kRate);
    const double gain = loudOut.integrated - loudIn.integrated;
    double worst = 0.0;
    int band = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = b[i] - a[i] - gain;
      if (std::fabs(d) > std::fabs(worst)) worst = d, band = static_cast<int>(i);
    }
    const double centre = 1000.0 * std::pow(2.0, (band - 14) / 3.0);
    rows.push_back(
        {"tonal balance of the music, worst third octave (dB; " + fixed(centre, 0) + " Hz)", worst,
         "within 4", std::fabs(worst) <= 4.0});
  }
  // Tonal variants (+-10 dB below 250 Hz): each one's low-to-high
  // difference against their mean.
  {
    auto l2h = [&](const Stereo& x, const char* name, size_t d) {
      const Segment& v = *p.find(name);
      return lowToHighDb(x, v.from + v.length() / 2 + d, v.to + d);
    };
    const double ref = 0.5 * (l2h(p.x, "bass", 0) + l2h(p.x, "thin", 0));
    const double refOut = 0.5 * (l2h(run.out, "bass", delay) + l2h(run.out, "thin", delay));
    for (const char* name : {"bass", "thin"}) {
      const Segment& v = *p.find(name);
      const size_t half = v.length() / 2;
      const double dIn = lowToHighDb(p.x, v.from + half, v.to) - ref;
      const double dOut = lowToHighDb(run.out, v.from + half + delay, v.to + delay) - refOut;
      rows.push_back({std::string(name) + " variant balance in " + fixed(dIn) + " dB -> out (dB)",
                      dOut, "|out| <= |in|/2", std::fabs(dOut) <= std::fabs(dIn) / 2.0});
    }
  }
  // Stereo of the loud music's second halves (the chain settled).
  {
    const Stereo a = in(loudMusic(), 0.5), b = out(loudMusic(), 0.5);
    const StereoFigures fa = stereoOf(a, 0, a.size() / 2), fb = stereoOf(b, 0, b.size() / 2);
    rows.push_back({"L/R correlation change", fb.correlation - fa.correlation, "within 0.1",
                    std::fabs(fb.correlation - fa.correlation) <= 0.1});
    rows.push_back({"side-to-mid change (dB)", fb.sideToMidDb - fa.sideToMidDb, "within 2",
                    std::fabs(fb.sideToMidDb - fa.sideToMidDb) <= 2.0});
  }
  return m;
}

// Prints the rows under `title` with the segments' figures, records each
// and expects it met.
void reportRows(const char* preset, const std::string& title, const Measured& m) {
  std::printf("\n%s\n", title.c_str());
  for (const Row& r : m.rows)
    std::printf("  %-66s %9.3f   target %-16s %s\n", r.what.c_str(), r.measured, r.target.c_str(),
                r.met ? "met" : "MISSED");
  for (const std::string& s : m.segments) std::printf("    %s\n", s.c_str());
  std::fflush(stdout);
  for (const Row& r : m.rows) {
    ::testing::Test::RecordProperty(r.what, std::to_string(r.measured));
    EXPECT_TRUE(r.met) << preset << ": " << r.what << " = " << r.measured << ", target "
                       << r.target;
  }
}

void keepRaw(const std::string& path, const Stereo& x) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(x.data(), sizeof(float), x.size(), f);
    std::fclose(f);
  }
}

void keepAudio(const std::string& name, const Stereo& in, const Stereo& out) {
  const char* dir = std::getenv("QL_SOUND_KEEP");
  if (dir == nullptr) return;
  std::string base = std::string(dir) + "/";
  for (const char c : name) base += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  keepRaw(base + ".in.f32", in);
  keepRaw(base + ".out.f32", out);
}
void keepAudio(const char* name, const PresetRun& run) { keepAudio(name, run.p.x, run.out); }

// Test names stay the same from build to build (not the plan's addresses).
void PrintTo(const PresetPlan& plan, std::ostream* os) { *os << plan.file; }

class PresetSound : public ::testing::TestWithParam<PresetPlan> {};

TEST_P(PresetSound, DoesItsJobOnProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const PresetPlan& plan = GetParam();
  ASSERT_GE(builtInPresetTable.find(plan.file), 0) << plan.file;
  PresetRun run = runPreset(plan);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_GE(run.out.size(), run.p.x.size() - 2 * static_cast<size_t>(kRate));
  run.delay = delayOf(run);
  keepAudio(plan.name, run);
  reportRows(plan.name, plan.name, measureRows(plan, run));
}

std::string presetTestName(const ::testing::TestParamInfo<PresetPlan>& info) {
  std::string id;
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) id += *c;
  return id;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, PresetSound, ::testing::ValuesIn(kPresets), presetTestName);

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

// The transparent sound driven hard: the pop 8 dB louder, so the final
// limiter works on nearly every beat. Its ceiling (0.98 of full scale)
// holds for the waveform between the samples as well, as ffmpeg's ebur128
// reads it (4x oversampled true peak), not only for the samples.
TEST(TransparentSound, DrivenPopStaysUnderTheCeilingBetweenTheSamples) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const Recordings rec = loadRecordings();
  ASSERT_TRUE(rec.error.empty()) << rec.error;
  // A lead-in the verdict does not read (the outputs fade in at a start).
  Stereo in = cut(rec.pieces.at("ride"), 0.0, 12.0);
  const size_t from = in.size() / 2;
  const Stereo pop = scaled(cut(rec.pieces.at("pop"), 0.0, 20.0), std::pow(10.0, 8.0 / 20.0));
  in.insert(in.end(), pop.begin(), pop.end());
  in.insert(in.end(), 2 * static_cast<size_t>(2 * kRate), 0.0f);
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  ASSERT_TRUE(program.start(true));
  const bool loaded = loadSettings(*program.model(), true, kTransparent, ID_SAVE_AUDIO, false, -1);
  PluginHost host;
  const bool connected = loaded && host.connect(program, kNormalOutput);
  const bool kept = connected && host.exchange(in, 40.0 * in.size() / 2 / kRate);
  program.stop();
  programBuiltInPresets = nullptr;
  ASSERT_TRUE(loaded) << kTransparent;
  ASSERT_TRUE(kept) << host.error;
  ASSERT_GT(host.taken.size(), 2 * from + 2 * static_cast<size_t>(10 * kRate));
  const Stereo out(host.taken.begin() + 2 * static_cast<long>(from), host.taken.end());
  double peak = 0.0;
  for (float v : out) peak = std::max(peak, std::fabs(double(v)));
  const double peakDb = 20.0 * std::log10(peak + 1e-30);
  const double truePeak = measureLoudness(out).truePeak;
  RecordProperty("driven_pop_true_peak_dbtp", std::to_string(truePeak));
  std::printf("Transparent, pop +8 dB: sample peak %.2f dBFS, true peak %.2f dBTP, ceiling %.2f\n",
              peakDb, truePeak, kCeilingDb);
  // The limiter works: the driven pop reaches its ceiling.
  EXPECT_GE(peakDb, kCeilingDb - 0.5);
  EXPECT_LE(truePeak, kCeilingDb + 0.005) << "true peak over the ceiling";
}

// The bass clipper doing its job through the whole program, on bass-heavy
// programme (the music programme with +16 dB below 250 Hz, 6 dB down, after
// 12 s of it as it is), over the transparent sound, so what the clipper does
// shows at the output. The clipper is switched on and given a band (its
// input low-pass at 100 Hz, its output low-pass at 150 Hz, 24 dB/octave);
// its bass is read below 60 Hz (a fourth-order Butterworth low-pass run here
// in double precision) as the sample peak of the last 8 s:
// - at a threshold of -12 dBFS the output's bass peaks at the threshold
//   while the input's stands 6 dB over it, and the rest of the programme
//   goes round the clipper;
// - at the highest threshold (+6 dBFS), which the band never reaches, the
//   output is the input: a clipper that clips nothing changes nothing.
struct BassClipperRun {
  Stereo in, out;
  std::string error;
};

BassClipperRun runBassClipper(double thresholdDb) {
  BassClipperRun run;
  run.in = musicProgramme(static_cast<int64_t>(12 * kRate));
  const Stereo bass = scaled(
      Biquad::lowShelf(250.0, 16.0).apply(musicProgramme(static_cast<int64_t>(12 * kRate))), 0.5);
  run.in.insert(run.in.end(), bass.begin(), bass.end());
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  if (!program.start(true)) {
    programBuiltInPresets = nullptr;
    run.error = "the program did not start";
    return run;
  }
  if (!loadSettings(*program.model(), true, kTransparent, ID_SAVE_AUDIO, false, -1))
    run.error = std::string("preset ") + kTransparent + " did not load";
  if (!(program.setValue(PARAM_BASSCLIPPER_threshold, thresholdDb) &&
        program.setValue(PARAM_BASSCLIPPER_lowpass_freq, 100.0) &&
        program.setValue(PARAM_BASSCLIPPER_lowpass_slope, 24.0) &&
        program.setValue(PARAM_BASSCLIPPER_output_lowpass_freq, 150.0) &&
        program.setValue(PARAM_BASSCLIPPER_output_lowpass_slope, 24.0) &&
        program.setValue(PARAM_BassClipper_Enabled, 1)))
    run.error = "the bass clipper could not be set";
  const double threshold = program.common()->settings->PARAM_BASSCLIPPER_threshold;
  if (std::fabs(20.0 * std::log10(threshold) - thresholdDb) > 0.01)
    run.error = "the threshold in force is " + std::to_string(threshold);
  PluginHost host;
  if (run.error.empty() && !host.connect(program, kNormalOutput)) run.error = host.error;
  if (run.error.empty() && !host.exchange(run.in, 40.0 * run.in.size() / 2 / kRate))
    run.error = "the instance did not keep up: " + host.error;
  program.stop();
  programBuiltInPresets = nullptr;
  run.out = std::move(host.taken);
  if (run.error.empty() && run.out.size() + 2 * static_cast<size_t>(kRate) < run.in.size())
    run.error = "the output is short";
  return run;
}

// Sample peak (dBFS) of x below 60 Hz (fourth-order Butterworth: two
// sections, Q 0.5412 and 1.3066), both channels, over the last 8 s.
double bassPeakDb(const Stereo& x) {
  const Stereo y = Biquad::lowpass(60.0, 1.3066).apply(Biquad::lowpass(60.0, 0.5412).apply(x));
  double peak = 0.0;
  for (size_t i = y.size() - 2 * static_cast<size_t>(8 * kRate); i < y.size(); ++i)
    peak = std::max(peak, std::fabs(double(y[i])));
  return 20.0 * std::log10(peak + 1e-30);
}

// The residual (dB against the input's power) of y against x over the last
// 8 s, both above 1.5 kHz when `highs` (fourth-order Butterworth high-pass),
// y taken at its delay (the lag of the highs' largest cross-correlation).
double residualDb(const Stereo& x, const Stereo& y, bool highs) {
  const Biquad h1 = Biquad::highpass(1500.0, 0.5412), h2 = Biquad::highpass(1500.0, 1.3066);
  const Stereo xh = h2.apply(h1.apply(x)), yh = h2.apply(h1.apply(y));
  const size_t frames = std::min(x.size(), y.size()) / 2;
  const size_t from = frames - static_cast<size_t>(8 * kRate);
  size_t lag = 0;
  double best = -1.0;
  for (size_t d = 0; d < static_cast<size_t>(0.5 * kRate); ++d) {
    double c = 0.0;
    for (size_t i = from - d; i < from - d + static_cast<size_t>(kRate); i += 2)
      c += double(xh[2 * i]) * yh[2 * (i + d)];
    if (c > best) best = c, lag = d;
  }
  const Stereo& a = highs ? xh : x;
  const Stereo& b = highs ? yh : y;
  double error = 0.0, power = 0.0;
  for (size_t i = from; i < frames; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      const double e = double(b[2 * i + ch]) - a[2 * (i - lag) + ch];
      error += e * e;
      power += double(a[2 * (i - lag) + ch]) * a[2 * (i - lag) + ch];
    }
  return 10.0 * std::log10(error / power + 1e-30);
}

// The cases, each a row read on the run at its threshold (dB against the
// input's bass, or against the input, as `what` says), within [low, high].
struct BassClipperCase {
  const char* what;
  double thresholdDb;
  double low, high;
};

const BassClipperCase kBassClipperCases[] = {
    // It had work: the input's bass 6 dB over the threshold.
    {"6 dB deep: the input's bass below 60 Hz against the threshold", -12.0, 3.0, 20.0},
    // ... and it did it. The hard clip's corners, taken off by the output
    // low-pass, leave its ringing on top: about 1.5 dB over the threshold
    // on this programme (2.4 dB with the tones of the block test, 8 dB deep).
    {"6 dB deep: the output's bass below 60 Hz against the threshold", -12.0, -1.5, 2.0},
    // What of the clipping's error reaches the highs: -64 dB. Error that
    // rang out into the frame's ends, where the window is about 0, made the
    // final clipper after it clip every frame's ends: -28.6 dB, most of it
    // within 50 Hz of the Nyquist frequency. A stage that lost or doubled
    // the rest of the programme would read 0 dB or more.
    {"6 dB deep: the output above 1.5 kHz against the input", -12.0, -200.0, -50.0},
    // The highest threshold (+6 dBFS), which the band never reaches: a
    // clipper that clips nothing changes nothing.
    {"nothing to clip: the output against the input", 20.0 * std::log10(2.0), -200.0, -60.0},
};

TEST(BassClipperSound, TakesTheBassToItsThresholdAndLeavesTheRest) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  std::map<double, BassClipperRun> runs;
  for (const BassClipperCase& c : kBassClipperCases) {
    auto at = runs.find(c.thresholdDb);
    if (at == runs.end()) at = runs.emplace(c.thresholdDb, runBassClipper(c.thresholdDb)).first;
    const BassClipperRun& run = at->second;
    ASSERT_TRUE(run.error.empty()) << c.what << ": " << run.error;
    const std::string what = c.what;
    double measured = 0.0;
    if (what.find("input's bass") != std::string::npos)
      measured = bassPeakDb(run.in) - c.thresholdDb;
    else if (what.find("output's bass") != std::string::npos)
      measured = bassPeakDb(run.out) - c.thresholdDb;
    else
      measured = residualDb(run.in, run.out, what.find("1.5 kHz") != std::string::npos);
    const bool met = measured >= c.low && measured <= c.high;
    std::printf("bass clipper at %+.1f dBFS, %s: %.2f dB (target %.1f .. %.1f) %s\n", c.thresholdDb,
                c.what, measured, c.low, c.high, met ? "met" : "MISSED");
    EXPECT_TRUE(met) << c.what << ": " << measured;
  }
}

// ---- steady tones through every preset ----

// `in` through the program with the built-in preset `file` (scope `scope`)
// loaded over a first start; the Normal output, or empty with `error` set.
struct ToneRun {
  Stereo out;
  std::string lost;  // audio lost on the way (path_losses.h), empty: none
  std::string error;
};
ToneRun throughProgramOnce(const Stereo& in, const char* file, int32_t scope) {
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  ToneRun run;
  if (!program.start(true)) {
    run.error = "the program did not start";
  } else if (std::strncmp(file, "00121_", 6) != 0 &&
             !loadSettings(*program.model(), true, file, scope, false, -1)) {
    run.error = std::string("preset ") + file + " did not load";
  } else {
    // Tuning: a settings file applied over the preset.
    if (const char* extra = std::getenv("QL_SOUND_EXTRA"))
      loadSettings(*program.model(), false, extra, ID_SAVE_AUDIOFM, false, -1);
    program.model()->updateModel(program.runtime()->session, 0);
    PluginHost host;
    const PathLosses before = pathLosses(program.io());
    if (!host.connect(program, kNormalOutput))
      run.error = host.error;
    else if (!host.exchange(in, 40.0 * in.size() / 2 / kRate))
      run.error = "the instance did not keep up: " + host.error;
    run.lost = audioLostSince(before, program.io());
    run.out = std::move(host.taken);
  }
  program.stop();
  programBuiltInPresets = nullptr;
  return run;
}
// A run that came through whole (path_losses.h).
Stereo throughProgram(const Stereo& in, const char* file, int32_t scope, std::string* error) {
  ToneRun run = runWhole(file, [&] { return throughProgramOnce(in, file, scope); });
  *error = run.error;
  return std::move(run.out);
}

// Amplitude of `hz` in x[from, to) (both channels' mean), through a
// four-term Blackman-Harris window: its side lobes lie below -92 dB, so a
// sideband a few hertz from a tone is read clear of the tone itself.
double windowedAmplitude(const Stereo& x, size_t from, size_t to, double hz) {
  const double n = static_cast<double>(to - from);
  double s = 0.0, c = 0.0, wsum = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double u = 2.0 * M_PI * static_cast<double>(i - from) / n;
    const double w =
        0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    const double v = 0.5 * (double(x[2 * i]) + x[2 * i + 1]) * w;
    const double phase = 2.0 * M_PI * hz * static_cast<double>(i - from) / kRate;
    s += v * std::sin(phase), c += v * std::cos(phase);
    wsum += w;
  }
  return 2.0 * std::hypot(s, c) / wsum;
}

// A steady tone, each 16 s; its rows read over seconds 11 .. 15 of it (the
// level stages have settled; the last second, in which the stages that
// look ahead meet the next tone, stays out).
// 1 and 6 kHz lie inside bands. 100 Hz lies at the low edges of the AGC's
// and the multiband compressors' bands (50 and 400 or 600 Hz, 50 and
// 208 Hz), where the bands on either side take different gains: the band
// split's steep edge carries a modulation at the block rate unless the
// stage mends its fold, and a stage after it that takes each frame its own
// gains, or clips it, leaves apart whatever the mend put into a frame that
// adds up only once the frames are overlap-added (FM - Loud, FM - Full
// modulation and Speech and talk, their AGC's bands at 50 and 400 Hz, kept
// the pair at -64 to -60 dB so; a rough, buzzing bass note). The AGC
// multiband hands on frames of its output over their window, and every
// preset is held to -80 dB there as at the other tones.
// The 6 kHz tone meets a multiband compressor still on its way to its gain
// after 11 s (Streaming - Music's, behind an AGC that holds the tone's
// level), which the reference limit after the multiband stages must leave
// whole.
struct SteadyTone {
  double hz;
  bool readThd;  // THD+N bound 0.1 % (1 and 6 kHz)
};
constexpr SteadyTone kSteadyTones[] = {{1000.0, true}, {6000.0, true}, {100.0, false}};
constexpr double kPairBoundDb = -80.0;
constexpr double kSteadySeconds = 16.0, kSteadyFrom = 11.0, kSteadyTo = 15.0;
// The chain's block rate at 48 kHz: a block of 2,048 samples.
constexpr double kBlockRateHz = kRate / 2048.0;

class SteadyToneSound : public ::testing::TestWithParam<PresetPlan> {};

// A gain that steps once a block modulates a steady tone at the block
// rate: a pair of sidebands at the tone +- 23.4 Hz, and THD+N far over the
// stages' own distortion; so does a steep band edge between bands of
// different gains whose fold the stage leaves in the frame. Every preset keeps a steady
// -20 dBFS tone's THD+N at 1 and 6 kHz at most 0.1 %, and the sidebands at
// the block rate of its 1 and 6 kHz tones, and of its 100 Hz tone where it
// plays one, under -80 dB.
TEST_P(SteadyToneSound, NoGainStepsAtTheBlockRate) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const PresetPlan& plan = GetParam();
  Stereo in;
  std::vector<SteadyTone> played;
  for (const SteadyTone& t : kSteadyTones) played.push_back(t);
  for (const SteadyTone& t : played) {
    const Stereo x = tones(kSteadySeconds, t.hz, -20.0);
    in.insert(in.end(), x.begin(), x.end());
  }
  in.resize(in.size() + 2 * static_cast<size_t>(2 * kRate));
  std::string error;
  const Stereo out = throughProgram(in, plan.file, plan.scope, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_GE(out.size(), in.size() - 2 * static_cast<size_t>(kRate));
  keepAudio(std::string(plan.name) + " tones", in, out);
  // The output's delay: where the first tone's start shows (the first
  // sample over a tenth of its level).
  size_t delay = 0;
  while (2 * delay < out.size() && std::fabs(out[2 * delay]) < 0.01) ++delay;
  Measured m;
  std::vector<Row>& rows = m.rows;
  for (size_t k = 0; k < played.size(); ++k) {
    const SteadyTone& t = played[k];
    const size_t start =
        static_cast<size_t>(static_cast<double>(k) * kSteadySeconds * kRate) + delay;
    const size_t from = start + static_cast<size_t>(kSteadyFrom * kRate),
                 to = start + static_cast<size_t>(kSteadyTo * kRate);
    const double carrier = windowedAmplitude(out, from, to, t.hz);
    const double lower = windowedAmplitude(out, from, to, t.hz - kBlockRateHz),
                 upper = windowedAmplitude(out, from, to, t.hz + kBlockRateHz);
    const std::string tone = fixed(t.hz, 0) + " Hz";
    const std::string pairs = tone + ": sidebands at the block rate, the larger (dB; lower " +
                              fixed(20.0 * std::log10(lower / carrier + 1e-30)) + ")";
    const double larger = 20.0 * std::log10(std::max(lower, upper) / carrier + 1e-30);
    rows.push_back(atMost(pairs, larger, kPairBoundDb));
    if (t.readThd)
      rows.push_back(atMost(tone + ": THD+N (%)", thdPlusNoise(out, from, to, t.hz), 0.1, 2));
  }
  reportRows(plan.name, std::string(plan.name) + ", steady tones of -20 dBFS", m);
}

// Every preset but the standard declipping (read over the transparent sound).
INSTANTIATE_TEST_SUITE_P(BuiltIn, SteadyToneSound,
                         ::testing::ValuesIn(kPresets, kPresets + std::size(kPresets) - 1),
                         presetTestName);

}  // namespace

}  // namespace quillon
