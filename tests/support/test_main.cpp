// The main of every test program: each run works in a folder of its own.
// Tests write files (recorded audio, settings, logs, pipes) by plain names
// into the working folder or under TMPDIR; running each program in a fresh
// folder, made with mkdtemp and removed at the end, keeps two runs on one
// machine (two clones, two presets, a test and its re-run) from reading each
// other's files. QL_KEEP_TEST_FOLDER=1 keeps the folder to look at.

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The leak checker's suppressions of every test program: leaks inside
// other people's libraries that no caller can free.
// - Debian's stream server library (2.4.6) frees a connection object only
//   once it has connected, and drops the data it queued for a connection
//   that broke without freeing it.
// - JACK's client library opens its metadata database under /dev/shm, one
//   per user and shared by every client: when a client of another build
//   made it (an emulated ARM test beside the host's), the database library
//   refuses it ("Build signature doesn't match environment") and keeps what
//   it had allocated.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:shout_new\nleak:shout_queue_data\nleak:libdb-\n";
}

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

std::string makeRunFolder() {
  const char* parent = std::getenv("TMPDIR");
  std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/quillon-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string folder = makeRunFolder();
  if (folder.empty() || chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "cannot make a test folder under TMPDIR\n");
    return 1;
  }
  setenv("TMPDIR", folder.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  const char* keep = std::getenv("QL_KEEP_TEST_FOLDER");
  if (chdir("/") == 0 && !(keep && *keep == '1'))
    nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return result;
}
