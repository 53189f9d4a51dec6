/*
 * Wires the callbacks of a PresetStoreAccess to a plain vector, so the dialog can be driven
 * without files. Load, save, edit and remove first log a line, and the switches then decide
 * whether the first three report failure. Indexes are positions in the vector and shift when
 * entries come or go. The callbacks capture this, and the mutex member keeps the struct from being
 * copied away from them.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "params/presets/presets_record.h"

namespace quillon::presets_test {

// A preset store held in memory: entries in store order, with switches
// for failing the store's commands.
struct FakeStore {
  struct Entry {
    bool builtIn = false;
    int32_t lastLoaded = -1;
    int64_t created = 0;
    std::string stored, name, author, description;
    std::vector<std::pair<int32_t, int32_t>> pages;
  };

  FakeStore() {
    access.mutex = &mutex;
    access.count = [this] { return static_cast<int32_t>(entries.size()); };
    access.builtIn = [this](int32_t i) { return entries[i].builtIn; };
    access.storedText = [this](int32_t i) { return entries[i].stored.c_str(); };
    // The texts point into the entry's own strings, so they hold only until the entries change.
    access.entry = [this](int32_t i) {
      const Entry& e = entries[i];
      return PresetEntryInfo{
          e.builtIn,        e.lastLoaded,         e.created, e.stored.c_str(), e.name.c_str(),
          e.author.c_str(), e.description.c_str()};
    };
    access.pages = [this](int32_t i) { return entries[i].pages; };
    access.load = [this](int32_t view, int32_t i) {
      calls.push_back("load " + std::to_string(view) + " " + entries[i].stored);
      return !failLoad;
    };
    access.saveNew = [this](int32_t view, const char* n, const char* a, const char* d) {
      // Logged before the failure check, so a failed save still shows in the calls.
      calls.push_back("saveNew " + std::to_string(view));
      if (failSave) return false;
      // The new entry goes in front: what was at index 0 is at 1 afterwards.
      entries.insert(entries.begin(), Entry{false, -1, 1000, "/p/new.qls", n, a, d, {}});
      return true;
    };
    access.editInfo = [this](int32_t i, const char* n, const char* a, const char* d) {
      calls.push_back("editInfo " + entries[i].stored);
      if (failSave) return false;
      entries[i].name = n;
      entries[i].author = a;
      entries[i].description = d;
      return true;
    };
    access.select = [this](const char* stored) { selected = stored; };
    access.remove = [this](int32_t view, int32_t i) {
      // The text is built before the erase, after which index i no longer names this entry.
      calls.push_back("remove " + std::to_string(view) + " " + entries[i].stored);
      entries.erase(entries.begin() + i);
      return true;
    };
  }

  std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::string> calls;
  bool failLoad = false, failSave = false;
  std::string selected = "(never told)";  // what the browser last said it shows
  PresetStoreAccess access;
};

}  // namespace quillon::presets_test
