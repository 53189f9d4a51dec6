#include <gtest/gtest.h>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts_server.h"
#include "http_client.h"
#include "params/messages/error_list.h"
#include "params/model/instance_session.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/objects/valued.h"
#include "params/services/user_access.h"
#include "params/settings_files/preset_store.h"
#include "params/tree/param_ids.h"
#include "remote_server.h"
#include "runtime/process_flags.h"
#include "runtime/services.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillon {

namespace {

using namespace remote_test;

// A page that gets a taken-over slot never inherits the log-in of the
// page that had it; the admin's page is told its session is gone. The same
// after the server is rebuilt.
TEST_F(Sessions, TakingOverASlotLogsItsViewOut) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  const std::string id = std::to_string(PARAM_equalizer_on);
  for (bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "after a rebuild" : "one server");
    const int32_t admin = adminPage();
    const int32_t adminView = server->lookupSession(admin);
    ASSERT_TRUE(ask(admin, "{\"" + id + "\"}")[id].is_object());
    std::vector<int32_t> pages;
    if (rebuild) {
      // A new server starts with every web view logged out.
      startServer();
      EXPECT_FALSE(instance->access->loggedIn(adminView));
    }
    for (int i = 0; i < kSessionSlots; ++i) {
      // The other slots' new pages leave the admin's view alone. They log
      // in (from addresses of their own), so that the admin's, the oldest,
      // is the one the last of them takes: a logged-in slot goes last.
      if (!rebuild && i == kSessionSlots - 1) {
        EXPECT_TRUE(instance->access->loggedIn(adminView));
      }
      const std::string from = "127.0.0." + std::to_string(10 + i);
      pages.push_back(!rebuild && i < kSessionSlots - 1 ? adminPage(from.c_str())
                                                        : pageSession(port, from.c_str()));
    }
    int32_t heir = -1;
    for (int32_t s : pages)
      if (server->lookupSession(s) == adminView) heir = s;
    ASSERT_GE(heir, 1);
    EXPECT_FALSE(instance->access->loggedIn(adminView));
    const uint8_t before = eq->live;
    EXPECT_EQ(ask(heir, "{" + setMember(PARAM_equalizer_on, before ? "0" : "1") + "}")[id],
              "parameter not visible");
    EXPECT_EQ(eq->live, before);
    EXPECT_EQ(statusLine(get(port, "/json" + std::to_string(admin) + "/{}")),
              "HTTP/1.0 409 SESSION ERROR");
  }
}

// A request that waited for the instance while its slot passed to another
// page does not act in the view that page now has: its session is gone.
TEST_F(Sessions, RequestWaitingWhileItsSlotPassesActsInNoView) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  const int32_t admin = adminPage();
  const int32_t adminView = server->lookupSession(admin);
  const uint8_t before = eq->live;
  // The instance is held (as a long settings load would) while the page's
  // request comes in, and while eight new pages take every slot.
  ASSERT_EQ(getInstanceModel(0), instance->session);
  std::string reply;
  std::thread page([&] {
    reply = get(port, "/json" + std::to_string(admin) + "/{" +
                          setMember(PARAM_equalizer_on, before ? "0" : "1") + "}");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  int32_t heir = -1;
  for (int i = 0; i < kSessionSlots; ++i) {
    const int32_t s = server->allocateSession(0, instance->session);
    const int32_t view = server->sessionView(s);
    if (view == adminView) heir = s;
    // Counted as logged in, so that the admin's slot, the oldest, goes next
    // (a slot not logged in would go first).
    if (view >= 1 && view != adminView) model().loggedIn[view] = 1;
  }
  releaseInstanceModel();
  page.join();
  ASSERT_GE(heir, 1);
  EXPECT_EQ(statusLine(reply), "HTTP/1.0 409 SESSION ERROR");
  EXPECT_EQ(eq->live, before);
}

// A new page while the instance cannot be had (held past the 7.5 s limit):
// no slot changes hands, since its view could not be logged out first; the
// page is told to try again and the page holding the slot keeps it.
TEST_F(Sessions, NoSlotChangesHandsWithoutTheInstance) {
  const int32_t admin = adminPage();
  const int32_t adminView = server->lookupSession(admin);
  // Every other slot taken since: the admin's is the one a new page takes.
  for (int i = 1; i < kSessionSlots; ++i) ASSERT_GE(pageSession(port), 1);
  ASSERT_EQ(getInstanceModel(0), instance->session);
  const std::string reply = get(port, "/objects.js");
  releaseInstanceModel();
  EXPECT_EQ(statusLine(reply), "HTTP/1.0 409 SESSION ERROR");
  EXPECT_EQ(server->sessionView(admin), adminView);
  EXPECT_TRUE(instance->access->loggedIn(adminView));
  EXPECT_EQ(statusLine(get(port, "/json" + std::to_string(admin) + "/{}")), "HTTP/1.0 200 OK");
}

// Files and the page list need what the pages themselves need: with the
// accounts on, a logged-in view with the rights to the preset browser (or
// the output page); the remote-control view keeps its refusal.
TEST_F(Sessions, FilesAndPageListNeedTheLogIn) {
  const int32_t visitor = pageSession(port);
  const int32_t admin = adminPage();
  auto pageCount = [&](const std::string& query) {
    auto j = nlohmann::json::parse(bodyOf(get(port, "/SA.json" + query)), nullptr, false);
    if (!j.is_object()) return size_t{0};
    // Pages nest: every page of the tree counts.
    size_t n = 0;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& list) {
      for (const auto& p : list)
        if (p.contains("page")) {
          ++n;
          walk(p.value("pageContents", nlohmann::json::array()));
        }
    };
    walk(j["pages"]);
    walk(j["menuPages"]);
    return n;
  };
  const size_t allPages = pageCount("?" + std::to_string(admin));
  EXPECT_GT(allPages, 10u);
  for (int pass = 0; pass < 2; ++pass) {
    const bool protection = pass == 0;
    SCOPED_TRACE(protection ? "accounts on" : "accounts off");
    if (!protection) {
      dynamic_cast<PBool*>(model().getParam(PARAM_PASSWORD_PROTECTIONON_ANY))->setValue(0);
      instance->access->commitLoadedAccounts();
    }
    struct Row {
      std::string session;
      bool allowed;
    };
    const std::vector<Row> rows = {
        {std::to_string(visitor), !protection},
        {std::to_string(admin), true},
        {"-1", !protection},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE("session " + row.session);
      const std::string refused = "HTTP/1.0 403 PERMISSION DENIED";
      EXPECT_EQ(
          statusLine(roundTrip(port, "POST /upload" + row.session +
                                         "/preset.qls HTTP/1.0\r\nContent-Length: 0\r\n\r\n")),
          row.allowed ? "HTTP/1.0 501 INTERNAL SERVER ERROR" : refused);
      EXPECT_EQ(statusLine(get(port, "/download" + row.session + "/preset/nothere.qls")),
                row.allowed ? "HTTP/1.0 404 NOT FOUND" : refused);
      EXPECT_EQ(statusLine(get(port, "/download" + row.session + "/sdp/fm.sdp")),
                row.allowed ? "HTTP/1.0 404 NOT FOUND" : refused);  // no stream here
    }
    // The page list: the log-in page alone for a view not logged in.
    const size_t visitorPages = pageCount("?" + std::to_string(visitor));
    const size_t sessionless = pageCount("");
    if (protection) {
      EXPECT_GE(visitorPages, 1u);
      EXPECT_LT(visitorPages, allPages);
      EXPECT_EQ(sessionless, visitorPages);
    } else {
      EXPECT_EQ(visitorPages, allPages);
      EXPECT_EQ(sessionless, allPages);
    }
  }
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// How long the machine has held back a thread of this process that was
// ready to run, in ms: the lateness of a thread that wakes every 10 ms at
// no better a nice level than the server's (ready whenever the server's
// threads could be), its past wake-ups and the one it is late for now. A
// deadline of the server's, seen from a client in the same process, is
// late by what the machine held back between the two (the listener's
// pass, the client's read). Each spell counts once, however many threads
// waited in it (summed run delays stopped the served time on a loaded
// machine, so that the waits on it never ended), and a spell under way at
// the start counts only from there.
class HeldBackProbe {
 public:
  HeldBackProbe() : due_(nowNs() + kStepNs), thread_([this] { run(); }) {}
  ~HeldBackProbe() {
    stop_ = true;
    thread_.join();
  }
  int64_t ms() {
    const int64_t now = nowNs();
    std::lock_guard<std::mutex> hold(lock_);
    return (late_ + std::max<int64_t>(0, now - due_)) / 1000000;
  }

 private:
  static constexpr int64_t kStepNs = 10000000;
  static int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void run() {
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    if (getpriority(PRIO_PROCESS, self) < 10) setpriority(PRIO_PROCESS, self, 10);
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(kStepNs));
      const int64_t now = nowNs();
      std::lock_guard<std::mutex> hold(lock_);
      late_ += std::max<int64_t>(0, now - due_);
      due_ = now + kStepNs;
    }
  }

  std::mutex lock_;
  int64_t late_ = 0;  // the wake-ups' lateness summed, in ns
  int64_t due_;       // when the next wake-up is due
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int64_t heldBackMs() {
  static HeldBackProbe probe;
  return probe.ms();
}

