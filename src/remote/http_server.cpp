#include "remote/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/services/structure_document.h"
#include "params/services/user_access.h"
#include "runtime/instance.h"
#include "runtime/services.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr char kAccessDenied[] =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache, "
    "no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\nX-Frame-Options: "
    "SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\nX-Content-Type-Options: "
    "nosniff\r\n\r\n<HTML><TITLE>Error</"
    "TITLE><BODY><H1>Access denied.</H1>Your IP address is not whitelisted. Please add your IP "
    "address using the following format (comma or space separated for multiple "
    "entries):<BR/><BR/><TT>127.0.0.1</TT> Only from localhost<BR/><TT>192.168.100.127</TT> A "
    "specific address<BR/><TT>172.22.16.0/24</TT> Subnet(anything that starts with "
    "172.22.16.)<BR/><TT>172.22.16/24</TT> Alternative notation<BR/><TT>172.22.16.*</TT> "
    "Alternative notation<BR/><TT>127.0.0.1 192.168/16 142.234.63.11</TT> Example of a complete "
    "whitelist.<BR/><BR/>127.0.0.1 is always whitelisted, regardless of the settings "
    "here.<BR/><BR/><b>Your IP address is: ";
constexpr char kAccessDeniedEnd[] = "</b><BR/></BODY></HTML>\r\n\r\n";

// A web view starts logged out: whatever a page of an earlier session (or
// server) logged in on it must not pass to the page that gets it now.
void logOutWebView(InstanceSession* instance, int32_t view) {
  if (instance == nullptr || instance->userAccess == nullptr) return;
  instance->userAccess->logoutView(view);
  instance->userAccess->storeViewLogin(view);
}

// Normal policy at nice 10.
constexpr int32_t kServerPriority = static_cast<int32_t>(0x8000001Eu);

}  // namespace

// ---- WebServerShared ----

void WebServerShared::postViews() {
  blocks.fetch_add(1, std::memory_order_release);
  if (waiting.load(std::memory_order_acquire) > 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&blocks), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

bool WebServerShared::waitForBlock(int32_t ms) {
  const uint32_t seen = blocks.load(std::memory_order_acquire);
  const int64_t deadline = nowMs() + ms;
  waiting.fetch_add(1, std::memory_order_acq_rel);
  bool released = false;
  for (;;) {
    if (blocks.load(std::memory_order_acquire) != seen) {
      released = true;
      break;
    }
    const int64_t left = deadline - nowMs();
    if (left <= 0) break;
    timespec t{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
    // Sleeps only while the count is still the one seen: a block between
    // the check and the sleep is not missed.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&blocks), FUTEX_WAIT_PRIVATE, seen, &t, nullptr,
            0);
  }
  waiting.fetch_sub(1, std::memory_order_acq_rel);
  return released;
}

// ---- RequestLog ----

namespace {
void toStandardError(const char* text) { std::fprintf(stderr, "%s\n", text); }
}  // namespace

RequestLog::RequestLog() : sink(toStandardError), clock_(nowMs) {}

// The minute starts with the first line left out: the summary follows it
// by a minute at most, and a flood that goes on gives one line a minute.
void RequestLog::summaryIfDue(int64_t now) {
  if (leftOut_ == 0 || now - summaryMs_ < 60000) return;
  char summary[96];
  std::snprintf(summary, sizeof summary, "HttpServer: %lld more request lines left out",
                static_cast<long long>(leftOut_));
  sink(summary);
  leftOut_ = 0;
}

void RequestLog::line(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = clock_();
  if (now - secondStartMs_ >= 1000) {
    secondStartMs_ = now;
    inSecond_ = 0;
  }
  summaryIfDue(now);
  if (inSecond_ >= 20) {
    if (leftOut_++ == 0) summaryMs_ = now;
    return;
  }
  ++inSecond_;
  sink(text);
}

void RequestLog::flush() {
  std::lock_guard<std::mutex> hold(lock_);
  summaryIfDue(clock_());
}

bool RequestLog::oncePerMinute(std::atomic<int64_t>& lastMs) {
  const int64_t now = clock_();
  int64_t last = lastMs.load();
  return (last == 0 || now - last >= 60000) && lastMs.compare_exchange_strong(last, now);
}

// ---- instance table ----

namespace {

// The web side's turns at the instance lock, first come, first served. The
// lock itself lets whoever asks at the right moment take it, and a worker
// whose timed wait ran out asks again behind every newcomer: under load a
// flood's requests, always arriving, would keep an operator's waiting out
// the whole limit. Here only the thread whose turn it is (the holder, or
// the first in line) asks for the lock, beside the program's other
// threads; the others wait in line, each woken when its turn comes and
// giving up at its own deadline. The line is no longer than the threads
// that wait in it (each waits on its own record, on its stack), and none
// waits longer than the limit it would have waited for the lock.
class InstanceTurns {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits for the turn until `deadline` (or a stop of `stopping`); false
  // when it did not come.
  bool take(Clock::time_point deadline, const QL_Thread* stopping) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!taken_ && head_ == nullptr) {
      taken_ = true;
      return true;
    }
    Waiter self;
    (tail_ != nullptr ? tail_->next : head_) = &self;
    tail_ = &self;
    ++waiting_;
    while (!self.given && Clock::now() < deadline &&
           (stopping == nullptr || !stopping->stopRequested()))
      self.wake.wait_until(hold, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    --waiting_;
    if (self.given) return true;
    // Out of the line: those behind keep their places.
    Waiter* before = nullptr;
    for (Waiter* w = head_; w != &self; w = w->next) before = w;
    (before != nullptr ? before->next : head_) = self.next;
    if (tail_ == &self) tail_ = before;
    return false;
  }
  // The turn goes to the first in line (none: it is free).
  void pass() {
    std::lock_guard<std::mutex> hold(lock_);
    Waiter* first = head_;
    if (first == nullptr) {
      taken_ = false;
      return;
    }
    head_ = first->next;
    if (head_ == nullptr) tail_ = nullptr;
    first->given = true;
    // Under the lock: the record lives until its thread has seen `given`.
    first->wake.notify_one();
  }
  int32_t waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
  }

 private:
  struct Waiter {
    std::condition_variable wake;
    bool given = false;
    Waiter* next = nullptr;
  };
  std::mutex lock_;
  bool taken_ = false;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  int32_t waiting_ = 0;
};

