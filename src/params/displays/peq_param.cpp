/*
 * Keeps a filter design as points on a logarithmic frequency axis, accepts edits as loaded text,
 * scaled floats or remote words, and turns the points into a response curve for drawing and for
 * remote records. Single edits go through storePoint and whole sets through setPoints; both raise
 * the design's changeCounter and the per-view change flags. updateResponse takes the pass view's
 * flag, recomputes the curve, publishes it under a sequence count and then flags the views.
 * appendChangedValue takes a view's own flags and writes its record, reading the published curve
 * through readShown so that it needs no lock.
 */
#include "params/displays/peq_param.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "params/displays/canvas.h"
#include "params/model/instance_session.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// The window draws the live points and range without the pass lock: they
// are stored one relaxed atomic at a time (the notice of the change follows,
// so a drawing that met the copy is drawn again).
void copyHeader(FilterDesign* dst, const FilterDesign* src) {
  // The points and sourceCounter are not part of the header; callers that want the points store
  // them separately.
  dst->changeCounter = src->changeCounter;
  storeValue(&dst->displayRange, src->displayRange);
  dst->optionFlag = src->optionFlag;
  dst->count = src->count;
  dst->responseFloor = src->responseFloor;
  dst->spare = src->spare;
}

}  // namespace

// The constants are ln 2400 and ln 10, and the last factor turns natural into decimal logarithms,
// so the result is 10 * 2400^(index / count) Hz. Index 0 gives 10 Hz and the middle index 490 Hz;
// 24000 Hz would be reached at index == count, one past the last point. A result of 6299 is
// returned as 6298, which entryName relies on.
int32_t PPeq::pointFrequency(int32_t index, int32_t count) {
  float x = static_cast<float>(index) / static_cast<float>(count);
  float hz = std::pow(10.0f, (x * 7.7832236f + 2.3025851f) * 0.43429446f);
  auto f = static_cast<int32_t>(std::round(hz));
  return f == 6299 ? 6298 : f;
}

// The analysers are borrowed and may be null: the destructor frees just the four designs.
PPeq::PPeq(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, uint8_t curveKind,
           const FilterDesign* defaults, CurveAnalyser* analyserA, CurveAnalyser* analyserB,
           const char* key, const TextPair* sectionNames, const TextPair* entryNames,
           const char* name)
    : ValuedParameter(model, visibilityMask, editMask, id, TYPE_PEQ, name, key, sectionNames,
                      entryNames),
      analyserA(analyserA),
      analyserB(analyserB),
      pointCount(defaults->count),
      curveKind(curveKind),
      designOption(defaults->optionFlag),
      entryNameBuffer{},
      response{} {
  itemClass = kItemClass;
  setPair(&entryPairBuffer, nullptr, nullptr);
  FilterDesign** fields[4] = {&live, &defaultValue, &factoryDefault, &lastLoaded};
  // The live, default, factory and last loaded designs start out equal but are separate objects,
  // so an edit of one leaves the others alone.
  for (FilterDesign** field : fields) {
    *field = new FilterDesign();
    std::memcpy((*field)->points, defaults->points, sizeof defaults->points);
    copyHeader(*field, defaults);
  }
}

PPeq::~PPeq() {
  delete live;
  delete defaultValue;
  delete factoryDefault;
  delete lastLoaded;
}

// Compares the first pointCount points exactly; a difference in the header, such as the display
// range, does not count.
bool PPeq::equals(FilterDesign* a, FilterDesign* b) {
  for (int32_t i = 0; i < pointCount; ++i) {
    if (a->points[i] != b->points[i]) return false;
  }
  return true;
}

void PPeq::assign(FilterDesign** dst, FilterDesign* src) {
  if (*dst == src) return;
  // The number of points copied comes from the destination's count as it was before copyHeader
  // overwrites it, clamped to the array's size.
  int32_t n = std::clamp((*dst)->count, 0, static_cast<int32_t>(FilterDesign::kPoints));
  for (int32_t i = 0; i < n; ++i) storeValue(&(*dst)->points[i], src->points[i]);
  copyHeader(*dst, src);
}

// The index is not checked here, so callers must have checked it against pointCount. Storing the
// value already held changes no counter or flag and returns false.
bool PPeq::storePoint(int32_t index, float value) {
  if (live->points[index] == value) return false;
  // Read before the store, because reportActiveChange needs the state from before the edit.
  bool wasActive = isActive();
  storeValue(&live->points[index], value);
  ++live->changeCounter;
  markValueChangedAll();
  reportActiveChange(wasActive);
  return true;
}

