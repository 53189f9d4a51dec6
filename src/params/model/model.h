#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "params/model/band_splits.h"
#include "params/model/ids.h"
#include "params/model/runtime_choice_list.h"
#include "params/texts/translation.h"

namespace quillon {

class Model;
class Parameter;
class InstanceSession;
class PWarningBase;
struct SoundCardEntry;
struct DeviceListOptions;
struct NetworkInterfaceEntry;
struct PassFlags;

// Bytes of one per-view text buffer; at most kViewTextLimit are used.
constexpr int32_t kViewTextSize = 16386;
constexpr int32_t kViewTextLimit = 8192;

// A half-open range of registration indexes.
struct IndexRange {
  int32_t begin;
  int32_t end;
};

// The generated passes over the registration list. Each is set by the
// settings tree once its rules exist; an unset pass does nothing.
struct ModelPasses {
  std::function<void(Model&)> copyValuesFromProcessing;       // A
  std::function<void(Model&)> copyValuesToProcessing;         // B
  std::function<void(Model&)> updateVisibility;               // C
  std::function<void(Model&, bool force)> updateEnableFlags;  // D
  // Whether a rule of pass C has read the item; unset: every item counts.
  std::function<bool(int32_t id)> readByRules;
};

// An error a sound card reports; `number` counts from 0.
struct SoundCardError {
  std::string name;
  int32_t number;
  std::string error;
};

// Hooks of the model update that reach the processing side (displays,
// measurements, devices). Unset hooks do nothing.
struct ModelUpdateHooks {
  std::function<void(int32_t view)> refreshViewDisplays;
  std::function<void(Model&, int32_t view)> updateWarnings;
  // Sets the composite display's highest frequency (Hz).
  std::function<void(Parameter* composite, int32_t maxFrequency)> setCompositeRange;
  // Errors of the sound cards, and whether the dehummer's continuous
  // learning is switched on.
  std::function<std::vector<SoundCardError>()> soundCardErrors;
  std::function<bool()> dehummerLearning;
  // The rate the processing side draws curve responses with (Hz).
  std::function<float()> curveRate;
  // Clears the band histories of the multiband stages after a user action:
  // a MultibandResetReason (reset menu, preset load) or the id of a pressed
  // button, of which the multiband pages' reset buttons count.
  std::function<void(int32_t reason)> resetMultibandStates;
  // The log-in side of a settings load: after a whole-settings load the
  // accounts just loaded become the accounts in use, and every load resets
  // the account page's edit copies from the stored values; then each view's
  // typed log-in is stored again (the rights of every view recomputed,
  // the views refreshed once). Empty: nothing.
  std::function<void()> commitLoadedAccounts;
  std::function<void()> resetAccountEdits;
  std::function<void()> storeViewLogins;
};

// The parameters of one instance: the id-indexed tables, the registration
// order, the views' masks and text buffers, and the translation table.
//
// Locks: `passMutex` (recursive, 1 s timed) is held by every driver that
// walks the registration list and changes parameter state (the four passes,
// updateModel, parsetUpdate, resetScope, recheckPending, translation load
// and export), so the GUI thread and the web workers never run them at
// once. Registration happens before any other thread sees the model.
// Per-view flag bytes of the parameters are relaxed atomics and need no
// lock; the change list has its own lock in the session.
class Model {
 public:
  explicit Model(InstanceSession* session);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Takes ownership. The first registration of an id fills its lookup
  // entry; a later one with the same id stays in the list only.
  void addItem(Parameter* param, int32_t index);
  Parameter* getParam(int32_t id) const;
  // Registration index of an id, -1 when not registered.
  int32_t indexOf(int32_t id) const;
  int32_t count() const { return static_cast<int32_t>(order.size()); }
  Parameter* at(int32_t index) const { return order[index]; }

  // The indexes a page owns: after the page up to the next page whose
  // level is not greater. An id that is no registered page gives the
  // whole list, with a message.
  IndexRange findLevel(int32_t pageId) const;
  // Records the range a save scope id stands for (markers of the frame).
  void setScopeRange(int32_t scope, IndexRange range);
  IndexRange scopeRange(int32_t scope) const;

