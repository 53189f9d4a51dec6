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
// the FM output on (the composite and the Normal output beside it, the host
// at 192 kHz) and off (the Normal output alone, the host at the programme's
// 48 kHz: the chain runs at 48 kHz either way). With the FM output on the
// programme goes on as the file run's does after it (room noise, the quiet
// piece again and room noise; the steady tones without the MPX power
// limit), and the whole is decoded from the composite as a receiver gives
// it, de-emphasised, for the file run's rows of the quiet piece's range, the
// voices, the noise and the distortion (sound_programme.h measures both
// alike).
//
//   QL_SOUND_SECONDS=150  length of the real programme (default 60)
//   QL_SOUND_EXTRA=FILE   a settings file applied over each preset (tuning)
//   QL_SOUND_SET=ID=TEXT;...  items set by id (their stored text) after it,
//                         those of the FM transmitter's pages too (tuning)
//   QL_SOUND_KEEP=DIR     keeps each preset's composite (NAME.mpx.f32, 192 kHz),
//                         the Normal output beside it (NAME.on.f32, stereo),
//                         the programme a receiver gives from the composite
//                         (NAME.air.f32, 48 kHz) and the Normal output
//                         with the FM output off (NAME.off.f32, 48 kHz), the
//                         programme (NAME.in.f32, 48 kHz) and its segments
//                         (NAME.segments.txt: name, first and end frame at
//                         48 kHz), for computations outside the test
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

#include <sys/stat.h>
#include <unistd.h>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "params/model/model.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "path_losses.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "rds_test_decoder.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "sound_programme.h"
#include "sound_rows.h"
#include "support/double_fft.h"
#include "support/music_programme.h"
#include "third_octaves.h"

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

// The linear-phase low-pass both readings below use: a Blackman-windowed
// sinc of kLowpassTaps taps cutting at `hz`, transformed at kLowpassSize
// points for overlap-save (its DC gain is element 0).
constexpr size_t kLowpassTaps = 1023, kLowpassSize = size_t{1} << 15;
std::vector<std::complex<double>> blackmanLowpassSpectrum(double hz) {
  std::vector<std::complex<double>> h(kLowpassSize, 0.0);
  const double cutoff = hz / kMpxRate;
  for (size_t k = 0; k < kLowpassTaps; ++k) {
    const double t = static_cast<double>(k) - static_cast<double>(kLowpassTaps / 2);
    const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * t) / (kPi * t);
    const double u = static_cast<double>(k) / static_cast<double>(kLowpassTaps - 1);
    h[k] = sinc * (0.42 - 0.5 * std::cos(2.0 * kPi * u) + 0.08 * std::cos(4.0 * kPi * u));
  }
  doubleFft(h);
  return h;
}

// The programme as a receiver hears it from the composite over [from, to):
// mono, and the stereo difference from the 38 kHz sub-carrier locked to
// the pilot p, each through one linear-phase low-pass (a Blackman-windowed
// sinc of 1,023 taps at 17 kHz: the programme's 15 kHz passes, the pilot
// lies more than 70 dB down), as left and right at the composite's rate; no
// de-emphasis here (the loud music on air gets it after, when
// "Pre-emphasize" is on).
// Both channels go through one complex transform (mono real, difference
// imaginary), block by block with overlap-save.
Stereo decodedProgramme(const std::vector<double>& x, const Pilot& p, size_t from, size_t to) {
  constexpr size_t kTaps = kLowpassTaps, kHalf = kTaps / 2, kSize = kLowpassSize;
  constexpr size_t kStep = kSize - kTaps + 1;
  const std::vector<std::complex<double>> h = blackmanLowpassSpectrum(17000.0);
  const double w = 2.0 * kPi * p.hz / kMpxRate;
  Stereo out;
  out.reserve(2 * (to - from));
  std::vector<std::complex<double>> z(kSize);
  for (size_t at = from; at < to; at += kStep) {
    // z[i] is the input at at + i - (kTaps - 1) + kHalf; outputs j >= kTaps - 1
    // of the circular convolution are the filtered samples at + j - (kTaps - 1).
    for (size_t i = 0; i < kSize; ++i) {
      const long n = static_cast<long>(at + i + kHalf) - static_cast<long>(kTaps - 1);
      const double v = n >= 0 && n < static_cast<long>(x.size()) ? x[n] : 0.0;
      const double a = w * static_cast<double>(n) + p.phase + kPi / 2;  // the pilot is sin(a)
      z[i] = {v, 2.0 * v * std::sin(2.0 * a)};
    }
    doubleFft(z);
    for (size_t i = 0; i < kSize; ++i) z[i] = std::conj(z[i] * h[i]);
    doubleFft(z);  // the inverse: conj(F(conj(X))) / N
    for (size_t j = kTaps - 1; j < kSize && at + j - (kTaps - 1) < to; ++j) {
      const double mono = z[j].real() / kSize, difference = -z[j].imag() / kSize;
      out.push_back(static_cast<float>(mono + difference));
      out.push_back(static_cast<float>(mono - difference));
    }
  }
  return out;
}

// Mean power density of x over [from, to) in [lo, hi) Hz: Hann-windowed
// transforms of 8,192 points, half overlapped, two real stretches at once
// (one in the real part, one in the imaginary).
double bandDensity(const std::vector<double>& x, size_t from, size_t to, double lo, double hi) {
  constexpr size_t kSize = 8192, kHop = kSize / 2;
  std::vector<double> window(kSize);
  for (size_t i = 0; i < kSize; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / kSize);
  const size_t first = static_cast<size_t>(std::ceil(lo * kSize / kMpxRate));
  const size_t last = static_cast<size_t>(std::ceil(hi * kSize / kMpxRate));
  std::vector<std::complex<double>> z(kSize);
  double sum = 0.0;
  size_t count = 0;
  for (size_t a = from; a + kHop + kSize <= to; a += 2 * kHop) {
    for (size_t i = 0; i < kSize; ++i) z[i] = {x[a + i] * window[i], x[a + kHop + i] * window[i]};
    doubleFft(z);
    for (size_t k = first; k < last; ++k) {
      // Each stretch's own bin from the pair's: X = (Z[k] + conj Z[N-k]) / 2, Y likewise / 2i.
      const std::complex<double> u = z[k], v = std::conj(z[kSize - k]);
      sum += std::norm(u + v) / 4.0 + std::norm(u - v) / 4.0;
      count += 2;
    }
  }
  return count ? sum / static_cast<double>(count) : 0.0;
}

// A receiver's de-emphasis of time constant tau (s) on an interleaved pair:
// the first-order low-pass 1 / (1 + s tau) through the bilinear transform,
// in double.
void deemphasise(Stereo& x, double tau, double rate) {
  const double k = 2.0 * tau * rate;
  for (size_t c = 0; c < 2; ++c) {
    double in = x.empty() ? 0.0 : x[c], out = in;
    for (size_t i = c; i < x.size(); i += 2) {
      const double v = x[i];
      out = (v + in - (1.0 - k) * out) / (1.0 + k);
      in = v;
      x[i] = static_cast<float>(out);
    }
  }
}

