/*
 * Holds the behaviour that parameters share: names, membership in views, active state, change
 * flags and the link to widgets. A setter compares old and new state, sets flags per view and
 * queues the item if widgets are bound to it. applyQueuedChange later takes the flags of view 0
 * and refreshes the listeners; the slot kPassView collects marks beside the views' own. Search
 * hits depend on name and active state, so changes to either refresh them. Many virtual methods
 * are neutral defaults for derived kinds to replace.
 */
#include "params/objects/parameter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/param_listener.h"
#include "params/texts/utf.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

// Indexed by kind, so the order is fixed: the kind numbers here, in the widget table and in
// isLiveDisplayKind must agree. For example, index 9 is TYPE_DEC and 21 is TYPE_HEX.
const char* const kKindNames[45] = {
    "TYPE_ASIOBUFFERINFO",
    "TYPE_AZIMUTH",
    "TYPE_BANDPASSMINI",
    "TYPE_BEGIN",
    "TYPE_BOOL",
    "TYPE_BS412",
    "TYPE_BUTTON",
    "UNKNOWN",
    "TYPE_DCWAVE",
    "TYPE_DEC",
    "TYPE_DISPLAYDBS",
    "TYPE_DISPLAYONE",
    "TYPE_DISPLAYTEXT",
    "TYPE_DISPLAYTWO",
    "TYPE_ENUM",
    "TYPE_FLOAT",
    "TYPE_FLOATDB",
    "TYPE_FLOATINVDISP",
    "TYPE_FLOATREV",
    "TYPE_FMHISS",
    "TYPE_GONIO",
    "TYPE_HEX",
    "TYPE_HR",
    "TYPE_INT",
    "TYPE_LINK",
    "TYPE_LISTMANAGER",
    "TYPE_MBBANDS",
    "TYPE_MPX",
    "TYPE_PEQ",
    "TYPE_PHASEROTATOR",
    "TYPE_PRECLIP",
    "TYPE_PRESETS",
    "TYPE_QUESTION",
    "TYPE_RDS",
    "TYPE_RESAMPLE",
    "TYPE_RF",
    "TYPE_SPECTRUM",
    "TYPE_STRING",
    "TYPE_SUBLEVEL",
    "TYPE_CORVANEKOEKERROR",
    "TYPE_TILT",
    "TYPE_TSLXRECEIVER",
    "TYPE_WARNING",
    "TYPE_WARNINGMINI",
    "TYPE_WAVE",
};

// Widget type code sent to web clients, by kind.
const int16_t kWidgetKinds[45] = {
    0,  1,  2,  38, 3,  6,  7,  7,  8,  9,  10, 11, 33, 12, 13, 31, 31, 31, 31, 15, 16, 18, 17,
    31, 19, 20, 21, 23, 24, 25, 26, 14, 27, 28, 29, 30, 32, 33, 39, 34, 31, 22, 35, 36, 37,
};

// Parameters of these kinds are entered in the session's liveDisplays list when their first
// listener is attached.
bool isLiveDisplayKind(int32_t kind) {
  switch (kind) {
    case 1:
    case 5:
    case 8:
    case 11:
    case 13:
    case 19:
    case 20:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 33:
    case 35:
    case 36:
    case 44:
      return true;
    default:
      return false;
  }
}

// Clearing the whole buffer and copying one byte less than its size keeps the name terminated,
// however long it is. A null name gives an empty one.
void copyName(char* dest, const char* name) {
  std::memset(dest, 0, kNameCapacity);
  if (name != nullptr) std::strncpy(dest, name, kNameCapacity - 1);
}

// Escapes one byte for a JSON string. Bytes from 0x80 up pass unchanged, which keeps UTF-8
// sequences whole.
void appendEscapedChar(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char code[7];
        std::snprintf(code, sizeof code, "\\u%04x", c);
        out += code;
      } else {
        out += static_cast<char>(c);
      }
  }
}

}  // namespace

