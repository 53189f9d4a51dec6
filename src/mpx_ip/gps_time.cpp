/*
 * Turns the time sentences of a serial NMEA receiver, or the system clock, into one second of the
 * day per pulse, and places that second on a frame position in the sample stream. The reader's
 * thread waits until start wakes it, opens the device, and passes what it reads through scan,
 * processText and updateTiming into a ring of seconds with smoothed arrival times.
 * PulseStamper::stamp counts frames block by block, takes matching seconds out of that ring and
 * steers the next boundary by the measured offset. The ring entries and a few atomics link the two
 * sides; a stamper reset only requests a timing restart, which the reader applies at its next
 * sentence or clock poll.
 */
#include "mpx_ip/gps_time.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mpx_ip/monotonic_clock.h"
#include "mpx_ip/tessel_config.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

constexpr int64_t kNs = 1000000000;
constexpr uint32_t kDay = 86400;
constexpr int32_t kHeaders = 12;
constexpr const char* kHeaderNames[kHeaders] = {"$GNGGA", "$GNRMC", "$GNZDA", "$GPGGA",
                                                "$GPRMC", "$GPZDA", "$GLGGA", "$GLRMC",
                                                "$GLZDA", "$GAGGA", "$GARMC", "$GAZDA"};
// Pseudo-terminal slaves have no entry of their own under /sys.
constexpr unsigned kPtySlaveFirst = 136, kPtySlaveLast = 143;

bool logging(const TesselConfig* config) { return config && loggingOn(*config); }

int32_t hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when a path component is exactly "." or "..", as in "/dev/../etc/x"; a name such as ".x"
// passes. Without this the "/dev/" prefix test in openNmeaDevice would say nothing about where the
// path leads.
bool hasDotComponent(const char* path) {
  for (const char* p = path; *p; ++p) {
    if (*p != '/') continue;
    const char* c = p + 1;
    const size_t length = std::strcspn(c, "/");
    if ((length == 1 && c[0] == '.') || (length == 2 && c[0] == '.' && c[1] == '.')) return true;
  }
  return false;
}

// A character device the kernel files under its terminal class.
bool terminalDevice(dev_t device) {
  // Pseudo-terminals are told by their major number; for other devices the last component of the
  // sysfs subsystem link has to be "tty". A link that can't be read counts as no terminal.
  const unsigned major = ::major(device);
  if (major >= kPtySlaveFirst && major <= kPtySlaveLast) return true;
  char link[96], target[256];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major, ::minor(device));
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  // readlink does not terminate what it writes, hence the one byte kept free in the call above.
  target[n] = '\0';
  const char* last = std::strrchr(target, '/');
  return std::strcmp(last ? last + 1 : target, "tty") == 0;
}

// The monotonic time in seconds.
double seconds(int64_t ns) { return static_cast<double>(ns) * 1e-9; }

}  // namespace

bool gpsDevicePath(int32_t selection, const char* name, char* out, size_t size) {
  // -2 selects the system clock, so there is no path; openDevice takes the false as mode 2. Other
  // negative values use the name, 0 to 99 are ttyUSB numbers, and from 100 on ttyACM numbers: 103
  // gives /dev/ttyACM3.
  if (selection == -2) return false;
  if (selection < 0) {
    std::snprintf(out, size, "%s", name ? name : "");
  } else if (selection < 100) {
    std::snprintf(out, size, "/dev/ttyUSB%d", selection);
  } else {
    std::snprintf(out, size, "/dev/ttyACM%d", selection - 100);
  }
  return true;
}

