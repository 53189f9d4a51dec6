/*
 * Decides which password checks may run and remembers the addresses that succeeded. A caller asks
 * mayHash first, brackets the slow check with beginHash and endHash, then reports through failed
 * or succeeded. Each true from mayHash needs one such report, because it raises unjudged_ and the
 * report lowers it again. The guard's table, ring and counter share one mutex; KnownLogins has its
 * own, and the guard calls it only while not holding the first, so the two locks never nest.
 */
#include "remote/login_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "settings/settings_text.h"

namespace quillon {

namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t wallS() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// ---- KnownLogins ----

KnownLogins::KnownLogins(std::string path, int64_t (*nowS)())
    : path_(std::move(path)), clock_(nowS != nullptr ? nowS : wallS) {
  // Runs without the lock, as no other thread can hold the object during construction.
  load();
}

// One line per address: the dotted address and the time of its last
// log-in in seconds since 1970. Lines of any other form are skipped.
void KnownLogins::load() {
  if (path_.empty()) return;
  // A symbolic link as the last path component is refused by O_NOFOLLOW. A file that cannot be
  // opened simply leaves the list empty.
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  const int64_t now = clock_();
  size_t at = 0;
  while (at < text.size() && static_cast<int32_t>(entries_.size()) < kCapacity) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    char dotted[16];
    long long seconds = 0;
    in_addr a{};
    if (std::sscanf(line.c_str(), "%15s %lld", dotted, &seconds) != 2) continue;
    if (inet_pton(AF_INET, dotted, &a) != 1 || now - seconds >= kKeptS) continue;
    entries_.push_back({ntohl(a.s_addr), seconds});
  }
}

// Rewrites the whole file from the entries; add calls it with lock_ held. A failed write is only
// logged, and the entries in memory stay valid.
void KnownLogins::save() {
  if (path_.empty()) return;
  std::string text;
  for (const Entry& e : entries_) {
    in_addr a{htonl(e.address)};
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    char line[64];
    std::snprintf(line, sizeof line, "%s %lld\n", dotted, static_cast<long long>(e.atS));
    text += line;
  }
  SaveFailure failure;
  if (!safeWriteFile(path_.c_str(), text, 0600, &failure))
    std::fprintf(stderr, "Could not save %s at step %s: %s\n", path_.c_str(), failure.step,
                 failure.reason.c_str());
}

bool KnownLogins::known(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = clock_();
  for (const Entry& e : entries_)
    if (e.address == address) return now - e.atS < kKeptS;
  return false;
}

void KnownLogins::add(uint32_t address) {
  if (address == 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = clock_();
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.address == address; });
  if (it != entries_.end()) {
    // A script logging in with every request writes no file each time: the
    // date matters to the day.
    const bool stale = now - it->atS >= 3600;
    it->atS = now;
    if (stale) save();
    return;
  }
  // A full list gives up the address whose last log-in is oldest.
  if (static_cast<int32_t>(entries_.size()) >= kCapacity) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.atS < b.atS; }));
  }
  entries_.push_back({address, now});
  save();
}

// ---- LoginGuard ----

LoginGuard::LoginGuard(KnownLogins* known) : clock_(steadyMs), known_(known) {
  if (known_ == nullptr) {
    ownKnown_ = std::make_unique<KnownLogins>();
    known_ = ownKnown_.get();
  }
  // The semaphore is private to this process and starts at 2, the number of hashes that may run
  // together.
  sem_init(&hashes_, 0, 2);
}
LoginGuard::~LoginGuard() { sem_destroy(&hashes_); }

// Expects lock_ to be held, as the entry could otherwise be reused by another thread. A lastMs of
// 0 marks a free slot, whose address means nothing.
LoginGuard::Entry* LoginGuard::find(uint32_t address) {
  for (Entry& e : entries_)
    if (e.lastMs != 0 && e.address == address) return &e;
  return nullptr;
}