// Joins the parts and cuts the result to fit, always with a terminator. size must be at least 1,
// since size - 1 - n is unsigned. With size 8, "abcde" and "fghij" give "abcdefg".
char* joinBounded(char* out, size_t size, std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view part : parts) {
    size_t k = std::min(part.size(), size - 1 - n);
    std::memcpy(out + n, part.data(), k);
    n += k;
  }
  out[n] = '\0';
  return out;
}

// Appends text up to the reply's capacity, less one byte. Each character is escaped into a piece
// first and added whole or not at all, so the limit cannot split an escape sequence.
void appendJsonBounded(std::string& reply, const char* text, bool escape) {
  const size_t limit = kJsonReplyCapacity - 1;
  std::string piece;
  for (const char* p = text; *p != '\0'; ++p) {
    piece.clear();
    if (escape) {
      appendEscapedChar(piece, static_cast<unsigned char>(*p));
    } else {
      piece += *p;
    }
    if (reply.size() + piece.size() > limit) return;
    reply += piece;
  }
}

// The record starts with a comma and leaves the object open: the caller must have written an
// earlier member and must close the object. Only the two value texts are escaped, because the
// labels contain the JSON quotes themselves.
void appendJsonValueRecord(std::string& reply, const char* shown, const char* value,
                           const char* type) {
  appendJsonBounded(reply, ", \"value_text\": \"", false);
  appendJsonBounded(reply, shown, true);
  appendJsonBounded(reply, "\", \"value\": \"", false);
  appendJsonBounded(reply, value, true);
  appendJsonBounded(reply, "\", \"type\": \"", false);
  appendJsonBounded(reply, type, false);
  appendJsonBounded(reply, "\"", false);
}

// A null model is accepted and leaves session null too. Both names start equal; translation later
// changes only displayName and keeps the other as its source.
Parameter::Parameter(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                     int32_t kind, const char* name)
    : model(model),
      session(model != nullptr ? model->session : nullptr),
      id(id),
      kind(kind),
      visibilityMask(visibilityMask),
      editMask(editMask) {
  copyName(displayName, name);
  copyName(untranslatedName, name);
}

Parameter::~Parameter() {
  listeners.clear();
  ownerListeners.clear();
}

const char* Parameter::kindName(int32_t kind) {
  if (kind < 0 || kind > 44) return "UNKNOWN";
  return kKindNames[kind];
}

// count ends as 2 whenever a second text is given, even if the first is null and stays empty.
void Parameter::setPair(TextPair* pair, const char* first, const char* second) {
  std::memset(pair, 0, sizeof *pair);
  if (first != nullptr) {
    std::strncpy(pair->first, first, 100);
    pair->count = 1;
  }
  if (second != nullptr) {
    std::strncpy(pair->second, second, 100);
    pair->count = 2;
  }
}

// A key longer than 8 characters is only reported on stderr; the pointer is returned unchanged
// either way.
const char* Parameter::keyCheck(const char* key) {
  if (std::strlen(key) > 8) std::fprintf(stderr, "%s\n", key);
  return key;
}

void Parameter::guardMeterValue(int32_t id, float* value, const char* what) {
  // NaN fails both comparisons and so falls through to the reset, as do infinities and values
  // beyond the bounds. Values in range return here, with those below -3.9e11 raised to that
  // figure.
  if (*value > -4e11f && *value < 4e11f) {
    if (*value < -3.9e11f) *value = -3.9e11f;
    return;
  }
  *value = 0.0f;
  // One process-wide list of the sources seen; meters run on the GUI thread.
  static char sources[1024];
  char entry[256];
  std::snprintf(entry, sizeof entry, "%s (%s)", paramIdName(id), what);
  // Each source is listed once, so a meter that fails on every frame does not fill the buffer.
  if (std::strstr(sources, entry) == nullptr) {
    size_t used = std::strlen(sources);
    std::snprintf(sources + used, sizeof sources - used, "%s%s", used > 0 ? ", " : "", entry);
  }
  // The message is cut at 255 characters, however many sources were seen.
  char text[256] =
      "GUI: Saw NaN.\nThis is not a serious problem, but it should not happen. Source:\n";
  // strncat writes its terminator beyond the count it is given, hence the extra 1 taken off.
  std::strncat(text, sources, sizeof text - std::strlen(text) - 1);
  setPendingText(text);
  pendingMessage.state = kMessageGlitch;
}