bool PPeq::setValue(FilterDesign* source) { return setPoints(source->points); }

bool PPeq::setValue(const CurveBlock& block) { return setPoints(block.points); }

// The counter rises once per differing point but the views are notified once for the whole set:
// three changed points add 3 to changeCounter and mark the views a single time.
bool PPeq::setPoints(const float* points) {
  if (pointCount <= 0) return false;
  bool wasActive = isActive();
  bool changed = false;
  for (int32_t i = 0; i < pointCount; ++i) {
    if (points[i] == live->points[i]) continue;
    storeValue(&live->points[i], points[i]);
    ++live->changeCounter;
    changed = true;
  }
  if (!changed) return false;
  markValueChangedAll();
  reportActiveChange(wasActive);
  return true;
}

// The text lives in a member buffer, so the next call on this object overwrites it; copy it to
// keep it.
const char* PPeq::entryName(int32_t index) {
  char number[16];
  char* end = std::to_chars(number, number + sizeof number, pointFrequency(index, pointCount)).ptr;
  joinBounded(entryNameBuffer, sizeof entryNameBuffer,
              {entryText, " ", std::string_view(number, static_cast<size_t>(end - number)), " Hz"});
  // Turns the last digit of "6298" into 9 for the renamed point, giving back the 6299 that
  // pointFrequency folds away.
  if (renamedPointKey && index == kRenamedPoint) {
    if (char* at = std::strstr(entryNameBuffer, "6298")) at[3] = '9';
  }
  return entryNameBuffer;
}

// The returned pair is a shared member too, and it is refilled by each call.
const TextPair* PPeq::entryPair(int32_t index) {
  setPair(&entryPairBuffer, entryName(index), nullptr);
  return &entryPairBuffer;
}

const char* PPeq::settingValueText(int32_t index, int32_t, SettingTextArea& area) {
  if (index < 0 || index >= pointCount) return nullptr;
  char* text = area.text;
  // Seven decimals are printed, then trailing zeros and a bare point are cut: 1.5 goes from
  // "1.5000000" to "1.5", and 10 from "10.0000000" to "10". The decimal point stops the loop, so
  // zeros of the whole part survive.
  std::snprintf(text, kValueTextSize, "%.7f", static_cast<double>(live->points[index]));
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '0') text[--n] = '\0';
  if (n > 0 && text[n - 1] == '.') text[--n] = '\0';
  if (n == 0 || std::strcmp(text, "-") == 0) std::strcpy(text, "0");
  return text;
}

// Returns 1 when either the live point or the last loaded one changed. Null or empty text and an
// index out of range are ignored and leave lastSetVariant as it was.
int PPeq::loadSetting(int32_t index, const char* text) {
  if (text == nullptr || text[0] == '\0' || index < 0 || index >= pointCount) return 0;
  auto x = static_cast<float>(std::strtod(text, nullptr));
  bool result = false;
  if (storePoint(index, x)) {
    lastLoaded->points[index] = x;
    result = true;
  } else if (lastLoaded->points[index] != x) {
    // The live point already had this value, so storePoint notified nobody; the change of the
    // loaded value has to be flagged here.
    lastLoaded->points[index] = x;
    valueChanged.putAll(1);
    queueIfBound();
    result = true;
  }
  lastSetVariant = 2;
  return result;
}

// Outside callers see a point divided by 32, and applyFloatValue multiplies by 32 again: a stored
// 16 reads as 0.5. setFloatAt takes the unscaled value.
float PPeq::valueAsFloat(int32_t index) {
  if (index < 0 || index >= pointCount) return 0.0f;
  return live->points[index] * 0.03125f;
}

bool PPeq::setFloatAt(int32_t index, float value) {
  if (index < 0 || index >= pointCount) return false;
  return storePoint(index, value);
}

int PPeq::applyFloatValue(int32_t index, float x) {
  // Worked out before the store, since afterwards x would equal the current value. An unchanged
  // value keeps the earlier variant, a new one sets 5.
  int32_t m = lastSetVariant;
  if (m != 5 && x != valueAsFloat(index)) m = 5;
  bool result = setFloatAt(index, x * 32.0f);
  lastSetVariant = m;
  return result;
}