InstanceTurns instanceTurns;
// How deep this thread holds the instance through getInstanceModel: a
// holder asking again goes straight to the (recursive) lock, never into
// the line behind threads that wait for it.
thread_local int32_t instanceDepth = 0;

}  // namespace

InstanceSession* getInstanceModel(int32_t instanceNumber, const QL_Thread* stopping) {
  constexpr int32_t kLimitMs = 7500, kSliceMs = 100;
  const auto deadline = InstanceTurns::Clock::now() + std::chrono::milliseconds(kLimitMs);
  const bool nested = instanceDepth > 0;
  bool locked = nested && mutex_lock_ms(&instanceTable.lock, 0);
  if (!nested && instanceTurns.take(deadline, stopping)) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - InstanceTurns::Clock::now())
                            .count();
      const bool stop = stopping != nullptr && stopping->stopRequested();
      locked = !stop && mutex_lock_ms(&instanceTable.lock,
                                      static_cast<int32_t>(std::clamp<int64_t>(left, 0, kSliceMs)));
      if (locked || stop || left <= 0) break;
    }
    if (!locked) instanceTurns.pass();
  }
  if (!locked) {
    if (stopping != nullptr && stopping->stopRequested()) return nullptr;
    std::printf("Could not get the correct model for instance %d (timeout of 7500ms expired)\n",
                instanceNumber);
    return nullptr;
  }
  InstanceSession* session = instanceTable.slot.load();
  if (session == nullptr || instanceNumber != 0) {
    pthread_mutex_unlock(&instanceTable.lock);
    if (!nested) instanceTurns.pass();
    return nullptr;
  }
  ++instanceDepth;
  instanceTable.webServerHoldsLock.store(1);
  return session;
}

void releaseInstanceModel() {
  if (instanceDepth <= 0) return;
  --instanceDepth;
  instanceTable.webServerHoldsLock.store(0);
  pthread_mutex_unlock(&instanceTable.lock);
  if (instanceDepth == 0) instanceTurns.pass();
}

int32_t instanceLockWaiters() { return instanceTurns.waiting(); }

// ---- HttpServer ----

