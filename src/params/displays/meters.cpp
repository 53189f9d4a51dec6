/*
 * Reduces rings of meter readings to the few values a view shows, and writes them as records or
 * JSON. touchView reads the feed through reduceMeterFeed, compares the outcome with what the view
 * last got, and marks the view only on a difference. The reply then works on a copy of those
 * committed values, converting them to levels and fitting them to the scale. PDisplayOne adds a
 * status colour and a status text guarded by a mutex; PDisplayTwo handles several channels and
 * timed alert colours. Read positions, committed values and alert timers are kept per view, so
 * views do not consume each other's readings.
 */
#include "params/displays/meters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/chain_stage.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/texts/param_translation.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// What a right press on a loudness meter resets: the integrated reading
// its short-term histories, the sliding readings the long-term ones too.
constexpr int32_t kNoLoudnessReset = 0;
constexpr int32_t kShortTermReset = 1;
constexpr int32_t kLongTermReset = 2;

// Used twice: the constructor derives clickReset from it, and resetOnClick picks the kind of
// reset.
int32_t loudnessReset(int32_t id) {
  switch (id) {
    case ID_r128_normal_level:
      return kShortTermReset;
    case ID_r128_normal_level_400ms:
    case ID_r128_normal_level_3s:
    case ID_r128_normal_level_10s:
    case ID_r128_normal_level_30s:
    case ID_r128_normal_level_400m_3s:
      return kLongTermReset;
    default:
      return kNoLoudnessReset;
  }
}

// The output bars of the five multiband stages a right press resets, ten
// ids each from the first band's.
constexpr int32_t kMultibandBarGroups[] = {ID_Multiband3_OutBar_band0, ID_Multiband5_OutBar_band0,
                                           ID_MULTIBAND3_MIC_OutBar_band0, ID_NCME_OutBar_band0,
                                           ID_NCME_BASS_OutBar_band0};

}  // namespace

