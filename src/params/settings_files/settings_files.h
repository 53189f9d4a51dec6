#pragma once

#include <cstdint>
#include <string>

#include "params/model/model.h"
#include "settings/settings_text.h"

namespace quillon {

class InstanceSession;
class Parameter;
class PresetStore;
struct TextPair;
struct PresetEntry;

// The section of a settings text that describes the preset it holds.
inline constexpr const char* kPresetInfo = "Preset info";

// Where a settings text comes from. Guarded items (accounts, web access,
// paths, commands, stream secrets) are taken only from the instance's own
// settings file; a preset, an import, an upload, the watched file or the
// schedule keeps the values in force.
enum class SettingsSource : uint8_t { Preset, OwnFile };

// The registration range a save scope covers (the recorded areas, a page's
// items, or the whole list for an id that is neither).
IndexRange settingsScopeRange(Model& model, int32_t scope);

// The file name of a section or entry pair: the second text when set.
const char* pairFileText(const TextPair* pair);

// The settings text of a save scope: "[Preset info]" from the store's
// current record, "Recent presets" for the whole settings file, the saved
// items of the range (in selection mode only the ticked pages of `view`),
// the learned noise profile where the scope allows. Guarded items are
// written only into the whole settings file.
void buildSettingsText(Model& model, std::string& out, int32_t scope, bool skipExcluded,
                       int32_t view, bool noRecentPresets);

// Sets every item of the scope found in the map (older texts converted),
// records the active and recent presets, then refreshes the processing
// settings and the views.
int applySettings(Model& model, bool builtIn, SettingsMap& map, int32_t scope, bool flag,
                  const char* path, int32_t view, SettingsSource source = SettingsSource::Preset);

// Loads a file (or its ".bak" when the file does not exist) or a built-in
// preset under the settings mutex and the crash guard "LoadQls". False when
// nothing could be read, the text holds no setting, the mutex was not had
// within 10 s, or applying crashed. A file that cannot be read (over
// kSettingsFileLimit too) or that holds damaged lines is reported (log line
// and message); for the instance's own settings file (`OwnFile`) the
// session records it: unreadable, the file is not written in this run;
// damaged, its bytes are copied beside it before the first save.
bool loadSettings(Model& model, bool builtIn, const char* path, int32_t scope, bool flag,
                  int32_t view, SettingsSource source = SettingsSource::Preset);

// Loads a preset for a view as the preset browser, the web client and the
// preset record do: the pages ticked in the view's load selection, only
// what the preset holds (the station's identity and the first start's
// choices stay); afterwards the band states of the two main multiband
// stages are cleared. False as loadSettings.
bool loadPresetSettings(Model& model, bool builtIn, const char* path, int32_t view);

// Writes a scope to `path` with the safe save (0600 for the whole settings
// file, 0640 for presets). False when the settings mutex was not had within
// 10 s (the auto-save then stays pending) or the write failed (reported
// with the path, the step and the reason; the auto-save stays pending; the
// next success withdraws the message). The instance's own file is skipped
// when it could not be read at start or another running program holds its
// lock, and a damaged one is copied to
// "<path>.damaged-YYYY-MM-DD_HH-MM-SS" first (a failed copy refuses the
// save).
bool saveSettingsFile(Model& model, const char* path, int32_t scope, bool skipExcluded,
                      bool noRescan, int32_t view);

// Reports a save: a failure (log line and message with the path, the step
// and the reason) under `code`, a success withdraws that code's message.
void reportSave(InstanceSession* session, const char* path, bool written,
                const SaveFailure& failure, int32_t code);
// The safe save of a text with its report (presets, imports, exports).
bool writeSettingsText(InstanceSession* session, const char* path, std::string_view text,
                       mode_t mode);
// At stop: how many saves of the own settings file this run skipped
// because it could not be read at start or was another program's.
void reportSkippedSaves(InstanceSession& session);
// A settings-file report: a line on standard error and, with a session, an
// entry of the message list under `code`.
void reportSettingsFile(InstanceSession* session, const std::string& text, int32_t code);

// Reads only the "[Preset info]" of an entry's text into the entry.
bool loadPresetInfo(Model* model, bool builtIn, PresetEntry& entry, PresetStore* store);

// A preset copied to `target`, cut to the pages of a category (or of the
// ticked pages of `view` for the selected-pages scope); guarded keys are
// left out.
bool exportPreset(Model& model, PresetEntry& entry, int32_t category, const char* target,
                  int32_t view);
// Rewrites Name, Author and Description of a preset file; an unchanged
// file is not written.
bool updatePresetFileInfo(PresetEntry& entry, PresetStore& store);
// Moves a user preset to its ".bak" name and rescans; true when it is no
// longer listed.
bool deletePresetFile(Model& model, PresetEntry& entry);

// The store of the model's session (null before start-up).
PresetStore* presetStoreOf(Model& model);
// The built-in presets the program carries (set once by the program).
extern const BuiltInPresets* programBuiltInPresets;

}  // namespace quillon
