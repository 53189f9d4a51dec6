/*
 * Turns samples from ring-buffer taps, or from plain buffers that another stage fills, into scope
 * pictures and compact 16-bit records, separately for each view. Control runs in two steps:
 * touchView finds out whether a view has enough new data, updates its entry in readers and marks
 * the view changed; a record or read call then copies the window and draws it. The second step
 * relies on point counts, delays and rate shifts left by the first, so the order matters. The
 * spectrum display replaces both steps with a fixed-size transform, and the buffer display
 * replaces the tap with a ready flag and a live count.
 */
#include "params/displays/scopes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/texts/param_translation.h"

namespace quillon {

namespace {

constexpr float kMinWindow = 0.0025f;
constexpr float kMaxWindow = 10.0f;
// In seconds. At or below this length a flagged display reports itself disabled and the delay is
// added to the samples requested; strictly below it, touchView waits for a whole window of new
// samples.
constexpr float kShortWindow = 0.06f;
constexpr float kFixedReadWindow = 0.1f;

// The remainder in C++ keeps the sign of v, so length is added before the second remainder: -3 in
// a ring of 10 gives 7. An empty ring gives 0 rather than a division by zero.
int32_t wrapInto(int32_t v, int32_t length) {
  if (length <= 0) return 0;
  return ((v % length) + length) % length;
}

}  // namespace

// Peak level over 1024 samples taken step apart, as a fraction of full scale 32768. An empty ring
// reads as 0.
float tapLevel(const ScopeTap& tap) {
  int32_t length = tap.length();
  int32_t step = std::max(tap.step(), 1);
  if (length <= 0) return 0.0f;
  // Rounds to whole multiples of 192 kHz: 48000 gives 0, 192000 gives 1 and 384000 gives 2, each
  // adding 1024 samples of distance from the write position.
  auto k = static_cast<int32_t>(tap.rate() / 192000.0f + 0.5f);
  int32_t start = tap.writePosition() - k * 1024 - step * 256;
  // Moves the start down to a multiple of step, so that the loop stays on the same grid of samples
  // whatever the write position is.
  start = wrapInto(start - wrapInto(start, step), length);
  float peak = 0.0f;
  for (int32_t i = 0; i < 1024; ++i) {
    peak = std::max(peak, std::fabs(tap.ringSample(wrapInto(start + i * step, length))));
  }
  // The peak is scaled up by step before the limit applies. With step 4, a peak of 8192 becomes
  // 32768; if the second position is near enough it is held to 32767, just under 1.0.
  float value = static_cast<float>(step) * peak;
  int32_t distance = wrapInto(tap.secondPosition() - start, length) / step;
  if (step > 1 && distance <= tap.clampLimit())
    value = std::min(std::max(value, -32768.0f), 32767.0f);
  return value / 32768.0f;
}

// One canvas per thread lets drawing reuse its buffers without a lock. The next drawing on the
// same thread overwrites the contents, so a result has to be appended to the record before that.
ScopeCanvas& workerCanvas() {
  thread_local ScopeCanvas canvas;
  return canvas;
}

PWave::PWave(Model* model, uint32_t maskA, uint32_t maskB, float window, int32_t id, int32_t kind,
             ScopeTap* tap, ScopeTap* secondTap, PWave* link, bool hasSecondTap, bool disabledFlag,
             bool fixedReadWindow, const char* name, const char* key, const TextPair* sections,
             const TextPair* entries)
    : LinkedSpan(model, maskA, maskB, id, kind, window, link, kMinWindow, kMaxWindow, name, key,
                 sections, entries),
      hasSecondTap(hasSecondTap),
      tap(tap),
      secondTap(secondTap),
      disabledFlag(disabledFlag),
      fixedReadWindow(fixedReadWindow) {
  // No selectable window is negative, so the first touchView of each view sees a change, restarts
  // the tap and runs the reader.
  for (float& w : lastWindow) w = -1.0f;
}

bool PWave::isOwnKind() { return kind == TYPE_GONIO || kind == TYPE_MPX || kind == TYPE_WAVE; }

const char* PWave::liveValueText() {
  // The text lives in a member buffer, so the returned pointer shows the new text after the next
  // call.
  std::snprintf(liveText, sizeof liveText, "%.5f", static_cast<double>(getValue(5)));
  return liveText;
}

// The limit lies 0.1 % above kMinWindow, so a window that was clamped to the minimum still matches
// after float rounding.
bool PWave::zoomLimited() { return master()->live <= 0.0025025f; }

// Flag and window both come from the master, so the displays linked to it report the same state.
int32_t PWave::disabledState() {
  auto* m = static_cast<PWave*>(master());
  return m->disabledFlag && m->live <= kShortWindow ? 1 : 0;
}

const char* PWave::formatValue(int32_t view, float window) {
  if (bypassShown()) return viewTextf(view, "%s", "Bypass is on");
  if (zoomLimited()) return viewTextf(view, "%s", "Disabled by zoom factor");
  return viewTextf(view, "%.2g sec", static_cast<double>(window));
}

// Every span in the link chain, the last included, must be editable in view 1 before anything is
// changed; one refusal leaves all of them as they were. The new window is clamped, so a factor of
// 2 on 8 s gives 10 s.
bool PWave::zoomBy(int32_t view, float factor) {
  for (LinkedSpan* p = this;; p = p->link) {
    if (!p->editableInView(1)) return false;
    if (p->link == nullptr) break;
  }
  LinkedSpan* m = master();
  float target = std::max(std::min(factor * m->live, kMaxWindow), kMinWindow);
  return m->setWithWarning(view, target);
}

// A negative window is a fixed point count, independent of the rate: -2048 gives 2048 points.
// Otherwise 0.5 s at 48000 gives 24000 points, capped at kMaxScopePoints. The cap is applied as a
// double, before the conversion to int could overflow.
int32_t PWave::pointsForWindow(float window) const {
  if (window < 0.0f) return static_cast<int32_t>(-window);
  if (tap == nullptr) return 0;
  double n = static_cast<double>(window) * tap->rate();
  return static_cast<int32_t>(std::min(n, static_cast<double>(kMaxScopePoints)));
}

// Ring index of the first sample of the window, counted back from the write count by the delay and
// the window length. With count 1000, delay 4800, 480 points and a ring of 100000, -4280 wraps to
// 95720.
int32_t PWave::readPosition(int32_t view) {
  if (tap == nullptr || view < 0 || view >= kViewCount) return 0;
  float window = fixedReadWindow ? kFixedReadWindow : getValue(5);
  auto delay = static_cast<int32_t>(std::lround(readers[view].delay * tap->rate()));
  return wrapInto(tap->writeCount(view, tapSlot) - delay - pointsForWindow(window), tap->length());
}

// Asks the tap to hold enough history and tells whether it already does. At 48000, 2400 points
// with a delay of 0.1 s and step 1 need 2400 + 4800 + 65536 = 72736 samples. The sum is 64-bit
// because a large step alone could exceed int32.
bool PWave::ensureAvailable(ScopeTap* t, int32_t n, float delay) {
  float rate = t->rate();
  int64_t r = n;
  if (static_cast<float>(n) / std::max(rate, 1.0f) <= kShortWindow) {
    r += static_cast<int64_t>(delay * rate);
  }
  r += static_cast<int64_t>(t->step()) * 65536;
  r = std::min<int64_t>(r, INT32_MAX);
  t->request(static_cast<int32_t>(r));
  return t->available() >= r;
}

// The second trace is usable only if the first tap runs at 1, 2 or 4 times its rate, since
// copyWindow converts indexes between the two with a bit shift. A true result also guarantees that
// both taps exist.
bool PWave::prepare() {
  if (!hasSecondTap || tap == nullptr || secondTap == nullptr) return false;
  float ratio = tap->rate() / std::max(secondTap->rate(), 1.0f);
  for (float k : {1.0f, 2.0f, 4.0f}) {
    if (std::fabs(ratio - k) <= 0.001f) return true;
  }
  return false;
}

// Prepares what the drawing calls later read: point count, delay, second-trace state and position.
// It has to run before copyWindow or drawCanvas, which do not work these out again.
void PWave::runReader(int32_t view) {
  ScopeReader& r = readers[view];
  if (tap == nullptr) return;
  float b = getValue(5);
  float d = session != nullptr ? session->displayDelay[view == kPassView ? 0 : 1] : 0.0f;
  // Window and delay together stay within kMaxWindow: an 8 s window with a 3 s delay is read with
  // only 2 s of delay.
  r.delay = d + b > kMaxWindow ? std::max(kMaxWindow - b, 0.0f) : d;
  viewDelay[view] = r.delay;
  r.points = pointsForWindow(b);
  r.ready = prepare();
  r.markShift = 0;
  if (r.points <= 0) return;
  bool ok = ensureAvailable(tap, r.points, r.delay);
  if (hasSecondTap && secondTap != nullptr) ok &= ensureAvailable(secondTap, r.points, r.delay);
  if (!ok) {
    // With too little history the count of new points is unknown, written as -1, and the position
    // keeps its last value.
    r.pending = -1;
    return;
  }
  r.position = readPosition(view);
  int32_t taken = tap->takePending(view, tapSlot);
  // The tap's count is taken even when the total is already unknown, so old points are not counted
  // later. Once -1, the total stays -1 until a drawn record or takeNewPoints sets it to 0.
  r.pending = r.pending >= 0 && taken >= 0 ? r.pending + taken : -1;
}

void PWave::touchView(int32_t view) {
  if (tap == nullptr || view < 0 || view >= kViewCount) return;
  float w = getValue(5);
  bool windowChanged = w != lastWindow[view];
  if (windowChanged) {
    lastWindow[view] = w;
    tap->restart(view, static_cast<PWave*>(master())->tapSlot);
  }
  // A short window is refreshed only after more than a whole window of new samples, a longer one
  // after more than one sample. At 48000 a 0.05 s window therefore waits for 2401.
  int32_t n = w < kShortWindow ? pointsForWindow(w) : 1;
  int32_t count = tap->writeCount(view, tapSlot);
  int32_t fresh = wrapInto(count - lastWriteCount[view], tap->length());
  // On a window change without enough new samples the reader still runs, but the last count is
  // kept, so the samples already waiting count towards the next refresh.
  if (n < fresh) {
    lastWriteCount[view] = count;
  } else if (!windowChanged) {
    return;
  }
  runReader(view);
  markViewChanged(view, 1);
}

void PWave::writeJson(RemoteRequest* request, std::string& reply) {
  if (tap == nullptr) return;
  float value = tapLevel(*tap);
  char* text = viewText(request->view);
  // The floor of 1e-6 keeps the logarithm finite: silence is reported as -120 dB, and a level of
  // 0.5 as about -6 dB.
  std::snprintf(
      text, kViewTextLimit, ", \"value\": \"%f\", \"value_db\": \"%f\", \"type\": \"wave\"",
      static_cast<double>(value), 20.0 * std::log10(std::max(static_cast<double>(value), 1e-6)));
  appendJsonBounded(reply, text, false);
}

int PWave::applyCanvasRequest(int32_t view, const int32_t* words, int32_t count, CanvasList& list) {
  int32_t used = parseCanvasRequests(words, count, &list, kMaxCanvasWidth, kMaxCanvasHeight);
  if (count < used) return 0;
  // The zoom word is centred on 32768, which leaves the window alone. Two steps up multiply it by
  // e, about 2.72, and two steps down divide it by the same.
  float factor = std::exp((static_cast<float>(words[used]) - 32768.0f) / 2.0f);
  return zoomBy(view, factor) ? 1 : 0;
}

int PWave::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                            RecordContext* context) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return 0;
  CanvasList& list = canvasRequests[view];
  // The integer division drops the zoom word: 6 and 7 words both stand for two canvases.
  list.count = count / 3;  // n triples, with or without the zoom word
  int changed = applyCanvasRequest(view, words, count, list);
  shareCanvases(list, context);
  return changed;
}