namespace {

constexpr int32_t kRing = kMeterReadings;
// A deviceSlot with this value has no status text: it is neither asked for nor copied.
constexpr int32_t kNoDevice = 13;
constexpr int32_t kStatusLimit = 127;

// Also valid for negative positions, which arise when a delay or window reaches back past slot 0:
// -1 becomes kRing - 1.
int32_t wrap(int32_t i) { return ((i % kRing) + kRing) % kRing; }

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// -1 (no value) shows as `empty`; anything else is clamped into the scale.
float showBar(float x, float empty) { return x == -1.0f ? empty : clamp01(x); }
float showMark(float x) { return x == -1.0f ? 0.0f : clamp01(x); }

// Whether an inverted scale turns a median of 0 (none shown) into a full
// bar, or leaves it empty.
enum class MedianOnInvertedScale { Inverted, EmptyStays };

// Bars and marks as the client draws them: clamped, "no value" as the
// scale's empty end, and flipped on a scale that runs downwards.
void showOnScale(MeterValues& v, const MeterScale& scale, MedianOnInvertedScale median) {
  v.main = showBar(v.main, scale.empty());
  v.second = showBar(v.second, scale.empty());
  v.median = showBar(v.median, scale.empty());
  v.limit = showMark(v.limit);
  v.gate = showMark(v.gate);
  v.hold = showMark(v.hold);
  // Only the bars and the median are flipped, 0.25 becoming 0.75; limit, gate and hold keep their
  // direction.
  if (scale.range >= 0) return;
  v.main = 1.0f - v.main;
  v.second = 1.0f - v.second;
  if (median == MedianOnInvertedScale::Inverted || v.median != 0.0f) v.median = 1.0f - v.median;
}

// A negative excess means there is none. In min mode it has to be left out, or a meter of 0.6 with
// an excess of -1 would give -1.
float entryPeak(const MeterFeed& f, int32_t i, bool maxMode) {
  const float meter = stageField(f.meter[i]), excess = stageField(f.excess[i]);
  if (maxMode) return std::max(meter, excess);
  return excess < 0.0f ? meter : std::min(meter, excess);
}

float delayFor(InstanceSession* session, int32_t view) {
  if (session == nullptr) return 0.0f;
  return session->displayDelay[view == kPassView ? 0 : 1];
}

// The monotonic clock does not jump when the system time is set, so differences between records
// stay meaningful.
int64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Each call consumes readings: it covers those from the view's last position up to, but without,
// the new one, and then moves the position. A second call for the same view would find a shorter
// stretch, so one update should call it once and keep the result.
MeterValues reduceMeterFeed(MeterFeed& feed, int32_t view, float delaySeconds, bool maxMode) {
  MeterValues v;
  int32_t write = feed.writePos.load(std::memory_order_acquire);
  v.median = stageField(feed.median);  // the tick rewrites it with each reading
  // The tick rewrites a slot one lap after it published it, whatever this
  // view still reads: every slot and the period are relaxed loads.
  const float period = stageField(feed.tickSeconds);
  // A negative period selects the newest reading alone; there is no reduction, no delay and no
  // hold, and the view's position stays where it is.
  if (period < 0.0f) {
    int32_t i = wrap(write - 1);
    v.main = stageField(feed.meter[i]);
    v.second = stageField(feed.excess[i]);
    v.limit = stageField(feed.limit[i]);
    v.gate = stageField(feed.gate[i]);
    return v;
  }
  // The floor avoids a division by zero, and the limit to the ring's length is applied before the
  // cast, so a huge quotient never reaches the integer.
  float p = std::max(period, 1e-10f);
  auto behind = static_cast<int32_t>(std::min(delaySeconds / p, static_cast<float>(kRing)));
  int32_t s = wrap(feed.viewPos[view]);
  // With a write position of 10, a period of 0.25 s and a delay of 0.5 s, behind is 2 and e is 7.
  // A view last at 4 reduces slots 4, 5 and 6, and slot 7 starts its next stretch. If nothing new
  // came, s equals e and that one slot is shown.
  int32_t e = wrap(write - 1 - behind);
  v.main = stageField(feed.meter[s]);
  v.second = stageField(feed.excess[s]);
  v.limit = stageField(feed.limit[s]);
  v.gate = stageField(feed.gate[s]);
  auto pick = [maxMode](float a, float b) { return maxMode ? std::max(a, b) : std::min(a, b); };
  for (int32_t i = s; i != e; i = wrap(i + 1)) {
    v.main = pick(v.main, stageField(feed.meter[i]));
    v.second = pick(v.second, stageField(feed.excess[i]));
    v.limit = pick(v.limit, stageField(feed.limit[i]));
    v.gate = pick(v.gate, stageField(feed.gate[i]));
  }
  // The hold looks back one second from e whatever the view has already read: a period of 0.25 s
  // gives 4 slots plus e itself. The window is kept short enough that window and delay together do
  // not lap the ring.
  auto window =
      static_cast<int32_t>(std::min(1.0f / p, static_cast<float>(std::max(kRing - behind, 1))));
  v.hold = entryPeak(feed, e, maxMode);
  for (int32_t i = wrap(e - window); i != e; i = wrap(i + 1)) {
    v.hold = pick(v.hold, entryPeak(feed, i, maxMode));
  }
  feed.viewPos[view] = e;
  return v;
}

// Maps 0..1 to 0..16384, so 0.5 becomes 8192. Negative input becomes -1, which keeps "no value"
// apart from an empty bar.
int16_t meterWord(float v) {
  if (v < 0.0f) return -1;
  return static_cast<int16_t>(static_cast<int32_t>(clamp01(v) * 16384.0f + 0.5f));
}

// ---- MeterScale ----

MeterScale::MeterScale(int32_t kind, int32_t range, int32_t start, int32_t step, int32_t extra)
    : scaleKind(kind),
      range(range),
      scaleStart(start),
      scaleStep(step),
      scaleExtra(extra),
      dbFactor(range == 0 ? 1.0f : 0.4342944622f / static_cast<float>(std::abs(range))) {}

void MeterScale::append(int16_t* out, int32_t* pos) const {
  for (int32_t v : {scaleKind, range, scaleStart, scaleStep, scaleExtra})
    appendRecordInt32(out, pos, v);
}

// dbFactor turns the natural logarithm into decibels and divides by the range, so this is 1 + dB /
// range: with a range of 40, 0.1 (-20 dB) gives 0.5. The floor keeps zero out of the logarithm.
float MeterScale::levelOf(float x) const {
  return 1.0f + dbFactor * 20.0f * std::log(std::max(x, 1e-11f));
}

// ---- PDisplayOne ----

PDisplayOne::PDisplayOne(Model* model, uint32_t maskA, uint32_t maskB, int32_t id,
                         int32_t scaleKind, int32_t range, int32_t scaleStart, int32_t scaleStep,
                         int32_t scaleExtra, MeterFeed* feed, uint8_t styleFlag, uint8_t maxMode,
                         int16_t colour, int32_t deviceSlot, uint8_t flag2, const char* name,
                         const char* displayFormat)
    : Parameter(model, maskA, maskB, id, TYPE_DISPLAYONE, name),
      scale(scaleKind, range, scaleStart, scaleStep, scaleExtra),
      deviceSlot(deviceSlot),
      statusCoded(colour == -1),
      flag2(flag2),
      feed(feed),
      styleFlag(styleFlag),
      maxMode(maxMode != 0),
      colour(colour == -1 ? 3 : colour),
      lastColour(this->colour) {
  // Two copies are kept: displayFormat may be replaced by a translation, while displayFormatSource
  // stays as the pattern each translation starts from.
  const char* format = displayFormat != nullptr ? displayFormat : "";
  std::snprintf(this->displayFormat, sizeof this->displayFormat, "%s", format);
  std::snprintf(displayFormatSource, sizeof displayFormatSource, "%s", format);
  clickReset = loudnessReset(id) != kNoLoudnessReset ? 1 : 0;
}

bool PDisplayOne::resetOnClick() {
  if (!acceptsClick()) return false;
  const int32_t kind = loudnessReset(id);
  if (kind == kNoLoudnessReset || !resetLoudness) return false;
  resetLoudness(kind == kLongTermReset);
  return true;
}

void PDisplayOne::updateViewMembership(int32_t view) {
  Parameter::updateViewMembership(view);
  refreshEditRights(editRight, remoteEditable, view);
}

// A negative view asks about the display in general and gets the plain flag; a real view also
// needs its own edit right.
bool PDisplayOne::editableInView(int32_t view) {
  if (remoteEditable && view >= 0) return editRight.test(view);
  return remoteEditable;
}

Parameter* PDisplayOne::setRemoteEditable(bool on) {
  if (remoteEditable != on) {
    remoteEditable = on;
    markEditableChanged(-1);
  }
  return this;
}

// Here the second value carries a negative status code instead of a level. It is turned into a
// colour and then overwritten with the empty value, so the code itself is not drawn as a bar.
int16_t PDisplayOne::statusColour(MeterValues& v) const {
  int16_t c = 0;
  switch (static_cast<int32_t>(v.second)) {
    case -8:
    case -5:
      c = 32;
      break;
    case -7:
    case -4:
      c = 31;
      break;
    case -3:
      c = 1;
      // This code shows a full bar. On an inverted scale 0 is stored, because showOnScale turns it
      // into 1 later.
      v.main = scale.range < 0 ? 0.0f : 1.0f;
      break;
    case -2:
      c = 2;
      break;
    case -1:
      c = 3;
      break;
    default:
      break;
  }
  v.second = scale.empty();
  return c;
}

bool PDisplayOne::refreshStatusText() {
  if (deviceSlot == kNoDevice || !deviceStatus) return false;
  char text[kStatusLimit + 1] = {};
  // The callback runs before the mutex is taken, so a slow status query does not hold up
  // copyStatusText.
  if (!deviceStatus(deviceSlot, text, sizeof text)) return false;
  text[kStatusLimit] = '\0';
  {
    std::lock_guard<std::mutex> held(statusMutex);
    if (std::strncmp(text, statusText, kStatusLimit) == 0) return false;
    // Copies the whole of statusText, which must therefore not be larger than the local buffer of
    // kStatusLimit + 1 bytes.
    std::memcpy(statusText, text, sizeof statusText);
  }
  textChanged.putAll(1);
  queueIfBound();
  return true;
}

void PDisplayOne::copyStatusText(char* out, size_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  if (deviceSlot == kNoDevice) return;
  // The text is copied out under the lock, so a reader does not see one that is half replaced.
  std::lock_guard<std::mutex> held(statusMutex);
  std::snprintf(out, size, "%s", statusText);
}

void PDisplayOne::touchView(int32_t view) {
  if (feed == nullptr || view < 0 || view >= kViewCount) return;
  // The reduction comes first because statusColour reads its code from the fresh values and alters
  // them before they are compared.
  MeterValues v = reduceMeterFeed(*feed, view, delayFor(session, view), maxMode);
  int16_t c = statusCoded ? statusColour(v) : colour;
  current[view] = v;
  bool changed = c != lastColour || !(v == committed[view]);
  // Not short-circuited: the status text is refreshed even when the values have already changed.
  changed |= refreshStatusText();
  if (!changed) return;
  lastColour = c;
  committed[view] = v;
  markViewChanged(view, 1);
}

void PDisplayOne::readingText(int32_t view, char* out, size_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  if (view < 0 || view >= kViewCount || displayFormat[0] == '\0') return;
  // A status-coded display prints its limit value instead of the bar.
  const float v = statusCoded ? committed[view].limit : committed[view].main;
  // Negative values and NaN both fail this test and leave the text empty.
  if (!(v >= 0.0f)) return;
  // Scale kind 2 is printed as a percentage: 0.5 is shown as 50.
  const double shown = scale.scaleKind == 2 ? static_cast<double>(v) * 100.0 : v;
  std::snprintf(out, size, displayFormat, shown);
}

// Works on a copy, so a repeated reply converts the same committed values again and not its own
// output. The order matters: levels are computed from raw readings, and clamping and flipping come
// last.
MeterValues PDisplayOne::levelValues(int32_t view) {
  MeterValues v = committed[view];
  guardMeterValue(id, &v.main, "meter");
  guardMeterValue(id, &v.second, "excess");
  guardMeterValue(id, &v.limit, "limit");
  guardMeterValue(id, &v.gate, "gate");
  guardMeterValue(id, &v.median, "median");
  if (scale.scaleKind == 1) {
    for (float* x : {&v.main, &v.second}) {
      // With a range of 40, a reading of 0.0001 (-80 dB) would come out at exactly -1, which
      // showBar takes for "no value"; the floor makes it an empty bar at 0. Negative input is left
      // alone so that a real "no value" survives.
      if (*x >= 0.0f) *x = std::max(scale.levelOf(*x), 0.0f);
    }
    for (float* x : {&v.limit, &v.gate, &v.median}) {
      if (*x >= 0.0f) *x = scale.levelOf(*x);
    }
  }
  showOnScale(v, scale, MedianOnInvertedScale::Inverted);
  return v;
}

void PDisplayOne::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                     int32_t* pos) {
  // Taking the flag clears it, so this runs before the test even if sendAll forces a record.
  bool changed = valueChanged.take(request->view);
  if (!changed && (context == nullptr || !context->sendAll)) return;
  MeterValues v = levelValues(request->view);
  for (float x : {v.main, v.second, v.limit, v.gate, v.median}) out[(*pos)++] = meterWord(x);
  out[(*pos)++] = lastColour;
  char status[sizeof statusText];
  copyStatusText(status, sizeof status);
  appendRecordText(out, pos, status, kStatusLimit);
}

