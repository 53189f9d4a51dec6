/*
 * Starts and stops the settings files of one instance and loads or writes its own settings file.
 * At start the session gets its page tree, preset store, scheduler and auto-save callback; the
 * file's lock is claimed before the file is first read, so that a later save knows whether it may
 * replace it. Loads and saves end in loadSettings and saveSettingsFile with the whole-settings
 * scope. The stop keeps a fixed order: the threads end, the pending change is written, the lock is
 * released, and then the tree and the store are freed.
 */
#include "params/settings_files/session_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_schedule.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"

namespace quillon {

PresetStore* createPresetStore(CommonBase* processing, const BuiltInPresets* builtIns) {
  std::string folder = processing ? processing->presetFolder : std::string();
  if (!folder.empty()) mkdir(folder.c_str(), 0770);  // an existing folder is no fault
  return new PresetStore(folder, builtIns);
}

void startSettingsFiles(InstanceSession& session, PresetStore* store) {
  Model* model = session.getModel();
  // The tree belongs to the session until stopSettingsFiles deletes it; a second start keeps the
  // one that is there.
  if (model != nullptr && session.pageSelection == nullptr)
    session.pageSelection = new PageSelectionTree(*model);
  if (store != nullptr) {
    // Both links are set before the entries are read: messages about presets go through `owner`,
    // and presetStoreOf finds the store through the session.
    store->owner = &session;
    session.presetStore = store;
    // The preset browser shows and packs the same page tree.
    if (session.pageSelection != nullptr) store->access()->tree = &session.pageSelection->roots;
    store->addBuiltInEntries(model);
    store->rescan(nullptr);
  }
  session.updateStatusFlags();
  if (model != nullptr && session.scheduler == nullptr) {
    session.scheduler = new PresetScheduler(*model);
    session.scheduler->start();
  }
  CommonBase* processing = session.getProcessing();
  session.stopInstance = stopSettingsFiles;
  if (model != nullptr && processing != nullptr) {
    // The path is copied into the callback but the model is held by pointer, so the auto-save
    // thread has to end before the model goes; stopSettingsFiles ends it.
    std::string path = processing->settingsPath;
    session.startAutoSave([model, path] {
      saveSettingsFile(*model, path.c_str(), ID_SAVE_TOTALINI, false, true, -1);
    });
  }
}

bool savePendingSettings(InstanceSession& session) {
  CommonBase* processing = session.getProcessing();
  if (processing == nullptr || session.getModel() == nullptr || !session.autoSavePending.load())
    return true;
  flushOwnSettings(*processing, false);
  // A failed save sets the flag again, so the flag and not the save's result tells whether a
  // change is left.
  return !session.autoSavePending.load();
}

bool stopSettingsFiles(InstanceSession& session) {
  delete session.scheduler;  // stops its thread first
  session.scheduler = nullptr;
  // The auto-save thread ends before the last write, so that it cannot start another save while
  // the store is being freed.
  session.stopAutoSave();
  const bool saved = savePendingSettings(session);
  reportSkippedSaves(session);
  // Released after the last write: from here on another program may claim the file and save over
  // it.
  session.settingsLock.release();
  delete session.pageSelection;
  session.pageSelection = nullptr;
  delete session.presetStore;
  session.presetStore = nullptr;
  session.started = false;
  return saved;
}

void applyGuiOverride(Model& model, const std::string& text) {
  // A line ends at LF or CR, so files written with CR-only ends keep one
  // id per line.
  size_t start = 0;
  while (start < text.size()) {
    size_t lineEnd = text.find_first_of("\r\n", start);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(start, std::min(lineEnd - start, kSettingsLineLimit));
    start = lineEnd + 1;
    char* end = nullptr;
    errno = 0;
    long id = std::strtol(line.c_str(), &end, 10);
    // Refuses lines without a leading number, numbers that overflow and ids outside 0 to
    // INT32_MAX; the empty line between a CR and its LF ends here too.
    if (end == line.c_str() || errno != 0 || id < 0 || id > INT32_MAX) continue;
    Parameter* p = model.getParam(static_cast<int32_t>(id));
    if (p == nullptr) continue;
    // A line "1200 hide" gives (false, true), "1200 block" gives (true, false), and a bare "1200"
    // sets both back to true.
    p->setActiveBase(line.find("hide") == std::string::npos,
                     line.find("block") == std::string::npos);
  }
}

bool loadOwnSettingsFile(CommonBase& processing, const char* path, bool resetFirst,
                         bool applyOverride) {
  InstanceSession* session = processing.session;
  Model* model = session ? session->getModel() : nullptr;
  if (model == nullptr) return false;
  if (resetFirst) model->resetScope(ID_SAVE_TOTALINI, 1, 0, 0, -1);
  bool loaded =
      loadSettings(*model, false, path, ID_SAVE_TOTALINI, false, -1, SettingsSource::OwnFile);
  // The override is applied even when the load above failed; a missing override file is passed
  // over in silence.
  if (applyOverride) {
    std::string text, reason;
    int error = readSettingsBytes(kGuiOverrideFile, text, reason);
    if (error == 0) {
      applyGuiOverride(*model, text);
    } else if (error != ENOENT) {
      std::string message =
          std::string("GUI override file ") + kGuiOverrideFile + " not applied: " + reason;
      std::fprintf(stderr, "%s\n", message.c_str());
      session->addErrorMessage(message.c_str(), 0);
    }
    session->updateStatusFlags();
  }
  return loaded;
}

// Writes without looking at the pending flag; savePendingSettings tests it before coming here.
void flushOwnSettings(CommonBase& processing, bool skipExcluded) {
  InstanceSession* session = processing.session;
  Model* model = session ? session->getModel() : nullptr;
  if (model == nullptr) return;
  saveSettingsFile(*model, processing.settingsPath.c_str(), ID_SAVE_TOTALINI, skipExcluded, true,
                   -1);
}

void claimOwnSettingsFile(InstanceSession& session, const std::string& path) {
  OwnSettingsFileState& state = session.ownSettingsFile;
  // Cleared first, so that a second claim does not keep the holder found by an earlier one.
  state.inUseElsewhere = false;
  state.holder.clear();
  switch (session.settingsLock.take(path)) {
    case SettingsFileLock::Result::Held:
      break;
    case SettingsFileLock::Result::Elsewhere:
      state.inUseElsewhere = true;
      state.holder = session.settingsLock.holder();
      reportSettingsFile(
          &session,
          "Settings file " + path + " is in use by another running Quillon (" +
              (state.holder.empty()
                   ? std::string("its lock ") + session.settingsLock.lockPath() + " is held"
                   : state.holder) +
              "): this run reads it but saves nothing over it",
          0);
      return;
    case SettingsFileLock::Result::Failed:
      // A folder that takes no lock file takes no save either: the save
      // says why.
      std::fprintf(stderr, "Settings file %s not locked: %s\n", path.c_str(),
                   session.settingsLock.reason().c_str());
      return;
  }
  // Only the holder may take a ".NEW" for one of its own cut saves: another
  // program's may be a save under way.
  std::string removed;
  if (removeCutSaveLeftover(path, removed))
    reportSettingsFile(&session,
                       "Settings file " + path + ": removed " + removed +
                           ", left by a save that was cut off (the settings file is whole)",
                       0);
}

bool loadInstanceSettings(InstanceRuntime& runtime) {
  CommonBase* processing = runtime.common;
  InstanceSession* session = runtime.session;
  Model* model = runtime.model;
  if (processing == nullptr || session == nullptr || model == nullptr) return false;
  if (processing->session == nullptr) processing->session = session;
  claimOwnSettingsFile(*session, processing->settingsPath);
  bool loaded = processing->loadSettingsFile(processing->settingsPath.c_str(), false, true);
  if (loaded) return true;
  if (session->singleInstance) {
    // First start: a neutral audio preset, then the standard declipping.
    processing->settingsLoadFailed = 1;
    PresetStore* store = session->presetStore;
    const BuiltInPresets* table = store ? store->builtIns : programBuiltInPresets;
    if (table != nullptr) {
      // Takes the first name with the prefix; a table without one leaves the audio settings as
      // they are.
      for (int32_t i = 0; i < table->count; ++i) {
        if (std::strncmp(table->names[i], kFirstStartAudioPrefix,
                         std::strlen(kFirstStartAudioPrefix)) == 0) {
          loadSettings(*model, true, table->names[i], ID_SAVE_AUDIO, false, -1);
          break;
        }
      }
    }
    // Comes second because the audio scope covers the repair groups too: in the other order the
    // audio preset could overwrite these values.
    loadSettings(*model, true, kFirstStartRepairPreset, ID_SAVE_REPAIR, false, -1);
  }
  model->loadFromProcessing();
  // Still false after the first-start presets: the answer is about the settings file alone.
  return false;
}

void installSettingsFileHooks() {
  settingsFileHooks.load = loadOwnSettingsFile;
  settingsFileHooks.flush = flushOwnSettings;
}

}  // namespace quillon
