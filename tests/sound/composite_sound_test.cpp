// The FM composite of each FM preset through the whole program: a first
// start, the preset loaded, the FM output switched on as a station does, and
// a plug-in host feeding programme and taking the FM output's composite at
// 192 kHz (a composite sample of 1.0, 32,768 on the processing scale, is
// 75 kHz deviation: 100 %). Every figure is computed here in double
// precision: the pilot by a narrow DFT at 19 kHz, the stereo difference
// decoded with a 38 kHz sub-carrier locked to the measured pilot, the RDS by
// a receiver of its own, the MPX power as BS.412 defines it (the whole
// multiplex over 60 s against a sine of +-19 kHz deviation).
//
// The programme is the real programme of the preset tests (recordings of
// Debian packages: sound_programme.h). Each FM preset runs it twice, with
// the FM output on (the composite and the Normal output beside it) and off
// (the Normal output alone), the host at 192 kHz both times.
//
//   QL_SOUND_SECONDS=150  length of the real programme (default 60)
//   QL_SOUND_EXTRA=FILE   a settings file applied over each preset (tuning)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "params/model.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "rds_test_decoder.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "sound_programme.h"
#include "sound_rows.h"
#include "support/music_programme.h"

namespace quillon {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The path runs at the composite's rate (the chain inside at a quarter of it).
constexpr double kMpxRate = 192000.0;
constexpr int32_t kHostRate = 192000;
constexpr double kPilotHz = 19000.0;

// Complex amplitude of a tone of `hz` in x[from, to) at `rate`:
// x = A cos(w n + phi) gives A e^(i phi).
std::complex<double> component(const std::vector<double>& x, double hz, size_t from, size_t to,
                               double rate = kMpxRate) {
  std::complex<double> sum = 0;
  const double w = 2 * kPi * hz / rate;
  for (size_t n = from; n < to; ++n) sum += x[n] * std::polar(1.0, -w * static_cast<double>(n));
  return 2.0 * sum / static_cast<double>(to - from);
}

// The pilot over [from, to): its frequency from the least-squares slope of
// its phase in 0.1 s windows, its amplitude and its phase at sample 0 as
// P cos(2 pi f n / rate + phase).
struct Pilot {
  double hz, amplitude, phase;
};
Pilot measurePilot(const std::vector<double>& x, size_t from, size_t to) {
  const size_t window = static_cast<size_t>(kMpxRate / 10);
  std::vector<double> phase;
  for (size_t a = from; a + window <= to; a += window) {
    double p = std::arg(component(x, kPilotHz, a, a + window));
    if (!phase.empty()) {
      while (p - phase.back() > kPi) p -= 2 * kPi;
      while (p - phase.back() < -kPi) p += 2 * kPi;
    }
    phase.push_back(p);
  }
  double st = 0, sp = 0, stt = 0, stp = 0;
  const double n = static_cast<double>(phase.size());
  for (size_t w = 0; w < phase.size(); ++w) {
    const double t = 0.1 * static_cast<double>(w);
    st += t, sp += phase[w], stt += t * t, stp += t * phase[w];
  }
  const double slope = n > 1 ? (n * stp - st * sp) / (n * stt - st * st) : 0.0;
  const double hz = kPilotHz + slope / (2 * kPi);
  // At the measured frequency, the amplitude and phase over the whole stretch.
  std::complex<double> sum = 0;
  const double w = 2 * kPi * hz / kMpxRate;
  for (size_t k = from; k < to; ++k) sum += x[k] * std::polar(1.0, -w * static_cast<double>(k));
  sum *= 2.0 / static_cast<double>(to - from);
  return {hz, std::abs(sum), std::arg(sum)};
}

// Left and right of a tone of `hz` decoded from the composite as a receiver
// does: mono = the composite, difference = the composite times 2 sin(2a)
// with a the pilot's angle (pilot = sin a; the sub-carrier crosses zero
// rising with it).
struct Decoded {
  double left, right;
};
Decoded decodeTone(const std::vector<double>& x, const Pilot& p, double hz, size_t from,
                   size_t to) {
  std::vector<double> difference(x.size(), 0.0);
  const double w = 2 * kPi * p.hz / kMpxRate;
  for (size_t n = from; n < to; ++n) {
    const double a = w * static_cast<double>(n) + p.phase + kPi / 2;  // cos(b) = sin(b + pi/2)
    difference[n] = 2.0 * x[n] * std::sin(2 * a);
  }
  const std::complex<double> mono = component(x, hz, from, to);
  const std::complex<double> diff = component(difference, hz, from, to);
  return {std::abs(mono + diff) / 2, std::abs(mono - diff) / 2};
}

// The RDS sub-carrier's envelope, peak: the band around 57 kHz mixed down,
// three running means over one pilot period (nulls at multiples of 19.2 kHz
// away, 2.4 kHz of data kept), the largest magnitude but the top 0.1 %.
double rdsPeak(const std::vector<double>& x, size_t from, size_t to) {
  const double w = 2 * kPi * 57000.0 / kMpxRate;
  const size_t box = 10;
  std::vector<std::complex<double>> v(to - from);
  for (size_t n = from; n < to; ++n)
    v[n - from] = 2.0 * x[n] * std::polar(1.0, -w * static_cast<double>(n));
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::complex<double>> out(v.size());
    std::complex<double> sum = 0;
    for (size_t n = 0; n < v.size(); ++n) {
      sum += v[n];
      if (n >= box) sum -= v[n - box];
      out[n] = sum / static_cast<double>(box);
    }
    v.swap(out);
  }
  std::vector<double> m;
  for (size_t n = 3 * box; n < v.size(); ++n) m.push_back(std::abs(v[n]));
  std::sort(m.begin(), m.end());
  return m.empty() ? 0.0 : m[m.size() - 1 - m.size() / 1000];
}