void PDisplayOne::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  // Packs two flags in one word: a styleFlag of 1 and a flag2 of 1 give 3.
  out[(*pos)++] = static_cast<int16_t>(styleFlag + 2 * flag2);
  scale.append(out, pos);
}

void PDisplayOne::writeJson(RemoteRequest* request, std::string& reply) {
  // Reads the committed values without taking the change flag, so a JSON reply does not use up the
  // change a binary record is still waiting for.
  MeterValues v = levelValues(request->view);
  char* text = viewText(request->view);
  std::snprintf(text, kViewTextLimit,
                ", \"main\": \"%f\", \"2nd\": \"%f\", \"limit\": \"%f\", \"gate\": \"%f\", "
                "\"median\": \"%f\", \"release_hold\": \"%f\", \"color\": \"%d\", "
                "\"db_range\": \"%f\", \"error\": \"",
                v.main, v.second, v.limit, v.gate, v.median, v.hold,
                static_cast<int32_t>(lastColour), static_cast<double>(std::abs(scale.range)));
  // The text starts with a comma to continue an object already begun and stops inside the open
  // "error" string; the status and the closing quote complete it.
  appendJsonBounded(reply, text, false);
  char status[sizeof statusText];
  copyStatusText(status, sizeof status);
  appendJsonBounded(reply, status, true);
  appendJsonBounded(reply, "\"", false);
}

