#include "params/settings_files/preset_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/long_waits.h"
#include "params/model/model.h"
#include "params/objects/int_params.h"
#include "params/objects/text_params.h"
#include "params/objects/valued.h"
#include "params/presets/presets.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_sources.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// As long as a load or save waits for the settings lock.
constexpr int kSettingsWaitMs = 10000;

// The id and text parameters of the five slots.
constexpr int32_t kSlotIdParams[kPresetSlotCount] = {
    ID_PRESETBREVIK_ACTIVE_CONFIG_H, ID_PRESETBREVIK_ACTIVE_VOXIL_H,
    ID_PRESETBREVIK_ACTIVE_REPAIR_H, ID_PRESETBREVIK_ACTIVE_PROCESSING_H,
    ID_PRESETBREVIK_ACTIVE_TRANSMITTER_H};
constexpr int32_t kSlotTextParams[kPresetSlotCount] = {
    ID_PRESETBREVIK_ACTIVE_CONFIG, ID_PRESETBREVIK_ACTIVE_VOXIL, ID_PRESETBREVIK_ACTIVE_REPAIR,
    ID_PRESETBREVIK_ACTIVE_PROCESSING, ID_PRESETBREVIK_ACTIVE_TRANSMITTER};

std::string cut(std::string_view text, size_t capacity) {
  std::string s(text);
  cutUtf8(s, capacity);
  return s;
}

// Waits at most 10 s for the store's lock; a caller that did not get it
// goes on without it and must not release it. Polled (lockWithin) rather
// than a timed lock, which the thread checker cannot follow.
bool lockStore(std::recursive_timed_mutex& lock) { return lockWithin(lock, 10000); }

const char* liveValueTextOf(Model* model, int32_t id) {
  Parameter* p = model ? model->getParam(id) : nullptr;
  return p ? p->liveValueText() : "";
}

void setItemText(Model* model, int32_t id, const char* text) {
  auto* p = model ? dynamic_cast<TextParameter*>(model->getParam(id)) : nullptr;
  if (p == nullptr) return;
  std::string copy(text);
  p->setValue(copy.data());
}

}  // namespace

// ---- PresetEntry ----

void PresetEntry::init(uint8_t newTag, int32_t newIndex) {
  *this = PresetEntry();
  tag = newTag;
  index = newIndex;
  builtIn = newIndex != -1;
}

void PresetEntry::setPath(std::string_view text) {
  path = cut(text, kSettingsPathLimit);
  id = presetId(displayName());
}

const char* PresetEntry::displayName() const { return presetShownName(builtIn, path.c_str()); }

void PresetEntry::setDate(int64_t seconds) {
  date = seconds;
  dateTimeText.clear();
  dateText.clear();
  if (builtIn || seconds == 0) return;
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  dateTimeText = buffer;
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  dateText = buffer;
}

int32_t presetId(std::string_view shownName) {
  uint32_t h = 0;
  for (unsigned char c : shownName) h = c + 37u * h;
  return static_cast<int32_t>(h & 0xFFFFFFu);
}

// ---- PresetStore ----

PresetStore::PresetStore(std::string presetFolder, const BuiltInPresets* table) : builtIns(table) {
  folder = cut(presetFolder, kPresetFolderCapacity - 1);
  currentInfo.init(1, -1);
  newPreset.init(0, -1);
  fillAccess();
}

PresetStore::~PresetStore() = default;

void PresetStore::addBuiltInEntries(Model* model) {
  if (builtIns == nullptr) return;
  for (int32_t i = 0; i < builtIns->count; ++i) {
    auto entry = std::make_unique<PresetEntry>();
    entry->init(0, i);
    entry->setPath(builtIns->names[i]);
    if (loadPresetInfo(model, true, *entry, this)) all.push_back(std::move(entry));
  }
}