// Wall time since a start less what the machine held back from this
// process meanwhile: the time the server had to keep its deadlines in.
class ServedClock {
 public:
  ServedClock() : start_(std::chrono::steady_clock::now()), heldBack_(heldBackMs()) {}
  int64_t ms() const {
    const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    return wall - (heldBackMs() - heldBack_);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  int64_t heldBack_;
};

// Whether the server ends the connection before `elapsedMs()` reaches `ms`:
// what it still sends is read (and counted in `bytes`) until the end. One
// ended already is seen however late the look comes.
bool endedBefore(int s, int64_t ms, const std::function<int64_t()>& elapsedMs, size_t* bytes) {
  char buf[4096];
  for (;;) {
    // In short reads: a served clock slows while the process waits.
    const int64_t left = std::clamp<int64_t>(ms - elapsedMs(), 1, 200);
    timeval t{0, static_cast<suseconds_t>(left * 1000)};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n > 0) {
      if (bytes != nullptr) *bytes += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (elapsedMs() >= ms) return false;
      continue;
    }
    if (errno != EINTR) return true;  // reset
  }
}

// Whether the server ends the connection within `ms` of wall time.
bool endedWithin(int s, int ms, size_t* bytes = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  return endedBefore(
      s, ms, [&] { return millisecondsSince(start); }, bytes);
}

