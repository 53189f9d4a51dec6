#include "mpx_ip/tessel_logger.h"

#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "runtime/threads.h"

namespace quillon {

namespace TesselLogger {

namespace {

const char* const kLevelNames[] = {"debug", "trace", "info", "warning", "error", "critical"};
const char* const kShownNames[] = {"   debug",         "   trace",      "    info",
                                   " warning",         "   error",      "critical",
                                   "--------Shutdown", "--------Trace", "--------End trace"};

int64_t realTimeNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Cuts to 509 characters and ends with exactly one newline.
int32_t finishText(char* text, int written) {
  if (written < 0) {
    std::fputs("Logging error", stderr);
    text[0] = '\0';
    return 0;
  }
  auto length = static_cast<int32_t>(std::min(written, 509));
  if (length == 0) {
    text[0] = '\0';
    return 0;
  }
  if (text[length - 1] != '\n') text[length++] = '\n';
  text[length] = '\0';
  return length;
}

// Our own log files: "tessel_" then a date and time, ".log".
bool isOwnLogFile(const char* name) {
  int year, month, day, hour, minute, second, end = 0;
  if (std::sscanf(name, "tessel_%4d-%2d-%2d_%2d-%2d-%2d.log%n", &year, &month, &day, &hour, &minute,
                  &second, &end) != 6) {
    return false;
  }
  return end > 0 && name[end] == '\0';
}

}  // namespace

int32_t formatLine(const LogRecord& r, char* out) {
  const auto seconds = static_cast<time_t>(r.time / 1000000000);
  tm local{};
  localtime_r(&seconds, &local);
  const int32_t level = r.level >= 0 && r.level <= 8 ? r.level : 4;
  const int written = std::snprintf(
      out, kTextBytes, "%d-%02d-%02d %02d:%02d:%02d.%03d %s: %s", local.tm_year + 1900,
      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
      static_cast<int>((r.time / 1000000) % 1000), kShownNames[level], r.text);
  // A line holds one newline at its end: the text's own is cut first.
  int32_t length = std::min(written < 0 ? -1 : written, kTextBytes - 1);
  if (length > 0 && out[length - 1] == '\n') out[--length] = '\0';
  return finishText(out, length);
}

void StdoutLogSink::writeLine(int32_t, const char* line, int32_t length) {
  std::fwrite(line, 1, static_cast<size_t>(length), stdout);
}

SysLogSink::SysLogSink() { openlog(nullptr, LOG_PID, LOG_USER); }

SysLogSink::~SysLogSink() { closelog(); }

void SysLogSink::writeLine(int32_t level, const char* line, int32_t) {
  int priority = LOG_DEBUG;
  if (level == kInfo) priority = LOG_INFO;
  if (level == kWarning) priority = LOG_WARNING;
  if (level == kError) priority = LOG_ERR;
  if (level == kCritical) priority = LOG_CRIT;
  syslog(priority, "%s", line);
}

FileLogSink::FileLogSink(const char* dir, int64_t limitBytes, Clock clock)
    : limit(limitBytes), clock(clock ? clock : realTimeNanoseconds) {
  std::snprintf(folder, sizeof folder, "%s", dir);
}

FileLogSink::~FileLogSink() {
  std::lock_guard<std::mutex> hold(lock);
  if (file) std::fclose(file);
}

void FileLogSink::flush() {
  std::lock_guard<std::mutex> hold(lock);
  if (file) std::fflush(file);
}

void FileLogSink::clean(int64_t now) {
  const auto nowSeconds = static_cast<time_t>(now / 1000000000);
  for (int32_t pass = 0; pass < 100; ++pass) {
    DIR* dir = opendir(folder);
    if (!dir) {
      if (file) {
        std::fputs("ERROR: Failed to remove old log files", file);
        std::fflush(file);
      }
      return;
    }
    int64_t total = 0, oldestSize = 0;
    time_t oldestTime = 0;
    char oldest[256] = {};
    while (dirent* e = readdir(dir)) {
      char full[600];
      std::snprintf(full, sizeof full, "%s/%s", folder, e->d_name);
      struct stat st {};
      if (stat(full, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!isOwnLogFile(e->d_name)) continue;
      total += st.st_size;
      if (st.st_mtime < nowSeconds && (oldest[0] == '\0' || st.st_mtime < oldestTime)) {
        oldestTime = st.st_mtime;
        oldestSize = st.st_size;
        std::snprintf(oldest, sizeof oldest, "%s", e->d_name);
      }
    }
    closedir(dir);
    if (total <= limit || oldest[0] == '\0') return;
    std::fprintf(stderr, "Deleting old log file %s\n", oldest);
    char full[600];
    std::snprintf(full, sizeof full, "%s/%s", folder, oldest);
    if (unlink(full) != 0) {
      if (file) {
        std::fprintf(file, "ERROR: Failed to remove old log file: %s", std::strerror(errno));
        std::fflush(file);
      }
      std::fprintf(stderr, "Failed to delete file %s %s", oldest, std::strerror(errno));
      return;
    }
    if (total - oldestSize < limit) return;
  }
}

void FileLogSink::rotate(int64_t now) {
  if (mkdir(folder, 0775) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Failed to create folder for log files: %s\n", folder);
  }
  clean(now);
  const auto seconds = static_cast<time_t>(now / 1000000000);
  tm local{};
  localtime_r(&seconds, &local);
  {
    std::lock_guard<std::mutex> hold(lock);
    if (file) {
      std::fputs("Rotating log...\n", file);
      std::fflush(file);
      std::fclose(file);
      file = nullptr;
    }
    std::snprintf(path, sizeof path, "%s/tessel_%d-%02d-%02d_%02d-%02d-%02d.log", folder,
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    file = std::fopen(path, "ab");
    if (!file) {
      std::fprintf(stderr, "Failed to open file %s: %d / %s\n", path, errno, std::strerror(errno));
    }
  }
  tm three = local;
  three.tm_hour = 3;
  three.tm_min = 0;
  three.tm_sec = 0;
  three.tm_isdst = -1;
  int64_t next = static_cast<int64_t>(mktime(&three)) * 1000000000;
  if (next <= now) next += 86400000000000;
  rotateAt = next;
}

void FileLogSink::writeLine(int32_t, const char* line, int32_t length) {
  const int64_t now = clock();
  if (now > rotateAt) rotate(now);
  std::lock_guard<std::mutex> hold(lock);
  if (file) std::fwrite(line, 1, static_cast<size_t>(length), file);
}

void LogTracer::deliver(const LogRecord& r) {
  bool formatted = false;
  int32_t length = 0;
  for (const std::shared_ptr<LogSink>& s : sinks) {
    if (s->minLevel > r.level) continue;
    if (s->wantsLine()) {
      if (!formatted) {
        length = formatLine(r, line);
        formatted = true;
      }
      s->writeLine(r.level, line, length);
    } else {
      s->writeRecord(r);
    }
  }
}

void LogTracer::writeRecord(const LogRecord& r) {
  if (r.level == kTrace) {
    ring[writeIndex] = r;
    writeIndex = (writeIndex + 1) % 128;
    count = std::min(count + 1, 128);
    return;
  }
  deliver(r);
  if (r.level >= kWarning && r.level <= kCritical && count > 0) {
    LogRecord marker;
    marker.level = kTraceBegin;
    marker.time = realTimeNanoseconds();
    deliver(marker);
    for (int32_t i = count; i > 0; --i) deliver(ring[(writeIndex - i + 128) % 128]);
    count = 0;
    marker.level = kTraceEnd;
    marker.time = realTimeNanoseconds();
    deliver(marker);
  }
}

// Each record carries a sequence number: equal to a claim position it is
// free for that writer, one above it the record is ready for the reader.
Logger::Logger() {
  for (uint32_t i = 0; i < kRecords; ++i) records[i].sequence.store(i, std::memory_order_relaxed);
}

Logger::~Logger() { stop(); }

void Logger::log(LogLevel level, const char* format, ...) {
  uint32_t at = head.load(std::memory_order_relaxed);
  Record* r;
  for (;;) {
    r = &records[at % kRecords];
    const int32_t lag = static_cast<int32_t>(r->sequence.load(std::memory_order_acquire) - at);
    if (lag < 0) return;  // pool exhausted
    if (lag == 0 && head.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) break;
    if (lag > 0) at = head.load(std::memory_order_relaxed);
  }
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(r->record.text, kTextBytes, format, args);
  va_end(args);
  finishText(r->record.text, written);
  r->record.level = level;
  r->record.time = realTimeNanoseconds();
  r->sequence.store(at + 1, std::memory_order_release);
}

bool Logger::take(LogRecord& out) {
  Record& r = records[tail % kRecords];
  if (r.sequence.load(std::memory_order_acquire) != tail + 1) return false;
  out = r.record;
  r.sequence.store(tail + kRecords, std::memory_order_release);
  ++tail;
  return true;
}

int32_t Logger::flush(FILE* out) {
  int32_t count = 0;
  LogRecord r;
  while (take(r)) {
    const int32_t level = r.level >= kDebug && r.level <= kCritical ? r.level : kError;
    std::fprintf(out, "[%s] %s", kLevelNames[level], r.text);
    ++count;
  }
  return count;
}

void Logger::start() {
  if (writer.joinable()) return;
  stopping.store(false);
  writer = std::thread([this] { run(); });
}

void Logger::stop() {
  enabled.store(false);
  stopping.store(true);
  if (writer.joinable()) writer.join();
}

void Logger::run() {
  const ThreadRegistration registration;
  LogRecord r;
  for (;;) {
    bool any = false;
    while (take(r)) {
      any = true;
      bool formatted = false;
      int32_t length = 0;
      for (const std::shared_ptr<LogSink>& s : sinks) {
        if (s->minLevel > r.level) continue;
        if (s->wantsLine()) {
          if (!formatted) {
            length = formatLine(r, line);
            formatted = true;
          }
          s->writeLine(r.level, line, length);
        } else {
          s->writeRecord(r);
        }
      }
    }
    if (any) {
      for (const std::shared_ptr<LogSink>& s : sinks) s->flush();
    }
    // The stop flag ends the writer whether or not a record was free for
    // a shutdown message; what is still queued then is dropped.
    if (stopping.load()) return;
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace TesselLogger

}  // namespace quillon