void PDisplayOne::applyTranslation() {
  Parameter::applyTranslation();
  // When translatePattern answers false, nothing is rebuilt and no view is marked.
  if (!translatePattern(model->translations, displayFormat, sizeof displayFormat,
                        displayFormatSource, translatable)) {
    return;
  }
  finishConstruction();
  markValueChangedAll();
}

void PDisplayOne::exportTranslation(FILE* file, ExportedKeys& exported) {
  Parameter::exportTranslation(file, exported);
  // Exports the untranslated pattern, since that is what a translation is looked up from.
  writeTranslationLines(file, exported, model->translations, displayFormatSource, KEYMODE_FORMAT);
}

// ---- PDisplayTwo ----

bool PDisplayTwo::acceptsClick() const {
  // An id of -1 is accepted and stands for all stages. Otherwise a group covers its first id up to
  // first + 9; first + 10 is no longer part of it.
  if (id == -1) return true;
  for (int32_t first : kMultibandBarGroups)
    if (id >= first && id < first + 10) return true;
  return false;
}

bool PDisplayTwo::resetOnClick() {
  if (!acceptsClick() || !model->hooks.resetMultibandStates) return false;
  // The hook takes a bar's id for its stage and -1 for all five.
  model->hooks.resetMultibandStates(id);
  return true;
}

