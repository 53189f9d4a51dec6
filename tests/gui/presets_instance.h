/*
 * Gives tests real files to work on: small file helpers, a temporary directory removed with its
 * object, and an instance whose settings files run over such a directory. The directory object
 * must outlive the instance, so declare it first.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/settings_files/preset_schedule.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/session_files.h"
#include "runtime/common_base.h"

namespace quillon::presets_test {

inline std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct TempHome {
  TempHome() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/ql_presets_gui_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempHome() {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  std::string path;
};

// An instance over a temporary home with its preset store (no built-in
// presets) in "<home>/.quillon.presets/".
struct Instance {
  explicit Instance(const std::string& home)
      : processing(home.c_str(), (home + "/.quillon").c_str()) {
    mkdir(processing.presetFolder.c_str(), 0770);
    store = new PresetStore(processing.presetFolder, nullptr);
    instance = createInstanceModel(&processing, 0);
    processing.session = instance.session;
    startSettingsFiles(*instance.session, store);
    // Not every session need have a scheduler; one that exists is stopped before a test gets the
    // instance.
    if (instance.session->scheduler) instance.session->scheduler->stop();
  }
  ~Instance() {
    // The settings files work on the session, so they stop before the model is destroyed.
    stopSettingsFiles(*instance.session);
    destroyInstanceModel(instance);
  }
  InstanceSession& session() { return *instance.session; }
  CommonBase processing;
  PresetStore* store = nullptr;
  InstanceModel instance;
};

}  // namespace quillon::presets_test
