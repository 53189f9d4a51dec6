#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillon {

// The peer addresses that logged in with a right password, for a month
// after their last log-in, kept in a file of the settings folder (0600) so
// that a restart does not forget them: during a flood of wrong passwords
// their log-ins are still checked. Only a right password adds an address,
// so no guesser can push an administrator's out.
class KnownLogins {
 public:
  static constexpr int64_t kKeptS = 30 * 24 * 3600;
  static constexpr int32_t kCapacity = 256;

  // `path` empty: kept in memory only. `nowS` dates the entries, in
  // seconds since 1970 (null: the system's clock; tests move their own).
  explicit KnownLogins(std::string path = {}, int64_t (*nowS)() = nullptr);
  bool known(uint32_t address);
  void add(uint32_t address);

 private:
  struct Entry {
    uint32_t address;
    int64_t atS;
  };
  void load();
  void save();
  std::mutex lock_;
  std::string path_;
  int64_t (*clock_)();
  std::vector<Entry> entries_;
};

// Password checks of the web views. Per peer address: after five failures
// within 60 s every check of the address fails at once, without hashing,
// for 60 s (the quiet time); past it the address is on probation: each of
// its views (pages, the remote-control view) gets one hashed check per
// 12 s, a failure no longer locks the others out, and a right password
// ends the probation. Beside that, a bound for the whole server: at most
// two hashes at once, and past 30 failures within the last 60 s (checks
// let through and not yet judged count as failures) only addresses known
// to have logged in (KnownLogins) are hashed; a guess of any other address
// is refused and counts as its failure all the same.
class LoginGuard {
 public:
  static constexpr int32_t kFailures = 5;
  static constexpr int64_t kWindowMs = 60000;
  static constexpr int64_t kQuietMs = 60000;
  static constexpr int64_t kProbeMs = kQuietMs / kFailures;
  static constexpr int32_t kServerFailures = 30;

  // `known` outlives the guard (null: its own, in memory).
  explicit LoginGuard(KnownLogins* known = nullptr);
  ~LoginGuard();
  LoginGuard(const LoginGuard&) = delete;
  LoginGuard& operator=(const LoginGuard&) = delete;
  // Within the quiet time of a lockout.
  bool blocked(uint32_t address);
  // Whether a slow check of `view`'s log-in from `address` may run now
  // (false refuses it without hashing); a true takes the view's probation
  // slot.
  bool mayHash(uint32_t address, int32_t view);
  void failed(uint32_t address);
  void succeeded(uint32_t address);
  // The clock the failures and blocks are timed by (tests move it).
  void setClock(int64_t (*nowMs)()) { clock_ = nowMs; }
  void beginHash();
  void endHash();
  // Slow hashes begun since the start: what a guesser made the server do.
  int64_t hashesBegun() const { return hashesBegun_.load(std::memory_order_relaxed); }
  KnownLogins& known() { return *known_; }

 private:
  static constexpr int32_t kViews = 12;
  struct Entry {
    uint32_t address = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    int32_t failures = 0;
    int64_t blockedUntilMs = 0;
    bool probation = false;
    int64_t probeMs[kViews] = {};
  };
  Entry* find(uint32_t address);
  Entry& entryFor(uint32_t address, int64_t now);
  // One failure of the address (lock_ held).
  void countFailure(Entry& e, int64_t now);
  std::mutex lock_;
  int64_t (*clock_)();
  std::unique_ptr<KnownLogins> ownKnown_;
  KnownLogins* known_;
  Entry entries_[256];
  // The server's last failures (a ring; 0: none) and the checks let
  // through whose result is not in yet: six guessers let through together
  // must not all pass a bound that counts only judged failures.
  int32_t serverFailuresWithin(int64_t now) const;
  int64_t serverFailureMs_[kServerFailures] = {};
  int32_t nextFailure_ = 0;
  int32_t unjudged_ = 0;
  sem_t hashes_;
  std::atomic<int64_t> hashesBegun_{0};
};

}  // namespace quillon