HttpServer::HttpServer(int32_t port, int32_t instanceNumber, const char* whitelistSource,
                       WebServerShared& shared, const ServerLimits& limits)
    : QL_Thread("Server", nullptr, {false, true, false, 1000}),
      port_(port),
      instanceNumber_(instanceNumber),
      limits_(limits),
      shared_(shared),
      whitelist_(new Ipv4Whitelist()),
      logins_(shared.knownLogins.get()) {
  body = [this] { listenLoop(); };
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int32_t i = 0; i < kWorkerCount; ++i) workers_[i].reset(new ServerWorker(this, i));
  struct stat st;
  webFolder_ = stat(".web", &st) == 0 && S_ISDIR(st.st_mode);
  if (gethostname(machineName_, sizeof machineName_ - 1) != 0) machineName_[0] = '\0';
  extraHosts_ = programOptions.webHosts;
  shared_.whitelistSource.store(whitelistSource);
  whitelist_->parse(whitelistSource);
  shared_.starvation.store(0);
}

HttpServer::~HttpServer() {
  stop();
  // The listener hands connections to the workers: it ends before they go.
  waitUntilEnded();
  for (auto& w : workers_) w.reset();
  returned_.clear();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool HttpServer::startAll() {
  // Every slot is free: no view of a former server's pages stays logged in.
  if (InstanceSession* instance = getInstanceModel(instanceNumber_)) {
    for (int32_t view = 1; view <= kSessionSlots; ++view) logOutWebView(instance, view);
    releaseInstanceModel();
  }
  // The workers first: a connection handed to a worker whose thread had not
  // yet started would be drained away with its start-up wake-ups.
  for (auto& w : workers_) {
    if (!w->start()) return false;
    w->setPriority(kServerPriority);
  }
  if (!start()) return false;
  setPriority(kServerPriority);
  return true;
}

void HttpServer::applyAffinity(const int32_t* setting) {
  if (handle) applyCpuAffinity(handle, setting, &affinityRestricted);
  for (auto& w : workers_) {
    if (w->handle) applyCpuAffinity(w->handle, setting, &w->affinityRestricted);
  }
}

void HttpServer::onStop() {
  int s = listenSocket_.exchange(-1);
  if (s >= 0) {
    shutdown(s, SHUT_RD);
    close(s);
  }
  wakeListener();
  // Every worker is told first and its connection shut down, so that they
  // all end side by side: one by one, each join's time-out (and the wait
  // after it) would add up over the ten.
  for (auto& w : workers_) {
    w->stopFlag.store(1, std::memory_order_seq_cst);
    w->abortConnection();
  }
  for (auto& w : workers_) w->stop();
}

bool HttpServer::knownHost(const TextSpan& host) const {
  return hostAllowed(host, machineName_, extraHosts_.c_str());
}

bool HttpServer::admits(uint32_t address) {
  // A consistent copy of a text that another thread may be rewriting: two
  // reads that agree.
  const char* source = shared_.whitelistSource.load();
  if (source == nullptr) source = "";
  static thread_local char first[Ipv4Whitelist::kMaxText + 1];
  static thread_local char second[Ipv4Whitelist::kMaxText + 1];
  for (int32_t attempt = 0; attempt < 8; ++attempt) {
    std::strncpy(first, source, Ipv4Whitelist::kMaxText);
    first[Ipv4Whitelist::kMaxText] = '\0';
    std::strncpy(second, source, Ipv4Whitelist::kMaxText);
    second[Ipv4Whitelist::kMaxText] = '\0';
    if (std::strcmp(first, second) == 0) {
      whitelist_->refresh(first);
      return whitelist_->allows(address);
    }
  }
  // Still changing: only localhost, until the text settles.
  return address == 0x7F000001u;
}

void HttpServer::listenLoop() {
  if (port_ == 0) return;
  while (!stopRequested()) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = s >= 0;
    if (ok) {
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      // The kernel's largest backlog, not 64: a flood of idle connections
      // from one address fills a short queue while the listener is starved
      // of a core, and the operator's own connect is then dropped and only
      // retried by the kernel 1, 3, 7 s later. Taken into the listener, each
      // connection meets the per-address limits and deadlines instead.
      ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, SOMAXCONN) == 0;
    }
    if (!ok) {
      std::printf("Error: Opening web server http socket on port %d failed!\n", port_);
      if (s >= 0) close(s);
      std::printf("Closed web server http socket.\n");
    } else {
      std::printf("Opened web server http socket on port %d.\n", port_);
      std::fflush(stdout);
      fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
      listenSocket_.store(s);
      serve(s);
      int open = listenSocket_.exchange(-1);
      if (open >= 0) close(open);
      pending_.clear();
      parked_.clear();
      bodies_.clear();
      ready_.clear();
      turns_.clear();
      for (const Refused& r : refused_) close(r.socket);
      refused_.clear();
      std::printf("Closed web server http socket.\n");
    }
    std::fflush(stdout);
    if (stopRequested()) break;
    std::printf("Opening HTTP server failed, retrying in 60 seconds...\n");
    for (int32_t i = 0; i < 600 && !stopRequested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Connection::~Connection() {
  if (socket >= 0) close(socket);
}

void HttpServer::wakeListener() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
    // A full counter already wakes the listener.
  }
}

