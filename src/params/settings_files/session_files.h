#pragma once

#include <cstdint>
#include <string>

namespace quillon {

class CommonBase;
class InstanceSession;
class Model;
class PresetStore;
struct InstanceRuntime;
struct BuiltInPresets;

// The GUI override file, read from the working folder at every load of the
// instance's settings file.
constexpr const char* kGuiOverrideFile = ".ql.gui_override";
// The built-in presets a first start (no settings file) loads.
constexpr const char* kFirstStartAudioPrefix = "00121_";
constexpr const char* kFirstStartRepairPreset = "R01300_-_Standard_declipping.qls";

// Instance start, before the model: the preset folder (0770) and its store.
PresetStore* createPresetStore(CommonBase* processing, const BuiltInPresets* builtIns);
// Instance start, after the model: the page-selection tree, the built-in
// entries, the first rescan, the status flags and the "Model AutoSave"
// thread (60 s after the last change it writes the whole settings file).
void startSettingsFiles(InstanceSession& session, PresetStore* store);
// Instance stop, before anything is freed: the auto-save thread ends, a
// pending save is written (and saves skipped for an unreadable settings
// file are reported), then the tree and the store are freed. False when a
// change is left that could not be written.
bool stopSettingsFiles(InstanceSession& session);
// Writes the whole settings file now when a change is pending. False when
// one is still pending after it (the save failed, or a change came during
// it); a save this run skips on purpose (the file unreadable at start, or
// another running program's) leaves nothing pending.
bool savePendingSettings(InstanceSession& session);

// The whole settings file of the instance: loads it (or its ".bak" when it
// does not exist) as the instance's own file, then applies the GUI override
// file when asked (one that cannot be read, over kSettingsFileLimit too, is
// reported).
bool loadOwnSettingsFile(CommonBase& processing, const char* path, bool resetFirst,
                         bool applyOverride);
// Writes the whole settings file now when a change is pending.
void flushOwnSettings(CommonBase& processing, bool skipExcluded);
// Applies a GUI override text: each line whose leading number is a
// registered id hides ("hide") or blocks ("block") that parameter.
void applyGuiOverride(Model& model, const std::string& text);

// Takes the lock of the instance's own settings file `path` before it is
// read: held elsewhere, this run saves nothing over it (said); held here,
// a ".NEW" left by a cut save of this file is removed (said).
void claimOwnSettingsFile(InstanceSession& session, const std::string& path);

// The instance start-up's settings step: the settings file with the
// override file; without one, on the main instance, the first-start
// presets. False when the settings file could not be loaded.
bool loadInstanceSettings(InstanceRuntime& runtime);

// Fills the processing object's settings-file hooks (load, flush).
void installSettingsFileHooks();

}  // namespace quillon
