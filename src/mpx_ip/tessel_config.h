#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "mpx_ip/tessel_logger.h"
#include "mpx_ip/tessel_status.h"

namespace quillon {

// A message of the codec for the host's status page: kind 0 information,
// 1 to 3 errors of growing weight, 4 a free slot.
struct StatusEvent {
  static constexpr int64_t kFree = 4;
  std::atomic<int64_t> kind{kFree};
  int64_t time = 0;  // ns of the real-time clock
  char text[256] = {};
};

constexpr int32_t kStatusEvents = 16;
constexpr int32_t kKeyTextBytes = 65;

// The shared record every part of the codec reads its settings from and
// logs into. The host writes the settings (pushSettings), the codec threads
// read them; single fields are atomic so that no value is ever torn.
struct TesselConfig {
  int32_t inputSampleRate = 192000;
  int32_t blockLength = 2040;
  std::atomic<int32_t> bitrateKbps{320};
  std::atomic<int32_t> rateLimitBytesPerSecond{0};
  std::atomic<int32_t> redundancyGroupPackets{0};
  std::atomic<int32_t> redundancyPackets{0};
  std::atomic<int32_t> streamVersion{3};
  int32_t loggerPriorityCode = static_cast<int32_t>(0x80000514u);
  int32_t transportPriorityCode = static_cast<int32_t>(0x80000103u);
  int32_t gpsPriorityCode = static_cast<int32_t>(0x80000105u);
  int32_t workerPriorityCode = static_cast<int32_t>(0x80000106u);
  int32_t loggerCpuMask = 0;
  std::atomic<int32_t> vbrNoiseLevel{32};
  std::atomic<int32_t> vbrMaxBitrate{0};
  std::atomic<bool> protectionEnabled{false};
  std::atomic<bool> resetRequested{false};
  std::atomic<bool> plusEnabled{false};
  std::atomic<bool> variableBitrate{false};
  std::atomic<bool> streamVersionOption{true};
  std::atomic<bool> mono{false};
  std::atomic<float> resetInterval{1.0f};
  std::atomic<float> partialResetInterval{0.0f};
  std::atomic<int32_t> hostSampleRate{192000};
  int32_t codecSampleRate = 38400;
  // GPS stamping: the device choice (-2 the system clock, -1 the named
  // device), the baud rate (a change only reopens), the USB reception
  // delay and the system clock's offset (seconds).
  std::atomic<bool> gpsStampingEnabled{false};
  std::atomic<int32_t> gpsDeviceSelection{-1};
  std::atomic<int32_t> gpsBaudRate{9600};
  std::atomic<float> gpsUsbDelay{0.0f};
  std::atomic<float> gpsClockOffset{0.0f};
  // The device name, written by the host only and read by the GPS reader
  // through gpsDeviceNameText (a retry while it changes: never torn).
  char gpsDeviceName[257] = {};
  std::atomic<uint32_t> gpsDeviceNameVersion{0};
  int32_t logFolderLimitMiB = 1024;
  int64_t codecCpuMask = 0;

  // Read-outs of the cycle for the host: the level factor's peak and the
  // level of each RDS stream.
  std::atomic<float> peakLevel{0.0f};
  std::atomic<float> rdsLevels[4] = {};

  TesselLogger::Logger logger;
  StatusEvent statusEvents[kStatusEvents];
  // The status block behind the events: what the GPS stamping shows.
  GpsStatusRecord gpsStatus;
  std::shared_ptr<TesselStatus> status;

  // Key texts (hexadecimal), handed between the host and the sender thread
  // under `keyLock` only; never logged.
  std::mutex keyLock;
  char currentKeyText[kKeyTextBytes] = {};
  char newKeyText[kKeyTextBytes] = {};
};

// Puts an event into the first free slot (claimed atomically); a full
// table drops it.
void postStatusEvent(TesselConfig& config, int64_t kind, const char* text);

// The GPS device name: set by its one writer, read whole by any thread.
void setGpsDeviceName(TesselConfig& config, const char* name);
void gpsDeviceNameText(const TesselConfig& config, char* out, size_t size);

// True while the logger takes lines.
inline bool loggingOn(const TesselConfig& config) {
  return config.logger.enabled.load(std::memory_order_relaxed);
}

// The start-up rule of every codec thread: wait for it to register, pin it
// to the CPUs of the mask's low 32 bits (0: leave it), apply the priority.
void applyCodecThreadRule(pthread_t thread, int64_t cpuMask, int32_t priorityCode);

}  // namespace quillon