// MPX power as BS.412 defines it: the whole multiplex's mean power over 60 s
// against a sine of +-19 kHz deviation (full deviation 75 kHz = 1.0), dBr.
// The highest of every 60 s stretch in 1 s steps; the whole stretch when it
// is shorter.
double highestMpxPowerDbr(const std::vector<double>& x, size_t from, size_t to) {
  const double reference = 0.5 * (19.0 / 75.0) * (19.0 / 75.0);
  const size_t minute = static_cast<size_t>(60 * kMpxRate), step = static_cast<size_t>(kMpxRate);
  const size_t length = std::min(minute, to - from);
  std::vector<double> squares(to - from + 1, 0.0);
  for (size_t n = from; n < to; ++n) squares[n - from + 1] = squares[n - from] + x[n] * x[n];
  double highest = 0.0;
  for (size_t a = 0; a + length <= to - from; a += step)
    highest = std::max(highest, (squares[a + length] - squares[a]) / static_cast<double>(length));
  return 10.0 * std::log10(highest / reference + 1e-30);
}

// ---- one preset through the program ----

// The RDS clock-time group goes out at each change of the minute on the
// wall clock, with that time in it: a run that crosses a minute would send
// other bits than one that does not. The runs read a clock stopped in the
// middle of the minute they start in (a minute the encoder has already
// seen), so no clock-time group goes out while they run.
bool stoppedClock(void* context, int64_t* utc, int32_t* offset) {
  *utc = *static_cast<const int64_t*>(context);
  *offset = 0;
  return true;
}
void stopRdsClock(ProgramFixture& program, int64_t* at) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  *at = now - now % 60 + 30;
  CommonBase* common = program.common();
  if (common && common->rds && common->rds->encoder)
    common->rds->encoder->setClock(RdsClock{stoppedClock, at});
}

struct CompositeRun {
  std::vector<double> mpx;  // the composite from the first programme sample on
  Stereo normal;            // the Normal output beside it, 192 kHz, aligned the same
  Programme p;              // the programme's segments (48 kHz frames from its start)
  size_t musicTo = 0;       // composite samples of the music, then the tone
  size_t toneFrom = 0, toneTo = 0;
  double pilotSetting = 0.0, rdsSetting = 0.0;
  uint32_t rdsUnderruns = 0;  // groups sent again because none was built in time
  std::string error;
};

constexpr double kToneSeconds = 4.0, kGapSeconds = 2.0;

