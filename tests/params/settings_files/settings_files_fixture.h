#pragma once

#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_schedule.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {

// A fresh folder per test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ql_settings_files_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The file's size in bytes; -1 while there is none.
inline long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// An instance's processing object over a temporary home, its model with the
// whole tree, the preset store over "<home>/.quillon.presets/" with the
// built-in presets, and the page tree.
class InstanceFixture {
 public:
  explicit InstanceFixture(const std::string& home, bool withStore = true)
      : processing(home.c_str(), (home + "/.quillon").c_str()) {
    if (withStore) {
      mkdir(processing.presetFolder.c_str(), 0770);
      store = new PresetStore(processing.presetFolder, &builtInPresetTable);
    }
    instance = createInstanceModel(&processing, 0);
    processing.session = instance.session;
    startSettingsFiles(*instance.session, store);
    // Tests run the scheduler's rounds and their saves themselves. The
    // auto-save thread would save beside them once its 60 s quiet period
    // passed, which a test on a loaded machine outlasts: here its wait ends
    // only with a post, and it saves nothing.
    if (instance.session->scheduler) instance.session->scheduler->stop();
    InstanceSession* session = instance.session;
    session->startAutoSave([] {},
                           [session](int32_t) {
                             while (sem_wait(&session->autoSaveSemaphore) != 0 && errno == EINTR) {
                             }
                             return true;
                           });
  }
  ~InstanceFixture() {
    if (instance.session != nullptr) stopSettingsFiles(*instance.session);
    destroyInstanceModel(instance);
  }
  Model& model() { return *instance.model; }
  InstanceSession& session() { return *instance.session; }
  Parameter* param(int32_t id) { return instance.model->getParam(id); }
  std::string text(int32_t id) {
    Parameter* p = param(id);
    return p ? p->settingText(0) : "";
  }

  CommonBase processing;
  PresetStore* store = nullptr;
  InstanceModel instance;
};

}  // namespace quillon
