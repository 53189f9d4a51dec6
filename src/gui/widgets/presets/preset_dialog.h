#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gui/widgets/presets/preset_rows.h"

namespace quillon {

// The panel a preset row opens: the entry's Name, Author and Description
// (editable for a user preset), and its actions load, save, delete. A new
// preset is described in the same panel. Every store action goes through
// the browser's PresetStoreAccess for view 0.
class PresetDialog {
 public:
  enum Mode : int32_t { kHidden = 0, kEntry = 1, kNewPreset = 2 };

  explicit PresetDialog(PresetBrowser& browser);
  ~PresetDialog();
  PresetDialog(const PresetDialog&) = delete;
  PresetDialog& operator=(const PresetDialog&) = delete;

  // Shows the entry of a row (by its stored path); false when no listed
  // row has it.
  bool selectEntry(const std::string& stored, int32_t category);
  void openNew();
  // Closes the dialog; an open dialog on a pending import turns the import
  // into the browser's not-loaded warning.
  void close();

  // Typed texts, cut between characters; a line break reaches only the
  // Description.
  void setName(const std::string& typed);
  void setAuthor(const std::string& typed);
  void setDescription(const std::string& typed);

  // Loads the shown preset into view 0; closes on success.
  bool load();
  // A new preset: saves the ticked pages under the typed texts. A user
  // preset: writes its typed texts into the file. A failure rescans the
  // store, shows the store's entry again and keeps the dialog open with a
  // message.
  bool save();
  // Asks the question; nothing is deleted until confirmDelete(true).
  bool requestDelete();
  bool confirmDelete(bool yes);

  // Called after every failed action with the store re-read (the owner may
  // rescan the folder here).
  std::function<void()> rescan;

  Mode mode() const { return mode_; }
  bool editable() const { return mode_ == kNewPreset || (mode_ == kEntry && !builtIn_); }
  bool deletePending() const { return deletePending_; }
  const std::string& stored() const { return stored_; }
  const std::string& name() const { return name_; }
  const std::string& author() const { return author_; }
  const std::string& description() const { return description_; }
  const std::string& message() const { return message_; }

 private:
  // The current store index of the shown entry after a fresh look at the
  // store, -1 when it is gone.
  int32_t currentIndex();
  void failed(const char* text);
  // After a rebuild: a shown entry takes the store's texts, a hidden or
  // vanished one closes the dialog.
  void followRow();

  PresetBrowser& browser_;
  Mode mode_ = kHidden;
  int32_t category_ = 0;
  bool builtIn_ = false;
  bool deletePending_ = false;
  std::string stored_, name_, author_, description_, message_;
};

}  // namespace quillon