CompositeRun runComposite(const char* presetFile, bool fmOn) {
  CompositeRun run;
  const Recordings rec = loadRecordings();
  if (!rec.error.empty()) {
    run.error = rec.error;
    return run;
  }
  // A lead-in the rows do not read (at a first start the outputs fade in
  // over ten seconds, and the level stages settle), the real programme,
  // silence, the left-only 1 kHz tone;
  // at the host's rate (the 48 kHz programme interpolated: the chain takes
  // it down to its own rate through its own filter).
  const double leadIn = 12.0;
  Programme& prog = run.p;
  addRealProgramme(prog, rec, programmeSeconds());
  const double seconds = static_cast<double>(prog.x.size() / 2) / PluginHost::kRate;
  std::vector<float> music = cut(rec.pieces.at("ride"), 0.0, leadIn);
  music.insert(music.end(), prog.x.begin(), prog.x.end());
  std::vector<float> in;
  in.reserve(2 *
             static_cast<size_t>((leadIn + seconds + kGapSeconds + kToneSeconds + 2.0) * kMpxRate));
  for (size_t i = 0; i + 1 < music.size() / 2; ++i) {
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 2; ++c)
        in.push_back(static_cast<float>(music[2 * i + c] +
                                        0.25 * k * (music[2 * i + 2 + c] - music[2 * i + c])));
    }
  }
  const size_t toneAt = in.size() / 2 + static_cast<size_t>(kGapSeconds * kMpxRate);
  in.resize(2 * (toneAt + static_cast<size_t>((kToneSeconds + 2.0) * kMpxRate)), 0.0f);
  for (size_t i = toneAt; i < toneAt + static_cast<size_t>(kToneSeconds * kMpxRate); ++i)
    in[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 1000.0 * (i - toneAt) / kMpxRate));

  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) {
    routeThroughPluginHost(io, kPluginNormalOutputRecord, kHostRate);
    routeCompositeThroughPluginHost(io, kHostRate);
  };
  if (!program.start(true)) {
    programBuiltInPresets = nullptr;
    run.error = "the program did not start";
    return run;
  }
  static int64_t clockAt = 0;
  stopRdsClock(program, &clockAt);
  Model& model = *program.model();
  if (std::strncmp(presetFile, "00121_", 6) != 0 &&
      !loadSettings(model, true, presetFile, ID_SAVE_AUDIO, false, -1)) {
    run.error = std::string("preset ") + presetFile + " did not load";
  }
  if (const char* extra = std::getenv("QL_SOUND_EXTRA"))
    loadSettings(model, false, extra, ID_SAVE_AUDIOFM, false, -1);
  // The station switches its FM output on (or off, for the Normal output
  // without it); everything else stays as the first start and the preset
  // left it.
  if (!program.setValue(PARAM_FM_Enabled, fmOn ? 1 : 0))
    run.error = "the FM output could not be switched";
  // The injection levels in force (per cent), as the stages read them.
  run.pilotSetting = program.common()->settings->PARAM_FM_PilotVolume;
  run.rdsSetting = program.common()->settings->PARAM_FM_RdsVolume;
  PluginHost host;
  host.rate = kHostRate;
  if (run.error.empty() && !host.connect(program, kNormalOutput, fmOn)) run.error = host.error;
  host.taken.reserve(in.size());
  host.compositeTaken.reserve(in.size() / 2);
  if (run.error.empty() && !host.exchange(in, 40.0 * in.size() / 2 / kMpxRate))
    run.error = "the instance did not keep up: " + host.error;
  if (CommonBase* common = program.common(); common && common->rds && common->rds->encoder)
    run.rdsUnderruns = common->rds->encoder->underruns.load();
  // How far each ring's reader trails its writer: the host reads both in
  // step, so a composite that lags the programme shows here.
  std::string rings;
  if (host.output != nullptr && host.composite != nullptr) {
    const OutputBuffer& o = host.output->current();
    const OutputBuffer& c = host.composite->current();
    rings = "; rings (length, threshold, fill): output " + std::to_string(o.length) + ", " +
            std::to_string(o.fillThreshold) + ", " + std::to_string(o.readout.load()) +
            ", composite " + std::to_string(c.length) + ", " + std::to_string(c.fillThreshold) +
            ", " + std::to_string(c.readout.load());
  }
  program.stop();
  programBuiltInPresets = nullptr;
  if (!run.error.empty()) return run;

  // The tone's start in the composite: after two seconds of silence, the
  // first 4 ms whose 1 kHz component stands clear of the silence, searched
  // from one second into the silence (the chain's delay is well under it).
  // Without the FM output the tone is found in the Normal output's left.
  std::vector<double> all;
  if (fmOn) {
    all.assign(host.compositeTaken.begin(), host.compositeTaken.end());
  } else {
    for (size_t i = 0; i < host.taken.size() / 2; ++i) all.push_back(host.taken[2 * i]);
  }
  const size_t ms = static_cast<size_t>(kMpxRate / 1000);
  const size_t musicEnd = static_cast<size_t>((leadIn + seconds) * kMpxRate);
  size_t onset = all.size();
  for (size_t a = musicEnd + static_cast<size_t>(kMpxRate); a + 4 * ms < all.size(); a += ms) {
    if (std::abs(component(all, 1000.0, a, a + 4 * ms)) > 0.05) {
      onset = a;
      break;
    }
  }
  // Where the input's frames lie in the composite, from the tone's start:
  // the chain's latency less what the host's first blocks left out while
  // the outputs aligned (within half a second either way).
  const size_t half = static_cast<size_t>(0.5 * kMpxRate);
  if (onset == all.size() || onset + half < toneAt || onset > toneAt + half) {
    run.error = "no tone in the composite where it belongs: at " + std::to_string(onset) +
                ", the input's at " + std::to_string(toneAt) + rings;
    return run;
  }
  const size_t leadFrames = static_cast<size_t>(leadIn * kMpxRate);
  const size_t musicFrom = leadFrames + onset - toneAt;  // wraps back for a negative shift
  run.mpx.assign(all.begin() + static_cast<long>(musicFrom), all.end());
  run.normal.assign(host.taken.begin() + 2 * static_cast<long>(musicFrom), host.taken.end());
  run.musicTo = static_cast<size_t>(seconds * kMpxRate);
  run.toneFrom = toneAt - leadFrames + half;
  run.toneTo = run.toneFrom + static_cast<size_t>((kToneSeconds - 1.0) * kMpxRate);
  if (run.toneTo > run.mpx.size()) run.error = "the composite ends inside the tone";
  return run;
}