// The RDS sub-carrier's envelope, peak: the band around 57 kHz mixed down
// and low-passed at 2.6 kHz (the RDS signal lies within 2.4 kHz of its
// carrier; a Blackman-windowed sinc of 1,023 taps, more than 70 dB down
// from 4 kHz, where the stereo sub-carrier's upper sideband ends once
// emphasised highs reach 15 kHz), the largest magnitude but the top 0.1 %.
double rdsPeak(const std::vector<double>& x, size_t from, size_t to) {
  constexpr size_t kTaps = kLowpassTaps, kSize = kLowpassSize, kStep = kSize - kTaps + 1;
  const double w = 2 * kPi * 57000.0 / kMpxRate;
  std::vector<std::complex<double>> h = blackmanLowpassSpectrum(2600.0);
  const double gain = h[0].real();  // the taps' sum: unit gain at the carrier
  for (auto& c : h) c /= gain;
  std::vector<double> m;
  std::vector<std::complex<double>> z(kSize);
  for (size_t at = from; at + kTaps <= to; at += kStep) {
    for (size_t i = 0; i < kSize; ++i) {
      const size_t n = at + i;
      z[i] = n < to ? 2.0 * x[n] * std::polar(1.0, -w * static_cast<double>(n)) : 0.0;
    }
    doubleFft(z);
    for (size_t i = 0; i < kSize; ++i) z[i] = std::conj(z[i] * h[i]);
    doubleFft(z);  // the inverse: conj(F(conj(X))) / N
    for (size_t j = kTaps - 1; j < kSize && at + j < to; ++j)
      m.push_back(std::abs(z[j]) / static_cast<double>(kSize));
  }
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

// Reads the running program's processing settings under the Model's pass
// lock, which the pass that copies the items into them holds, until `read`
// finds what it waits for. An item set a moment ago reaches them through
// that pass; on a loaded machine the pass may have found the lock busy
// for its whole second and left the item pending, so each try runs the
// Model's update again (it copies only what is still pending). False when
// `seconds` went by without it.
template <typename Read>
bool settingsWhen(ProgramFixture& program, Read read, double seconds = 20.0) {
  return ProgramFixture::waitUntil(
      [&] {
        Model* model = program.model();
        CommonBase* common = program.common();
        if (model == nullptr || common == nullptr || common->settings == nullptr) return false;
        bool found = false;
        underPassLock(*model, [&] { found = read(*common->settings); });
        if (!found) model->updateModel(program.runtime()->session, 0);
        return found;
      },
      seconds);
}

struct CompositeRun {
  std::vector<double> mpx;  // the composite from the first programme sample on
  Stereo normal;            // the Normal output beside it at the host's rate, aligned the same
  Stereo onAir;             // the loud music decoded from the composite (FM output on)
  Stereo air;          // the whole programme so decoded, at the programme's 48 kHz, frame by frame
  int32_t rate = 0;    // the host's rate: 192 kHz with the FM output on, else 48 kHz
  Programme p;         // the programme's segments (48 kHz frames from its start)
  size_t musicTo = 0;  // composite samples of the music, then the tone
  size_t toneFrom = 0, toneTo = 0;
  double pilotSetting = 0.0, rdsSetting = 0.0;
  double emphasisTau = 0.0;   // the composite's pre-emphasis (s), 0 without
  bool bs412 = true;          // the MPX power limit on (a first start's), or switched off
  uint32_t rdsUnderruns = 0;  // groups sent again because none was built in time
  std::string lost;           // audio lost on the way (path_losses.h), empty: none
  std::string error;
};

constexpr double kToneSeconds = 4.0, kGapSeconds = 2.0;

CompositeRun runCompositeOnce(const char* presetFile, bool fmOn, bool bs412) {
  CompositeRun run;
  run.bs412 = bs412;
  // With the FM output on the host runs at the composite's rate; without it
  // at the programme's own 48 kHz, the chain's rate either way (at 192 kHz
  // the path takes four input frames per chain frame).
  const int32_t rate = fmOn ? kHostRate : PluginHost::kRate;
  const size_t factor = static_cast<size_t>(rate / PluginHost::kRate);
  run.rate = rate;
  const Recordings rec = loadRecordings();
  if (!rec.error.empty()) {
    run.error = rec.error;
    return run;
  }
  // A lead-in the rows do not read (at a first start the outputs fade in
  // over ten seconds, and the level stages settle), the real programme,
  // silence, the left-only 1 kHz tone;
  // at the host's rate (at 192 kHz the 48 kHz programme interpolated: the
  // chain takes it down to its own rate through its own filter).
  const double leadIn = 12.0;
  Programme& prog = run.p;
  addRealProgramme(prog, rec, programmeSeconds());
  const size_t realTo = prog.x.size() / 2;
  // On air, what the file run hears after the programme as well: the room
  // noise, the steady tones (read without the MPX power limit, whose
  // controller is free to take a tone down), the quiet piece again and the
  // noise after it.
  if (fmOn) {
    prog.add("noise", pinkNoise(8.0, -60.0));
    prog.silence(1.0);
    if (!bs412) addTones(prog);
    addQuietThenNoise(prog, rec);
  }
  const size_t frames = prog.x.size() / 2;
  const double seconds = static_cast<double>(frames) / PluginHost::kRate;
  std::vector<float> music = cut(rec.pieces.at("ride"), 0.0, leadIn);
  music.insert(music.end(), prog.x.begin(), prog.x.end());
  std::vector<float> in;
  in.reserve(2 * static_cast<size_t>((leadIn + seconds + kGapSeconds + kToneSeconds + 2.0) * rate));
  for (size_t i = 0; i + 1 < music.size() / 2; ++i) {
    for (size_t k = 0; k < factor; ++k) {
      for (int c = 0; c < 2; ++c)
        in.push_back(static_cast<float>(music[2 * i + c] +
                                        static_cast<double>(k) / static_cast<double>(factor) *
                                            (music[2 * i + 2 + c] - music[2 * i + c])));
    }
  }
  const size_t toneAt = in.size() / 2 + static_cast<size_t>(kGapSeconds * rate);
  in.resize(2 * (toneAt + static_cast<size_t>((kToneSeconds + 2.0) * rate)), 0.0f);
  for (size_t i = toneAt; i < toneAt + static_cast<size_t>(kToneSeconds * rate); ++i)
    in[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 1000.0 * (i - toneAt) / rate));

  programBuiltInPresets = &builtInPresetTable;
  // A home of its own: every run a first start, whatever an earlier run of
  // the process saved (the factory sound beside FM - Loud is the factory
  // sound, the run with the FM output off starts as the one with it on).
  const TemporaryHome home("quillon-composite");
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.homeFolder = home.path();
  program.beforeLoop = [rate](InstanceIo& io) {
    routeThroughPluginHost(io, kPluginNormalOutputRecord, rate);
    routeCompositeThroughPluginHost(io, rate);
  };
  if (!program.start(true)) {
    // A start that timed out may still be running: it reads the table.
    program.stop();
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
  if (const char* set = std::getenv("QL_SOUND_SET")) {
    std::string all(set);
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find(';', at);
      if (end == std::string::npos) end = all.size();
      const std::string item = all.substr(at, end - at);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) {
        Parameter* p = model.getParam(std::atoi(item.substr(0, eq).c_str()));
        if (p == nullptr || p->loadSetting(0, item.substr(eq + 1).c_str()) == 0)
          std::printf("  QL_SOUND_SET: %s not applied\n", item.c_str());
        model.updateModel(program.runtime()->session, 0);
      }
      at = end + 1;
    }
  }
  // The station switches its FM output on (a first start has it off, as
  // the run of the Normal output without it needs); everything else stays
  // as the first start and the preset left it.
  if (fmOn && !program.setValue(PARAM_FM_Enabled, 1))
    run.error = "the FM output could not be switched on";
  // A station outside the MPX power rule switches the limit off. Its
  // composite is sent with 50 us pre-emphasis, set here whatever a first
  // start sends, so that the rows judge what a listener de-emphasises.
  if (!bs412) {
    program.setValue(PARAM_bs412_on, 0);
    program.setValue(PARAM_FM_PreemphasisTime, 0);
    program.setValue(PARAM_FM_PreemphasisEnabled, 1);
    int32_t on = -1, time = -1, emphasis = -1;
    const bool off = settingsWhen(program, [&](const ProcessingSettings& now) {
      on = now.PARAM_bs412_on, time = now.PARAM_FM_PreemphasisTime,
      emphasis = now.PARAM_FM_PreemphasisEnabled;
      return on == 0 && time == 0 && emphasis != 0;
    });
    if (!off && on != 0) run.error = "the MPX power limit could not be switched off";
    if (!off && (time != 0 || emphasis == 0))
      run.error = "the 50 us pre-emphasis could not be switched on (time " + std::to_string(time) +
                  ", on " + std::to_string(emphasis) + ")";
  }
  // The injection levels in force (per cent), as the stages read them.
  const bool read = settingsWhen(program, [&](const ProcessingSettings& now) {
    run.pilotSetting = now.PARAM_FM_PilotVolume;
    run.rdsSetting = now.PARAM_FM_RdsVolume;
    if (now.PARAM_FM_PreemphasisEnabled != 0)
      run.emphasisTau = now.PARAM_FM_PreemphasisTime == 1 ? 75e-6 : 50e-6;
    return true;
  });
  if (!read && run.error.empty()) run.error = "the settings in force could not be read";
  PluginHost host;
  host.rate = rate;
  if (run.error.empty() && !host.connect(program, kNormalOutput, fmOn)) run.error = host.error;
  host.taken.reserve(in.size());
  host.compositeTaken.reserve(in.size() / 2);
  const PathLosses before = pathLosses(program.io());
  // A host that saw the path lose audio stops at once: the run is made
  // again (runWhole) rather than waited out and judged on its holes.
  const bool exchanged = run.error.empty() && host.exchange(in, 40.0 * in.size() / 2 / rate);
  if (run.error.empty() && !exchanged && !host.lostAudio)
    run.error = "the instance did not keep up: " + host.error;
  if (CommonBase* common = program.common(); common && common->rds && common->rds->encoder)
    run.rdsUnderruns = common->rds->encoder->underruns.load();
  run.lost = audioLostSince(before, program.io());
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
  if (!run.error.empty() || host.lostAudio) return run;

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
  const size_t ms = static_cast<size_t>(rate / 1000);
  const size_t musicEnd = static_cast<size_t>((leadIn + seconds) * rate);
  size_t onset = all.size();
  for (size_t a = musicEnd + static_cast<size_t>(rate); a + 4 * ms < all.size(); a += ms) {
    if (std::abs(component(all, 1000.0, a, a + 4 * ms, rate)) > 0.05) {
      onset = a;
      break;
    }
  }
  // Where the input's frames lie in the composite, from the tone's start:
  // the chain's latency less what the host's first blocks left out while
  // the outputs aligned (within half a second either way).
  const size_t half = static_cast<size_t>(0.5 * rate);
  if (onset == all.size() || onset + half < toneAt || onset > toneAt + half) {
    run.error = "no tone in the composite where it belongs: at " + std::to_string(onset) +
                ", the input's at " + std::to_string(toneAt) + rings;
    return run;
  }
  const size_t leadFrames = static_cast<size_t>(leadIn * rate);
  const size_t musicFrom = leadFrames + onset - toneAt;  // wraps back for a negative shift
  run.mpx.assign(all.begin() + static_cast<long>(musicFrom), all.end());
  run.normal.assign(host.taken.begin() + 2 * static_cast<long>(musicFrom), host.taken.end());
  run.musicTo = factor * realTo;
  run.toneFrom = toneAt - leadFrames + half;
  run.toneTo = run.toneFrom + static_cast<size_t>((kToneSeconds - 1.0) * rate);
  if (run.toneTo > run.mpx.size()) run.error = "the composite ends inside the tone";
  // What goes on air is read from the composite itself: the Normal output
  // beside it carries the MPX power control's gain only while the control
  // runs at its early place; at its late one the Normal output leaves
  // before it and the control works on the FM output alone.
  // The whole programme as a receiver gives it (de-emphasised at the
  // composite's rate), then every fourth frame: the decoder's low-pass
  // leaves nothing above 18 kHz to fold back.
  if (fmOn && run.error.empty()) {
    const Pilot pilot = measurePilot(run.mpx, 0, run.musicTo);
    Stereo whole = decodedProgramme(run.mpx, pilot, 0, std::min(4 * frames, run.mpx.size()));
    if (run.emphasisTau > 0.0) deemphasise(whole, run.emphasisTau, kMpxRate);
    run.onAir = joined(whole, run.p, loudMusic(), 0, 0.0, 4);
    run.air.reserve(whole.size() / 4 + 2);
    for (size_t i = 0; 2 * i + 1 < whole.size(); i += 4)
      run.air.insert(run.air.end(), {whole[2 * i], whole[2 * i + 1]});
  }
  return run;
}

