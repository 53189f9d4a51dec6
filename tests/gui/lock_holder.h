#pragma once

// A lock held on a thread of its own, as a save, a load or a rescan holds
// it, until the test lets it go: the window's thread meets it busy for as
// long as the test wants, however slow the machine.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillon::gui_test {

template <typename Lockable>
class LockHolder {
 public:
  explicit LockHolder(Lockable& lock) : lock_(lock) {
    holder_ = std::thread([this] {
      lock_.lock();
      std::unique_lock<std::mutex> gate(gate_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(gate, [this] { return release_; });
      lock_.unlock();
    });
    std::unique_lock<std::mutex> gate(gate_);
    changed_.wait(gate, [this] { return held_; });
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Lets the lock go; returns once it is free.
  void release() {
    {
      std::lock_guard<std::mutex> gate(gate_);
      release_ = true;
    }
    changed_.notify_all();
    if (holder_.joinable()) holder_.join();
  }

 private:
  Lockable& lock_;
  std::mutex gate_;
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread holder_;
};

// Seconds since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `step` until `done` holds or `seconds` passed; whether it held.
template <typename Step, typename Done>
bool stepUntil(double seconds, Step&& step, Done&& done) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (secondsSince(start) > seconds) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quillon::gui_test