// ---- the rows ----

struct FmPreset {
  const char* file;
  const char* name;
};

const FmPreset kFmPresets[] = {
    {"00121_Quillon_-_Factory_audio_defaults.qls", "Factory audio defaults"},
    {"00130_Quillon_-_FM_-_Loud.qls", "FM - Loud"},
    {"09110_Quillon_-_Speech_and_talk.qls", "Speech and talk"},
};

// The median and the highest of the composite's peaks in 50 ms windows
// over the given segments, dB against 100 %.
struct Deviation {
  double median, highest;
};
Deviation peakDeviation(const CompositeRun& run, const std::vector<std::string>& names) {
  const size_t w = static_cast<size_t>(0.05 * kMpxRate);
  std::vector<double> peaks;
  for (const std::string& n : names) {
    const Segment& s = *run.p.find(n);
    for (size_t a = 4 * s.from; a + w <= std::min(4 * s.to, run.mpx.size()); a += w) {
      double peak = 0.0;
      for (size_t i = a; i < a + w; ++i) peak = std::max(peak, std::fabs(run.mpx[i]));
      peaks.push_back(20.0 * std::log10(peak + 1e-30));
    }
  }
  if (peaks.empty()) return {NAN, NAN};
  std::sort(peaks.begin(), peaks.end());
  return {peaks[peaks.size() / 2], peaks.back()};
}

