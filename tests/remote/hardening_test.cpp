// The server against hostile pages and patient attackers: requests another
// site's page makes a browser send, strict heads and frames, and floods
// from one address (or a few) while another client is timed.
#include <gtest/gtest.h>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts_server.h"
#include "http_client.h"
#include "params/objects/switches.h"
#include "params/settings_files/preset_store.h"
#include "params/tree/param_ids.h"
#include "remote_server.h"

namespace quillon {

namespace {

using namespace remote_test;
using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The CPU time of the whole process (every thread: the server's, the
// test's), microseconds.
int64_t processCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Whether `done` holds within `ms`.
bool waitFor(const std::function<bool()>& done, int64_t ms) {
  const auto start = Clock::now();
  while (!done()) {
    if (msSince(start) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string request(int port, const std::string& path, const std::string& headers,
                    const char* from = nullptr, const char* method = "GET") {
  return roundTrip(port,
                   std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(port) + "\r\n" + headers + "\r\n",
                   from);
}

std::string selfReferer(int port) {
  return "Referer: http://127.0.0.1:" + std::to_string(port) + "/index.html\r\n";
}

// The latencies of "/json" reads a client at `from` sends every 100 ms
// while `running`: the longest, the median and the 95th percentile, and the
// most of `work` (a count of what an attacker got done: pages opened,
// requests answered) that went by during one of them.
class Prober {
 public:
  Prober(int port, const char* from, std::string path, std::function<int64_t()> work = nullptr)
      : thread_([this, port, from, path, work] {
          while (running_) {
            const auto t = Clock::now();
            const int64_t done = work ? work() : 0;
            const std::string reply = request(port, path, "", from);
            const int64_t ms = msSince(t);
            {
              std::lock_guard<std::mutex> hold(lock_);
              times_.push_back(ms);
              works_.push_back(work ? work() - done : 0);
            }
            if (reply.rfind("HTTP/1.0 200 OK", 0) != 0) ++failed_;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~Prober() { stop(); }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // After stop().
  int64_t longest() const { return share(times_, 1.0); }
  int64_t median() const { return share(times_, 0.5); }
  int64_t p95() const { return share(times_, 0.95); }
  int64_t longestWork() const { return share(works_, 1.0); }
  int64_t medianWork() const { return share(works_, 0.5); }
  int count() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(times_.size());
  }
  int failed() const { return failed_; }

 private:
  static int64_t share(std::vector<int64_t> t, double q) {
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[static_cast<size_t>(q * static_cast<double>(t.size() - 1))];
  }
  std::atomic<bool> running_{true};
  std::mutex lock_;
  std::vector<int64_t> times_, works_;
  std::atomic<int> failed_{0};
  std::thread thread_;
};

class Hardened : public RemoteServer {
 protected:
  void SetUp() override {
    whitelist = "127.0.0.0/8";
    RemoteServer::SetUp();
  }
};

// A page of another site makes the browser send <img> and <script>
// requests with only a Referer, or with nothing at all ("no-referrer"):
// neither changes a setting or gets a session; a script that says it is
// one, the server's own pages and a page's session do.
TEST_F(Hardened, RequestsOfAnotherSitesPageChangeNothing) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  const std::string id = std::to_string(PARAM_equalizer_on);
  const std::string foreign = "Referer: http://foreign.test:8080/page.html\r\n";
  struct Case {
    const char* name;
    std::string headers;
    const char* status;
    bool changes;
  };
  const Case cases[] = {
      {"img with another site's Referer", foreign, "HTTP/1.0 403 FORBIDDEN", false},
      {"img without Origin or Referer", "", "HTTP/1.0 200 OK", false},
      {"https Referer of this host", "Referer: https://127.0.0.1:" + std::to_string(port) + "/\r\n",
       "HTTP/1.0 403 FORBIDDEN", false},
      {"a page of this server", selfReferer(port), "HTTP/1.0 200 OK", true},
      {"a script", kScriptHeader, "HTTP/1.0 200 OK", true},
      {"this server's Origin", "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n",
       "HTTP/1.0 200 OK", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t before = eq->live;
    const std::string want = before ? "0" : "1";
    const std::string reply =
        request(port, "/json-1/{" + setMember(PARAM_equalizer_on, want) + "}", c.headers);
    EXPECT_EQ(statusLine(reply), c.status);
    EXPECT_EQ(eq->live != before, c.changes);
    if (!c.changes && statusLine(reply) == "HTTP/1.0 200 OK") {
      EXPECT_NE(bodyOf(reply).find("CHANGE_NEEDS_SAME_ORIGIN"), std::string::npos) << reply;
    }
    // The widget protocol's change record alike.
    const uint8_t now = eq->live;
    const std::string record = hexWord(static_cast<uint32_t>(PARAM_equalizer_on)) + "," +
                               std::string(now ? "0" : "1") + "/";
    request(port, "/update-1/" + record, c.headers);
    EXPECT_EQ(eq->live != now, c.changes);
  }
  // The session script: a page of another site that loaded it as its own
  // script would read the id. Without a proof it names the remote-control
  // id and takes no slot (a script still reads the widget table).
  for (const std::string& headers : {foreign, std::string()}) {
    const std::string reply = request(port, "/objects.js", headers);
    if (headers.empty()) {
      EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
      EXPECT_NE(reply.find("const GUI_INDEX = \"-1\";"), std::string::npos);
      EXPECT_NE(reply.find("T[" + id + "]="), std::string::npos);
    } else {
      EXPECT_EQ(statusLine(reply), "HTTP/1.0 403 FORBIDDEN");
    }
  }
  EXPECT_GE(pageSession(port), 1);
  // A page's session id in the path is its proof.
  const int32_t session = pageSession(port);
  ASSERT_GE(session, 1);
  const uint8_t before = eq->live;
  request(port,
          "/json" + std::to_string(session) + "/{" +
              setMember(PARAM_equalizer_on, before ? "0" : "1") + "}",
          "");
  EXPECT_NE(eq->live, before);
}

// Heads a server and a proxy in front of it could read differently are
// refused whole (RFC 9112: lengths, line ends, field names and values, the
// request line and its target, the Host of HTTP/1.1); a method no route
// knows is not implemented; OPTIONS checks the Host like every request.
TEST_F(Hardened, AmbiguousHeadsAreRefused) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string hostLine = "Host: " + host + "\r\n";
  auto json11 = [&](const std::string& headers) {
    return "GET /json-1/{} HTTP/1.1\r\n" + headers + "\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const char* bad = "HTTP/1.0 400 BAD REQUEST";
  const Case cases[] = {
      {"two Hosts", json11(hostLine + "Host: evil.example\r\n"), bad},
      {"two Origins",
       json11(hostLine + "Origin: http://" + host + "\r\nOrigin: http://evil.example\r\n"), bad},
      {"a blank before the colon", json11("Host : evil.example\r\n"), bad},
      {"a line without a colon", json11(hostLine + "nonsense\r\n"), bad},
      {"a folded line", json11(hostLine + "X-A: 1\r\n folded\r\n"), bad},
      {"a second name after the port", json11("Host: 127.0.0.1:80 evil.example\r\n"), bad},
      {"a port that is no number", json11("Host: 127.0.0.1:8x\r\n"), bad},
      {"a port past 65535", json11("Host: 127.0.0.1:65536\r\n"), bad},
      {"a port without a name", json11("Host: :80\r\n"), bad},
      {"HTTP/1.1 without a Host", json11(""), bad},
      {"two Content-Lengths", json11(hostLine + "Content-Length: 0\r\nContent-Length: 0\r\n"), bad},
      {"a Content-Length beside chunked",
       json11(hostLine + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"), bad},
      {"a Content-Length of 12abc", json11(hostLine + "Content-Length: 12abc\r\n"), bad},
      {"a negative Content-Length", json11(hostLine + "Content-Length: -1\r\n"), bad},
      {"an empty Content-Length", json11(hostLine + "Content-Length:\r\n"), bad},
      {"a bare LF ending a line", "GET /json-1/{} HTTP/1.1\n" + hostLine + "\r\n", bad},
      {"bare LFs only", "GET /json-1/{} HTTP/1.1\nHost: " + host + "\n\n", bad},
      {"a bare CR inside a line", json11("Host: " + host + "\rX-Requested-With: x\r\n"), bad},
      {"bare CRs only", "GET /json-1/{} HTTP/1.1\rHost: " + host + "\r\r", bad},
      {"a NUL in a field name", json11(hostLine + std::string("X-A\0B: 1\r\n", 11)), bad},
      {"a NUL in a field value", json11(hostLine + std::string("X-A: 1\0B\r\n", 11)), bad},
      {"a control byte in a value", json11(hostLine + "X-A: 1\x01\r\n"), bad},
      {"an absolute-form target",
       "GET http://" + host + "/json-1/{} HTTP/1.1\r\n" + hostLine + "\r\n", bad},
      {"an authority-form target", "GET " + host + " HTTP/1.1\r\n" + hostLine + "\r\n", bad},
      {"two blanks in the request line", "GET  /json-1/{} HTTP/1.1\r\n" + hostLine + "\r\n", bad},
      {"no version", "GET /json-1/{}\r\n" + hostLine + "\r\n", bad},
      {"a version that is no HTTP/1.x", "GET /json-1/{} HTTP/2.0\r\n" + hostLine + "\r\n", bad},
      {"a method that is no token", "GE(T /json-1/{} HTTP/1.1\r\n" + hostLine + "\r\n", bad},
      {"a head the peer never ended", "GET /json-1/{} HTTP/1.1\r\n" + hostLine, bad},
      {"DELETE", "DELETE /json-1/{} HTTP/1.1\r\n" + hostLine + "\r\n",
       "HTTP/1.0 501 NOT IMPLEMENTED"},
      {"PUT", "PUT /upload-1/preset.qls HTTP/1.1\r\n" + hostLine + "Content-Length: 0\r\n\r\n",
       "HTTP/1.0 501 NOT IMPLEMENTED"},
      {"chunked alone",
       "POST /upload-1/preset.qls HTTP/1.1\r\n" + hostLine + "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.0 501 NOT IMPLEMENTED"},
      {"an https Origin on plain HTTP", json11(hostLine + "Origin: https://" + host + "\r\n"),
       "HTTP/1.0 403 FORBIDDEN"},
      {"one Host and one Origin", json11(hostLine + "Origin: http://" + host + "\r\n"),
       "HTTP/1.0 200 OK"},
      {"one Content-Length, tabs and bytes past ASCII in values",
       json11(hostLine + "Content-Length: 0\r\nX-A: \t\xc3\xa9 \r\n"), "HTTP/1.0 200 OK"},
      {"no Host (HTTP/1.0)", "GET /json-1/{} HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusLine(roundTrip(port, c.request)), c.status);
  }
  EXPECT_EQ(statusLine(roundTrip(port, "OPTIONS / HTTP/1.1\r\nHost: evil.example\r\n\r\n")),
            "HTTP/1.0 403 FORBIDDEN");
  EXPECT_EQ(statusLine(roundTrip(port, "OPTIONS * HTTP/1.1\r\n" + hostLine + "\r\n")),
            "HTTP/1.0 204 No Content");
}

// Every reply, whatever route or error made it, has one status line and
// the framing and sniffing headers right after it.
TEST_F(Hardened, EveryReplyIsOneAndCarriesTheGuards) {
  const std::string failedUpload =
      "POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: 1000\r\n\r\n--b\r\nContent-Type: "
      "application/x\r\n\r\nshort";
  const std::string cases[] = {
      "GET / HTTP/1.0\r\n\r\n",
      "GET /css/styles.css HTTP/1.0\r\n\r\n",
      "GET /SA.json HTTP/1.0\r\n\r\n",
      "GET /json-1/{} HTTP/1.0\r\n\r\n",
      "GET /update-1/1/ HTTP/1.0\r\n\r\n",
      "GET /objects.js HTTP/1.0\r\n" + std::string(kScriptHeader) + "\r\n",
      "GET /notes.txt HTTP/1.0\r\n\r\n",
      "GET /missing.css HTTP/1.0\r\n\r\n",
      "GET /websocket HTTP/1.0\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n",
      "OPTIONS / HTTP/1.0\r\n\r\n",
      "HEAD /json-1/{} HTTP/1.0\r\n\r\n",
      "GET /download-1/other HTTP/1.0\r\n\r\n",
      failedUpload,
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 40));
    const std::string reply = roundTrip(port, c);
    const size_t lineEnd = reply.find("\r\n");
    ASSERT_NE(lineEnd, std::string::npos) << reply;
    EXPECT_EQ(reply.compare(lineEnd + 2, std::strlen(kGuardHeaders), kGuardHeaders), 0) << reply;
    size_t lines = 0;
    for (size_t p = reply.find("HTTP/1."); p != std::string::npos; p = reply.find("HTTP/1.", p + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << reply;
  }
  // A failed upload says both what happened and that nothing was stored.
  const std::string reply = roundTrip(port, failedUpload);
  EXPECT_NE(reply.find("Not all data arrived!"), std::string::npos);
  EXPECT_NE(reply.find("File was not saved"), std::string::npos);
  // The page of a refused peer and the handshake too.
  whitelist = "127.0.0.1";
  startServer();
  const std::string refused = roundTrip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.5");
  EXPECT_EQ(statusLine(refused), "HTTP/1.0 403 FORBIDDEN");
  EXPECT_NE(refused.find("X-Content-Type-Options: nosniff"), std::string::npos);
  std::string head;
  const int s = openWebSocket(port, &head);
  ASSERT_GE(s, 0);
  close(s);
  EXPECT_NE(head.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos) << head;
}

// RFC 6455: control frames are whole and short, no RSV bit without an
// extension, text is UTF-8, a close carries a code a peer may send. A
// frame that breaks a rule fails the connection with the rule's code.
TEST_F(Hardened, FramesBreakingTheProtocolFailTheConnection) {
  auto closeCode = [](uint16_t code) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  };
  std::string rsv = clientFrame(1, "/json-1/{}");
  rsv[0] = static_cast<char>(rsv[0] | 0x40);
  struct Case {
    const char* name;
    std::string frame;
    uint8_t first;        // the answer's first byte
    std::string payload;  // and its payload
  };
  const Case cases[] = {
      {"ping with FIN clear", clientFrame(9, "abc", false), 0x88, closeCode(1002)},
      {"ping of 126 bytes", clientFrame(9, std::string(126, 'p')), 0x88, closeCode(1002)},
      {"close of 126 bytes", clientFrame(8, closeCode(1000) + std::string(124, 'r')), 0x88,
       closeCode(1002)},
      {"RSV1 without an extension", rsv, 0x88, closeCode(1002)},
      {"text that is not UTF-8", clientFrame(1, "/json-1/{}\xff\xfe"), 0x88, closeCode(1007)},
      {"text with an overlong four-byte form", clientFrame(1, "/json-1/{}\xf0\x8f\xbf\xbf"), 0x88,
       closeCode(1007)},
      {"text with a surrogate", clientFrame(1, "/json-1/{}\xed\xa0\x80"), 0x88, closeCode(1007)},
      {"fragmented text not UTF-8",
       clientFrame(1, "/json-1/{}\xc3", false) + clientFrame(0, "\x28"), 0x88, closeCode(1007)},
      {"close code 999", clientFrame(8, closeCode(999)), 0x88, closeCode(1002)},
      {"close code 1005", clientFrame(8, closeCode(1005)), 0x88, closeCode(1002)},
      {"close code 2000", clientFrame(8, closeCode(2000)), 0x88, closeCode(1002)},
      {"close of one byte", clientFrame(8, "\x03"), 0x88, closeCode(1002)},
      {"close reason not UTF-8", clientFrame(8, closeCode(1000) + "\xff"), 0x88, closeCode(1007)},
      // What stays allowed.
      {"close code 1000", clientFrame(8, closeCode(1000)), 0x88, closeCode(1000)},
      {"close code 4000 with a reason", clientFrame(8, closeCode(4000) + "bye"), 0x88,
       closeCode(4000) + "bye"},
      {"ping of 125 bytes", clientFrame(9, std::string(125, 'p')), 0x8A, std::string(125, 'p')},
      {"text with a four-byte character", clientFrame(1, "/json-1/{\"\xf0\x9f\x8e\xa7\"}"), 0x81,
       "*"},
      {"text split inside a character",
       clientFrame(1, "/json-1/{\"\xc3", false) + clientFrame(0, "\xa9\"}"), 0x81, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int s = openWebSocket(port);
    ASSERT_GE(s, 0);
    sendAll(s, c.frame);
    auto [first, payload] = readServerFrame(s);
    EXPECT_EQ(first, c.first);
    if (c.payload != "*") {
      EXPECT_EQ(payload, c.payload);
    }
    close(s);
  }
}

// Ten slow uploads from one address (a byte now and then, reopened when
// cut) hold at most that address's share of the workers, each only until
// its body falls below the rate floor: another address's "/json" is
// answered as it is with no upload on.
TEST_F(Hardened, SlowUploadsLeaveAnotherAddressServed) {
  limits.uploadGraceMs = 1000;
  // No audio runs here: a reply would wait the whole pacing time for a
  // block that never comes, which hides the server's own waits.
  limits.pacingMs = 1;
  startServer();
  const std::string path = "/json-1/{\"" + std::to_string(PARAM_equalizer_on) + "\"}";
  // What the machine's load alone makes of the other client's waits.
  Prober quiet(port, "127.0.0.3", path);
  ASSERT_TRUE(waitFor([&] { return quiet.count() >= 10; }, 30000));
  quiet.stop();
  std::atomic<bool> running{true};
  std::atomic<int> cut{0};
  std::vector<std::thread> uploads;
  for (int i = 0; i < 10; ++i)
    uploads.emplace_back([&] {
      while (running) {
        const int s = connectTo(port, "127.0.0.2");
        if (s < 0) continue;
        timeval t{0, 300000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        sendAll(s, "POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: 500000\r\n\r\n");
        char b[512];
        for (;;) {
          if (!running) break;
          if (send(s, "a", 1, MSG_NOSIGNAL) != 1) break;
          const ssize_t n = recv(s, b, sizeof b, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
          if (n > 0) {
            ++cut;
            break;
          }
        }
        close(s);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Thirty replies while each upload is cut at least once.
  Prober other(port, "127.0.0.3", path);
  const bool enough = waitFor([&] { return other.count() >= 30 && cut >= 10; }, 60000);
  other.stop();
  running = false;
  for (auto& t : uploads) t.join();
  std::printf(
      "slow uploads: %d cut, other client %d replies, median %lld ms, p95 %lld ms, longest %lld "
      "ms (with no upload: median %lld ms, p95 %lld ms)\n",
      cut.load(), other.count(), static_cast<long long>(other.median()),
      static_cast<long long>(other.p95()), static_cast<long long>(other.longest()),
      static_cast<long long>(quiet.median()), static_cast<long long>(quiet.p95()));
  EXPECT_TRUE(enough);
  EXPECT_GE(cut.load(), 10);  // cut by the floor, not waited out
  EXPECT_EQ(other.failed(), 0);
  // A client behind the uploads waits for a worker one of them leaves, up
  // to the grace of 1 s, again and again: served as with no upload on (or,
  // where the machine's load alone stretches the client's waits, within
  // twice their median and three times their 95th percentile). The ten
  // uploading threads load the machine themselves, which the quiet probe
  // before them did not see (median 30 ms against 9 beside four busy
  // loops): the median is judged against a tenth of the grace a held
  // worker would make it wait. A held worker spreads the waits over the
  // whole grace (95th percentile near 1 s); the load alone makes single
  // waits of 170 ms beside three busy cores, over three times a quiet
  // probe's: the 95th percentile is judged against half the grace.
  EXPECT_LE(other.median(),
            std::max<int64_t>(limits.uploadGraceMs / 10 * kSanitizerSlowdown, 2 * quiet.median()));
  EXPECT_LE(other.p95(),
            std::max<int64_t>(limits.uploadGraceMs / 2 * kSanitizerSlowdown, 3 * quiet.p95()));
}

// An upload's body is read by the listener: twenty uploads from four
// addresses waiting for their bodies hold no worker, and another address
// is answered while they wait. With all places for bodies taken, the
// longest-running of the address receiving the most is cut, and told so.
TEST_F(Hardened, UploadBodiesHoldNoWorker) {
  limits.uploadMs = 60000;
  limits.uploadIdleMs = 60000;
  limits.uploadGraceMs = 60000;
  limits.maxBodies = 20;
  startServer();
  const std::string head =
      "POST /upload-1/preset.qls HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
      kScriptHeader + "Content-Length: 1000\r\n\r\n";
  // The first address sends the most (8, the others 4 each).
  std::vector<int> uploads;
  for (int a = 0; a < 4; ++a) {
    const std::string from = "127.0.0." + std::to_string(10 + a);
    for (int i = 0; i < (a == 0 ? 8 : 4); ++i) {
      uploads.push_back(connectTo(port, from.c_str()));
      ASSERT_GE(uploads.back(), 0);
      sendAll(uploads.back(), head);
      // The first is the longest-running body by far.
      if (uploads.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto nothingYet = [](int s) {
    char b[64];
    const ssize_t n = recv(s, b, sizeof b, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  };
  // Ten at once from a fifth address: every worker is free for them.
  std::vector<std::thread> others;
  std::atomic<int> answered{0};
  for (int i = 0; i < kWorkerCount; ++i)
    others.emplace_back([&] {
      const int s = connectTo(port, "127.0.0.30");
      timeval t{10, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      sendAll(s, "GET /json-1/{} HTTP/1.0\r\n\r\n");
      shutdown(s, SHUT_WR);
      if (statusLine(readAll(s)) == "HTTP/1.0 200 OK") ++answered;
      close(s);
    });
  for (auto& t : others) t.join();
  EXPECT_EQ(answered.load(), kWorkerCount);
  int waiting = 0;
  for (int s : uploads) waiting += nothingYet(s) ? 1 : 0;
  EXPECT_EQ(waiting, 20);
  // A twenty-first body: the first upload is cut for it.
  const int newcomer = connectTo(port, "127.0.0.31");
  sendAll(newcomer, head);
  timeval t{10, 0};
  setsockopt(uploads[0], SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  const std::string cut = readAll(uploads[0]);
  EXPECT_EQ(statusLine(cut), "HTTP/1.0 501 INTERNAL SERVER ERROR");
  EXPECT_NE(cut.find("Not all data arrived"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  waiting = 0;
  for (size_t i = 1; i < uploads.size(); ++i) waiting += nothingYet(uploads[i]) ? 1 : 0;
  EXPECT_EQ(waiting, 19);
  EXPECT_TRUE(nothingYet(newcomer));
  // A body that comes is imported as before (here it is no preset).
  sendAll(uploads[1], std::string(1000, 'x'));
  setsockopt(uploads[1], SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  EXPECT_EQ(statusLine(readAll(uploads[1])), "HTTP/1.0 501 UPLOAD ERROR");
  for (int s : uploads) close(s);
  close(newcomer);
}

// Whole requests are handed out by address in turn: behind thirty of one
// address (ten served, twenty waiting), another address's request goes to
// the next worker free but one, not after the twenty.
TEST_F(Hardened, AddressesTakeTurnsForTheWorkers) {
  limits.workersPerAddress = kWorkerCount;  // the turns alone share them here
  startServer();
  ASSERT_EQ(getInstanceModel(0), instance->session);
  const std::string ask =
      "GET /json-1/{\"" + std::to_string(PARAM_equalizer_on) + "\"} HTTP/1.0\r\n\r\n";
  std::vector<int> sockets;
  for (int i = 0; i < 30; ++i) {
    sockets.push_back(connectTo(port, "127.0.0.2"));
    sendAll(sockets.back(), ask);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  sockets.push_back(connectTo(port, "127.0.0.3"));
  sendAll(sockets.back(), ask);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  releaseInstanceModel();
  // The order the replies begin in.
  std::vector<int> order;
  std::vector<bool> done(sockets.size(), false);
  const auto start = Clock::now();
  while (order.size() < sockets.size() && msSince(start) < 30000) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < sockets.size(); ++i)
      if (!done[i]) fds.push_back({sockets[i], POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (const pollfd& f : fds) {
      if (f.revents == 0) continue;
      const size_t i =
          static_cast<size_t>(std::find(sockets.begin(), sockets.end(), f.fd) - sockets.begin());
      done[i] = true;
      order.push_back(static_cast<int>(i));
    }
  }
  ASSERT_EQ(order.size(), sockets.size());
  const auto other = std::find(order.begin(), order.end(), 30) - order.begin();
  // The ten that held the workers, then at most nine beside it.
  EXPECT_LE(other, 19);
  for (int s : sockets) close(s);
}

// The remote-control view's token guessed from six addresses at once: each
// guess is hashed off the instance lock, the lockouts and the server-wide
// bound cut the hashes, and clients reading meanwhile are answered; the
// admin's token (once right from its address) still opens.
TEST_F(Hardened, GuessersLeaveOtherClientsServed) {
  char hashed[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(hashed, "abc123", 6, 6, size_t{32} << 20), 0);
  loadJsonToken(1, hashed);
  const std::string id = std::to_string(PARAM_equalizer_on);
  auto opens = [&](const std::string& token, const char* from) {
    const std::string reply = request(port, "/json-1." + token + "/{\"" + id + "\"}", "", from);
    return nlohmann::json::parse(bodyOf(reply), nullptr, false)[id].is_object();
  };
  EXPECT_TRUE(opens("abc123", "127.0.0.3"));
  const int64_t hashesBefore = server->logins().hashesBegun();
  std::atomic<bool> running{true};
  std::atomic<int> opened{0}, guesses{0};
  std::vector<std::thread> guessers;
  for (int g = 0; g < 6; ++g)
    guessers.emplace_back([&, g] {
      const std::string from = "127.0.0." + std::to_string(20 + g);
      for (int i = 0; running; ++i) {
        opened += opens("guess" + std::to_string(i), from.c_str());
        ++guesses;
      }
    });
  // Meanwhile the instance lock is taken every 2 ms, as every request
  // takes it, and the longest wait for it kept; and one check of a wrong
  // password against the same stored hash is timed now and then beside
  // the guessers, on the machine as loaded as they find it. A hash under
  // the lock keeps the lock a whole hash now and then; a loaded machine
  // stretches both waits alike.
  std::atomic<int64_t> lockWaitUs{0};
  std::thread locker([&] {
    while (running) {
      const auto t = Clock::now();
      ASSERT_EQ(getInstanceModel(0), instance->session);
      lockWaitUs = std::max<int64_t>(
          lockWaitUs,
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
      releaseInstanceModel();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<int64_t> hashUs;
  std::thread hasher([&] {
    while (running) {
      const auto t = Clock::now();
      EXPECT_NE(crypto_pwhash_str_verify(hashed, "wrong1", 6), 0);
      hashUs.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  Prober reader(port, "127.0.0.4", "/json-1/{\"" + id + "\"}");
  Prober admin(port, "127.0.0.3", "/json-1.abc123/{\"" + id + "\"}");
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  running = false;
  for (auto& t : guessers) t.join();
  locker.join();
  hasher.join();
  reader.stop();
  admin.stop();
  const int64_t hashes = server->logins().hashesBegun() - hashesBefore;
  std::sort(hashUs.begin(), hashUs.end());
  const int64_t hashMs = hashUs.empty() ? 0 : hashUs[hashUs.size() / 2] / 1000;
  std::printf(
      "guessing: %d guesses, %lld hashed; the instance lock waited for at most %.1f ms, a hash "
      "takes %lld ms (median of %zu); reader %d replies, longest %lld ms, admin %d, longest %lld "
      "ms\n",
      guesses.load(), static_cast<long long>(hashes), lockWaitUs / 1000.0,
      static_cast<long long>(hashMs), hashUs.size(), reader.count(),
      static_cast<long long>(reader.longest()), admin.count(),
      static_cast<long long>(admin.longest()));
  EXPECT_EQ(opened.load(), 0);
  // Five per address before its lockout, then the views' probation slots.
  EXPECT_LE(hashes, 6 * LoginGuard::kFailures);
  // Never held through hashes: the 30 hashed under the lock queued behind
  // it and kept it 5 to 15 hashes at a time; free of them it waited up to
  // one on a machine loaded 15 on 15 cores.
  ASSERT_FALSE(hashUs.empty());
  EXPECT_LT(lockWaitUs / 1000, 3 * hashMs);
  EXPECT_EQ(reader.failed(), 0);
  EXPECT_EQ(admin.failed(), 0);
  loadJsonToken(0, "");
}

// Imports stay quick as the preset folder nears its cap of 2,000 files: a
// rescan after each is linear in the folder, not in its square.
TEST_F(Hardened, ImportsStayQuickNearTheFolderCap) {
  InstanceSession& session = *instance->session;
  char made[] = "/tmp/ql_presets_XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = std::string(made) + "/";
  PresetStore store(folder, nullptr);
  for (int i = 0; i < 1985; ++i) {
    const std::string name = folder + "filler_" + std::to_string(i) + ".qls";
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fprintf(f, "[Preset info]\r\nName=filler %d\r\nDate=%d\r\n", i, 1000000 + i);
      std::fclose(f);
    }
  }
  {
    std::lock_guard<std::recursive_timed_mutex> hold(store.lock);
    store.rescan();
  }
  PresetStore* before = session.presetStore;
  ASSERT_EQ(getInstanceModel(0), instance->session);
  session.presetStore = &store;
  releaseInstanceModel();
  const std::string body =
      "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"p.qls\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n[Preset info]\r\nName=imported\r\n"
      "[Processing]\r\nX=1\r\n--b1--\r\n";
  const std::string upload =
      "POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // What one look at every entry of the folder costs here: its names
  // listed and each one's size and date read, the least a rescan does.
  constexpr int kWalks = 5;
  const int64_t walkStart = processCpuUs();
  int64_t entries = 0;
  for (int i = 0; i < kWalks; ++i)
    if (DIR* d = opendir(folder.c_str())) {
      struct stat st {};
      while (dirent* e = readdir(d)) entries += stat((folder + e->d_name).c_str(), &st) == 0;
      closedir(d);
    }
  const double walkUs = static_cast<double>(processCpuUs() - walkStart) / kWalks;
  constexpr int kImports = 12;
  int stored = 0;
  const auto start = Clock::now();
  const int64_t cpuStart = processCpuUs();
  for (int i = 0; i < kImports; ++i)
    stored += statusLine(roundTrip(port, upload)) == "HTTP/1.0 200 OK" ? 1 : 0;
  // In the process's CPU time, against that look's: the rescans' work, which
  // a loaded machine does not stretch as it stretches the wall time (1.4
  // imports a second of wall time beside six busy loops on two cores), and
  // slows no more than the look.
  const double importUs = static_cast<double>(processCpuUs() - cpuStart) / kImports;
  std::printf(
      "imports near 2,000 files: %.2f ms of CPU time each (%.1f ms of wall time), a look "
      "at every entry %.2f ms: %.1f looks\n",
      importUs / 1000, static_cast<double>(msSince(start)) / kImports, walkUs / 1000,
      importUs / std::max(1.0, walkUs));
  EXPECT_EQ(entries, kWalks * 1987);
  EXPECT_EQ(stored, kImports);
  // One look and a bit (1.3) here; a rescan walking every entry for every
  // file took 10.
  EXPECT_LT(importUs, 5 * walkUs * kSanitizerSlowdown);
  ASSERT_EQ(getInstanceModel(0), instance->session);
  session.presetStore = before;
  releaseInstanceModel();
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') std::remove((folder + e->d_name).c_str());
    closedir(d);
  }
  rmdir(folder.c_str());
}

// A WebSocket page's poll, answered with a text frame.
bool answered(int s) {
  sendAll(s, clientFrame(1, "/json-1/{}"));
  return readReplyFrame(s).first == 0x81;
}

// `count` WebSocket pages at `from`, each served one poll (fewer when one
// was not).
std::vector<int> pagesAtWork(int port, const char* from, int count) {
  std::vector<int> pages;
  for (int i = 0; i < count; ++i) {
    const int s = openWebSocket(port, nullptr, from);
    if (s < 0 || !answered(s)) break;
    pages.push_back(s);
  }
  return pages;
}

// WebSockets opened and kept busy from one address past its share close
// that address's own idlest connections, not the pages of another one.
// What is measured is who is closed to make room, so no clock decides it:
// the pages sit unread through the flood, and with the shrunk ping times
// the server rightly closed the first of them for an unanswered ping once
// a loaded machine stretched the flood past 2 s (the five opened 0.6 s
// apart, the flood 1.3-1.5 s on one core beside four busy loops). The
// pinging of silent pages has its own test.
TEST_F(Hardened, ParkedWebSocketFloodChurnsItsOwnAddress) {
  limits.maxParked = 24;
  limits.parkedPerAddress = 8;
  limits.pingAfterMs = 600000;
  startServer();
  std::vector<int> pages = pagesAtWork(port, "127.0.0.3", 5);
  ASSERT_EQ(pages.size(), 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    const int s = openWebSocket(port, nullptr, "127.0.0.2");
    if (s < 0) continue;
    flood.push_back(s);
    for (int f : flood) sendAll(f, clientFrame(9, "p"));  // the flood stays busy
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int s : pages) EXPECT_TRUE(answered(s));
  // The flood's oldest were closed for its newest.
  auto countClosed = [&] {
    int closed = 0;
    for (int f : flood) {
      // Its pongs read, an end of stream tells a closed one from an open one.
      char b[4096];
      ssize_t n;
      while ((n = recv(f, b, sizeof b, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    }
    return closed;
  };
  // The closes follow the last pings' replies as each comes back to be
  // parked: waited for up to the share's count, then a moment more for
  // any close beyond it.
  const auto settling = Clock::now();
  while (countClosed() < 40 - 8 && msSince(settling) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int closed = countClosed();
  EXPECT_GE(closed, 40 - 8 - 2);
  EXPECT_LE(closed, 40 - 8);
  for (int s : pages) close(s);
  for (int f : flood) close(f);
}

// Behind one address (a NAT) the pages at work keep their connections:
// past the address's share, a newcomer never served goes, not the page
// idle longest between its polls.
TEST_F(Hardened, PagesAtWorkKeepTheirWebSocketsBehindOneAddress) {
  limits.parkedPerAddress = 4;
  limits.pingAfterMs = 600000;
  startServer();
  std::vector<int> pages = pagesAtWork(port, "127.0.0.3", 4);
  ASSERT_EQ(pages.size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int newcomer = openWebSocket(port, nullptr, "127.0.0.3");
  ASSERT_GE(newcomer, 0);
  timeval t{5, 0};
  setsockopt(newcomer, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  char b[16];
  EXPECT_EQ(recv(newcomer, b, sizeof b, 0), 0);  // closed once parked
  for (int s : pages) {
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    EXPECT_TRUE(answered(s));
  }
  for (int s : pages) close(s);
  close(newcomer);
}

int64_t probeNowMs = 5000000;
int64_t probeClock() { return probeNowMs; }

// A lockout's quiet time, then the probation: each view of the address is
// checked once per slot, a failure locks no one else out, a right password
// ends it. Past the server-wide failures only addresses that logged in
// before are checked.
TEST(LoginGuardProbation, RightPasswordGetsInAfterTheQuietTime) {
  LoginGuard guard;
  guard.setClock(probeClock);
  const uint32_t shared = 0x7F000002u;
  for (int i = 0; i < LoginGuard::kFailures; ++i) {
    ASSERT_TRUE(guard.mayHash(shared, kRemoteControlView));
    guard.failed(shared);
  }
  EXPECT_TRUE(guard.blocked(shared));
  EXPECT_FALSE(guard.mayHash(shared, 3));
  probeNowMs += LoginGuard::kQuietMs;
  EXPECT_FALSE(guard.blocked(shared));
  // The guesser keeps on in its view: one check per slot, no new lockout.
  EXPECT_TRUE(guard.mayHash(shared, kRemoteControlView));
  guard.failed(shared);
  EXPECT_FALSE(guard.mayHash(shared, kRemoteControlView));
  EXPECT_FALSE(guard.blocked(shared));
  // The admin's page behind the same address is checked all the same.
  EXPECT_TRUE(guard.mayHash(shared, 3));
  guard.succeeded(shared);
  EXPECT_TRUE(guard.mayHash(shared, kRemoteControlView));
  probeNowMs += LoginGuard::kProbeMs;

  // The whole server: past its failures a minute, addresses never seen to
  // log in are not checked; the one that did still is.
  for (int a = 0; a < LoginGuard::kServerFailures; ++a) guard.failed(0x0A000000u + a);
  EXPECT_FALSE(guard.mayHash(0x0B000001u, kRemoteControlView));
  EXPECT_TRUE(guard.mayHash(shared, 3));
  probeNowMs += LoginGuard::kWindowMs;
  EXPECT_TRUE(guard.mayHash(0x0B000001u, kRemoteControlView));
}

// The server-wide bound holds for guesses from fresh addresses let through
// together (judged only after their hashes) and over any 60 s, not per
// minute counted from a first failure: 30 failures late in one minute and
// 30 early in the next are not both hashed.
TEST(LoginGuardServerBound, CountsChecksUnderWayAndTheLastMinute) {
  LoginGuard guard;
  guard.setClock(probeClock);
  uint32_t fresh = 0x0C000001u;
  for (int a = 0; a < LoginGuard::kServerFailures - 6; ++a) {
    ASSERT_TRUE(guard.mayHash(fresh, kRemoteControlView));
    guard.failed(fresh++);
  }
  // Ten guessers' checks at once: only the six the bound has room for.
  std::vector<uint32_t> underWay;
  for (int g = 0; g < 10; ++g, ++fresh)
    if (guard.mayHash(fresh, kRemoteControlView)) underWay.push_back(fresh);
  EXPECT_EQ(underWay.size(), 6u);
  for (uint32_t a : underWay) guard.failed(a);
  EXPECT_FALSE(guard.mayHash(fresh++, kRemoteControlView));
  // 59 s after one failure and one minute after the first: the 29 of the
  // last second still count.
  probeNowMs += LoginGuard::kWindowMs + 1;
  LoginGuard later;
  later.setClock(probeClock);
  ASSERT_TRUE(later.mayHash(fresh, kRemoteControlView));
  later.failed(fresh++);
  probeNowMs += LoginGuard::kWindowMs - 1000;
  for (int a = 0; a < LoginGuard::kServerFailures - 1; ++a) {
    ASSERT_TRUE(later.mayHash(fresh, kRemoteControlView));
    later.failed(fresh++);
  }
  EXPECT_FALSE(later.mayHash(fresh, kRemoteControlView));
  probeNowMs += 2000;  // the first failure is past the minute, 29 are not
  ASSERT_TRUE(later.mayHash(fresh, kRemoteControlView));
  later.failed(fresh++);
  EXPECT_FALSE(later.mayHash(fresh, kRemoteControlView));
  probeNowMs += LoginGuard::kWindowMs;
  EXPECT_TRUE(later.mayHash(fresh, kRemoteControlView));
}

// Past the server-wide bound a guess is not hashed, and still counts against
// its address: five such guesses lock it out as five hashed ones would. An
// address that logged in before is still checked.
TEST(LoginGuardServerBound, RefusedGuessesCountAgainstTheirAddress) {
  LoginGuard guard;
  guard.setClock(probeClock);
  probeNowMs += 10 * LoginGuard::kWindowMs;
  for (int a = 0; a < LoginGuard::kServerFailures; ++a) {
    ASSERT_TRUE(guard.mayHash(0x0D000100u + a, kRemoteControlView));
    guard.failed(0x0D000100u + a);
  }
  const uint32_t guesser = 0x0D000001u;
  for (int i = 0; i < LoginGuard::kFailures; ++i) {
    EXPECT_FALSE(guard.blocked(guesser)) << i;
    EXPECT_FALSE(guard.mayHash(guesser, kRemoteControlView));
  }
  EXPECT_TRUE(guard.blocked(guesser));
  guard.known().add(0x0D000002u);
  EXPECT_TRUE(guard.mayHash(0x0D000002u, 3));
  // The lockout outlives a flood of guesses from fresh addresses.
  for (uint32_t a = 0; a < 1000; ++a) guard.mayHash(0x0E000000u + a, kRemoteControlView);
  EXPECT_TRUE(guard.blocked(guesser));
}

int64_t knownNowS = 1800000000;
int64_t knownClock() { return knownNowS; }

// The addresses that logged in are kept in their file (0600) across a
// restart, for a month after their last log-in; lines of any other form
// are skipped.
TEST(KnownLogins, KeptInTheirFileForAMonth) {
  char folder[] = "/tmp/ql_known_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/known";
  {
    KnownLogins known(path, knownClock);
    known.add(0x0A000003u);
    EXPECT_TRUE(known.known(0x0A000003u));
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage\n300.1.1.1 1800000000\n10.0.0.9\n\x01\x02\n", f);
    std::fclose(f);
  }
  KnownLogins again(path, knownClock);
  EXPECT_TRUE(again.known(0x0A000003u));
  EXPECT_FALSE(again.known(0x0A000009u));
  knownNowS += KnownLogins::kKeptS;
  EXPECT_FALSE(again.known(0x0A000003u));
  EXPECT_FALSE(KnownLogins(path, knownClock).known(0x0A000003u));
  std::filesystem::remove_all(folder);
}

// A log-in typed and sent with its button in one request logs the page in;
// a guesser behind the same address, locked out, does not keep the admin's
// page out once the quiet time is over, nor logs a logged-in page out.
TEST_F(Sessions, LogInWithItsButtonAndBehindALockedOutAddress) {
  auto page = [&](const char* from) {
    const int32_t session = pageSession(port, from);
    return std::make_pair(session, server->lookupSession(session));
  };
  // Every request from one address, as behind NAT.
  auto ask = [&](int32_t session, const std::string& items) {
    return request(port, "/json" + std::to_string(session) + "/{" + items + "}", "", "127.0.0.2");
  };
  auto logIn = [&](std::pair<int32_t, int32_t> p, const std::string& digest) {
    ask(p.first, setMember(NOSAVEPARAM_PASSWORD2_0 + p.second, digest) + "," +
                     setMember(NOSAVEPARAM_PASSWORD_LOGIN2_0 + p.second, "1"));
    return instance->access->loggedIn(p.second);
  };
  const auto mine = page("127.0.0.2");
  ASSERT_GE(mine.second, 1);
  EXPECT_TRUE(logIn(mine, kDigest));
  const auto admin = page("127.0.0.2");
  EXPECT_TRUE(logIn(admin, kDigest));
  // A guesser at the same address, on a page of its own, locks it out.
  const auto guesser = page("127.0.0.2");
  server->logins().setClock(probeClock);
  // Each guess a new one: the same wrong log-in again is neither hashed nor
  // counted again.
  auto wrong = [](int i) { return std::string(63, '7') + static_cast<char>('a' + i); };
  const int64_t hashed = server->logins().hashesBegun();
  for (int i = 0; i < LoginGuard::kFailures; ++i) EXPECT_FALSE(logIn(guesser, wrong(i)));
  EXPECT_EQ(server->logins().hashesBegun() - hashed, LoginGuard::kFailures);
  EXPECT_TRUE(server->logins().blocked(0x7F000002u));
  const auto late = page("127.0.0.2");
  EXPECT_FALSE(logIn(late, kDigest));  // within the quiet time
  // The admin's logged-in page stays in while an apply of the accounts from
  // it checks every view's log-in again.
  ask(admin.first, setMember(NOSAVEPARAM_PASSWORD_ACTIVATE, "1"));
  EXPECT_TRUE(instance->access->loggedIn(admin.second));
  probeNowMs += LoginGuard::kQuietMs;
  // The guesser goes on; the right password of another page gets in.
  EXPECT_FALSE(logIn(guesser, wrong(LoginGuard::kFailures)));
  EXPECT_TRUE(logIn(late, kDigest));
}

// Bursts of new pages from one address push out neither a logged-in page
// nor the pages of other addresses: that address holds half the slots.
TEST_F(Sessions, NewPageBurstsKeepALoggedInPage) {
  // No audio runs here: a reply would wait the whole pacing time for a
  // block that never comes, which hides the server's own waits.
  limits.pacingMs = 1;
  startServer();
  const int32_t admin = adminPage("127.0.0.3");
  const int32_t adminView = server->lookupSession(admin);
  const int32_t other = pageSession(port, "127.0.0.4");
  std::atomic<bool> running{true};
  std::atomic<int64_t> made{0};
  constexpr int kBurst = 32;
  std::thread bursts([&] {
    while (running) {
      std::vector<std::thread> burst;
      for (int i = 0; i < kBurst; ++i)
        burst.emplace_back([&] {
          pageSession(port, "127.0.0.2");
          ++made;
        });
      for (auto& t : burst) t.join();
    }
  });
  Prober page(port, "127.0.0.3", "/json" + std::to_string(admin) + "/{}",
              [&] { return made.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  page.stop();
  running = false;
  bursts.join();
  std::printf(
      "session bursts: %lld pages, admin %d requests, %d refused, longest %lld ms; new "
      "pages during one: %lld at the most, %lld the median\n",
      static_cast<long long>(made.load()), page.count(), page.failed(),
      static_cast<long long>(page.longest()), static_cast<long long>(page.longestWork()),
      static_cast<long long>(page.medianWork()));
  EXPECT_EQ(page.failed(), 0);
  // Waiting behind the bursts is waiting while they are served: counted in
  // the pages they got meanwhile, which a loaded machine slows as it slows
  // the admin's page (its wall time stretched to 3.5 s beside six busy
  // loops on two cores). The workers free at the time are what a request
  // waits for: one held back while a burst waits sees the burst served, so
  // the median stays well under a burst. The longest alone is the client's
  // own luck as much as the server's: at a load average of 77 the admin's
  // thread once lay idle while one whole burst (31 pages) went through, so
  // only a wait behind several bursts fails it.
  EXPECT_LT(page.medianWork(), kBurst / 4);
  EXPECT_LT(page.longestWork(), 3 * kBurst);
  EXPECT_EQ(server->sessionView(admin), adminView);
  EXPECT_TRUE(instance->access->loggedIn(adminView));
  EXPECT_GE(server->sessionView(other), 1);
}

}  // namespace

}  // namespace quillon