PDisplayTwo::PDisplayTwo(Model* model, uint32_t maskA, uint32_t maskB, int32_t id,
                         int32_t scaleKind, int32_t range, int32_t scaleStart, int32_t scaleStep,
                         int32_t scaleExtra, MeterFeedSet* feedSet, uint8_t styleFlag,
                         uint8_t maxMode, int16_t colour, const char* name)
    : Parameter(model, maskA, maskB, id, TYPE_DISPLAYTWO, name),
      scale(scaleKind, range, scaleStart, scaleStep, scaleExtra),
      feedSet(feedSet),
      styleFlag(styleFlag),
      maxMode(maxMode != 0),
      colour(colour) {
  for (int32_t v = 0; v < kViewCount; ++v) {
    count[v] = {0, 0};
    // Forces one record per view even if the first readings equal the initial values and would not
    // count as a change.
    needsSend[v] = 1;
  }
}

// Starts or extends alert timers, which count in seconds; channelValues runs them down. Taking the
// max means a new alert does not shorten one still running.
void PDisplayTwo::raiseAlerts(int32_t view) {
  for (int32_t ch = 0; ch < kChannels; ++ch) {
    const MeterValues& v = values[view][ch].current;
    float& timer = alertTimer[view][ch];
    if (alertMode == 1) {
      // A limit of -2 on channel 0 suppresses this alert for every channel, not just the first.
      if (values[view][0].current.limit != -2.0f && v.main >= 0.9999542f) {
        timer = std::max(timer, 1.0f);
      }
    } else if (alertMode == 2) {
      // The alert lasts longer the further the threshold is passed: 1/65536 above it gives 0.5 s,
      // and 1/32768 or more gives the full second. At or below the threshold the result is not
      // positive and starts no alert.
      float over = (std::max(v.main, v.second) - overThreshold) * 32768.0f;
      timer = std::max(timer, std::min(1.0f, over));
    }
  }
}

void PDisplayTwo::touchView(int32_t view) {
  if (feedSet == nullptr || view < 0 || view >= kViewCount) return;
  int32_t n = feedSet->channelCount.load(std::memory_order_acquire);
  Tracked<int32_t>& c = count[view];
  c.current = n;
  if (c.changed()) c.sent = c.current;
  for (int32_t ch = 0; ch < std::min(n, kChannels); ++ch) {
    MeterFeed* feed = feedSet->traces[ch].load(std::memory_order_acquire);
    // A channel without a feed keeps its earlier values and is not cleared here.
    if (feed == nullptr) continue;
    if (ch == 0) limitIsReduction = feed->limitIsReduction != 0;
    values[view][ch].current = reduceMeterFeed(*feed, view, delayFor(session, view), maxMode);
  }
  // Must follow the loop above, as it judges the fresh current values, and precede the comparison
  // below, which detects alerts that began or ended.
  raiseAlerts(view);
  bool changed = false;
  for (int32_t ch = 0; ch < kChannels; ++ch) {
    bool alert = alertTimer[view][ch] > 0.0f;
    changed |= alert != alertActive[view][ch];
    alertActive[view][ch] = alert;
    Tracked<MeterValues>& t = values[view][ch];
    if (t.changed()) {
      t.sent = t.current;
      changed = true;
    }
  }
  if (!changed && !needsSend[view]) return;
  needsSend[view] = 0;
  markViewChanged(view, 1);
}