void HttpServer::giveBack(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> hold(returnLock_);
    returned_.push_back(std::move(c));
  }
  wakeListener();
}

bool HttpServer::requestReady(const Connection& c) const {
  const int32_t n = static_cast<int32_t>(c.in.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.in.data());
  switch (c.kind) {
    case Connection::Kind::kHead:
      // A whole head, or one that can no longer end within the buffer, or
      // the last bytes of a peer that stopped: the worker answers each.
      return findHeadEnd(c.in.data(), n) >= 0 || n >= kReceiveCapacity - 1 || (c.ended && n > 0);
    case Connection::Kind::kFake:
      return n >= kFakeMessageLength;
    case Connection::Kind::kWebSocket:
      return wholeFrameLength(bytes, n, kReceiveCapacity) != 0;
    case Connection::Kind::kBody:
      return n >= c.bodyLength || c.bodyFailed || c.ended;
  }
  return false;
}

bool HttpServer::readInto(Connection& c, int64_t now) {
  const bool body = c.kind == Connection::Kind::kBody;
  // A head or a frame fits the receive buffer; a body is read up to its
  // length, in pieces.
  const size_t cap = body ? static_cast<size_t>(c.bodyLength) : kReceiveCapacity - 1;
  for (;;) {
    const size_t have = c.in.size();
    if (have >= cap) return true;
    c.in.resize(have + std::min<size_t>(cap - have, 65536));
    const ssize_t n = recv(c.socket, c.in.data() + have, c.in.size() - have, MSG_DONTWAIT);
    c.in.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) {
      if (body) {
        c.bodyLastMs = now;
      } else if (c.kind != Connection::Kind::kHead) {
        c.sinceMs = now;
        c.pingedMs = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The peer's end (or an error): what came before may still be a
    // request, and a body cut short is answered; an idle connection just
    // goes.
    c.ended = true;
    return !c.in.empty() || body;
  }
}

void HttpServer::refuse(int socket, uint32_t address, int64_t now) {
  // Told at once, before any head, without a worker: the page and the
  // peer's own address. The half-close and a short drain let the page
  // arrive whole instead of being cut by a reset.
  char text[24];
  in_addr a{htonl(address)};
  if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) std::strcpy(text, "UNKNOWN");
  std::string page = kAccessDenied;
  page += text;
  page += kAccessDeniedEnd;
  if (send(socket, page.data(), page.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    close(socket);
    return;
  }
  shutdown(socket, SHUT_WR);
  if (static_cast<int32_t>(refused_.size()) >= limits_.maxRefused) {
    close(refused_.front().socket);
    refused_.erase(refused_.begin());
  }
  refused_.push_back({socket, now + limits_.refusedDrainMs, 0});
}

void HttpServer::acceptAll(int listenSocket, int64_t now) {
  // A bounded number per pass, so the connections already in are read too.
  for (int32_t k = 0; k < 64; ++k) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int c = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &size,
                    SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (!admits(address)) {
      refuse(c, address, now);
      continue;
    }
    // A head that came with the connection goes straight to the workers.
    auto fresh = std::make_unique<Connection>(c, address, now);
    if (!readInto(*fresh, now)) continue;
    if (requestReady(*fresh)) {
      makeReady(std::move(fresh));
      continue;
    }
    // Room for the newcomer: past its address's share, that address's
    // oldest head once it has had a moment to come (a page's burst of
    // requests is not cut); else, with the list full, the head waiting
    // longest.
    int32_t same = 0;
    auto oldestSame = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((*it)->address != address) continue;
      if (same++ == 0) oldestSame = it;
    }
    if (same >= limits_.pendingPerAddress && now - (*oldestSame)->sinceMs >= limits_.headGraceMs) {
      pending_.erase(oldestSame);
    } else if (static_cast<int32_t>(pending_.size()) >= limits_.maxPending) {
      pending_.erase(pending_.begin());
    }
    pending_.push_back(std::move(fresh));
  }
}