PresetEntry* PresetStore::rescan(const char* path) {
  bool locked = lockStore(lock);
  PresetEntry* result = nullptr;
  bool changed = false;
  std::vector<PresetEntry*> files;
  // Entries the folder shows again: they change with the list below.
  std::vector<PresetEntry*> returned;
  std::vector<PresetEntry*> builtInShown;
  for (auto& e : all) {
    e->present = e->builtIn;
    if (!e->builtIn) continue;
    builtInShown.push_back(e.get());
    if (path && !result && e->path == path) result = e.get();
  }
  // The folder's entries by path: a scan of a folder near its cap stays
  // linear, not a walk of every entry for every file.
  std::unordered_map<std::string_view, PresetEntry*> known;
  known.reserve(all.size());
  for (auto& e : all)
    if (!e->builtIn) known[e->path] = e.get();
  std::string scanFolder = folder + ".";
  if (DIR* dir = opendir(scanFolder.c_str())) {
    while (dirent* d = readdir(dir)) {
      size_t n = strnlen(d->d_name, kPresetFolderCapacity);
      if (n < 4 || std::strcmp(d->d_name + n - 4, ".qls") != 0) continue;
      std::string full = cut(folder + d->d_name, kSettingsPathLimit);
      auto k = known.find(full);
      PresetEntry* entry = k != known.end() ? k->second : nullptr;
      if (entry != nullptr) {
        entry->present = true;
        if (entry->deleted) {
          returned.push_back(entry);
          changed = true;
        }
      } else {
        auto fresh = std::make_unique<PresetEntry>();
        fresh->init(0, -1);
        fresh->setPath(full);
        Model* model = owner ? owner->getModel() : nullptr;
        loadPresetInfo(model, false, *fresh, this);
        entry = fresh.get();
        all.push_back(std::move(fresh));
        changed = true;
      }
      if (path && !result && entry->path == path) result = entry;
      files.push_back(entry);
    }
    closedir(dir);
  }
  // Newest first; files of one date in the order the folder lists them.
  std::stable_sort(files.begin(), files.end(),
                   [](const PresetEntry* a, const PresetEntry* b) { return a->date > b->date; });
  bool reordered = false;
  {
    // The list's readers (the window's browser, the web records) hold the
    // list lock, not the store's, which the folder's scan above holds for
    // as long as its reads take: the list changes under both, at once and
    // with no file touched meanwhile.
    std::lock_guard<std::mutex> listed(accessMutex_);
    for (PresetEntry* e : returned) {
      e->deleted = false;
      e->position = -1;
      e->setActivation(-1);
    }
    for (auto& e : all) {
      if (e->present || e->deleted) continue;
      e->deleted = true;
      e->position = -1;
      e->setActivation(-1);
      changed = true;
    }
    shown = files;
    shown.insert(shown.end(), builtInShown.begin(), builtInShown.end());
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i]->position != static_cast<int32_t>(i)) reordered = true;
      shown[i]->position = static_cast<int32_t>(i);
    }
  }
  // A clear of the recent presets asked while this scan held the lock.
  if (locked) clearRecentLocked();
  if (locked) lock.unlock();
  if (owner != nullptr && owner->started) {
    refreshActiveSlots();
    if (changed || reordered) markPresetMenuChanged(changed);
  }
  return result;
}

PresetEntry* PresetStore::findByPath(std::string_view path) {
  bool locked = lockStore(lock);
  PresetEntry* found = nullptr;
  for (PresetEntry* e : shown)
    if (e->path == path.substr(0, kSettingsPathLimit)) {
      found = e;
      break;
    }
  if (locked) lock.unlock();
  return found;
}

PresetEntry* PresetStore::findById(int32_t id) {
  bool locked = lockStore(lock);
  PresetEntry* found = nullptr;
  for (PresetEntry* e : shown)
    if (e->id == id) {
      found = e;
      break;
    }
  if (locked) lock.unlock();
  return found;
}

PresetEntry* PresetStore::findByDisplayName(std::string_view name) {
  bool locked = lockStore(lock);
  PresetEntry* found = nullptr;
  for (PresetEntry* e : shown)
    if (name == e->displayName()) {
      found = e;
      break;
    }
  if (locked) lock.unlock();
  return found;
}

void PresetStore::markActivated(PresetEntry* entry) {
  if (entry == nullptr) return;
  setActivation(*entry, ++activationCounter);
  markPresetMenuChanged(false);
}