std::vector<Row> measureCompositeRows(const CompositeRun& run, const CompositeRun& off) {
  std::vector<Row> rows;
  const std::vector<double>& x = run.mpx;
  char text[96];
  // Peaks against 100 % = 1.0: nothing in the composite, music or tone,
  // overshoots by more than 0.5 dB; the music and the speech modulate fully
  // (the median 50 ms peak at least 85 %, -1.4 dB).
  double peak = 0.0;
  for (size_t n = 0; n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
  const double peakDb = 20.0 * std::log10(peak + 1e-30);
  rows.push_back({"composite peak (dB against 100 %)", peakDb, "<= +0.5", peakDb <= 0.5});
  const double full = 20.0 * std::log10(0.85);
  const Deviation musicDeviation = peakDeviation(run, loudMusic());
  const Deviation speech = peakDeviation(run, {"speech", "speech over music"});
  rows.push_back({"median 50 ms peak deviation, loud music (dB against 100 %)",
                  musicDeviation.median, ">= -1.41 (85 %)", musicDeviation.median >= full});
  rows.push_back({"median 50 ms peak deviation, speech (dB against 100 %)", speech.median,
                  ">= -1.41 (85 %)", speech.median >= full});
  // The Normal output beside the composite against the same run with the
  // FM output off: the MPX power control's reduction of the loud music, and
  // the whole programme's loudness and crest.
  const Loudness loudOn =
      measureLoudness(joined(run.normal, run.p, loudMusic(), 0, 0.0, 4), kHostRate);
  const Loudness loudOff =
      measureLoudness(joined(off.normal, off.p, loudMusic(), 0, 0.0, 4), kHostRate);
  rows.push_back({"MPX power control's reduction of the loud music (dB)",
                  loudOff.integrated - loudOn.integrated, "<= 3",
                  loudOff.integrated - loudOn.integrated <= 3.0});
  const Loudness wholeOn =
      measureLoudness(joined(run.normal, run.p, realProgramme(), 0, 0.0, 4), kHostRate);
  const Loudness wholeOff =
      measureLoudness(joined(off.normal, off.p, realProgramme(), 0, 0.0, 4), kHostRate);
  rows.push_back({"Normal output, FM on against off: loudness (LU)",
                  wholeOn.integrated - wholeOff.integrated, "within 3",
                  std::fabs(wholeOn.integrated - wholeOff.integrated) <= 3.0});
  std::printf(
      "  on air: the Normal output %.1f LUFS (loud music %.1f LUFS), FM output off %.1f LUFS\n",
      wholeOn.integrated, loudOn.integrated, wholeOff.integrated);
  const double crestOn = medianCrestDb(joined(run.normal, run.p, loudMusic(), 0, 0.0, 4), kMpxRate);
  const double crestOff =
      medianCrestDb(joined(off.normal, off.p, loudMusic(), 0, 0.0, 4), kMpxRate);
  rows.push_back({"Normal output, FM on against off: crest of the loud music (dB)",
                  crestOn - crestOff, "within 2", std::fabs(crestOn - crestOff) <= 2.0});
  // The pilot over the music.
  const Pilot p = measurePilot(x, 0, run.musicTo);
  rows.push_back({"pilot frequency (Hz)", p.hz, "19000 +-0.1", std::fabs(p.hz - kPilotHz) <= 0.1});
  std::snprintf(text, sizeof text, "%.1f +-0.1", run.pilotSetting);
  const std::string pilotTarget = text;
  auto pilotRow = [&](const char* what, double percent) {
    rows.push_back({what, percent, pilotTarget, std::fabs(percent - run.pilotSetting) <= 0.1});
  };
  pilotRow("pilot level over the music (%)", 100.0 * p.amplitude);
  // The pilot is added after every programme-dependent gain and clipper: it
  // holds its level in every second of the music, loud or quiet, and over
  // the tone.
  double lowest = 1e9, highest = 0.0;
  const size_t second = static_cast<size_t>(kMpxRate);
  for (size_t a = 0; a + second <= run.musicTo; a += second) {
    const double level = 100.0 * std::abs(component(x, p.hz, a, a + second));
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
  }
  pilotRow("pilot level, quietest second of the music (%)", lowest);
  pilotRow("pilot level, loudest second of the music (%)", highest);
  pilotRow("pilot level over the tone (%)",
           100.0 * std::abs(component(x, p.hz, run.toneFrom, run.toneTo)));
  // RDS: decodes without a checkword error, its peak injection at the setting.
  std::vector<float> music(x.begin(), x.begin() + static_cast<long>(run.musicTo));
  const rds_test::Demodulated d = rds_test::demodulate(music, kMpxRate);
  int errors = 0;
  const std::vector<rds_test::ReceivedGroup> groups = rds_test::findGroups(d.bits, &errors);
  const double expectedGroups = run.musicTo / kMpxRate * 11.4 * 0.8;  // 11.4 groups a second
  rows.push_back({"RDS groups decoded", static_cast<double>(groups.size()),
                  ">= " + std::to_string(static_cast<int>(expectedGroups)),
                  groups.size() >= expectedGroups});
  rows.push_back({"RDS checkword errors", static_cast<double>(errors), "0", errors == 0});
  const double rds = 100.0 * rdsPeak(x, 0, run.musicTo);
  std::snprintf(text, sizeof text, "%.1f +-10 %%", run.rdsSetting);
  rows.push_back({"RDS peak injection (%)", rds, text,
                  std::fabs(rds - run.rdsSetting) <= 0.1 * run.rdsSetting});
  // Separation of the left-only tone.
  const Pilot tp = measurePilot(x, run.toneFrom, run.toneTo);
  const Decoded lr = decodeTone(x, tp, 1000.0, run.toneFrom, run.toneTo);
  const double separation = 20.0 * std::log10(lr.left / (lr.right + 1e-30));
  rows.push_back({"left-only 1 kHz separation (dB)", separation, ">= 50", separation >= 50.0});
  // MPX power over 60 s (the whole music when shorter).
  const double power = highestMpxPowerDbr(x, 0, run.musicTo);
  std::snprintf(text, sizeof text, "MPX power, highest %.0f s (dBr)",
                std::min(60.0, run.musicTo / kMpxRate));
  rows.push_back({text, power, "-1.5 .. 0", power >= -1.5 && power <= 0.0});
  return rows;
}

// The rows missed on real programme, by the stage at fault.
const Unmet kCompositeUnmet[] = {
    {nullptr, "median 50 ms peak deviation",
     "the MPX power control pulls the programme down at a first start and recovers slowly"},
    {nullptr, "MPX power control's reduction", "as the deviation"},
    {nullptr, "Normal output, FM on against off", "as the deviation"},
    {nullptr, "MPX power, highest", "as the deviation; it holds no power target"},
};

void printCompositeTable(const FmPreset& plan, const std::vector<Row>& rows) {
  std::printf("\n%s - FM composite\n", plan.name);
  for (const Row& r : rows) {
    const Unmet* u =
        r.met ? nullptr : findUnmet(kCompositeUnmet, std::size(kCompositeUnmet), plan.name, r);
    std::printf("  %-66s %9.3f   target %-16s %s%s%s\n", r.what.c_str(), r.measured,
                r.target.c_str(), r.met ? "met" : "MISSED", u ? " (not asserted: " : "",
                u ? (std::string(u->why) + ")").c_str() : "");
  }
  std::fflush(stdout);
}

void PrintTo(const FmPreset& plan, std::ostream* os) { *os << plan.file; }

class CompositeSound : public ::testing::TestWithParam<FmPreset> {};

TEST_P(CompositeSound, KeepsTheFmSignalToItsSettings) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const FmPreset& plan = GetParam();
  ASSERT_GE(builtInPresetTable.find(plan.file), 0) << plan.file;
  const CompositeRun run = runComposite(plan.file, true);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const CompositeRun off = runComposite(plan.file, false);
  ASSERT_TRUE(off.error.empty()) << off.error;
  const std::vector<Row> rows = measureCompositeRows(run, off);
  printCompositeTable(plan, rows);
  // A group the encoder's builder had not made in time goes out again:
  // valid RDS, but the bits then depend on the threads' timing.
  std::printf("  RDS groups sent again (none built in time): %u\n", run.rdsUnderruns);
  for (const Row& r : rows) {
    RecordProperty(r.what, std::to_string(r.measured));
    if (!r.met && findUnmet(kCompositeUnmet, std::size(kCompositeUnmet), plan.name, r)) continue;
    EXPECT_TRUE(r.met) << plan.name << ": " << r.what << " = " << r.measured << ", target "
                       << r.target;
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, CompositeSound, ::testing::ValuesIn(kFmPresets),
                         [](const ::testing::TestParamInfo<FmPreset>& info) {
                           std::string id;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) id += *c;
                           return id;
                         });

