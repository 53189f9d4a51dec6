#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mpx_ip/encoder_cycle.h"
#include "mpx_ip/gps_time.h"
#include "mpx_ip/monotonic_clock.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/trp_sender.h"
#include "stream_fixture.h"
#include "test_decoder.h"

namespace quillon {

namespace {

constexpr int64_t kSecond = 1000000000;

// "$<body>*hh\r\n" with the XOR of the body's characters.
std::string sentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::string gga(const char* time) {
  return sentence(std::string("GPGGA,") + time +
                  ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}
std::string rmc(const char* time) {
  return sentence(std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
}
std::string zda(const char* time) {
  return sentence(std::string("GNZDA,") + time + ",23,03,1994,00,00");
}
std::string gsv() {
  return sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
}

std::string hhmmss(uint32_t second) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u%02u%02u.00", second / 3600, second / 60 % 60, second % 60);
  return t;
}

// A burst whose first sentence is timed within it (the second one ends it).
std::string burst(uint32_t second) {
  return gga(hhmmss(second).c_str()) + rmc(hhmmss(second).c_str());
}

// The monotonic clock of the simulated runs starts well after boot.
constexpr int64_t kStart = 1000 * kSecond;

// A reader on a clock the test moves.
class ClockedReader : public GpsNmeaTimeReader {
 public:
  using GpsNmeaTimeReader::GpsNmeaTimeReader;
  int64_t monotonicNow() const override { return mono; }
  int64_t realTimeNow() const override { return real; }
  void feed(const std::string& bytes, int64_t at) {
    mono = at;
    scan(bytes.data(), static_cast<int32_t>(bytes.size()), at);
  }
  int64_t mono = 0;
  int64_t real = 0;
};

std::string drainLog(TesselConfig& config) {
  char* text = nullptr;
  size_t size = 0;
  FILE* sink = open_memstream(&text, &size);
  config.logger.flush(sink);
  std::fclose(sink);
  std::string s(text, size);
  std::free(text);
  return s;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int32_t eventsWith(const TesselConfig& config, int64_t kind, const std::string& text) {
  int32_t n = 0;
  for (const StatusEvent& e : config.statusEvents) {
    if (e.kind.load() == kind && text == e.text) ++n;
  }
  return n;
}

// Waits until the reader made the terminal raw.
bool waitUntilRaw(int slave) {
  for (int i = 0; i < 300; ++i) {
    termios t{};
    if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(GpsDevice, ChoiceNamesTheDevice) {
  const struct {
    int32_t selection;
    const char* name;
    bool device;
    const char* path;
  } cases[] = {{3, "", true, "/dev/ttyUSB3"},        {0, "x", true, "/dev/ttyUSB0"},
               {99, "", true, "/dev/ttyUSB99"},      {100, "", true, "/dev/ttyACM0"},
               {102, "", true, "/dev/ttyACM2"},      {-1, "/dev/gps0", true, "/dev/gps0"},
               {-5, "/dev/gps1", true, "/dev/gps1"}, {-2, "/dev/gps0", false, ""}};
  for (const auto& c : cases) {
    char path[64] = {};
    EXPECT_EQ(gpsDevicePath(c.selection, c.name, path, sizeof path), c.device) << c.selection;
    if (c.device) {
      EXPECT_STREQ(path, c.path) << c.selection;
    }
  }
}

// Whatever the name setting holds, only a terminal is opened.
TEST(GpsDevice, OnlyTerminalsAreOpened) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  int32_t error = -1;
  const int32_t fd = openNmeaDevice(name, &error);
  ASSERT_GE(fd, 0) << name << " " << error;
  EXPECT_TRUE(isatty(fd));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  close(fd);

  char file[] = "/tmp/quillon-gps-XXXXXX";
  const int made = mkstemp(file);
  ASSERT_GE(made, 0);
  close(made);
  const struct {
    const char* path;
    int32_t error;
  } refused[] = {{file, EPERM},          {"/dev/../etc/passwd", EPERM},
                 {"/dev/./null", EPERM}, {"dev/null", EPERM},
                 {"/dev/", EPERM},       {"/dev/null", ENOTTY},
                 {"/dev/zero", ENOTTY},  {"/dev/quillon-no-such-gps", ENOENT}};
  for (const auto& r : refused) {
    error = 0;
    EXPECT_EQ(openNmeaDevice(r.path, &error), -1) << r.path;
    EXPECT_EQ(error, r.error) << r.path;
  }
  unlink(file);
  close(master);
  close(slave);
}

// A receiver sending GGA, RMC and ZDA each second, with satellite views
// between: one second per burst, from the burst's first known sentence.
TEST(GpsNmeaTimeReader, OneSecondPerBurstFromItsFirstKnownSentence) {
  TesselConfig config;
  ClockedReader reader(&config);
  reader.restartTiming();
  // The later sentences of a burst carry other times: none may count.
  const uint32_t first = 12 * 3600;
  std::vector<uint32_t> seen;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t s = first + k;
    std::string burst;
    if (k == 3) {
      burst = gsv() + rmc(hhmmss(s).c_str()) + gga(hhmmss(s + 500).c_str());
    } else {
      burst = gsv() + gga(hhmmss(s).c_str()) + gsv() + rmc(hhmmss(s + 100).c_str()) +
              zda(hhmmss(s + 200).c_str()) + gsv();
    }
    reader.feed(burst, static_cast<int64_t>(k + 1) * kSecond);
    seen.push_back(reader.latestSecond());
  }
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(seen[k], first + k) << k;
  const std::string log = drainLog(config);
  EXPECT_FALSE(contains(log, "Unexpected GPS timestamp")) << log;
  // Each second sits once in the ring, timed from its own burst.
  double arrival = 0.0;
  EXPECT_TRUE(reader.take(first + 7, &arrival));
  EXPECT_FALSE(reader.take(first + 7, &arrival));
  EXPECT_FALSE(reader.take(first + 7 + 100, &arrival));
}

// A single sentence per second is timed when the next one starts.
TEST(GpsNmeaTimeReader, LoneSentenceWaitsForTheNextDollar) {
  TesselConfig config;
  ClockedReader reader(&config);
  reader.restartTiming();
  reader.feed(gga("101500.00"), kSecond);
  EXPECT_EQ(reader.latestSecond(), 0u);
  reader.feed(gga("101501.00"), 2 * kSecond);
  EXPECT_EQ(reader.latestSecond(), 10u * 3600 + 15 * 60);
  EXPECT_EQ(reader.latestArrival(), 2 * kSecond);
}

// Sentences that say nothing trustworthy about the time are dropped; one
// without a check sum is taken.
TEST(GpsNmeaTimeReader, BadSentencesAreDropped) {
  std::string wrongSum = gga("120001.00");
  wrongSum[wrongSum.size() - 3] ^= 1;
  std::string cutSum = gga("120001.00");
  cutSum.resize(cutSum.size() - 3);  // "*h" only
  std::string notHex = gga("120001.00");
  notHex[notHex.size() - 4] = 'G';
  std::string flipped = gga("120001.00");
  flipped[10] = '2';  // a bit changed on the line: 120201
  const struct {
    const char* what;
    std::string bytes;
    bool taken;
    bool sumWrong;
  } cases[] = {
      {"good", gga("120001.00"), true, false},
      {"no check sum", "$GPGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,\r\n", true,
       false},
      {"wrong check sum", wrongSum, false, true},
      {"time changed on the line", flipped, false, true},
      {"check sum cut short", cutSum, false, true},
      {"check sum not hexadecimal", notHex, false, true},
      {"no fix, empty time", sentence("GPGGA,,,,,,0,00,99.99,,,,,,"), false, false},
      {"not a time of day", sentence("GPRMC,256161.00,A,4807.038,N,01131.000,E,,,230394,,"), false,
       false},
  };
  for (const auto& c : cases) {
    TesselConfig config;
    ClockedReader reader(&config);
    reader.restartTiming();
    reader.feed(gga("120000.00"), kSecond);
    reader.feed(c.bytes, 2 * kSecond);
    reader.feed("$", 3 * kSecond);
    EXPECT_EQ(reader.latestSecond(), c.taken ? 43201u : 43200u) << c.what;
    EXPECT_EQ(contains(drainLog(config), "wrong checksum"), c.sumWrong) << c.what;
  }
}

// Seconds follow each other; any other second is still taken, but warned
// about and flagged for the stamper.
TEST(GpsNmeaTimeReader, UnexpectedSecondsAreTakenAndFlagged) {
  const struct {
    uint32_t a, b;
    bool warned;
  } cases[] = {{100, 101, false}, {100, 102, true}, {86399, 0, false},
               {0, 1, false},     {100, 100, true}, {100, 99, true}};
  for (const auto& c : cases) {
    TesselConfig config;
    ClockedReader reader(&config);
    reader.restartTiming();
    reader.feed(burst(c.a), kStart);
    drainLog(config);
    EXPECT_FALSE(reader.timeErrorSet());
    reader.feed(burst(c.b), kStart + kSecond);
    EXPECT_EQ(reader.latestSecond(), c.b) << c.a << " " << c.b;
    EXPECT_EQ(reader.timeErrorSet(), c.warned) << c.a << " " << c.b;
    const std::string log = drainLog(config);
    char line[96];
    std::snprintf(line, sizeof line, "Unexpected GPS timestamp received, previous %u, new %u", c.a,
                  c.b);
    EXPECT_EQ(contains(log, line), c.warned) << log;
  }
}

// Bursts a second apart give a period of one second and arrivals at the
// bursts; a burst 2 s late is a clock jump that leaves the interval alone.
TEST(GpsNmeaTimeReader, TimingFollowsTheBursts) {
  TesselConfig config;
  ClockedReader reader(&config);
  reader.restartTiming();
  const uint32_t first = 8 * 3600;
  int64_t at = 0;
  for (uint32_t k = 0; k < 12; ++k) {
    at = kStart + static_cast<int64_t>(k) * kSecond + 37000000;
    reader.feed(burst(first + k), at);
    // Valid once the period filter has taken its first value after the
    // five it skips (the interval filter skips five as well).
    EXPECT_EQ(reader.period() > 0.0, k >= 6) << k;
  }
  EXPECT_NEAR(reader.period(), 1.0, 1e-12);
  double arrival = 0.0;
  ASSERT_TRUE(reader.take(first + 11, &arrival));
  EXPECT_NEAR(arrival, static_cast<double>(at) * 1e-9, 1e-9);
  drainLog(config);
  const SmoothingFilter before = reader.intervalFilter();
  reader.feed(burst(first + 12), at + 2 * kSecond);
  EXPECT_EQ(reader.intervalFilter().weight, before.weight);
  EXPECT_EQ(reader.intervalFilter().sum, before.sum);
  EXPECT_TRUE(contains(drainLog(config),
                       "System time offset detected, time difference is 2.000000 in NMEA time "
                       "reader"));
}

// Only intervals of at least 0.5 s and below 1.5 s are timed; any other is
// a clock jump.
TEST(GpsNmeaTimeReader, IntervalsOutsideHalfToOneAndAHalfSecondsAreJumps) {
  const struct {
    int64_t gap;
    bool timed;
  } cases[] = {{499999999, false}, {500000000, true}, {1499999999, true}, {1500000000, false}};
  for (const auto& c : cases) {
    TesselConfig config;
    ClockedReader reader(&config);
    reader.restartTiming();
    int64_t at = kStart;
    for (uint32_t k = 0; k < 12; ++k, at += kSecond) reader.feed(burst(100 + k), at);
    drainLog(config);
    const SmoothingFilter before = reader.intervalFilter();
    reader.feed(burst(112), at - kSecond + c.gap);
    EXPECT_EQ(reader.intervalFilter().sum != before.sum, c.timed) << c.gap;
    EXPECT_EQ(contains(drainLog(config), "System time offset detected"), !c.timed) << c.gap;
  }
}

// In system lock mode the second comes from the real-time clock, moved by
// the configured offset.
TEST(GpsNmeaTimeReader, SystemClockGivesEachSecondOnce) {
  const struct {
    float offset;
    double realStart;  // seconds of the day
    // Real-time seconds after the start at which the polls run, and the
    // latest second expected after each.
    std::vector<std::pair<double, uint32_t>> polls;
  } cases[] = {
      {0.0f, 43200.25, {{0.0, 43200}, {0.5, 43200}, {0.75, 43201}, {1.74, 43201}, {1.76, 43202}}},
      // Half a second behind: the second is given half a second later.
      {0.5f, 43200.0, {{0.0, 43199}, {0.49, 43199}, {0.51, 43200}, {1.0, 43200}, {1.51, 43201}}},
  };
  for (const auto& c : cases) {
    TesselConfig config;
    config.gpsClockOffset = c.offset;
    ClockedReader reader(&config);
    reader.restartTiming();
    reader.useSystemClock(true);
    for (const auto& [after, second] : c.polls) {
      reader.real = static_cast<int64_t>((c.realStart + after) * 1e9);
      reader.mono = static_cast<int64_t>((100.0 + after) * 1e9);
      reader.pollSystemClock();
      EXPECT_EQ(reader.latestSecond(), second) << c.offset << " " << after;
    }
  }
  // A jump of the clock is taken with a warning.
  TesselConfig config;
  ClockedReader reader(&config);
  reader.restartTiming();
  reader.useSystemClock(true);
  reader.real = 1000 * kSecond;
  reader.pollSystemClock();
  reader.real = 1005 * kSecond;
  reader.mono = 5 * kSecond;
  reader.pollSystemClock();
  EXPECT_EQ(reader.latestSecond(), 1005u);
  EXPECT_TRUE(reader.timeErrorSet());
  EXPECT_TRUE(contains(drainLog(config),
                       "Unexpected system lock timestamp received, previous 1000, new 1005"));
}

// The thread on a real terminal: sentences written by the test, one with
// a bad check sum; a change of the baud rate reopens the device at 9600.
TEST(GpsNmeaTimeReader, ReadsATerminal) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  TesselConfig config;
  config.gpsDeviceSelection = -1;
  setGpsDeviceName(config, name);
  {
    GpsNmeaTimeReader reader(&config);
    reader.launch();
    reader.start();
    ASSERT_TRUE(waitUntilRaw(slave));
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cc[VTIME], 20);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(t.c_lflag & ECHO);
    std::string bad = gga("120001.00");
    bad[bad.size() - 3] ^= 1;
    const std::string bursts[] = {gsv() + gga("120000.00"), bad, gga("120002.00"), "$"};
    for (const std::string& b : bursts) {
      ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
    }
    EXPECT_EQ(reader.latestSecond(), 43202u);
    // Lower the speed on the slave, then change the setting while the
    // receiver keeps talking: the reader opens the device again (not for
    // want of data) and puts it back to 9600 baud.
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    t.c_lflag |= ICANON;
    tcsetattr(slave, TCSANOW, &t);
    config.gpsBaudRate = 4800;
    bool raw = false;
    for (uint32_t k = 3; k < 30 && !raw; ++k) {
      const std::string b = gga(hhmmss(43200 + k).c_str());
      ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      termios now{};
      raw = tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
    }
    ASSERT_TRUE(raw);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    reader.stop();
  }
  const std::string log = drainLog(config);
  EXPECT_TRUE(contains(log, "Unexpected GPS timestamp received, previous 43200, new 43202")) << log;
  EXPECT_TRUE(contains(log, "wrong checksum")) << log;
  EXPECT_FALSE(contains(log, "Unexpected EOF")) << log;
  size_t opened = 0;
  for (size_t at = log.find("Successfully opened NMEA device"); at != std::string::npos;
       at = log.find("Successfully opened NMEA device", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 2u) << log;
  close(master);
  close(slave);
}

// A missing or refused device is reported once while the reader retries.
TEST(GpsNmeaTimeReader, OpenFailureIsReportedOnce) {
  const struct {
    const char* path;
    const char* event;
  } cases[] = {{"/dev/quillon-no-such-gps",
                "Failed to open NMEA device /dev/quillon-no-such-gps: error #2 (No such file or "
                "directory)"},
               {"/dev/null",
                "Failed to open NMEA device /dev/null: error #25 (Inappropriate ioctl "
                "for device)"}};
  for (const auto& c : cases) {
    TesselConfig config;
    config.gpsDeviceSelection = -1;
    setGpsDeviceName(config, c.path);
    {
      GpsNmeaTimeReader reader(&config);
      reader.launch();
      reader.start();
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      reader.stop();
    }
    EXPECT_EQ(eventsWith(config, 2, c.event), 1) << c.path;
    const std::string log = drainLog(config);
    EXPECT_EQ(log.find(c.event), log.rfind(c.event)) << log;
  }
}

namespace {

// The stamper on a simulated clock: blocks of 2,040 samples at 192 kHz,
// the receiver's bursts (GGA and RMC) 37 ms into each second, or the system
// clock polled every block.
struct StampRun {
  std::vector<int32_t> states;         // per boundary
  std::vector<uint32_t> codes;         // per boundary
  std::vector<bool> given;             // stamp returned true
  std::vector<int32_t> matched;        // per boundary, after it
  std::vector<int32_t> matchedBefore;  // and before it
  std::vector<float> offsets;          // mean offset per boundary
  std::vector<float> corrections;
  int32_t blocks = 0;
};

// `jumpAt`: from that burst on the receiver's seconds are 5 ahead;
// `silent`: the receiver says nothing in these seconds of the run (and
// then goes on with the true time); `log` collects the codec log.
struct Silence {
  uint32_t from = 0, to = 0;
};

StampRun runStamper(bool systemClock, double seconds, uint32_t jumpAt = 0, Silence silent = {},
                    std::string* log = nullptr) {
  TesselConfig config;
  config.logger.enabled = log != nullptr;
  config.status = std::make_shared<TesselStatus>(&config);
  ClockedReader reader(&config);
  reader.restartTiming();
  reader.useSystemClock(systemClock);
  PulseStamper stamper(&config, &reader);
  StampRun run;
  constexpr int32_t n = 2040;
  constexpr double rate = 192000.0;
  const uint32_t first = 6 * 3600;
  uint32_t k = 0;
  int64_t nextBurst = kStart + 37000000;
  const auto blocks = static_cast<int32_t>(seconds * rate / n);
  for (int32_t b = 0; b < blocks; ++b) {
    const auto now = kStart + static_cast<int64_t>(std::llround(b * (n / rate) * 1e9));
    if (systemClock) {
      reader.mono = now;
      reader.real = static_cast<int64_t>(first) * kSecond + now - kStart;
      reader.pollSystemClock();
    } else {
      while (nextBurst <= now) {
        uint32_t s = first + k;
        if (jumpAt && k >= jumpAt) s += 5;
        if (k < silent.from || k >= silent.to) reader.feed(burst(s), nextBurst);
        ++k;
        nextBurst += kSecond;
      }
    }
    reader.mono = now;
    float correction = -1.0f;
    uint32_t code = 0;
    const int32_t matchedBefore = stamper.matchedPulses();
    const bool given = stamper.stamp(n, &correction, &code, rate);
    if (correction >= 0.0f) {
      run.states.push_back(stamper.status().state);
      run.codes.push_back(code);
      run.given.push_back(given);
      run.matchedBefore.push_back(matchedBefore);
      run.matched.push_back(stamper.matchedPulses());
      run.offsets.push_back(stamper.status().meanOffset);
      run.corrections.push_back(correction);
    }
    if (log && b % 64 == 0) *log += drainLog(config);
    ++run.blocks;
    const GpsStatusRecord shown = loadGpsStatus(config);
    EXPECT_EQ(std::memcmp(&shown, &stamper.status(), sizeof shown), 0) << b;
  }
  return run;
}

}  // namespace

// Acquiring, settling and locked as the matched pulses grow, a code per
// second counting up, and stamps only once locked; the same from the
// receiver and from the system clock.
TEST(PulseStamper, LocksOntoTheSeconds) {
  for (bool systemClock : {false, true}) {
    const StampRun run = runStamper(systemClock, 50.0);
    ASSERT_GT(run.states.size(), 40u) << systemClock;
    std::vector<int32_t> order;
    for (int32_t s : run.states) {
      if (order.empty() || order.back() != s) order.push_back(s);
    }
    const std::vector<int32_t> expected = {0, 2, 4, 1};
    EXPECT_EQ(order, expected) << systemClock;
    for (size_t i = 0; i < run.states.size(); ++i) {
      // The state is of the pulses matched before this boundary.
      const int32_t m = run.matchedBefore[i];
      if (run.states[i] != 0) {
        EXPECT_EQ(run.states[i], m < 20 ? 2 : m < 32 ? 4 : 1) << i;
      }
      EXPECT_EQ(run.given[i], run.matched[i] > 32) << i;
      // While settling, a matched pulse moves the boundary in the block;
      // a given stamp lies inside its block.
      if (run.given[i]) {
        EXPECT_GE(run.corrections[i], 0.0f) << i;
        EXPECT_LE(run.corrections[i], 2040.0f) << i;
      }
      if (i > 0) {
        EXPECT_EQ(run.codes[i], run.codes[i - 1] + 1) << i;
      }
    }
    EXPECT_TRUE(run.given.back()) << systemClock;
    size_t firstGiven = 0;
    while (firstGiven < run.given.size() && !run.given[firstGiven]) ++firstGiven;
    std::printf("%s: first stamp at boundary %zu, mean offset %.6f s at the end\n",
                systemClock ? "system clock" : "NMEA", firstGiven,
                static_cast<double>(run.offsets.back()));
    // Locked, the boundaries sit within a block of the seconds.
    EXPECT_LT(std::fabs(run.offsets.back()), 2040.0 / 192000.0) << systemClock;
  }
}

// No rate (as in the cycle after a restart), no rate measured yet or no
// timed burst: no stamp, and the page shows stamping off.
TEST(PulseStamper, NoStampWithoutRateOrTiming) {
  const struct {
    double rate;
    uint32_t bursts;
  } cases[] = {{0.0, 12}, {-1.0, 12}, {192000.0, 0}, {192000.0, 3}};
  for (const auto& c : cases) {
    TesselConfig config;
    config.logger.enabled = false;
    config.status = std::make_shared<TesselStatus>(&config);
    ClockedReader reader(&config);
    reader.restartTiming();
    int64_t at = kStart;
    for (uint32_t k = 0; k < c.bursts; ++k, at += kSecond) reader.feed(burst(100 + k), at);
    reader.mono = at;
    PulseStamper stamper(&config, &reader);
    // Shown on before, to see it go off.
    GpsStatusRecord on;
    on.active = 1;
    on.state = 1;
    config.status->publishGpsStatus(on);
    float correction = -1.0f;
    uint32_t code = 7;
    for (int32_t b = 0; b < 200; ++b) {
      reader.mono = at + b * 10625000;
      EXPECT_FALSE(stamper.stamp(2040, &correction, &code, c.rate)) << c.rate << " " << c.bursts;
    }
    EXPECT_EQ(correction, -1.0f);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(loadGpsStatus(config).active, 0) << c.rate << " " << c.bursts;
    EXPECT_EQ(loadGpsStatus(config).state, 0) << c.rate << " " << c.bursts;
  }
}

// A receiver that falls silent: the stamps run on from the sample clock
// until the expected second is more than a minute past the last one
// received; then stamping goes off, said once, and locks again when the
// receiver is back.
TEST(PulseStamper, SilentReceiverSwitchesOffAfterAMinute) {
  std::string log;
  const StampRun run = runStamper(false, 170.0, 0, Silence{50, 120}, &log);
  size_t lines = 0;
  for (size_t at = log.find("offset more than 60 seconds"); at != std::string::npos;
       at = log.find("offset more than 60 seconds", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
  char line[160];
  // The last second received is 6:00:49; the stamp codes ran on to more
  // than 60 s beyond it.
  std::snprintf(line, sizeof line, "GPS pulse: expected %u, received %u", 6u * 3600 + 49 + 61,
                6u * 3600 + 49);
  EXPECT_TRUE(contains(log, line)) << log.substr(0, 2000);
  EXPECT_TRUE(run.given.back());
}

// A second out of turn from the receiver switches stamping off; it locks
// again from the start.
TEST(PulseStamper, UnexpectedSecondStartsAgain) {
  const StampRun run = runStamper(false, 90.0, 40);
  size_t locked = 0;
  while (locked < run.states.size() && run.states[locked] != 1) ++locked;
  ASSERT_LT(locked, run.states.size());
  size_t off = locked;
  while (off < run.states.size() && run.states[off] == 1) ++off;
  ASSERT_LT(off, run.states.size());
  // After the jump: no stamps until locked again, codes from the new time.
  size_t again = off;
  while (again < run.states.size() && run.states[again] != 1) {
    EXPECT_FALSE(run.given[again]) << again;
    ++again;
  }
  ASSERT_LT(again, run.states.size());
  EXPECT_GT(run.codes[again], 6u * 3600 + 40 + 5 - 1);
  EXPECT_TRUE(run.given.back());
}

// What the page shows of a status record.
TEST(GpsStatusPage, ShowsTheStampedSecond) {
  const struct {
    uint8_t active;
    int32_t state;
    uint32_t code, latest;
    float offset, rate;
    const char* time;
    const char* offsetText;
    const char* samples;
  } cases[] = {
      {1, 1, 45296, 45297, 0.0125f, 192000.5f, "12:34:56", "0.013 seconds", "192000.5 samples"},
      {1, 2, 45296, 45301, 0.0f, 192000.0f, "12:34:56 (not matched to pulse)", "0.000 seconds",
       "192000.0 samples"},
      {1, 1, 86398, 2, 0.0f, 192000.0f, "23:59:58", "0.000 seconds", "192000.0 samples"},
      // Locked at the first seconds of the day: not marked.
      {1, 1, 3, 100, 0.0f, 192000.0f, "0:00:03", "0.000 seconds", "192000.0 samples"},
      {1, 4, 3, 100, 0.0f, 38400.0f, "0:00:03 (not matched to pulse)", "0.000 seconds",
       "192000.0 samples"},
      {0, 0, 0, 0, -0.25f, 0.0f, "0:00:00", "-0.250 seconds", ""},
  };
  for (const auto& c : cases) {
    GpsStatusRecord r;
    r.active = c.active;
    r.state = c.state;
    r.stampCode = c.code;
    r.latestSecond = c.latest;
    r.meanOffset = c.offset;
    r.rate = c.rate;
    GpsStatusTexts t;
    formatGpsStatus(r, 1.0, t);
    EXPECT_STREQ(t.time, c.time) << c.code;
    EXPECT_STREQ(t.offset, c.offsetText) << c.code;
    EXPECT_STREQ(t.samples, c.samples) << c.code;
    EXPECT_EQ(t.locked, c.state == 1);
  }
}

// The encoder cycle with stamping on: once the stamper is locked, one
// packet per second carries the second's code and where in the block it
// begins; a requested stamp goes into the block that holds its sample.
TEST(GpsStamps, PacketsCarryTheSeconds) {
  using namespace streamtest;
  TesselConfig config;
  config.logger.enabled = false;
  config.status = std::make_shared<TesselStatus>(&config);
  config.streamVersion = 3;
  config.gpsStampingEnabled = true;
  UdpCollector collector;
  TRPSender sender(config);
  sendToCollector(sender, collector);
  AudioSource source(&config.logger, kInputRate, 38400);
  source.measureSampleRate(kInputRate, monotonicNanoseconds() + kSecond);
  ASSERT_NEAR(source.measuredRate(), kInputRate, 1.0);
  ClockedReader reader(&config);
  EncoderCycle cycle(source, config, sender, false, &reader);
  const uint32_t first = 23 * 3600 + 59 * 60 + 20;  // over midnight
  const int32_t blocks = static_cast<int32_t>(45.0 * kInputRate / kBlock);
  const int32_t requestAt = blocks - 300;
  uint32_t requested = 0;
  int64_t nextBurst = kStart + 37000000;
  uint32_t k = 0;
  Tones tones;
  for (int32_t b = 0; b < blocks; ++b) {
    const int64_t now = kStart + static_cast<int64_t>(b) * kBlock * kSecond / kInputRate;
    while (nextBurst <= now) {
      reader.feed(burst((first + k++) % 86400), nextBurst);
      nextBurst += kSecond;
    }
    reader.mono = now;
    if (b == requestAt) {
      requested = static_cast<uint32_t>(sender.builder.timeStamp + 5 * kBlock + 100);
      ASSERT_TRUE(cycle.requestStamp(requested, 0.25f, 77777));
      EXPECT_FALSE(cycle.requestStamp(requested, 0.25f, 1));  // one at a time
    }
    const auto frames = makeFrames(tones, static_cast<int64_t>(b) * kBlock, kBlock);
    writeFrames(source, frames.data(), kBlock);
    cycle.encodeCycle(kBlock, kInputRate);
    if (b % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  collector.collect(static_cast<size_t>(blocks));
  ASSERT_EQ(collector.packets.size(), static_cast<size_t>(blocks));
  std::vector<testdecoder::Header> stamped;
  for (const auto& p : collector.packets) {
    testdecoder::Header h;
    ASSERT_TRUE(testdecoder::parseHeader(p.data(), static_cast<int32_t>(p.size()), h));
    if (h.gps) stamped.push_back(h);
  }
  ASSERT_GE(stamped.size(), 4u);
  size_t requestedPackets = 0;
  uint32_t previous = 0;
  for (const auto& h : stamped) {
    if (h.gpsStamp == 77777) {
      ++requestedPackets;
      EXPECT_EQ(requested - h.timeStamp, 100u);
      EXPECT_EQ(h.gpsPosition, static_cast<uint32_t>(std::floor(100.25 * 15.999985)));
      continue;
    }
    // A second's code, its position in samples at 192 kHz (x 16).
    EXPECT_LT(h.gpsPosition, static_cast<uint32_t>(kBlock * 16)) << h.gpsStamp;
    if (previous) {
      EXPECT_EQ(h.gpsStamp, (previous + 1) % 86400) << previous;
    }
    previous = h.gpsStamp;
    EXPECT_LT(h.gpsStamp, 86400u);
  }
  EXPECT_EQ(requestedPackets, 1u);
  EXPECT_EQ(gpsStatusRecord(config)->state, 1);
  EXPECT_EQ(gpsStatusRecord(config)->active, 1);
  // Off: the page shows stamping off and no packet is stamped any more.
  config.gpsStampingEnabled = false;
  const auto frames = makeFrames(tones, static_cast<int64_t>(blocks) * kBlock, kBlock);
  writeFrames(source, frames.data(), kBlock);
  cycle.encodeCycle(kBlock, kInputRate);
  EXPECT_EQ(gpsStatusRecord(config)->active, 0);
  EXPECT_FALSE(reader.isRunning());
}

}  // namespace quillon
