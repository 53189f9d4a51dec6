/*
 * Turns lines of weekday and time text into sorted starts within the week, and runs a thread that
 * loads the preset now due. Each wake-up calls round(), which first handles the watched file, then
 * copies the settings out of the model, recompiles the lines if they changed, picks the line due
 * and loads its preset when the name differs from the last one. Settings are read one by one, and
 * the locks taken for a read are released before a load begins. The schedule itself has no lock;
 * activeLine and recompileRequested are the atomic fields meant for other threads.
 */
#include "params/settings_files/preset_schedule.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "runtime/instance.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

// Hours and minutes saturate here: starts stay far inside int32 and a
// nonsense time simply lies beyond the week.
constexpr int32_t kTimeFieldLimit = 99999;

// The test comes before the multiplication, so the field can't overflow: 9999 followed by 9 gives
// 99999, while 10000 followed by any digit is held at 99999.
void appendDigit(int32_t& field, int digit) {
  field = field > (kTimeFieldLimit - digit) / 10 ? kTimeFieldLimit : field * 10 + digit;
}

// The day a word names by its first letters, -1 for none.
int32_t dayOfWord(const char* word, int length) {
  if (length < 1) return -1;
  switch (word[0]) {
    case 'm':
      return 0;
    case 'w':
      return 2;
    case 'f':
      return 4;
    // T and S each begin two days, so a lone "t" or "s" names none.
    case 't':
      if (length >= 2 && word[1] == 'u') return 1;
      if (length >= 2 && word[1] == 'h') return 3;
      return -1;
    case 's':
      if (length >= 2 && word[1] == 'a') return 5;
      if (length >= 2 && word[1] == 'u') return 6;
      return -1;
    default:
      return -1;
  }
}

// The text is formatted into the model's one text area, which a settings
// load and the passes use too: it is formatted and copied under both their
// locks, taken in their order (a load updates the model at its end).
// The web server formats its replies there too, under the instance table's
// lock only: that lock is taken first, as a request takes it.
std::string lockedSettingText(Model& model, int32_t id) {
  Parameter* p = model.getParam(id);
  // A missing parameter or a lock not obtained in time gives an empty text, which callers can't
  // tell from an empty setting.
  if (p == nullptr || !mutex_lock_10s(&instanceTable.lock)) return "";
  std::string text;
  if (lockWithin(model.settingsMutex, 10000)) {
    if (lockPasses(model)) {
      text = p->settingText(0);
      model.passMutex.unlock();
    }
    model.settingsMutex.unlock();
  }
  pthread_mutex_unlock(&instanceTable.lock);
  return text;
}

bool lockedSettingIsOn(Model& model, int32_t id) {
  // An empty text converts to 0, so a setting that could not be read counts as off.
  return std::atof(lockedSettingText(model, id).c_str()) != 0.0;
}

}  // namespace

