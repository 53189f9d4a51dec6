#include "gui/widgets/presets/preset_dialog.h"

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

int32_t PresetDialog::currentIndex() {
  browser_.rebuildRows();
  const PresetListRow* row = browser_.row(stored_);
  return row == nullptr ? -1 : row->index;
}

void PresetDialog::failed(const char* text) {
  if (rescan) rescan();
  browser_.rebuildRows();
  message_ = text;
  // Show what the store holds now, not the texts that did not reach it.
  if (mode_ == kEntry) {
    std::string keep = message_;
    if (!selectEntry(stored_, category_)) close();
    message_ = keep;
  }
}

bool PresetDialog::load() {
  if (mode_ != kEntry || !browser_.store().load) return false;
  // Loading is what an import asked for: no warning when the dialog closes.
  browser_.importPending = false;
  int32_t index = currentIndex();
  if (index < 0) {
    failed("The preset is no longer in the preset folder.");
    return false;
  }
  if (!browser_.store().load(kView, index)) {
    failed("The preset could not be loaded.");
    return false;
  }
  browser_.rebuildRows();
  close();
  return true;
}

bool PresetDialog::save() {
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
    if (!store.saveNew ||
        !store.saveNew(kView, name.c_str(), author.c_str(), description.c_str())) {
      failed("The preset could not be saved.");
      return false;
    }
    browser_.rebuildRows();
    close();
    return true;
  }
  if (mode_ != kEntry || builtIn_ || !store.editInfo) return false;
  int32_t index = currentIndex();
  if (index < 0) {
    failed("The preset is no longer in the preset folder.");
    return false;
  }
  if (!store.editInfo(index, name.c_str(), author.c_str(), description.c_str())) {
    failed("The preset information could not be saved.");
    return false;
  }
  browser_.rebuildRows();
  selectEntry(stored_, category_);
  return true;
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
  if (!yes) return false;
  int32_t index = currentIndex();
  if (index < 0 || !browser_.store().remove || !browser_.store().remove(kView, index)) {
    failed("The preset could not be deleted.");
    return false;
  }
  browser_.rebuildRows();
  close();
  return true;
}

}  // namespace quillon
