#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "params/model/ids.h"
#include "params/model/view_flags.h"
#include "params/texts/translation.h"

namespace quillon {

class Model;
class InstanceSession;
class ParamListener;
struct RemoteRequest;
struct RecordContext;

// Where an item's setting text is formatted. Each caller brings its own:
// the saver, the remote's workers and the window format at the same time,
// and one area shared by the model let a save write another item's text
// under a key, or a reply carry the saver's. A text formatted there stays
// valid until the same area is used again.
constexpr int32_t kValueTextSize = 8193;
struct SettingTextArea {
  char text[kValueTextSize];
};

// Kinds of parameter; kindName() gives the enumerator's text.
enum ParamKind : int32_t {
  TYPE_ASIOBUFFERINFO = 0,
  TYPE_AZIMUTH = 1,
  TYPE_BANDPASSMINI = 2,
  TYPE_BEGIN = 3,
  TYPE_BOOL = 4,
  TYPE_BS412 = 5,
  TYPE_BUTTON = 6,
  TYPE_SELFBUTTON = 7,  // has no name of its own: "UNKNOWN"
  TYPE_DCWAVE = 8,
  TYPE_DEC = 9,
  TYPE_DISPLAYDBS = 10,
  TYPE_DISPLAYONE = 11,
  TYPE_DISPLAYTEXT = 12,
  TYPE_DISPLAYTWO = 13,
  TYPE_ENUM = 14,
  TYPE_FLOAT = 15,
  TYPE_FLOATDB = 16,
  TYPE_FLOATINVDISP = 17,
  TYPE_FLOATREV = 18,
  TYPE_FMHISS = 19,
  TYPE_GONIO = 20,
  TYPE_HEX = 21,
  TYPE_HR = 22,
  TYPE_INT = 23,
  TYPE_LINK = 24,
  TYPE_LISTMANAGER = 25,
  TYPE_MBBANDS = 26,
  TYPE_MPX = 27,
  TYPE_PEQ = 28,
  TYPE_PHASEROTATOR = 29,
  TYPE_PRECLIP = 30,
  TYPE_PRESETS = 31,
  TYPE_QUESTION = 32,
  TYPE_RDS = 33,
  TYPE_RESAMPLE = 34,
  TYPE_RF = 35,
  TYPE_SPECTRUM = 36,
  TYPE_STRING = 37,
  TYPE_SUBLEVEL = 38,
  TYPE_CORVANEKOEKERROR = 39,
  TYPE_TILT = 40,
  TYPE_TSLXRECEIVER = 41,
  TYPE_WARNING = 42,
  TYPE_WARNINGMINI = 43,
  TYPE_WAVE = 44,
};

// The value classes the model's walks tell apart. Each of these classes
// sets it in its constructor, and its subclasses keep it.
enum class ItemClass : uint8_t { Other, Float, Int, Enum, Bool, Text, Curve, Marker };

// One or two alternative names of a section, entry or page.
struct TextPair {
  int32_t count;
  char first[101];
  char second[101];
};

// Bytes of the JSON record of one parameter, the terminating NUL included.
constexpr size_t kJsonReplyCapacity = 24576;
// Capacity of a parameter's names, the terminating NUL included.
constexpr int32_t kNameCapacity = 192;

// Base of every item a model registers under an id: settings, pages, group
// headers, section markers, read-outs, meters, warnings. It holds the names,
// the per-view state of the 12 views and the listeners, and defines the one
// virtual interface the model, the settings files, the GUI and the web server
// use. The order of the virtual operations is fixed; subclasses override in
// place.
class Parameter {
 public:
  Parameter(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
            const char* name);
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  // ---- the virtual interface, in slot order ----
  virtual ~Parameter();
  // The item's membership (and edit rights) of every view, or of one view
  // when only that view's masks changed.
  static constexpr int32_t kAllViews = -1;
  virtual void updateViewMembership(int32_t view = kAllViews);
  virtual bool checkStoredVariant() { return false; }
  virtual const char* name() { return displayName; }
  virtual const char* variantText(int32_t view, int32_t variant);
  virtual int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                               RecordContext* context);
  virtual void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                  int32_t* pos);
  virtual void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp);
  virtual int16_t widgetKind();
  virtual void finishConstruction() {}
  virtual int nameLength();
  virtual bool blocksEnable() { return false; }
  virtual void markViewStateChanged(int32_t view, uint8_t bits);
  virtual bool pendingWidgetUpdate(int32_t view);
  virtual bool peekWidgetUpdate(int32_t view);
  // A second per-view trigger: true makes the next widget record for the
  // view be written even when nothing else changed.
  virtual bool viewFlag2(int32_t) { return false; }
  virtual void reservedHook() {}
  virtual void applyTranslation();
  virtual void exportTranslation(FILE* file, ExportedKeys& exported);
  virtual bool styleBitA() { return false; }
  virtual bool styleBitB() { return false; }
  virtual Parameter* setStyle(int32_t style);
  virtual bool restoreVariant(int32_t view, int32_t variant, int32_t byUser);
  virtual bool matchesVariant(int32_t variant);
  virtual bool loadsFrom(bool wholeSettings);
  virtual bool loadsForView(bool wholeSettings, int32_t view);
  virtual Parameter* setLoadedAlways(bool on);
  virtual Parameter* setLoadedFromFullSettings(bool on);
  virtual bool editableInView(int32_t view);
  virtual Parameter* setRemoteEditable(bool on);
  virtual void markEditableChanged(int32_t view);
  virtual bool takeEditableChanged(int32_t view);
  virtual const char* sectionName() { return ""; }
  virtual const TextPair* sectionPair() { return nullptr; }
  virtual const TextPair* entryPair(int32_t index);
  virtual int valueCount() { return 0; }
  virtual const char* entryName(int32_t index);
  virtual bool isSaved() { return false; }
  virtual bool savedForView(int32_t view);
  virtual Parameter* setSaveMode(bool on);
  // The text value `index` is saved as, or null when it has none; numbers,
  // switches and choices are formatted into `area`.
  virtual const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area);
  // The same text copied out ("" for none), formatted in an area of the
  // call's own (on the heap: a small-stack thread may ask).
  std::string settingText(int32_t index, int32_t legacy = 0);
  virtual int loadSetting(int32_t index, const char* text);
  virtual const char* liveValueText() { return ""; }
  virtual bool hasValue() { return false; }
  virtual const char* key() { return ""; }
  virtual bool excluded() { return false; }
  virtual Parameter* setExcluded(bool on);
  virtual float valueAsFloat(int32_t index);
  virtual int applyFloatValue(int32_t index, float value);
  virtual bool conditionBlocks() { return false; }
  virtual void writeJson(RemoteRequest* request, std::string& reply);
  virtual void applyJson(RemoteRequest* request, const char* valueText);
  virtual void touchView(int32_t view);
  // touchView for a view the window does not draw (a web page's), under
  // the session's live-display lock the window's refresh holds: the two
  // refreshes share an item's state. A lock not had within its second
  // skips the touch; the view's next request catches up.
  void touchViewBesideWindow(int32_t view);
  // Runs `read` (the window's copy of a text a web request's pass may be
  // rewriting) under the pass lock. A busy lock (a pass, or a load writing
  // the values) skips it at once and queues the value's refresh again for
  // a later frame: false then.
  bool readBesidePasses(const std::function<void()>& read);
  // Asked by setVisibleInView for every view it shows or hides the item in;
  // true refuses the showing (a notice's flood guard, PWarning).
  virtual bool vetoShow(int32_t, int32_t, bool) { return false; }

  // ---- names and registration helpers ----
  static const char* kindName(int32_t kind);
  static void setPair(TextPair* pair, const char* first, const char* second);
  static const char* keyCheck(const char* key);
  // Replaces a meter reading that is not a number or beyond +-4e11 by 0
  // (and lifts one below -3.9e11 to it); a bad reading is reported once
  // per id and reading name in the program message.
  static void guardMeterValue(int32_t id, float* value, const char* what);
  void setName(const char* name);
  // The save scope a preset category (0..24) stands for; -1 for none; a
  // value of 10001 or more is already a scope id.
  static int32_t mapKindToGuiIndex(int32_t category);

  // ---- view membership and rights ----
  Parameter* setViewScope(int32_t scope);
  // Puts the item into other categories (0: none, so no view lists it on
  // its own) and recomputes which views show it.
  Parameter* setCategoryMask(uint32_t mask);
  Parameter* setSingleView(int32_t view);
  // Shows or hides the item in one view or, with -1, in every view; a
  // notice may refuse a showing (vetoShow).
  void setVisibleInView(int32_t view, bool shown);

  // ---- active state ----
  bool isActiveInView(int32_t view);
  bool isActive() { return isActiveInView(-1); }
  Parameter* setAvailable(bool on);
  Parameter* setCondition(bool hasCondition, bool conditionMet);
  Parameter* setActiveBase(bool active, bool settable);
  Parameter* setEnabled(bool requested);
  // The enabled flag as widgets show it (an override it follows greys it).
  bool shownEnabled() const { return enabled && !(followsOverride && overridden); }
  Parameter* followOverride();
  Parameter* setAvailabilityFollowsEnabled(bool on);
  void updateActiveState();
  void reportActiveChange(bool wasActive);

  // ---- change flags ----
  // Whether the live value still is what stored variant `variant` put
  // there (0: as saved), i.e. no user change since; a change report of an
  // item for which this holds is no edit of its row.
  bool lastSetBy(int32_t variant) { return matchesVariant(variant); }
  void markViewChanged(int32_t view, uint8_t bits);
  bool takeViewChanged(int32_t view) { return valueChanged.take(view); }
  bool takeViewStateChanged(int32_t view) { return stateChanged.take(view); }
  Parameter* setSearchable(bool on);
  Parameter* setTranslatable(bool on);
  void restoreAndMarkModified(int32_t view, int32_t variant);
  void refreshSearchHit(int32_t view);

  // ---- change queue and widgets ----
  void queueChange();
  void queueIfBound() {
    if (bound && !queued) queueChange();
  }
  void applyQueuedChange(ParamListener* primary);
  void pushStateToWidgets(ParamListener* primary);
  // Binding of a GUI listener (and of its owner parameter, when it has one).
  void attachListener(ParamListener* listener);
  // Unbinds the parameter (and the owner) whose last listener leaves.
  void detachListener(ParamListener* listener);

  // Sets `valueChanged` of all views, queues and records variant 5: the
  // common tail of every change of what a parameter shows.
  void markValueChangedAll();

  // ---- fields, in declaration order ----
  Model* model;
  InstanceSession* session;
  int32_t shownWidgetCount = 0;
  int32_t id;
  int32_t kind;
  uint32_t visibilityMask;
  uint32_t editMask;
  bool searchable = true;
  ViewFlags searchChanged{0};
  ViewFlags searchHit{1};
  bool translatable = true;
  ViewFlags captionChanged{0};
  ViewFlags visible{1};
  StateFlag enabled{true};
  StateFlag overridden{false};
  StateFlag followsOverride{false};
  StateValue<int32_t> lastSetVariant{0};
  ViewFlags valueChanged{0};
  ViewFlags enabledChanged{0};
  ViewFlags stateChanged{0};
  // Per-view edit rights and their change marks, for the kinds that can be
  // edited from a view; here rather than in each of them, so a membership
  // walk finds them beside the item's other flags.
  ViewFlags editRight{1};
  ViewFlags editRightChanged{0};
  StateFlag hasCondition{false};
  StateFlag conditionMet{false};
  StateFlag available{true};
  StateFlag availabilityFollowsEnabled{false};
  bool singleView = false;
  int32_t singleViewIndex = -1;
  int32_t viewScope = 0;
  std::set<ParamListener*> listeners;
  std::set<ParamListener*> ownerListeners;
  std::atomic<bool> queued{false};
  std::atomic<bool> bound{false};
  StateFlag activeBase{true};
  StateFlag settable{true};
  // Accounts, web access, paths, commands and secrets: set only from the
  // instance's own settings file, the local window or an administrator;
  // presets and exports leave them out.
  bool guarded = false;
  // Which value class the item belongs to (see itemAs).
  ItemClass itemClass = ItemClass::Other;
  // The names last: the walks over every item read the flags above, which
  // then share a few cache lines.
  char displayName[kNameCapacity];
  char untranslatedName[kNameCapacity];

 protected:
  // The text buffer of a view in the model (at most 8,192 bytes used).
  char* viewText(int32_t view);
  bool inViewByBaseRule(int32_t view) const;
  // Recomputes per-view edit rights from the model's edit masks; with
  // `mark`, each changed right is reported through markEditableChanged.
  void refreshEditRights(ViewFlags& rights, bool mark, int32_t view = kAllViews);
  // Records a change of edit rights in `changed` for one view or all (-1);
  // the summary entry 11 is always set and view 0 queues.
  void markEditFlags(ViewFlags& changed, int32_t view);

 private:
  bool searchMatches(int32_t view);
  void markBound();
  // Leaves the listener out of both sets; unbinds when none is left.
  void releaseListener(ParamListener* listener);
};

