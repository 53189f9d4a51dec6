/*
 * Turns spectra, band levels, response curves and RDS texts from the processing side into 16-bit
 * words for display views. For the spectrum, RF and band displays, touchView compares the source
 * with what was last seen and marks what needs a new record; applyRemoteValue stores the canvases
 * a view asks for; appendChangedValue then hands that list to appendRecord, which writes a head
 * and the data canvas by canvas. Change flags are taken as the record is written. The curve
 * displays only do the marking, and the RDS display sends texts without canvases.
 */
#include "params/displays/analysers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/objects/valued.h"
#include "params/texts/param_translation.h"

namespace quillon {

namespace {

constexpr int32_t kSpectrumWidth = 512;
constexpr int32_t kSpectrumHeight = 256;
constexpr int32_t kRfBins = 256;

bool validView(int32_t view) { return view >= 0 && view < kViewCount; }

}  // namespace

// ---- PSpectrum ----

PSpectrum::PSpectrum(Model* model, uint32_t maskA, uint32_t maskB, int32_t id,
                     SpectrumSource* source, int32_t channel)
    : Parameter(model, maskA, maskB, id, TYPE_SPECTRUM, ""), source(source), channel(channel) {}

void PSpectrum::touchView(int32_t view) {
  if (source == nullptr || view >= kViewCount) return;
  if (refreshSource && refreshing_.try_lock()) {
    refreshSource();
    refreshing_.unlock();
  }
  int32_t count = source->count();
  if (view >= 0) {
    if (count == lastCount[view]) return;
    lastCount[view] = count;
  }
  markViewChanged(view, 1);
}

int PSpectrum::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                                RecordContext* context) {
  storeViewCanvases(canvasRequests, request->view, words, count, kSpectrumWidth, kSpectrumHeight,
                    context);
  return 0;
}

void PSpectrum::appendColumns(int32_t view, int32_t width, int32_t height, int16_t* out,
                              int32_t* pos) {
  int32_t n = lastCount[view];
  const float* spectra = source->spectra[channel];
  const float* levels = source->levels[channel];
  // A canvas as wide as the ring reaches back to rows the producer is
  // taking again: those columns go out dark rather than half-written, and
  // their levels take no part in the scale.
  const int32_t producing = source->count();
  float m = 1.0f;
  for (int32_t k = n - 1 - width; k <= n - 1; ++k) {
    if (source->rowFinished(k, producing))
      m = std::max(m, loadRingSample(levels, k & (SpectrumSource::kRing - 1)));
  }
  // The floor keeps a quiet stretch from being scaled up to full brightness.
  m = std::max(m, 512.0f);
  std::vector<uint8_t> bytes(static_cast<size_t>(height));
  for (int32_t c = 0; c < width; ++c) {
    float entry[SpectrumSource::kStride];
    const bool readable = source->rowFinished(n - 1 - width + c, producing);
    if (readable) {
      SpectrumSource::copyRow(
          spectra + static_cast<size_t>((n - 1 - width + c) & 511) * SpectrumSource::kStride,
          entry);
    }
    // The last entry of a row holds how many values the row has. The clamp keeps the indexing
    // below inside the entry. An unreadable row gets 0 values, so its sums stay 0 and its column
    // dark.
    auto values = readable ? static_cast<int32_t>(entry[SpectrumSource::kStride - 1]) : 0;
    values = std::min(std::max(values, 0), SpectrumSource::kStride - 1);
    for (int32_t r = 0; r < height; ++r) {
      // Each canvas row adds up the values it overlaps, edge values by their share. With 300
      // values on 200 rows, row 1 covers 1.5 to 3: half of entry 298 plus all of entry 297.
      double lo = static_cast<double>(r) * values / height;
      double hi = static_cast<double>(r + 1) * values / height;
      double sum = 0.0;
      for (auto p = static_cast<int32_t>(lo); p < values && p < hi; ++p) {
        double covered = std::min<double>(p + 1, hi) - std::max<double>(p, lo);
        sum += covered * entry[values - 1 - p];  // row 0 shows the highest frequencies
      }
      // The fourth root lifts weak levels: a sum of m / 16 gives 0.5, so level 512 and byte 128. A
      // sum of m or more is held at 1023, byte 255.
      int32_t level = std::min(static_cast<int32_t>(std::sqrt(std::sqrt(sum / m)) * 1024), 1023);
      bytes[static_cast<size_t>(r)] = static_cast<uint8_t>(std::max(level, 0) / 4);
    }
    out[(*pos)++] = static_cast<int16_t>(height - 1);
    // Two rows share a word, the upper one in the high byte. With an odd height the last row fills
    // both bytes. A column of 256 rows thus takes 1 + 128 words.
    for (int32_t r = 0; r < height; r += 2) {
      uint8_t low =
          r + 1 < height ? bytes[static_cast<size_t>(r + 1)] : bytes[static_cast<size_t>(r)];
      out[(*pos)++] = static_cast<int16_t>((bytes[static_cast<size_t>(r)] << 8) | low);
    }
  }
}

