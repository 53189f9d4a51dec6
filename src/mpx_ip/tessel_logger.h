#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon {

namespace TesselLogger {

enum LogLevel : int32_t {
  kDebug = 0,
  kTrace = 1,
  kInfo = 2,
  kWarning = 3,
  kError = 4,
  kCritical = 5,
  kTraceBegin = 7,
  kTraceEnd = 8
};

constexpr int32_t kTextBytes = 512;

// One message as it travels from a logging thread to the sinks.
struct LogRecord {
  int32_t level = 0;
  char text[kTextBytes + 1] = {};
  int64_t time = 0;  // ns since the epoch, real-time clock
};

// "2024-03-05 07:08:09.010     info: text\n" (local time), at most 509
// characters and one newline; returns the length.
int32_t formatLine(const LogRecord& record, char* out);

// Where the writer delivers: records below `minLevel` are skipped; a sink
// takes formatted lines or whole records.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void writeRecord(const LogRecord&) {}
  virtual void writeLine(int32_t, const char*, int32_t) {}
  virtual bool wantsLine() const { return true; }
  virtual void flush() {}
  int32_t minLevel = 0;
};

class StdoutLogSink : public LogSink {
 public:
  void writeLine(int32_t level, const char* line, int32_t length) override;
};

class SysLogSink : public LogSink {
 public:
  SysLogSink();
  ~SysLogSink() override;
  void writeLine(int32_t level, const char* line, int32_t length) override;
};

// The host's receiver of whole records.
class CallbackLogSink : public LogSink {
 public:
  using Callback = void (*)(void* context, int32_t level, const char* text);
  CallbackLogSink(Callback callback, void* context) : callback(callback), context(context) {}
  bool wantsLine() const override { return false; }
  void writeRecord(const LogRecord& r) override {
    if (callback) callback(context, r.level, r.text);
  }

 private:
  Callback callback;
  void* context;
};

// Daily files "tessel_YYYY-MM-DD_hh-mm-ss.log" in a folder, a new one at
// the first line after 03:00 local time; before each new file the oldest
// of its own log files are deleted while the folder holds more than its
// limit. Nothing but files of that name pattern is ever deleted.
class FileLogSink : public LogSink {
 public:
  using Clock = int64_t (*)();  // ns since the epoch
  FileLogSink(const char* folder, int64_t limitBytes, Clock clock = nullptr);
  ~FileLogSink() override;
  void writeLine(int32_t level, const char* line, int32_t length) override;
  void flush() override;
  const char* currentPath() const { return path; }
  int64_t nextRotation() const { return rotateAt; }

 private:
  void rotate(int64_t now);
  void clean(int64_t now);

  char folder[256] = {};
  int64_t limit;
  Clock clock;
  int64_t rotateAt = 0;
  char path[400] = {};
  std::mutex lock;
  FILE* file = nullptr;
};

// Keeps the last 128 trace records back and hands them to its own sinks,
// framed by begin and end markers, only after a warning or worse.
class LogTracer : public LogSink {
 public:
  bool wantsLine() const override { return false; }
  void writeRecord(const LogRecord& r) override;
  std::vector<std::shared_ptr<LogSink>> sinks;

 private:
  void deliver(const LogRecord& r);
  LogRecord ring[128];
  int32_t writeIndex = 0, count = 0;
  char line[kTextBytes + 16];
};

// The encoder's logger: any thread may log without blocking or allocating
// into a pool of 256 records (a full pool drops the message); the writer
// thread, once started, delivers them in order to the sinks. Without a
// writer, flush() drains the pool into a stream.
class Logger {
 public:
  static constexpr int32_t kRecords = 256;
  static constexpr int32_t kTextBytes = TesselLogger::kTextBytes;

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Formats at most 509 characters, adds a newline and queues the line
  // with its level and time.
  void log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Writes every queued line to `out` ("[level] text"); returns the count.
  int32_t flush(FILE* out);

  // Sinks are attached before the writer starts.
  void addSink(std::shared_ptr<LogSink> sink) { sinks.push_back(std::move(sink)); }
  void start();
  // Clears `enabled` and ends the writer (also when no record is free).
  void stop();
  std::thread& writerThread() { return writer; }

  std::atomic<bool> enabled{true};

 private:
  struct Record {
    std::atomic<uint32_t> sequence;
    LogRecord record;
  };
  bool take(LogRecord& out);
  void run();

  Record records[kRecords];
  std::atomic<uint32_t> head{0};
  uint32_t tail = 0;
  std::vector<std::shared_ptr<LogSink>> sinks;
  std::atomic<bool> stopping{false};
  std::thread writer;
  char line[kTextBytes + 16];
};

}  // namespace TesselLogger

}  // namespace quillon