void PresetStore::setActivation(PresetEntry& entry, int32_t n) {
  std::lock_guard<std::mutex> listed(accessMutex_);
  entry.setActivation(n);
}

PresetEntry* PresetStore::listedEntry(int32_t i) {
  std::lock_guard<std::mutex> listed(accessMutex_);
  return i >= 0 && i < static_cast<int32_t>(shown.size()) ? shown[i] : nullptr;
}

void PresetStore::markPresetMenuChanged(bool listDiffers) {
  Model* model = owner ? owner->getModel() : nullptr;
  Parameter* menu = model ? model->getParam(kPresetsId) : nullptr;
  if (menu == nullptr) return;
  if (auto* presets = dynamic_cast<PPresets*>(menu))
    presets->markRescanned(listDiffers);
  else
    menu->markValueChangedAll();
}

bool PresetStore::clearRecent(int32_t waitMs) {
  clearRecentAsked_.store(true, std::memory_order_release);
  // 0 ms: one try.
  if (!lockWithin(lock, waitMs)) return false;
  clearRecentLocked();
  lock.unlock();
  return true;
}

bool PresetStore::clearRecentIfPending() { return clearRecentPending() && clearRecent(0); }

void PresetStore::clearRecentLocked() {
  if (!clearRecentAsked_.exchange(false, std::memory_order_acq_rel)) return;
  // A browser listing the recently loaded presets is left with none of
  // them: its selection moves to the current settings' empty entry (an
  // export is then named as a new preset), and the browser follows with
  // the list's change below.
  {
    std::lock_guard<std::mutex> told(selectionMutex);
    if (browserShowsRecent) browserSelection.clear();
  }
  for (auto& entry : all) setActivation(*entry, -1);
  activationCounter = -1;
  markPresetMenuChanged(true);
  // The list lives in the settings file, which a start reads back: without
  // a save the cleared list came back with the next start.
  if (owner != nullptr) owner->markModifiedByUser();
}

void PresetStore::setActivePreset(PresetEntry* entry, int32_t slot) {
  if (slot < 0 || slot >= kPresetSlotCount) return;
  Model* model = owner ? owner->getModel() : nullptr;
  if (model == nullptr) return;
  // The slot's items are the model's: a save or rescan on the preset
  // dialog's worker writes them while the window's frames and the web
  // workers' passes read them, all under the pass lock (recursive: a load
  // that holds it already writes them here too). A pass stuck past its
  // second leaves the slot as it was rather than write beside it.
  if (!lockPasses(*model)) {
    std::fprintf(stderr, "The active preset of slot %d was not shown: the passes stayed busy\n",
                 static_cast<int>(slot));
    return;
  }
  const std::string shownName = entry ? entry->displayName() : "";
  const std::string name = entry ? entry->name : "";
  if (auto* idParam = dynamic_cast<PInt*>(model->getParam(kSlotIdParams[slot])))
    idParam->setWithWarning(-1, entry ? entry->id : 0);
  setItemText(model, kSlotTextParams[slot], shownName.c_str());
  if (slot == kProcessingSlot) setItemText(model, kPresetsId, name.c_str());
  model->passMutex.unlock();
}

void PresetStore::refreshActiveSlot(int32_t slot) {
  if (slot < 0 || slot >= kPresetSlotCount) return;
  Model* model = owner ? owner->getModel() : nullptr;
  if (model == nullptr) return;
  PresetEntry* entry = nullptr;
  // Read under the pass lock it is written under, let go before the
  // store's lock is waited for.
  std::string name;
  underPassLock(*model, [&] { name = liveValueTextOf(model, kSlotTextParams[slot]); });
  if (!name.empty()) entry = findByDisplayName(name);
  if (entry == nullptr) {
    Parameter* idParam = model->getParam(kSlotIdParams[slot]);
    int32_t id = idParam ? static_cast<int32_t>(idParam->valueAsFloat(0)) : 0;
    if (auto* p = dynamic_cast<PInt*>(idParam)) id = static_cast<int32_t>(p->getValue(5));
    if (id != 0) entry = findById(id);
  }
  setActivePreset(entry, slot);
}