// Fills samples from index from onwards, and marks likewise on its own coarser grid. Callers pass
// marks only when the reader is ready, because the second tap is used without a null check.
bool PWave::copyWindow(int32_t view, float* samples, float* marks, int32_t points, int32_t from) {
  ScopeReader& r = readers[view];
  if (marks != nullptr) {
    auto rateRatio =
        static_cast<int32_t>(std::lround(tap->rate() / std::max(secondTap->rate(), 1.0f)));
    // Turns the rate ratio into a shift: 1 gives 0, 2 gives 1 and 4 gives 2.
    r.markShift = rateRatio >= 4 ? 2 : rateRatio - 1;
  }
  float rate = tap->rate();
  auto delay = static_cast<int32_t>(std::lround(viewDelay[view] * rate));
  // A delay that rounds to 0 is replaced by 256 steps, which is 512 samples at step 2.
  if (delay == 0) delay = 256 * tap->step();
  // A tail of the window ends where the whole window ends: the same
  // samples land at the same indexes.
  bool ok = tap->copy(view, tapSlot, samples + from, points - from, delay);
  if (marks != nullptr) {
    // One mark more than the shifted count covers a last partial group: 1000 points at shift 2
    // need 251 marks.
    int32_t markCount = (points >> r.markShift) + 1;
    int32_t markFrom = from >> r.markShift;
    ok &= secondTap->copy(view, tapSlot, marks + markFrom, markCount - markFrom,
                          delay >> r.markShift);
  }
  return ok;
}

