#include "params/displays/scopes.h"

#include <algorithm>
#include <cmath>

#include "params/instance_session.h"
#include "params/remote_request.h"

namespace {

constexpr float kMinWindow = 0.0025f;
constexpr float kMaxWindow = 10.0f;
constexpr float kShortWindow = 0.06f;

void appendInt32(int16_t* out, int32_t* pos, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  out[(*pos)++] = static_cast<int16_t>(u & 0xFFFF);
  out[(*pos)++] = static_cast<int16_t>(u >> 16);
}

int32_t wrapInto(int32_t v, int32_t length) {
  if (length <= 0) return 0;
  return ((v % length) + length) % length;
}

}  // namespace

ScopeCanvas& workerCanvas() {
  thread_local ScopeCanvas canvas;
  return canvas;
}

PWave::PWave(Model* model, uint32_t maskA, uint32_t maskB, float window, int32_t id,
             int32_t kind, ScopeTap* tap, ScopeTap* secondTap, PWave* link, bool hasSecondTap,
             bool disabledFlag, bool fixedReadWindow, const char* name, const char* key,
             const TextPair* sections, const TextPair* entries)
    : LinkedSpan(model, maskA, maskB, id, kind, window, link, kMinWindow, kMaxWindow, name, key,
                 sections, entries),
      hasSecondTap(hasSecondTap),
      tap(tap),
      secondTap(secondTap),
      disabledFlag(disabledFlag),
      fixedReadWindow(fixedReadWindow) {
  for (float& w : lastWindow) w = -1.0f;
}

bool PWave::isOwnKind() {
  return kind == TYPE_GONIO || kind == TYPE_MPX || kind == TYPE_WAVE;
}

const char* PWave::liveValueText() {
  std::snprintf(liveText, sizeof liveText, "%.5f", static_cast<double>(getValue(5)));
  return liveText;
}

bool PWave::zoomLimited() { return master()->live <= 0.0025025f; }

int32_t PWave::disabledState() {
  auto* m = static_cast<PWave*>(master());
  return m->disabledFlag && m->live <= kShortWindow ? 1 : 0;
}

const char* PWave::formatValue(int32_t view, float window) {
  if (bypassShown()) return viewTextf(view, "%s", "Bypass is on");
  if (zoomLimited()) return viewTextf(view, "%s", "Disabled by zoom factor");
  return viewTextf(view, "%.2g sec", static_cast<double>(window));
}

bool PWave::zoomBy(int32_t view, float factor) {
  for (LinkedSpan* p = this;; p = p->link) {
    if (!p->editableInView(1)) return false;
    if (p->link == nullptr) break;
  }
  LinkedSpan* m = master();
  float target = std::max(std::min(factor * m->live, kMaxWindow), kMinWindow);
  return m->setWithWarning(view, target);
}

int32_t PWave::pointsForWindow(float window) const {
  if (window < 0.0f) return static_cast<int32_t>(-window);
  if (tap == nullptr) return 0;
  double n = static_cast<double>(window) * tap->rate();
  return static_cast<int32_t>(std::min(n, static_cast<double>(kMaxScopePoints)));
}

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

bool PWave::prepare() {
  if (!hasSecondTap || tap == nullptr || secondTap == nullptr) return false;
  float ratio = tap->rate() / std::max(secondTap->rate(), 1.0f);
  for (float k : {1.0f, 2.0f, 4.0f}) {
    if (std::fabs(ratio - k) <= 0.001f) return true;
  }
  return false;
}