int PPeq::applyRemoteValue(RemoteRequest*, const int32_t* words, int32_t count,
                           RecordContext* context) {
  if (count < 1) return 0;
  // Words 1..count: the canvas triples of the scopes first (index * 2 +
  // force, width, height, bounded as theirs), as many as the record's id
  // word names in bits 22 and up, then the command and its data.
  int32_t next = 1;
  // With a count of 1 the single word is the command itself, so there are no canvas triples to
  // parse.
  if (count > 1 && context != nullptr) {
    CanvasList list;
    // The cast to unsigned keeps the shift from dragging in the sign bit; the ten bits left are
    // then capped at kMaxCanvases.
    list.count = static_cast<int32_t>(std::min<uint32_t>(
        static_cast<uint32_t>(context->idWord) >> 22, static_cast<uint32_t>(kMaxCanvases)));
    next = parseCanvasRequests(words, count, &list, kMaxCanvasWidth, kMaxCanvasHeight);
    shareCanvases(list, context);
  }
  // Words are numbered from 1 to count inclusive, so next == count still points at a valid word.
  if (next > count) return 0;
  int32_t command = words[next++];
  if (command == 1) {
    bool changed = false;
    // Data comes as pairs of index and value. An incomplete pair at the end is ignored, and a pair
    // with a bad index is skipped without stopping the rest.
    for (; next + 1 <= count; next += 2) {
      int32_t index = words[next];
      if (index < 0 || index >= pointCount) continue;
      // 32768 stands for zero and a step is 1/512: 33280 gives (33280 - 32768) / 512 = 1.0.
      float value = static_cast<float>(words[next + 1] - 32768) / 512.0f;
      if (storePoint(index, value)) {
        changed = true;
        if (session != nullptr) session->modified = true;
      }
    }
    return changed;
  }
  // Command 2 restores variant 2 and command 3 variant 1; the answer is 1 even if the restore
  // altered nothing.
  if (command == 2 || command == 3) {
    int32_t variant = command == 2 ? 2 : 1;
    restoreVariant(-1, variant, 0);
    lastSetVariant = variant;
    return 1;
  }
  return 0;
}

float PPeq::spectrumReference() const {
  return 108.0f - 4.0f * static_cast<float>(live->displayRange);
}

float PPeq::analysisDelay(int32_t view) const {
  return session != nullptr ? session->displayDelay[view == kPassView ? 0 : 1] : 0.0f;
}

// Tells whether the analyser has written more than 256 entries since `seen`. Shorter advances
// leave `seen` alone, so they add up over several calls.
bool PPeq::advanced(CurveAnalyser* analyser, int32_t* seen, int32_t view) {
  if (analyser == nullptr) return false;
  int32_t ring = analyser->ringLength();
  // The counter wraps at the ring length: with a ring of 8192, going from 8000 to 200 gives -7800,
  // which becomes 392. The ring > 0 test keeps an empty ring from looping forever.
  int32_t d = analyser->writeCounter(view) - seen[view];
  while (d < 0 && ring > 0) d += ring;
  if (d <= 256) return false;
  seen[view] = analyser->writeCounter(view);
  return true;
}

void PPeq::touchView(int32_t view) {
  if (view < 0 || view >= kPassView) return;
  // Both calls are made before the test, because each one also moves its own read mark; joining
  // them with || would skip the second.
  bool a = advanced(analyserA, analyserSeenA, view);
  bool b = advanced(analyserB, analyserSeenB, view);
  if (!a && !b) return;
  viewPending.put(view, 1);
  if (view == 0) queueIfBound();
}

// Taking the flag also moves both marks up to the present, so the next touchView counts from this
// record on.
bool PPeq::pendingWidgetUpdate(int32_t view) {
  if (!viewPending.take(view)) return false;
  if (analyserA != nullptr) analyserSeenA[view] = analyserA->writeCounter(view);
  if (analyserB != nullptr) analyserSeenB[view] = analyserB->writeCounter(view);
  return true;
}

void PPeq::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  out[(*pos)++] = static_cast<int16_t>(pointCount);
  // Packs two values in one word: option 1 with curve kind 3 gives 7.
  out[(*pos)++] = static_cast<int16_t>(designOption + 2 * curveKind);
}

