#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "running_program.h"

namespace quillon {

namespace {

struct ProgramRun {
  int status = -1;
  std::string errors;
};

// Runs `quillon --no-gui` with HOME in `home` for a few seconds, then ends
// it with SIGTERM.
ProgramRun runProgram(const std::string& home) {
  const std::string errorsPath = home + "/stderr.txt";
  pid_t child = fork();
  if (child == 0) {
    int err = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    dup2(out, 1);
    if (chdir(home.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    execl(QL_PROGRAM, QL_PROGRAM, "--no-gui", static_cast<char*>(nullptr));
    _exit(127);
  }
  ProgramRun run;
  if (child < 0) return run;
  sleep(6);
  kill(child, SIGTERM);
  waitpid(child, &run.status, 0);
  run.errors = readFile(errorsPath);
  return run;
}

bool endedCleanly(const ProgramRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

const char kLegacyCpu[] = "[Quillon Configuration]\nCPU preset=1\n";
const char kLegacyMessage[] =
    "Only old-style CPU preferences found, will use converted legacy settings";

}  // namespace

// The settings file, or only its ".bak", is loaded at start-up.
TEST(RoundTrip, ProgramStartsFromItsSettingsFileOrBackup) {
  SKIP_WITHOUT_PROGRAM();
  for (const char* name : {".quillon.rc", ".quillon.rc.bak"}) {
    TempFolder home;
    writeFile(home.file(name), kLegacyCpu);
    ProgramRun run = runProgram(home.path);
    EXPECT_NE(run.errors.find(kLegacyMessage), std::string::npos) << name << ": " << run.errors;
    EXPECT_TRUE(endedCleanly(run)) << name;
  }
}

// A first start loads the two built-in presets and the stop writes them as
// the active presets into a new settings file, readable by its owner only.
TEST(RoundTrip, ProgramFirstStartLoadsBuiltInPresetsAndSavesAtStop) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  ProgramRun run = runProgram(home.path);
  EXPECT_TRUE(endedCleanly(run));
  SettingsMap map;
  ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), map));
  EXPECT_STREQ(map.get("Preset info", "Repair source", "-"), kFirstStartRepairPreset);
  EXPECT_EQ(std::string(map.get("Preset info", "Processing source", "-")).rfind("00121_", 0), 0u);
  // The factory defaults pass the programme (amplifiers at 0 dB) and couple
  // each multiband band with itself alone.
  const struct {
    const char *section, *entry, *value;
  } starts[] = {{"Common", "Pre amplifier", "1"},
                {"Common", "Post amplifier", "1"},
                {"Multiband Compressor 3", "Band 2 coupling to band 2", "1"},
                {"Multiband Compressor 3", "Band 2 coupling to band 3", "0"},
                {"Multiband Compressor 5", "Band 9 coupling to band 9", "1"}};
  for (const auto& start : starts)
    EXPECT_STREQ(map.get(start.section, start.entry, "-"), start.value) << start.entry;
  struct stat st;
  ASSERT_EQ(stat(home.file(".quillon.rc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Damaged settings files do not stop the program.
TEST(BadInput, ProgramSurvivesDamagedSettingsFiles) {
  SKIP_WITHOUT_PROGRAM();
  std::mt19937 random(3);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random() % 256);
  const std::vector<std::string> texts = {
      noise,
      "[Quillon Configuration]\n" + std::string(100000, 'k') + "=1\n",
      "[Quillon Configuration]\nCPU "
      "preferences=\xC0\xAF\xED\xA0\x80\x80\n[Common\xFF]\n\xE2\x82=\n",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    TempFolder home;
    writeFile(home.file(".quillon.rc"), texts[i]);
    ProgramRun run = runProgram(home.path);
    EXPECT_TRUE(endedCleanly(run)) << "text " << i << ": " << run.errors;
  }
}

}  // namespace quillon
