/*
 * Plays a scripted sequence of test signals and measures them again from the audio that comes
 * back. generate() walks the step table and fills output blocks, while analyseBlock() transforms
 * input blocks and finds the current step from the sound alone: a five-tone marker, a tone whose
 * frequency encodes the step number, then silence. The two sides share the control record and the
 * duration table but no position, so delay between them does no harm while the sequence stays
 * recognisable. Recognition opens a timed measurement whose rows go into a text report, appended
 * to disk as it grows. A non-zero test type replaces all this with one continuous tone, and only
 * its disturbances are logged.
 */
#include "processing/self_test.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "processing/path_layout.h"

namespace quillon {

// Indexed by step number, so the order is tied to fillTables(): step s plays signal kind s + 15.
// Entries 10 and 11 carry the same text because kinds 25 and 26 are the same tone.
const char* const kSelfTestStepNames[kSelfTestSteps] = {
    "OFF",
    "CLEARRESULTS",
    "Sweep -18 dB",
    "Sweep -12 dB",
    "Sweep -6 dB",
    "Sweep 0 dB",
    "Left sweep",
    "Right sweep",
    "Square wave sweep -18 dB",
    "Square wave sweep 0 dB",
    "Sine wave - FFT noise measurement ca. 5000 Hz",
    "Sine wave - FFT noise measurement ca. 5000 Hz",
    "EXPORTRESULTS",
};

namespace {

constexpr double kTwoPiSelfTest = 6.283185307179586;
// Must stay in ascending order: recognise() passes over the spectrum once and moves from one
// marker line to the next as the bins rise.
constexpr double kMarkerHz[5] = {1234.0, 2098.0, 3333.0, 4208.0, 5319.0};
// Seconds. Longer than the 1 s step tone and the 0.5 s silence after it, the two things the
// recogniser waits for under this limit.
constexpr float kTimeout = 1.5f;
constexpr int32_t kStableBlocks = 9;
constexpr int32_t kSilentBlocks = 4;
constexpr char kRule[] =
    "\n-------------------------------------------------------------------------------\n";

// Takes off a single cycle, which brings the phase back into [0, 1) when the step is below one
// cycle; squareSample() relies on that range for its edge tests.
double wrap(double phase) { return phase >= 1.0 ? phase - 1.0 : phase; }

// Kind of a generator sub-step: 0 silence, 1..12 step tones, 13 marker,
// 14 and 15 silences, 17..22 sweeps, 23 and 24 square sweeps, 25 and 26
// the bin-centred 5 kHz tone.
float kindDuration(int32_t kind) {
  if (kind >= 1 && kind <= 13) return 1.0f;
  if (kind == 14) return 0.5f;
  if (kind == 15) return 0.25f;
  if (kind >= 17 && kind <= 22) return 20.0f;
  if (kind >= 23 && kind <= 26) return 30.0f;
  return 0.0f;
}

// A square wave with rounded edges: each transition is half a sine cycle spread over 5 % of the
// period. The pieces join without a jump, for example sin(20π · 0.025) = 1 meets the flat top at
// phase 0.025, and the edge around 0.5 runs from +a at 0.475 to -a at 0.525.
float squareSample(double phase, float a) {
  if (phase < 0.025) return a * static_cast<float>(std::sin(20.0 * M_PI * phase));
  if (phase > 0.475 && phase < 0.525)
    return a * static_cast<float>(std::sin(20.0 * M_PI * (0.5 - phase)));
  if (phase > 0.975) return a * static_cast<float>(std::sin(20.0 * M_PI * (phase - 1.0)));
  return phase < 0.5 ? a : -a;
}

void localNow(tm* t) {
  const time_t now = time(nullptr);
  localtime_r(&now, t);
}

void appendf(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds at most 127 characters per call, so a long row has to be built column by column.
void appendf(std::string& s, const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what fitted: for 200 it wrote
  // 127 characters, and only those may be copied.
  if (n > 0)
    s.append(line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

// Lexical normal form of an absolute path: no "." or ".." parts, no
// repeated or trailing separators.
std::string normalise(const std::string& path) {
  // Example: "/a/./b/../c/" becomes "/a/c". The loop also visits the empty part after a trailing
  // separator, which is skipped like any other empty part.
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      // With nothing left to remove, ".." stays at the root.
      const size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    at = end + 1;
  }
  return out.empty() ? "/" : out;
}

// Resolves symbolic links of the longest existing leading part.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath() fails when a part does not exist, so the last part is cut off, the parent is
  // resolved and the part is put back. If /data/x links to /mnt/y and "new" does not exist,
  // "/data/x/new" becomes "/mnt/y/new".
  if (realpath(path.c_str(), buffer)) return buffer;
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos || cut == 0) return path;
  // Normalised again because a parent that resolves to "/" would otherwise give a double
  // separator.
  return normalise(resolved(path.substr(0, cut)) + path.substr(cut));
}

// Both paths must already be resolved and normalised. The separator test keeps siblings apart: for
// base "/srv/q", "/srv/q/logs" is inside and "/srv/q2" is not. The root needs its own case because
// it already ends in the separator.
bool inside(const std::string& base, const std::string& path) {
  if (base == "/") return true;
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}

}  // namespace

SelfTest::SelfTest(SelfTestControl* c, std::string folder)
    : control(c), instanceFolder(std::move(folder)) {
  analysis = allocZeroedFloats(2 * (kSelfTestMaxFrames + 2));
  magnitude = allocZeroedFloats(2 * (kSelfTestMaxFrames / 2 + 2));
  work = allocZeroedFloats(kFftWorkBytes / sizeof(float));
  outputBuffer = allocZeroedFloats(2 * kSelfTestMaxFrames);
  report.reserve(1 << 16);
  reset();
}

SelfTest::~SelfTest() {
  alignedFree(analysis);
  alignedFree(magnitude);
  alignedFree(work);
  alignedFree(outputBuffer);
}

// A signal step has five sub-steps: marker, step tone, silence, signal, short silence. Step 2
// gives kinds 13, 2, 14, 17, 15, that is a 3000 Hz tone announcing the first sweep. Steps 1 and 12
// stop after the first silence, so the last two entries of their list are not copied.
void SelfTest::fillTables() {
  for (int32_t k = 0; k < kSelfTestKinds; ++k) durations[k] = kindDuration(k);
  std::memset(stepKinds, 0, sizeof stepKinds);
  std::memset(stepCounts, 0, sizeof stepCounts);
  stepCounts[0] = 1;
  for (int32_t s = 1; s < kSelfTestSteps; ++s) {
    const bool signal = s >= 2 && s <= 11;
    const int32_t kinds[5] = {13, s, 14, s + 15, 15};
    stepCounts[s] = signal ? 5 : 3;
    for (int32_t i = 0; i < stepCounts[s]; ++i) stepKinds[s][i] = kinds[i];
  }
}

// Clears both the generating and the measuring side. The text not yet flushed is dropped, and the
// folder last refused is remembered across the reset.
void SelfTest::reset() {
  fillTables();
  for (Output& o : outputs) o = Output{};
  std::memset(channels, 0, sizeof channels);
  measuring = false;
  measureStep = 0;
  measureElapsed = 0.0f;
  lastReportedStep = -1;
  headerWritten = false;
  markerLevel = tonePeak = 0.0f;
  report.clear();
  reportPath.clear();
}

// A setting starting with "/" is taken as it stands; others are appended to the instance folder,
// and an empty or null one means that folder itself. With "/srv/q", the setting "../x" becomes
// "/srv/x" and is refused. On refusal the result is false and *out is empty.
bool SelfTest::reportFolder(const std::string& instanceFolder, const char* setting,
                            std::string* out) {
  out->clear();
  const std::string base = resolved(normalise(instanceFolder));
  std::string wanted = setting ? setting : "";
  if (wanted.empty() || wanted[0] != '/') wanted = instanceFolder + "/" + wanted;
  const std::string folder = resolved(normalise(wanted));
  if (!inside(base, folder)) return false;
  *out = folder;
  return true;
}

// Fills planar channels, each kSelfTestMaxFrames floats after the last, and at most two of them. A
// false return leaves the buffer untouched.
bool SelfTest::generate(const FrameGeometry& g, int32_t output, int32_t channelCount,
                        int32_t frames, float* buffer) {
  if (output < 0 || output >= kSelfTestOutputs) return false;
  Output& o = outputs[output];
  // While sending is off the position is held at the start of step 1, so switching it on again
  // begins a new sequence, also after one that ran to its end.
  if (!control->send.load(std::memory_order_relaxed)) {
    o.step = 1;
    o.subStep = 0;
    return false;
  }
  if (o.subStep < 0) return false;
  const double rate = g.sampleRate >= 1.0f ? g.sampleRate : 1.0;
  const int32_t c = channelCount < 2 ? channelCount : 2;
  if (control->testType != 0) {
    for (int32_t j = 0; j < frames; ++j) {
      // Steady tone of the glitch test. At 48 kHz it advances 5/128 of a cycle per sample, so it
      // falls exactly on a bin for power-of-two transforms of 128 points or more.
      o.phase = wrap(o.phase + 1875.0 / rate);
      const float v = 4096.0f * static_cast<float>(std::sin(kTwoPiSelfTest * o.phase));
      for (int32_t ch = 0; ch < c; ++ch) buffer[ch * kSelfTestMaxFrames + j] = v;
    }
    return true;
  }
  const int32_t kind = stepKinds[o.step][o.subStep];
  const float duration = durations[kind];
  for (int32_t j = 0; j < frames; ++j) {
    float v[2] = {0.0f, 0.0f};
    // Time within the sub-step at this sample; elapsed itself moves on only once per block.
    const double e = o.elapsed + j / rate;
    if (kind >= 1 && kind <= 12) {
      // The tone frequency carries the step number: kind 6 is 9000 Hz, which recognise() turns
      // back into step 6.
      o.phase = wrap(o.phase + kind * 1500.0 / rate);
      v[0] = v[1] = 4096.0f * static_cast<float>(std::sin(kTwoPiSelfTest * o.phase));
    } else if (kind == 13) {
      double sum = 0.0;
      for (int32_t m = 0; m < 5; ++m) {
        o.markerPhases[m] = wrap(o.markerPhases[m] + kMarkerHz[m] / rate);
        sum += std::sin(kTwoPiSelfTest * o.markerPhases[m]);
      }
      // Each of the five sines has the step tone's amplitude of 4096. That is why recognise() can
      // expect the tone's level to lie close to the marker's.
      v[0] = v[1] = 4096.0f * static_cast<float>(sum);
    } else if (kind >= 17 && kind <= 22) {
      // Sweeps from about 2.7 Hz at the start (60000 to the power 0.0025^0.4 ≈ 0.091) to 60 kHz
      // when e reaches the duration. The 0.4 exponent passes quickly through the low end: halfway
      // the sweep is already near 4.2 kHz.
      const double f = std::pow(60000.0, std::pow(0.9975 * e / duration + 0.0025, 0.4));
      o.phase = wrap(o.phase + f / rate);
      // Kinds 17 to 20 double from 4096 to 32768, which gives the -18, -12, -6 and 0 dB of the
      // step names. Kinds 21 and 22 run at full level with the other channel silent.
      const float a = kind <= 20 ? static_cast<float>(4096 << (kind - 17)) : 32768.0f;
      const float s = a * static_cast<float>(std::sin(kTwoPiSelfTest * o.phase));
      v[0] = kind == 22 ? 0.0f : s;
      v[1] = kind == 21 ? 0.0f : s;
    } else if (kind == 23 || kind == 24) {
      // From about 1.9 Hz to 8 kHz, with the same kind of curve as the sine sweep.
      const double f = std::pow(8000.0, std::sqrt(0.995 * e / duration + 0.005));
      o.phase = wrap(o.phase + f / rate);
      v[0] = v[1] = squareSample(o.phase, kind == 23 ? 4096.0f : 32768.0f);
    } else if (kind == 25 || kind == 26) {
      // Rounds to an even bin so that the tone makes a whole number of cycles in 2^order samples
      // and does not leak into other bins. With a size of 4096 at 48 kHz, 426.67 rounds to 427 and
      // becomes bin 426, about 4992 Hz.
      const int32_t bin = static_cast<int32_t>(5000.0 * g.size / rate + 0.5) & ~1;
      o.phase = wrap(o.phase + bin / std::ldexp(1.0, g.order));
      v[0] = v[1] = 32768.0f * static_cast<float>(std::sin(kTwoPiSelfTest * o.phase));
    }
    for (int32_t ch = 0; ch < c; ++ch) buffer[ch * kSelfTestMaxFrames + j] = v[ch];
  }
  o.elapsed += static_cast<float>(frames / rate);
  // Checked only between blocks, so a sub-step lasts its duration plus at most about a block.
  // Phases restart at zero so the next signal begins at a zero crossing.
  if (o.elapsed > duration) {
    o.phase = 0.0;
    for (double& p : o.markerPhases) p = 0.0;
    o.elapsed = 0.0f;
    if (++o.subStep >= stepCounts[o.step]) {
      o.subStep = 0;
      // A zero count marks the end of the table. Sub-step -1 then keeps generate() returning false
      // until sending is switched off.
      if (stepCounts[++o.step] == 0) {
        o.step = 0;
        o.subStep = -1;
      }
    }
  }
  return true;
}

// Begins a new report, discarding text not yet flushed. The file name resolves to the minute and
// flushReport() appends, so two logs started within one minute share a file.
void SelfTest::startLog() {
  tm t;
  localNow(&t);
  report.clear();
  reportPath.clear();
  std::string folder;
  if (!reportFolder(instanceFolder, control->folder, &folder)) {
    // Without a path flushReport() empties the text, so the glitch test calls this again after a
    // disturbance; remembering the setting keeps the message from repeating.
    if (refusedFolder != control->folder) {
      std::fprintf(stderr,
                   "Self test: the folder \"%s\" lies outside the instance folder; no report is "
                   "written.\n",
                   control->folder);
      refusedFolder = control->folder;
    }
  } else {
    char name[64];
    std::snprintf(name, sizeof name, "SelfTest_%04d-%02d-%02d_%02d-%02d.txt", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    reportPath = folder + "/" + name;
  }
  report = "Corvane Quillon 11.05 Automatic Self Test ";
  appendf(report, "%04d/%02d/%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
          t.tm_min);
  report += "\n================================================================\n";
}

// Appends the report text to its file; a file that cannot be opened keeps
// the text for the next attempt. Without a folder the text is dropped.
void SelfTest::flushReport() {
  if (reportPath.empty()) {
    report.clear();
    return;
  }
  FILE* f = std::fopen(reportPath.c_str(), "a");
  if (!f) return;
  std::fwrite(report.data(), 1, report.size(), f);
  std::fclose(f);
  report.clear();
}

// Input is planar with a stride of kSelfTestMaxFrames. A block without a transform set-up, with
// too large a transform or shorter than it, is skipped and advances neither recognition nor the
// measurement time.
void SelfTest::analyseBlock(const FrameGeometry& g, const float* window, int32_t channelCount,
                            const float* input) {
  // The exchange reads and clears the flag in one step, so a pause ends the running measurement
  // once.
  if (paused.exchange(false, std::memory_order_relaxed)) measuring = false;
  const int32_t r = int32_t{1} << g.order;
  const bool ordered = g.order >= kFftMinOrder && g.order <= kFftMaxOrder;
  const FftSetup* setup = ordered ? fftSetupTable[g.order] : nullptr;
  if (!setup || r > kSelfTestMaxFrames || g.size < r) return;
  const int32_t c = channelCount < 2 ? channelCount : 2;
  const int32_t w = r / 2;
  const float rate = g.sampleRate >= 1.0f ? g.sampleRate : 1.0f;
  // Time between blocks: the block's advance (blocks overlap).
  const float dt = static_cast<float>(g.advance > 0 ? g.advance : r) / rate;
  const float binWidth = rate / static_cast<float>(r);
  const bool glitch = control->testType != 0;
  // The window is used only where the result is the residue outside a few bins, since leakage from
  // the tone would count as noise there. Marker and sweep blocks are transformed as they are.
  const bool windowed =
      window && (glitch || (measuring && (measureStep == 10 || measureStep == 11)));
  for (int32_t ch = 0; ch < c; ++ch) {
    const float* x = input + ch * kSelfTestMaxFrames;
    float* a = analysis + ch * (kSelfTestMaxFrames + 2);
    float peak = 0.0f;
    for (int32_t i = 0; i < r; ++i) {
      // Taken before windowing, so the reported peak is that of the actual samples.
      peak = std::fmax(peak, std::fabs(x[i]));
      a[i] = windowed ? x[i] * window[i] : x[i];
    }
    realFftForward(setup, a, a, work);
    // Power per bin 0 .. W (DC and Nyquist from the packed slots), then
    // the three-bin smoothing.
    float* m = magnitude + ch * (kSelfTestMaxFrames / 2 + 2);
    float* power = a + r;  // scratch past the spectrum
    const float nyquist = a[1];
    power[0] = a[0] * a[0];
    power[w] = nyquist * nyquist;
    for (int32_t b = 1; b < w; ++b) power[b] = a[2 * b] * a[2 * b] + a[2 * b + 1] * a[2 * b + 1];
    int32_t best = 0;
    for (int32_t b = 0; b <= w; ++b) {
      const float sum = power[b] + (b > 0 ? power[b - 1] : 0.0f) + (b < w ? power[b + 1] : 0.0f);
      // Adding both neighbours makes the level depend less on where a tone falls between bins.
      // Levels are not scaled to the input and are only used in ratios with each other.
      m[b] = std::sqrt(sum);
      if (m[b] > m[best]) best = b;
    }
    Channel& s = channels[ch];
    s.peak = peak;
    s.level = m[best];
    s.bin = best;
    s.frequency = best * binWidth;
    if (!glitch) recognise(ch, w, dt, binWidth);
  }
  if (glitch) {
    glitchRow(c, w);
    return;
  }
  // Must follow the channel loop: recognise() may have just started or ended a measurement, and
  // measure() compares both channels.
  if (!measuring) return;
  measure(c, w, rate, r);
  measureElapsed += dt;
  // Measured from the silence that confirmed the step, so what remains of it counts as well. Step
  // 1 reads the zero duration of kind 16 and ends after one block.
  if (measureElapsed >= durations[measureStep + 15]) measuring = false;
}

// The marker, the step tone after it and the silence that ends the tone.
void SelfTest::recognise(int32_t ch, int32_t w, float dt, float binWidth) {
  Channel& s = channels[ch];
  const float* m = magnitude + ch * (kSelfTestMaxFrames / 2 + 2);
  const float rate = binWidth * 2.0f * static_cast<float>(w);
  bool marker = s.level > 0.0f;
  int32_t bins[5];
  for (int32_t k = 0; k < 5 && marker; ++k) {
    // All five lines must exceed half the strongest level. For a 4096-point transform at 48 kHz,
    // 1234 Hz is bin 105.
    bins[k] = static_cast<int32_t>(kMarkerHz[k] * 2 * w / rate + 0.5);
    marker = bins[k] <= w && m[bins[k]] > 0.5f * s.level;
  }
  for (int32_t b = 0, k = 0; b <= w && marker; ++b) {
    while (k < 5 && b > bins[k] + 3) ++k;
    // Bins within three of a marker line are exempt; any other bin at a quarter of the level or
    // more means this is not the marker.
    if (k < 5 && b >= bins[k] - 3) continue;
    marker = m[b] < 0.25f * s.level;
  }
  if (marker) {
    // The first marker block compares with a previous level of zero and leaves the count at 0, so
    // locking takes ten blocks in a row. The equality test below locks once per run, however long
    // the marker goes on.
    s.stable = std::fabs(s.level - s.previousLevel) < 0.1f * s.level ? s.stable + 1 : 0;
    s.previousLevel = s.level;
    if (s.stable == kStableBlocks) {
      s.markerLocked = true;
      s.markerLevel = s.level;
      s.toneBlocks = 0;
      s.tonePeakSum = 0.0f;
      s.toneConfirmed = false;
      s.timeout = kTimeout;
      // A new marker announces another step, so a measurement still running is closed.
      measuring = false;
    }
    return;
  }
  s.stable = 0;
  s.previousLevel = 0.0f;
  if (s.markerLocked) {
    // A step tone is as strong as one marker line, within 10 %, and stays within two bins of the
    // previous block. One block that fails this restarts the count and the peak sum.
    const bool tone = std::fabs(s.level - s.markerLevel) < 0.1f * s.level &&
                      std::fabs(s.frequency - s.previousFrequency) < 2.0f * binWidth;
    s.toneBlocks = tone ? s.toneBlocks + 1 : 0;
    s.tonePeakSum = tone ? s.tonePeakSum + s.peak : 0.0f;
    s.previousFrequency = s.frequency;
    s.timeout -= dt;
    if (s.timeout <= 0.0f) s.markerLocked = false;
    if (s.toneBlocks == kStableBlocks) {
      s.tonePeak = s.tonePeakSum / kStableBlocks;
      s.toneFrequency = s.frequency;
      s.markerLocked = false;
      s.toneConfirmed = true;
      s.timeout = kTimeout;
      s.silentBlocks = 0;
    }
    return;
  }
  if (!s.toneConfirmed) return;
  // Quiet blocks are counted only when the level test passes, and a louder block between them does
  // not reset the count.
  if (s.level < 0.25f * s.markerLevel && ++s.silentBlocks == kSilentBlocks) {
    s.toneConfirmed = false;
    // Counts in units of 300 Hz, a fifth of the tone spacing, which accepts about 150 Hz either
    // side. 9100 Hz gives 30 and step 6; 9200 Hz gives 31, which five does not divide, and is
    // ignored.
    const int32_t n = static_cast<int32_t>(s.toneFrequency / 300.0f + 0.5f);
    if (n % 5 == 0 && n / 5 >= 1 && n / 5 < kSelfTestSteps) startStep(n / 5);
    return;
  }
  s.timeout -= dt;
  if (s.timeout <= 0.0f) s.toneConfirmed = false;
}

void SelfTest::startStep(int32_t step) {
  if (measuring && measureStep == step) return;  // the other channel found it first
  // The louder channel supplies the references, so a signal present on one side only still has
  // something to be compared with.
  markerLevel = std::fmax(channels[0].markerLevel, channels[1].markerLevel);
  tonePeak = std::fmax(channels[0].tonePeak, channels[1].tonePeak);
  measuring = true;
  measureStep = step;
  measureElapsed = 0.0f;
  // Has to come before the step heading, because startLog() replaces the report text.
  if (step == 1) startLog();
  if (step != lastReportedStep) {
    appendf(report, "\nStep %d: ", step);
    report += kSelfTestStepNames[step];
    report += "\n";
    lastReportedStep = step;
    headerWritten = false;
  }
  flushReport();  // the report grows on disk step by step
}

// The smoothed magnitudes of the bins outside [lo, hi], summed in power.
namespace {
// Bounds may lie outside 0..w; a negative lo simply excludes from bin 0. As the magnitudes are
// smoothed, an isolated line contributes through up to three bins.
float powerOutside(const float* m, int32_t w, int32_t lo, int32_t hi) {
  double sum = 0.0;
  for (int32_t b = 0; b <= w; ++b) {
    if (b < lo || b > hi) sum += static_cast<double>(m[b]) * m[b];
  }
  return static_cast<float>(std::sqrt(sum));
}
}  // namespace

// Adds one table row for the current block. Step 1 has nothing to measure, and step 12 only writes
// the closing line.
void SelfTest::measure(int32_t c, int32_t w, float rate, int32_t r) {
  const int32_t step = measureStep;
  if (step == 1) return;
  if (step == 12) {
    report += "Self-test finished.\n";
    flushReport();
    measuring = false;
    return;
  }
  float largest = 0.0f;
  for (int32_t ch = 0; ch < c; ++ch) largest = std::fmax(largest, channels[ch].level);
  // No row for silence, such as the rest of the pause before the signal starts.
  if (largest < 0.25f * markerLevel) return;
  const float toneRef = std::fmax(tonePeak, 0.000001f);
  std::string header = "TT", values;
  appendf(values, "%2d", step);
  float distortion[2] = {}, noise[2] = {};
  for (int32_t ch = 0; ch < c; ++ch) {
    const Channel& s = channels[ch];
    const float* m = magnitude + ch * (kSelfTestMaxFrames / 2 + 2);
    // Fractional bin of the tone. The excluded band is 30 % either side but at least 16 bins: bin
    // 100 leaves out 70 to 129, bin 20 leaves out 4 to 35. The wide band suits a sweep, which
    // moves during the block; the steady sine uses three bins either side instead.
    const float k = s.frequency * r / rate;
    const int32_t lo = static_cast<int32_t>(std::fmin(0.7f * k, k - 16.0f));
    const int32_t hi = static_cast<int32_t>(std::ceil(std::fmax(1.3f * k, k + 16.0f)));
    distortion[ch] = powerOutside(m, w, lo, hi - 1);
    noise[ch] = powerOutside(m, w, s.bin - 3, s.bin + 3);
  }
  // Builds heading and value together so the two rows keep the same column order. Each heading
  // must be as wide as its value format, percent sign included: "   Freq 1" and "%9.1f" both take
  // nine characters.
  auto column = [&](const char* head, auto value, const char* format) {
    for (int32_t ch = 0; ch < c; ++ch) {
      appendf(header, head, ch + 1);
      appendf(values, format, value(ch));
    }
  };
  auto level = [&](int32_t ch) { return std::fmax(channels[ch].level, 0.000001f); };
  if (step <= 9) {
    column(
        "   Freq %d", [&](int32_t ch) { return static_cast<double>(channels[ch].frequency); },
        "%9.1f");
    column(
        "    Peak %d", [&](int32_t ch) { return static_cast<double>(channels[ch].peak); },
        "%10.2f");
    // Relative to the step tone's peak of 4096: through a path of unity gain the 0 dB sweep reads
    // 800 % and the -18 dB sweep 100 %.
    column(
        "     REL %d", [&](int32_t ch) { return channels[ch].peak * 100.0 / toneRef; }, "%9.2f%%");
    column(
        "  HarmDis %d", [&](int32_t ch) { return distortion[ch] * 100.0 / level(ch); }, "%10.3f%%");
    column(
        " FrqFFTLv %d", [&](int32_t ch) { return channels[ch].level * 100.0 / markerLevel; },
        "%10.2f%%");
  } else {
    column(
        "   Freq %d", [&](int32_t ch) { return static_cast<double>(channels[ch].frequency); },
        "%9.1f");
    column(
        "  HARMDIS %d", [&](int32_t ch) { return noise[ch] * 100.0 / level(ch); }, "%10.6f%%");
    column(
        "    Peak %d", [&](int32_t ch) { return static_cast<double>(channels[ch].peak); },
        "%10.2f");
    column(
        "     Rel %d", [&](int32_t ch) { return channels[ch].peak * 100.0 / toneRef; }, "%9.2f%%");
  }
  appendRow(header.c_str(), values.c_str());
}

void SelfTest::appendRow(const char* header, const char* values) {
  // The heading is written only with the first row of a table; startStep() clears the flag when a
  // different step begins.
  if (!headerWritten) {
    report += "\n";
    report += header;
    report += kRule;
    headerWritten = true;
  }
  report += values;
  report += "\n";
}

// Glitch test: a disturbance of the continuous tone above the threshold on
// either channel is counted and logged at once.
void SelfTest::glitchRow(int32_t c, int32_t w) {
  // Opens a log only when none is in progress, so later disturbances go into the same file.
  if (reportPath.empty() && report.empty()) startLog();
  float disturbance[2] = {};
  bool glitch = false;
  for (int32_t ch = 0; ch < c; ++ch) {
    const Channel& s = channels[ch];
    const float* m = magnitude + ch * (kSelfTestMaxFrames / 2 + 2);
    // Percentage of the tone's own level, in the same unit as the threshold; the floor avoids
    // dividing by zero when the input is silent.
    disturbance[ch] =
        powerOutside(m, w, s.bin - 3, s.bin + 3) * 100.0f / std::fmax(s.level, 0.000001f);
    glitch |= disturbance[ch] > control->glitchThreshold;
  }
  if (!glitch) return;
  control->glitchCount.fetch_add(1, std::memory_order_relaxed);
  tm t;
  localNow(&t);
  std::string header = "TT", values;
  appendf(values, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
          t.tm_hour, t.tm_min, t.tm_sec);
  for (int32_t ch = 0; ch < c; ++ch) appendf(header, "   Freq %d", ch + 1);
  for (int32_t ch = 0; ch < c; ++ch) appendf(header, "  HARMDIS %d", ch + 1);
  for (int32_t ch = 0; ch < c; ++ch) appendf(header, "    Peak %d", ch + 1);
  for (int32_t ch = 0; ch < c; ++ch)
    appendf(values, "%9.1f", static_cast<double>(channels[ch].frequency));
  for (int32_t ch = 0; ch < c; ++ch)
    appendf(values, "%10.6f%%", static_cast<double>(disturbance[ch]));
  for (int32_t ch = 0; ch < c; ++ch)
    appendf(values, "%10.2f", static_cast<double>(channels[ch].peak));
  appendRow(header.c_str(), values.c_str());
  // Written out at once, since this test has no following step that would flush the row.
  flushReport();
}

}  // namespace quillon
