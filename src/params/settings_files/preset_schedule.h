#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "runtime/threads.h"

namespace quillon {

class Model;

constexpr int32_t kScheduleLines = 32;
constexpr int32_t kScheduleLineLength = 32;
constexpr int32_t kScheduleEntries = kScheduleLines * 7;
constexpr int32_t kSecondsPerWeek = 7 * 86400;
// Wake-up period of the scheduler.
constexpr int32_t kSchedulerPeriodMs = 1007;

// One start of a schedule line in the week.
struct ScheduleEntry {
  bool enabled = false;
  int32_t day = 0;  // 0 Monday .. 6 Sunday
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t reserved = 0;
  int32_t line = 0;
  int32_t start = 0;  // seconds from Monday 00:00:00 local time
};

// The weekly preset timetable: up to 32 lines of weekdays and a time, each
// with the preset to load, compiled into an ascending list of starts.
struct PresetSchedule {
  bool enabled = false;
  bool loadWholeSettings = false;
  char lineTexts[kScheduleLines][kScheduleLineLength] = {};
  std::string presetNames[kScheduleLines];
  bool forceFlags[kScheduleLines] = {};
  int32_t forcedLine = -1;
  int32_t currentLine = -1;
  ScheduleEntry entries[kScheduleEntries];
  int32_t entryCount = 0;
};

// Compiles the line texts ("mon 10:30", "22:45", "sat sun 12:00"): the
// words name days by their first letters, the digits give hours and, after
// a colon, minutes (both saturate rather than overflow); no day means every
// day. Also finds the highest forced line.
void parsePresetSchedule(PresetSchedule& schedule);
// The line to load at `weekSeconds` (seconds since Monday 00:00:00): a
// forced line, else the latest start not after now, else the week's last
// start (passed last week). False, with currentLine -1, when there is none.
bool findScheduledEntry(PresetSchedule& schedule, std::string& name, int64_t weekSeconds);
// Seconds since Monday 00:00:00 of the local week of `t`.
int64_t secondsIntoWeek(time_t t);

// The "GUI Scheduler thread": about once a second it reloads the watched
// settings file when its modification time changed and loads the preset
// the schedule makes due. Both read their settings from the model; a
// loaded text is a preset for the guarded items (they keep their values).
class PresetScheduler {
 public:
  explicit PresetScheduler(Model& model);
  ~PresetScheduler();

  void start();
  void stop();
  // One pass at local time `now`.
  void round(time_t now);

  PresetSchedule schedule;
  bool lastLoadSucceeded = false;
  // What the value passes read and ask of the scheduler from their own
  // thread: the line it runs now (-1 none), and a compile of the lines at
  // its next round (they were edited).
  std::atomic<int32_t> activeLine{-1};
  std::atomic<bool> recompileRequested{false};

 private:
  Model& model_;
  QL_Thread thread_;
  sem_t wake_;
  int64_t watchedTime_ = -1;
  std::string lastScheduled_;
  std::string compiledFrom_;

  void readSchedule();
};

}  // namespace quillon