int32_t openNmeaDevice(const char* path, int32_t* error) {
  *error = EPERM;
  // On every failure the result is -1 and the reason is left in the error argument, which
  // openDevice turns into its message. The type is checked before opening, because opening some
  // devices already has an effect.
  if (std::strncmp(path, "/dev/", 5) != 0 || path[5] == '\0' || hasDotComponent(path)) return -1;
  struct stat before;
  if (stat(path, &before) != 0) {
    *error = errno;
    return -1;
  }
  *error = ENOTTY;
  if (!S_ISCHR(before.st_mode) || !terminalDevice(before.st_rdev)) return -1;
  // Not blocking on the carrier; the terminal never becomes ours.
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat after;
  // The path may name another device by the time it is opened, so the open descriptor has to show
  // the same device number as the one checked before.
  if (fstat(fd, &after) != 0 || after.st_rdev != before.st_rdev || !isatty(fd)) {
    *error = ENOTTY;
    close(fd);
    return -1;
  }
  // Non-blocking mode was wanted for the open alone. It is cleared again so that a read follows
  // the terminal's VTIME and VMIN settings.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *error = 0;
  return fd;
}

void formatGpsStatus(const GpsStatusRecord& record, double rateRatio, GpsStatusTexts& out) {
  out.locked = record.state == 1;
  out.active = record.active != 0;
  const uint32_t code = record.stampCode;
  // Distance from the stamped to the latest second, counted around midnight: latest 2 and code
  // 86399 give 3. The smaller way round decides, so up to 4 seconds in either direction count as
  // matched. While locked, codes 0 to 4 are not marked as unmatched.
  const uint32_t apart = (record.latestSecond + kDay - code % kDay) % kDay;
  const bool unmatched = std::min(apart, kDay - apart) > 4 && (code > 4 || record.state != 1);
  std::snprintf(out.time, sizeof out.time,
                unmatched ? "%d:%02d:%02d (not matched to pulse)" : "%d:%02d:%02d",
                static_cast<int32_t>(code / 3600), static_cast<int32_t>(code / 60 % 60),
                static_cast<int32_t>(code % 60));
  std::snprintf(out.offset, sizeof out.offset, "%.3f seconds",
                static_cast<double>(record.meanOffset));
  out.samples[0] = '\0';
  if (out.active) {
    double samples = static_cast<double>(record.rate) * rateRatio;
    // A rate near 38400 is shown five times as high, so 38400.0 appears as 192000.0 samples.
    if (samples > 38300.0 && samples < 38500.0) samples *= 5.0;
    std::snprintf(out.samples, sizeof out.samples, "%.1f samples", samples);
  }
}

// ---------------------------------------------------------------------------

GpsNmeaTimeReader::GpsNmeaTimeReader(TesselConfig* config) : config(config) {}

GpsNmeaTimeReader::~GpsNmeaTimeReader() {
  running.store(false);
  shutdown.store(true);
  wake.release();
  // The join has to come before closeDevice, as the thread reads from the same descriptor and may
  // close it itself.
  if (thread.joinable()) thread.join();
  closeDevice();
}

int64_t GpsNmeaTimeReader::monotonicNow() const { return monotonicNanoseconds(); }
int64_t GpsNmeaTimeReader::realTimeNow() const { return realTimeNanoseconds(); }

void GpsNmeaTimeReader::launch() {
  // A second call leaves the running thread alone. The new thread waits on the semaphore, so
  // nothing is opened until start has set running and posted.
  if (thread.joinable()) return;
  thread = std::thread([this] { run(); });
  if (config)
    applyCodecThreadRule(thread.native_handle(), config->codecCpuMask, config->gpsPriorityCode);
}

void GpsNmeaTimeReader::start() {
  running.store(true);
  wake.post();
}

void GpsNmeaTimeReader::stop() {
  running.store(false);
  // The post also reaches a thread that already sleeps on the semaphore; run then finds running
  // false and waits again.
  wake.post();
}

void GpsNmeaTimeReader::sleepWhileRunning(int32_t ms) {
  // Sleeps in steps of at most 50 ms so that a stop need not wait for the whole time.
  for (int32_t left = ms; left > 0 && running.load(); left -= 50) {
    usleep(static_cast<useconds_t>(std::min(left, 50)) * 1000);
  }
}