bool PWave::readSamples(int32_t view, float* first, float* second, int32_t points, int32_t keep) {
  if (tap == nullptr || view < 0 || view >= kViewCount || first == nullptr || points <= 0)
    return false;
  bool marks = second != nullptr && hasSecondTrace() && readers[view].ready;
  // The caller already holds keep samples; the last of these is read again and at least one sample
  // is always copied. With keep 100 of 480 points, copying starts at index 99.
  int32_t from = std::min(std::max(keep - 1, 0), points - 1);
  return copyWindow(view, first, marks ? second : nullptr, points, from);
}

void PWave::drawCanvas(int32_t view, const CanvasRecord& c, ScopeCanvas& canvas, int16_t* out,
                       int32_t* pos) {
  ScopeReader& r = readers[view];
  bool marks = hasSecondTap && secondTap != nullptr && r.ready;
  if (!canvas.ensureBuffers(r.points)) {
    canvas.appendPrevious(out, pos, c.width);
    return;
  }
  copyWindow(view, canvas.samples(), marks ? canvas.marks() : nullptr, r.points, 0);
  // A disabled display is redrawn in full, regardless of how many new points there are.
  bool forced = c.force || disabledState() == 1;
  canvas.drawWave(out, pos, c.width, c.height, r.points, r.pending, forced, marks, r.markShift);
}