void Parameter::setName(const char* name) {
  // The comparison uses the untranslated name, as displayName may hold a translation. Setting the
  // same name again causes no refresh.
  if (std::strncmp(untranslatedName, name, kNameCapacity) == 0) return;
  copyName(untranslatedName, name);
  translateText(model->translations, displayName, kNameCapacity, untranslatedName, KEYMODE_NUMBERS,
                translatable);
  captionChanged.putAll(1);
  queueIfBound();
}

// ---- base slots ----

bool Parameter::inViewByBaseRule(int32_t view) const {
  // All tests must pass: a shared category bit, the single view if one was set, and the scope.
  // Scope 0 admits every view, 1 only view 0, and other values every view but 0.
  if ((visibilityMask & model->viewVisibilityMask[view]) == 0) return false;
  if (singleView && view != singleViewIndex) return false;
  if (viewScope == 0) return true;
  if (viewScope == 1) return view == 0;
  return view != 0;
}

// Works out the edit right of one view, or of all for kAllViews, and touches only those that
// changed. With mark false the stored rights are updated silently.
void Parameter::refreshEditRights(ViewFlags& rights, bool mark, int32_t view) {
  const int32_t first = view == kAllViews ? 0 : view;
  const int32_t end = view == kAllViews ? kViewCount : view + 1;
  for (int32_t v = first; v < end; ++v) {
    bool right = (model->viewEditMask[v] & editMask) != 0;
    if (right == rights.test(v)) continue;
    rights.put(v, right);
    if (mark) markEditableChanged(v);
  }
}

// A negative view marks all slots. A single view also marks the pass slot, and only view 0 queues
// the item, since the widgets are refreshed from view 0's flags.
void Parameter::markEditFlags(ViewFlags& changed, int32_t view) {
  if (view < 0) {
    changed.putAll(1);
    queueIfBound();
    return;
  }
  changed.put(view, 1);
  if (view == 0) queueIfBound();
  changed.put(kPassView, 1);
}

Parameter* Parameter::setCategoryMask(uint32_t mask) {
  visibilityMask = mask;
  updateViewMembership();
  return this;
}

// Applies the base rule again after a mask, scope or single view changed. Passing 0 as bits leaves
// the pass slot unmarked.
void Parameter::updateViewMembership(int32_t view) {
  const int32_t first = view == kAllViews ? 0 : view;
  const int32_t end = view == kAllViews ? kViewCount : view + 1;
  for (int32_t v = first; v < end; ++v) {
    bool in = inViewByBaseRule(v);
    if (in != visible.test(v)) {
      visible.put(v, in);
      markViewStateChanged(v, 0);
    }
  }
}

const char* Parameter::variantText(int32_t, int32_t) { return ""; }

int Parameter::applyRemoteValue(RemoteRequest*, const int32_t*, int32_t, RecordContext*) {
  return 0;
}

void Parameter::appendChangedValue(RemoteRequest*, RecordContext*, int16_t*, int32_t*) {}

void Parameter::appendExtraValue(int16_t*, int32_t*, int32_t) {}

// A kind outside the table gets 38, the same code as kind 3.
int16_t Parameter::widgetKind() {
  if (kind < 0 || kind > 44) return 38;
  return kWidgetKinds[kind];
}

int Parameter::nameLength() { return static_cast<int>(strnlen(displayName, kNameCapacity)); }

// A negative view marks the views and kPassView itself marks none of them. The pass slot is
// handled apart: it receives just the bits given, so callers decide whether the passes see the
// change.
void Parameter::markViewStateChanged(int32_t view, uint8_t bits) {
  if (view < 0) {
    stateChanged.putViews(1);
    queueIfBound();
  } else if (view < kPassView) {
    stateChanged.put(view, 1);
    if (view == 0) queueIfBound();
  }
  stateChanged.orBits(kPassView, bits);
}

bool Parameter::pendingWidgetUpdate(int32_t) { return false; }
bool Parameter::peekWidgetUpdate(int32_t) { return false; }