void PresetStore::refreshActiveSlots() {
  for (int32_t slot = 0; slot < kPresetSlotCount; ++slot) refreshActiveSlot(slot);
}

void PresetStore::fillAccess() {
  access_.mutex = &accessMutex_;
  access_.count = [this] { return static_cast<int32_t>(shown.size()); };
  access_.builtIn = [this](int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(shown.size()) && shown[i]->builtIn;
  };
  access_.storedText = [this](int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(shown.size()) ? shown[i]->path.c_str() : "";
  };
  access_.entry = [this](int32_t i) {
    PresetEntryInfo info;
    if (i < 0 || i >= static_cast<int32_t>(shown.size())) return info;
    const PresetEntry& e = *shown[i];
    info.builtIn = e.builtIn;
    info.lastLoaded = e.activation;
    info.created = e.date;
    info.stored = e.path.c_str();
    info.name = e.name.c_str();
    info.author = e.author.c_str();
    info.description = e.description.c_str();
    return info;
  };
  access_.pages = [this](int32_t i) {
    std::vector<std::pair<int32_t, int32_t>> pages;
    if (i >= 0 && i < static_cast<int32_t>(shown.size())) pages = shown[i]->pages;
    return pages;
  };
  // The commands come without the list lock: they read their entry under
  // it, as a rescan may rewrite the list meanwhile. Entries stay as long as
  // the store, listed or not.
  access_.load = [this](int32_t view, int32_t i) {
    Model* model = owner ? owner->getModel() : nullptr;
    PresetEntry* e = listedEntry(i);
    if (model == nullptr || e == nullptr) return false;
    std::string path = e->path;
    return loadPresetSettings(*model, e->builtIn, path.c_str(), view);
  };
  // The window tells these as it shows a preset: under a lock of their
  // own, which nobody holds across a file, not the store's, which a
  // rescan holds through the folder's reads.
  access_.select = [this](const char* stored) {
    std::lock_guard<std::mutex> hold(selectionMutex);
    browserSelection = stored != nullptr ? stored : "";
  };
  access_.listMode = [this](bool recentlyLoaded) {
    std::lock_guard<std::mutex> hold(selectionMutex);
    browserShowsRecent = recentlyLoaded;
  };
  access_.saveNew = [this](int32_t view, const char* name, const char* author,
                           const char* description) {
    Model* model = owner ? owner->getModel() : nullptr;
    if (model == nullptr) return false;
    // The record is the save's: an auto-save or another save reads it under
    // the settings lock, a file dialog's suggestion under the store's.
    if (!lockWithinUnlessGivenUp(model->settingsMutex, kSettingsWaitMs)) return false;
    {
      std::lock_guard<std::recursive_timed_mutex> hold(lock);
      newPreset.name = cut(name, kPresetNameCapacity);
      newPreset.author = cut(author, kPresetNameCapacity);
      newPreset.description = cut(description, kPresetDescriptionCapacity);
    }
    const bool saved = saveSelectedPagesPreset(*owner, view);
    model->settingsMutex.unlock();
    return saved;
  };
  access_.editInfo = [this](int32_t i, const char* name, const char* author,
                            const char* description) {
    PresetEntry* e = listedEntry(i);
    if (e == nullptr || e->builtIn) return false;
    // The entry shows what its file holds: a write that fails takes the
    // new texts back. The list's readers copy the texts under the list
    // lock: they change under it.
    std::string oldName, oldAuthor, oldDescription;
    {
      std::lock_guard<std::mutex> listed(accessMutex_);
      oldName = e->name;
      oldAuthor = e->author;
      oldDescription = e->description;
      e->name = cut(name, kPresetNameCapacity);
      e->author = cut(author, kPresetNameCapacity);
      e->description = cut(description, kPresetDescriptionCapacity);
    }
    if (updatePresetFileInfo(*e, *this)) return true;
    std::lock_guard<std::mutex> listed(accessMutex_);
    e->name = std::move(oldName);
    e->author = std::move(oldAuthor);
    e->description = std::move(oldDescription);
    return false;
  };
  access_.remove = [this](int32_t, int32_t i) {
    Model* model = owner ? owner->getModel() : nullptr;
    PresetEntry* e = listedEntry(i);
    if (model == nullptr || e == nullptr) return false;
    return deletePresetFile(*model, *e);
  };
}