// A run that came through whole (path_losses.h): the composite with a gap
// in it reads the gap, not the sound.
CompositeRun runComposite(const char* presetFile, bool fmOn, bool bs412 = true) {
  return runWhole(presetFile, [&] { return runCompositeOnce(presetFile, fmOn, bs412); });
}

// ---- the rows ----

struct FmPreset {
  const char* file;
  const char* name;
  bool bs412 = true;  // run with the MPX power limit on, as a first start has it
};

const FmPreset kFmPresets[] = {
    {"00121_Quillon_-_Factory_audio_defaults.qls", "Factory audio defaults"},
    {"00130_Quillon_-_FM_-_Loud.qls", "FM - Loud"},
    {"09110_Quillon_-_Speech_and_talk.qls", "Speech and talk"},
    // What a station without the MPX power limit loads, run with it off.
    {"00132_Quillon_-_FM_-_Full_modulation.qls", "FM - Full modulation", false},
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

// A 48 kHz pair brought to 192 kHz in double precision: the samples kept,
// the three between each pair from a Blackman-windowed sinc of 48 taps a
// side (its stop band far under anything the crest reads).
Stereo upsampledFourTimes(const Stereo& x) {
  constexpr int kSide = 48;
  double h[3][2 * kSide];
  for (int p = 1; p <= 3; ++p) {
    for (int k = 0; k < 2 * kSide; ++k) {
      const double t = (k - kSide + 1) - 0.25 * p;   // the tap's distance in input samples
      const double u = (t + kSide) / (2.0 * kSide);  // 0..1 over the window
      const double w = 0.42 - 0.5 * std::cos(2 * kPi * u) + 0.08 * std::cos(4 * kPi * u);
      h[p - 1][k] = std::sin(kPi * t) / (kPi * t) * w;
    }
  }
  const size_t n = x.size() / 2;
  Stereo y(8 * n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      y[2 * (4 * i) + c] = x[2 * i + c];
      for (int p = 1; p <= 3; ++p) {
        double v = 0.0;
        for (int k = 0; k < 2 * kSide; ++k) {
          const long j = static_cast<long>(i) + k - kSide + 1;
          if (j >= 0 && j < static_cast<long>(n)) v += h[p - 1][k] * x[2 * j + c];
        }
        y[2 * (4 * i + p) + c] = static_cast<float>(v);
      }
    }
  }
  return y;
}

