#include "params/displays/analysers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "params/model.h"
#include "params/param_translation.h"
#include "params/remote_request.h"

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
  int32_t count = source->updateCount.load(std::memory_order_acquire);
  if (view >= 0) {
    if (count == lastCount[view]) return;
    lastCount[view] = count;
  }
  markViewChanged(view, 1);
}

int PSpectrum::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                                RecordContext*) {
  storeViewCanvases(canvasRequests, request->view, words, count, kSpectrumWidth, kSpectrumHeight);
  return 0;
}

void PSpectrum::appendColumns(int32_t view, int32_t width, int32_t height, int16_t* out,
                              int32_t* pos) {
  int32_t n = lastCount[view];
  const float* spectra = source->spectra[channel];
  const float* levels = source->levels[channel];
  float m = 1.0f;
  for (int32_t k = n - 1 - width; k <= n - 1; ++k) {
    m = std::max(m, levels[k & (SpectrumSource::kRing - 1)]);
  }
  m = std::max(m, 512.0f);
  std::vector<uint8_t> bytes(static_cast<size_t>(height));
  for (int32_t c = 0; c < width; ++c) {
    const float* entry = spectra + static_cast<size_t>((n - 1 - width + c) & 511) *
                                       SpectrumSource::kStride;
    auto values = static_cast<int32_t>(entry[SpectrumSource::kStride - 1]);
    values = std::min(std::max(values, 0), SpectrumSource::kStride - 1);
    for (int32_t r = 0; r < height; ++r) {
      double lo = static_cast<double>(r) * values / height;
      double hi = static_cast<double>(r + 1) * values / height;
      double sum = 0.0;
      for (auto p = static_cast<int32_t>(lo); p < values && p < hi; ++p) {
        double covered = std::min<double>(p + 1, hi) - std::max<double>(p, lo);
        sum += covered * entry[values - 1 - p];  // row 0 shows the highest frequencies
      }
      int32_t level = std::min(static_cast<int32_t>(std::sqrt(std::sqrt(sum / m)) * 1024), 1023);
      bytes[static_cast<size_t>(r)] = static_cast<uint8_t>(std::max(level, 0) / 4);
    }
    out[(*pos)++] = static_cast<int16_t>(height - 1);
    for (int32_t r = 0; r < height; r += 2) {
      uint8_t low = r + 1 < height ? bytes[static_cast<size_t>(r + 1)] : bytes[static_cast<size_t>(r)];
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

void PSpectrum::appendChangedValue(RemoteRequest* request, RecordContext*, int16_t* out,
                                   int32_t* pos) {
  if (validView(request->view)) appendRecord(request->view, canvasRequests[request->view], out, pos);
}

// ---- PRf ----

PRf::PRf(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, RfSource* source)
    : Parameter(model, maskA, maskB, id, TYPE_RF, ""), source(source) {
  for (int32_t v = 0; v < kViewCount; ++v) {
    lastCount[v] = v == 0 ? -1 : 0;
    peakHold[v] = std::make_unique<float[]>(kRfBins);
  }
}

float PRf::maskDb(float u) {
  float a = std::fabs(u);
  if (a <= 74.0f) return 0.0f;
  if (a <= 107.5f) return (a - 74.0f) * 30.0f / 67.0f;
  if (a <= 124.0f) return 15.0f + (a - 107.5f) * 10.0f / 11.0f;
  return 30.0f + (std::min(a, 152.5f) - 124.0f) * 20.0f / 57.0f;
}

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
  for (int32_t i = 0; i < kRfBins; ++i) hold[i] = std::max(hold[i], source->current[i]);
  markViewChanged(view, 1);
}

int PRf::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                          RecordContext*) {
  int32_t used = storeViewCanvases(canvasRequests, request->view, words, count, kMaxCanvasWidth,
                               kMaxCanvasHeight);
  if (count >= used && words[used] == 1 && source != nullptr) {
    std::memset(source->current, 0, sizeof source->current);
    std::memset(source->peak, 0, sizeof source->peak);
    for (int32_t& c : lastCount) c -= 2;
  }
  return 0;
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
      for (int32_t x = 0; x <= c.width; ++x) {
        float u = static_cast<float>(x) * 340.0f / static_cast<float>(c.width) - 170.0f;
        out[(*pos)++] = static_cast<int16_t>(maskDb(u) * 0.02f * c.height + 0.5f);
      }
    } else {
      out[(*pos)++] = 0;
    }
    for (int32_t i = 1; i <= 254; ++i) out[(*pos)++] = static_cast<int16_t>(rowOf(source->peak[i], c.height));
    float* hold = peakHold[view].get();
    for (int32_t i = 1; i <= 254; ++i) {
      out[(*pos)++] = static_cast<int16_t>(rowOf(hold[i], c.height));
      hold[i] = 0.0f;
    }
  }
}

void PRf::appendChangedValue(RemoteRequest* request, RecordContext*, int16_t* out,
                             int32_t* pos) {
  if (validView(request->view)) appendRecord(request->view, canvasRequests[request->view], out, pos);
}

// ---- phase rotator and pre-clip ----

PCurveDisplay::PCurveDisplay(Model* model, uint32_t maskA, uint32_t maskB, int32_t id,
                             int32_t kind, CurveSource* source)
    : Parameter(model, maskA, maskB, id, kind, ""), source(source) {}

void PCurveDisplay::touchView(int32_t) {
  if (source == nullptr) return;
  if (source->recompute) source->recompute();
  if (source->changed.exchange(0) != 0) markValueChangedAll();
}

// ---- PMbBands ----

PMbBands::PMbBands(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, BandSource* source)
    : Parameter(model, maskA, maskB, id, TYPE_MBBANDS, ""), source(source) {}

void PMbBands::touchView(int32_t) {
  if (source == nullptr) return;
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
  if (!ps && !rt && !clock && count == lastCount) return;
  lastCount = count;
  markValueChangedAll();
}

void PRds::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                              int32_t* pos) {
  bool changed = valueChanged.take(request->view);
  if (source == nullptr || !(changed || (context != nullptr && context->sendAll))) return;
  bool ignored = false;
  for (const std::string& text : {source->currentPs(&ignored), source->currentRt(&ignored),
                                  source->latestClockTime(&ignored)}) {
    char* buffer = viewText(request->view);
    std::snprintf(buffer, kViewTextLimit, "%s", text.c_str());
    appendRecordText(out, pos, buffer, kViewTextLimit - 1);
  }
}
