#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "gui/widgets/presets/preset_rows.h"

namespace quillon {

class PresetJobs;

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
  // A new preset: saves the ticked pages under the typed texts (then runs
  // `saved`). A user preset: writes its typed texts into the file. A
  // failure rescans the store, shows the store's entry again and keeps the
  // dialog open with a message.
  bool save(std::function<void()> saved = {});
  // Asks the question; nothing is deleted until confirmDelete(true).
  bool requestDelete();
  bool confirmDelete(bool yes);

  // Called after every failed action, before the store is read again (the
  // owner may rescan the folder here); where the action ran.
  std::function<void()> rescan;

  // Where the loads, saves and deletes run. They wait for the settings
  // lock, which an auto-save holds through its file writes and the preset
  // folder's rescan, and the window's thread never waits for it: with
  // jobs, an action answers true once handed over (false when refused),
  // and its outcome shows when a frame takes it (takeFinished). Without,
  // it runs at once and answers its outcome. A load, save as new or delete
  // asked while another action waits is refused; edits of the texts queue.
  PresetJobs* jobs = nullptr;
  // Shows the outcomes of the finished actions; true when there was one.
  bool takeFinished();
  bool busy() const { return !pending_.empty(); }

  Mode mode() const { return mode_; }
  bool editable() const { return mode_ == kNewPreset || (mode_ == kEntry && !builtIn_); }
  bool deletePending() const { return deletePending_; }
  const std::string& stored() const { return stored_; }
  const std::string& name() const { return name_; }
  const std::string& author() const { return author_; }
  const std::string& description() const { return description_; }
  const std::string& message() const { return message_; }

 private:
  enum Action : int32_t { kLoadAction, kSaveNewAction, kEditAction, kDeleteAction };
  // An action handed over: what it acted on, what to do after it.
  struct Pending {
    Action action;
    Mode mode;
    std::string stored, name;
    std::function<void()> saved;
  };
  // Runs `work` (an Outcome) through the jobs, or at once without them.
  bool run(Pending pending, std::function<int32_t()> work);
  // The outcome on the window's thread: the dialog follows it when it
  // still shows what the action acted on.
  bool finish(const Pending& pending, int32_t outcome);
  // After a rebuild: a shown entry takes the store's texts, a hidden or
  // vanished one closes the dialog.
  void followRow();

  PresetBrowser& browser_;
  Mode mode_ = kHidden;
  int32_t category_ = 0;
  bool builtIn_ = false;
  bool deletePending_ = false;
  std::string stored_, name_, author_, description_, message_;
  std::deque<Pending> pending_;
};

}  // namespace quillon
