#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillon {

class InstanceSession;
class Model;

// Asks the user for a file: the suggested name (or folder) in, the chosen
// path out; nothing when cancelled.
using FileChooser = std::function<std::optional<std::string>(const std::string& suggested)>;

// The export's standard chooser (the desktop's own dialog program).
FileChooser presetExportChooser();

// Copies a preset of the store (by its stored path) into a file the
// chooser names, without the keys no preset may carry out. False when
// cancelled, when the preset is gone or the write failed.
bool exportPresetToChosenFile(InstanceSession& session, const std::string& stored,
                              const FileChooser& choose);

// Gives the model's import button ("Import preset from file") its work on
// the window's modal thread: the desktop's open dialog, then the import,
// which hands the new preset to the session's preset browser. A button
// that has its work already keeps it.
void connectPresetImportButton(Model& model, InstanceSession& session);

// Hands a file task to the window's modal thread, which runs one task at a
// time (its dialogs block it). A task comes back false and is dropped when
// another one still runs: the user is told to close that dialog first.
bool handToModalThread(std::function<void()> task);

}  // namespace quillon