void PWave::appendRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas, int16_t* out,
                         int32_t* pos) {
  out[(*pos)++] = static_cast<int16_t>(disabledState());
  // The window is sent in 1/2048 s, rounded: 0.5 s becomes 1024.
  appendRecordInt32(out, pos, static_cast<int32_t>(getValue(5) * 2048.0f + 0.5f));
  // Taken once before the loop, so that all canvases of this record act on the same answer.
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    if (!appendCanvasHead(c, changed, tap != nullptr, out, pos)) continue;
    drawCanvas(view, c, canvas, out, pos);
  }
  // Cleared only after the last canvas, since each one draws from the same count of new points. A
  // record that was merely forced leaves the count standing.
  if (changed) readers[view].pending = 0;
}

void PWave::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                               int32_t* pos) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return;
  CanvasList scratch;
  appendRecord(view, canvasesFor(context, canvasRequests[view], scratch), workerCanvas(), out, pos);
}

// ---- WaveViewRecord ----

float WaveViewRecord::timeValue() const { return owner->getValue(5); }

int32_t WaveViewRecord::points() const { return owner->readers[view].points; }

// Hands out the new points once and restarts the count; an unknown count is passed on as -1. The
// records clear the same counter, so both draw on one total per view.
int32_t WaveViewRecord::takeNewPoints() {
  int32_t& pending = owner->readers[view].pending;
  int32_t taken = pending;
  pending = 0;
  return taken;
}

bool WaveViewRecord::secondShown() const {
  return owner->hasSecondTrace() && owner->readers[view].ready;
}

int32_t WaveViewRecord::rateShift() const { return owner->readers[view].markShift; }

// ---- PGonio ----

bool PGonio::readPair(int32_t view, float* x, float* y, int32_t n) {
  if (tap == nullptr || secondTap == nullptr || view < 0 || view >= kViewCount || n <= 0)
    return false;
  auto delay = static_cast<int32_t>(std::lround(viewDelay[view] * tap->rate()));
  if (delay == 0) delay = 256 * tap->step();
  // Both copies use the same length and delay, so x[i] and y[i] belong to the same moment. The
  // delay is counted in samples of the first tap, so this holds for taps of equal rate.
  bool ok = tap->copy(view, tapSlot, x, n, delay);
  ok &= secondTap->copy(view, tapSlot, y, n, delay);
  return ok;
}

