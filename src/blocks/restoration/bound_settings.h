#pragma once

// The settings record a restoration block reads at the start of each of its
// frames. The chain's settings side binds it (a pointer store, the same
// record every block); unbound, the block runs on the values its own
// settings struct holds (tests set those directly).

#include <atomic>

namespace quillon {

struct ProcessingSettings;

class BoundSettings {
 public:
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }

 protected:
  const ProcessingSettings* boundRecord() const { return record_.load(std::memory_order_acquire); }

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
};

}  // namespace quillon