void GpsNmeaTimeReader::run() {
  const ThreadRegistration registration;
  while (!shutdown.load()) {
    wake.wait();
    if (shutdown.load()) break;
    if (!running.load()) continue;
    if (!openDevice()) continue;
    while (running.load() && !shutdown.load()) {
      if (mode == 2) {
        pollSystemClock();
        usleep(1000);
      } else {
        readOnce();
      }
      // The return value is not needed here: openDevice fails only once running is false, and that
      // ends the loop as well.
      if (running.load() && settingsChanged()) openDevice();
    }
    closeDevice();
  }
}

void GpsNmeaTimeReader::closeDevice() {
  if (fd >= 0) close(fd);
  fd = -1;
}

void GpsNmeaTimeReader::snapshot(Used& u) const {
  if (!config) return;
  u.selection = config->gpsDeviceSelection.load();
  u.baud = config->gpsBaudRate.load();
  u.offset = config->gpsClockOffset.load();
  gpsDeviceNameText(*config, u.name, sizeof u.name);
}

bool GpsNmeaTimeReader::settingsChanged() const {
  Used now;
  snapshot(now);
  if (now.selection != used.selection || now.baud != used.baud || now.offset != used.offset) {
    return true;
  }
  // The name counts only when gpsDevicePath would use it, so editing it while a numbered device is
  // chosen does not reopen anything.
  return now.selection < 0 && now.selection != -2 && std::strcmp(now.name, used.name) != 0;
}

// Runs on the reader's side, which owns these filters. Setting lastAccepted to 0 lets accept take
// the next second without comparing it to an earlier one, and firstBurst makes updateTiming choose
// a new base.
void GpsNmeaTimeReader::restartTiming() {
  interval.weight = 1.0;
  interval.sum = 1.0;
  interval.skip = 5;
  periodFilter.weight = 0.0;
  periodFilter.sum = 0.0;
  periodFilter.skip = 5;
  phase.weight = 1.0;
  phase.sum = 0.0;
  phase.skip = 10;
  periodMean.store(0.0, std::memory_order_release);
  lastAccepted = 0;
  timeError.store(false);
  firstBurst = true;
}

// Called from the stamper's side. It touches atomics only: the period is invalid at once, while
// the filters wait until applyTimingRestart finds the flag.
void GpsNmeaTimeReader::requestTimingRestart() {
  periodMean.store(0.0, std::memory_order_release);
  timeError.store(false);
  restartPending.store(true, std::memory_order_release);
}

void GpsNmeaTimeReader::applyTimingRestart() {
  if (restartPending.exchange(false, std::memory_order_acquire)) {
    restartTiming();
  }
}

bool GpsNmeaTimeReader::openDevice() {
  closeDevice();
  restartTiming();
  // The timing was just restarted, so a request still waiting would only throw away the first new
  // measurements.
  restartPending.store(false);
  openFailureReported = false;
  // A choice or name corrected while the device is missing is taken at
  // the next try.
  for (;;) {
    // Tries once a second until a device opens or a stop arrives. The snapshot taken here is also
    // what settingsChanged compares with later.
    snapshot(used);
    char path[300];
    if (!gpsDevicePath(used.selection, used.name, path, sizeof path)) {
      mode = 2;
      return true;
    }
    mode = 1;
    int32_t error = 0;
    fd = openNmeaDevice(path, &error);
    if (fd >= 0) {
      termios t{};
      if (tcgetattr(fd, &t) != 0) {
        if (logging(config)) {
          config->logger.log(TesselLogger::kError, "Failed to get terminal settings: %d / %s",
                             errno, std::strerror(errno));
        }
      } else {
        // Raw input: with these flags off, the driver neither edits, echoes nor translates bytes,
        // and sends no signals or flow control. Otherwise sentences could arrive altered and fail
        // their check sum.
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXANY | IXOFF);
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL);
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        // VTIME counts tenths of a second, so 20 is 2 s; with VMIN 0 a read that sees no byte by
        // then returns 0.
        t.c_cc[VTIME] = 20;
        t.c_cc[VMIN] = 0;
        // The receivers this serves talk at 9600 baud whatever the
        // setting says.
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        if (tcsetattr(fd, TCSANOW, &t) != 0 && logging(config)) {
          config->logger.log(TesselLogger::kError, "Failed to set terminal settings: %d / %s",
                             errno, std::strerror(errno));
        }
      }
      if (logging(config)) {
        config->logger.log(TesselLogger::kInfo, "Successfully opened NMEA device %s", path);
      }
      return true;
    }
    if (!running.load()) return false;
    // Reported once per openDevice call; otherwise a missing receiver would produce an event every
    // second.
    if (!openFailureReported) {
      openFailureReported = true;
      char message[400];
      std::snprintf(message, sizeof message, "Failed to open NMEA device %s: error #%d (%s)", path,
                    error, std::strerror(error));
      if (config) postStatusEvent(*config, 2, message);
      if (logging(config)) config->logger.log(TesselLogger::kError, "%s", message);
    }
    sleepWhileRunning(1000);
    if (!running.load()) return false;
  }
}