PGonio::PGonio(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, ScopeTap* x, ScopeTap* y,
               uint8_t flag)
    : PWave(model, maskA, maskB, 0.01f, id, TYPE_GONIO, x, y, nullptr, true, false, false, "",
            nullptr, nullptr, nullptr),
      flag(flag) {}

// ---- PMpx ----

namespace {

constexpr int32_t kMpxPoints = 8192;
// The transform length is 2 to this power, 8192, and the setup table is indexed by it; the two
// constants must change together.
constexpr int32_t kMpxOrder = 13;

}  // namespace

PMpx::PMpx(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, ScopeTap* tap,
           int32_t maxFrequency, uint8_t flag)
    : PWave(model, maskA, maskB, -2048.0f, id, TYPE_MPX, tap, nullptr, nullptr, false, false, false,
            "", nullptr, nullptr, nullptr),
      maxFrequency(maxFrequency),
      flag(flag) {
  // The setups must exist before the first transform looks them up in the table; the destructor
  // releases them again.
  createFftSetups();
}

PMpx::~PMpx() { releaseFftSetups(); }

// Unlike the base class this does not run the reader, so viewDelay is not kept up to date here and
// copyWindow takes the delay from the session instead.
void PMpx::touchView(int32_t view) {
  if (tap == nullptr || view < 0 || view >= kViewCount) return;
  // A fixed window: the reader only learns its point count.
  readers[view].points = pointsForWindow(live);
  readers[view].ready = false;
  int32_t count = tap->writeCount(view, tapSlot);
  if (wrapInto(count - lastWriteCount[view], tap->length()) <= 1) return;
  lastWriteCount[view] = count;
  markViewChanged(view, 1);
}

int PMpx::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                           RecordContext* context) {
  storeViewCanvases(canvasRequests, request->view, words, count, kMaxCanvasWidth, kMaxCanvasHeight,
                    context);
  return 0;
}

// Number of bins up to maxFrequency, at most half the transform. At an effective rate of 192000, a
// limit of 60000 is a share of 0.3125, hence 2560 bins.
int32_t PMpx::binCount() const {
  if (tap == nullptr) return 0;
  float perStep = std::max(binRate(), 1.0f);
  float share = std::min(static_cast<float>(maxFrequency) / perStep, 0.5f);
  return static_cast<int32_t>(kMpxPoints * share + 0.5f);
}

namespace {

// The Hann-windowed transform both clients draw from; `spectrum` may be
// `samples`, `work` holds 2 x 8192 floats.
void mpxTransform(const float* samples, float* spectrum, float* work) {
  for (int32_t i = 0; i < kMpxPoints; ++i) {
    // The half-sample offset makes the window symmetric, with no weight exactly zero at either
    // end.
    double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / kMpxPoints);
    spectrum[i] = samples[i] * static_cast<float>(w);
  }
  realFftForward(fftSetupTable[kMpxOrder], spectrum, spectrum, work);
}

// Magnitude of bin k of the transform; a power beyond 2^66 (a damaged
// sample) counts as silence.
double mpxMagnitude(const float* spectrum, int32_t k) {
  // Bins below 0 read as silence, so a sum over k, k - 1 and k - 2 needs no special case at the
  // left edge.
  if (k < 0) return 0.0;
  // Real and imaginary parts alternate. Bin 0 of a real signal has no imaginary part, so slot 1 is
  // not read as one.
  double re = k == 0 ? spectrum[0] : spectrum[static_cast<size_t>(2 * k)];
  double im = k == 0 ? 0.0 : spectrum[static_cast<size_t>(2 * k + 1)];
  double power = re * re + im * im;
  return power > 7.378697629483821e19 ? 0.0 : std::sqrt(power) / 2.0;  // 2^66
}

}  // namespace

// The sample rate after taking every step-th sample, not the width of a bin; that width is this
// value divided by 8192.
float PMpx::binRate() const {
  if (tap == nullptr) return 0.0f;
  return tap->rate() / static_cast<float>(std::max(tap->step(), 1));
}

