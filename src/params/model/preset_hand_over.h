#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace quillon {

// Where preset import leaves the preset it added for the window's preset
// browser opened last, from its opening until it goes. An
// import runs on whichever thread asked for it (the window's modal
// thread, a web worker); the browser takes the preset on the window's
// thread at its next refresh and opens its dialog on it.
class PresetHandOver {
 public:
  void open(const void* browser) {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = browser;
  }
  // A browser that goes; another one opened since keeps the hand-over.
  void close(const void* browser) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (browser_ != browser) return;
    browser_ = nullptr;
    path_.clear();
  }
  // Without a browser nothing waits: the preset is only listed.
  bool put(const std::string& storedPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (browser_ == nullptr) return false;
    path_ = storedPath;
    return true;
  }
  // The stored path of the preset waiting for this browser, empty when
  // none; taking it leaves none.
  std::string take(const void* browser) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (browser_ != browser) return {};
    return std::exchange(path_, std::string());
  }

 private:
  std::mutex mutex_;
  const void* browser_ = nullptr;
  std::string path_;
};

}  // namespace quillon