// Nothing is marked when translateText reports false. Otherwise the search hits are refreshed too,
// because the search looks at displayName.
void Parameter::applyTranslation() {
  if (!translateText(model->translations, displayName, kNameCapacity, untranslatedName,
                     KEYMODE_NUMBERS, translatable)) {
    return;
  }
  captionChanged.putAll(1);
  queueIfBound();
  refreshSearchHit(kPassView);
}

void Parameter::exportTranslation(FILE* file, ExportedKeys& exported) {
  if (!translatable) return;
  writeTranslationLines(file, exported, model->translations, untranslatedName, KEYMODE_NUMBERS);
}

// The defaults from here on describe a parameter that has nothing to edit, save or load. Setters
// return the object so that calls can be chained, and matchesVariant answers true.
Parameter* Parameter::setStyle(int32_t) { return this; }
bool Parameter::restoreVariant(int32_t, int32_t, int32_t) { return false; }
bool Parameter::matchesVariant(int32_t) { return true; }
bool Parameter::loadsFrom(bool) { return false; }
bool Parameter::loadsForView(bool, int32_t) { return false; }
Parameter* Parameter::setLoadedAlways(bool) { return this; }
Parameter* Parameter::setLoadedFromFullSettings(bool) { return this; }
bool Parameter::editableInView(int32_t) { return false; }
Parameter* Parameter::setRemoteEditable(bool) { return this; }
void Parameter::markEditableChanged(int32_t) {}
bool Parameter::takeEditableChanged(int32_t) { return false; }
const TextPair* Parameter::entryPair(int32_t) { return nullptr; }
const char* Parameter::entryName(int32_t) { return ""; }
bool Parameter::savedForView(int32_t) { return false; }
Parameter* Parameter::setSaveMode(bool) { return this; }
const char* Parameter::settingValueText(int32_t, int32_t, SettingTextArea&) { return ""; }

// The returned pointer may point into the area, which is freed on return, so the text is copied
// into a string. A null result becomes an empty text.
std::string Parameter::settingText(int32_t index, int32_t legacy) {
  const auto area = std::make_unique<SettingTextArea>();
  const char* text = settingValueText(index, legacy, *area);
  return text != nullptr ? text : "";
}
int Parameter::loadSetting(int32_t, const char*) { return 0; }
Parameter* Parameter::setExcluded(bool) { return this; }
float Parameter::valueAsFloat(int32_t) { return 0.0f; }
int Parameter::applyFloatValue(int32_t, float) { return 0; }
void Parameter::writeJson(RemoteRequest*, std::string&) {}
void Parameter::applyJson(RemoteRequest*, const char*) {}
void Parameter::touchView(int32_t) {}

// Reads only if the pass lock is free at once, so the caller never waits. Otherwise the value is
// marked changed and queued, which brings the read round again, and false is returned. Without a
// model there is no lock to take.
bool Parameter::readBesidePasses(const std::function<void()>& read) {
  if (model != nullptr && !model->passMutex.try_lock()) {
    valueChanged.put(kLocalView, 1);
    queueChange();
    return false;
  }
  read();
  if (model != nullptr) model->passMutex.unlock();
  return true;
}

// With a session, the view is touched only under the live display lock; if that lock is not had,
// the touch is skipped.
void Parameter::touchViewBesideWindow(int32_t view) {
  if (session == nullptr) {
    touchView(view);
  } else if (lockListMutex(session->liveDisplayMutex)) {
    touchView(view);
    session->liveDisplayMutex.unlock();
  }
}

// ---- view membership ----

Parameter* Parameter::setViewScope(int32_t scope) {
  if (viewScope != scope) {
    viewScope = scope;
    updateViewMembership();
  }
  return this;
}

// From here on the other views fail the base rule, whatever the scope allows.
Parameter* Parameter::setSingleView(int32_t view) {
  singleView = true;
  singleViewIndex = view;
  updateViewMembership();
  return this;
}