void PWave::runReader(int32_t view) {
  ScopeReader& r = readers[view];
  if (tap == nullptr) return;
  float b = getValue(5);
  float d = session != nullptr ? session->displayDelay[view == kPassView ? 0 : 1] : 0.0f;
  r.delay = d + b > kMaxWindow ? std::max(kMaxWindow - b, 0.0f) : d;
  viewDelay[view] = r.delay;
  r.points = pointsForWindow(b);
  r.ready = prepare();
  r.markShift = 0;
  if (r.points <= 0) return;
  bool ok = ensureAvailable(tap, r.points, r.delay);
  if (hasSecondTap && secondTap != nullptr) ok &= ensureAvailable(secondTap, r.points, r.delay);
  if (!ok) {
    r.pending = -1;
    return;
  }
  int32_t taken = tap->takePending(view, tapSlot);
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
  int32_t n = w < kShortWindow ? pointsForWindow(w) : 1;
  int32_t count = tap->writeCount(view, tapSlot);
  int32_t fresh = wrapInto(count - lastWriteCount[view], tap->length());
  if (n < fresh) {
    lastWriteCount[view] = count;
  } else if (!windowChanged) {
    return;
  }
  runReader(view);
  markViewChanged(view, 1);
}

int PWave::applyCanvasRequest(int32_t view, const int32_t* words, int32_t count,
                              CanvasList& list) {
  int32_t used = parseCanvasRequests(words, count, &list, kMaxCanvasWidth, kMaxCanvasHeight);
  if (count < used) return 0;
  float factor = std::exp((static_cast<float>(words[used]) - 32768.0f) / 2.0f);
  return zoomBy(view, factor) ? 1 : 0;
}

int PWave::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                            RecordContext*) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return 0;
  CanvasList& list = canvasRequests[view];
  list.count = count / 3;  // n triples, with or without the zoom word
  return applyCanvasRequest(view, words, count, list);
}

void PWave::drawCanvas(int32_t view, const CanvasRecord& c, ScopeCanvas& canvas, int16_t* out,
                       int32_t* pos) {
  ScopeReader& r = readers[view];
  bool marks = hasSecondTap && secondTap != nullptr && r.ready;
  if (!canvas.ensureBuffers(r.points)) {
    canvas.appendPrevious(out, pos, c.width);
    return;
  }
  int32_t rateRatio = 1;
  if (marks) {
    rateRatio = static_cast<int32_t>(std::lround(tap->rate() / std::max(secondTap->rate(), 1.0f)));
    r.markShift = rateRatio >= 4 ? 2 : rateRatio - 1;
  }
  float rate = tap->rate();
  auto delay = static_cast<int32_t>(std::lround(viewDelay[view] * rate));
  if (delay == 0) delay = 256 * tap->step();
  tap->copy(view, tapSlot, canvas.samples(), r.points, delay);
  if (marks) {
    int32_t markCount = (r.points >> r.markShift) + 1;
    secondTap->copy(view, tapSlot, canvas.marks(), markCount, delay >> r.markShift);
  }
  bool forced = c.force || disabledState() == 1;
  canvas.drawWave(out, pos, c.width, c.height, r.points, r.pending, forced, marks, r.markShift);
}

void PWave::appendRecord(int32_t view, const CanvasList& list, ScopeCanvas& canvas,
                         int16_t* out, int32_t* pos) {
  out[(*pos)++] = static_cast<int16_t>(disabledState());
  appendInt32(out, pos, static_cast<int32_t>(getValue(5) * 2048.0f + 0.5f));
  bool changed = valueChanged.take(view);
  for (int32_t k = 0; k < list.stored; ++k) {
    const CanvasRecord& c = list.canvases[k];
    out[(*pos)++] = static_cast<int16_t>(c.index);
    if (c.width == 0 || tap == nullptr || !(changed || c.force)) {
      out[(*pos)++] = 0;
      continue;
    }
    out[(*pos)++] = static_cast<int16_t>(c.width);
    out[(*pos)++] = static_cast<int16_t>(c.height);
    drawCanvas(view, c, canvas, out, pos);
  }
  if (changed) readers[view].pending = 0;
}

void PWave::appendChangedValue(RemoteRequest* request, RecordContext*, int16_t* out,
                               int32_t* pos) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return;
  appendRecord(view, canvasRequests[view], workerCanvas(), out, pos);
}

// ---- PGonio ----

PGonio::PGonio(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, ScopeTap* x,
               ScopeTap* y, uint8_t flag)
    : PWave(model, maskA, maskB, 0.01f, id, TYPE_GONIO, x, y, nullptr, true, false, false, "",
            nullptr, nullptr, nullptr),
      flag(flag) {}