void PSpectrum::appendRecord(int32_t view, const CanvasList& list, int16_t* out, int32_t* pos) {
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    if (!appendCanvasHead(c, changed, source != nullptr, out, pos)) continue;
    if (source != nullptr && channel >= 0 && channel < 2 && source->spectra[channel] != nullptr &&
        source->levels[channel] != nullptr) {
      appendColumns(view, c.width, c.height, out, pos);
    }
  }
}

void PSpectrum::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                   int32_t* pos) {
  if (!validView(request->view)) return;
  CanvasList scratch;
  appendRecord(request->view, canvasesFor(context, canvasRequests[request->view], scratch), out,
               pos);
}

// ---- PRf ----

PRf::PRf(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, RfSource* source)
    : Parameter(model, maskA, maskB, id, TYPE_RF, ""), source(source) {
  for (int32_t v = 0; v < kViewCount; ++v) {
    // View 0 starts out different from a source count of 0, so its first touch marks it even
    // before an update; the other views wait for the count to move.
    lastCount[v] = v == 0 ? -1 : 0;
    peakHold[v] = std::make_unique<float[]>(kRfBins);
  }
}

// Straight pieces, the same on both sides of the centre: 0 dB up to 74, 15 dB at 107.5, 30 dB at
// 124 and 40 dB from 152.5 outwards. Halfway up the first slope, u = 90.75 gives 7.5 dB.
float PRf::maskDb(float u) {
  float a = std::fabs(u);
  if (a <= 74.0f) return 0.0f;
  if (a <= 107.5f) return (a - 74.0f) * 30.0f / 67.0f;
  if (a <= 124.0f) return 15.0f + (a - 107.5f) * 10.0f / 11.0f;
  return 30.0f + (std::min(a, 152.5f) - 124.0f) * 20.0f / 57.0f;
}

// A value of 1.0 lands on row 0. On 256 rows, 0.1 is 20 dB down: 102.4, so row 102. The floor of
// 1e-4 keeps zero away from the logarithm and already lies below the 50 dB scale.
int32_t PRf::rowOf(float v, int32_t height) {
  float row = -static_cast<float>(height) * 20.0f * std::log10(std::max(v, 1e-4f)) / 50.0f;
  row = std::min(std::max(row, 0.0f), static_cast<float>(height - 1));
  return static_cast<int32_t>(row + 0.5f);
}

void PRf::touchView(int32_t view) {
  if (source == nullptr || !validView(view)) return;
  int32_t count = source->updateCount.load(std::memory_order_acquire);
  if (count == lastCount[view]) return;
  lastCount[view] = count;
  float* hold = peakHold[view].get();
  // The hold gathers the maximum over the updates seen since the last record, so a short peak
  // between two records still shows.
  for (int32_t i = 0; i < kRfBins; ++i) hold[i] = std::max(hold[i], source->current[i]);
  markViewChanged(view, 1);
}

int PRf::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                          RecordContext* context) {
  int32_t used = storeViewCanvases(canvasRequests, request->view, words, count, kMaxCanvasWidth,
                                   kMaxCanvasHeight, context);
  if (count >= used && words[used] == 1) resetPeaks();
  return 0;
}

void PRf::resetPeaks() {
  if (source == nullptr) return;
  std::memset(source->current, 0, sizeof source->current);
  std::memset(source->peak, 0, sizeof source->peak);
  // Stepping back makes each view's count differ from the source's, so its next touch marks it
  // without a new update. A view at 10 goes to 8; one that was behind stays behind.
  for (int32_t& c : lastCount) c -= 2;
}

void PRf::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  for (int16_t w : {340, 2, 127, 128}) out[(*pos)++] = w;
}