// One read of at most 64 bytes, waiting at most 2 s (the terminal's own
// time-out) in short steps so that a stop is seen at once.
void GpsNmeaTimeReader::readOnce() {
  char path[300];
  gpsDevicePath(used.selection, used.name, path, sizeof path);
  pollfd p{fd, POLLIN, 0};
  int32_t waited = 0;
  int ready = 0;
  while (running.load() && waited < 2000) {
    ready = poll(&p, 1, 100);
    if (ready != 0) break;
    waited += 100;
  }
  if (!running.load()) return;
  char bytes[64];
  // Stays 0 when the poll runs out, so 2 s of silence is handled like an end of file and the
  // device is reopened.
  ssize_t n = 0;
  if (ready > 0) {
    n = read(fd, bytes, sizeof bytes);
  } else if (ready < 0) {
    n = -1;
  }
  // Saved at once, since the calls that follow may change errno.
  const int error = errno;
  const int64_t now = monotonicNow();
  char message[400];
  if (n == 0) {
    std::snprintf(message, sizeof message, "Unexpected EOF for NMEA device %s", path);
  } else if (n < 0) {
    if (error == EINTR || error == EAGAIN) return;
    std::snprintf(message, sizeof message, "Error reading NMEA device %s: #%d (%s)", path, error,
                  std::strerror(error));
  } else {
    scan(bytes, static_cast<int32_t>(n), now);
    return;
  }
  if (config) postStatusEvent(*config, 2, message);
  if (logging(config)) config->logger.log(TesselLogger::kError, "%s", message);
  openDevice();
}

// The state of the sentence lives in members, because a sentence may be spread over several reads.
// All bytes of one read share its time.
void GpsNmeaTimeReader::scan(const char* bytes, int32_t n, int64_t readTime) {
  for (int32_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '$' && !collecting) {
      // A pause separates the bursts a receiver sends each second: more than 300 ms, or more than
      // 150 ms when the dollar sign opens the read. A new burst frees the sentence type, and the
      // first known header then fixes it, so later sentences of other types in that burst are
      // passed over.
      const int64_t gap = readTime - lastSentence;
      if (gap > 300000000 || (gap > 150000000 && i == 0)) {
        burstStart = readTime;
        lockedType = -1;
      }
      lastSentence = readTime;
      // A sentence is evaluated when the next one begins, as its check sum has been collected by
      // then. This must come before the resets below, which clear the sums processText compares.
      if (textPending) processText();
      collecting = true;
      inText = false;
      header[0] = '$';
      headerLength = 1;
      sum = 0;
      given = 0;
      checkDigits = -1;
      badDigit = false;
      continue;
    }
    // The check sum covers what lies between the dollar sign and '*'.
    if (checkDigits < 0) {
      if (c == '*') {
        checkDigits = 0;
      } else {
        sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(c));
      }
    } else if (checkDigits < 2) {
      const int32_t v = hexValue(c);
      if (v < 0) {
        badDigit = true;
      } else {
        // Two hexadecimal digits, high one first: '4' then 'A' give 0x4A.
        given = static_cast<uint8_t>(given << 4 | v);
      }
      ++checkDigits;
    }
    if (collecting) {
      header[headerLength++] = c;
      if (headerLength < 6) continue;
      header[6] = '\0';
      collecting = false;
      for (int32_t type = 0; type < kHeaders; ++type) {
        if (std::strcmp(header, kHeaderNames[type]) != 0) continue;
        if (lockedType >= 0 && lockedType != type) break;
        lockedType = type;
        inText = true;
        textPending = true;
        afterHeader = true;
        textLength = 0;
        break;
      }
      continue;
    }
    if (!inText) continue;
    if (afterHeader) {
      afterHeader = false;
      if (c == ',') continue;
    }
    if (textLength < kTextMax) text[textLength++] = c;
  }
  text[textLength] = '\0';
}