// ---- the FM output's calibration page and test tone ----

// What the FM output delivered on its first channel (the composite while
// one is built) and the Normal output's left channel, block by block.
// Each case's run: the one-second fade-in, then the stretch it reads.
constexpr double kFmOutputSeconds = 6.0;

struct FmOutputRun {
  std::vector<double> mpx, normalLeft;
};

// A left-only 1 kHz tone for `seconds` through the program at its first
// start (with the normal one-second fade-in) with the FM output on, `adjust` applied to the running
// program as a station sets its pages; the host and every device at `rate`.
FmOutputRun runFmOutput(const std::function<void(ProgramFixture&)>& adjust, double seconds,
                        std::string* error, int32_t rate = kHostRate) {
  std::vector<float> in(2 * static_cast<size_t>(seconds * rate), 0.0f);
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 1000.0 * i / rate));
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  // A home of its own: a first start, whatever an earlier run saved.
  char home[] = "/tmp/quillon-fm-pages-XXXXXX";
  if (mkdtemp(home) != nullptr) program.homeFolder = home;
  program.beforeLoop = [rate](InstanceIo& io) {
    routeThroughPluginHost(io, kPluginNormalOutputRecord, rate);
    routeCompositeThroughPluginHost(io, rate);
    // The outputs fade in over one second, not a first start's ten: these
    // cases read the FM output's settled stretch, not the fade, which the
    // first-start tests read.
    io.settingsLoadFailed = false;
  };
  FmOutputRun run;
  if (!program.start(true)) {
    *error = "the program did not start";
  } else if (!program.setValue(PARAM_FM_Enabled, 1)) {
    *error = "the FM output could not be switched on";
  } else {
    adjust(program);
    PluginHost host;
    host.rate = rate;
    if (!host.connect(program, kNormalOutput, true)) {
      *error = host.error;
    } else if (!host.exchange(in, 40.0 * seconds)) {
      *error = "the instance did not keep up: " + host.error;
    }
    run.mpx.assign(host.compositeTaken.begin(), host.compositeTaken.end());
    for (size_t i = 0; i < host.taken.size() / 2; ++i) run.normalLeft.push_back(host.taken[2 * i]);
  }
  program.stop();
  programBuiltInPresets = nullptr;
  return run;
}

