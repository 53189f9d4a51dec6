#include "remote/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "params/instance_session.h"
#include "params/model.h"
#include "params/pages.h"
#include "params/parameter.h"
#include "params/text_params.h"
#include "params/user_access.h"
#include "runtime/instance.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

WebServerShared::WebServerShared() {
  for (sem_t& s : views) sem_init(&s, 0, 0);
}

WebServerShared::~WebServerShared() {
  for (sem_t& s : views) sem_destroy(&s);
}

void WebServerShared::postViews() {
  for (sem_t& s : views) {
    int value = 0;
    if (sem_getvalue(&s, &value) == 0 && value < 1) sem_post(&s);
  }
}

// ---- LoginGuard ----

LoginGuard::LoginGuard() { sem_init(&hashes_, 0, 2); }
LoginGuard::~LoginGuard() { sem_destroy(&hashes_); }

bool LoginGuard::blocked(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = nowMs();
  for (Entry& e : entries_)
    if (e.failures > 0 && e.address == address) return now < e.blockedUntilMs;
  return false;
}

void LoginGuard::failed(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = nowMs();
  Entry* slot = nullptr;
  Entry* oldest = &entries_[0];
  for (Entry& e : entries_) {
    if (e.failures > 0 && e.address == address) {
      slot = &e;
      break;
    }
    if (e.firstMs < oldest->firstMs) oldest = &e;
  }
  if (slot == nullptr) {
    slot = oldest;
    *slot = Entry{};
    slot->address = address;
  }
  if (now - slot->firstMs > 60000) {
    slot->firstMs = now;
    slot->failures = 0;
  }
  if (++slot->failures >= 5) slot->blockedUntilMs = now + 60000;
}

void LoginGuard::beginHash() {
  while (sem_wait(&hashes_) != 0 && errno == EINTR) {
  }
}
void LoginGuard::endHash() { sem_post(&hashes_); }

// ---- instance table ----

InstanceSession* getInstanceModel(int32_t instanceNumber) {
  if (!mutex_lock_7500ms(&instanceTable.lock)) {
    std::printf("Could not get the correct model for instance %d (timeout of 7500ms expired)\n",
                instanceNumber);
    return nullptr;
  }
  InstanceSession* session = instanceTable.slot.load();
  if (session == nullptr || instanceNumber != 0) {
    pthread_mutex_unlock(&instanceTable.lock);
    return nullptr;
  }
  instanceTable.webServerHoldsLock.store(1);
  return session;
}

void releaseInstanceModel() {
  instanceTable.webServerHoldsLock.store(0);
  pthread_mutex_unlock(&instanceTable.lock);
}

// ---- HttpServer ----

HttpServer::HttpServer(int32_t port, int32_t instanceNumber, const char* whitelistSource,
                       WebServerShared& shared, const ServerLimits& limits)
    : QL_Thread("Server", nullptr, {false, true, false, 1000}),
      port_(port),
      instanceNumber_(instanceNumber),
      limits_(limits),
      shared_(shared),
      whitelist_(new Ipv4Whitelist()) {
  body = [this] { listenLoop(); };
  for (int32_t i = 0; i < kWorkerCount; ++i) workers_[i].reset(new ServerWorker(this, i));
  struct stat st;
  webFolder_ = stat(".web", &st) == 0 && S_ISDIR(st.st_mode);
  shared_.whitelistSource.store(whitelistSource);
  whitelist_->parse(whitelistSource);
  shared_.starvation.store(0);
}

HttpServer::~HttpServer() {
  stop();
  for (auto& w : workers_) w.reset();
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
  for (auto& w : workers_) w->stop();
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
      // A backlog of 64, not 4: with 4, a burst of clients (a page's files,
      // forty scripts) overflows the kernel's queue and connections are reset.
      ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 64) == 0;
    }
    if (!ok) {
      std::printf("Error: Opening web server http socket on port %d failed!\n", port_);
      if (s >= 0) close(s);
      std::printf("Closed web server http socket.\n");
    } else {
      std::printf("Opened web server http socket on port %d.\n", port_);
      std::fflush(stdout);
      listenSocket_.store(s);
      serve(s);
      int open = listenSocket_.exchange(-1);
      if (open >= 0) close(open);
      for (int32_t i = 0; i < pendingCount_; ++i) close(pending_[i].socket);
      pendingCount_ = 0;
      std::printf("Closed web server http socket.\n");
    }
    std::fflush(stdout);
    if (stopRequested()) break;
    std::printf("Opening HTTP server failed, retrying in 60 seconds...\n");
    for (int32_t i = 0; i < 600 && !stopRequested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void HttpServer::serve(int listenSocket) {
  pollfd fds[1 + kMaxPending];
  while (!stopRequested()) {
    fds[0] = {listenSocket, POLLIN, 0};
    for (int32_t i = 0; i < pendingCount_; ++i) fds[1 + i] = {pending_[i].socket, POLLIN, 0};
    const int32_t watched = pendingCount_;
    int n = poll(fds, static_cast<nfds_t>(1 + watched), 250);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopRequested()) return;
    bool starved = false;
    if ((fds[0].revents & POLLIN) != 0) {
      // Every waiting connection is taken while the list has room.
      for (;;) {
        if (pendingCount_ >= kMaxPending) {
          starved = true;
          break;
        }
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        int c = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (c < 0) break;
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        pending_[pendingCount_++] = {c, admits(address), address};
        pollfd more{listenSocket, POLLIN, 0};
        if (poll(&more, 1, 0) <= 0) break;
      }
    } else if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      return;
    }
    // Connections with data (or hung up), in list order. The list keeps
    // the order of arrival: a removed entry closes up the list behind it.
    // (Moving the last entry into its place let the newest connections
    // overtake older ones again and again; under a steady load a client
    // could wait without end.) The ones accepted in this pass were not
    // polled yet.
    bool ready[kMaxPending];
    for (int32_t k = 0; k < pendingCount_; ++k) ready[k] = k < watched && fds[1 + k].revents != 0;
    int32_t i = 0;
    while (i < pendingCount_) {
      if (!ready[i]) {
        ++i;
        continue;
      }
      int32_t free = -1;
      for (int32_t w = 0; w < kWorkerCount && free < 0; ++w)
        if (workers_[w]->busy.load(std::memory_order_acquire) == 0) free = w;
      if (free < 0) {
        starved = true;
        ++i;
        continue;
      }
      handOff(pending_[i], *workers_[free]);
      --pendingCount_;
      for (int32_t k = i; k < pendingCount_; ++k) {
        pending_[k] = pending_[k + 1];
        ready[k] = ready[k + 1];
      }
    }
    if (starved && !stopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      shared_.starvation.fetch_add(1);
    }
  }
}