void parsePresetSchedule(PresetSchedule& schedule) {
  // Each line adds at most seven starts, one per weekday, so the array can't overrun.
  ScheduleEntry found[kScheduleEntries];
  int32_t count = 0;
  for (int32_t j = 0; j < kScheduleLines; ++j) {
    const char* line = schedule.lineTexts[j];
    if (line[0] == '\0') continue;
    int32_t hours = 0, minutes = 0;
    bool digits = false, colon = false, daysGiven = false;
    bool days[7] = {};
    char word[2] = {};
    int wordLength = 0;
    auto endWord = [&] {
      if (wordLength == 0) return;
      // Set even for a word that names no day: "xyz 10:00" then yields no start, rather than one
      // for every day.
      daysGiven = true;
      int32_t d = dayOfWord(word, wordLength);
      if (d >= 0) days[d] = true;
      wordLength = 0;
    };
    for (int32_t k = 0; k < kScheduleLineLength && line[k] != '\0'; ++k) {
      char c = line[k];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        // Only two letters are kept, as dayOfWord looks no further; setting bit 0x20 makes them
        // lower case.
        if (wordLength < 2) word[wordLength] = static_cast<char>(c | 0x20);
        if (wordLength < 3) ++wordLength;
        continue;
      }
      endWord();
      if (c >= '0' && c <= '9') {
        if (!digits) hours = 0;
        digits = true;
        appendDigit(colon ? minutes : hours, c - '0');
      } else if (c == ':' && digits && !colon) {
        colon = true;
        minutes = 0;
      }
    }
    if (!digits) continue;
    if (!colon) minutes = 0;
    // "sat 12:00" gives 43200 here, and day 5 below adds 432000 for a start of 475200.
    int32_t time = (hours * 60 + minutes) * 60;
    for (int32_t d = 0; d < 7; ++d) {
      if (daysGiven && !days[d]) continue;
      found[count++] = {true, d, hours, minutes, 0, j, time + 86400 * d};
    }
  }
  // Ascending by start; equal starts keep the order they were found in.
  for (int32_t slot = count - 1; slot >= 0; --slot) {
    int32_t best = -1;
    for (int32_t i = 0; i < count; ++i)
      if (found[i].enabled && (best < 0 || found[i].start > found[best].start)) best = i;
    // Copied before the flag is cleared: enabled marks what is still to be placed in found, while
    // the copy must stay enabled for findScheduledEntry.
    schedule.entries[slot] = found[best];
    found[best].enabled = false;
  }
  schedule.entryCount = count;
  schedule.forcedLine = -1;
  for (int32_t j = 0; j < kScheduleLines; ++j)
    if (schedule.forceFlags[j]) schedule.forcedLine = j;
}

bool findScheduledEntry(PresetSchedule& schedule, std::string& name, int64_t weekSeconds) {
  if (schedule.forcedLine >= 0 && schedule.forcedLine < kScheduleLines) {
    name = schedule.presetNames[schedule.forcedLine];
    schedule.currentLine = schedule.forcedLine;
    return true;
  }
  if (schedule.entryCount <= 0) {
    schedule.currentLine = -1;
    return false;
  }
  // A start at Monday 00:00:00 counts as passed from that moment on.
  const ScheduleEntry* chosen = nullptr;
  for (int32_t i = 0; i < schedule.entryCount; ++i) {
    const ScheduleEntry& e = schedule.entries[i];
    if (!e.enabled || e.start < 0 || e.start > weekSeconds) continue;
    if (chosen == nullptr || e.start > chosen->start) chosen = &e;
  }
  // Nothing has started yet this week, so last week's final start still holds. With starts at
  // 37800 and 475200, second 100 picks 475200 and second 40000 picks 37800.
  if (chosen == nullptr) chosen = &schedule.entries[schedule.entryCount - 1];
  if (!chosen->enabled || chosen->line < 0 || chosen->line >= kScheduleLines) {
    schedule.currentLine = -1;
    return false;
  }
  name = schedule.presetNames[chosen->line];
  schedule.currentLine = chosen->line;
  return true;
}