namespace {

// The address holding the most of `list` (of a tie, the one there first).
uint32_t busiestAddress(const std::vector<std::unique_ptr<Connection>>& list) {
  std::unordered_map<uint32_t, int32_t> held;
  uint32_t busiest = 0;
  int32_t most = 0;
  for (const auto& c : list) {
    const int32_t n = ++held[c->address];
    if (n > most) {
      most = n;
      busiest = c->address;
    }
  }
  return busiest;
}

}  // namespace

void HttpServer::makeReady(std::unique_ptr<Connection> c) {
  auto& queue = ready_[c->address];
  if (queue.empty()) turns_.push_back(c->address);
  queue.push_back(std::move(c));
}

void HttpServer::park(std::unique_ptr<Connection> c) {
  if (c->kind == Connection::Kind::kBody) {
    receiveBody(std::move(c));
    return;
  }
  if (requestReady(*c)) {
    makeReady(std::move(c));
    return;
  }
  if (c->ended) return;  // closed
  // Room for it: past its address's share, that address's idlest goes;
  // with the list full, the idlest of the address holding the most. A
  // flood from one address churns its own connections, not other pages;
  // and within an address (a NAT's users) a connection never served goes
  // before the pages at work.
  int32_t same = 0;
  for (const auto& p : parked_)
    if (p->address == c->address) ++same;
  uint32_t victim = c->address;
  bool make = same >= limits_.parkedPerAddress;
  if (!make && static_cast<int32_t>(parked_.size()) >= limits_.maxParked) {
    make = true;
    victim = busiestAddress(parked_);
  }
  if (make) {
    auto idlest = parked_.end();
    auto before = [](const Connection& a, const Connection& b) {
      return a.served != b.served ? !a.served : a.sinceMs < b.sinceMs;
    };
    for (auto it = parked_.begin(); it != parked_.end(); ++it)
      if ((*it)->address == victim && (idlest == parked_.end() || before(**it, **idlest)))
        idlest = it;
    // The newcomer itself goes when it is the one least at work.
    if (victim == c->address && !c->served && (idlest == parked_.end() || (*idlest)->served))
      return;
    if (idlest != parked_.end()) parked_.erase(idlest);
  }
  parked_.push_back(std::move(c));
}

void HttpServer::receiveBody(std::unique_ptr<Connection> c) {
  if (requestReady(*c)) {
    makeReady(std::move(c));
    return;
  }
  // Bodies hold memory, not workers: with all places taken the one
  // running longest of the address receiving the most is given up (and
  // told so), so no address keeps another's upload out.
  if (static_cast<int32_t>(bodies_.size()) >= limits_.maxBodies) {
    const uint32_t victim = busiestAddress(bodies_);
    auto oldest = bodies_.end();
    for (auto it = bodies_.begin(); it != bodies_.end(); ++it)
      if ((*it)->address == victim &&
          (oldest == bodies_.end() || (*it)->bodyStartMs < (*oldest)->bodyStartMs))
        oldest = it;
    (*oldest)->bodyFailed = true;
    makeReady(std::move(*oldest));
    bodies_.erase(oldest);
  }
  bodies_.push_back(std::move(c));
}