// ---- preset information ----

void readPresetInfo(Model* model, std::string_view path, const SettingsMap& map, PresetEntry& entry,
                    bool builtIn) {
  std::string fallback(path);
  if (!builtIn) {
    size_t slash = fallback.find_last_of("/\\");
    if (slash != std::string::npos) fallback.erase(0, slash + 1);
  }
  size_t dot = fallback.rfind('.');
  if (dot != std::string::npos) fallback.erase(dot);
  if (path.empty()) fallback = "New preset";

  entry.setDate(std::strtoll(map.get(kPresetInfo, "Date", "0"), nullptr, 10));
  std::string name = map.get(kPresetInfo, "Name", fallback.c_str());
  if (name == "Imported from Quillon") name = fallback;
  entry.name = cut(name, kPresetNameCapacity);
  entry.author = cut(map.get(kPresetInfo, "Author", "Unknown author"), kPresetNameCapacity);
  std::string description = map.get(kPresetInfo, "Description", "");
  unescapeSettingsText(description);
  entry.description = cut(description, kPresetDescriptionCapacity);
  entry.format = cut(map.get(kPresetInfo, "Format", ""), kPresetFormatCapacity);
  entry.softwareVersion =
      cut(map.get(kPresetInfo, "Software version", "0"), kPresetSoftwareCapacity);
  entry.softwareName = cut(map.get(kPresetInfo, "Software name", "N/A"), kPresetSoftwareCapacity);
  entry.softwareClass = cut(map.get(kPresetInfo, "Software class", "N/A"), kPresetSoftwareCapacity);
  InstanceSession* session = model ? model->session : nullptr;
  if (session && session->pageSelection) session->pageSelection->readAllContainsKeys(entry, map);
}

std::string makeUniquePresetPath(std::string_view folder, std::string_view author,
                                 std::string_view name, int64_t time) {
  auto clean = [](std::string_view text) {
    std::string out(text.substr(0, kPresetNameCapacity));
    for (char& c : out) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '@' || c == '!' || c == '#' || c == '(' || c == ')';
      if (!keep) c = '_';
    }
    return out;
  };
  std::string stem(folder);
  stem += clean(author);
  stem += "_-_";
  stem += clean(name);
  // Room is kept for the date, a ".999" and the extension within the path
  // limit.
  constexpr size_t kTail = 23 + 4 + 4;
  if (stem.size() > kSettingsPathLimit - kTail) stem.resize(kSettingsPathLimit - kTail);
  time_t t = time < 0 ? std::time(nullptr) : static_cast<time_t>(time);
  struct tm utc;
  gmtime_r(&t, &utc);
  char date[64];
  std::snprintf(date, sizeof date, "_-_%04d-%02d-%02d_%02d-%02d-%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  stem += date;
  std::string path = stem + ".qls";
  struct stat st;
  for (int n = 1; n <= 999 && stat(path.c_str(), &st) == 0; ++n)
    path = stem + "." + std::to_string(n) + ".qls";
  return path;
}

// ---- import and time-stamped saving ----

namespace {

// Gives a new file entry the next activation number and tells the list.
void activateNew(PresetStore& store, PresetEntry* entry) {
  if (entry == nullptr) return;
  bool locked = lockStore(store.lock);
  store.setActivation(*entry, ++store.activationCounter);
  if (locked) store.lock.unlock();
  store.markPresetMenuChanged(true);
}

}  // namespace