// Each value is stored with release and loaded with acquire: a reader that
// loads a value of a publish sees the odd count stored before it, so its
// second look at the count tells it met a publish. (On x86-64 both are
// plain moves; no fence, which the thread sanitizer does not follow.)
void PPeq::publishResponse(float rate) {
  // Only the passes publish, one at a time (the pass lock).
  const uint32_t s = shownSequence_.load(std::memory_order_relaxed);
  // An odd count means a copy is under way: a count of 4 becomes 5 during the copy and 6 once it
  // is complete.
  shownSequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_ref<float>(shown_.rate).store(rate, std::memory_order_release);
  for (int32_t i = 0; i < FilterDesign::kDisplayValues; ++i)
    std::atomic_ref<float>(shown_.values[i]).store(response[i], std::memory_order_release);
  shownSequence_.store(s + 2, std::memory_order_release);
}

// atomic_ref needs a non-const object, hence the cast; the value is only loaded.
float PPeq::shownValue(const float& value) {
  return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_acquire);
}

// `read` may run up to 64 times and may see a mix of two curves, so it must overwrite its results
// from scratch on each run. On false, what the last run left behind may be mixed.
template <typename Read>
bool PPeq::readShown(Read&& read) const {
  // A publish copies 8 KB: a reader that met one lets it end, then reads
  // again.
  constexpr int32_t kTries = 64;
  for (int32_t attempt = 0; attempt < kTries; ++attempt) {
    const uint32_t before = shownSequence_.load(std::memory_order_acquire);
    read(shown_);
    // This load can be relaxed because the acquire loads made inside `read` keep it from moving
    // ahead of them.
    if ((before & 1u) == 0 && shownSequence_.load(std::memory_order_relaxed) == before) return true;
    std::this_thread::yield();
  }
  return false;
}

bool PPeq::readResponse(ShownResponse* out) const {
  return readShown([out](const ShownResponse& shown) {
    out->rate = shownValue(shown.rate);
    for (int32_t i = 0; i < FilterDesign::kDisplayValues; ++i)
      out->values[i] = shownValue(shown.values[i]);
  });
}

// Writes the index, width, height and one row per column. When there is nothing to draw, the index
// is followed by a single 0 in place of the width.
void PPeq::appendCanvas(const CanvasRequest& canvas, bool send, int16_t* out, int32_t* pos) {
  out[(*pos)++] = static_cast<int16_t>(canvas.index);
  if (canvas.width <= 0 || !(send || canvas.force)) {
    out[(*pos)++] = 0;
    return;
  }
  out[(*pos)++] = static_cast<int16_t>(canvas.width);
  out[(*pos)++] = static_cast<int16_t>(canvas.height);
  // Columns follow the points' logarithmic axis; the response holds 2,048
  // samples at i * rate / 4094 Hz; the height spans +-2 x displayRange dB.
  // The columns are read again from the start when a publish overlapped them.
  const int32_t start = *pos;
  // Each try rewinds to `start`, so a repeat replaces the columns instead of adding more. The
  // result is not used: if no try succeeds, the columns of the last one stay.
  readShown([&](const ShownResponse& shown) {
    *pos = start;
    const float shownRate = shownValue(shown.rate);
    const float rate = shownRate > 0 ? shownRate : 48000.0f;
    // A display range below 1 is taken as 1, which keeps the division by the span valid.
    const float span = 4.0f * static_cast<float>(std::max(live->displayRange, 1));
    auto value = [&shown](int32_t i) { return shownValue(shown.values[i]); };
    for (int32_t x = 0; x < canvas.width; ++x) {
      float position =
          canvas.width > 1 ? static_cast<float>(x) / static_cast<float>(canvas.width - 1) : 0.0f;
      // The first column is 10 Hz and the last exactly 24000 Hz.
      float hz = 10.0f * std::pow(2400.0f, position);
      // At 48000 Hz, 1000 Hz falls on sample 85.29 and is interpolated between samples 85 and 86.
      // At 44100 Hz the top columns would pass the end of the curve and hold its last sample.
      float sample = std::clamp(hz * 4094.0f / rate, 0.0f, 2047.0f);
      auto i = static_cast<int32_t>(sample);
      float frac = sample - static_cast<float>(i);
      float db = i < 2047 ? value(i) + (value(i + 1) - value(i)) * frac : value(2047);
      // Row 0 is the top. With a display range of 6 and a height of 101 the span is 24 dB: +12 dB
      // lands on row 0, 0 dB on 50 and -6 dB on 75.
      float row = (0.5f - db / span) * static_cast<float>(canvas.height - 1);
      out[(*pos)++] = static_cast<int16_t>(
          std::clamp(std::round(row), 0.0f, static_cast<float>(std::max(canvas.height - 1, 0))));
    }
  });
}