void PRf::appendRecord(int32_t view, const CanvasList& list, int16_t* out, int32_t* pos) {
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    if (!appendCanvasHead(c, changed, source != nullptr, out, pos)) continue;
    if (c.force) {
      // Width + 1 points run from -170 to 170 mask units, and 0.02 turns dB into a share of the 50
      // dB scale. On 200 rows the outer end, 40 dB, is 160. A drawn mask therefore starts with a
      // word above 0, unlike the single 0 of the other branch.
      for (int32_t x = 0; x <= c.width; ++x) {
        float u = static_cast<float>(x) * 340.0f / static_cast<float>(c.width) - 170.0f;
        out[(*pos)++] = static_cast<int16_t>(maskDb(u) * 0.02f * c.height + 0.5f);
      }
    } else {
      out[(*pos)++] = 0;
    }
    // Bins 0 and 255 are left out. The peaks come from the source and are shared by all views; the
    // hold is the view's own and starts again at 0 once sent.
    for (int32_t i = 1; i <= 254; ++i)
      out[(*pos)++] = static_cast<int16_t>(rowOf(source->peak[i], c.height));
    float* hold = peakHold[view].get();
    for (int32_t i = 1; i <= 254; ++i) {
      out[(*pos)++] = static_cast<int16_t>(rowOf(hold[i], c.height));
      hold[i] = 0.0f;
    }
  }
}

void PRf::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                             int32_t* pos) {
  if (!validView(request->view)) return;
  CanvasList scratch;
  appendRecord(request->view, canvasesFor(context, canvasRequests[request->view], scratch), out,
               pos);
}

// ---- phase rotator and pre-clip ----

PCurveDisplay::PCurveDisplay(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t kind,
                             CurveSource* source)
    : Parameter(model, maskA, maskB, id, kind, ""), source(source) {}

// The recompute runs first so that a change it reports is picked up in the same call. Exchanging
// the flag lets just one view take it, which is why that view marks all of them.
void PCurveDisplay::touchView(int32_t) {
  if (source == nullptr) return;
  if (source->recompute) source->recompute();
  if (source->changed.exchange(0) != 0) markValueChangedAll();
}

// ---- PMbBands ----

