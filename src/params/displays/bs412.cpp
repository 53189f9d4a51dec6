/*
 * Draws a ring of history entries as one column of row words per entry, newest first. touchView
 * measures per view how far the ring has moved on and marks the view when entries arrived or the
 * span changed. appendChangedValue later takes that mark through appendRecord and writes the
 * record from the current ring position, using the canvases applyRemoteValue stored or the
 * request's context carries. View 0 hands its count of new entries to localPending instead. The
 * span comes from the end of the link chain, and source() may still answer null, so both users
 * test it.
 */
#include "params/displays/bs412.h"

#include <algorithm>
#include <cmath>

#include "params/displays/canvas.h"
#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"
#include "params/texts/param_translation.h"

namespace quillon {

namespace {

constexpr int32_t kShowDeesserDebasser = 9860;
constexpr int32_t kStartOver = 172800;  // half the ring
// Curves in the order the client draws them.
constexpr int32_t kCurveOrder[8] = {kBs412Extra1High, kBs412Extra1Low, kBs412Extra2High,
                                    kBs412Extra2Low,  kBs412LineB,     kBs412LineA,
                                    kBs412RangeHigh,  kBs412RangeLow};

int32_t clampRow(int32_t row, int32_t height) { return std::min(std::max(row, 0), height - 1); }

}  // namespace

PBs412::PBs412(Model* model, uint32_t maskA, uint32_t maskB, float span, int32_t id, PBs412* link,
               Bs412History* history, bool barMode, const char* name, const char* key,
               const TextPair* sections, const TextPair* entries)
    : LinkedSpan(model, maskA, maskB, id, TYPE_BS412, span, link, 180.0f, 86340.0f, name, key,
                 sections, entries),
      barMode(barMode),
      history(history) {
  // No real span rounds to -1 entries, so the first touchView of a view sees a changed span and
  // asks for a full redraw.
  for (int32_t v = 0; v < kViewCount; ++v) {
    spanEntries[v] = -1;
    pendingEntries[v] = 0;
  }
}

// Seconds are dropped from one hour up: 90 gives "1m 30s", 5400 gives "1h 30m", and 5430 gives the
// same text.
const char* PBs412::formatValue(int32_t view, float x) {
  if (bypassShown()) return viewTextf(view, "%s", "Bypass is on");
  auto s = static_cast<int32_t>(x);
  int32_t m = (s / 60) % 60;
  if (s < 3600) {
    if (m == 0) return viewTextf(view, "%.3gs", static_cast<double>(x));
    if (s % 60 == 0) return viewTextf(view, "%dm", m);
    return viewTextf(view, "%dm %ds", m, s % 60);
  }
  if (m == 0) return viewTextf(view, "%dh", s / 3600);
  return viewTextf(view, "%dh %dm", s / 3600, m);
}

const char* PBs412::liveValueText() {
  std::snprintf(liveText, sizeof liveText, "%.0f", static_cast<double>(getValue(5)));
  return liveText;
}

void PBs412::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  out[(*pos)++] = barMode ? 1 : 0;
  out[(*pos)++] = Bs412History::kSeries;
}

Bs412History* PBs412::source() {
  if (history != nullptr) return history;
  // The finder is asked until it answers non-null; from then on the cached pointer is used. The
  // release store pairs with this acquire load, so another thread that sees the pointer also sees
  // what was written before it.
  Bs412History* h = found_.load(std::memory_order_acquire);
  if (h == nullptr && findHistory) {
    h = findHistory();
    if (h != nullptr) found_.store(h, std::memory_order_release);
  }
  return h;
}

