#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "params/objects/text_params.h"
#include "params/settings_files/preset_schedule.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

PresetSchedule compiled(const std::vector<std::string>& lines) {
  PresetSchedule s;
  for (size_t j = 0; j < lines.size(); ++j) {
    std::strncpy(s.lineTexts[j], lines[j].c_str(), kScheduleLineLength);
    s.presetNames[j] = "preset " + std::to_string(j);
  }
  parsePresetSchedule(s);
  return s;
}

std::vector<int32_t> starts(const PresetSchedule& s) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < s.entryCount; ++i) out.push_back(s.entries[i].start);
  return out;
}

constexpr int32_t kDay = 86400;

}  // namespace

// Each row: one line and the starts it yields (seconds from Monday 0:00).
TEST(Schedule, LinesCompileToWeeklyStarts) {
  const int32_t t1830 = (18 * 60 + 30) * 60;
  struct Case {
    std::string line;
    std::vector<int32_t> expected;
  };
  const std::vector<Case> cases = {
      {"Mo Fr 18:30", {66600, 412200}},
      {"18:30",
       {t1830, t1830 + kDay, t1830 + 2 * kDay, t1830 + 3 * kDay, t1830 + 4 * kDay, t1830 + 5 * kDay,
        t1830 + 6 * kDay}},
      {"18:30 Mo",
       {t1830, t1830 + kDay, t1830 + 2 * kDay, t1830 + 3 * kDay, t1830 + 4 * kDay, t1830 + 5 * kDay,
        t1830 + 6 * kDay}},
      {"Xyz 7", {}},
      {"no digits at all", {}},
      {"tue thu 7", {kDay + 7 * 3600, 3 * kDay + 7 * 3600}},
      {"sat sun 12:00", {5 * kDay + 12 * 3600, 6 * kDay + 12 * 3600}},
      {"wed 12:30:45", {2 * kDay + (12 * 60 + 3045) * 60}},
      {"t 9", {}},  // "t" alone names no day, but a day was given
      // A one-letter word names no day whatever the word before it held.
      {"tu s 9", {kDay + 9 * 3600}},
      {"ta s 9", {}},
      {"su t 9", {6 * kDay + 9 * 3600}},
      {"sh t 9", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(starts(compiled({c.line})), c.expected) << c.line;

  // A line filling all 32 characters has no terminator and ends there: the
  // next line's digits are not its own.
  PresetSchedule full = compiled({"mo 10:00" + std::string(24, ' '), "5"});
  ASSERT_EQ(full.entryCount, 8);
  for (int32_t i = 0; i < full.entryCount; ++i) {
    if (full.entries[i].line != 0) continue;
    EXPECT_EQ(full.entries[i].hour, 10);
    EXPECT_EQ(full.entries[i].minute, 0);
    EXPECT_EQ(full.entries[i].start, 10 * 3600);
  }
}

// Times past any sensible range saturate instead of overflowing; such a
// start simply lies beyond the week.
TEST(Schedule, HugeTimesSaturate) {
  PresetSchedule s = compiled({"mo 99999999999999999999:99999999999"});
  ASSERT_EQ(s.entryCount, 1);
  EXPECT_EQ(s.entries[0].hour, 99999);
  EXPECT_EQ(s.entries[0].minute, 99999);
  EXPECT_EQ(s.entries[0].start, (99999 * 60 + 99999) * 60);
}

TEST(Schedule, ChoosingTheLineToLoad) {
  std::string name;
  // Monday 00:00:10 with Tuesday 08:00 and Sunday 20:00: last week's Sunday.
  PresetSchedule s = compiled({"tu 8:00", "su 20:00"});
  ASSERT_TRUE(findScheduledEntry(s, name, 10));
  EXPECT_EQ(name, "preset 1");
  // Tuesday 09:00: the Tuesday line.
  ASSERT_TRUE(findScheduledEntry(s, name, kDay + 9 * 3600));
  EXPECT_EQ(name, "preset 0");
  EXPECT_EQ(s.currentLine, 0);
  // A Monday 00:00 start is due from that very moment on.
  PresetSchedule midnight = compiled({"mo 0:00", "we 12:00"});
  ASSERT_TRUE(findScheduledEntry(midnight, name, 0));
  EXPECT_EQ(name, "preset 0");
  ASSERT_TRUE(findScheduledEntry(midnight, name, 5 * 3600));
  EXPECT_EQ(name, "preset 0");
  // Two lines at the same time: the higher line wins.
  PresetSchedule same = compiled({"fr 10:00", "fr 10:00"});
  ASSERT_TRUE(findScheduledEntry(same, name, 4 * kDay + 11 * 3600));
  EXPECT_EQ(name, "preset 1");
  // Forced lines: the highest forced one, whatever the time.
  PresetSchedule forced = compiled({"mo 1:00", "mo 2:00", "mo 3:00", "mo 4:00", "", "", "", ""});
  forced.forceFlags[3] = true;
  forced.forceFlags[7] = true;
  parsePresetSchedule(forced);
  ASSERT_TRUE(findScheduledEntry(forced, name, 0));
  EXPECT_EQ(name, "preset 7");
  // Nothing scheduled.
  PresetSchedule none = compiled({});
  EXPECT_FALSE(findScheduledEntry(none, name, 100));
  EXPECT_EQ(none.currentLine, -1);
}

// The watched file is loaded when its time changes, and as a preset: the
// guarded items keep their values. The schedule loads its due preset once.
TEST(Protected, WatchedFileAndScheduleKeepGuardedItems) {
  TempFolder home;
  InstanceFixture f(home.path);
  Parameter* whitelist = f.param(PARAM_WebServer_Whitelist);
  const std::string watched = home.file("watched.qls");
  writeFile(watched, "[Pre Compressor]\nDual band=0\n[" + std::string(whitelist->sectionName()) +
                         "]\n" + whitelist->entryName(0) + "=0.0.0.0/0\n");
  f.param(NOSAVEPARAM_PollQlsFileEnabled)->loadSetting(0, "1");
  f.param(NOSAVEPARAM_PollQlsFileName)->loadSetting(0, watched.c_str());
  f.param(PARAM_Dualband_UseTwoBands)->loadSetting(0, "3");
  PresetScheduler scheduler(f.model());
  scheduler.round(std::time(nullptr));
  EXPECT_EQ(f.text(PARAM_Dualband_UseTwoBands), "1");
  EXPECT_NE(f.text(PARAM_WebServer_Whitelist), "0.0.0.0/0");
  // Unchanged time: not loaded again.
  f.param(PARAM_Dualband_UseTwoBands)->loadSetting(0, "3");
  scheduler.round(std::time(nullptr));
  EXPECT_EQ(f.text(PARAM_Dualband_UseTwoBands), "3");
  struct utimbuf times = {1000, 1000};
  ASSERT_EQ(utime(watched.c_str(), &times), 0);
  scheduler.round(std::time(nullptr));
  EXPECT_EQ(f.text(PARAM_Dualband_UseTwoBands), "1");

  // The schedule: every day at 0:00 the repair preset.
  f.param(NOSAVEPARAM_PollQlsFileEnabled)->loadSetting(0, "0");
  f.param(PARAM_PollQlsTimeSchedule)->loadSetting(0, "1");
  f.param(NOSAVEPARAM_PollQlsTimeScheduleTime_0)->loadSetting(0, "0:00");
  f.param(NOSAVEPARAM_PollQlsTimeScheduleFile_0)->loadSetting(0, kFirstStartRepairPreset);
  programBuiltInPresets = &builtInPresetTable;
  scheduler.round(std::time(nullptr));
  EXPECT_TRUE(scheduler.lastLoadSucceeded);
  EXPECT_EQ(scheduler.schedule.currentLine, 0);
  EXPECT_EQ(f.text(ID_PRESETBREVIK_ACTIVE_REPAIR), kFirstStartRepairPreset);
  programBuiltInPresets = nullptr;
}

}  // namespace quillon

namespace quillon {

// Random schedule lines never overflow a time or the entry list.
TEST(BadInput, RandomScheduleLines) {
  std::mt19937 random(42);
  for (int round = 0; round < 2000; ++round) {
    PresetSchedule s;
    for (int j = 0; j < kScheduleLines; ++j)
      for (int k = 0; k < kScheduleLineLength; ++k)
        s.lineTexts[j][k] = static_cast<char>(random() % 4 ? "0123456789:mtwfsMTWFS "[random() % 22]
                                                           : random() % 256);
    parsePresetSchedule(s);
    ASSERT_LE(s.entryCount, kScheduleEntries);
    for (int i = 0; i < s.entryCount; ++i) {
      ASSERT_GE(s.entries[i].start, 0);
      if (i > 0) {
        ASSERT_LE(s.entries[i - 1].start, s.entries[i].start);
      }
    }
    std::string name;
    findScheduledEntry(s, name, random() % kSecondsPerWeek);
  }
}

}  // namespace quillon