void Parameter::setVisibleInView(int32_t view, bool shown) {
  // Callers raise notices through any pointer type, so this stays one
  // function and the notice's veto (the flood guard) is asked of the item.
  int32_t first = view < 0 ? 0 : view;
  int32_t last = view < 0 ? kViewCount - 1 : view;
  for (int32_t v = first; v <= last; ++v) {
    // The veto is asked separately for each view and only when showing, so hiding cannot be
    // refused.
    bool show = shown && !vetoShow(v, id, shown);
    if (visible.test(v) != show) {
      visible.put(v, show);
      markViewStateChanged(v, 0);
    }
  }
}

// ---- active state ----

bool Parameter::isActiveInView(int32_t view) {
  // A negative view leaves out the visibility test. An unmet condition still leaves the item
  // active if it is enabled and conditionBlocks() is false; without a condition the last term is
  // true.
  return available && (view < 0 || visible.test(view)) && activeBase &&
         (!hasCondition || conditionMet || (enabled && !conditionBlocks()));
}

Parameter* Parameter::setAvailable(bool on) {
  if (available != on) {
    available = on;
    updateActiveState();
  }
  return this;
}

// The old state is read before the fields change. An unavailable item is inactive either way, so
// nothing is marked for it.
Parameter* Parameter::setCondition(bool has, bool met) {
  bool wasActive = isActive();
  hasCondition = has;
  conditionMet = met;
  if (available && isActive() != wasActive) updateActiveState();
  return this;
}

// The two settings are compared separately: the first affects whether the item is active, the
// second only whether it can be edited.
Parameter* Parameter::setActiveBase(bool active, bool canSet) {
  if (active != activeBase) {
    activeBase = active;
    updateActiveState();
  }
  if (canSet != settable) {
    settable = canSet;
    markEditableChanged(-1);
  }
  return this;
}

Parameter* Parameter::setEnabled(bool requested) {
  bool effective = requested && !blocksEnable();
  // The shown state must be read before overridden is updated, since starting or ending an
  // override can itself change what is shown. The comparison at the end relies on it.
  bool wasShown = shownEnabled();
  overridden = session != nullptr && session->overrideActive();
  if (enabled != effective) {
    bool wasActive = isActive();
    enabled = effective;
    // Under an override neither the shown state nor the active state may
    // move, but the passes read the flag itself.
    noteUnflaggedChange(this);
    // The enabled flag counts only where a condition is unmet, so a change of it often leaves the
    // active state alone.
    if (isActive() != wasActive) updateActiveState();
  }
  // This runs even when enabled did not change, so turning the following on takes effect at the
  // next call.
  if (availabilityFollowsEnabled && available != enabled) {
    available = enabled;
    updateActiveState();
  }
  if (shownEnabled() != wasShown) {
    enabledChanged.putAll(1);
    queueIfBound();
  }
  return this;
}

Parameter* Parameter::followOverride() {
  followsOverride = true;
  // Setting the current value again applies an override that is already active.
  return setEnabled(enabled);
}

Parameter* Parameter::setAvailabilityFollowsEnabled(bool on) {
  availabilityFollowsEnabled = on;
  return this;
}

// Search hits come first because they require an active item; then all views and bit 1 of the pass
// slot are marked.
void Parameter::updateActiveState() {
  refreshSearchHit(kPassView);
  markViewStateChanged(-1, 1);
}

// For callers that change several fields at once: they read isActive() before and pass it in, and
// get at most one update.
void Parameter::reportActiveChange(bool wasActive) {
  if (isActive() != wasActive) updateActiveState();
}

// ---- change flags ----

void Parameter::markViewChanged(int32_t view, uint8_t bits) {
  // Only view 0 or a negative view queues the item. The pass slot gets just the given bits, unlike
  // markValueChangedAll, which sets every slot.
  if (view < 0) {
    valueChanged.putViews(1);
    queueIfBound();
  } else if (view < kPassView) {
    valueChanged.put(view, 1);
    if (view == 0) queueIfBound();
  }
  valueChanged.orBits(kPassView, bits);
  lastSetVariant = 5;
}

void Parameter::markValueChangedAll() {
  valueChanged.putAll(1);
  queueIfBound();
  lastSetVariant = 5;
}