// More than a getter: it also sets the elapsed time by which channelValues runs the alert timers
// down, so it has to be called once per record and before the channels are read.
int32_t PDisplayTwo::channelCount(int32_t view) {
  int64_t now = clock != nullptr ? clock() : monotonicNs();
  elapsedMs[view] = (now - lastRecordTime[view]) / 1000000;
  lastRecordTime[view] = now;
  int32_t sent = count[view].sent;
  for (int32_t ch = std::max(sent, 0); ch < kChannels; ++ch) {
    MeterValues zero{0, 0, 0, 0, 0, 0};
    // Channels no longer in use are zeroed in both current and sent, so that clearing them does
    // not count as a change in touchView.
    values[view][ch] = {zero, zero};
    alertTimer[view][ch] = 0.0f;
  }
  return sent;
}

void PDisplayTwo::setAlertMode(int32_t mode, int16_t newColour) {
  if (mode == alertMode && newColour == alertColour) return;
  alertMode = mode;
  alertColour = newColour;
  markValueChangedAll();
}

void PDisplayTwo::setMode(int32_t mode) {
  if (mode == displayMode) return;
  displayMode = mode;
  markValueChangedAll();
}

void PDisplayTwo::setFast(bool on) {
  if (on == fast) return;
  fast = on;
  markValueChangedAll();
}

// Reads the values committed by touchView, but changes the alert timer on each call, so one record
// should ask for a channel once.
MeterValues PDisplayTwo::channelValues(int32_t view, int32_t channel, int16_t* colourOut) {
  MeterValues v = values[view][channel].sent;
  guardMeterValue(id, &v.main, "meter");
  guardMeterValue(id, &v.second, "excess");
  guardMeterValue(id, &v.limit, "limit");
  guardMeterValue(id, &v.gate, "gate");
  guardMeterValue(id, &v.hold, "hold");
  guardMeterValue(id, &v.median, "median");
  if (scale.scaleKind == 1) {
    for (float* x : {&v.main, &v.second}) {
      if (*x >= 0.0f) *x = std::max(scale.levelOf(*x), 0.0f);
    }
    if (v.median >= 0.0f) v.median = scale.levelOf(v.median);
    // The limit is turned from a remaining gain into decibels over the range: 0.5 with a range of
    // 20 gives 6.02 / 20, about 0.3. Channel 1 is left as it is when the feed says its limit is a
    // reduction already.
    if (v.limit >= 0.0f && !(channel == 1 && limitIsReduction)) {
      v.limit = -20.0f * std::log10(std::max(1.0f - v.limit, 1e-11f)) /
                static_cast<float>(std::abs(scale.range));
    }
  }
  // A median of 0 stays at 0 here even on an inverted scale, unlike in PDisplayOne, where it
  // becomes a full bar.
  showOnScale(v, scale, MedianOnInvertedScale::EmptyStays);
  float& timer = alertTimer[view][channel];
  *colourOut = timer > 0.0f ? alertColour : colour;
  // Lowered after the colour was chosen, so even a very short alert colours one record. The step
  // is held between 0 and 1 second, so a clock that steps back cannot lengthen an alert, and a
  // long pause counts as one second.
  timer -= std::min(std::max(static_cast<float>(elapsedMs[view]) * 0.001f, 0.0f), 1.0f);
  return v;
}

void PDisplayTwo::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                     int32_t* pos) {
  int32_t view = request->view;
  bool changed = valueChanged.take(view);
  if (!changed && (context == nullptr || !context->sendAll)) return;
  // Called ahead of the channel loop because channelValues depends on the elapsed time it stores.
  int32_t n = channelCount(view);
  out[(*pos)++] = static_cast<int16_t>(n);
  for (int32_t ch = 0; ch < std::min(n, kChannels); ++ch) {
    int16_t c = 0;
    MeterValues v = channelValues(view, ch, &c);
    for (float x : {v.main, v.second, v.limit, v.gate, v.median}) out[(*pos)++] = meterWord(x);
    out[(*pos)++] = c;
  }
}

void PDisplayTwo::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  out[(*pos)++] = styleFlag;
  scale.append(out, pos);
}

// ---- PDisplayDbs ----

PDisplayDbs::PDisplayDbs(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t range,
                         int32_t scaleStart, int32_t scaleStep, int32_t scaleExtra,
                         int32_t rulerMode)
    : Parameter(model, maskA, maskB, id, TYPE_DISPLAYDBS, ""),
      scale(1, range, scaleStart, scaleStep, scaleExtra),
      rulerMode(rulerMode) {}

}  // namespace quillon
