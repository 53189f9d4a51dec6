#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mpx_ip/tessel_logger.h"

namespace quillon {

using namespace TesselLogger;

namespace {

struct Captured : LogSink {
  bool lines;
  explicit Captured(bool lines) : lines(lines) {}
  bool wantsLine() const override { return lines; }
  void writeLine(int32_t level, const char* line, int32_t length) override {
    got.emplace_back(level, std::string(line, static_cast<size_t>(length)));
  }
  void writeRecord(const LogRecord& r) override { got.emplace_back(r.level, r.text); }
  std::vector<std::pair<int32_t, std::string>> got;
};

int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

// 2025-01-10 hh:mm:ss UTC in ns.
int64_t utcAt(int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = 125;
  t.tm_mon = 0;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000000000;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

}  // namespace

// A line: local date and time to the millisecond, the level's name right
// aligned to eight characters, the text, one newline.
TEST(CodecLogger, LineFormat) {
  setenv("TZ", "UTC", 1);
  tzset();
  LogRecord r;
  r.level = kInfo;
  std::snprintf(r.text, sizeof r.text, "%s", "hello\n");
  r.time = utcAt(5, 7, 8, 9) + 10000000;
  char line[600];
  const int32_t n = formatLine(r, line);
  EXPECT_STREQ(line, "2025-01-05 07:08:09.010     info: hello\n");
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(line)));
  std::string longText(700, 'x');
  std::snprintf(r.text, sizeof r.text, "%s", longText.c_str());
  EXPECT_EQ(formatLine(r, line), 510);
  EXPECT_EQ(line[509], '\n');
}

// The writer delivers in order, by level; trace lines are held back and
// come out after the next warning, framed by the markers.
TEST(CodecLogger, WriterTracerAndLevels) {
  Logger logger;
  auto lines = std::make_shared<Captured>(true);
  lines->minLevel = kInfo;
  auto tracer = std::make_shared<LogTracer>();
  auto traced = std::make_shared<Captured>(false);
  tracer->sinks.push_back(traced);
  logger.addSink(lines);
  logger.addSink(tracer);
  logger.start();
  logger.log(kTrace, "%s", "step one");
  logger.log(kTrace, "%s", "step two");
  logger.log(kDebug, "%s", "detail");
  logger.log(kInfo, "Enabling rate limiter: max %u bytes per second", 52500u);
  logger.log(kWarning, "%s", "trouble");
  logger.stop();
  ASSERT_EQ(lines->got.size(), 2u);
  EXPECT_NE(lines->got[0].second.find("    info: Enabling rate limiter: max 52500 bytes"),
            std::string::npos);
  EXPECT_NE(lines->got[1].second.find(" warning: trouble\n"), std::string::npos);
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {kDebug, "detail\n"},    {kInfo, "Enabling rate limiter: max 52500 bytes per second\n"},
      {kWarning, "trouble\n"}, {kTraceBegin, ""},
      {kTrace, "step one\n"},  {kTrace, "step two\n"},
      {kTraceEnd, ""}};
  EXPECT_EQ(traced->got, expected);
}

// Stop ends the writer even when the pool is full and no record is free
// for a last message.
TEST(CodecLogger, StopEndsTheWriterWithAFullPool) {
  Logger logger;
  for (int i = 0; i < 400; ++i) logger.log(kInfo, "line %d", i);
  logger.start();
  const auto begin = std::chrono::steady_clock::now();
  logger.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_FALSE(logger.enabled.load());
}

// Daily files: the first line opens one named after its second, the next
// line after 03:00 opens the next; the folder limit deletes the oldest of
// its own log files and never a file of another name.
TEST(CodecLogger, FilesRotateAtThreeAndStayWithinTheLimit) {
  setenv("TZ", "UTC", 1);
  tzset();
  char folderTemplate[] = "/tmp/tessel_log_test_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  {
    std::ofstream other(folder + "/notes.txt");
    other << std::string(5000, 'n');
  }
  {
    // An old log file of ours, dated long ago.
    std::ofstream old(folder + "/tessel_2024-01-01_00-00-00.log");
    old << std::string(3000, 'o');
  }
  const std::string oldPath = folder + "/tessel_2024-01-01_00-00-00.log";
  timespec times[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, oldPath.c_str(), times, 0);

  FileLogSink sink(folder.c_str(), 2500, fakeClock);
  const struct {
    int64_t now;
    const char* file;
  } steps[] = {
      {utcAt(10, 1, 0, 0), "tessel_2025-01-10_01-00-00.log"},
      {utcAt(10, 2, 59, 59), "tessel_2025-01-10_01-00-00.log"},
      {utcAt(10, 3, 0, 1), "tessel_2025-01-10_03-00-01.log"},
      {utcAt(11, 2, 0, 0), "tessel_2025-01-10_03-00-01.log"},
      {utcAt(11, 3, 30, 0), "tessel_2025-01-11_03-30-00.log"},
  };
  for (const auto& s : steps) {
    fakeNow = s.now;
    sink.writeLine(kInfo, "a line\n", 7);
    EXPECT_EQ(std::string(sink.currentPath()), folder + "/" + s.file);
  }
  sink.flush();
  const std::set<std::string> names = filesIn(folder);
  EXPECT_TRUE(names.count("notes.txt"));                        // not ours: kept
  EXPECT_FALSE(names.count("tessel_2024-01-01_00-00-00.log"));  // ours, oldest: deleted
  EXPECT_TRUE(names.count("tessel_2025-01-11_03-30-00.log"));
  for (const std::string& n : names) unlink((folder + "/" + n).c_str());
  rmdir(folder.c_str());
}

}  // namespace quillon