// A WebSocket opened and answering one "/json" message (how soon is the
// caller's to judge: a loaded machine can hold the reader back for long).
bool webSocketServes(int port) {
  const int s = openWebSocket(port);
  if (s < 0) return false;
  timeval t{30, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sendAll(s, clientFrame(1, "/json-1/{}"));
  auto [first, text] = readReplyFrame(s);
  close(s);
  return first == 0x81 && text == "{  }";
}

// Each attack, while it runs, leaves the engineer's scripts and pages
// served, and the attacker's connections end by their deadline.
TEST_F(RemoteServer, AttacksLeaveTheServerAnswering) {
  struct Attack {
    const char* name;
    const char* whitelist;
    // Opens the attacker's connections (and may start a thread that keeps
    // feeding them); returns them.
    std::function<std::vector<int>()> start;
    int endsWithinMs;  // from the start, for every attacker connection
    // The peer never reads its replies: it must not get them all (the
    // server gave it up instead of holding them for it).
    bool neverReads = false;
  };
  // A full refresh of as many items as one message holds, asked many
  // times: more than the socket buffers between the two ends take.
  std::string largeRequest = "/update-1/";
  for (int32_t i = 0; i < model().count() && largeRequest.size() < 30000; ++i)
    if (model().at(i)->id > 0)
      largeRequest += hexWord(static_cast<uint32_t>(model().at(i)->id)) + "/";
  constexpr int kLargeReplies = 60;
  // The replies that fill the buffers are built first (slowly under the
  // sanitizers), then one waits its send limit.
  const int kNeverReadsEndMs = limits.sendMs + 6000 * kSanitizerSlowdown;
  std::atomic<bool> feeding{false};
  std::thread feeder;
  const std::string host = "Host: 127.0.0.1\r\n";
  auto many = [&](int count, const char* const* from, int fromCount, const std::string& send) {
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
      const int s = connectTo(port, from[i % fromCount]);
      if (!send.empty()) sendAll(s, send);
      sockets.push_back(s);
    }
    return sockets;
  };
  const char* const two[] = {"127.0.0.2"};
  const char* const five[] = {"127.0.0.5"};
  const char* const four[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  const std::vector<Attack> attacks = {
      {"ten heads at a byte a second", "127.0.0.0/24",
       [&] {
         std::vector<int> sockets = many(10, two, 1, "");
         feeding = true;
         feeder = std::thread([&, sockets] {
           const std::string head = "GET /json-1/{} HTTP/1.0\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa";
           for (size_t i = 0; feeding && i < head.size(); ++i) {
             for (int s : sockets) send(s, &head[i], 1, MSG_NOSIGNAL);
             for (int k = 0; k < 10 && feeding; ++k)
               std::this_thread::sleep_for(std::chrono::milliseconds(100));
           }
         });
         return sockets;
       },
       limits.headMs + 1500},
      {"twenty from outside the whitelist", "127.0.0.1", [&] { return many(20, five, 1, ""); },
       limits.refusedDrainMs + 1000},
      {"70 idle connections from four addresses", "127.0.0.0/24",
       [&] { return many(70, four, 4, ""); }, limits.headMs + 1500},
      {"ten idle WebSockets and ten idle FAKEWEBSOCKETs", "127.0.0.0/24",
       [&] {
         std::vector<int> sockets =
             many(10, two, 1,
                  "GET /websocket HTTP/1.0\r\n" + host +
                      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
         for (int s : many(10, two, 1, "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n")) sockets.push_back(s);
         return sockets;
       },
       std::max(limits.pingAfterMs + limits.pongWaitMs, limits.fakeIdleMs) + 1500},
      {"an upload head without its body", "127.0.0.0/24",
       [&] {
         return many(
             1, two, 1,
             "POST /upload-1/preset.qls HTTP/1.0\r\n" + host + "Content-Length: 500000\r\n\r\n");
       },
       limits.uploadIdleMs + 1500},
      {"an upload body a byte at a time, never idle for long", "127.0.0.0/24",
       [&] {
         std::vector<int> sockets = many(
             1, two, 1,
             "POST /upload-1/preset.qls HTTP/1.0\r\n" + host + "Content-Length: 500000\r\n\r\n");
         feeding = true;
         feeder = std::thread([&, s = sockets[0]] {
           while (feeding && send(s, "x", 1, MSG_NOSIGNAL) == 1)
             for (int k = 0; k < 4 && feeding; ++k)
               std::this_thread::sleep_for(std::chrono::milliseconds(100));
         });
         return sockets;
       },
       limits.uploadMs + 1500},
      {"a tiny-window WebSocket never reading its replies", "127.0.0.0/24",
       [&] {
         const int s = socket(AF_INET, SOCK_STREAM, 0);
         const int tiny = 1024;
         setsockopt(s, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
         sockaddr_in b{};
         b.sin_family = AF_INET;
         inet_pton(AF_INET, "127.0.0.2", &b.sin_addr);
         bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_port = htons(static_cast<uint16_t>(port));
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         sendAll(s, "GET /websocket HTTP/1.0\r\n" + host +
                        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                        "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
         for (int i = 0; i < kLargeReplies; ++i) sendAll(s, clientFrame(1, largeRequest));
         return std::vector<int>{s};
       },
       kNeverReadsEndMs, true},
  };
  // A client of the test's own that a loaded machine held back past the
  // server's shrunk head or send limit (between its connect and its head,
  // or before it read) is rightly given up, its reply empty or cut: such a
  // try is made again. One that failed sooner is the server's loss.
  auto served = [&](const std::function<bool()>& ask) {
    for (int tries = 0; tries < 5; ++tries) {
      const auto began = std::chrono::steady_clock::now();
      if (ask()) return true;
      if (millisecondsSince(began) < std::min(limits.headMs, limits.sendMs)) return false;
    }
    return false;
  };
  std::string largeText;
  served([&] {
    largeText = get(port, largeRequest);
    return bodyOf(largeText).size() > 100000;
  });
  const size_t largeReply = bodyOf(largeText).size();
  ASSERT_GT(largeReply, 100000u) << "\"" << statusLine(largeText) << "\", " << largeText.size()
                                 << " bytes";
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    whitelist = attack.whitelist;
    shared->whitelistSource.store(whitelist.c_str());
    // Each time below is the server's: the wall time less what a loaded
    // machine held back from this process (the test runs at the lowest
    // priority beside the real-time group: 70 connects and three requests
    // took it seconds of wall time there).
    const ServedClock start;
    std::vector<int> attackers = attack.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The engineer's script and a new page, while the attack lasts.
    for (int i = 0; i < 3; ++i) {
      const ServedClock asked;
      nlohmann::json reply;
      EXPECT_TRUE(served([&] {
        reply = json("{\"" + std::to_string(PARAM_equalizer_on) + "\"}");
        return reply.is_object() && reply.size() == 1;
      })) << reply;
      EXPECT_LT(asked.ms(), 1000 * kSanitizerSlowdown);
    }
    const ServedClock opened;
    EXPECT_TRUE(served([&] { return webSocketServes(port); }));
    EXPECT_LT(opened.ms(), 1000 * kSanitizerSlowdown);
    // Every attacker connection is ended in time; a peer that never reads
    // is left unread until the server must have given it up, and then
    // finds it did not get all its replies.
    while (attack.neverReads && start.ms() < kNeverReadsEndMs - 2000)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int s : attackers) {
      size_t bytes = 0;
      EXPECT_TRUE(endedBefore(
          s, attack.endsWithinMs, [&] { return start.ms(); }, &bytes))
          << start.ms() << " ms";
      if (attack.neverReads) {
        EXPECT_LT(bytes, largeReply * kLargeReplies / 2) << "of " << largeReply * kLargeReplies;
      }
    }
    feeding = false;
    if (feeder.joinable()) feeder.join();
    for (int s : attackers) close(s);
    EXPECT_LT(start.ms(), 10000 * kSanitizerSlowdown);
  }
}

// Whether the server closed its end within `ms`, seen from a peer that
// keeps sending a byte now and then (the server's half-close already gave
// the peer its end of file): once the server has closed, a byte is
// answered with a reset and the next send fails.
bool closedWithin(int s, int ms) {
  const auto start = std::chrono::steady_clock::now();
  while (millisecondsSince(start) < ms) {
    if (send(s, "x", 1, MSG_NOSIGNAL) < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A refused peer is drained, so that its page is not cut off by a reset,
// but only up to the byte cap: one that sends more is closed at once, not
// at the end of the drain time; one sending a little is kept for that time.
TEST_F(RemoteServer, RefusedPeerIsDrainedOnlyUpToTheCap) {
  limits.refusedDrainMs = 6000;
  startServer();
  whitelist = "127.0.0.1";
  shared->whitelistSource.store(whitelist.c_str());
  struct Peer {
    const char* name;
    const char* from;
    std::string sends;
    bool closedSoon;
  };
  const std::vector<Peer> peers = {
      {"sends more than the drain takes", "127.0.0.3",
       "GET / HTTP/1.0\r\nX-Fill: " + std::string(40000, 'a'), true},
      {"sends a little", "127.0.0.4", "GET / HTTP/1.0\r\n", false},
  };
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.name);
    const int s = connectTo(port, p.from);
    ASSERT_GE(s, 0);
    timeval t{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    EXPECT_EQ(readExactly(s, 24), "HTTP/1.0 403 FORBIDDEN\r\n");
    sendAll(s, p.sends);
    EXPECT_EQ(closedWithin(s, 1500), p.closedSoon);
    close(s);
  }
}

// Connections waiting for their heads make room for newcomers before any
// head deadline: past an address's share its own oldest goes (once it had
// a moment), and with the list full the one waiting longest; the others
// stay.
TEST_F(RemoteServer, WaitingHeadsMakeRoomForNewcomers) {
  limits.headMs = 8000;  // no head deadline ends one meanwhile
  limits.maxPending = 6;
  limits.pendingPerAddress = 3;
  limits.headGraceMs = 500;
  startServer();
  whitelist = "127.0.0.0/24";
  shared->whitelistSource.store(whitelist.c_str());
  auto openFrom = [&](const char* from) {
    const int s = connectTo(port, from);
    EXPECT_GE(s, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted in this order
    return s;
  };
  // One address past its share: not within its oldest's first moment (a
  // page's burst), then its oldest goes.
  std::vector<int> two;
  for (int i = 0; i < 4; ++i) two.push_back(openFrom("127.0.0.2"));
  for (int s : two) EXPECT_FALSE(endedWithin(s, 100)) << "a burst is not cut";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  two.push_back(openFrom("127.0.0.2"));
  EXPECT_TRUE(endedWithin(two[0], 1000)) << "the address's oldest";
  for (size_t i = 1; i < two.size(); ++i) EXPECT_FALSE(endedWithin(two[i], 100)) << i;
  // The list full (four from .2, two from .3): a newcomer from .4 ends the
  // one waiting longest, of whatever address.
  std::vector<int> three;
  for (int i = 0; i < 2; ++i) three.push_back(openFrom("127.0.0.3"));
  const int newcomer = openFrom("127.0.0.4");
  EXPECT_TRUE(endedWithin(two[1], 1000)) << "the longest waiting";
  for (int s : {two[2], two[3], two[4], three[0], three[1], newcomer})
    EXPECT_FALSE(endedWithin(s, 100));
  // The newcomer is still served when its head comes.
  timeval t{5, 0};
  setsockopt(newcomer, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sendAll(newcomer, "GET /json-1/{} HTTP/1.0\r\n\r\n");
  EXPECT_EQ(statusLine(readAll(newcomer)), "HTTP/1.0 200 OK");
  for (int s : two) close(s);
  for (int s : three) close(s);
  close(newcomer);
}

// Requests that wait for the instance (held, as a long settings load
// would) have it in the order they came, whatever their addresses: the
// n-th new page in line is the n-th to take a slot, and a new page takes
// the first free one. The lock is held past several of a timed wait's
// 100 ms steps, after which a waiter that asked again would stand behind
// those that came after it.
TEST_F(RemoteServer, WaitingRequestsTakeTheInstanceInTheOrderTheyCame) {
  whitelist = "127.0.0.0/24";
  for (int waiters : {2, 4, 8}) {
    SCOPED_TRACE(std::to_string(waiters) + " waiting");
    startServer();
    ASSERT_EQ(instanceLockWaiters(), 0);
    ASSERT_EQ(getInstanceModel(0), instance->session);
    std::vector<int> pages;
    for (int i = 0; i < waiters; ++i) {
      // Addresses in an order unlike the arrivals' (3 is prime to each count).
      const std::string from = "127.0.0." + std::to_string(20 + i * 3 % waiters);
      pages.push_back(connectTo(port, from.c_str()));
      ASSERT_GE(pages.back(), 0);
      timeval t{20, 0};
      setsockopt(pages.back(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      sendAll(pages.back(), "GET /objects.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nReferer: http://127.0.0.1:" + std::to_string(port) +
                                "/\r\n\r\n");
      const auto asked = std::chrono::steady_clock::now();
      while (instanceLockWaiters() < i + 1 && millisecondsSince(asked) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(instanceLockWaiters(), i + 1) << "page " << i << " is not waiting";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    releaseInstanceModel();
    std::vector<int32_t> views, expected;
    for (int s : pages) {
      const std::string body = bodyOf(readAll(s));
      close(s);
      const size_t g = body.find("const GUI_INDEX = \"");
      views.push_back(
          g == std::string::npos ? -1 : server->sessionView(std::atoi(body.c_str() + g + 19)));
      expected.push_back(static_cast<int32_t>(expected.size()) + 1);
    }
    EXPECT_EQ(views, expected);
    EXPECT_EQ(instanceLockWaiters(), 0);
  }
}

// What the listener does between its poll and reading the poll's answers
// (see HeadArrivingAfterThePollIsJudgedWithItsBytes).
struct PollGap {
  static inline std::atomic<int> polls{0};
  static inline std::atomic<int> from{INT32_MAX};
  static inline std::atomic<bool> done{false};
  static inline int peer = -1;
  static inline int32_t waitMs = 0;
  static inline std::string rest;
  // Once, at the first poll from `from` on: waits until the head is due,
  // then its last bytes come, which that poll did not see.
  static void sendRest() {
    if (++polls < from.load() || done.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    sendAll(peer, rest);
  }
};

// A head whose deadline falls due while its last bytes come after the
// listener's poll (the listener waited for a core meanwhile) is judged
// with them: a whole one is served, one still partial is dropped without
// an answer.
TEST_F(RemoteServer, HeadArrivingAfterThePollIsJudgedWithItsBytes) {
  const std::string first = std::string("GET /json-1/{} HTTP/1.0\r\n") + kScriptHeader;
  const struct {
    const char* name;
    const char* rest;
    const char* status;
  } rows[] = {{"whole", "\r\n", "HTTP/1.0 200 OK"}, {"still partial", "X-More: 1\r\n", ""}};
  limits.afterPoll = PollGap::sendRest;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PollGap::from = INT32_MAX;
    PollGap::done = false;
    startServer();
    const int s = connectTo(port);
    ASSERT_GE(s, 0);
    sendAll(s, first);
    PollGap::peer = s;
    PollGap::rest = row.rest;
    // From the third poll on: the second began after the connect, so its
    // pass accepted the connection (and read what was sent) before the
    // third. The hook then waits past the deadline counted from then.
    PollGap::waitMs = limits.headMs + 50;
    PollGap::from = PollGap::polls.load() + 3;
    const auto sent = std::chrono::steady_clock::now();
    while (!PollGap::done && millisecondsSince(sent) < 20000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(PollGap::done);
    std::string reply;
    timeval t{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    EXPECT_TRUE(n == 0 || (errno != EAGAIN && errno != EINTR)) << "the connection ends";
    EXPECT_EQ(statusLine(reply), row.status);
    close(s);
  }
}

// With every worker held, a whole request waiting for one counts a step of
// starvation every 100 ms (the rule that rebuilds a stuck server), while
// the listener goes on accepting: a refused peer still gets its page at
// once. A hand-off clears the count.
TEST_F(RemoteServer, StarvationCountsStepsWhileTheListenerGoesOn) {
  limits.workersPerAddress = kWorkerCount;  // one address may hold them all here
  startServer();
  whitelist = "127.0.0.2";
  shared->whitelistSource.store(whitelist.c_str());
  // Ten requests waiting for the instance the test holds hold the ten
  // workers.
  ASSERT_EQ(getInstanceModel(0), instance->session);
  std::vector<int> held;
  for (int i = 0; i < kWorkerCount; ++i) {
    held.push_back(connectTo(port, "127.0.0.2"));
    sendAll(held.back(), "GET /json-1/{\"1003\"} HTTP/1.0\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string reply;
  std::thread script([&] { reply = get(port, "/json-1/{}"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const int32_t steps = shared->starvation.load();
  EXPECT_GE(steps, 7);
  EXPECT_LE(steps, 13);
  const auto asked = std::chrono::steady_clock::now();
  const std::string refused = roundTrip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.5");
  EXPECT_EQ(statusLine(refused), "HTTP/1.0 403 FORBIDDEN");
  EXPECT_LT(millisecondsSince(asked), 1000);
  releaseInstanceModel();
  script.join();
  EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_EQ(shared->starvation.load(), 0);
  for (int s : held) close(s);
}

// A silent WebSocket is pinged; one that answers stays and is served, its
// messages sent at once answered one by one in order; one that does not
// answer is closed a pong wait after the ping.
TEST_F(RemoteServer, SilentWebSocketIsPingedAndClosedWithoutAnAnswer) {
  const auto opened = std::chrono::steady_clock::now();
  const int answers = openWebSocket(port);
  const int silent = openWebSocket(port);
  ASSERT_TRUE(answers >= 0 && silent >= 0);
  for (int s : {answers, silent}) {
    timeval t{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    EXPECT_EQ(readServerFrame(s), (std::pair<uint8_t, std::string>{0x89, ""}));
    EXPECT_GE(millisecondsSince(opened), limits.pingAfterMs - 100);
  }
  const auto pinged = std::chrono::steady_clock::now();
  sendAll(answers, clientFrame(10, ""));
  EXPECT_FALSE(endedWithin(silent, limits.pongWaitMs - 300));
  EXPECT_TRUE(endedWithin(silent, 1500));
  EXPECT_LT(millisecondsSince(pinged), limits.pongWaitMs + 1500);
  // Past the pong wait the answering one is still there.
  const std::string ids[] = {std::to_string(PARAM_equalizer_on), std::to_string(PARAM_Bypass),
                             std::to_string(PARAM_AllPhase_Enabled)};
  std::string messages;
  for (const std::string& id : ids) messages += clientFrame(1, "/json-1/{\"" + id + "\"}");
  sendAll(answers, messages);
  for (const std::string& id : ids) {
    auto [first, text] = readReplyFrame(answers);
    EXPECT_EQ(first, 0x81);
    auto reply = nlohmann::json::parse(text, nullptr, false);
    EXPECT_TRUE(reply.is_object() && reply.size() == 1 && reply.contains(id)) << text;
  }
  close(answers);
  close(silent);
}

// The payload bytes of the next whole message from the server (its frames
// up to the final one), pings skipped; -1 when the connection ends first.
int64_t messageBytes(int s) {
  int64_t total = 0;
  for (;;) {
    const std::string h = readExactly(s, 2);
    if (h.size() < 2) return -1;
    uint64_t n = static_cast<uint8_t>(h[1]) & 0x7F;
    if (n >= 126) {
      const std::string l = readExactly(s, n == 126 ? 2 : 8);
      if (l.size() != (n == 126 ? 2u : 8u)) return -1;
      n = 0;
      for (char c : l) n = (n << 8) | static_cast<uint8_t>(c);
    }
    const std::string payload = readExactly(s, n);
    if (payload.size() != n) return -1;
    if ((h[0] & 0x0F) == 9) continue;
    total += static_cast<int64_t>(n);
    if ((static_cast<uint8_t>(h[0]) & 0x80) != 0) return total;
  }
}

// A preset file larger than the socket buffers of both ends (4 MB and
// 6 MB), in a preset folder of its own, for as long as the object lives.
struct LargePreset {
  explicit LargePreset(InstanceSession& instance)
      : session(instance), before(instance.presetStore) {
    char made[] = "/tmp/ql_presets_XXXXXX";
    folder = mkdtemp(made) != nullptr ? std::string(made) + "/" : "/tmp/";
    store = std::make_unique<PresetStore>(folder, nullptr);
    text = "[Preset info]\r\nName=large\r\n";
    while (text.size() < (size_t{12} << 20)) text += "Filler=" + std::string(120, 'x') + "\r\n";
    if (FILE* f = std::fopen(path().c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    {
      std::lock_guard<std::recursive_timed_mutex> hold(store->lock);
      store->rescan();
    }
    setStore(store.get());
  }
  ~LargePreset() {
    setStore(before);
    std::remove(path().c_str());
    rmdir(folder.c_str());
  }
  std::string path() const { return folder + "ql_large_reply.qls"; }
  // Under the instance lock, which the workers take before they read it.
  void setStore(PresetStore* to) {
    const bool locked = getInstanceModel(0) != nullptr;
    session.presetStore = to;
    if (locked) releaseInstanceModel();
  }
  InstanceSession& session;
  PresetStore* before;
  std::string folder;
  std::unique_ptr<PresetStore> store;
  std::string text;
  const std::string request = "GET /download-1/preset/ql_large_reply.qls HTTP/1.0\r\n\r\n";
};

// A peer with a receive window of a few kilobytes.
int tinyWindowPeer(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int tiny = 2048;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A peer that reads its replies slowly, through a small window, gets all
// of them, more than the socket buffers between the two ends hold: the
// send limit is for a whole reply, not for each wait.
TEST_F(RemoteServer, SlowReaderGetsItsWholeReplies) {
  limits.sendMs = 8000;  // each reply's limit outlasts the reader's pause
  startServer();
  std::string request = "/update-1/";
  for (int32_t i = 0; i < model().count() && request.size() < 30000; ++i)
    if (model().at(i)->id > 0) request += hexWord(static_cast<uint32_t>(model().at(i)->id)) + "/";
  const int s = tinyWindowPeer(port);
  ASSERT_GE(s, 0);
  timeval t{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sendAll(s,
          "GET /websocket HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string c = readExactly(s, 1);
    if (c.empty()) break;
    head += c;
  }
  ASSERT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  // One reply read at full speed gives its size.
  sendAll(s, clientFrame(1, request));
  const int64_t one = messageBytes(s);
  ASSERT_GT(one, 100000);
  // More than the largest send buffer (4 MB) while the reader pauses.
  constexpr int kReplies = 20;
  for (int i = 0; i < kReplies; ++i) sendAll(s, clientFrame(1, request));
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  int64_t got = 0;
  for (int i = 0; i < kReplies; ++i) {
    const int64_t n = messageBytes(s);
    if (n < 0) break;
    got += n;
  }
  close(s);
  EXPECT_EQ(got, one * kReplies);
}

// A reply that outgrows the output buffer while the instance is held goes
// out early, with a short limit: a peer not reading it holds the instance
// that long and is given up, so the other scripts are answered at once;
// one that reads gets every byte.
TEST_F(RemoteServer, LargeReplyUnderTheInstanceIsFlushedEarly) {
  limits.sendMs = 9000;  // past the 7.5 s instance limit: only the short one keeps it free
  limits.lockedFlushMs = 500;
  startServer();
  LargePreset preset(*instance->session);
  const std::string& text = preset.text;
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "a peer that reads" : "a peer that does not read");
    const int s = tinyWindowPeer(port);
    ASSERT_GE(s, 0);
    sendAll(s, preset.request);
    if (reads) {
      size_t bytes = 0;
      EXPECT_TRUE(endedWithin(s, 8000 * kSanitizerSlowdown, &bytes));
      EXPECT_EQ(bytes, text.size() + std::strlen("HTTP/1.0 200 OK\r\n") +
                           std::strlen(kGuardHeaders) +
                           std::strlen("Content-Type: application/octet-stream\r\nCache-Control: "
                                       "no-store\r\n\r\n"));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(statusLine(get(port, "/json-1/{}")), "HTTP/1.0 200 OK");
      EXPECT_LT(millisecondsSince(start), (500 + 1000) * kSanitizerSlowdown);
      size_t bytes = 0;
      EXPECT_TRUE(endedWithin(s, 2000 * kSanitizerSlowdown, &bytes));
      EXPECT_LT(bytes, text.size());
    }
    close(s);
  }
}

// Stopping the server while its workers wait, one for an upload's body,
// two for the instance another thread holds (as a long settings load
// would), ends each of them by itself, well within the join limit: none
// is cancelled, none left running on a worker that is freed. Held through
// the web side's turns both wait in line; held by a thread that takes the
// lock itself the first waits at the lock, the second in line behind it.
TEST_F(RemoteServer, StopEndsWaitingWorkersWithoutCancelling) {
  limits.uploadMs = 9000;
  limits.uploadIdleMs = 9000;
  const struct {
    const char* holder;
    bool turns;
    int32_t inLine;
  } rows[] = {{"a web request", true, 2}, {"a thread of the program", false, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.holder);
    startServer();
    const int upload = connectTo(port);
    ASSERT_GE(upload, 0);
    sendAll(upload, "POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: 500000\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (row.turns) {
      ASSERT_EQ(getInstanceModel(0), instance->session);
    } else {
      pthread_mutex_lock(&instanceTable.lock);
    }
    std::vector<int> waiting;
    for (int i = 0; i < 2; ++i) {
      waiting.push_back(connectTo(port));
      sendAll(waiting.back(), "GET /json-1/{} HTTP/1.0\r\n\r\n");
    }
    const auto asked = std::chrono::steady_clock::now();
    while (instanceLockWaiters() < row.inLine && millisecondsSince(asked) < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(instanceLockWaiters(), row.inLine);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past a timed wait's step
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    server->stop();
    const int64_t took = millisecondsSince(start);
    const std::string log = testing::internal::GetCapturedStderr();
    if (row.turns) {
      releaseInstanceModel();
    } else {
      pthread_mutex_unlock(&instanceTable.lock);
    }
    EXPECT_LT(took, 800 * kSanitizerSlowdown);
    EXPECT_FALSE(server->cancelled);
    EXPECT_EQ(log.find("did not stop"), std::string::npos) << log;
    EXPECT_EQ(instanceLockWaiters(), 0);
    close(upload);
    for (int s : waiting) close(s);
  }
}

// An import stops when the preset folder holds its cap of files or bytes:
// nothing is saved, and the engineer is told why.
TEST_F(RemoteServer, ImportStopsWhenThePresetFolderIsFull) {
  const std::string body =
      "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"p.qls\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n[Preset info]\r\nA=1\r\n--b1--\r\n";
  auto fullMessages = [&] {
    auto* owner = dynamic_cast<ErrorListOwner*>(model().getParam(kErrorListId));
    int32_t count = 0;
    if (owner != nullptr)
      for (const ErrorListEntry& e : owner->errorList().slots)
        if (e.text.find("preset folder is full") != std::string::npos) count += e.count;
    return count;
  };
  struct Case {
    const char* name;
    int32_t files;
    int64_t bytes;
  };
  const Case cases[] = {
      {"files at the cap", 0, int64_t{256} << 20},
      {"bytes past the cap", 2000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    limits.presetFolderFiles = c.files;
    limits.presetFolderBytes = c.bytes;
    startServer();
    const int32_t before = fullMessages();
    const std::string reply =
        roundTrip(port, "POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(fullMessages() - before, 1);
    EXPECT_NE(reply.find("File was not saved"), std::string::npos) << reply;
  }
}

// With the parking full, the connection idle longest goes for the newcomer:
// a flood of idle WebSockets holds no more sockets than the cap, and the
// others keep being served.
TEST_F(RemoteServer, FullParkingClosesTheLongestIdleWebSocket) {
  limits.maxParked = 3;
  limits.pingAfterMs = 20000;  // no ping ends an idle one meanwhile
  startServer();
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(openWebSocket(port));
    ASSERT_GE(sockets.back(), 0);
    // Given back after its handshake and parked before the next comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(endedWithin(sockets[0], 2000));
  for (size_t i = 1; i < sockets.size(); ++i) {
    SCOPED_TRACE(i);
    timeval t{2, 0};
    setsockopt(sockets[i], SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sendAll(sockets[i], clientFrame(1, "/json-1/{}"));
    auto [first, text] = readReplyFrame(sockets[i]);
    EXPECT_EQ(first, 0x81);
    EXPECT_EQ(text, "{  }");
  }
  for (int s : sockets) close(s);
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

std::atomic<int64_t> guardClockOffsetMs{0};
int64_t movedClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         guardClockOffsetMs.load();
}

// Guessing the token stays slow: once an address is locked out, even the
// right token (checked and remembered before) is refused, without hashing,
// until the block has passed.
TEST_F(RemoteServer, LockedOutAddressFailsEveryTokenCheck) {
  // Stored as the settings store it: a slow hash, as a guesser meets it.
  char hashed[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(hashed, "abc123", 6, 3, size_t{32} << 20), 0);
  loadJsonToken(1, hashed);
  server->logins().setClock(movedClock);
  // Blocks are processed meanwhile: no request waits for one.
  std::atomic<bool> running{true};
  std::thread blocks([&] {
    while (running) {
      shared->postViews();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const std::string id = std::to_string(PARAM_equalizer_on);
  auto opens = [&](const std::string& given) {
    const std::string reply = get(port, "/json-1." + given + "/{\"" + id + "\"}");
    return nlohmann::json::parse(bodyOf(reply), nullptr, false)[id].is_object();
  };
  const LoginGuard& guard = server->logins();
  EXPECT_TRUE(opens("abc123"));  // remembered as a pair that passes
  EXPECT_EQ(guard.hashesBegun(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(opens("wrong" + std::to_string(i)));
  EXPECT_EQ(guard.hashesBegun(), 6);  // each guess hashed until the fifth failure
  // A hundred more guesses from four scripts at once: refused, none hashed
  // (hashed two at a time they would take five seconds and more). The
  // hashes are counted, not timed: a loaded machine stretches every request.
  std::atomic<int> opened{0};
  std::vector<std::thread> guessers;
  for (int g = 0; g < 4; ++g)
    guessers.emplace_back([&, g] {
      for (int i = 0; i < 25; ++i) opened += opens("guess" + std::to_string(g * 25 + i));
    });
  for (auto& t : guessers) t.join();
  EXPECT_EQ(opened.load(), 0);
  EXPECT_FALSE(opens("abc123"));
  guardClockOffsetMs += 50000;
  EXPECT_FALSE(opens("abc123"));
  EXPECT_EQ(guard.hashesBegun(), 6);
  guardClockOffsetMs += 11000;
  EXPECT_TRUE(opens("abc123"));  // the remembered pair again, no hash
  EXPECT_EQ(guard.hashesBegun(), 6);
  running = false;
  blocks.join();
  loadJsonToken(0, "");
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

// A web site that points its own name at the processor's address reaches
// nothing through the engineer's browser: only names no one else can take
// over are answered.
TEST_F(RemoteServer, ForeignHostNamesAreRefused) {
  programOptions.webHosts = "studio.example,desk.example";
  startServer();
  programOptions.webHosts.clear();
  char machine[256] = {};
  ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
  const std::string key =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string host;  // the Host line ("" for none)
    bool served;
  };
  const std::vector<Case> cases = {
      {"Host: evil.example\r\n", false},
      {"Host: evil.example:" + std::to_string(port) + "\r\n", false},
      {"Host: localhost.evil.example\r\n", false},
      {"Host: [::1]:" + std::to_string(port) + "\r\n", false},
      {"Host: localhost:" + std::to_string(port) + "\r\n", true},
      {"Host: a.localhost\r\n", true},
      {"Host: LOCALHOST.\r\n", true},
      {"Host: 127.0.0.1:" + std::to_string(port) + "\r\n", true},
      {"Host: 10.20.30.40\r\n", true},
      {"Host: " + std::string(machine) + "\r\n", true},
      {"Host: " + std::string(machine) + ".local:" + std::to_string(port) + "\r\n", true},
      {"Host: desk.example\r\n", true},
      {"Host: studio.example:80\r\n", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const struct {
      std::string request;
      std::string servedStatus;
    } routes[] = {
        {"GET /json-1/{} HTTP/1.0\r\n" + c.host + "\r\n", "HTTP/1.0 200 OK"},
        {"GET /index.html HTTP/1.0\r\n" + c.host + "\r\n", "HTTP/1.0 200 OK"},
        {"GET /websocket HTTP/1.0\r\n" + c.host + key + "\r\n",
         "HTTP/1.1 101 Web Socket Protocol Handshake"},
    };
    for (const auto& r : routes) {
      const std::string reply = roundTrip(port, r.request);
      if (c.served) {
        EXPECT_EQ(statusLine(reply), r.servedStatus);
      } else {
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 403 FORBIDDEN");
        EXPECT_EQ(bodyOf(reply), "Unknown host name");
      }
    }
  }
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

// One processed block answers every request waiting for it, not one of
// them: five scripts asking at once all get their replies at the block.
TEST_F(RemoteServer, OneBlockReleasesEveryWaitingRequest) {
  limits.pacingMs = 8000;
  startServer();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 5; ++i)
    clients.emplace_back([&] {
      if (statusLine(get(port, "/json-1/{}")) == "HTTP/1.0 200 OK") ++answered;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(answered.load(), 0);  // all waiting for a block
  const auto posted = std::chrono::steady_clock::now();
  shared->postViews();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 5);
  EXPECT_LT(millisecondsSince(posted), 3000);
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

// What a browser and a proxy keep: client files an hour, whatever carries
// the session or the state never; HEAD is for files only.
TEST_F(RemoteServer, ReplyHeadersSayWhatMayBeKept) {
  struct Case {
    std::string request;
    std::string status;
    std::vector<std::string> lines;  // header lines the reply carries
    bool body;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK",
       {"Content-Type: text/html; charset=UTF-8", "Cache-Control: max-age=3600",
        "Vary: Accept-Encoding"},
       true},
      {"GET /setup HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK",
       {"Content-Type: text/html; charset=UTF-8"},
       true},
      {"GET /css/styles.css HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK",
       {"Cache-Control: max-age=3600"},
       true},
      {"GET /objects.js HTTP/1.0\r\nX-Requested-With: x\r\n\r\n",
       "HTTP/1.0 200 OK",
       {"Cache-Control: no-store"},
       true},
      {"GET /SA.json HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", {"Cache-Control: no-store"}, true},
      {"GET /json-1/{} HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", {"Cache-Control: no-store"}, true},
      {"GET /update-1/1/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", {"Cache-Control: no-store"}, true},
      {"HEAD /css/styles.css HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK",
       {"Cache-Control: max-age=3600"},
       false},
      {"HEAD /SA.json HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", {"Cache-Control: no-store"}, false},
      {"HEAD /json-1/{} HTTP/1.0\r\n\r\n", "HTTP/1.0 405 METHOD NOT ALLOWED", {}, false},
      {"HEAD /objects.js HTTP/1.0\r\n\r\n", "HTTP/1.0 405 METHOD NOT ALLOWED", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 30));
    const std::string reply = roundTrip(port, c.request);
    EXPECT_EQ(statusLine(reply), c.status);
    for (const std::string& line : c.lines)
      EXPECT_NE(reply.find("\r\n" + line + "\r\n"), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(!bodyOf(reply).empty(), c.body);
  }
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

std::mutex logLock;
std::vector<std::string> logLines;
void keepLine(const char* text) {
  std::lock_guard<std::mutex> hold(logLock);
  logLines.emplace_back(text);
}

// A peer cannot flood the log or write lines of its own into it.
TEST_F(RemoteServer, RequestsCannotFloodOrForgeTheLog) {
  server->requestLog().sink = keepLine;
  logLines.clear();
  // 32,000 separators past what a record holds: one line, with the count.
  get(port, "/update-1/" + std::string(31900, ','));
  {
    std::lock_guard<std::mutex> hold(logLock);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("in the request"), std::string::npos) << logLines[0];
    logLines.clear();
  }
  // A line feed and an escape sequence reach the log as text (in a binary
  // message: a text message must be UTF-8).
  const int s = openWebSocket(port);
  ASSERT_GE(s, 0);
  sendAll(s, clientFrame(2, "/update-1/A\n\x1b[2J\\\xff/"));
  readReplyFrame(s);
  close(s);
  {
    std::lock_guard<std::mutex> hold(logLock);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("\\x0A\\x1B[2J\\x5C\\xFF/"), std::string::npos) << logLines[0];
    EXPECT_EQ(logLines[0].find('\n'), std::string::npos);
    EXPECT_EQ(logLines[0].find('\x1b'), std::string::npos);
  }
  // Unknown widgets asked again and again, in one request and in many: one
  // message in the instance's list (the same text would count up).
  auto unknownWidgetMessages = [&] {
    auto* owner = dynamic_cast<ErrorListOwner*>(model().getParam(kErrorListId));
    int32_t count = 0;
    if (owner != nullptr)
      for (const ErrorListEntry& e : owner->errorList().slots)
        if (e.text.find("unknown widget") != std::string::npos) count += e.count;
    return count;
  };
  const int32_t messagesBefore = unknownWidgetMessages();
  get(port, "/update-1/FFFFF/FFFFE/");
  for (int i = 0; i < 3; ++i) get(port, "/update-1/FFFF" + std::to_string(i) + "/");
  EXPECT_EQ(unknownWidgetMessages(), messagesBefore + 1);
  // A minute later the next one is told again.
  server->unknownWidgetMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count() -
                                61000);
  get(port, "/update-1/FFFF5/");
  EXPECT_EQ(unknownWidgetMessages(), messagesBefore + 2);
  // Past 20 lines a second the rest are only counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  logLines.clear();
  for (int i = 0; i < 40; ++i) server->requestLog().line("x");
  std::lock_guard<std::mutex> hold(logLock);
  EXPECT_EQ(logLines.size(), 20u);
}

int64_t logNowMs = 5000000;
int64_t logClock() { return logNowMs; }

std::vector<std::string> takeLines() {
  std::lock_guard<std::mutex> hold(logLock);
  std::vector<std::string> lines;
  lines.swap(logLines);
  return lines;
}

// Lines past 20 a second are counted; a minute after the first of them
// the count goes out in one line, from the next line or from the
// listener's pass when the flood has stopped; each minute once.
TEST(RequestLogRate, LeftOutLinesAreSummedOnceAMinute) {
  RequestLog log;
  log.sink = keepLine;
  log.setClock(logClock);
  takeLines();
  const std::string summaryOf8 = "HttpServer: 8 more request lines left out";
  const int64_t start = logNowMs;
  for (int i = 0; i < 25; ++i) log.line("a");
  logNowMs = start + 999;
  for (int i = 0; i < 3; ++i) log.line("b");
  EXPECT_EQ(takeLines(), std::vector<std::string>(20, "a"));
  logNowMs = start + 1000;  // a new second
  log.line("c");
  EXPECT_EQ(takeLines(), std::vector<std::string>{"c"});
  logNowMs = start + 59999;
  log.flush();
  EXPECT_TRUE(takeLines().empty());
  logNowMs = start + 60000;
  log.flush();
  log.flush();
  EXPECT_EQ(takeLines(), std::vector<std::string>{summaryOf8});

  // A second flood, carried by the line that ends its minute.
  const int64_t second = start + 600000;
  logNowMs = second;
  for (int i = 0; i < 28; ++i) log.line("d");
  takeLines();
  logNowMs = second + 30000;
  log.line("e");
  EXPECT_EQ(takeLines(), std::vector<std::string>{"e"});
  logNowMs = second + 60000;
  log.line("f");
  EXPECT_EQ(takeLines(), (std::vector<std::string>{summaryOf8, "f"}));
  logNowMs = second + 120000;
  log.flush();
  EXPECT_TRUE(takeLines().empty());  // nothing left out since

  // A kind told once a minute, by the same clock.
  std::atomic<int64_t> last{0};
  EXPECT_TRUE(log.oncePerMinute(last));
  logNowMs += 59999;
  EXPECT_FALSE(log.oncePerMinute(last));
  logNowMs += 1;
  EXPECT_TRUE(log.oncePerMinute(last));
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

// An unmasked client frame (RFC 6455 5.1).
std::string unmaskedFrame(const std::string& payload) {
  return std::string(1, '\x81') + static_cast<char>(payload.size()) + payload;
}

// Each message gets one framed reply; what is not a message for a
// WebSocket is refused in a frame, a broken frame ends the connection.
TEST_F(RemoteServer, WebSocketMessagesGetOneFramedReplyEach) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  const std::string id = std::to_string(PARAM_equalizer_on);
  const std::string set =
      "/json-1/{\"" + id + "\":{\"new_value\":\"" + std::string(eq->live ? "0" : "1") + "\"}}";
  const std::string bigPart(20000, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    uint8_t first;        // the reply frame's first byte
    std::string payload;  // its start
    bool closes;
  };
  const std::vector<Case> cases = {
      {"client file", clientFrame(1, "/index.html"), 0x82, "\x01\x90Not a request", false},
      {"script", clientFrame(1, "/objects.js"), 0x82, "\x01\x90", false},
      {"download", clientFrame(1, "/download-1/sdp/fm.sdp"), 0x82, "\x01\x90", false},
      {"upload", clientFrame(1, "/upload-1/preset.qls"), 0x82, "\x01\x90", false},
      {"second handshake", clientFrame(1, "/websocket"), 0x82, "\x01\x90", false},
      {"unknown path", clientFrame(1, "nothing"), 0x82, std::string("\x01\x94", 2), false},
      {"empty update", clientFrame(1, "/update-1"), 0x82, std::string("\0\0", 2), false},
      {"empty json", clientFrame(1, "/json-1"), 0x81, "", false},
      {"fragments joined", clientFrame(1, "/json-1/", false) + clientFrame(0, "{}"), 0x81, "{  }",
       false},
      {"joined past the buffer",
       clientFrame(1, "/json-1/" + bigPart, false) + clientFrame(0, bigPart), 0x88, "\x03\xF1",
       true},
      {"continuation alone", clientFrame(0, "{}"), 0x88, "\x03\xEA", true},
      {"unmasked set", unmaskedFrame(set), 0x82, "\x01\xF4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t before = eq->live;
    const int s = openWebSocket(port);
    ASSERT_GE(s, 0);
    sendAll(s, c.bytes);
    auto [first, payload] = readReplyFrame(s);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(payload.substr(0, c.payload.size()), c.payload);
    if (c.closes) {
      if (first != 0x88) {
        auto [closing, code] = readReplyFrame(s);
        EXPECT_EQ(closing, 0x88);
        EXPECT_EQ(code, "\x03\xEA");  // 1002
      }
      EXPECT_EQ(readAll(s), "");
    } else {
      // Still open: the next message is answered.
      sendAll(s, clientFrame(1, "/json-1/{}"));
      EXPECT_EQ(readReplyFrame(s).second, "{  }");
    }
    EXPECT_EQ(eq->live, before);
    close(s);
  }
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

// With YRK an account carries rights of its own: one that may change the
// web page's items but is no administrator.
class AccountRights : public RemoteServer {
 protected:
  static void SetUpTestSuite() {
    savedYrk = yrkMode;
    yrkMode = 1;
    RemoteServer::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    RemoteServer::TearDownTestSuite();
    yrkMode = savedYrk;
  }
  void TearDown() override {
    setValue(PARAM_PASSWORD_PROTECTIONON_ANY, 0);
    for (int32_t r : {0, 1}) {
      setValue(PARAM_PASSWORD_PROTECTIONON_0 + r, 0);
      setText(PARAM_PASSWORD_STRING_0 + r, "");
    }
    instance->access->commitLoadedAccounts();
    RemoteServer::TearDown();
  }
  void setValue(int32_t id, int32_t v) {
    Parameter* p = model().getParam(id);
    ASSERT_NE(p, nullptr) << id;
    if (auto* b = dynamic_cast<PBool*>(p)) b->setValue(static_cast<uint8_t>(v));
    if (auto* e = dynamic_cast<ValuedParameter<int32_t>*>(p)) e->setValue(v);
  }
  void setText(int32_t id, const char* text) {
    auto* s = dynamic_cast<PString*>(model().getParam(id));
    ASSERT_NE(s, nullptr) << id;
    s->setText(text);
  }
  // The accounts as a settings load leaves them: the administrator and
  // "op", who may see and change the I/O and processing pages and has the
  // administration right `admin` (0 none, 3 change).
  void loadAccounts(int32_t admin) {
    char hashed[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(hashed, kDigest.c_str(), kDigest.size(), 1, size_t{8} << 20), 0);
    setValue(PARAM_PASSWORD_PROTECTIONON_ANY, 1);
    const char* names[] = {"Admin", "op"};
    for (int32_t r : {0, 1}) {
      setValue(PARAM_PASSWORD_PROTECTIONON_0 + r, 1);
      setText(PARAM_PASSWORD_USERNAME_0 + r, names[r]);
      setText(PARAM_PASSWORD_STRING_0 + r, hashed);
    }
    setValue(PARAM_PASSWORD_PROTECTION_MASK_IO_0 + 1, 3);
    setValue(PARAM_PASSWORD_PROTECTION_MASK_PROCESSING_0 + 1, 3);
    setValue(PARAM_PASSWORD_PROTECTION_MASK_QUICK_0 + 1, 3);
    setValue(PARAM_PASSWORD_PROTECTION_MASK_ADMIN_0 + 1, admin);
    instance->access->commitLoadedAccounts();
  }
  static inline uint8_t savedYrk = 0;
};

// Items that decide what the processor runs (here the FFmpeg program)
// change only from a view with the administration right, by either
// request kind; the account's other items change.
TEST_F(AccountRights, ProtectedItemsNeedTheAdministrationRight) {
  auto* program = dynamic_cast<PString*>(model().getParam(PARAM_ANY_FFMPEG_BINARY));
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_TRUE(program != nullptr && eq != nullptr);
  ASSERT_TRUE(program->guarded);
  ASSERT_FALSE(eq->guarded);
  const std::string programBefore = program->live;
  loadAccounts(0);
  const int32_t session = pageSession(port);
  const int32_t view = server->lookupSession(session);
  ASSERT_GE(view, 1);
  const std::string json = "/json" + std::to_string(session) + "/";
  const std::string update = "/update" + std::to_string(session) + "/";
  get(port, json + "{" + setMember(NOSAVEPARAM_USERNAME2_0 + view, "op") + "," +
                setMember(NOSAVEPARAM_PASSWORD2_0 + view, kDigest) + "}");
  get(port, json + "{" + setMember(NOSAVEPARAM_PASSWORD_LOGIN2_0 + view, "1") + "}");
  ASSERT_TRUE(instance->access->loggedIn(view));
  for (int32_t admin : {0, 3}) {
    loadAccounts(admin);
    ASSERT_TRUE(instance->access->loggedIn(view));
    ASSERT_TRUE(program->visible.test(view) && eq->visible.test(view)) << "admin " << admin;
    for (bool byUpdate : {false, true}) {
      SCOPED_TRACE(std::string(byUpdate ? "/update" : "/json") + ", administration right " +
                   std::to_string(admin));
      const std::string was = program->live;
      const uint8_t e = eq->live;
      const std::string text = was == "/bin/true" ? "/bin/false" : "/bin/true";
      const std::string flag = e ? "0" : "1";
      std::string record = hexWord(PARAM_ANY_FFMPEG_BINARY) + ",3," + std::to_string(text.size());
      for (char c : text) record += "," + std::to_string(static_cast<int>(c));
      const std::vector<std::string> requests =
          byUpdate
              ? std::vector<std::string>{update + record + "/",
                                         update + hexWord(PARAM_equalizer_on) + "," + flag + "/"}
              : std::vector<std::string>{
                    json + "{" + setMember(PARAM_ANY_FFMPEG_BINARY, text) + "}",
                    json + "{" + setMember(PARAM_equalizer_on, flag) + "}"};
      for (const std::string& r : requests) EXPECT_EQ(statusLine(get(port, r)), "HTTP/1.0 200 OK");
      EXPECT_EQ(program->live == text, admin == 3) << program->live;
      EXPECT_NE(eq->live, e);
    }
  }
  program->setText(programBefore.c_str());
}

// A logged-in account without the rights to the presets (or the output
// page) gets no files, while the items its rights reach still change.
TEST_F(AccountRights, LoggedInViewWithoutFileRightsGetsNoFiles) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  loadAccounts(0);
  const int32_t session = pageSession(port);
  const int32_t view = server->lookupSession(session);
  ASSERT_GE(view, 1);
  const std::string id = std::to_string(session);
  get(port, "/json" + id + "/{" + setMember(NOSAVEPARAM_USERNAME2_0 + view, "op") + "," +
                setMember(NOSAVEPARAM_PASSWORD2_0 + view, kDigest) + "}");
  get(port, "/json" + id + "/{" + setMember(NOSAVEPARAM_PASSWORD_LOGIN2_0 + view, "1") + "}");
  ASSERT_TRUE(instance->access->loggedIn(view));
  const std::string refused = "HTTP/1.0 403 PERMISSION DENIED";
  const std::string none = "HTTP/1.0 404 NOT FOUND";  // allowed; no such file here
  struct Row {
    int32_t presets, io;  // the account's rights: 0 none, 1 see, 3 change
    std::string upload, download, sdp;
  };
  const std::vector<Row> rows = {
      {0, 0, refused, refused, refused},
      {1, 0, refused, none, refused},
      {0, 3, refused, refused, none},
      {3, 3, "HTTP/1.0 501 INTERNAL SERVER ERROR", none, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("presets " + std::to_string(row.presets) + ", I/O " + std::to_string(row.io));
    loadAccounts(0);
    setValue(PARAM_PASSWORD_PROTECTION_MASK_PRESETS_0 + 1, row.presets);
    setValue(PARAM_PASSWORD_PROTECTION_MASK_IO_0 + 1, row.io);
    instance->access->commitLoadedAccounts();
    ASSERT_TRUE(instance->access->loggedIn(view));
    EXPECT_EQ(statusLine(roundTrip(
                  port, "POST /upload" + id + "/preset.qls HTTP/1.0\r\nContent-Length: 0\r\n\r\n")),
              row.upload);
    EXPECT_EQ(statusLine(get(port, "/download" + id + "/preset/nothere.qls")), row.download);
    EXPECT_EQ(statusLine(get(port, "/download" + id + "/sdp/fm.sdp")), row.sdp);
    // What its processing right reaches it still changes.
    const uint8_t before = eq->live;
    get(port, "/json" + id + "/{" + setMember(PARAM_equalizer_on, before ? "0" : "1") + "}");
    EXPECT_NE(eq->live, before);
  }
}

}  // namespace

}  // namespace quillon