LoginGuard::Entry& LoginGuard::entryFor(uint32_t address, int64_t now) {
  if (Entry* e = find(address)) return *e;
  // A free entry, else the one touched longest ago that is not locked out
  // (a lockout outlives a flood from fresh addresses), else the oldest.
  Entry* chosen = nullptr;
  for (Entry& e : entries_) {
    if (e.lastMs == 0) {
      chosen = &e;
      break;
    }
    const bool locked = now < e.blockedUntilMs;
    if (chosen == nullptr) {
      chosen = &e;
      continue;
    }
    const bool chosenLocked = now < chosen->blockedUntilMs;
    // If just one of the two is locked out, the unlocked one is chosen whatever its age; otherwise
    // the one touched longer ago is.
    if (locked != chosenLocked ? !locked : e.lastMs < chosen->lastMs) chosen = &e;
  }
  *chosen = Entry{};
  chosen->address = address;
  chosen->firstMs = chosen->lastMs = now;
  return *chosen;
}

bool LoginGuard::blocked(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  const Entry* e = find(address);
  return e != nullptr && clock_() < e->blockedUntilMs;
}

int32_t LoginGuard::serverFailuresWithin(int64_t now) const {
  int32_t n = 0;
  for (int64_t t : serverFailureMs_) n += t != 0 && now - t < kWindowMs ? 1 : 0;
  return n;
}

void LoginGuard::countFailure(Entry& e, int64_t now) {
  e.lastMs = now;
  // On probation the views' slots are the bound: no new lockout.
  if (e.probation) return;
  // The window starts at the first failure and does not slide. Failures at 0, 10, 20, 30 and 40 s
  // lock the address until 100 s; with the fifth at 61 s instead, a new window starts with a count
  // of 1.
  if (e.failures == 0 || now - e.firstMs > kWindowMs) {
    e.firstMs = now;
    e.failures = 0;
  }
  if (++e.failures >= kFailures) {
    e.blockedUntilMs = now + kQuietMs;
    // Takes effect once the quiet time is over, since mayHash tests the lockout first.
    e.probation = true;
  }
}

bool LoginGuard::mayHash(uint32_t address, int32_t view) {
  // Asked before lock_ is taken, so that waiting for KnownLogins, which may be writing its file,
  // does not hold the guard's mutex.
  const bool known = known_->known(address);
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = clock_();
  Entry* e = find(address);
  if (e != nullptr && now < e->blockedUntilMs) return false;
  // With 27 recent failures and 3 checks still running the sum is 30, and an unknown address is
  // refused. Such a refusal is not entered in the server's ring, so refused guesses do not prolong
  // this state.
  if (!known && serverFailuresWithin(now) + unjudged_ >= kServerFailures) {
    // Not hashed, and still a guess of this address: its own lockout
    // comes as it would have.
    countFailure(entryFor(address, now), now);
    return false;
  }
  if (e != nullptr && e->probation) {
    // A view number out of range shares the last slot instead of indexing outside the array.
    const int32_t v = view >= 0 && view < kViews ? view : kViews - 1;
    if (e->probeMs[v] != 0 && now - e->probeMs[v] < kProbeMs) return false;
    e->probeMs[v] = now;
  }
  // Raised under the same lock as the test above, so callers arriving together see each other's
  // checks.
  ++unjudged_;
  return true;
}

void LoginGuard::failed(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = clock_();
  // The check leaves the unjudged count and enters the ring under one lock, so no other caller
  // sees it missing from both.
  if (unjudged_ > 0) --unjudged_;
  serverFailureMs_[nextFailure_] = now;
  nextFailure_ = (nextFailure_ + 1) % kServerFailures;
  countFailure(entryFor(address, now), now);
}

void LoginGuard::succeeded(uint32_t address) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t now = clock_();
    if (unjudged_ > 0) --unjudged_;
    Entry& e = entryFor(address, now);
    e.failures = 0;
    e.blockedUntilMs = 0;
    e.probation = false;
    for (int64_t& p : e.probeMs) p = 0;
  }
  // Called after the inner scope has released lock_, because add may write the file.
  known_->add(address);
}

void LoginGuard::beginHash() {
  hashesBegun_.fetch_add(1, std::memory_order_relaxed);
  // A signal can interrupt the wait without a slot being taken, so only EINTR repeats it. Each
  // beginHash needs a later endHash, or the slot is lost.
  while (sem_wait(&hashes_) != 0 && errno == EINTR) {
  }
}
void LoginGuard::endHash() { sem_post(&hashes_); }

}  // namespace quillon