int64_t secondsIntoWeek(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  // tm_wday counts from Sunday as 0, so Sunday becomes 6 and Monday 0.
  int64_t weekday = (local.tm_wday + 6) % 7;  // Monday 0
  return ((weekday * 24 + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
}

// ---- the scheduler thread ----

PresetScheduler::PresetScheduler(Model& model)
    : model_(model), thread_("GUI Scheduler thread", nullptr) {
  sem_init(&wake_, 0, 0);
  thread_.body = [this] {
    while (!thread_.stopRequested()) {
      timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      // The sum may pass one second, and sem_timedwait rejects such a nanosecond field: 500000000
      // plus 1007000000 carries one second and leaves 507000000.
      deadline.tv_nsec += static_cast<long>(kSchedulerPeriodMs) * 1000000L;
      deadline.tv_sec += deadline.tv_nsec / 1000000000L;
      deadline.tv_nsec %= 1000000000L;
      // The deadline is absolute, so a wait interrupted by a signal resumes without growing
      // longer.
      while (sem_timedwait(&wake_, &deadline) != 0 && errno == EINTR) {
      }
      // stop() ends the wait early; this check keeps that wake-up from running another round.
      if (thread_.stopRequested()) break;
      round(std::time(nullptr));
    }
  };
}

PresetScheduler::~PresetScheduler() {
  // The thread waits on wake_, so it is stopped before the semaphore is destroyed.
  stop();
  sem_destroy(&wake_);
}

void PresetScheduler::start() { thread_.start(); }

void PresetScheduler::stop() {
  if (thread_.handle == 0) return;
  // The flag is set before the post, so the woken thread finds it; in the other order it could
  // miss it and run another round.
  thread_.stopFlag.store(1, std::memory_order_release);
  sem_post(&wake_);
  thread_.stop();
}

void PresetScheduler::readSchedule() {
  schedule.enabled = lockedSettingIsOn(model_, PARAM_PollQlsTimeSchedule);
  schedule.loadWholeSettings = lockedSettingIsOn(model_, PARAM_PollQlsTimeScheduleLoadAll);
  std::string signature;
  for (int32_t j = 0; j < kScheduleLines; ++j) {
    std::string line = lockedSettingText(model_, NOSAVEPARAM_PollQlsTimeScheduleTime_0 + j);
    // Clears what a longer earlier text left behind. A text of 32 or more characters fills the row
    // without a terminator, so readers must stop at kScheduleLineLength.
    std::memset(schedule.lineTexts[j], 0, kScheduleLineLength);
    std::memcpy(schedule.lineTexts[j], line.data(),
                std::min(line.size(), static_cast<size_t>(kScheduleLineLength)));
    schedule.presetNames[j] = lockedSettingText(model_, NOSAVEPARAM_PollQlsTimeScheduleFile_0 + j);
    schedule.forceFlags[j] = lockedSettingIsOn(model_, NOSAVEPARAM_PollQlsTimeSchedule_Test_0 + j);
    signature += line;
    // The force flag is part of the signature because forcedLine is worked out only in a compile.
    // Preset names are left out: they are looked up by line on every round.
    signature += schedule.forceFlags[j] ? "\1" : "\2";
  }
  // The exchange stands first so that a request is consumed even when the text has changed too.
  if (recompileRequested.exchange(false) || signature != compiledFrom_) {
    compiledFrom_ = signature;
    parsePresetSchedule(schedule);
  }
}

void PresetScheduler::round(time_t now) {
  if (model_.session == nullptr) return;
  // The watched file: loaded again whenever its modification time changes.
  if (lockedSettingIsOn(model_, NOSAVEPARAM_PollQlsFileEnabled)) {
    std::string path = lockedSettingText(model_, NOSAVEPARAM_PollQlsFileName);
    if (!path.empty()) {
      struct stat st;
      int64_t time = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
      if (time != watchedTime_) {
        // Noted before the load, so a failed load isn't repeated until the time changes. A
        // vanished file stores -1, and its return then counts as a change.
        watchedTime_ = time;
        if (time != -1) {
          bool whole = lockedSettingIsOn(model_, NOSAVEPARAM_PollQlsFileLoadAll);
          loadSettings(model_, false, path.c_str(), whole ? ID_SAVE_TOTALINI : ID_SAVE_AUDIOFM,
                       false, -1);
        }
      }
    }
  }
  readSchedule();
  if (!schedule.enabled) {
    activeLine = -1;
    return;
  }
  std::string name;
  const bool due = findScheduledEntry(schedule, name, secondsIntoWeek(now));
  activeLine = schedule.currentLine;
  if (!due) return;
  // A preset is loaded when the due name changes, not on each round; names that agree in their
  // first 256 bytes count as the same.
  if (name.substr(0, 256) == lastScheduled_.substr(0, 256)) return;
  lastScheduled_ = name;
  // A name of the built-in table is a built-in preset, anything else a file.
  const BuiltInPresets* table = programBuiltInPresets;
  bool builtIn = table != nullptr && table->find(name) >= 0;
  lastLoadSucceeded =
      loadSettings(model_, builtIn, name.c_str(),
                   schedule.loadWholeSettings ? ID_SAVE_TOTALINI : ID_SAVE_AUDIOFM, false, -1);
}

}  // namespace quillon