Parameter* Parameter::setSearchable(bool on) {
  if (searchable == on) return this;
  searchable = on;
  if (on) {
    refreshSearchHit(kPassView);
    return this;
  }
  // Switching off clears existing hits directly, and only views that had one are marked. Switching
  // on has to run the match instead.
  for (int32_t v = 0; v < kPassView; ++v) {
    if (!searchHit.test(v)) continue;
    searchHit.put(v, 0);
    searchChanged.put(v, 1);
    searchChanged.put(kPassView, 1);
    if (v == 0) queueIfBound();
  }
  return this;
}

Parameter* Parameter::setTranslatable(bool on) {
  if (translatable != on) {
    translatable = on;
    applyTranslation();
  }
  return this;
}

// The session counts as modified only if restoreVariant reports success.
void Parameter::restoreAndMarkModified(int32_t view, int32_t variant) {
  if (restoreVariant(view, variant, 1) && session != nullptr) session->modified = true;
}

namespace {

// A plain ASCII name searched for an ASCII text needs no conversion (the
// common case, and what keeps a keystroke quick); -1 when either holds
// other characters (their lower case may fall in ASCII: the full match then
// decides).
int32_t asciiSearch(const char* name, const std::u32string& text) {
  // Returns 1 for a match and 0 for none. Only the name is lowered, so the search text must
  // already be in lower case.
  for (char32_t c : text)
    if (c >= 0x80) return -1;
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(name[i]) >= 0x80) return -1;
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char32_t>(c - 'A' + 'a') : static_cast<char32_t>(c);
  };
  const size_t m = text.size();
  // Written as i + m <= n because n - m would wrap for a text longer than the name. A name of 3
  // and a text of 5 characters skip the loop and give 0.
  for (size_t i = 0; i + m <= n; ++i) {
    size_t k = 0;
    while (k < m && lower(name[i + k]) == text[k]) ++k;
    if (k == m) return 1;
  }
  return 0;
}

}  // namespace

// Without a session or a search text everything matches. The quick ASCII comparison decides when
// it can; only an undecided -1 leads to the conversion to UTF-32.
bool Parameter::searchMatches(int32_t view) {
  if (session == nullptr) return true;
  const std::u32string& text = session->searchText(view);
  if (text.empty()) return true;
  if (int32_t quick = asciiSearch(displayName, text); quick >= 0) return quick == 1;
  // The conversion writes into a buffer kept by the session for this view, so repeated searches
  // can reuse its memory.
  std::u32string& name = session->searchScratch(view);
  utf8ToUtf32String(name, displayName);
  lowerInPlace(name);
  return name.find(text) != std::u32string::npos;
}

// kPassView stands for all views here and calls the method once for each. For a single view, the
// text match is tested last, after the cheaper conditions.
void Parameter::refreshSearchHit(int32_t view) {
  if (view == kPassView) {
    for (int32_t v = 0; v < kPassView; ++v) refreshSearchHit(v);
    return;
  }
  bool hit = searchable && isActiveInView(view) && searchMatches(view);
  // Only a changed hit is stored and marked, so typing another letter refreshes just the widgets
  // whose result differs.
  if (hit == searchHit.test(view)) return;
  searchHit.put(view, hit);
  searchChanged.put(view, 1);
  if (view == 0) queueIfBound();
  searchChanged.put(kPassView, 1);
}

// ---- change queue and widgets ----

void Parameter::queueChange() {
  if (session == nullptr || !lockListMutex(session->changeListMutex)) return;
  std::vector<Parameter*>& list = session->changeList;
  size_t wanted = session->boundCount.load(std::memory_order_relaxed);
  // Room for every bound item is reserved at once, so the list need not grow step by step while
  // the lock is held.
  if (list.capacity() < wanted) list.reserve(wanted);
  // An item stands in the list at most once, however many changes it collects before it is
  // applied.
  if (!queued) {
    list.push_back(this);
    queued = true;
  }
  session->changeListMutex.unlock();
}