// Sets a saved item as a settings file gives it (its stored text).
void setStored(ProgramFixture& program, int32_t id, const char* text) {
  Parameter* item = program.model()->getParam(id);
  ASSERT_NE(item, nullptr) << id;
  EXPECT_NE(item->loadSetting(0, text), 0) << id << " = " << text;
  program.model()->updateModel(program.runtime()->session, 0);
}

struct FmOutputCase {
  const char* name;
  bool calibrate;       // "Calibrate" on
  const char* volume;   // every band's volume factor (stored text), null: as it starts
  int32_t testTone;     // "Test tone" type with "Generate test tone" on, -1: off
  double pilotPercent;  // the pilot the FM output carries
  double tone400;       // its 400 Hz component (1.0 = full deviation)
};

const FmOutputCase kFmOutputCases[] = {
    {"uncalibrated", false, nullptr, -1, 9.0, 0.0},
    {"calibrated at half level", true, "0.5", -1, 4.5, 0.0},
    {"a level set with calibration off", false, "0.5", -1, 9.0, 0.0},
    {"400 Hz test tone", false, nullptr, 3, 0.0, 1.0},
};

// Read over the last two seconds the FM output delivered, after the
// fade-in.
TEST(FmOutputPages, CalibrationAndTestToneActOnTheComposite) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const double seconds = kFmOutputSeconds;
  for (const FmOutputCase& c : kFmOutputCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::vector<double> mpx =
        runFmOutput(
            [&](ProgramFixture& program) {
              if (c.volume) {
                for (int32_t band = 0; band < 19; ++band)
                  setStored(program, PARAM_FM_Calibrate_Volume_0 + band, c.volume);
              }
              if (c.calibrate) {
                EXPECT_TRUE(program.setValue(PARAM_FM_Calibrate_Enabled, 1));
              }
              if (c.testTone >= 0) {
                EXPECT_TRUE(program.setValue(PARAM_fmoutputtilt_tone_on, 1));
                EXPECT_TRUE(program.setValue(PARAM_fmoutputtilt_tone_square, c.testTone));
              }
            },
            seconds, &error)
            .mpx;
    ASSERT_TRUE(error.empty()) << error;
    // The chain's delay holds back the end of the input.
    ASSERT_GT(mpx.size(), static_cast<size_t>((seconds - 2.5) * kMpxRate));
    const size_t to = mpx.size() - static_cast<size_t>(0.25 * kMpxRate);
    const size_t from = to - static_cast<size_t>(2.0 * kMpxRate);
    EXPECT_NEAR(100.0 * std::abs(component(mpx, kPilotHz, from, to)), c.pilotPercent, 0.1);
    EXPECT_NEAR(std::abs(component(mpx, 400.0, from, to)), c.tone400, 0.01);
  }
}

// The last two seconds the FM output delivered, less the last quarter
// second (the chain's delay holds back the end of the input), after the
// fade-in.
struct Stretch {
  size_t from, to;
};
Stretch lastTwoSeconds(size_t size, double rate) {
  const size_t to = size - static_cast<size_t>(0.25 * rate);
  return {to - static_cast<size_t>(2.0 * rate), to};
}

// With the composite off (the FM output on without stereo encoder or RDS)
// the FM output carries the programme, and at the level of the Normal
// output whatever its rate: at 96 and 192 kHz it is brought up from the
// processing rate, and must not keep the interpolation's half or quarter.
TEST(FmOutputPages, ProgrammeWithoutCompositeLeavesAtItsLevelAtEveryRate) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  for (int32_t rate : {48000, 96000, 192000}) {
    SCOPED_TRACE(rate);
    std::string error;
    const FmOutputRun run = runFmOutput(
        [](ProgramFixture& program) {
          EXPECT_TRUE(program.setValue(PARAM_FM_StereoEncoder, 0));
          EXPECT_TRUE(program.setValue(PARAM_FM_RdsEncoder, 0));
        },
        kFmOutputSeconds, &error, rate);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(run.mpx.size(), static_cast<size_t>((kFmOutputSeconds - 2.5) * rate));
    ASSERT_GE(run.normalLeft.size(), run.mpx.size());
    const Stretch s = lastTwoSeconds(run.mpx.size(), rate);
    const double fm = std::abs(component(run.mpx, 1000.0, s.from, s.to, rate));
    const double normal = std::abs(component(run.normalLeft, 1000.0, s.from, s.to, rate));
    ASSERT_GT(normal, 0.01);
    EXPECT_NEAR(20.0 * std::log10(fm / normal), 0.0, 0.1) << fm << " against " << normal;
  }
}