void HttpServer::checkDeadlines(int64_t now) {
  // A head must be whole within its time from the accept, however slowly
  // its bytes come. The poll's answers are from before `now`: bytes that
  // came while the listener waited for a core after it are read before the
  // head is judged late, or a head in on time is lost (an empty reply).
  for (auto& c : pending_) {
    if (now - c->sinceMs < limits_.headMs) continue;
    if (readInto(*c, now) && requestReady(*c)) {
      makeReady(std::move(c));
    } else {
      c.reset();
    }
  }
  std::erase_if(pending_, [](const auto& c) { return !c; });
  static const uint8_t kPing[2] = {0x89, 0x00};
  std::erase_if(parked_, [&](const auto& c) {
    const int64_t idle = now - c->sinceMs;
    if (c->kind == Connection::Kind::kFake) return idle >= limits_.fakeIdleMs;
    if (c->pingedMs != 0) return now - c->pingedMs >= limits_.pongWaitMs;
    if (idle < limits_.pingAfterMs) return false;
    c->pingedMs = now;
    return send(c->socket, kPing, sizeof kPing, MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof kPing;
  });
  // A body within its time, without a long silence, and past its first
  // seconds at the rate floor on average: a slow one is cut, and answered.
  for (auto& b : bodies_) {
    const int64_t elapsed = now - b->bodyStartMs;
    const int64_t got = static_cast<int64_t>(b->in.size()) - b->bodyFirst;
    if (elapsed >= limits_.uploadMs || now - b->bodyLastMs >= limits_.uploadIdleMs ||
        (elapsed >= limits_.uploadGraceMs &&
         got * 1000 < int64_t{limits_.uploadFloorBytesPerS} * elapsed)) {
      b->bodyFailed = true;
      makeReady(std::move(b));
    }
  }
  std::erase_if(bodies_, [](const auto& b) { return !b; });
  std::erase_if(refused_, [&](const Refused& r) {
    if (now < r.untilMs && r.drained < limits_.refusedDrainBytes) return false;
    close(r.socket);
    return true;
  });
}

void HttpServer::handOutReady(int64_t now) {
  bool noneFree = false;
  // The addresses take turns, one request each (round robin): many
  // connections of one address, however busy, put one request ahead of
  // another address's at most. An address already served by its share of
  // the workers is passed over (its requests wait, in order).
  size_t passed = 0;
  while (!turns_.empty() && passed < turns_.size()) {
    const uint32_t address = turns_.front();
    turns_.pop_front();
    auto& queue = ready_[address];
    ServerWorker* free = nullptr;
    int32_t serving = 0;  // workers busy with this address
    for (auto& w : workers_) {
      if (w->busy.load(std::memory_order_acquire) == 0) {
        if (free == nullptr) free = w.get();
      } else if (w->peerAddress == address) {
        ++serving;
      }
    }
    if (free == nullptr) {
      turns_.push_front(address);
      noneFree = true;
      break;
    }
    if (serving >= limits_.workersPerAddress) {
      turns_.push_back(address);
      ++passed;
      continue;
    }
    passed = 0;
    std::unique_ptr<Connection> c = std::move(queue.front());
    queue.pop_front();
    if (queue.empty()) {
      ready_.erase(address);
    } else {
      turns_.push_back(address);
    }
    shared_.starvation.store(0);
    free->peerAddress = c->address;
    free->socket.store(c->socket);
    free->connection = std::move(c);
    free->busy.store(1, std::memory_order_release);
    sem_post(&free->wake);
  }
  // Each step a whole request waits without a worker counts towards the
  // rebuild (not one held back by its address's share); the listener
  // itself goes on reading and accepting.
  if (!noneFree) {
    nextStarveMs_ = 0;
  } else if (nextStarveMs_ == 0) {
    nextStarveMs_ = now + limits_.starvedStepMs;
  } else if (now >= nextStarveMs_) {
    shared_.starvation.fetch_add(1);
    nextStarveMs_ += limits_.starvedStepMs;
  }
}

void HttpServer::serve(int listenSocket) {
  std::vector<pollfd> fds;
  while (!stopRequested()) {
    int64_t now = nowMs();
    {
      std::vector<std::unique_ptr<Connection>> back;
      {
        std::lock_guard<std::mutex> hold(returnLock_);
        back.swap(returned_);
      }
      for (auto& c : back) park(std::move(c));
    }
    handOutReady(now);
    fds.clear();
    fds.push_back({listenSocket, POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const auto& c : pending_) fds.push_back({c->socket, POLLIN, 0});
    for (const auto& c : parked_) fds.push_back({c->socket, POLLIN, 0});
    for (const auto& c : bodies_) fds.push_back({c->socket, POLLIN, 0});
    for (const Refused& r : refused_) fds.push_back({r.socket, POLLIN, 0});
    const int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), 100);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopRequested()) return;
    if (limits_.afterPoll != nullptr) limits_.afterPoll();
    now = nowMs();
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      if (read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing to take: another pass reads it.
      }
    }
    // The connections polled, in the order of the set, before the accept
    // changes the lists.
    size_t f = 2;
    std::vector<std::unique_ptr<Connection>> keep;
    keep.reserve(pending_.size());
    for (auto& c : pending_) {
      const bool readable = fds[f++].revents != 0;
      if (readable && !readInto(*c, now)) continue;  // closed
      if (requestReady(*c)) {
        makeReady(std::move(c));
      } else {
        keep.push_back(std::move(c));
      }
    }
    pending_.swap(keep);
    keep.clear();
    for (auto& c : parked_) {
      const bool readable = fds[f++].revents != 0;
      if (readable && !readInto(*c, now)) continue;
      if (requestReady(*c)) {
        makeReady(std::move(c));
      } else if (c->ended) {
        continue;
      } else {
        keep.push_back(std::move(c));
      }
    }
    parked_.swap(keep);
    keep.clear();
    for (auto& c : bodies_) {
      if (fds[f++].revents != 0) readInto(*c, now);
      if (requestReady(*c)) {
        makeReady(std::move(c));
      } else {
        keep.push_back(std::move(c));
      }
    }
    bodies_.swap(keep);
    for (Refused& r : refused_) {
      if (fds[f++].revents == 0) continue;
      char sink[4096];
      const ssize_t got = recv(r.socket, sink, sizeof sink, MSG_DONTWAIT);
      if (got > 0) {
        r.drained += static_cast<int32_t>(got);
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        r.untilMs = now;  // the peer is done
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      acceptAll(listenSocket, now);
    } else if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      return;
    }
    checkDeadlines(now);
    handOutReady(now);
    requestLog_.flush();
  }
}