void PMpx::drawSpectrum(const float* samples, int32_t width, int32_t height, ScopeCanvas& canvas) {
  thread_local std::vector<float> spectrum;
  thread_local std::vector<float> work;
  spectrum.resize(kMpxPoints);
  work.resize(kFftWorkBytes / sizeof(float));
  mpxTransform(samples, spectrum.data(), work.data());
  canvas.resetColumns(width);
  int32_t bins = binCount();
  auto magnitude = [&](int32_t k) { return mpxMagnitude(spectrum.data(), k); };
  for (int32_t k = 0; k < bins && k < kMpxPoints / 2; ++k) {
    double s = magnitude(k) + magnitude(k - 1) + magnitude(k - 2);
    // Logarithmic height, measured downwards: a sum of 1.1e8 lies at the top, and each factor of
    // 10 below it moves down by height / 4.5. At height 90, 1.1e5 gives y = 60. The 1e-35 keeps
    // the logarithm finite for silence, which ends at the bottom limit.
    double y = height * std::min(std::max(-std::log10(s / 1.1e8 + 1e-35) / 4.5, 0.0), 2.0);
    y = std::min(y, height - 1.1);
    double x = static_cast<double>(k) * (width - 1) / bins;
    canvas.plot(static_cast<float>(x), static_cast<float>(y));
  }
}

void PMpx::copyWindow(int32_t view, float* samples) {
  float delaySeconds = session != nullptr ? session->displayDelay[1] : 0.0f;
  auto delay = static_cast<int32_t>(std::lround(delaySeconds * tap->rate()));
  if (delay == 0) delay = 256 * tap->step();
  tap->copy(view, tapSlot, samples, kMpxPoints, delay);
}

bool PMpx::readSpectrum(int32_t view, float* work) {
  // The caller's work area is split in three: magnitudes in the first 8192 floats, the spectrum in
  // the next 8192 and the transform's scratch space in the last 16384.
  static_assert(kSpectrumBins + 4 <= kMpxPoints && 4 * kMpxPoints <= kSpectrumWorkFloats);
  float* magnitudes = work;
  std::fill(magnitudes, magnitudes + kSpectrumBins + 4, 0.0f);
  if (tap == nullptr || view < 0 || view >= kViewCount) return false;
  float* spectrum = work + kMpxPoints;
  float* fftWork = work + 2 * kMpxPoints;
  copyWindow(view, spectrum);
  mpxTransform(spectrum, spectrum, fftWork);
  for (int32_t k = 0; k < kSpectrumBins; ++k) {
    // Bin k is stored at index k + 1. The zeros before the first bin and after the last let a
    // reader look at neighbours without range checks.
    magnitudes[k + 1] = static_cast<float>(mpxMagnitude(spectrum, k));
  }
  return true;
}

void PMpx::appendSpectrumRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas,
                                int16_t* out, int32_t* pos) {
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    if (!appendCanvasHead(c, changed, tap != nullptr, out, pos)) continue;
    if (!canvas.ensureBuffers(kMpxPoints)) {
      // Without buffers the columns are reset but still written, so each canvas keeps its six
      // words per column.
      canvas.resetColumns(c.width);
    } else {
      copyWindow(view, canvas.samples());
      drawSpectrum(canvas.samples(), c.width, c.height, canvas);
    }
    for (int32_t x = 0; x < c.width; ++x) {
      int32_t words[6];
      canvas.levelWords(x, words);
      for (int32_t w : words) out[(*pos)++] = static_cast<int16_t>(w);
    }
  }
}

void PMpx::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                              int32_t* pos) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return;
  CanvasList scratch;
  appendSpectrumRecord(view, canvasesFor(context, canvasRequests[view], scratch), workerCanvas(),
                       out, pos);
}

// ---- PDcWave ----

PDcWave::PDcWave(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, const int32_t* count,
                 float* const buffers[5], uint8_t mode, uint8_t statusFlag, uint8_t third,
                 uint8_t* ready)
    : Parameter(model, maskA, maskB, id, TYPE_DCWAVE, ""),
      mode(mode),
      statusFlag(statusFlag),
      third(third),
      buffers{buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]},
      count(count),
      ready(ready) {
  // Makes the display reachable for the others that share its ready flags; touchView casts each
  // entry of this list to PDcWave, so it must hold nothing else.
  if (session != nullptr) session->slowWaveDisplays.push_back(this);
}