// What the programme itself allows at the MPX power the run reached, as
// tests/sound/peak_deviation_bound.py computes it ("normalised"): the input
// pair as the FM output builds its composite (low-passed at 15 kHz, with the
// run's pre-emphasis, at 192 kHz; mono plus the difference on the 38 kHz
// sub-carrier; the pilot and RDS as sines at their settings), every 50 ms
// window scaled on its own so its composite peak, carriers included,
// reaches 100 %, then the programme part of the whole scaled so its worst
// 60 s is at `powerDbr`. A processor free to set each window's gain with no
// time constant and no distortion gives this median 50 ms peak (dB against
// 100 %); the rows ask the presets to come within 1.5 dB of it.
struct PeakBound {
  double loudMusic = NAN, speech = NAN;
};
PeakBound normalisedPeakBound(const CompositeRun& run, double powerDbr) {
  // Stage 1: the pair at 192 kHz (zeros between the 48 kHz frames, times
  // four), through one linear-phase filter: a Blackman-windowed sinc cutting
  // at 15 kHz (the images of the 48 kHz rate lie above 33 kHz), times the
  // emphasis 1 + j w tau; mono in the real part, the difference in the
  // imaginary part (the filter's impulse response is real), overlap-save.
  constexpr size_t kTaps = kLowpassTaps, kHalf = kTaps / 2, kSize = kLowpassSize;
  constexpr size_t kStep = kSize - kTaps + 1;
  std::vector<std::complex<double>> h = blackmanLowpassSpectrum(15000.0);
  for (size_t k = 0; k < kSize; ++k) {
    const double f = (k <= kSize / 2 ? static_cast<double>(k) : static_cast<double>(k) - kSize) *
                     kMpxRate / kSize;
    h[k] *= std::complex<double>(1.0, 2.0 * kPi * f * run.emphasisTau);
  }
  const size_t frames = run.p.x.size() / 2, n = 4 * frames;
  std::vector<double> audio;
  audio.reserve(n);
  std::vector<std::complex<double>> z(kSize);
  for (size_t at = 0; at < n; at += kStep) {
    for (size_t i = 0; i < kSize; ++i) {
      const long m = static_cast<long>(at + i + kHalf) - static_cast<long>(kTaps - 1);
      z[i] = 0.0;
      if (m >= 0 && m % 4 == 0 && static_cast<size_t>(m / 4) < frames) {
        const double l = run.p.x[2 * (m / 4)], r = run.p.x[2 * (m / 4) + 1];
        z[i] = {2.0 * (l + r), 2.0 * (l - r)};  // four times (L +- R) / 2
      }
    }
    doubleFft(z);
    for (size_t i = 0; i < kSize; ++i) z[i] = std::conj(z[i] * h[i]);
    doubleFft(z);
    for (size_t j = kTaps - 1; j < kSize && at + j - (kTaps - 1) < n; ++j) {
      const size_t k = at + j - (kTaps - 1);
      const double a = 2.0 * kPi * kPilotHz * static_cast<double>(k) / kMpxRate;
      audio.push_back((z[j].real() - z[j].imag() * std::sin(2.0 * a)) / kSize);
    }
  }
  const double pilot = run.pilotSetting / 100.0, rds = run.rdsSetting / 100.0;
  auto carriers = [&](size_t k) {
    const double a = 2.0 * kPi * kPilotHz * static_cast<double>(k) / kMpxRate;
    return pilot * std::sin(a) + rds * std::sin(3.0 * a);
  };
  // Stage 2: each 50 ms window's gain to a 100 % composite peak.
  const size_t w = static_cast<size_t>(0.05 * kMpxRate);
  for (size_t a = 0; a < n; a += w) {
    double g = INFINITY;
    for (size_t k = a; k < std::min(a + w, n); ++k) {
      const double u = audio[k], c = carriers(k);
      if (u > 0.0) g = std::min(g, (1.0 - c) / u);
      if (u < 0.0) g = std::min(g, (-1.0 - c) / u);
    }
    if (!std::isfinite(g)) g = 0.0;
    for (size_t k = a; k < std::min(a + w, n); ++k) audio[k] *= g;
  }
  // Stage 3: the scale q whose worst 60 s of q audio + carriers is at the
  // power: each minute's mean square is q^2 S + 2 q C + K, from the sums of
  // each second (the minutes step by whole seconds; a programme of a minute
  // or less is one stretch).
  const size_t second = static_cast<size_t>(kMpxRate);
  const size_t minute = std::min(60 * second, n), seconds = (n + second - 1) / second;
  std::vector<double> s2(seconds, 0.0), sc(seconds, 0.0), c2(seconds, 0.0);
  for (size_t k = 0; k < n; ++k) {
    const double c = carriers(k);
    s2[k / second] += audio[k] * audio[k];
    sc[k / second] += audio[k] * c;
    c2[k / second] += c * c;
  }
  const double reference = 0.5 * (19.0 / 75.0) * (19.0 / 75.0);
  auto worstDbr = [&](double q) {
    double worst = 0.0;
    const size_t span = minute < 60 * second ? seconds : 60;
    const size_t whole = minute < 60 * second ? seconds : n / second;
    for (size_t a = 0; a + span <= whole; ++a) {
      double e = 0.0;
      for (size_t i = a; i < a + span; ++i) e += q * q * s2[i] + 2.0 * q * sc[i] + c2[i];
      worst = std::max(worst, e / static_cast<double>(minute));
    }
    return 10.0 * std::log10(worst / reference + 1e-30);
  };
  double lo = 0.0, hi = 4.0;
  for (int i = 0; i < 60; ++i) {
    const double q = 0.5 * (lo + hi);
    (worstDbr(q) > powerDbr ? hi : lo) = q;
  }
  auto median = [&](const std::vector<std::string>& names) -> double {
    std::vector<double> peaks;
    for (const std::string& name : names) {
      const Segment& seg = *run.p.find(name);
      for (size_t a = 4 * seg.from; a + w <= 4 * seg.to; a += w) {
        double peak = 0.0;
        for (size_t k = a; k < a + w; ++k)
          peak = std::max(peak, std::fabs(lo * audio[k] + carriers(k)));
        peaks.push_back(20.0 * std::log10(peak + 1e-30));
      }
    }
    if (peaks.empty()) return NAN;
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
  };
  return {median(loudMusic()), median({"speech", "speech over music"})};
}

// The file run's rows of level, noise and distortion, read on what a
// receiver gives from the composite (0 dBFS of the programme is 100 %
// deviation): the quiet piece's own loudness range and both voices against
// the loud music; the quiet piece against the loud music and, inside each
// piece, the gain's swing and the range kept (the MPX power control's slow
// gain rides on top of the file run's levels: it is not to pump inside a
// piece or flatten it); the noise after the programme and after the quiet
// piece; and without the MPX power limit the tones' distortion. Each row's
// name says it is on air; each piece's figures are printed.
void onAirRows(const CompositeRun& run, double noiseMost, std::vector<Row>& rows) {
  const size_t first = rows.size();
  rangeAndVoiceRows(run.p, run.air, 0, rows);
  std::vector<std::string> figures;
  quietAndSwingRows(run.p, run.air, 0, rows, figures);
  for (const std::string& f : figures) std::printf("  on air: %s\n", f.c_str());
  noiseRows(run.p, run.air, 0, noiseMost, rows);
  if (!run.bs412) distortionRows(run.p, run.air, 0, rows);
  for (size_t i = first; i < rows.size(); ++i) rows[i].what = "on air: " + rows[i].what;
}