void PBs412::touchView(int32_t view) {
  Bs412History* h = source();
  if (h == nullptr || view < 0 || view >= kViewCount) return;
  // Four entries stand for one second, so a span of 180 s gives 720 entries. The master's value is
  // read so that linked graphs change together.
  auto e = static_cast<int32_t>(master()->live * 4.0f + 0.5f);
  bool spanChanged = e != spanEntries[view];
  if (spanChanged) {
    pendingEntries[view] = -1;
    spanEntries[view] = e;
  }
  int32_t w = h->wrapCount.load(std::memory_order_acquire);
  int32_t p = h->writePos.load(std::memory_order_acquire);
  // The wrap count is compared modulo 65536, so its own rollover does no harm. With 1000 entries,
  // a last position of 990 and a new one of 10 after one wrap, n is 10 - 990 + 1000 = 20.
  int64_t wraps = ((w - lastWrapCount[view]) % 65536 + 65536) % 65536;
  int64_t n = (p - lastWritePos[view]) + wraps * std::max(h->entries, 1);
  lastWritePos[view] = p;
  lastWrapCount[view] = w;
  if (n > kStartOver) {
    pendingEntries[view] = -1;
  } else {
    if (pendingEntries[view] >= 0) pendingEntries[view] += static_cast<int32_t>(n);
    if (n == 0 && !spanChanged) return;
  }
  if (view == 0) {
    // The window draws what arrived since its last picture: the count
    // waits for it there, not in the view's record.
    const int32_t n = pendingEntries[0];
    // -1 (draw everything again) sticks until takeLocalPending collects it; adding a count to it
    // would lose the request.
    localPending = n < 0 || localPending < 0 ? -1 : localPending + n;
    pendingEntries[0] = 0;
  }
  markViewChanged(view, 1);
}

void PBs412::appendRecord(int32_t view, const CanvasList& canvases, int16_t* out, int32_t* pos) {
  Bs412History* h = source();
  appendRecordInt32(out, pos, spanEntries[view]);
  auto* toggle = dynamic_cast<ValuedParameter<uint8_t>*>(model->getParam(kShowDeesserDebasser));
  out[(*pos)++] = toggle != nullptr ? toggle->getValue(5) : 0;
  // Taken once ahead of the loop, because taking clears the flag and the view's canvases must all
  // see the same answer.
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < canvases.stored; ++k) {
    const CanvasRecord& c = canvases.canvases[k];
    // A null history makes the head answer false, which is what allows h to be dereferenced below.
    if (!appendCanvasHead(c, changed, h != nullptr, out, pos)) continue;
    appendColumns(*h, view, c.height, out, pos);
  }
  if (changed) pendingEntries[view] = 0;
}

void PBs412::appendColumns(const Bs412History& source, int32_t view, int32_t height, int16_t* out,
                           int32_t* pos) {
  int32_t p = source.writePos.load(std::memory_order_acquire);
  const int32_t entries = std::max(source.entries, 1);
  int32_t count = std::min(std::max(spanEntries[view], 0), entries);
  int32_t h =
      barMode ? height / 8 : std::max(static_cast<int32_t>(std::lround(height * 0.11111111)), 1);
  int32_t zero = h / 2;
  for (int32_t i = 0; i < count; ++i) {
    // The second modulo brings negative positions back into the ring: with 1000 entries, p = 2 and
    // i = 5 give -3, then 997.
    int32_t at = ((p - i) % entries + entries) % entries;
    if (barMode) {
      float fill = source.series[kBs412Bar] != nullptr ? source.series[kBs412Bar][at] : 0.0f;
      // With a height of 400, h is 50 and zero is 25: a fill of 1 lands on row 25, 0.5 on row 225,
      // and 0 on 425, clamped to 399.
      int32_t row = zero + static_cast<int32_t>(std::lround(h * 8 * (1.0f - fill)));
      out[(*pos)++] = static_cast<int16_t>(clampRow(row, height));
      continue;
    }
    for (int32_t s : kCurveOrder) {
      // A curve without a series reads as 1.0, which is 0 dB and lies on the zero row. With a
      // height of 360, h is 40 and zero is 20, so 0.5 (about -6.02 dB) lands on row 261.
      float x = source.series[s] != nullptr ? source.series[s][at] : 1.0f;
      auto db = 20.0f * std::log10(std::min(x, 1.0f));
      int32_t row = zero - static_cast<int32_t>(std::lround(db * static_cast<float>(h)));
      out[(*pos)++] = static_cast<int16_t>(clampRow(row, height));
    }
  }
}

int PBs412::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                             RecordContext* context) {
  storeViewCanvases(canvasRequests, request->view, words, count, kMaxCanvasWidth, kMaxCanvasHeight,
                    context);
  return 0;
}

void PBs412::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                int32_t* pos) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return;
  CanvasList scratch;
  appendRecord(view, canvasesFor(context, canvasRequests[view], scratch), out, pos);
}

}  // namespace quillon
