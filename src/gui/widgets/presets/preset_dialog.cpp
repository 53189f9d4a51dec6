#include "gui/widgets/presets/preset_dialog.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "gui/widgets/presets/preset_file_jobs.h"

namespace quillon {

namespace {
constexpr int32_t kView = 0;
}

PresetDialog::PresetDialog(PresetBrowser& browser) : browser_(browser) {
  browser_.rowsRebuilt = [this] { followRow(); };
}

PresetDialog::~PresetDialog() { browser_.rowsRebuilt = nullptr; }

void PresetDialog::followRow() {
  if (mode_ != kEntry) return;
  const PresetListRow* row = browser_.row(stored_);
  if (row == nullptr || row->hidden) {
    close();
    return;
  }
  std::string keep = message_;
  bool pending = deletePending_;
  selectEntry(stored_, category_);
  message_ = keep;
  deletePending_ = pending;
}

bool PresetDialog::selectEntry(const std::string& stored, int32_t category) {
  const PresetListRow* row = browser_.row(stored);
  if (row == nullptr || row->index < 0) return false;
  mode_ = kEntry;
  category_ = category;
  stored_ = stored;
  builtIn_ = row->builtIn;
  name_ = row->name;
  author_ = row->author;
  description_ = row->description;
  deletePending_ = false;
  message_.clear();
  browser_.tellSelection(stored.c_str());
  return true;
}

void PresetDialog::openNew() {
  mode_ = kNewPreset;
  stored_.clear();
  builtIn_ = false;
  name_ = "New preset";
  author_.clear();
  description_.clear();
  deletePending_ = false;
  message_.clear();
  // The current settings' pseudo entry: an export is named as a new preset.
  browser_.tellSelection("");
}

void PresetDialog::close() {
  const bool wasOpen = mode_ != kHidden;
  mode_ = kHidden;
  deletePending_ = false;
  // An imported preset left without a load: the user is told it is not in
  // use yet, once.
  if (wasOpen && browser_.importPending) {
    browser_.importPending = false;
    if (browser_.notLoaded) browser_.notLoaded();
  }
}

void PresetDialog::setName(const std::string& typed) {
  if (editable()) name_ = cleanPresetText(typed, kPresetFieldBytes, false);
}

void PresetDialog::setAuthor(const std::string& typed) {
  if (editable()) author_ = cleanPresetText(typed, kPresetFieldBytes, false);
}

void PresetDialog::setDescription(const std::string& typed) {
  if (editable()) description_ = cleanPresetText(typed, kPresetDescriptionBytes, true);
}

namespace {

enum Outcome : int32_t { kDone = 0, kGone = 1, kFailed = 2 };

// The place of a stored preset in the store's list now, -1 when it is gone.
int32_t storeIndex(PresetStoreAccess& store, const std::string& stored) {
  if (!store.count || !store.storedText) return -1;
  std::unique_lock<std::mutex> lock;
  if (store.mutex != nullptr) lock = std::unique_lock<std::mutex>(*store.mutex);
  const int32_t n = store.count();
  for (int32_t i = 0; i < n; ++i)
    if (stored == store.storedText(i)) return i;
  return -1;
}

// A command on the preset's current place: gone when it has none, failed
// (the store rescanned) when the command says so.
int32_t onStored(PresetStoreAccess& store, const std::string& stored,
                 const std::function<void()>& rescan,
                 const std::function<bool(int32_t index)>& command) {
  const int32_t index = storeIndex(store, stored);
  const int32_t outcome = index < 0 ? kGone : command(index) ? kDone : kFailed;
  if (outcome != kDone && rescan) rescan();
  return outcome;
}

}  // namespace

bool PresetDialog::run(Pending pending, std::function<int32_t()> work) {
  if (jobs == nullptr) return finish(pending, work());
  pending_.push_back(std::move(pending));
  jobs->post(std::move(work));
  return true;
}

bool PresetDialog::takeFinished() {
  if (jobs == nullptr) return false;
  bool any = false;
  while (!pending_.empty()) {
    std::optional<int32_t> outcome = jobs->take();
    if (!outcome) break;
    Pending done = std::move(pending_.front());
    pending_.pop_front();
    finish(done, *outcome);
    any = true;
  }
  return any;
}

bool PresetDialog::finish(const Pending& pending, int32_t outcome) {
  // The user may have moved on meanwhile (another preset, the dialog
  // closed): the dialog then shows nothing of this action.
  const bool same = mode_ == pending.mode && (mode_ != kEntry || stored_ == pending.stored);
  if (pending.action == kLoadAction) browser_.loadSelectionInUse = false;
  browser_.rebuildRows();
  if (outcome == kDone) {
    if (pending.action == kEditAction) {
      if (same && mode_ == kEntry) selectEntry(stored_, category_);
    } else if (same) {
      close();
    }
    if (pending.saved) pending.saved();
    return true;
  }
  const char* text = "The preset could not be saved.";
  switch (pending.action) {
    case kLoadAction:
      std::fprintf(stderr, "Failed to load preset %s\n", pending.name.c_str());
      text = outcome == kGone ? "The preset is no longer in the preset folder."
                              : "The preset could not be loaded.";
      break;
    case kEditAction:
      text = outcome == kGone ? "The preset is no longer in the preset folder."
                              : "The preset information could not be saved.";
      break;
    case kDeleteAction:
      std::fprintf(stderr, "Failed to delete preset %s\n", pending.name.c_str());
      text = "The preset could not be deleted.";
      break;
    case kSaveNewAction:
      break;
  }
  if (!same) return false;
  message_ = text;
  // Show what the store holds now, not the texts that did not reach it.
  if (mode_ == kEntry) {
    std::string keep = message_;
    if (!selectEntry(stored_, category_)) close();
    message_ = keep;
  }
  return false;
}

bool PresetDialog::load() {
  if (mode_ != kEntry || !browser_.store().load || busy()) return false;
  // Loading is what an import asked for: no warning when the dialog closes.
  browser_.importPending = false;
  // The load takes the pages ticked in view 0's load selection.
  browser_.loadSelectionInUse = true;
  PresetStoreAccess& store = browser_.store();
  return run({kLoadAction, mode_, stored_, name_, {}}, [&store, stored = stored_, rescan = rescan] {
    return onStored(store, stored, rescan,
                    [&store](int32_t index) { return store.load(kView, index); });
  });
}

bool PresetDialog::save(std::function<void()> saved) {
  PresetStoreAccess& store = browser_.store();
  // Texts pass the field rules once more: a caller may have set them
  // before the dialog was editable.
  std::string name = cleanPresetText(name_, kPresetFieldBytes, false);
  std::string author = cleanPresetText(author_, kPresetFieldBytes, false);
  std::string description = cleanPresetText(description_, kPresetDescriptionBytes, true);
  if (mode_ == kNewPreset || mode_ == kEntry) {
    if (name.empty()) {
      // A preset is found by its Name: none typed, nothing stored.
      message_ = "A preset needs a name.";
      return false;
    }
  }
  if (mode_ == kNewPreset) {
    if (!store.saveNew || busy()) return false;
    return run({kSaveNewAction, mode_, stored_, name, std::move(saved)},
               [&store, name, author, description, rescan = rescan] {
                 if (store.saveNew(kView, name.c_str(), author.c_str(), description.c_str()))
                   return int32_t{kDone};
                 if (rescan) rescan();
                 return int32_t{kFailed};
               });
  }
  if (mode_ != kEntry || builtIn_ || !store.editInfo) return false;
  return run({kEditAction, mode_, stored_, name, {}},
             [&store, stored = stored_, name, author, description, rescan = rescan] {
               return onStored(store, stored, rescan, [&](int32_t index) {
                 return store.editInfo(index, name.c_str(), author.c_str(), description.c_str());
               });
             });
}

bool PresetDialog::requestDelete() {
  if (mode_ != kEntry || builtIn_) return false;
  deletePending_ = true;
  message_ = "Delete the preset \"" + name_ + "\"?";
  return true;
}

bool PresetDialog::confirmDelete(bool yes) {
  if (!deletePending_) return false;
  deletePending_ = false;
  message_.clear();
  if (!yes || busy()) return false;
  PresetStoreAccess& store = browser_.store();
  if (!store.remove) {
    message_ = "The preset could not be deleted.";
    return false;
  }
  return run({kDeleteAction, mode_, stored_, name_, {}},
             [&store, stored = stored_, rescan = rescan] {
               return onStored(store, stored, rescan,
                               [&store](int32_t index) { return store.remove(kView, index); });
             });
}

}  // namespace quillon
