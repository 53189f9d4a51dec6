// The device services' answers from the PTP listener and the stream
// discovery of the device layer.
#include <cstdio>
#include <mutex>

#include "audio_io/aoip/discovery.h"
#include "audio_io/aoip/ptp_clock.h"
#include "params/services/device_services.h"

namespace quillon {

namespace {

// Each reading thread keeps its own record of the clock's changes.
PtpJumpTracker& readerTracker() {
  static thread_local PtpJumpTracker tracker;
  return tracker;
}

}  // namespace

TreeServices::PtpReading DeviceServices::ptpTime() {
  PtpClock& clock = ptp_thread_instance();
  PtpJumpTracker& t = readerTracker();
  PtpReading r;
  r.time = getPtpTime(clock, t);
  r.state = t.lastState;
  r.appliedChange = static_cast<int64_t>(t.lastStep);
  r.appliedPositive = !t.lastStepDown;
  r.rawChange = static_cast<int64_t>(t.lastRawStep);
  r.rawPositive = !t.lastRawStepDown;
  return r;
}

PtpClockReading DeviceServices::ptpClock() {
  const PtpReading r = ptpTime();
  PtpClockReading reading;
  reading.nanoseconds = r.time;
  reading.lockState = r.state;
  reading.adjustedNs = static_cast<uint64_t>(r.appliedChange);
  reading.adjustedPositive = r.appliedPositive;
  reading.rawNs = static_cast<uint64_t>(r.rawChange);
  reading.rawPositive = r.rawPositive;
  return reading;
}

void DeviceServices::restartDiscovery(uint32_t address) {
  Discovery::aes67ReceiveThread().restartDiscovery(address);
}

void DeviceServices::setDiscoverySources(bool livewire, bool ravenna, bool dante) {
  Discovery::aes67ReceiveThread().setDiscoverySources(livewire, ravenna, dante);
}

void DeviceServices::startDiscoveryThread() {
  Discovery::DiscoveryReceiver& receiver = Discovery::aes67ReceiveThread();
  if (!receiver.running()) receiver.restartDiscovery(receiver.interfaceAddress);
}

void DeviceServices::stopDiscoveryThread() { Discovery::aes67ReceiveThread().stop(); }

bool DeviceServices::discoveredStream(int32_t index, const char*& name, bool& present) {
  // The index is the stream number of the input's choice; the text lives
  // until the next question (the value passes ask under the model's pass
  // mutex). Plain statics: thread-local copies of this size would take
  // the room of every small-stack thread.
  static std::mutex lock;
  static Discovery::DiscoveredStream found[Discovery::kMaxStreams];
  static char text[17];
  std::lock_guard<std::mutex> hold(lock);
  Discovery::DiscoveryReceiver& receiver = Discovery::aes67ReceiveThread();
  for (int32_t selector : {1, 3}) {
    const int32_t n = receiver.listDiscoveredStreams(found, selector);
    for (int32_t i = 0; i < n; ++i) {
      if (found[i].streamNumber != index) continue;
      std::snprintf(text, sizeof text, "%s", found[i].name);
      name = text;
      present = found[i].stale == 0;
      return true;
    }
  }
  return false;
}

}  // namespace quillon