std::vector<Row> measureCompositeRows(const CompositeRun& run, const CompositeRun& off,
                                      double noiseMost) {
  std::vector<Row> rows;
  const std::vector<double>& x = run.mpx;
  char text[96];
  // Peaks against 100 % = 1.0: nothing in the composite, music or tone,
  // overshoots by more than 0.5 dB.
  double peak = 0.0;
  for (size_t n = 0; n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
  const double peakDb = 20.0 * std::log10(peak + 1e-30);
  rows.push_back({"composite peak (dB against 100 %)", peakDb, "<= +0.5", peakDb <= 0.5});
  const Deviation musicDeviation = peakDeviation(run, loudMusic());
  const Deviation speech = peakDeviation(run, {"speech", "speech over music"});
  const double power = highestMpxPowerDbr(x, 0, run.musicTo);
  if (run.bs412) {
    // Under the MPX power limit the music and the speech modulate as fully
    // as the programme allows at the power the run reached: within 1.5 dB
    // of the median a free gain per 50 ms window would give.
    const PeakBound bound = normalisedPeakBound(run, power);
    std::snprintf(text, sizeof text,
                  "median 50 ms peak deviation, loud music, against its bound %.2f (dB)",
                  bound.loudMusic);
    const double loud = musicDeviation.median - bound.loudMusic;
    rows.push_back({text, loud, "within 1.5", std::fabs(loud) <= 1.5});
    std::snprintf(text, sizeof text,
                  "median 50 ms peak deviation, speech, against its bound %.2f (dB)", bound.speech);
    const double voice = speech.median - bound.speech;
    rows.push_back({text, voice, "within 1.5", std::fabs(voice) <= 1.5});
  } else {
    // Without the limit the music and the speech modulate fully: the median
    // 50 ms peak at least 85 % (-1.41 dB).
    const double full = 20.0 * std::log10(0.85);
    rows.push_back({"median 50 ms peak deviation, loud music (dB against 100 %)",
                    musicDeviation.median, ">= -1.41 (85 %)", musicDeviation.median >= full});
    rows.push_back({"median 50 ms peak deviation, speech (dB against 100 %)", speech.median,
                    ">= -1.41 (85 %)", speech.median >= full});
    // The loud music as a receiver gives it keeps a crest (its tonal balance
    // is judged below, as for every FM preset).
    const double crest = medianCrestDb(run.onAir, kMpxRate);
    rows.push_back(
        {"crest of the loud music on air, median 1 s (dB)", crest, ">= 6", crest >= 6.0});
  }
  // The loud music on air (decoded from the composite) and the Normal
  // output beside the composite against the same run with the FM output
  // off: the MPX power control's reduction of the loud music, and the whole
  // programme's loudness and crest.
  const Loudness loudOn = measureLoudness(run.onAir, kHostRate);
  const Loudness wholeOn =
      measureLoudness(joined(run.normal, run.p, realProgramme(), 0, 0.0, 4), kHostRate);
  std::printf(
      "  on air: the Normal output %.1f LUFS (loud music %.1f LUFS; decoded from the "
      "composite %.1f LUFS)\n",
      wholeOn.integrated,
      measureLoudness(joined(run.normal, run.p, loudMusic(), 0, 0.0, 4), kHostRate).integrated,
      loudOn.integrated);
  // The loud music as a receiver gives it keeps the file run's tonal
  // balance: each third octave's change less the loudness change, against
  // the input, within 4 dB (the MPX power control's band limiters must not
  // take the bass or the highs for loudness).
  {
    const Stereo input = joined(run.p.x, run.p, loudMusic(), 0);
    const std::vector<double> a = thirdOctaveDensities(input, PluginHost::kRate);
    const std::vector<double> b = thirdOctaveDensities(run.onAir, kMpxRate);
    const double gain = loudOn.integrated - measureLoudness(input, PluginHost::kRate).integrated;
    double worst = 0.0;
    int band = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = b[i] - a[i] - gain;
      if (std::fabs(d) > std::fabs(worst)) worst = d, band = static_cast<int>(i);
    }
    std::snprintf(text, sizeof text,
                  "tonal balance of the loud music on air, worst third octave (dB; %.0f Hz)",
                  1000.0 * std::pow(2.0, (band - 14) / 3.0));
    rows.push_back({text, worst, "within 4", std::fabs(worst) <= 4.0});
  }
  // Without the run of the FM output off (QL_SOUND_FM_ONLY, tuning the FM
  // side alone) these rows are left out.
  if (!off.normal.empty()) {
    const size_t offFactor = static_cast<size_t>(off.rate / PluginHost::kRate);
    const Loudness loudOff =
        measureLoudness(joined(off.normal, off.p, loudMusic(), 0, 0.0, offFactor), off.rate);
    if (run.bs412)
      rows.push_back({"MPX power control's reduction of the loud music (dB)",
                      loudOff.integrated - loudOn.integrated, "<= 3",
                      loudOff.integrated - loudOn.integrated <= 3.0});
    const Loudness wholeOff =
        measureLoudness(joined(off.normal, off.p, realProgramme(), 0, 0.0, offFactor), off.rate);
    rows.push_back({"Normal output, FM on against off: loudness (LU)",
                    wholeOn.integrated - wholeOff.integrated, "within 3",
                    std::fabs(wholeOn.integrated - wholeOff.integrated) <= 3.0});
    std::printf("  FM output off: the Normal output %.1f LUFS (loud music %.1f LUFS)\n",
                wholeOff.integrated, loudOff.integrated);
    // Sample peaks at 192 kHz on both sides (the 48 kHz run brought up here),
    // so the crest compares the same peaks.
    const double crestOn =
        medianCrestDb(joined(run.normal, run.p, loudMusic(), 0, 0.0, 4), kMpxRate);
    const Stereo loudOffMusic = joined(off.normal, off.p, loudMusic(), 0, 0.0, offFactor);
    const double crestOff = offFactor == 4
                                ? medianCrestDb(loudOffMusic, kMpxRate)
                                : medianCrestDb(upsampledFourTimes(loudOffMusic), kMpxRate);
    rows.push_back({"Normal output, FM on against off: crest of the loud music (dB)",
                    crestOn - crestOff, "within 2", std::fabs(crestOn - crestOff) <= 2.0});
  }
  onAirRows(run, noiseMost, rows);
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
  // The audio band ends at 15 kHz: above it the pilot, and below 23 kHz the
  // stereo sub-carrier's lower sideband. The programme in the composite
  // from 16 to 18.5 kHz against its level from 1 to 15 kHz (the unfiltered
  // music's highs there lie about 27 dB under it).
  {
    const double above = bandDensity(x, 0, run.musicTo, 16000.0, 18500.0);
    const double band = bandDensity(x, 0, run.musicTo, 1000.0, 15000.0);
    const double db = 10.0 * std::log10(above / band + 1e-30);
    rows.push_back(
        {"programme above 15 kHz: 16-18.5 kHz against 1-15 kHz (dB)", db, "<= -40", db <= -40.0});
  }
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
  // MPX power over 60 s (the whole music when shorter) close under the
  // limit: the limit is used, not left.
  if (run.bs412) {
    std::snprintf(text, sizeof text, "MPX power, highest %.0f s (dBr)",
                  std::min(60.0, run.musicTo / kMpxRate));
    rows.push_back({text, power, "-1.0 .. 0", power >= -1.0 && power <= 0.0});
  }
  return rows;
}