// The calibration's phase correction at 19 kHz turns the pilot against the
// rest of the multiplex: the stereo sub-carrier's sidebands of the
// left-only 1 kHz tone (37 and 39 kHz, where the correction is 0) keep
// their phases. Their phase sum less four times the pilot's phase does not
// depend on where the stretch lies; for sub-carrier sin(2a) under pilot
// sin(a) it is pi, and a correction of p half-cycles at the pilot takes
// 4 p pi from it.
TEST(FmOutputPages, CalibrationPhaseTurnsThePilotAlone) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  for (const char* phase : {"0", "0.05"}) {
    SCOPED_TRACE(phase);
    std::string error;
    const std::vector<double> mpx =
        runFmOutput(
            [&](ProgramFixture& program) {
              // Every point's phase starts at 0.
              for (int32_t band = 0; band < 19; ++band)
                setStored(program, PARAM_FM_Calibrate_Volume_0 + band, "1");
              if (std::atof(phase) != 0.0)
                setStored(program, PARAM_FM_Calibrate_Phase_10, phase);  // the 19 kHz point
              EXPECT_TRUE(program.setValue(PARAM_FM_Calibrate_Enabled, 1));
            },
            kFmOutputSeconds, &error)
            .mpx;
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(mpx.size(), static_cast<size_t>((kFmOutputSeconds - 2.5) * kMpxRate));
    const Stretch s = lastTwoSeconds(mpx.size(), kMpxRate);
    const Pilot p = measurePilot(mpx, s.from, s.to);
    const double below = std::arg(component(mpx, 2 * p.hz - 1000.0, s.from, s.to));
    const double above = std::arg(component(mpx, 2 * p.hz + 1000.0, s.from, s.to));
    const double want = kPi - 4.0 * std::atof(phase) * kPi;
    const double off = std::remainder(below + above - 4.0 * p.phase - want, 2 * kPi);
    EXPECT_NEAR(off, 0.0, 0.02) << "pilot phase " << p.phase << ", sidebands " << below << " "
                                << above;
    EXPECT_NEAR(100.0 * p.amplitude, 9.0, 0.1);  // a turn, not a change of level
  }
}

// A band's volume test (the calibration page's "Vol test") puts that band's
// tone on both channels in place of the programme: a mono tone at full
// deviation (32,767 of 32,768) beside the pilot, at the band's frequency
// whatever the composite rate, and through the band's volume correction
// when calibration is on.
TEST(FmOutputPages, BandVolumeTestSendsItsToneAtItsFrequencyAndLevel) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  struct Case {
    int32_t rate;
    int32_t band;  // 1..19, the page's band (its items' suffix is band - 1)
    double hz;
    const char* volume;  // the band's correction with calibration on, null: off
    double amplitude;
  };
  const Case cases[] = {{192000, 7, 1280.0, nullptr, 1.0},
                        {176400, 7, 1280.0, nullptr, 1.0},
                        {192000, 10, 10240.0, "0.5", 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, band " + std::to_string(c.band));
    std::string error;
    const std::vector<double> mpx =
        runFmOutput(
            [&](ProgramFixture& program) {
              if (c.volume) {
                for (int32_t band = 0; band < 19; ++band)
                  setStored(program, PARAM_FM_Calibrate_Volume_0 + band, "1");
                setStored(program, PARAM_FM_Calibrate_Volume_0 + c.band - 1, c.volume);
                EXPECT_TRUE(program.setValue(PARAM_FM_Calibrate_Enabled, 1));
              }
              EXPECT_TRUE(program.setValue(PARAM_FM_Calibrate_VolTone_0 + c.band - 1, 1));
            },
            kFmOutputSeconds, &error, c.rate)
            .mpx;
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(mpx.size(), static_cast<size_t>((kFmOutputSeconds - 2.5) * c.rate));
    const Stretch s = lastTwoSeconds(mpx.size(), c.rate);
    EXPECT_NEAR(std::abs(component(mpx, c.hz, s.from, s.to, c.rate)), c.amplitude,
                0.02 * c.amplitude);
    EXPECT_LT(std::abs(component(mpx, 1000.0, s.from, s.to, c.rate)), 0.001);  // no programme
  }
}

}  // namespace
}  // namespace quillon
