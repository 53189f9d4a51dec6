#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "params/model/ids.h"
#include "params/model/own_settings_file.h"
#include "params/model/preset_hand_over.h"
#include "runtime/threads.h"
#include "settings/settings_file_lock.h"

namespace quillon {

class Model;
class Parameter;
class CommonBase;
class PresetStore;
class PageSelectionTree;
class PresetScheduler;
class QL_Thread;
class UserAccess;
class WarningButton;
class TextParameter;

// Quiet period after the last change before the settings are saved.
constexpr int32_t kAutoSaveQuietMs = 60000;
// Normal policy at nice 10.
constexpr int32_t kAutoSavePriority = static_cast<int32_t>(0x8000001Eu);

// The hub of one processing instance: the processing object, the model, the
// change and live-display lists with their locks, the "Model AutoSave"
// thread and the per-view search texts.
//
// Locks: `changeListMutex` guards `changeList`, `liveDisplayMutex` guards
// `liveDisplays`; both are taken with a 1 s timed lock that gives up
// silently. The flags below are single bytes written by setters on any
// thread and read by the model update and the auto-save thread.
class InstanceSession {
 public:
  InstanceSession();
  ~InstanceSession();
  InstanceSession(const InstanceSession&) = delete;
  InstanceSession& operator=(const InstanceSession&) = delete;

  Model* getModel() const { return model; }
  CommonBase* getProcessing() const { return processing; }

  // Drops or keeps a pending auto-save and restarts the quiet period.
  void postCommand(bool pending);
  // Marks a user change: modified, auto-save pending, quiet period restarted.
  void markModifiedByUser();
  // Sets bytes `view` and `view + 1` of every registered per-view array.
  void markViewObjectsChanged(int32_t view);
  // Empties the session (frees nothing).
  void reset();
  // Program-exit teardown: an instance still running is stopped first
  // (`stopInstance`: a pending save is written while the model exists),
  // then the GUI state is released and the auto-save thread ends.
  void destroy();
  // Releases the GUI state object through the GUI's own release.
  void clearState();
  // The object a text parameter is part of (the whole text parameter, not
  // its parameter part); null when no text parameter has that id.
  TextParameter* getParamOwner(int32_t id) const;
  // Sets the search text of a view from UTF-8 (lower-cased) and refreshes
  // the search hits of the model's parameters for that view: a longer text
  // containing the old one tests only the current matches, a shorter one
  // contained in it only the rest; view 11 stands for views 0..10.
  void setSearchText(int32_t view, const char* utf8);
  const std::u32string& searchText(int32_t view) const { return viewTexts[view]; }
  std::u32string& searchScratch(int32_t view) { return viewTexts[kViewCount + view]; }
  // Sets the text of pop-up parameter `id` and shows it in every view.
  void showPopup(int32_t id, const char* text);
  // Posts a message into the instance's error list (parameter 21086).
  void addErrorMessage(const char* text, int32_t code);
  // Dismisses the message posted under `code` (not 0), if one is shown.
  void withdrawErrorMessage(int32_t code);
  // Recomputes the status bytes from the FM settings in force; the model's
  // update compares its warnings against the previous bytes first.
  void updateStatusFlags();
  // True when the processing instance's override flag is set.
  bool overrideActive() const { return overrideFlag != nullptr && *overrideFlag != 0; }

  // The auto-save thread. `wait` waits at most the given milliseconds for a
  // post of the semaphore and answers whether one came (the default waits on
  // `autoSaveSemaphore`; tests inject their own clock); `save` writes the
  // whole settings file.
  using AutoSaveWait = std::function<bool(int32_t ms)>;
  void startAutoSave(std::function<void()> save, AutoSaveWait wait = nullptr);
  void stopAutoSave();
  // One round of the auto-save thread: waits the quiet period; a post
  // restarts it, a quiet period that passes saves when a save is pending.
  // Returns false when the thread is asked to stop.
  bool autoSaveRound(const AutoSaveWait& wait, const std::function<void()>& save);

  int32_t instanceNumber = 0;
  bool singleInstance = true;
  std::atomic<bool> modified{false};
  // The views' log-ins and the accounts in force (made with the model).
  UserAccess* userAccess = nullptr;
  const void* statusSource = nullptr;
  bool preEmphasisActive = false;
  bool bs412Active = false;
  bool statusByte14 = false;
  bool polarStereoActive = false;
  bool statusByte16 = false;
  bool statusByte17 = false;
  QL_Thread* workerThread = nullptr;
  // The GUI's per-instance state and the GUI's release of it.
  void* guiState = nullptr;
  void (*releaseGuiState)(void*) = nullptr;
  // Ends the running instance (set by the instance start).
  std::function<void(InstanceSession&)> stopInstance;

  PresetStore* presetStore = nullptr;
  Parameter* presetBrowser = nullptr;
  // The window's preset browser once opened: an import hands it the new
  // preset for its dialog.
  PresetHandOver currentBrowser;
  PageSelectionTree* pageSelection = nullptr;
  // The "GUI Scheduler thread" (weekly presets, watched file), owned.
  PresetScheduler* scheduler = nullptr;
  CommonBase* processing = nullptr;
  Model* model = nullptr;
  void** runtimeHolder = nullptr;
  bool started = false;
  std::atomic<uint32_t> boundCount{0};
  std::vector<Parameter*> changeList;
  std::vector<Parameter*> liveDisplays;
  std::vector<uint8_t*> viewObjects;  // per-view change arrays (>= 12 bytes)
  std::mutex changeListMutex;
  std::mutex liveDisplayMutex;
  sem_t autoSaveSemaphore;
  std::atomic<bool> autoSavePending{false};
  // What loading the instance's own settings file found (under the
  // model's settings mutex).
  OwnSettingsFileState ownSettingsFile;
  // The lock on the own settings file while this run holds it (taken at
  // start, let go at stop).
  SettingsFileLock settingsLock;
  // Search texts of views 0..11, then one scratch text per view.
  std::u32string viewTexts[2 * kViewCount];
  // Parameters tested again by the searches so far (a measure of how
  // incremental they are).
  uint64_t searchRetests = 0;
  void* mainWindow = nullptr;
  // Requests of the button actions that the window takes over: show the
  // About box, reopen the window at its stored size (the window clears
  // them when it acts), and the close the user confirmed (the program is
  // already stopping then).
  std::atomic<bool> showAboutRequested{false};
  std::atomic<bool> reopenWindowRequested{false};
  std::atomic<bool> closeRequested{false};

  // Display delays in seconds: [0] for view 11, [1] for every other view.
  float displayDelay[2] = {0.0f, 0.0f};
  std::vector<Parameter*> slowWaveDisplays;
  std::vector<Parameter*> popupList;
  std::vector<Parameter*> miniList;
  std::vector<WarningButton*> buttonList;
  // The processing instance's override flag and its action mutex (set
  // with the processing object).
  const uint8_t* overrideFlag = nullptr;
  std::mutex* actionMutex = nullptr;

 private:
  // Runs at nice 10 on the small stack; a stop wakes its wait.
  QL_Thread autoSaveThread{"Model AutoSave", nullptr, {false, true, false, 0}};
};

// Turns the base settings path (a 256-byte buffer) into the settings path
// of instance `number`: 0 keeps the base, n > 0 uses
// "<base>.instances/instance_<n+1>.rc" and creates that folder.
void instanceFolderPath(char* path, int32_t number);

// Id of the error-list parameter.
constexpr int32_t kErrorListId = 21086;

// Timed lock of the session's list mutexes: false after 1 s without it.
bool lockListMutex(std::mutex& mutex);

}  // namespace quillon