// QL_SOUND_TRACE: each second of the music, the composite's MPX power
// (dBr, that second and the 60 s ending with it) and the Normal output's
// level with the FM output on against off (dB): the MPX power control's
// gain as it moved.
void printCompositeTrace(const CompositeRun& run, const CompositeRun& off) {
  if (!std::getenv("QL_SOUND_TRACE")) return;
  const size_t f = off.rate > 0 ? static_cast<size_t>(kHostRate / off.rate) : 1;
  const double reference = 0.5 * (19.0 / 75.0) * (19.0 / 75.0);
  const size_t second = static_cast<size_t>(kMpxRate);
  std::vector<double> powers;
  for (size_t a = 0; a + second <= run.musicTo; a += second) {
    double p = 0.0, on = 0.0, of = 0.0;
    for (size_t n = a; n < a + second; ++n) {
      p += run.mpx[n] * run.mpx[n];
      if (2 * n + 1 < run.normal.size())
        on += double(run.normal[2 * n]) * run.normal[2 * n] +
              double(run.normal[2 * n + 1]) * run.normal[2 * n + 1];
    }
    for (size_t n = a / f; n < (a + second) / f && 2 * n + 1 < off.normal.size(); ++n)
      of += f * (double(off.normal[2 * n]) * off.normal[2 * n] +
                 double(off.normal[2 * n + 1]) * off.normal[2 * n + 1]);
    powers.push_back(p / static_cast<double>(second));
    double minute = 0.0;
    const size_t from = powers.size() > 60 ? powers.size() - 60 : 0;
    for (size_t i = from; i < powers.size(); ++i) minute += powers[i];
    std::printf("  trace %3zu s: %6.2f dBr, 60 s %6.2f dBr, on/off %6.2f dB\n", a / second,
                10.0 * std::log10(powers.back() / reference + 1e-30),
                10.0 * std::log10(minute / 60.0 / reference + 1e-30),
                10.0 * std::log10((on + 1e-30) / (of + 1e-30)));
  }
}

// The loudness of the loud music on air at 0 dBr of programme power: the
// music decoded from the composite (LUFS, ebur128) less the composite's
// programme power over the same music (dBr, the carriers' power taken
// off). A gain moves both alike, so presets compare at the same MPX power.
double loudnessAtTheLimitLufs(const CompositeRun& run) {
  const double reference = 0.5 * (19.0 / 75.0) * (19.0 / 75.0);
  const double carriers =
      0.5 * (std::pow(run.pilotSetting / 100.0, 2) + std::pow(run.rdsSetting / 100.0, 2));
  double power = 0.0;
  size_t n = 0;
  for (const std::string& name : loudMusic()) {
    const Segment& s = *run.p.find(name);
    for (size_t i = 4 * s.from; i < std::min(4 * s.to, run.mpx.size()); ++i, ++n)
      power += run.mpx[i] * run.mpx[i];
  }
  const double programme = n > 0 ? power / static_cast<double>(n) - carriers : 0.0;
  if (!(programme > 0.0)) return NAN;
  const Loudness loud = measureLoudness(run.onAir, kHostRate);
  return loud.integrated - 10.0 * std::log10(programme / reference);
}

// The loud music's crest on air (decoded from the composite): median of 1 s
// windows, sample peaks at 192 kHz.
double loudMusicCrestDb(const CompositeRun& run) { return medianCrestDb(run.onAir, kMpxRate); }

// The factory sound's loudness on air at 0 dBr of programme power and its
// loud music's crest on air, which "FM - Loud" is compared with, are
// figures of the factory case's own run: that case leaves them beside the
// test program and "FM - Loud" takes them from there rather than running the factory preset a
// second time (minutes under the sanitizers). The file's name carries what the run depends on: the
// program file itself (its presets and code), the programme's length and the extra settings file;
// another build or setting finds no file and runs the factory preset itself, as a case run alone
// does.
std::string factoryFigurePath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  struct stat program {};
  if (stat(exe, &program) != 0) return {};
  std::string key = std::to_string(program.st_size) + ":" + std::to_string(program.st_mtim.tv_sec) +
                    "." + std::to_string(program.st_mtim.tv_nsec) + ":" +
                    std::to_string(programmeSeconds());
  if (const char* set = std::getenv("QL_SOUND_SET")) key += std::string(":") + set;
  if (const char* extra = std::getenv("QL_SOUND_EXTRA")) {
    struct stat file {};
    key += std::string(":") + extra;
    if (stat(extra, &file) == 0)
      key += ":" + std::to_string(file.st_size) + "." + std::to_string(file.st_mtim.tv_sec) + "." +
             std::to_string(file.st_mtim.tv_nsec);
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "/composite-factory-%016llx.txt",
                static_cast<unsigned long long>(hash));
  std::string folder(exe);
  folder.resize(folder.rfind('/'));
  return folder + name;
}

// Written whole (a temporary file renamed over it): a case reading it while
// the factory case writes finds the figures or no file.
void keepFactoryFigures(double lufs, double crest) {
  const std::string path = factoryFigurePath();
  if (path.empty() || !std::isfinite(lufs) || !std::isfinite(crest)) return;
  const std::string part = path + "." + std::to_string(getpid());
  if (FILE* f = std::fopen(part.c_str(), "w")) {
    const bool written = std::fprintf(f, "%a %a\n", lufs, crest) > 0;
    if (std::fclose(f) == 0 && written && std::rename(part.c_str(), path.c_str()) == 0) return;
  }
  std::remove(part.c_str());
}

bool keptFactoryFigures(double* lufs, double* crest) {
  const std::string path = factoryFigurePath();
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  const bool read =
      std::fscanf(f, "%la %la", lufs, crest) == 2 && std::isfinite(*lufs) && std::isfinite(*crest);
  std::fclose(f);
  return read;
}

void printCompositeTable(const FmPreset& plan, const std::vector<Row>& rows) {
  std::printf("\n%s - FM composite\n", plan.name);
  for (const Row& r : rows)
    std::printf("  %-66s %9.3f   target %-16s %s\n", r.what.c_str(), r.measured, r.target.c_str(),
                r.met ? "met" : "MISSED");
  std::fflush(stdout);
}

void keepComposite(const char* name, const CompositeRun& run, const CompositeRun& off) {
  const char* dir = std::getenv("QL_SOUND_KEEP");
  if (dir == nullptr) return;
  std::string base = std::string(dir) + "/";
  for (const char* c = name; *c; ++c)
    base += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  auto keep = [](const std::string& path, const float* x, size_t n) {
    if (n == 0) return;  // the run with the FM output off left out (QL_SOUND_FM_ONLY)
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(x, sizeof(float), n, f);
      std::fclose(f);
    }
  };
  const std::vector<float> mpx(run.mpx.begin(), run.mpx.end());
  keep(base + ".mpx.f32", mpx.data(), mpx.size());
  keep(base + ".on.f32", run.normal.data(), run.normal.size());
  keep(base + ".air.f32", run.air.data(), run.air.size());
  keep(base + ".off.f32", off.normal.data(), off.normal.size());
  keep(base + ".in.f32", run.p.x.data(), run.p.x.size());
  if (FILE* f = std::fopen((base + ".segments.txt").c_str(), "w")) {
    std::fprintf(f, "music_to %zu\npilot %.3f\nrds %.3f\n", run.musicTo, run.pilotSetting,
                 run.rdsSetting);
    for (const Segment& s : run.p.segments)
      std::fprintf(f, "%s %zu %zu\n", s.name.c_str(), s.from, s.to);
    std::fclose(f);
  }
}