// A sentence whose check sum is there but wrong, or whose time field is
// not a time of day, says nothing about the time: it is dropped.
void GpsNmeaTimeReader::processText() {
  textPending = false;
  inText = false;
  text[std::min(textLength, 62)] = '\0';
  const bool sumPresent = checkDigits >= 0;
  if (sumPresent && (checkDigits < 2 || badDigit || given != sum)) {
    if (logging(config)) {
      config->logger.log(TesselLogger::kWarning, "NMEA sentence with a wrong checksum dropped");
    }
    return;
  }
  applyTimingRestart();
  if (mode == 1) {
    // The time field has to begin with six digits, hhmmss. An empty field, as in a sentence that
    // carries no time, ends here.
    for (int32_t i = 0; i < 6; ++i) {
      if (text[i] < '0' || text[i] > '9') return;
    }
    const int32_t h = (text[0] - '0') * 10 + text[1] - '0';
    const int32_t m = (text[2] - '0') * 10 + text[3] - '0';
    const int32_t s = (text[4] - '0') * 10 + text[5] - '0';
    // Second 60 is let through for a leap second; checkTime folds 23:59:60 to 0.
    if (h > 23 || m > 59 || s > 60) return;
  }
  updateTiming(burstStart);
  uint32_t second = 0;
  if (checkTime(&second)) store(second);
}

void GpsNmeaTimeReader::updateTiming(int64_t burst) {
  const double gap = seconds(burst - previousBurst);
  // Gaps outside 0.5 to 1.5 s are not periods and stay out of the filters; they are logged, except
  // at the first burst after a restart.
  if (gap >= 0.5 && gap < 1.5) {
    interval.update(gap);
    if (interval.weight > 0.0) periodFilter.update(interval.sum / interval.weight);
  } else if (!firstBurst && logging(config)) {
    config->logger.log(TesselLogger::kWarning,
                       "System time offset detected, time difference is %f in NMEA time reader",
                       gap);
  }
  previousBurst = burst;
  if (periodFilter.weight <= 0.0) return;
  const double p = periodFilter.sum / periodFilter.weight;
  if (firstBurst) {
    firstBurst = false;
    // Puts the first expected burst at the present moment, since the period is added back in the
    // next step.
    base = seconds(monotonicNow()) - p;
  }
  const double at = base + p;
  // The arrival handed to the stamper is the steady grid of periods plus the mean phase, so the
  // jitter of a single read hardly moves it. It is worked out before this burst enters the phase
  // filter.
  predicted = phase.weight > 0.0 ? at + phase.sum / phase.weight : at;
  phase.update(seconds(burst) - at);
  base = at;
  periodMean.store(p, std::memory_order_release);
}