// The item as a `T` when it is one, else null: what dynamic_cast<T*> gives,
// for the walks over every item, where the cast's cost adds up. `T` is one
// of the classes that set Parameter::itemClass (PFloat, PInt, PEnum, PBool,
// TextParameter, PPeq, PBegin), never a subclass of them.
template <class T>
T* itemAs(Parameter* p) {
  static_assert(std::is_same_v<typename T::ItemClassRoot, T>, "itemAs takes a value class itself");
  T* item = p != nullptr && p->itemClass == T::kItemClass ? static_cast<T*>(p) : nullptr;
  assert(item == dynamic_cast<T*>(p));
  return item;
}

// Asks the cache for the parts of an item a walk over every item reads:
// such walks are bound by fetching each item from memory, so they ask for
// the item a few places ahead while they work on this one.
// The lines asked for: the head (class, session, masks), the view flags
// with `enabled` (read by every enable rule and membership walk), the
// change flags with `available` and the view rules, and the class tag.
inline void prefetchItem(const Parameter* p) {
  __builtin_prefetch(p);
  __builtin_prefetch(&p->enabled);
  __builtin_prefetch(&p->lastSetVariant);
  __builtin_prefetch(&p->available);
  __builtin_prefetch(&p->guarded);
}
constexpr int32_t kPrefetchAhead = 8;

// Writes the parts one after the other into `out` (`size` bytes, at least
// one) and ends it with a NUL, cut where snprintf would cut: for names and
// marks asked for on every value of a load, where a format string costs.
char* joinBounded(char* out, size_t size, std::initializer_list<std::string_view> parts);

// Appends `text` to a JSON record, never letting it grow beyond
// kJsonReplyCapacity - 1 bytes; with `escape` the text is written as the
// body of a JSON string (RFC 8259).
void appendJsonBounded(std::string& reply, const char* text, bool escape);

// The value part of a setting's JSON record: its shown text, its stored
// value text and its type word, each bounded and escaped.
void appendJsonValueRecord(std::string& reply, const char* shown, const char* value,
                           const char* type);

}  // namespace quillon