  // Resets the parameters of a save scope to a stored variant.
  void resetScope(int32_t scope, int32_t mode, int32_t usePageSelection, int32_t resetAction,
                  int32_t view);
  bool recheckPending();
  void parsetUpdate(InstanceSession* session);
  void updateModel(InstanceSession* session, int32_t view);
  // The window's frame: runs updateModel only when the pass lock is free
  // at once (a load writing values holds it). False when busy; the values
  // shown stay as they were until a later frame finds it free.
  bool updateModelIfFree(InstanceSession* session, int32_t view);
  // The warnings the meters raise, from the meter tick's flag word (bit k
  // the k-th of: low input, AGC, noise gate, BS412 control, CPU load, no
  // input, the two output buffers). Each flag that changed since the last
  // call shows its warning in every view while set (unless its "Don't warn
  // me again" is chosen) and hides it once clear; the output buffers'
  // warnings are only shown, the operator closes them.
  void followMeasuredWarnings(uint32_t flags);
  uint32_t measuredWarningFlags = 0;  // the flags the last call saw
  void copyValuesFromProcessing();
  void copyValuesToProcessing();
  // Opens a web address or file with the desktop's opener; the address is
  // passed as one argument, never through a shell.
  static bool openUrl(const char* url);
  void updateVisibility();
  void updateEnableFlags(bool force);
  void loadFromProcessing();
  // The passes that follow applying a settings file or preset: the enabled
  // flags of the applied settings first, then the processing takes the new
  // values, the enable flags follow (forced, as a load is still in
  // progress), and after a whole-settings load the values come back from
  // the processing. Each value pass is asked to apply the legacy-clipper
  // warning again, so the first one shows it when the applied settings put
  // both legacy modes in use.
  void refreshAfterSettingsApplied(bool wholeSettings);
  // The copy button of multiband compressor 2: takes the type and every
  // setting over from multiband compressor 1, then updates the processing.
  void copySettings();
  // Highest frequency the composite display shows, from the FM switches.
  int32_t compositeDisplayRange() const;
  // The texts of one device-list entry, each into `size` bytes: the key
  // "<number>: <name>" and the shown text "<number> <name>", with
  // " (offline?)" for a device that is not present.
  static void deviceEntryText(int32_t number, const char* name, bool present, char* key,
                              char* shown, size_t size);

  // Translation: a language file "<folder>/<language>.qll" (or a built-in
  // block of that name) fills the table, then every text is re-translated.
  void loadTranslation(const char* folder, const char* language);
  void parseTranslationLines(const char* text);
  void exportTranslations(const char* folder, const char* secondFolder);
  void applyTranslations();

  // Rebuilds the device choices' lists from the sound cards (in the
  // sound-card list's order) and points the device choices at them; the
  // main instance's linked-output choice follows its linked input.
  void buildDeviceLists(const SoundCardEntry* cards, int32_t count,
                        const DeviceListOptions& options);
  // The MPX-over-IP destinations' interface list: "Automatic" (0, the
  // system's routing), then each interface once, by name (the name is what
  // the transport binds to).
  void fillTesselInterfaces(const NetworkInterfaceEntry* interfaces, int32_t count);
  // Loads the translation a language choice asked for during a pass, once
  // the pass is over (params/lists/model_lists.h builds the language list).
  void requestTranslation(const char* language);

  // Rewrites the shown texts of the output-routing options; when one
  // changed, the two routing choices are told their options changed.
  void buildOutputRoutingNames(const std::vector<std::string>& names);

  // The per-view reply buffer of a view.
  char* viewTextBuffer(int32_t view) { return viewText[view]; }

  // Settings file texts: backslash and LF escaped so a value keeps one
  // line; unescapeText reverses it for any bytes.
  static void escapeText(std::string& text);
  static void unescapeText(std::string& text);