namespace {

// Reference of the band values: the analyser's scale less 24 shows an 84 dB
// range from 0 up.
constexpr float kBandReference = 24.0f;
constexpr float kCurveRangeDb = 48.0f;

// Band colours (0xRRGGBB) on a light and on a dark background.
constexpr uint32_t kDarkCurves[9] = {0x1F4E9A, 0x9A1F1F, 0x1F7A2E, 0x7A5A00, 0x6A1F9A,
                                     0x00707A, 0x9A4A1F, 0x4A4A4A, 0x7A0050};
constexpr uint32_t kLightCurves[9] = {0x7FB2FF, 0xFF8080, 0x80E090, 0xFFD060, 0xC890FF,
                                      0x70E0E8, 0xFFA070, 0xD0D0D0, 0xFF80C0};

uint8_t redOf(uint32_t c) { return static_cast<uint8_t>(c >> 16); }
uint8_t greenOf(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
uint8_t blueOf(uint32_t c) { return static_cast<uint8_t>(c); }

// Undoes the sRGB transfer curve, as luminance has to be summed in linear light: channel 188 gives
// about 0.50, not 0.74.
float linearised(uint8_t channel) {
  float c = static_cast<float>(channel) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Fixed point with 32 steps per unit: 84 becomes 2688. Negative values become 0, and the cap keeps
// large ones from wrapping to negative words.
int16_t bandWord(float v) {
  return static_cast<int16_t>(
      std::min(static_cast<int32_t>(std::max(v, 0.0f) * 32.0f + 0.5f), 32767));
}

}  // namespace

// The asked flag is set only once an analyser was made, so a thread that got none tries again at
// its next call. The thread owns the analyser, so the pointer must not be kept past the thread's
// end.
DisplayAnalyser* workerAnalyser() {
  thread_local std::unique_ptr<DisplayAnalyser> analyser;
  thread_local bool asked = false;
  if (!asked) {
    createDisplayAnalyser(analyser);
    asked = analyser != nullptr;
  }
  return analyser.get();
}

PMbBands::PMbBands(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, BandSource* source,
                   ScopeTap* levelTap, ScopeTap* gainTap)
    : Parameter(model, maskA, maskB, id, TYPE_MBBANDS, ""),
      source(source),
      levelTap(levelTap),
      gainTap(gainTap) {}

void PMbBands::touchView(int32_t view) {
  if (source == nullptr) return;
  if (refreshSource && refreshing_.try_lock()) {
    refreshSource();
    refreshing_.unlock();
  }
  bool changed = source->changed.exchange(0) != 0;
  int32_t count = source->bandCount;
  if (count != bandCount) {
    bandCount = count;
    changed = true;
  }
  for (int32_t b = 0; b < std::min(std::max(count, 0), 9); ++b) {
    if (source->bands[b] == bandFlags[b]) continue;
    bandFlags[b] = source->bands[b];
    changed = true;
  }
  if (changed) markValueChangedAll();
  // New analysis on a tap: the view's next record carries the band values,
  // and the window's display hears of it, so its analyser columns follow
  // the programme each frame (unqueued, they moved only with the curves).
  if (validView(view) && levelTap != nullptr &&
      levelTap->writeCount(view, 0) != lastLevelCount[view]) {
    // The remembered write count stays as it is here; pendingWidgetUpdate moves it up. Until a
    // record takes the flag, later touches keep setting it.
    pendingTaps.put(view, 1);
    if (view == 0) queueIfBound();
  }
}

bool PMbBands::pendingWidgetUpdate(int32_t view) {
  if (!validView(view) || !pendingTaps.take(view)) return false;
  // These counts are read before appendRecord reads the taps. Level analysis written after that
  // differs from the count at the next touch and raises the flag again.
  if (levelTap != nullptr) lastLevelCount[view] = levelTap->writeCount(view, 0);
  if (gainTap != nullptr) lastGainCount[view] = gainTap->writeCount(view, 0);
  return true;
}

int PMbBands::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                               RecordContext* context) {
  storeViewCanvases(canvasRequests, request->view, words, count, kMaxCanvasWidth, kMaxCanvasHeight,
                    context);
  return 0;
}

// At a luminance of about 0.179, black and white contrast equally with a colour. Grey 0x808080
// comes to 0.216 and gets dark curves; 0x404040 comes to 0.051 and gets light ones.
bool PMbBands::darkCurves(uint32_t c) {
  float luminance = 0.2126f * linearised(redOf(c)) + 0.7152f * linearised(greenOf(c)) +
                    0.0722f * linearised(blueOf(c));
  return luminance > 0.179f;
}

void PMbBands::appendBandValues(int32_t view, ScopeTap* tap, DisplayAnalyser* analyser,
                                int16_t* out, int32_t* pos) {
  if (tap == nullptr || analyser == nullptr) {
    out[(*pos)++] = 0;
    return;
  }
  float bands[kBandValues] = {};
  float delay = session != nullptr ? session->displayDelay[view == kPassView ? 0 : 1] : 0.0f;
  analyser->readBands(view, *tap, delay, kBandReference, bands);
  out[(*pos)++] = kBandValues;
  for (float v : bands) out[(*pos)++] = bandWord(v);
}

// Successive response values are joined by straight lines; a column that
// several values fall into keeps the highest level (the smallest row).
// Columns outside the curve hold its end rows; no curve is the bottom row.
void PMbBands::curveRows(const float* response, int32_t width, int32_t height, int16_t* out,
                         int32_t* pos) const {
  std::vector<float> rows(static_cast<size_t>(width), -1.0f);
  int32_t n = response != nullptr ? source->responseCount : 0;
  float reference = std::max(source->referenceLevel, 1e-4f);
  const float logSpan = std::log(2400.0f);
  int32_t firstX = -1, lastX = -1;
  float lastY = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    // The values lie evenly from 0 Hz to just under the sample rate. The axis is logarithmic from
    // 10 Hz to 24 kHz (10 times 2400), so about 490 Hz falls on the middle column; values outside
    // go to the end columns.
    float f = static_cast<float>(k) * source->sampleRate / static_cast<float>(n);
    float xf =
        static_cast<float>(width) * (std::log(std::max(f, 10.0f)) - std::log(10.0f)) / logSpan;
    int32_t x = std::min(std::max(static_cast<int32_t>(xf), 0), width - 1);
    float y = -static_cast<float>(height) * 20.0f *
              std::log10(std::max(loadValue(response[k]) / reference, 1e-7f)) / kCurveRangeDb;
    y = std::min(std::max(y, 0.0f), static_cast<float>(height - 1));
    float& here = rows[static_cast<size_t>(x)];
    if (lastX < 0 || x == lastX) {
      here = here < 0.0f ? y : std::min(here, y);
    } else {
      // Fills the columns since the last value. From row 40 in column 10 to row 60 in column 14,
      // columns 11 to 14 get 45, 50, 55 and 60. As x never falls, no column between the first and
      // the last stays at -1.
      for (int32_t c = lastX + 1; c <= x; ++c) {
        float t = static_cast<float>(c - lastX) / static_cast<float>(x - lastX);
        rows[static_cast<size_t>(c)] = lastY + (y - lastY) * t;
      }
    }
    if (firstX < 0) firstX = x;
    lastX = x;
    lastY = y;
  }
  for (int32_t c = 0; c < width; ++c) {
    float r = rows[static_cast<size_t>(c)];
    if (firstX < 0)
      r = static_cast<float>(height - 1);
    else if (c < firstX)
      r = rows[static_cast<size_t>(firstX)];
    else if (c > lastX)
      r = lastY;
    out[(*pos)++] = static_cast<int16_t>(r + 0.5f);
  }
}