void PrintTo(const FmPreset& plan, std::ostream* os) { *os << plan.file; }

class CompositeSound : public ::testing::TestWithParam<FmPreset> {};

TEST_P(CompositeSound, KeepsTheFmSignalToItsSettings) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const FmPreset& plan = GetParam();
  ASSERT_GE(builtInPresetTable.find(plan.file), 0) << plan.file;
  const CompositeRun run = runComposite(plan.file, true, plan.bs412);
  ASSERT_TRUE(run.error.empty()) << run.error;
  // Left as soon as it is known: a case started beside this one reads it
  // after its own runs.
  const double atTheLimit = loudnessAtTheLimitLufs(run);
  if (std::strcmp(plan.file, kFmPresets[0].file) == 0)
    keepFactoryFigures(atTheLimit, loudMusicCrestDb(run));
  // QL_SOUND_FM_ONLY (tuning the FM side, whose settings leave the Normal
  // output without the FM output as it is): no run with it off, and the
  // rows against it left out.
  const bool fmOnly = std::getenv("QL_SOUND_FM_ONLY") != nullptr;
  const CompositeRun off = fmOnly ? CompositeRun{} : runComposite(plan.file, false, plan.bs412);
  ASSERT_TRUE(off.error.empty()) << off.error;
  keepComposite(plan.name, run, off);
  // A gated preset holds its gain closer in the noise.
  const double noiseMost = std::strcmp(plan.name, "Speech and talk") == 0 ? 6.0 : 12.0;
  std::vector<Row> rows = measureCompositeRows(run, off, noiseMost);
  // "FM - Loud" on air against the factory sound on air: denser (the loud
  // music's crest on the Normal output beside the composite 1.5 to 4 dB
  // under the factory sound's) and, at the same MPX power, louder on the
  // loud music. Loudness and MPX power are both mean squares, so density
  // moves neither against the other: only the balance does (the bass and
  // the pre-emphasised highs cost MPX power and give little loudness). With
  // every third octave held within 4 dB of the input's balance (the tonal
  // row above), the factory sound's loud music reshaped band by band gains
  // at most 1.1 LU, and only with every band at that limit (within 2 dB of
  // it 0.6 LU; tests/sound/balance_loudness_bound.py on a kept run; 0.76
  // to 0.82 LU on the factory sound's 60 s). What FM - Loud can reach of
  // that without pumping comes from its MPX power limit's band limiters
  // alone: the limit driven 6 dB harder brings the pre-emphasised highs over
  // the HF limiter's threshold, which holds 8-10 kHz 3-4 dB down (the
  // tonal row's worst band), and the bass limiter takes a little of the
  // deep bass; the slow gain takes the drive back without pumping. More
  // of the bass limiter reached +0.26 LU only with 39 Hz 6 dB down and the
  // quiet piece pumping; a fast limiter inside the limit made the rest of
  // the lead before and pumped. On 60 s the factory sound reads -13.10
  // LUFS at 0 dBr and FM - Loud -12.95: 0.15 (0.20 on 150 s). The bound
  // holds that with 0.05 to spare: it fails an FM - Loud whose HF limiter
  // no longer acts (-13.13 with the limit's drive back at 0 dB).
  if (std::strcmp(plan.name, "FM - Loud") == 0 && !fmOnly) {
    double factoryLufs = 0.0, factoryCrest = 0.0;
    if (keptFactoryFigures(&factoryLufs, &factoryCrest)) {
      std::printf("  the factory sound's figures from its own case's run\n");
    } else {
      const CompositeRun factory = runComposite(kFmPresets[0].file, true);
      ASSERT_TRUE(factory.error.empty()) << factory.error;
      factoryLufs = loudnessAtTheLimitLufs(factory);
      factoryCrest = loudMusicCrestDb(factory);
      keepFactoryFigures(factoryLufs, factoryCrest);
    }
    const double denser = loudMusicCrestDb(run) - factoryCrest;
    rows.push_back({"crest of the loud music on air against the factory sound (dB)", denser,
                    "-4 .. -1.5", denser >= -4.0 && denser <= -1.5});
    const double louder = atTheLimit - factoryLufs;
    std::printf("  the factory sound on air at 0 dBr of programme power: %.2f LUFS\n", factoryLufs);
    rows.push_back({"loud music on air against the factory sound at the same MPX power (LU)",
                    louder, ">= 0.10", louder >= 0.10});
  }
  std::printf("  loud music on air at 0 dBr of programme power: %.2f LUFS, crest %.2f dB\n",
              atTheLimit, loudMusicCrestDb(run));
  printCompositeTable(plan, rows);
  printCompositeTrace(run, off);
  // A group the encoder's builder had not made in time goes out again:
  // valid RDS (the rows above decode it), but the bits then depend on the
  // threads' timing, and a host that runs the program faster than real
  // time on a loaded machine sees hundreds. How the run went, not how it
  // sounds: on stderr, beside the test's log, out of the report's rows.
  std::fprintf(stderr, "%s: RDS groups sent again (none built in time): %u\n", plan.name,
               run.rdsUnderruns);
  for (const Row& r : rows) {
    RecordProperty(r.what, std::to_string(r.measured));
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
  // Audio the instance lost on the way: output blocks dropped, or written
  // over unread ones after an output ring stayed full for 500 ms (a host
  // held back that long, as one without real-time rights on a loaded
  // machine may be). A level read across such gaps falls short of the level
  // set for a reason the level does not tell; this names it. (A timed-out
  // wait for room in the input ring is retried, nothing lost.)
  std::string lost;
};

// A left-only 1 kHz tone for `seconds` through the program at its first
// start (with the normal one-second fade-in) with the FM output on, `adjust` applied to the running
// program as a station sets its pages; the host and every device at `rate`.
FmOutputRun runFmOutput(const std::function<void(ProgramFixture&)>& adjust,
                        const std::vector<float>& in, std::string* error,
                        int32_t rate = kHostRate) {
  const double seconds = static_cast<double>(in.size() / 2) / rate;
  programBuiltInPresets = &builtInPresetTable;
  // A home of its own: a first start, whatever an earlier run saved.
  const TemporaryHome home("quillon-fm-pages");
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.homeFolder = home.path();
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
      *error = host.lostAudio ? host.error : "the instance did not keep up: " + host.error;
    }
    run.lost = audioLostSince(PathLosses{}, program.io());
    run.mpx.assign(host.compositeTaken.begin(), host.compositeTaken.end());
    for (size_t i = 0; i < host.taken.size() / 2; ++i) run.normalLeft.push_back(host.taken[2 * i]);
  }
  program.stop();
  programBuiltInPresets = nullptr;
  return run;
}

