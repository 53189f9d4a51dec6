// The RDS remote inputs, driven by socat and nc as an automation system
// would: UECP frames over TCP and UDP, ASCII lines.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_remote_server.h"
#include "fm/rds/uecp.h"
#include "fm/rds/uecp_settings.h"
#include "rds_test_decoder.h"
#include "support/missing_tool.h"

namespace quillon {
namespace {

// The frame check as the UECP text gives it, bit by bit.
uint16_t referenceCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((byte >> bit) & 1) != ((crc >> 15) & 1);
      crc = static_cast<uint16_t>(crc << 1);
      if (in) crc ^= 0x1021;
    }
  }
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// A whole frame: STA, stuffed ADD SQC MFL MSG CRC, STP. `mflExtra` lies
// about the message length, `crcFlip` spoils the check.
std::vector<uint8_t> frame(int site, int encoder, const std::vector<uint8_t>& msg, int mflExtra = 0,
                           uint16_t crcFlip = 0) {
  std::vector<uint8_t> body = {static_cast<uint8_t>((site << 6 | encoder) >> 8),
                               static_cast<uint8_t>((site << 6 | encoder) & 0xFF), 0,
                               static_cast<uint8_t>(msg.size() + mflExtra)};
  body.insert(body.end(), msg.begin(), msg.end());
  const uint16_t crc = referenceCrc(body) ^ crcFlip;
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  std::vector<uint8_t> out = {0xFE};
  for (uint8_t b : body) {
    if (b >= 0xFD) {
      out.push_back(0xFD);
      out.push_back(static_cast<uint8_t>(b - 0xFD));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0xFF);
  return out;
}

std::vector<uint8_t> ps(const char* text) {
  std::vector<uint8_t> m = {0x02, 0, 0};
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(text[i]));
  return m;
}
std::vector<uint8_t> pi(uint16_t v) {
  return {0x01, 0, 0, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
std::vector<uint8_t> rt(const std::string& text) {
  std::vector<uint8_t> m = {0x0A, 0, 0, static_cast<uint8_t>(text.size() + 1), 0};
  m.insert(m.end(), text.begin(), text.end());
  return m;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first statement of a test that talks to socat and nc, which do not
// run under the emulator.
#ifdef QL_CROSS_EMULATED
#define QL_NEED_PEERS() GTEST_SKIP() << "no peers under an emulator"
#else
#define QL_NEED_PEERS()                                                                        \
  do {                                                                                         \
    if (std::system("command -v socat >/dev/null 2>&1 && command -v nc >/dev/null 2>&1") != 0) \
      QL_SKIP_WITHOUT("socat or nc missing");                                                  \
  } while (0)
#endif

// Runs a shell line of the test's own making (fixed tools, a temporary
// file, a port number).
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string writeTemp(const std::vector<uint8_t>& bytes) {
  char name[] = "/tmp/ql_uecp_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return name;
}

// Waits up to 5 s for taken + refused to reach `total`.
void waitFor(const UecpSettings::Input& in, int64_t total) {
  for (int i = 0; i < 500 && in.packetCounter.load() + in.refusedCounter.load() < total; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct RemoteFixture : ::testing::Test {
  RdsControl rds;
  UecpSettings settings;
  std::unique_ptr<RdsRemoteServer> server;
  std::string whitelist;

  void SetUp() override {
    rds.setPs("STORED");
    rds.setPi(0xC0DE);
    rds.revertLive();
    settings.whitelist.store("");
  }
  void start(int mode, int transport) {
    settings.inputs[0].mode.store(mode);
    settings.inputs[0].transport.store(transport);
    settings.inputs[0].port.store(0);  // any free port
    server = std::make_unique<RdsRemoteServer>(0, rds, settings);
    ASSERT_GT(server->boundPort(), 0);
  }
  std::string port() const { return std::to_string(server->boundPort()); }
  RdsSettings live() const { return rds.encoder->snapshot(); }
  UecpSettings::Input& input() { return settings.inputs[0]; }
};

using Uecp = RemoteFixture;

TEST_F(Uecp, FrameCheckIsTheStandardCrc) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(uecpCrc(check, 9), 0xD64E);
  // The encoder's own frames read back through the reader.
  const std::vector<uint8_t> msg = pi(0xFDFF);
  uint8_t out[600];
  const size_t n = uecpFrame(0x0141, 0, msg.data(), msg.size(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), frame(5, 1, msg));
}

TEST_F(Uecp, FramesOverTcpAndUdp) {
  QL_NEED_PEERS();
  for (int transport : {UecpSettings::kTcp, UecpSettings::kUdp}) {
    SCOPED_TRACE(transport == UecpSettings::kTcp ? "TCP" : "UDP");
    rds.revertLive();
    start(UecpSettings::kModeUecp, transport);
    settings.specificAddress.store(1);
    settings.siteFilter[0].store(1);
    settings.siteAddress[0].store(5);
    settings.encoderFilter[0].store(1);
    settings.encoderAddress[0].store(1);
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& f) {
      stream.insert(stream.end(), f.begin(), f.end());
    };
    add(frame(5, 1, pi(0x9999), 0, 0x0100));  // bad CRC
    add(frame(7, 1, pi(0x9998)));             // foreign site
    add(frame(5, 2, pi(0x9997)));             // foreign encoder
    add(frame(5, 1, pi(0x9996), 4));          // MFL past the frame
    add(frame(5, 1, {0x01, 0, 0, 0x99}));     // element cut short
    add(frame(5, 1, {0x77, 1, 2, 3}));        // unknown element
    add(frame(0, 0,
              ps("UECP\xFD\xFEZ ") + rt("Automation text") + pi(0xFEFD) +
                  std::vector<uint8_t>{0x03, 0, 0, 0x03}));  // good, stuffed
    const std::string file = writeTemp(stream);
    if (transport == UecpSettings::kTcp) {
      run("socat -u OPEN:" + file + " TCP:127.0.0.1:" + port());
    } else {
      // One datagram per frame would also do; one datagram holds them all.
      run("socat -u OPEN:" + file + " UDP-SENDTO:127.0.0.1:" + port());
    }
    waitFor(input(), 7);
    EXPECT_EQ(input().packetCounter.load(), 1);
    EXPECT_EQ(input().refusedCounter.load(), 6);
    const RdsSettings s = live();
    EXPECT_EQ(s.pi, 0xFEFD);
    EXPECT_EQ(s.ps, "UECP\xC5\xBA\xC5\xA7Z ");  // RDS codes 0xFD, 0xFE: z and t with strokes
    EXPECT_EQ(s.rt, "Automation text");
    EXPECT_TRUE(s.ta);
    EXPECT_TRUE(s.tp);
    // Remote changes stay live only.
    char stored[64];
    rds.copyPs(stored, sizeof stored);
    EXPECT_STREQ(stored, "STORED");
    EXPECT_EQ(rds.getPi(), 0xC0DE);
    EXPECT_FALSE(rds.getTa());
    server.reset();
    input().packetCounter.store(0);
    input().refusedCounter.store(0);
    unlink(file.c_str());
  }
}

TEST_F(Uecp, WhitelistTextProtectionAndRevert) {
  QL_NEED_PEERS();
  start(UecpSettings::kModeUecp, UecpSettings::kTcp);
  const std::string file = writeTemp(frame(0, 0, ps("REMOTE  ") + pi(0x1234)));
  // From 127.0.0.2: refused until the whitelist lists it.
  run("socat -u OPEN:" + file + " TCP:127.0.0.1:" + port() + ",bind=127.0.0.2");
  waitFor(input(), 1);
  EXPECT_EQ(input().refusedCounter.load(), 1);
  EXPECT_EQ(live().pi, 0xC0DE);
  settings.whitelist.store("127.0.0.2");
  run("socat -u OPEN:" + file + " TCP:127.0.0.1:" + port() + ",bind=127.0.0.2");
  waitFor(input(), 2);
  EXPECT_EQ(input().packetCounter.load(), 1);
  EXPECT_EQ(live().pi, 0x1234);
  EXPECT_EQ(live().ps, "REMOTE  ");
  // Text protection keeps the texts, not the codes.
  rds.revertLive();
  input().textProtection.store(1);
  run("socat -u OPEN:" + file + " TCP:127.0.0.1:" + port());
  waitFor(input(), 3);
  EXPECT_EQ(live().pi, 0x1234);
  EXPECT_EQ(live().ps, "STORED");
  input().textProtection.store(0);
  // With "use standard RDS settings when connection closed" the stored
  // settings return when the peer leaves.
  settings.revertOnClose.store(1);
  run("socat -u OPEN:" + file + " TCP:127.0.0.1:" + port());
  waitFor(input(), 4);
  for (int i = 0; i < 300 && live().pi != 0xC0DE; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(live().pi, 0xC0DE);
  EXPECT_EQ(live().ps, "STORED");
  unlink(file.c_str());
}

// Stopping an input ends its threads through their wake-ups, whether they
// wait for a peer, on a connected peer that sends nothing (the worker's
// wait on its socket) or for datagrams: at once, and none is left to the
// join's time-out, which cancels the thread and says so on standard error.
TEST_F(Uecp, StopEndsTheThreadsAtOnceWithoutCancelling) {
  struct Row {
    const char* name;
    int transport;
    bool peer;
  };
  const Row rows[] = {{"TCP, nobody connected", UecpSettings::kTcp, false},
                      {"TCP, a silent peer connected", UecpSettings::kTcp, true},
                      {"UDP", UecpSettings::kUdp, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The threads' own waits last 250 ms: a stop that took their wake-ups
    // ends far sooner. One stop on a loaded machine can be scheduled late,
    // so the quickest of three tries is judged; a stop that waited out the
    // threads' waits is slow every time.
    double quickest = 1e9;
    for (int attempt = 0; attempt < 3 && !(quickest < 150.0); ++attempt) {
      start(UecpSettings::kModeUecp, row.transport);
      int peer = -1;
      if (row.peer) {
        peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(server->boundPort()));
        ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        for (int i = 0; i < 300 && input().connected.load() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(input().connected.load(), 1);
      }
      // Both threads well inside their waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      testing::internal::CaptureStderr();
      const auto t0 = std::chrono::steady_clock::now();
      server.reset();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const std::string err = testing::internal::GetCapturedStderr();
      quickest = std::min(quickest, ms);
      EXPECT_EQ(err.find("did not stop"), std::string::npos) << err;
      EXPECT_EQ(input().connected.load(), 0);
      if (peer >= 0) {
        // The peer is let go, not left hanging on a dead input.
        const timeval limit{2, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
        close(peer);
      }
    }
    // The old 250 ms waits took 182 ms and more.
    EXPECT_LT(quickest, 150.0);
  }
}

using Ascii = RemoteFixture;

TEST_F(Ascii, LinesOverTcpAndUdp) {
  QL_NEED_PEERS();
  start(UecpSettings::kModeAscii, UecpSettings::kTcp);
  run("printf 'PS=NEWS\\r\\n' | nc -N 127.0.0.1 " + port());
  waitFor(input(), 1);
  EXPECT_EQ(live().ps, "NEWS");
  // Each separator, a hexadecimal PI, unknown commands and a bad value.
  run("printf 'RT:Two words here\\r\\nPTY 7\\nPI=beef\\r\\nTA=1\\r\\nFOO=1\\r\\nPTY=99\\r\\n' | nc "
      "-N "
      "127.0.0.1 " +
      port());
  waitFor(input(), 7);
  EXPECT_EQ(live().rt, "Two words here");
  EXPECT_EQ(live().pty, 7);
  EXPECT_EQ(live().pi, 0xBEEF);
  EXPECT_TRUE(live().ta);
  EXPECT_EQ(input().packetCounter.load(), 5);
  EXPECT_EQ(input().refusedCounter.load(), 2);
  // A 100 kB line is refused whole; the line after it is taken.
  {
    const std::string big = "/tmp/ql_ascii_big_" + std::to_string(getpid());
    std::ofstream f(big);
    f << "RT=" << std::string(100000, 'x') << "\r\nPS=AFTER\r\n";
    f.close();
    run("nc -N 127.0.0.1 " + port() + " < " + big);
    waitFor(input(), 9);
    unlink(big.c_str());
  }
  EXPECT_EQ(live().rt, "Two words here");
  EXPECT_EQ(live().ps, "AFTER");
  EXPECT_EQ(input().refusedCounter.load(), 3);
  // A peer from 127.0.0.2 is refused.
  run("printf 'PS=INTRUDE\\r\\n' | nc -N -s 127.0.0.2 127.0.0.1 " + port() + " || true");
  waitFor(input(), 10);
  EXPECT_EQ(live().ps, "AFTER");
  server.reset();
  // UDP: each datagram's lines.
  input().packetCounter.store(0);
  input().refusedCounter.store(0);
  start(UecpSettings::kModeAscii, UecpSettings::kUdp);
  run("printf 'PS=UDP\\r\\nMS=0\\r\\n' | nc -u -w1 127.0.0.1 " + port());
  waitFor(input(), 2);
  EXPECT_EQ(live().ps, "UDP");
  EXPECT_FALSE(live().music);
  EXPECT_EQ(rds.getPi(), 0xC0DE);  // nothing remote was saved
}

// A clock that follows the bits sent: 2026-12-18 10:59:58 UTC at bit 0.
struct BitClock {
  const int64_t* bits;
  static bool now(void* context, int64_t* utc, int32_t* offset) {
    const auto* c = static_cast<const BitClock*>(context);
    *utc = 1797591598 + static_cast<int64_t>(std::floor(static_cast<double>(*c->bits) / 1187.5));
    *offset = 2;
    return true;
  }
};

// The frame without its start, stop and stuffing: ADD SQC MFL MSG CRC.
std::vector<uint8_t> body(const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> b = {0, 0, 0, static_cast<uint8_t>(msg.size())};
  b.insert(b.end(), msg.begin(), msg.end());
  const uint16_t crc = referenceCrc(b);
  b.push_back(static_cast<uint8_t>(crc >> 8));
  b.push_back(static_cast<uint8_t>(crc & 0xFF));
  return b;
}

// Elements and lines applied directly (no socket): PTY, PTYN, an other
// network's PI by its service number, and ASCII TP and MS, each read back
// from the live encoder as sent.
TEST_F(Uecp, ElementsAndLinesSetTheLiveEncoder) {
  RdsEonService other;
  other.psn = 7;
  other.pi = 0x1234;
  rds.setEonService(2, other);
  rds.revertLive();
  const std::vector<uint8_t> msg = {0x07, 0,   0,   21,  // PTY 21
                                    0x3E, 0,   0,   'J',  'A', 'Z', 'Z',  'N',
                                    'I',  'T', 'E', 0x01, 0,   7,   0xC4, 0x5A};  // PI of service 7
  const std::vector<uint8_t> b = body(msg);
  EXPECT_EQ(applyUecpFrame(b.data(), b.size(), 0, rds, settings), UecpResult::kTaken);
  RdsSettings s = live();
  EXPECT_EQ(s.pty, 21);
  EXPECT_EQ(s.ptyn, "JAZZNITE");
  EXPECT_EQ(s.eon[2].pi, 0xC45A);
  EXPECT_EQ(s.pi, 0xC0DE);  // the element was the other network's
  for (const char* line : {"TP=1", "MS=0"}) {
    EXPECT_EQ(applyAsciiLine(line, std::strlen(line), 0, rds, settings), AsciiResult::kTaken)
        << line;
  }
  s = live();
  EXPECT_TRUE(s.tp);
  EXPECT_FALSE(s.music);
  const char* off = "TP=0";
  EXPECT_EQ(applyAsciiLine(off, std::strlen(off), 0, rds, settings), AsciiResult::kTaken);
  EXPECT_FALSE(live().tp);
}

// The real-time clock element sets the time the clock-time group tells:
// 2027-01-02 03:04:30.60 UTC, local offset -1.5 h, then 40 s of bits; a
// clock with any one field out of range changes nothing.
TEST_F(Uecp, RealTimeClockSetsTheClockTimeGroup) {
  struct Case {
    std::vector<uint8_t> clock;
    int mjd, hour, minute, offset;
  };
  // MJD of 2027-01-02 and of 2026-12-18: days since 1970 plus 40,587.
  const int mjd2027 = 20820 + 40587, mjd2026 = 20805 + 40587;
  const Case cases[] = {
      {{0x0D, 27, 1, 2, 3, 4, 30, 60, 0x20 | 3}, mjd2027, 3, 5, -3},
      {{0x0D, 27, 13, 2, 3, 4, 30, 60, 3}, mjd2026, 11, 0, 2},  // month 13
      {{0x0D, 100, 1, 2, 3, 4, 30, 60, 3}, mjd2026, 11, 0, 2},  // year 2100
      {{0x0D, 27, 1, 2, 3, 4, 30, 100, 3}, mjd2026, 11, 0, 2},  // 100 centiseconds
      {{0x0D, 27, 0, 2, 3, 4, 30, 60, 3}, mjd2026, 11, 0, 2},   // month 0
      {{0x0D, 27, 1, 0, 3, 4, 30, 60, 3}, mjd2026, 11, 0, 2},   // day 0
      {{0x0D, 27, 1, 32, 3, 4, 30, 60, 3}, mjd2026, 11, 0, 2},  // day 32
      {{0x0D, 27, 1, 2, 24, 4, 30, 60, 3}, mjd2026, 11, 0, 2},  // hour 24
      {{0x0D, 27, 1, 2, 3, 60, 30, 60, 3}, mjd2026, 11, 0, 2},  // minute 60
      {{0x0D, 27, 1, 2, 3, 4, 60, 60, 3}, mjd2026, 11, 0, 2},   // second 60
      {{0x0D, 27, 1, 2, 3, 4, 30, 60, 25}, mjd2026, 11, 0, 2},  // offset 12.5 h
  };
  for (const Case& c : cases) {
    RdsControl control;  // a fresh encoder per case
    int64_t bits = 0;
    BitClock clock{&bits};
    control.encoder->setClock({&BitClock::now, &clock});
    control.setClockTimeEnabled(true);
    control.revertLive();
    const std::vector<uint8_t> frame = body(c.clock);
    EXPECT_EQ(applyUecpFrame(frame.data(), frame.size(), 0, control, settings), UecpResult::kTaken);
    std::vector<int> sent;
    for (; bits < 40 * 1187; ++bits) {
      if (bits % 104 == 0) control.encoder->buildAhead(2);
      sent.push_back(control.encoder->nextBit(0));
    }
    int errors = 0;
    const rds_test::ProgrammeData p = rds_test::interpret(rds_test::findGroups(sent, &errors));
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(p.mjd, c.mjd);
    EXPECT_EQ(p.hour, c.hour);
    EXPECT_EQ(p.minute, c.minute);
    EXPECT_EQ(p.offsetHalfHours, c.offset);
  }
}

}  // namespace
}  // namespace quillon