bool GpsNmeaTimeReader::checkTime(uint32_t* second) {
  if (mode == 1) {
    uint64_t value = 0;
    // Digits up to the decimal point form one number, split as hhmmss: 123519 gives 19 + 35 * 60 +
    // 12 * 3600 = 45319.
    for (const char* p = text; *p >= '0' && *p <= '9' && value < 1000000000; ++p) {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    *second = static_cast<uint32_t>(
        (value % 100 + (value / 100 % 100) * 60 + value / 10000 * 3600) % kDay);
  }
  return accept(*second);
}

bool GpsNmeaTimeReader::accept(uint32_t second) {
  // Zero stands for no previous second. A second out of sequence is still taken, but timeError
  // tells the stamper to start over, and firstBurst moves the timing base.
  if (lastAccepted != 0 && second != (lastAccepted + 1) % kDay) {
    timeError.store(true);
    firstBurst = true;
    if (logging(config)) {
      config->logger.log(TesselLogger::kWarning,
                         mode == 1
                             ? "Unexpected GPS timestamp received, previous %u, new %u"
                             : "Unexpected system lock timestamp received, previous %u, new %u",
                         lastAccepted, second);
    }
  }
  lastAccepted = second;
  return true;
}

void GpsNmeaTimeReader::store(uint32_t second) {
  NmeaTimeStamp& e = ring[writeAt];
  writeAt = (writeAt + 1) % kRing;
  // The entry is marked empty while it changes; the release store of 1 then publishes second and
  // arrival to take, which loads it with acquire. The latest second follows last, so whoever sees
  // it can already find its entry.
  e.source.store(0, std::memory_order_relaxed);
  e.second.store(second, std::memory_order_relaxed);
  e.arrival.store(predicted, std::memory_order_relaxed);
  e.source.store(1, std::memory_order_release);
  latest.store(second, std::memory_order_seq_cst);
  latestArrivalNs.store(burstStart, std::memory_order_release);
}

void GpsNmeaTimeReader::pollSystemClock() {
  applyTimingRestart();
  const int64_t now = monotonicNow();
  const auto clock = static_cast<int32_t>(realTimeNow() / kNs % kDay);
  // A clock that falls back by exactly one second is ignored, so a small correction around the
  // boundary doesn't produce the same second twice.
  if (clock != lastSystemSecond &&
      clock != (lastSystemSecond + static_cast<int32_t>(kDay) - 1) % static_cast<int32_t>(kDay)) {
    lastSystemSecond = clock;
    systemSecondSeen = now;
  }
  if (lastSystemSecond < 0) return;
  const float offset = config ? config->gpsClockOffset.load() : 0.0f;
  // The added day keeps the sum positive when the offset reaches back past midnight: second 10
  // with an offset of 18 gives 86392, which is 23:59:52.
  const float at = static_cast<float>(lastSystemSecond) + 86400.0f - offset +
                   static_cast<float>(seconds(now - systemSecondSeen));
  const uint32_t second = static_cast<uint32_t>(at) % kDay;
  if (static_cast<int64_t>(second) == lastProduced) return;
  lastProduced = second;
  accept(second);
  burstStart = now;
  updateTiming(now);
  store(second);
}

bool GpsNmeaTimeReader::take(uint32_t second, double* arrival) {
  // Looks at the last hit, the two entries after it and the one before it. Seconds are stored in
  // order, so the wanted one is normally close by.
  const int32_t order[4] = {0, 1, 2, kRing - 1};
  for (int32_t step : order) {
    const int32_t at = (searchAt + step) % kRing;
    NmeaTimeStamp& e = ring[at];
    if (e.source.load(std::memory_order_acquire) != 1) continue;
    if (e.second.load(std::memory_order_relaxed) != second) continue;
    *arrival = e.arrival.load(std::memory_order_relaxed);
    int32_t filled = 1;
    // The exchange claims the entry, so each stored second is matched once at most.
    if (!e.source.compare_exchange_strong(filled, 0, std::memory_order_acq_rel)) continue;
    searchAt = at;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

PulseStamper::PulseStamper(TesselConfig* config, GpsNmeaTimeReader* reader)
    : config(config), reader(reader) {
  reset();
}

int32_t PulseStamper::delayMs() const {
  return config ? static_cast<int32_t>(config->gpsUsbDelay.load() * 1000.0f) : 0;
}

void PulseStamper::reset() {
  firstCycle = true;
  for (SmoothingFilter& f : offsets) {
    f.weight = 0.0;
    f.sum = 0.0;
    f.skip = 6;
  }
  accumulated = expected = 0.0;
  expectedCode = previousReceived = 0;
  count = 0;
  weight = 1.0;
  lastFarOff = -1;
  for (Pending& p : pending) p = Pending{};
  // The restart sets the reader's period to 0, so after a reset stamping pauses until a period has
  // been measured again.
  if (reader) reader->requestTimingRestart();
}

void PulseStamper::switchOff() {
  record.active = 0;
  record.state = 0;
  publish();
}

void PulseStamper::publish() {
  record.latestSecond = reader ? reader->latestSecond() : 0;
  if (config && config->status) config->status->publishGpsStatus(record);
}

void PulseStamper::addOffset(double offset) {
  // An offset beyond 10 s stays out of the filters, where it would distort the mean for a long
  // time.
  if (offset > 10.0 || offset < -10.0) {
    if (config && loggingOn(*config)) {
      config->logger.log(TesselLogger::kWarning, "Large pulse offset: %u, ignoring pulse",
                         static_cast<uint32_t>(static_cast<int64_t>(offset)));
    }
    return;
  }
  for (SmoothingFilter& f : offsets) f.update(offset);
}

void PulseStamper::matched(double offset, double period, double rate) {
  addOffset(offset);
  const int32_t before = count++;
  // During these matches the distance to the next boundary is pulled towards the measured one,
  // with a share that shrinks by a tenth each time: half for the first, 0.9 / 1.9 for the second.
  // Outside them stamp sets the distance itself.
  if (before >= 7 && before <= 30) {
    const double w = weight;
    weight *= 0.9;
    expected = ((offset + period) * rate * w + expected) / (w + 1.0);
  }
}

void PulseStamper::start(uint32_t received, double now) {
  record.active = 1;
  record.state = 0;
  for (SmoothingFilter& f : offsets) {
    f.weight = 0.0;
    f.sum = 0.0;
    f.skip = 5;
  }
  const double sinceBurst = now - seconds(reader->latestArrival());
  // More than half a second after the latest burst, the boundary at hand belongs to the following
  // second: second 100 received 0.7 s ago gives 101.
  expectedCode = sinceBurst > 0.5 ? (received + 1) % kDay : received;
  for (Pending& p : pending) p = Pending{};
}

// Called once per block of n frames. Most blocks hold no boundary and return early; in one that
// does, correction and code are written even while the result is still false because too few
// seconds have matched.
bool PulseStamper::stamp(int32_t n, float* correction, uint32_t* code, double rate) {
  const double period = reader ? reader->period() : 0.0;
  if (rate <= 0.0 || period <= 0.0 || !reader || reader->latestArrival() == 0) {
    record.state = 0;
    record.active = 0;
    publish();
    return false;
  }
  const int64_t nowNs = reader->monotonicNow();
  const double now = seconds(nowNs);
  const double delay = delayMs() * 0.001;
  const double before = accumulated;
  accumulated += n;
  if (firstCycle) {
    firstCycle = false;
    // As the receivers this serves do it: the distance to the next second
    // in seconds, divided by the rate, puts the first boundary into this
    // cycle.
    const int64_t periodMs = static_cast<int64_t>(period * 1000.0);
    const int64_t untilNext =
        periodMs * 1000000 + reader->latestArrival() - int64_t{delayMs()} * 1000000 - nowNs;
    expected = before + static_cast<double>(untilNext) * 1e-9 / rate;
  }
  // The boundary lies beyond this block, so only the frame count moves on.
  if (accumulated < expected) return false;
  if (reader->takeTimeError()) {
    record.state = 0;
    record.active = 0;
    reset();
    publish();
    return false;
  }
  // 2. The second received against the one expected.
  const uint32_t received = reader->latestSecond();
  int64_t apart = std::llabs(static_cast<int64_t>(received) - static_cast<int64_t>(expectedCode));
  // 86399 against 0 is one second apart across midnight, not a day.
  if (apart == kDay - 1) apart = 1;
  bool started = false;
  if (apart > 60) {
    if (expectedCode != 0) {
      if (static_cast<int64_t>(received) != lastFarOff) {
        if (loggingOn(*config)) {
          config->logger.log(TesselLogger::kError,
                             "GPS pulse: expected %u, received %u, offset more than 60 seconds - "
                             "switching off until good pulses arrive again",
                             expectedCode, received);
        }
        reset();
        // Set after the reset, which clears it; the same far-off second is then not reported
        // again.
        lastFarOff = received;
      }
      return false;
    }
    if (received != previousReceived) {
      start(received, now);
      started = true;
    }
  } else if (apart >= 2 && received != previousReceived) {
    // An expected code of 0 is what reset leaves behind, so here it means starting anew rather
    // than having lost step.
    if (expectedCode != 0) {
      if (loggingOn(*config)) {
        config->logger.log(TesselLogger::kError, "GPS pulses out of sync, expected %u, received %u",
                           expectedCode, received);
      }
      reset();
      return false;
    }
    start(received, now);
    started = true;
  }
  if (!started) {
    record.active = 1;
    record.state = count < 20 ? 2 : count < 32 ? 4 : 1;
  }
  previousReceived = received;
  // 3. Stamps given before their second arrived, oldest first.
  for (int32_t k = 1; k <= 4; ++k) {
    Pending& p = pending[(latestPending + k) % 4];
    if (!p.valid) continue;
    double arrival = 0.0;
    if (!reader->take(p.second, &arrival)) continue;
    const double offset = arrival - p.time - delay;
    matched(offset, period, rate);
    if (loggingOn(*config)) {
      config->logger.log(TesselLogger::kDebug, "Already sent but seen now %f %u", offset, p.second);
    }
    p.valid = false;
  }
  // 4. Where the boundary lies in this cycle; the next one's distance.
  *correction = static_cast<float>(n + expected - accumulated);
  // The frames behind the boundary already count towards the next one. With 48000 expected and a
  // block of 1000 taking the count to 48500, the boundary lies at frame 500 and 500 frames are
  // carried over.
  accumulated -= expected;
  double t = 0.0;
  for (const SmoothingFilter& f : offsets) {
    if (f.weight > 0.0) t += f.sum / f.weight;
  }
  record.meanOffset = static_cast<float>(t / 8.0);
  if (count < 8 || count > 31) {
    const double bound = limit * rate;
    // One period in frames plus a small share of the mean offset. Sentences arriving later than
    // the stamps make the offset positive and the next distance longer: at 48000 frames per
    // second, 0.01 s adds 1.2 frames before the bound applies.
    expected = rate * period + std::clamp(0.0025 * rate * t / 8.0, -bound, bound);
  }
  record.rate = static_cast<float>(rate);
  // 5. The code of this second.
  double arrival = 0.0;
  if (reader->take(expectedCode, &arrival)) {
    const double offset = arrival - delay - now;
    matched(offset, period, rate);
    if (loggingOn(*config)) {
      config->logger.log(TesselLogger::kDebug,
                         "Sending out stamp that's already received through NMEA %u %u",
                         expectedCode, received);
    }
  } else {
    // The second has not been received yet, so the stamp's time is kept and step 3 of a later
    // boundary works out the offset. A fifth waiting stamp replaces the oldest.
    latestPending = (latestPending + 1) % 4;
    pending[latestPending] = Pending{expectedCode, now, true};
    if (loggingOn(*config)) {
      config->logger.log(TesselLogger::kDebug,
                         "Sending out stamp that's not yet arrived %u, next expected %u",
                         expectedCode, received);
    }
  }
  *code = expectedCode;
  expectedCode = (expectedCode + 1) % kDay;
  record.stampCode = *code;
  if (loggingOn(*config)) {
    config->logger.log(TesselLogger::kDebug, "Stamped code %u, latest received %u", *code,
                       received);
  }
  publish();
  return count > 32;
}

}  // namespace quillon