FmOutputRun runFmOutput(const std::function<void(ProgramFixture&)>& adjust, double seconds,
                        std::string* error, int32_t rate = kHostRate) {
  std::vector<float> in(2 * static_cast<size_t>(seconds * rate), 0.0f);
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 1000.0 * i / rate));
  return runFmOutput(adjust, in, error, rate);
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
    const FmOutputRun run = runFmOutput(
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
        seconds, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(run.lost, "");
    const std::vector<double>& mpx = run.mpx;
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
// output whatever its rate, but for the first start's 50 us pre-emphasis
// (|1 + j w tau| at 1 kHz, +0.41 dB): at 96 and 192 kHz it is brought up
// from the processing rate, and must not keep the interpolation's half or
// quarter.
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
    const double emphasisDb = 10.0 * std::log10(1.0 + std::pow(2.0 * kPi * 1000.0 * 50e-6, 2));
    EXPECT_NEAR(20.0 * std::log10(fm / normal), emphasisDb, 0.1) << fm << " against " << normal;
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

// ---- pre-emphasis through each FM preset ----

// A low-level multitone in both channels, as a sweep's points measured at
// once: each tone's complex amplitude over the same stretch. At -70 dBFS a
// tone each lies under the AGC's gate, where every stage of the presets is
// linear (the Normal output flat within 0.2 dB), so what the composite
// does to it against the Normal output is the emphasis alone. At -50 dBFS
// the AGC brought the tones up to programme level and FM - Loud's
// multiband and clipper shaped them (15 kHz 7.5 dB down on the Normal
// output, 1.4 dB more with 75 us emphasis). The top point lies inside the
// FM low-pass's 15 kHz band edge, which takes 15 kHz itself out of the
// composite and not out of the Normal output.
const double kSweepHz[] = {100.0, 1000.0, 3000.0, 5000.0, 7000.0, 10000.0, 12000.0, 14500.0};

std::vector<float> lowLevelSweep(double seconds) {
  std::vector<float> in(2 * static_cast<size_t>(seconds * kMpxRate), 0.0f);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    double v = 0.0;
    int k = 0;
    for (double f : kSweepHz)
      v += std::sin(2.0 * kPi * f * static_cast<double>(i) / kMpxRate + 0.7 * k++);
    in[2 * i] = in[2 * i + 1] = static_cast<float>(0.0003 * v);
  }
  return in;
}

// A first-order emphasis of time constant tau (s) at f against 100 Hz, dB.
double emphasisDb(double tau, double f) {
  auto power = [tau](double hz) { return 1.0 + std::pow(2.0 * kPi * hz * tau, 2.0); };
  return 10.0 * std::log10(power(f) / power(100.0));
}

// Each sweep point against the 100 Hz point (dB) over the last two seconds
// the output delivered (before the chain's delay holds the end back).
std::vector<double> sweepResponseDb(const std::vector<double>& x) {
  std::vector<double> db;
  if (x.size() < static_cast<size_t>(3 * kMpxRate)) return db;
  const Stretch s = lastTwoSeconds(x.size(), kMpxRate);
  const double reference = std::abs(component(x, kSweepHz[0], s.from, s.to));
  for (double f : kSweepHz)
    db.push_back(20.0 * std::log10(std::abs(component(x, f, s.from, s.to)) / reference + 1e-30));
  return db;
}

class CompositeEmphasis : public ::testing::TestWithParam<FmPreset> {};

// "Pre-emphasize" puts its curve on the transmitter's signal whatever the
// preset: the composite's sum signal against the Normal output beside it
// (the same processing) rises at 10 kHz against 100 Hz as the time constant
// says, and stays flat with it off; the Normal output keeps its own
// response, emphasis on or off, within 1 dB at every point.
TEST_P(CompositeEmphasis, PreEmphasisFollowsItsTimeConstant) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  const FmPreset& plan = GetParam();
  struct Case {
    const char* name;
    int32_t on, time;  // "Pre-emphasize", "Pre-emphasis time" (0: 50 us, 1: 75 us)
    double tau;
  };
  const Case cases[] = {{"off", 0, 0, 0.0}, {"50 us", 1, 0, 50e-6}, {"75 us", 1, 1, 75e-6}};
  const std::vector<float> in = lowLevelSweep(kFmOutputSeconds);
  std::vector<double> normalOff;
  std::vector<Row> rows;
  char text[96];
  for (const Case& c : cases) {
    std::string error;
    std::vector<double> mpx, normal;
    {
      const FmOutputRun run = runFmOutput(
          [&](ProgramFixture& program) {
            if (std::strncmp(plan.file, "00121_", 6) != 0 &&
                !loadSettings(*program.model(), true, plan.file, ID_SAVE_AUDIO, false, -1))
              error = std::string("preset ") + plan.file + " did not load";
            // The sweep lies under a switched-on noise gate's band levels
            // (about -58 dBFS), which removes it as the noise it is (off
            // already in the presets without the gate: nothing to change).
            program.setValue(PARAM_NoiseEnabled, 0);
            // A first start sends it at 50 us: that case changes nothing.
            if (c.time != 0) {
              EXPECT_TRUE(program.setValue(PARAM_FM_PreemphasisTime, c.time));
            }
            if (c.on == 0) {
              EXPECT_TRUE(program.setValue(PARAM_FM_PreemphasisEnabled, 0));
            }
          },
          in, &error);
      mpx = sweepResponseDb(run.mpx);
      normal = sweepResponseDb(run.normalLeft);
    }
    ASSERT_TRUE(error.empty()) << c.name << ": " << error;
    ASSERT_EQ(mpx.size(), std::size(kSweepHz)) << c.name;
    ASSERT_EQ(normal.size(), std::size(kSweepHz)) << c.name;
    // The emphasis at 10 kHz against 100 Hz: the composite's rise less the
    // Normal output's (the processing's own shape is in both).
    const size_t at10 = 5;
    const double rise = mpx[at10] - normal[at10];
    const double want = emphasisDb(c.tau, kSweepHz[at10]);
    std::snprintf(text, sizeof text, "composite at 10 kHz against 100 Hz, emphasis %s (dB)",
                  c.name);
    std::string target;
    {
      char t[32];
      std::snprintf(t, sizeof t, "%.2f +-1", want);
      target = t;
    }
    rows.push_back({text, rise, target, std::fabs(rise - want) <= 1.0});
    // Every point of the sweep follows the curve (off: flat).
    double worst = 0.0;
    for (size_t k = 1; k < mpx.size(); ++k)
      worst = std::max(worst, std::fabs(mpx[k] - normal[k] - emphasisDb(c.tau, kSweepHz[k])));
    std::snprintf(text, sizeof text, "composite, worst point off the %s curve (dB)", c.name);
    rows.push_back({text, worst, "<= 1", worst <= 1.0});
    if (normalOff.empty()) {
      normalOff = normal;
      // The Normal output itself, without emphasis asked for it: flat.
      double bent = 0.0;
      for (size_t k = 1; k < normal.size(); ++k) bent = std::max(bent, std::fabs(normal[k]));
      rows.push_back({"Normal output, worst point against 100 Hz (dB)", bent, "<= 1", bent <= 1.0});
    } else {
      double moved = 0.0;
      for (size_t k = 1; k < normal.size(); ++k)
        moved = std::max(moved, std::fabs(normal[k] - normalOff[k]));
      std::snprintf(text, sizeof text, "Normal output, emphasis %s against off, worst point (dB)",
                    c.name);
      rows.push_back({text, moved, "<= 1", moved <= 1.0});
    }
  }
  printCompositeTable(FmPreset{plan.file, (std::string(plan.name) + " - pre-emphasis").c_str()},
                      rows);
  for (const Row& r : rows)
    EXPECT_TRUE(r.met) << plan.name << ": " << r.what << " = " << r.measured << ", target "
                       << r.target;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, CompositeEmphasis, ::testing::ValuesIn(kFmPresets),
                         [](const ::testing::TestParamInfo<FmPreset>& info) {
                           std::string id;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) id += *c;
                           return id;
                         });

}  // namespace
}  // namespace quillon