void HttpServer::handOff(const Pending& p, ServerWorker& w) {
  shared_.starvation.store(0);
  w.socket.store(p.socket);
  w.peerAddress = p.address;
  w.peerText[0] = '\0';
  if (!p.whitelisted) {
    in_addr a{htonl(p.address)};
    if (inet_ntop(AF_INET, &a, w.peerText, sizeof w.peerText) == nullptr)
      std::strcpy(w.peerText, "UNKNOWN");
  }
  w.busy.store(1, std::memory_order_release);
  sem_post(&w.wake);
}

std::string HttpServer::structureFile(Model* model) {
  std::lock_guard<std::mutex> hold(structureLock_);
  if (!structure_.empty() || model == nullptr) return structure_;
  nlohmann::json pages = nlohmann::json::array();
  nlohmann::json* page = nullptr;
  nlohmann::json* group = nullptr;
  for (int32_t i = 0; i < model->count(); ++i) {
    Parameter* p = model->at(i);
    if (p->id < 0 || p->kind == TYPE_BEGIN) continue;
    if (auto* level = dynamic_cast<PSubLevel*>(p)) {
      pages.push_back({{"id", p->id},
                       {"level", level->level},
                       {"name", p->name()},
                       {"groups", nlohmann::json::array()}});
      page = &pages.back();
      (*page)["groups"].push_back({{"id", 0}, {"name", ""}, {"items", nlohmann::json::array()}});
      group = &(*page)["groups"].back();
    } else if (page != nullptr && p->kind == TYPE_HR) {
      (*page)["groups"].push_back(
          {{"id", p->id}, {"name", p->name()}, {"items", nlohmann::json::array()}});
      group = &(*page)["groups"].back();
    } else if (group != nullptr) {
      (*group)["items"].push_back(p->id);
    }
  }
  // Names are the model's bytes; anything that is not UTF-8 is replaced.
  // Password fields linked to a user name: the client hashes with it.
  nlohmann::json passwords = nlohmann::json::object();
  for (int32_t i = 0; i < model->count(); ++i) {
    auto* text = dynamic_cast<PString*>(model->at(i));
    if (text != nullptr && text->linked != nullptr)
      passwords[std::to_string(text->id)] = text->linked->id;
  }
  structure_ = nlohmann::json{{"pages", pages}, {"passwords", passwords}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return structure_;
}

int32_t HttpServer::lookupSession(int32_t number) {
  if (number == -1) return kRemoteControlView;
  std::lock_guard<std::mutex> hold(sessionLock_);
  int32_t result = -1;
  for (Session& s : sessions_) {
    if (s.id == number && s.id != -1) {
      result = s.guiIndex;
      s.age = 0;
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
  InstanceSession* instance = getInstanceModel(instanceNumber_);
  if (instance == nullptr) return -1;
  const int32_t id = allocateSession(number, instance);
  releaseInstanceModel();
  return id;
}

int32_t HttpServer::allocateSession(int32_t number, InstanceSession* instance) {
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
  int32_t chosen = -1;
  for (int32_t i = 0; i < kSessionSlots && chosen < 0; ++i)
    if (sessions_[i].age < 0) chosen = i;
  if (chosen < 0) {
    chosen = 0;
    for (int32_t i = 1; i < kSessionSlots; ++i)
      if (sessions_[i].age > sessions_[chosen].age) chosen = i;
  }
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
  sessions_[chosen] = {-1, chosen + 1, -1};
  logOutWebView(instance, chosen + 1);
  sessions_[chosen] = {id, chosen + 1, 0};
  return id;
}

}  // namespace quillon