bool importPresetFile(InstanceSession& session, const char* path) {
  PresetStore* store = session.presetStore;
  SettingsMap map;
  SettingsFileRead read = readSettingsFile(path);
  if (read.result != SettingsReadResult::Read) {
    std::string message =
        "Preset not imported from " + read.readPath + ": " +
        (read.result == SettingsReadResult::Missing ? "no such file" : read.reason);
    std::fprintf(stderr, "%s\n", message.c_str());
    session.addErrorMessage(message.c_str(), 0);
    return false;
  }
  parseSettingsBuffer(read.text, false, map);
  if (store == nullptr || map.empty()) {
    std::printf("Could not parse preset file\n");
    return false;
  }
  Model* model = session.getModel();
  PresetEntry entry;
  entry.init(0, -1);
  readPresetInfo(model, path ? path : "", map, entry, false);
  // A file that carries no date of its own is dated by its import, so it
  // sorts among the presets made then and its name does not say 1970.
  if (!entry.builtIn && entry.date <= 0) entry.setDate(static_cast<int64_t>(std::time(nullptr)));
  std::string target =
      makeUniquePresetPath(store->folder, entry.author, entry.name, entry.builtIn ? 0 : entry.date);
  SettingsMap::Section& info = map.emplaceSection(kPresetInfo);
  info["Name"] = entry.name;
  info["Author"] = entry.author;
  info["Date"] = std::to_string(entry.date);
  // A preset never carries accounts, paths or secrets into the folder.
  if (model != nullptr) {
    for (int32_t i = 0; i < model->count(); ++i) {
      Parameter* p = model->at(i);
      if (!p->guarded || !p->isSaved()) continue;
      for (int v = 0; v < p->valueCount(); ++v) map.eraseKey(p->sectionName(), p->entryName(v));
    }
  }
  std::string text;
  writeIniText(map, text);
  PresetEntry* added = nullptr;
  if (writeSettingsText(&session, target.c_str(), text, 0640))
    added = store->rescan(target.c_str());
  if (added == nullptr) {
    std::printf("Could not export new preset\n");
    return false;
  }
  // The browser's dialog opens on it at the refresh the activation asks for.
  session.currentBrowser.put(added->path);
  activateNew(*store, added);
  return true;
}

bool saveSelectedPagesPreset(InstanceSession& session, int32_t view) {
  PresetStore* store = session.presetStore;
  Model* model = session.getModel();
  if (store == nullptr || model == nullptr) return false;
  // The current preset's information stands for the new preset's only
  // while this save holds the settings lock: the auto-save writes it into
  // the settings file under that lock and must find the loaded preset's.
  if (!lockWithinUnlessGivenUp(model->settingsMutex, kSettingsWaitMs)) {
    std::fprintf(stderr, "Preset not saved: another load or save kept the settings for 10 s\n");
    return false;
  }
  PresetEntry fresh;
  {
    std::lock_guard<std::recursive_timed_mutex> hold(store->lock);
    PresetEntry& record = store->newPreset;
    record.setDate(static_cast<int64_t>(std::time(nullptr)));
    record.path = makeUniquePresetPath(store->folder, record.author, record.name,
                                       record.builtIn ? 0 : record.date);
    fresh = record;
  }
  // The new preset's text describes the new preset, not the loaded one.
  PresetEntry loaded = store->currentInfo;
  store->currentInfo.name = fresh.name;
  store->currentInfo.author = fresh.author;
  store->currentInfo.description = fresh.description;
  store->currentInfo.format = fresh.format;
  store->currentInfo.date = fresh.date;
  bool saved =
      saveSettingsFile(*model, fresh.path.c_str(), ID_SAVE_SELECTED_SUBLEVELS, false, false, view);
  store->currentInfo = loaded;
  model->settingsMutex.unlock();
  if (!saved) return false;
  PresetEntry* entry = store->findByPath(fresh.path);
  activateNew(*store, entry);
  constexpr int32_t kSlotPages[kPresetSlotCount] = {ID_SUBLEVEL_GLOBAL, ID_SUBLEVEL_VOXIL,
                                                    ID_SUBLEVEL_TOP1, ID_SUBLEVEL_TOP2,
                                                    ID_SUBLEVEL_SIGNAL};
  PageSelectionTree* tree = session.pageSelection;
  for (int32_t slot = 0; slot < kPresetSlotCount; ++slot) {
    bool selected = tree == nullptr || !tree->findEntry(view, kSlotPages[slot], kIncludeSelection);
    if (selected) store->setActivePreset(entry, slot);
  }
  return true;
}

PresetStoreAccess* PresetDisplaySources::presetStore() {
  return store_ ? store_->access() : nullptr;
}

}  // namespace quillon