void Parameter::applyQueuedChange(ParamListener* primary) {
  // Cleared first, so a change made during the refreshes below can queue the item again.
  queued = false;
  pushStateToWidgets(primary);
  // A set flag refreshes all listeners. Otherwise only primary is refreshed, which brings a newly
  // attached widget up to date without disturbing the others; with a null primary nothing happens.
  // The flag is passed as a value because take() clears it.
  auto forEachOrPrimary = [&](bool all, auto&& action) {
    if (all) {
      for (ParamListener* l : listeners) action(l);
    } else if (primary != nullptr) {
      action(primary);
    }
  };
  forEachOrPrimary(pendingWidgetUpdate(0), [](ParamListener* l) { l->refreshData(); });
  forEachOrPrimary(captionChanged.take(0), [](ParamListener* l) { l->refreshCaption(); });
  forEachOrPrimary(valueChanged.take(0), [](ParamListener* l) { l->refreshValue(); });
  // The listeners shown here are this parameter's own: its right is theirs
  // (a listener's typed parameter() may be null when its kind does not fit).
  const bool editable = editableInView(0);
  forEachOrPrimary(takeEditableChanged(0),
                   [editable](ParamListener* l) { l->refreshEditable(editable); });
  // Unlike the others, the search state is sent only when it changed, even for a primary listener.
  if (searchChanged.take(0) && session != nullptr) {
    for (ParamListener* l : listeners) l->refreshSearch(session->searchText(0), searchHit.test(0));
  }
}

void Parameter::pushStateToWidgets(ParamListener* primary) {
  // A widget is hidden if either its own parameter or its owner is inactive in view 0, so both are
  // asked whichever of them changed.
  auto hideState = [](ParamListener* l) {
    Parameter* owner = l->ownerParameter();
    Parameter* shown = l->parameter();
    bool hidden = (shown != nullptr && !shown->isActiveInView(0)) ||
                  (owner != nullptr && !owner->isActiveInView(0));
    l->setHidden(hidden);
  };
  // Listeners that have this parameter as owner are refreshed too, because its state decides
  // whether they are shown.
  if (stateChanged.take(0)) {
    for (ParamListener* l : listeners) hideState(l);
    for (ParamListener* l : ownerListeners) hideState(l);
  } else if (primary != nullptr) {
    hideState(primary);
  }
  if (enabledChanged.take(0)) {
    for (ParamListener* l : listeners) l->refreshEnabled();
    for (ParamListener* l : ownerListeners) l->refreshEnabled();
  } else if (primary != nullptr) {
    primary->refreshEnabled();
  }
}

void Parameter::markBound() {
  // exchange returns the old value, so an item counts once in boundCount however many listeners it
  // has.
  if (!bound.exchange(true) && session != nullptr) session->boundCount.fetch_add(1);
}

void Parameter::attachListener(ParamListener* listener) {
  // Read before the insert, so that a live display is entered in the session's list only by its
  // first listener.
  bool first = listeners.empty();
  listeners.insert(listener);
  markBound();
  if (first && isLiveDisplayKind(kind) && session != nullptr &&
      lockListMutex(session->liveDisplayMutex)) {
    session->liveDisplays.push_back(this);
    session->liveDisplayMutex.unlock();
  }
  Parameter* owner = listener->ownerParameter();
  if (owner != nullptr) {
    owner->ownerListeners.insert(listener);
    owner->markBound();
  }
  // The new widget gets the full state at once. The owner follows separately, because its active
  // and enabled state affect this widget too.
  applyQueuedChange(listener);
  if (owner != nullptr) owner->pushStateToWidgets(listener);
}

void Parameter::releaseListener(ParamListener* listener) {
  // An item that is not bound has no listeners, and leaving early keeps boundCount from being
  // lowered twice.
  if (!bound) return;
  listeners.erase(listener);
  ownerListeners.erase(listener);
  // Unbound again, the item stops queueing its changes for the window.
  if (listeners.empty() && ownerListeners.empty() && bound.exchange(false) && session != nullptr)
    session->boundCount.fetch_sub(1);
}

// Undoes both links made by attachListener. The listener must still be able to name its owner
// here, or the owner would keep a pointer to it.
void Parameter::detachListener(ParamListener* listener) {
  releaseListener(listener);
  Parameter* owner = listener->ownerParameter();
  if (owner != nullptr) owner->releaseListener(listener);
}

char* Parameter::viewText(int32_t view) { return model->viewTextBuffer(view); }

}  // namespace quillon
