#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillon {

class InstanceSession;

// Asks the user for a file: the suggested name (or folder) in, the chosen
// path out; nothing when cancelled.
using FileChooser = std::function<std::optional<std::string>(const std::string& suggested)>;

// The file dialogs' standard choosers (the desktop's own dialog program).
FileChooser presetExportChooser();
FileChooser presetImportChooser();

// What an import on the modal thread hands back to the window's thread:
// the stored path of the preset it added.
struct PendingImport {
  std::mutex mutex;
  std::string path;

  void put(std::string stored);
  std::string take();
};

// Copies a preset of the store (by its stored path) into a file the
// chooser names, without the keys no preset may carry out. False when
// cancelled, when the preset is gone or the write failed.
bool exportPresetToChosenFile(InstanceSession& session, const std::string& stored,
                              const FileChooser& choose);

// Imports the file the chooser names into the preset folder; the new
// preset's stored path goes to `pending`. False when cancelled or refused.
bool importChosenPresetFile(InstanceSession& session, const FileChooser& choose,
                            PendingImport& pending);

// Hands a file task to the window's modal thread, which runs one task at a
// time (its dialogs block it). A task comes back false and is dropped when
// another one still runs: the user is told to close that dialog first.
bool handToModalThread(std::function<void()> task);

}  // namespace quillon