std::string HttpServer::structureFile(Model* model, uint32_t rights) {
  std::lock_guard<std::mutex> hold(structureLock_);
  // The window's document, made once: the pages, the meter bar and the
  // browser's own keys.
  if (structure_.empty() && model != nullptr) {
    structureTree_ = std::make_unique<nlohmann::json>(makeStructureDocument(*model));
    structure_ = structureText(*structureTree_);
  }
  if (rights == ~0u || model == nullptr || !structureTree_) return structure_;
  // The view's share: what its rights let it see (the log-in page alone
  // while it is not logged in).
  return structureText(structureForView(*structureTree_, *model, rights));
}

int32_t HttpServer::lookupSession(int32_t number) {
  if (number == -1) return kRemoteControlView;
  const int64_t now = nowMs();
  std::lock_guard<std::mutex> hold(sessionLock_);
  int32_t result = -1;
  for (Session& s : sessions_) {
    if (s.id == number && s.id != -1) {
      result = s.guiIndex;
      s.age = 0;
      s.usedMs = now;
    } else if (s.age >= 0 && s.age < 0x7FFFFFF0) {
      ++s.age;
    }
  }
  return result;
}

int32_t HttpServer::sessionView(int32_t number) {
  if (number == -1) return kRemoteControlView;
  std::lock_guard<std::mutex> hold(sessionLock_);
  for (const Session& s : sessions_)
    if (s.id == number && s.id != -1) return s.guiIndex;
  return -1;
}

int32_t HttpServer::allocateSession(int32_t number) {
  InstanceSession* instance = getInstanceModel(instanceNumber_, this);
  if (instance == nullptr) return -1;
  const int32_t id = allocateSession(number, instance, 0);
  releaseInstanceModel();
  return id;
}

int32_t HttpServer::allocateSession(int32_t number, InstanceSession* instance, uint32_t address) {
  std::lock_guard<std::mutex> hold(sessionLock_);
  bool matched = false;
  for (Session& s : sessions_) {
    if (s.id == number && s.id != -1) {
      matched = true;
      s.age = 0;
    } else if (s.age >= 0 && s.age < 0x7FFFFFF0) {
      ++s.age;
    }
  }
  if (matched) return number;
  const int64_t now = nowMs();
  const int32_t chosen = slotForNewcomer(instance, address, now);
  if (chosen < 0) return -3;
  // Ids in 1 .. 2^31 - 2, never one a slot holds.
  if (sodium_init() < 0) return -1;
  int32_t id = 0;
  for (bool unique = false; !unique;) {
    id = static_cast<int32_t>(randombytes_uniform(0x7FFFFFFEu)) + 1;
    unique = true;
    for (const Session& s : sessions_)
      if (s.id == id) unique = false;
  }
  // The slot's former page loses it before the new one can use it.
  sessions_[chosen] = {-1, chosen + 1, -1, 0, 0, 0};
  logOutWebView(instance, chosen + 1);
  sessions_[chosen] = {id, chosen + 1, 0, address, now, now};
  return id;
}

// Every ask counts, a refused one too: an address flooding the server with
// new pages soon asked far more often than a page that opens once.
int32_t HttpServer::askedFor(uint32_t address, int64_t now, bool count) {
  Asker* found = nullptr;
  Asker* idlest = &askers_[0];
  for (Asker& a : askers_) {
    if (a.count > 0 && a.address == address) found = &a;
    if (a.lastMs < idlest->lastMs) idlest = &a;
  }
  if (found != nullptr && now - found->sinceMs >= 60000) {
    found->count = 0;
    found->sinceMs = now;
  }
  if (!count) return found != nullptr ? found->count : 0;
  if (found == nullptr) {
    found = idlest;
    *found = {address, 0, now, now};
  }
  found->lastMs = now;
  return ++found->count;
}