void PPeq::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                              int32_t* pos) {
  int32_t view = request->view;
  // A hidden view gets no words and its flags are not taken, so its changes stay pending.
  if (!shownEnabled() || !isActiveInView(view)) return;
  bool sendAll = context != nullptr && context->sendAll;
  out[(*pos)++] = static_cast<int16_t>(live->displayRange);
  // The call stands first so that the pending flag is taken even when sendAll would settle the
  // answer.
  bool bands = pendingWidgetUpdate(view) || sendAll;
  out[(*pos)++] = bands ? 1 : 0;
  if (bands) {
    for (CurveAnalyser* analyser : {analyserA, analyserB}) {
      if (analyser == nullptr) {
        out[(*pos)++] = 0;
        continue;
      }
      out[(*pos)++] = 33;
      float levels[33];
      analyser->readBands(view, analysisDelay(view), spectrumReference(), levels);
      for (float level : levels) {
        // Levels are sent in steps of 1/32, rounded, with negative ones as 0 and the top capped to
        // fit the word: 1.5 becomes 48.
        out[(*pos)++] =
            static_cast<int16_t>(std::min(std::max(level, 0.0f) * 32.0f + 0.5f, 32767.0f));
      }
    }
  }
  bool changed = valueChanged.take(view);
  if (context == nullptr) return;
  for (int32_t c = 0; c < context->canvasCount; ++c) {
    appendCanvas(context->canvases[c], changed || sendAll, out, pos);
  }
}

// Copies the whole array, not just pointCount entries, and notes which changeCounter the copy
// belongs to.
void PPeq::copyPoints(FilterDesign* destination) {
  std::memcpy(destination->points, live->points, sizeof live->points);
  destination->sourceCounter = live->changeCounter;
}

void PPeq::copyCurveBlock(CurveBlock* destination) {
  static_assert(sizeof destination->points == sizeof live->points);
  destination->publish(live->points, live->changeCounter);
}

// Recomputes when the points changed, the rate changed or a refresh is pending; otherwise it
// leaves early. A forced refresh stays pending through kRefreshKeep calls until a kRefreshSettle
// call clears it.
void PPeq::updateResponse(int32_t mode, bool force) {
  responsePending = responsePending || force;
  float rate = model->hooks.curveRate ? model->hooks.curveRate() : 48000.0f;
  bool report;
  // The window draws the curve at this rate without the pass lock.
  if (valueChanged.take(kPassView)) {
    storeValue(&responseRate, rate);
    live->computeResponse(response, curveKind, rate);
    publishResponse(rate);
    report = responsePending;
  } else {
    float old = loadValue(responseRate);
    storeValue(&responseRate, rate);
    if (!responsePending && rate == old) {
      if (mode == kRefreshSettle) responsePending = 0;
      return;
    }
    bool computed = live->computeResponse(response, curveKind, rate);
    publishResponse(rate);
    if (!responsePending && !computed) {
      if (mode == kRefreshSettle) responsePending = 0;
      return;
    }
    report = responsePending || computed;
  }
  // The views are flagged after the publish, so a view that reacts to its flag finds the new
  // curve.
  valueChanged.putViews(1);
  queueIfBound();
  lastSetVariant = 5;
  // Sets the pass view's own flag again when there is something to report, which sends the next
  // call down the first branch.
  valueChanged.put(kPassView, report);
  if (mode == kRefreshSettle) responsePending = 0;
}

void PPeq::setView(int32_t view, bool refresh) {
  if (view == kCurveView) updateResponse(kRefreshKeep, refresh);
}

void PPeq::setDisplayOption(uint8_t disabled) {
  if (disabled == displayDisabled) return;
  displayDisabled = disabled;
  markValueChangedAll();
}

// The floor belongs to the design, so changeCounter rises as for a point edit; setDisplayOption
// leaves the counter alone.
void PPeq::setResponseFloor(float levelDb) {
  if (live->responseFloor == levelDb) return;
  live->responseFloor = levelDb;
  ++live->changeCounter;
  markValueChangedAll();
}

}  // namespace quillon