  InstanceSession* session;
  // Serialises the loads and saves of settings files and presets (taken
  // with a 10 s timed lock); `settingsLoading` is set while a load runs and
  // tells the pass flags, and a load waits a moment for a running enable
  // pass (`enablePassBusy`).
  std::recursive_timed_mutex settingsMutex;
  std::atomic<bool> settingsLoading{false};
  std::atomic<bool> enablePassBusy{false};
  PassFlags* passFlags = nullptr;
  // Set by loads: the text held no legacy loudness keys, the AGC section
  // was loaded, and where the last load came from (1 file, 2 built-in).
  bool legacyLoudnessFree = false;
  bool agcLoaded = false;
  int32_t lastLoadSource = 0;
  // Also set by loads of older texts, for the processing side: the advanced
  // RDS choice, the bass protection's smooth slope, and whether the text
  // predates the current behaviour of the legacy switches.
  bool advancedRds = false;
  uint8_t smoothSlope = 0;
  uint8_t legacyBehaviour = 0;
  uint32_t viewVisibilityMask[kViewCount];
  uint32_t viewEditMask[kViewCount];
  uint8_t loggedIn[kViewCount];
  // Set when a schedule row was edited since its owner last looked.
  bool scheduleModified = false;
  TranslationTable translations;
  char otherSettingsText[48];
  int32_t wholeFileCount = 0;
  bool recheckIsPending = false;
  // The legacy-clipper warning: applying a settings file ORs in a request
  // to apply it again; the passes clear the request when they do, and keep
  // the warning state they applied last.
  uint8_t legacyClipperWarningPending = 0;
  uint8_t legacyClipperWarningShown = 0;
  // The GPS time reader's status as the MPX-over-IP encoder's GPS page
  // shows it: the lock and NMEA-data flags, the last NMEA data, the offset
  // still to compensate and the average samples between NMEA sentences.
  // The display refresh fills them; the value passes exchange them with
  // the page's status items.
  static constexpr int32_t kGpsTextCapacity = 64;
  uint8_t gpsLock = 0;
  uint8_t gpsNmeaData = 0;
  char gpsNmeaText[kGpsTextCapacity + 1] = {};
  char gpsOffsetText[kGpsTextCapacity + 1] = {};
  char gpsSamplesText[kGpsTextCapacity + 1] = {};
  ModelPasses passes;
  ModelUpdateHooks hooks;
  // The band-split blocks, by block number, and what each band answer
  // does (both set from the registrations by `bindBandSplits`, presets/band_defaults.h).
  std::vector<BandSplitBlock> bandSplits;
  BandAnswer bandAnswers[2 * kBandSplitBlocks];
  // Built-in language blocks: (file name "<language>.qll", lines).
  std::vector<std::pair<std::string, const char*>> builtinLanguages;
  std::recursive_mutex passMutex;

  // Option lists filled at run time.
  RuntimeChoiceList soundCards{1024, 40};
  RuntimeChoiceList inputDevices{262, 256};
  RuntimeChoiceList outputDevices{257, 256};
  RuntimeChoiceList monitoringOutputs{257, 256};
  RuntimeChoiceList networkInterfaces{64, 48};
  RuntimeChoiceList aes67Streams{2048, 40};  // discovered streams, by number
  // The CPU page's lists (params/lists/cpu_lists.h).
  RuntimeChoiceList cpuCores{34, 24};
  RuntimeChoiceList coreCounts{33, 16};
  RuntimeChoiceList cpuPresets{16, 32};
  // The I/O records (bit = record index) whose channel choices were offered
  // other channels by a device thread; the next pass marks those choices,
  // under the pass lock the device threads cannot take.
  std::atomic<uint32_t> channelChoicesPending{0};
  RuntimeChoiceList outputRouting{9, 192};
  RuntimeChoiceList languages{64, 64};
  RuntimeChoiceList tesselInterfaces{65, 48};
  RuntimeChoiceList resetScopes{128, 205};

 private:
  std::vector<Parameter*> order;
  // The warnings and questions, in registration order (each value copy
  // syncs their remembered answers).
  std::vector<PWarningBase*> notices;
  std::unique_ptr<int32_t[]> regIndex;
  std::unique_ptr<Parameter*[]> byId;
  std::vector<std::pair<int32_t, IndexRange>> scopes;
  char viewText[kViewCount][kViewTextSize];
  bool dehummerNotePosted = false;
  bool translationRequested = false;
  std::string requestedLanguage;
  void loadRequestedTranslation();
  std::string lastSearchText[kViewCount];

  void postDeviceNotes(InstanceSession* owner);
  // Hands changed "Find setting" texts of the views to the session.
  void copySearchTexts();
};

// The "Other settings" text of a translation without its own, and the
// pattern a translation file writes for it.
inline constexpr char kOtherSettingsPattern[] = "Other '%s' settings";

// Timed lock of the model's pass mutex: false after 1 s without it.
bool lockPasses(Model& model);

// Runs `body` under the model's pass lock; a lock that times out skips it.
template <typename Body>
void underPassLock(Model& model, Body&& body) {
  if (!lockPasses(model)) return;
  body();
  model.passMutex.unlock();
}

}  // namespace quillon