int32_t HttpServer::slotForNewcomer(InstanceSession* instance, uint32_t address, int64_t now) {
  const int32_t mine = address != 0 ? askedFor(address, now, true) : 0;
  Model* model = instance != nullptr ? instance->getModel() : nullptr;
  // Without accounts every view counts as logged in: no page holds a log-in
  // then, and each keeps its grace.
  const bool accounts = instance != nullptr && instance->userAccess != nullptr &&
                        instance->userAccess->protectionOn();
  auto loggedIn = [&](int32_t i) {
    return model != nullptr && accounts && model->loggedIn[sessions_[i].guiIndex] != 0;
  };
  // The slot to give up among those `eligible`: one not logged in before a
  // logged-in one (a page polling with its log-in is what a flood of new
  // pages must not push out), the oldest first, the lowest index on a tie.
  auto pick = [&](auto eligible) {
    int32_t best = -1;
    for (int32_t i = 0; i < kSessionSlots; ++i) {
      if (!eligible(i)) continue;
      if (best < 0) {
        best = i;
        continue;
      }
      const bool in = loggedIn(i), bestIn = loggedIn(best);
      if (in != bestIn ? !in : sessions_[i].age > sessions_[best].age) best = i;
    }
    return best;
  };
  // One address holds at most half the slots: past that its own are
  // reused, so that no address keeps every other page out. Address 0 (a
  // caller in the process) is not counted.
  if (address != 0) {
    int32_t held = 0;
    for (const Session& s : sessions_)
      if (s.age >= 0 && s.address == address) ++held;
    if (held >= kSessionSlots / 2)
      return pick(
          [&](int32_t i) { return sessions_[i].age >= 0 && sessions_[i].address == address; });
  }
  for (int32_t i = 0; i < kSessionSlots; ++i)
    if (sessions_[i].age < 0) return i;
  if (address == 0) return pick([](int32_t) { return true; });
  // A page's slot lasts while it logs in, whatever floods the server: a
  // newcomer takes a slot past its grace time (or a logged-in one when
  // every slot is logged in), else only one of an address that asked for
  // more slots in the last minute than the newcomer's did - the newest of
  // those that asked most. An address that logged in before takes the slot
  // of one that did not and never yields its own to one.
  const bool knownHere = logins_.known().known(address);
  const int64_t grace = limits_.sessionGraceMs;
  auto inGrace = [&](int32_t i) {
    const Session& s = sessions_[i];
    const int64_t held = now - s.sinceMs;
    return !loggedIn(i) && s.address != 0 &&
           (held < grace || (held < 6 * grace && now - s.usedMs < grace));
  };
  const int32_t free = pick([&](int32_t i) { return !inGrace(i); });
  if (free >= 0 && !loggedIn(free)) return free;
  int32_t victim = -1, victimAsked = 0;
  for (int32_t i = 0; i < kSessionSlots; ++i) {
    if (!inGrace(i)) continue;
    const int32_t asked = askedFor(sessions_[i].address, now, false);
    const bool knownThere = logins_.known().known(sessions_[i].address);
    const bool yields = knownHere != knownThere ? knownHere : asked > mine;
    if (!yields) continue;
    if (victim < 0 || asked > victimAsked ||
        (asked == victimAsked && sessions_[i].sinceMs >= sessions_[victim].sinceMs)) {
      victim = i;
      victimAsked = asked;
    }
  }
  if (victim >= 0) return victim;
  // A logged-in page that has not asked for a minute is closed: its slot
  // goes before a newcomer is turned away.
  int32_t closed = -1;
  for (int32_t i = 0; i < kSessionSlots; ++i) {
    if (!loggedIn(i) || now - sessions_[i].usedMs < 6 * grace) continue;
    if (closed < 0 || sessions_[i].usedMs < sessions_[closed].usedMs) closed = i;
  }
  if (closed >= 0) return closed;
  // Every slot logged in: the one used longest ago.
  return free >= 0 && pick([&](int32_t i) { return inGrace(i); }) < 0 ? free : -1;
}

}  // namespace quillon