// The count is read afresh on each call and may differ between calls, so code that needs one
// consistent length keeps it in a local. A null or negative count is 0.
int32_t PDcWave::filledLength() const {
  return count != nullptr ? std::max(stageField(*count), 0) : 0;
}

int32_t PDcWave::pointCount() const { return std::min(filledLength(), kMaxPoints); }

// A missing buffer reads as zeros. The index is not checked, so callers keep it below the filled
// length.
float PDcWave::pointAt(int32_t buffer, int32_t index) const {
  return buffers[buffer] != nullptr ? stageField(buffers[buffer][index]) : 0.0f;
}

void PDcWave::touchView(int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  if (ready != nullptr &&
      std::atomic_ref<uint8_t>(ready[view]).exchange(0, std::memory_order_acquire) != 0) {
    if (session != nullptr) {
      for (Parameter* p : session->slowWaveDisplays) {
        auto* wave = static_cast<PDcWave*>(p);
        if (wave->ready == ready) wave->newData[view].store(1);
      }
    } else {
      newData[view].store(1);
    }
  }
  if (newData[view].exchange(0) == 0) return;
  ScopeReader& r = readers[view];
  r.points = pointCount();
  r.ready = true;
  r.markShift = 0;
  // New data replaces the whole picture, so there is no count of added points to give.
  r.pending = -1;
  markViewChanged(view, 1);
}

int PDcWave::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                              RecordContext* context) {
  storeViewCanvases(canvasRequests, request->view, words, count, kMaxCanvasWidth, kMaxCanvasHeight,
                    context);
  return 0;
}

// Index of the largest value in buffer 0 that has half points on both sides. With 100 filled and
// half 40 only 40 to 59 are searched, so a peak at 70 is not considered. Of equal peaks the first
// wins, and if no such range exists the middle is returned.
int32_t PDcWave::peakCentre(int32_t half) const {
  const int32_t filled = filledLength();
  int32_t peak = filled / 2;
  if (buffers[0] == nullptr || half < 0 || half >= filled - half) return peak;
  // From the smallest normal float: a buffer without a positive value (all
  // silence, or only negative levels) keeps the middle.
  float best = std::numeric_limits<float>::min();
  for (int32_t i = half; i < filled - half; ++i) {
    const float v = pointAt(0, i);
    if (v > best) {
      best = v;
      peak = i;
    }
  }
  return peak;
}

void PDcWave::copyPoints(ScopeCanvas& canvas) {
  int32_t filled = filledLength();
  int32_t n = std::min(filled, kMaxPoints);
  int32_t first = 0;
  // If more is filled than can be drawn, a non-zero mode centres the part on the peak. With n =
  // 1000, 3000 filled and a peak at 1200, it starts at 700. Mode 0 shows the beginning.
  if (mode != 0 && filled > n) first = std::min(std::max(peakCentre(n / 2) - n / 2, 0), filled - n);
  for (int32_t i = 0; i < n; ++i) {
    canvas.samples()[i] = pointAt(1, first + i);
    canvas.marks()[i] = pointAt(2, first + i);
  }
}

void PDcWave::appendRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas, int16_t* out,
                           int32_t* pos) {
  out[(*pos)++] = statusFlag;
  out[(*pos)++] = 0;
  out[(*pos)++] = 0;
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    out[(*pos)++] = static_cast<int16_t>(c.index);
    // The buffers are requested last, so only for a canvas that will be drawn. If any test fails
    // the canvas gets a width of 0 and no picture data follows.
    if (c.width == 0 || !(changed || c.force) || !canvas.ensureBuffers(kMaxPoints)) {
      out[(*pos)++] = 0;
      continue;
    }
    out[(*pos)++] = static_cast<int16_t>(c.width);
    out[(*pos)++] = static_cast<int16_t>(c.height);
    copyPoints(canvas);
    // Drawn in full with an unknown count of new points; shift 0 because both traces have one
    // value per point.
    canvas.drawWave(out, pos, c.width, c.height, pointCount(), -1, true, true, 0);
  }
  if (changed) readers[view].pending = 0;
}

void PDcWave::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                 int32_t* pos) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return;
  CanvasList scratch;
  appendRecord(view, canvasesFor(context, canvasRequests[view], scratch), workerCanvas(), out, pos);
}

}  // namespace quillon
