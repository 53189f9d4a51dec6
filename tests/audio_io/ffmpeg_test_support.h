#pragma once

// What the FFmpeg device's tests share: a scratch folder, the runtime-folder
// variable set for one test, and the argument record a stand-in program
// writes (every argument ended by a zero byte).
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Tests that start a program skip under an emulator.
#ifdef QL_CROSS_EMULATED
#define QL_SKIP_UNDER_EMULATOR() GTEST_SKIP() << "starts programs"
#else
#define QL_SKIP_UNDER_EMULATOR() (void)0
#endif

namespace quillon::ffmpeg_test {

struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/ql-ffmpeg-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Sets XDG_RUNTIME_DIR (null: unset) for one scope and puts the old value back.
struct RuntimeFolder {
  std::string saved;
  bool had;
  explicit RuntimeFolder(const char* value) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had = old != nullptr;
    if (had) saved = old;
    if (value == nullptr) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", value, 1);
    }
  }
  ~RuntimeFolder() {
    if (had) {
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
};

// The words of an argument record; empty when there is none.
inline std::vector<std::string> readArgumentRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> words;
  std::string word;
  for (char c : all.str()) {
    if (c == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

// The shell lines of a stand-in program that records its arguments into `record`.
inline std::string recordArgumentsScript(const std::string& record) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + record +
         ".part\"\nmv \"" + record + ".part\" \"" + record + "\"\n";
}

}  // namespace quillon::ffmpeg_test
