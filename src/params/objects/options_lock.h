#pragma once

namespace quillon {

class Model;
class PEnum;

// Held while a thread reads a choice's options and state or changes them.
// A run-time list (the device lists) is cleared and refilled under the
// model's pass lock by a thread of its own (the overseer at a card-library
// restart), so its readers take that lock too; it is recursive, and the
// passes that read hold it already. Lists fixed after the start need no
// lock. A lock not had within its second lets the read go ahead: a frame
// or a reply must not stop.
class OptionsLock {
 public:
  explicit OptionsLock(const PEnum& item);
  // The window's form: the lock is only tried, never waited for (a load
  // holds it while it writes the values). busy() then tells the reader to
  // keep what it shows and read again at a later frame.
  struct TryOnly {};
  OptionsLock(const PEnum& item, TryOnly);
  ~OptionsLock();
  OptionsLock(const OptionsLock&) = delete;
  OptionsLock& operator=(const OptionsLock&) = delete;

  bool busy() const { return busy_; }

 private:
  Model* held_ = nullptr;
  bool busy_ = false;
};

}  // namespace quillon