void PMbBands::appendRecord(int32_t view, bool sendAll, const CanvasList& list,
                            DisplayAnalyser* analyser, int16_t* out, int32_t* pos) {
  // Leaves before the flags are taken, so a change is still pending once the sample rate is known.
  if (source == nullptr || source->sampleRate <= 0.0f) return;
  bool changed = valueChanged.take(view);
  int32_t sets = source->secondSet > 0.0f ? 2 : 1;
  int32_t bands = std::min(std::max(source->bandCount, 0), 9);
  out[(*pos)++] = static_cast<int16_t>(sets);
  out[(*pos)++] = static_cast<int16_t>(bands);
  // The call is made even when sendAll is set, so that the flag is used up by a record that
  // carries the values anyway.
  int16_t withValues = pendingWidgetUpdate(view) ? 1 : static_cast<int16_t>(sendAll);
  out[(*pos)++] = withValues;
  if (withValues != 0) {
    appendBandValues(view, levelTap, analyser, out, pos);
    appendBandValues(view, gainTap, analyser, out, pos);
  }
  const uint32_t* palette = darkCurves(source->referenceColour) ? kDarkCurves : kLightCurves;
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    if (!appendCanvasHead(c, changed, true, out, pos)) continue;
    for (int32_t set = 0; set < sets; ++set) {
      for (int32_t b = 0; b < bands; ++b) {
        // A colour takes two words, its top byte first: 0x1F4E9A goes out as 0x001F and 0x4E9A.
        // Both sets use the same colour for a band.
        out[(*pos)++] = static_cast<int16_t>(palette[b] >> 16);
        out[(*pos)++] = static_cast<int16_t>(palette[b] & 0xFFFF);
        curveRows(source->responses[set][b], c.width, c.height, out, pos);
      }
    }
  }
}

void PMbBands::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                  int32_t* pos) {
  if (!validView(request->view)) return;
  CanvasList scratch;
  appendRecord(request->view, context != nullptr && context->sendAll,
               canvasesFor(context, canvasRequests[request->view], scratch), workerAnalyser(), out,
               pos);
}

// ---- PRds ----

PRds::PRds(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, RdsTexts* source,
           int32_t rdsMode)
    : Parameter(model, maskA, maskB, id, TYPE_RDS, ""), source(source), rdsMode(rdsMode) {}

void PRds::touchView(int32_t) {
  if (source == nullptr) return;
  bool ps = false, rt = false, clock = false;
  source->currentPs(&ps);
  source->currentRt(&rt);
  source->latestClockTime(&clock);
  int32_t count = source->updateCount();
  // One raised flag or a moved count is enough. A single remembered count serves all views because
  // the mark goes to all of them.
  if (!ps && !rt && !clock && count == lastCount) return;
  lastCount = count;
  markValueChangedAll();
}

void PRds::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                              int32_t* pos) {
  bool changed = valueChanged.take(request->view);
  if (source == nullptr || !(changed || (context != nullptr && context->sendAll))) return;
  bool ignored = false;
  // The three texts are fetched before the first is written and go out together in this order,
  // even when just one has changed.
  for (const std::string& text : {source->currentPs(&ignored), source->currentRt(&ignored),
                                  source->latestClockTime(&ignored)}) {
    char* buffer = viewText(request->view);
    std::snprintf(buffer, kViewTextLimit, "%s", text.c_str());
    appendRecordText(out, pos, buffer, kViewTextLimit - 1);
  }
}

}  // namespace quillon
