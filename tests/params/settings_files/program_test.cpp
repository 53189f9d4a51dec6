#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <grp.h>
#include <nlohmann/json.hpp>

#include "../../remote/http_client.h"
#include "running_program.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

constexpr uid_t kNobody = 65534;

struct ProgramRun {
  int status = -1;
  std::string errors;    // standard error
  std::string messages;  // the message list's "/json" member while it ran
};

// The equalizer switch: a setting a user changes over "/json" that reaches
// the settings file.
constexpr int32_t kChangedSetting = PARAM_equalizer_on;

std::string jsonRequest(int port, const std::string& request) {
  std::string reply = remote_test::get(port, "/json-1/" + request);
  size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// Runs `quillon --no-gui -p PORT` with HOME in `home` as a user would: once
// the web server answers, the message list is read, with `change` the
// equalizer switch is turned over "/json", then SIGTERM ends it. With
// `unprivileged` a test run as root starts the program as nobody, so that
// file modes hold for it.
ProgramRun runProgramChild(const std::string& home, bool change = false,
                           bool unprivileged = false) {
  TempFolder logs;
  const std::string errorsPath = logs.file("stderr.txt");
  const int port = remote_test::freePort();
  const std::string portText = std::to_string(port);
  pid_t child = fork();
  if (child == 0) {
    int err = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    dup2(out, 1);
    if (chdir(home.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    if (unprivileged && getuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(125);
    execl(QL_PROGRAM, QL_PROGRAM, "--no-gui", "-p", portText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ProgramRun run;
  if (child < 0) return run;
  const std::string list = std::to_string(kErrorListId);
  for (int i = 0; i < 600 && run.messages.empty(); ++i) {
    if (waitpid(child, &run.status, WNOHANG) == child) break;
    run.messages = jsonRequest(port, "{\"" + list + "\"}");
    if (run.messages.empty()) usleep(50000);
  }
  if (change && !run.messages.empty()) {
    const std::string id = std::to_string(kChangedSetting);
    nlohmann::json now =
        nlohmann::json::parse(jsonRequest(port, "{\"" + id + "\"}"), nullptr, false);
    const bool on = now.is_object() && now[id]["value"] == "1";
    jsonRequest(port, "{\"" + id + "\":{\"new_value\":\"" + (on ? "0" : "1") + "\"}}");
  }
  if (waitpid(child, &run.status, WNOHANG) == 0) {
    kill(child, SIGTERM);
    waitpid(child, &run.status, 0);
  }
  run.errors = readFile(errorsPath);
  return run;
}

// Runs the program with HOME in `home` and sends SIGTERM as soon as its
// banner is out (it prints it once it takes the stop signals over), while
// it is still starting; its wait status.
int stopWhileStarting(const std::string& home) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(out[1], 1);
    dup2(null, 2);
    close(out[0]);
    if (chdir(home.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    execl(QL_PROGRAM, QL_PROGRAM, "--no-gui", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = -1;
  if (child < 0) return status;
  char c = 0;
  while (c != '\n' && read(out[0], &c, 1) == 1) {
  }
  kill(child, SIGTERM);
  // The rest of its output is not read: the pipe must not fill and hold it.
  char rest[4096];
  while (read(out[0], rest, sizeof rest) > 0) {
  }
  close(out[0]);
  waitpid(child, &status, 0);
  return status;
}

bool endedCleanly(const ProgramRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// What a stop that could not write a change says before it ends with
// status 1.
constexpr const char* kChangesNotSaved = "Settings changed in this run are not saved";

// A stop whose save failed: status 1 and the sentence that says so.
bool endedSayingChangesAreLost(const ProgramRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1 &&
         run.errors.find(kChangesNotSaved) != std::string::npos;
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
    ProgramRun run = runProgramChild(home.path);
    EXPECT_NE(run.errors.find(kLegacyMessage), std::string::npos) << name << ": " << run.errors;
    EXPECT_TRUE(endedCleanly(run)) << name;
  }
}

// A first start loads the two built-in presets and the stop writes them as
// the active presets into a new settings file, readable by its owner only.
TEST(RoundTrip, ProgramFirstStartLoadsBuiltInPresetsAndSavesAtStop) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  ProgramRun run = runProgramChild(home.path);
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
  // The file the program wrote reads back without a problem, and a run
  // without a change leaves it as it is.
  const std::string written = readFile(home.file(".quillon.rc"));
  run = runProgramChild(home.path);
  EXPECT_TRUE(endedCleanly(run));
  EXPECT_EQ(run.errors.find("Settings file"), std::string::npos) << run.errors;
  EXPECT_EQ(readFile(home.file(".quillon.rc")), written);
}

// A stop that comes while the program is still starting ends it once the
// start is done, and a first start so stopped leaves its first-start
// settings file all the same.
TEST(RoundTrip, ProgramStoppedWhileStartingSavesTheFirstStartSettings) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const int status = stopWhileStarting(home.path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  SettingsMap map;
  ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), map));
  EXPECT_STREQ(map.get("Preset info", "Repair source", "-"), kFirstStartRepairPreset);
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
    ProgramRun run = runProgramChild(home.path);
    EXPECT_TRUE(endedCleanly(run)) << "text " << i << ": " << run.errors;
  }
}

namespace {

// The names in `home` beside the program's own preset folder.
std::set<std::string> namesIn(const std::string& home) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home)) {
    std::string name = entry.path().filename().string();
    if (name != ".quillon.presets") names.insert(name);
  }
  return names;
}

// The one dated copy of a damaged settings file beside it, "" when none.
std::string damagedCopyIn(const std::string& home) {
  const std::string prefix = ".quillon.rc.damaged-";
  const std::string form = "dddd-dd-dd_dd-dd-dd";  // d: a digit
  auto dated = [&](const std::string& name) {
    if (name.size() != prefix.size() + form.size() || name.rfind(prefix, 0) != 0) return false;
    for (size_t i = 0; i < form.size(); ++i) {
      const char c = name[prefix.size() + i];
      if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != form[i])
        return false;
    }
    return true;
  };
  std::string found;
  for (const std::string& name : namesIn(home))
    if (dated(name)) found = found.empty() ? name : "more than one";
  return found;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Hands the folder and what it holds to nobody, the user an unprivileged
// program runs as (nothing to do when the tests do not run as root).
void giveToNobody(const std::string& home) {
  if (getuid() != 0) return;
  EXPECT_EQ(lchown(home.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
}

std::string withHome(std::string text, const std::string& home) {
  for (size_t at = text.find("HOME"); at != std::string::npos; at = text.find("HOME", at))
    text.replace(at, 4, home), at += home.size();
  return text;
}

// The equalizer switch's place in a settings file.
struct SettingName {
  std::string section, key;
};
SettingName changedSettingName() {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Parameter* p = instance.model->getParam(kChangedSetting);
  SettingName name{p->sectionName(), p->entryName(0)};
  destroyInstanceModel(instance);
  return name;
}

// Random bytes in which some line reads as a header ('[', a name, ']') with
// a line holding '=' after it before the next header: what a parse that
// looks only at brackets and '=' takes for settings. Checked here from the
// bytes alone: the first seed from 1 that gives such bytes.
std::string noiseWithSettingShapes() {
  for (uint32_t seed = 1;; ++seed) {
    std::mt19937 random(seed);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(random() % 256);
    bool inSection = false;
    size_t start = 0;
    while (start < noise.size()) {
      size_t end = noise.find('\n', start);
      if (end == std::string::npos) end = noise.size();
      const std::string_view line(noise.data() + start, end - start);
      if (!line.empty() && line[0] == '[') {
        const size_t close = line.find(']', 1);
        inSection = close != std::string_view::npos && close > 1;
      } else if (inSection && line.find('=') != std::string_view::npos) {
        return noise;
      }
      start = end + 1;
    }
  }
}

const char kCutText[] =
    "[Quillon Configuration]\nCPU preset=1\n[Common]\nPre amplifier=1\nPost amp";
const char kBrokenHeaderText[] =
    "[Quillon Configuration]\nCPU preset=1\n[Common\nPre amplifier=1\nPost amplifier=1\n"
    "[Multiband Compressor 3]\nBand 2 coupling to band 2=1\n";

}  // namespace

// An unreadable or damaged settings file is kept and reported, never
// replaced by factory defaults; every failed save says so, and a stop
// whose last save failed ends with status 1 (a save skipped on purpose, the
// file unreadable at start, is no failure). Each row: what lies in HOME,
// the texts on standard error and in the message list (with HOME for the
// folder), what must lie there after the run, and whether the change is
// lost.
TEST(SettingsNeverLost, ProgramKeepsAndReportsUnreadableAndDamagedFiles) {
  SKIP_WITHOUT_PROGRAM();
  const SettingName changed = changedSettingName();
  std::mt19937 random(3);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random() % 256);
  const std::string rc = ".quillon.rc";

  struct Row {
    const char* what;
    std::function<void(const std::string& home)> prepare;
    bool change, unprivileged;
    std::vector<std::string> errors, messages;
    std::function<void(const std::string& home)> check;
    bool changeLost = false;
  };
  const std::vector<Row> rows = {
      {"mode 000",
       [&](const std::string& home) {
         writeFile(home + "/" + rc, kLegacyCpu);
         chmod((home + "/" + rc).c_str(), 0);
       },
       true,
       true,
       {"Settings file HOME/.quillon.rc could not be read (Permission denied): running on "
        "first-start settings",
        "Settings not saved to HOME/.quillon.rc: it could not be read at start (Permission "
        "denied)",
        "of the settings skipped in this run: HOME/.quillon.rc could not be read at start "
        "(Permission denied)"},
       {"Settings file HOME/.quillon.rc could not be read (Permission denied)"},
       [&](const std::string& home) {
         EXPECT_EQ(modeOf(home + "/" + rc), 0u);
         chmod((home + "/" + rc).c_str(), 0600);
         EXPECT_EQ(readFile(home + "/" + rc), kLegacyCpu);
         EXPECT_EQ(namesIn(home), std::set<std::string>{rc});
       }},
      {"a directory holding a file",
       [&](const std::string& home) {
         mkdir((home + "/" + rc).c_str(), 0700);
         writeFile(home + "/" + rc + "/inside", "kept");
       },
       true,
       false,
       {"Settings file HOME/.quillon.rc could not be read (Is a directory)",
        "save of the settings skipped in this run"},
       {"Settings file HOME/.quillon.rc could not be read (Is a directory)"},
       [&](const std::string& home) {
         EXPECT_EQ(readFile(home + "/" + rc + "/inside"), "kept");
         EXPECT_EQ(namesIn(home), std::set<std::string>{rc});
       }},
      {"an old .bak directory",
       [&](const std::string& home) {
         writeFile(home + "/" + rc, kLegacyCpu);
         mkdir((home + "/" + rc + ".bak").c_str(), 0700);
         writeFile(home + "/" + rc + ".bak/inside", "kept");
       },
       true,
       false,
       {"Could not save settings file HOME/.quillon.rc at step check: HOME/.quillon.rc.bak is "
        "a directory"},
       {},
       [&](const std::string& home) {
         EXPECT_EQ(readFile(home + "/" + rc), kLegacyCpu);
         EXPECT_EQ(readFile(home + "/" + rc + ".bak/inside"), "kept");
         EXPECT_EQ(namesIn(home), (std::set<std::string>{rc, rc + ".bak"}));
       },
       true},
      {"cut mid-line, changed",
       [&](const std::string& home) { writeFile(home + "/" + rc, kCutText); },
       true,
       false,
       {"Settings file HOME/.quillon.rc damaged, 2 problems: line 5: line without '='; line 5: "
        "last line without a line end (the file was cut); what could be read is loaded",
        "Damaged settings file HOME/.quillon.rc kept as HOME/.quillon.rc.damaged-"},
       {"Settings file HOME/.quillon.rc damaged, 2 problems: line 5: line without '='"},
       [&](const std::string& home) {
         const std::string copy = damagedCopyIn(home);
         ASSERT_FALSE(copy.empty());
         EXPECT_EQ(readFile(home + "/" + copy), kCutText);
         EXPECT_EQ(modeOf(home + "/" + copy), 0600u);
         SettingsMap map;
         ASSERT_TRUE(parseSettingsFile((home + "/" + rc).c_str(), map));
         EXPECT_STREQ(map.get(changed.section, changed.key, "-"), "1");
         EXPECT_STREQ(map.get("Common", "Pre amplifier", "-"), "1");
         EXPECT_EQ(namesIn(home), (std::set<std::string>{rc, copy}));
       }},
      {"cut mid-line, unchanged",
       [&](const std::string& home) { writeFile(home + "/" + rc, kCutText); },
       false,
       false,
       {"Settings file HOME/.quillon.rc damaged, 2 problems"},
       {"Settings file HOME/.quillon.rc damaged, 2 problems"},
       [&](const std::string& home) {
         EXPECT_EQ(readFile(home + "/" + rc), kCutText);
         EXPECT_EQ(namesIn(home), std::set<std::string>{rc});
       }},
      {"a broken header",
       [&](const std::string& home) { writeFile(home + "/" + rc, kBrokenHeaderText); },
       true,
       false,
       {"Settings file HOME/.quillon.rc damaged, 1 problem: line 3: header without ']', 2 lines "
        "skipped"},
       {"Settings file HOME/.quillon.rc damaged, 1 problem: line 3: header without ']', 2 lines "
        "skipped"},
       [&](const std::string& home) {
         const std::string copy = damagedCopyIn(home);
         ASSERT_FALSE(copy.empty());
         EXPECT_EQ(readFile(home + "/" + copy), kBrokenHeaderText);
         SettingsMap map;
         ASSERT_TRUE(parseSettingsFile((home + "/" + rc).c_str(), map));
         EXPECT_STREQ(map.get(changed.section, changed.key, "-"), "1");
       }},
      {"random bytes",
       [&](const std::string& home) { writeFile(home + "/" + rc, noise); },
       false,
       false,
       {"Settings file HOME/.quillon.rc is not a settings file (",
        "): running on first-start settings",
        "Damaged settings file HOME/.quillon.rc kept as HOME/.quillon.rc.damaged-"},
       {"Settings file HOME/.quillon.rc is not a settings file ("},
       [&](const std::string& home) {
         const std::string copy = damagedCopyIn(home);
         ASSERT_FALSE(copy.empty());
         EXPECT_EQ(readFile(home + "/" + copy), noise);
         SettingsMap map;
         ASSERT_TRUE(parseSettingsFile((home + "/" + rc).c_str(), map));
         EXPECT_STREQ(map.get("Preset info", "Repair source", "-"), kFirstStartRepairPreset);
       }},
      {"random bytes with header and '=' shapes",
       [&](const std::string& home) { writeFile(home + "/" + rc, noiseWithSettingShapes()); },
       false,
       false,
       {"Settings file HOME/.quillon.rc is not a settings file (",
        "): running on first-start settings"},
       {"Settings file HOME/.quillon.rc is not a settings file ("},
       [&](const std::string& home) {
         SettingsMap map;
         ASSERT_TRUE(parseSettingsFile((home + "/" + rc).c_str(), map));
         EXPECT_STREQ(map.get("Preset info", "Repair source", "-"), kFirstStartRepairPreset);
       }},
      {"17 MiB, sparse",
       [&](const std::string& home) {
         writeFile(home + "/" + rc, "");
         ASSERT_EQ(truncate((home + "/" + rc).c_str(), 17 << 20), 0);
       },
       false,
       false,
       {"Settings file HOME/.quillon.rc could not be read (larger than the limit of 16 MiB "
        "(17825792 bytes))",
        "of the settings skipped in this run"},
       {"Settings file HOME/.quillon.rc could not be read (larger than the limit of 16 MiB"},
       [&](const std::string& home) {
         struct stat st;
         ASSERT_EQ(stat((home + "/" + rc).c_str(), &st), 0);
         EXPECT_EQ(st.st_size, 17 << 20);
         EXPECT_EQ(namesIn(home), std::set<std::string>{rc});
       }},
      {"a GUI override file over the limit",
       [&](const std::string& home) {
         writeFile(home + "/" + kGuiOverrideFile, "");
         ASSERT_EQ(truncate((home + "/" + kGuiOverrideFile).c_str(), 17 << 20), 0);
       },
       false,
       false,
       {"GUI override file .ql.gui_override not applied: larger than the limit of 16 MiB "
        "(17825792 bytes)"},
       {"GUI override file .ql.gui_override not applied: larger than the limit of 16 MiB"},
       [&](const std::string& home) {
         EXPECT_EQ(namesIn(home), (std::set<std::string>{rc, kGuiOverrideFile}));
       }},
      {"a .NEW left by a cut save",
       [&](const std::string& home) {
         writeFile(home + "/" + rc, kLegacyCpu);
         writeFile(home + "/" + rc + ".NEW", "[Common]\nPre ampl");
       },
       false,
       false,
       {"Settings file HOME/.quillon.rc: removed HOME/.quillon.rc.NEW, left by a save that was "
        "cut off (the settings file is whole)",
        kLegacyMessage},
       {"Settings file HOME/.quillon.rc: removed HOME/.quillon.rc.NEW"},
       [&](const std::string& home) {
         EXPECT_EQ(readFile(home + "/" + rc), kLegacyCpu);
         EXPECT_EQ(namesIn(home), std::set<std::string>{rc});
       }},
      {"mode 0444, changed",
       [&](const std::string& home) {
         writeFile(home + "/" + rc, kLegacyCpu);
         chmod((home + "/" + rc).c_str(), 0444);
       },
       true,
       true,
       {"Could not save settings file HOME/.quillon.rc at step check: HOME/.quillon.rc is "
        "read-only (mode 0444)"},
       {},
       [&](const std::string& home) {
         EXPECT_EQ(modeOf(home + "/" + rc), 0444u);
         EXPECT_EQ(readFile(home + "/" + rc), kLegacyCpu);
         EXPECT_EQ(namesIn(home), std::set<std::string>{rc});
       },
       true},
      {"HOME read-only",
       [&](const std::string& home) { chmod(home.c_str(), 0555); },
       true,
       true,
       {"Could not save settings file HOME/.quillon.rc at step .NEW: HOME/.quillon.rc.NEW: "
        "Permission denied"},
       {},
       [&](const std::string& home) {
         EXPECT_EQ(namesIn(home), std::set<std::string>{});
         chmod(home.c_str(), 0700);
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder home;
    if (row.unprivileged) giveToNobody(home.path);
    row.prepare(home.path);
    ProgramRun run = runProgramChild(home.path, row.change, row.unprivileged);
    if (row.changeLost)
      EXPECT_TRUE(endedSayingChangesAreLost(run)) << "status " << run.status << "\n" << run.errors;
    else
      EXPECT_TRUE(endedCleanly(run)) << run.errors;
    for (const std::string& text : row.errors)
      EXPECT_NE(run.errors.find(withHome(text, home.path)), std::string::npos)
          << withHome(text, home.path) << "\n"
          << run.errors;
    ASSERT_FALSE(run.messages.empty()) << "the program did not answer";
    for (const std::string& text : row.messages)
      EXPECT_NE(run.messages.find(withHome(text, home.path)), std::string::npos)
          << withHome(text, home.path) << "\n"
          << run.messages;
    row.check(home.path);
    // A file no row expects may be the exceptions log of a message the
    // program posted (one came on two busy cores): what it says.
    const std::string log = home.file("Quillon_Exceptions_Log.txt");
    if (fileExists(log))
      std::printf("%s: the exceptions log holds:\n%s\n", row.what, readFile(log).c_str());
  }
}

// Two programs on one settings file: the second says so and saves nothing
// over the first's file, so the first's change is kept whichever stops
// last (both once started silently, and the last to stop wrote its own
// state over the other's change). The lock goes with its holder, at a stop
// and at a crash alike: the next program saves again.
TEST(SettingsNeverLost, ASecondProgramOnTheSameFileSavesNothingOverIt) {
  SKIP_WITHOUT_PROGRAM();
  const SettingName changed = changedSettingName();
  TempFolder home, secondLogs;
  const std::string rc = home.file(".quillon.rc");
  const std::string inUse = "Settings file " + rc + " is in use by another running Quillon";
  RunningProgram first(home.path);
  ASSERT_TRUE(first.start()) << first.errors();
  RunningProgram second(home.path, secondLogs.path);
  ASSERT_TRUE(second.start()) << second.errors();
  EXPECT_NE(second.errors().find(inUse + " (process "), std::string::npos) << second.errors();
  EXPECT_NE(second.json("{\"" + std::to_string(kErrorListId) + "\"}").find(inUse),
            std::string::npos);
  EXPECT_EQ(first.errors().find(inUse), std::string::npos) << first.errors();
  EXPECT_EQ(RunningProgram::field(first.set(kChangedSetting, "1"), kChangedSetting, "value"), "1");
  EXPECT_EQ(RunningProgram::field(second.set(PARAM_FM_RDS_PI, "D3C1"), PARAM_FM_RDS_PI, "value"),
            "D3C1");
  ASSERT_TRUE(first.stop());
  ASSERT_TRUE(second.stop());
  SettingsMap map;
  ASSERT_TRUE(parseSettingsFile(rc.c_str(), map));
  EXPECT_STREQ(map.get(changed.section, changed.key, "-"), "1");
  EXPECT_STRNE(map.get("FM Transmitter", "RDS PI", "-"), "54209");  // 0xD3C1
  EXPECT_NE(second.errors().find("Settings not saved to " + rc +
                                 ": it is the settings file of another running Quillon (process "),
            std::string::npos)
      << second.errors();
  EXPECT_EQ(namesIn(home.path), (std::set<std::string>{".quillon.rc", "stderr.txt", "stdout.txt"}));

  {
    RunningProgram crashed(home.path);
    ASSERT_TRUE(crashed.start()) << crashed.errors();
    EXPECT_EQ(crashed.errors().find(inUse), std::string::npos) << crashed.errors();
  }  // killed with SIGKILL
  RunningProgram next(home.path);
  ASSERT_TRUE(next.start()) << next.errors();
  EXPECT_EQ(next.errors().find(inUse), std::string::npos) << next.errors();
  EXPECT_EQ(RunningProgram::field(next.set(PARAM_FM_RDS_PI, "D3C1"), PARAM_FM_RDS_PI, "value"),
            "D3C1");
  ASSERT_TRUE(next.stop());
  ASSERT_TRUE(parseSettingsFile(rc.c_str(), map));
  EXPECT_STREQ(map.get("FM Transmitter", "RDS PI", "-"), "54209");
}

// While saves keep failing (a ".bak" that is a directory), a damaged file
// is copied once, not again at each start: three runs, one copy, each
// stop failing with the change it could not write.
TEST(SettingsNeverLost, OneCopyOfADamagedFileHoweverManyRuns) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string rc = home.file(".quillon.rc");
  writeFile(rc, kCutText);
  mkdir((rc + ".bak").c_str(), 0700);
  for (int run = 0; run < 3; ++run) {
    ProgramRun r = runProgramChild(home.path, true);
    EXPECT_TRUE(endedSayingChangesAreLost(r)) << "status " << r.status << "\n" << r.errors;
    EXPECT_NE(r.errors.find("Could not save settings file"), std::string::npos) << r.errors;
    if (run > 0) {
      EXPECT_NE(r.errors.find(withHome("Damaged settings file HOME/.quillon.rc already kept as "
                                       "HOME/.quillon.rc.damaged-",
                                       home.path)),
                std::string::npos)
          << r.errors;
    }
  }
  const std::string copy = damagedCopyIn(home.path);
  ASSERT_FALSE(copy.empty());
  ASSERT_NE(copy, "more than one");
  EXPECT_EQ(readFile(home.file(copy)), kCutText);
  EXPECT_EQ(readFile(rc), kCutText);
}

// A settings file that is a symbolic link (relative, into a folder of its
// own) stays a link: the saves write its target, atomically beside it, and
// the program says so once.
TEST(SettingsNeverLost, ASettingsFileThatIsALinkStaysALink) {
  SKIP_WITHOUT_PROGRAM();
  const SettingName changed = changedSettingName();
  TempFolder home;
  ASSERT_EQ(mkdir(home.file("store").c_str(), 0700), 0);
  const std::string target = home.file("store/station.rc");
  writeFile(target, kLegacyCpu);
  const std::string rc = home.file(".quillon.rc");
  ASSERT_EQ(symlink("store/station.rc", rc.c_str()), 0);
  ProgramRun run = runProgramChild(home.path, true);
  EXPECT_TRUE(endedCleanly(run)) << run.errors;
  struct stat st;
  ASSERT_EQ(lstat(rc.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  SettingsMap map;
  ASSERT_TRUE(parseSettingsFile(target.c_str(), map));
  EXPECT_STREQ(map.get(changed.section, changed.key, "-"), "1");
  EXPECT_EQ(namesIn(home.path), (std::set<std::string>{".quillon.rc", "store"}));
  std::set<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(home.file("store")))
    stored.insert(entry.path().filename().string());
  EXPECT_EQ(stored, std::set<std::string>{"station.rc"});
  const std::string said = withHome(
      "Settings file HOME/.quillon.rc is a symbolic link: saved to its target "
      "HOME/store/station.rc",
      home.path);
  const size_t first = run.errors.find(said);
  EXPECT_NE(first, std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find(said, first + 1), std::string::npos) << "said more than once";
}

}  // namespace quillon
