#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "mpx_ip/tessel_encoder.h"
#include "processing/output/encoder_feed.h"

namespace quillon {

struct ProcessingSettings;
struct StatusEvent;

constexpr int32_t kTesselDestinations = 100;
constexpr int32_t kTesselDefaultPort = 8854;

// The program's side of the MPX-over-IP encoder, one per instance: it owns
// the encoder, brings it in line with the codec settings of the settings
// record on every block (applying only what changed), adds and removes the
// destinations of the transport, and serves the pages (stream ids, key,
// destination rows, bit rates, status).
struct TesselOutput {
  // Builds the encoder at `hostSampleRate`; `maxFrameSize` sizes the feed.
  // `settings` points at the instance's record pointer (null while there
  // is no record: the encoder then does not run).
  TesselOutput(ProcessingSettings* const* settings, int32_t hostSampleRate, int32_t maxFrameSize);
  ~TesselOutput();
  TesselOutput(const TesselOutput&) = delete;
  TesselOutput& operator=(const TesselOutput&) = delete;

  // True while the encoder runs (on, with a bit rate above 0).
  bool pushSettings();
  void setHostSampleRate(int32_t rate) { hostSampleRate = rate; }
  void randomizeStreamIds();
  // A new key text (32 hexadecimal digits), taken into use at the next
  // packet; never logged.
  void setNewProtectionKey(const char* text);
  // The key text in use (the new one while it waits), copied under the
  // key lock.
  void protectionKeyText(char* out, size_t size) const;
  void resetDestination(int32_t row);
  void copyDestination(int32_t from, int32_t to);
  void requestReset();
  // "Play now on decoders": the file name setting (at most 32 characters)
  // as a play command to the decoders; nothing without a running encoder.
  // False when nothing was queued.
  bool playNowOnDecoders();
  const StatusEvent* statusBlock() const;
  // Measured stream and output bit rates (bit/s); false until more than
  // 2 s of data was counted.
  bool getBitRates(float* streamRate, float* outputRate) const;
  int32_t expectedKbps() const { return expected.load(std::memory_order_relaxed); }
  bool keyPresent() const { return keyIsPresent.load(std::memory_order_relaxed); }

  TesselHandle handle;
  EncoderFeed feed;

 private:
  struct Destination {
    bool on = false;
    char host[65] = {};
    char interfaceName[65] = {};
    int32_t port = 0;
    int32_t ttl = 1;
    bool rist = false;
    int32_t ristMode = 0;
    char ristUrl[129] = {};
    int32_t id = -2;
  };
  struct RowFields;
  void pushDestinations(ProcessingSettings& settings, bool running);
  void applyProtection(const ProcessingSettings& settings);
  void restartMeasurement();

  ProcessingSettings* const* settingsSlot;
  int32_t hostSampleRate;
  std::atomic<bool> running{false};  // read by the page actions too
  bool first = true;
  int32_t version = -1, bitRate = -1, redundancyDelay = -1, redundancyOverhead = -1;
  bool versionOption = false, extended = false, variable = false;
  int32_t noiseLevel = -1, maximum = -1, limit = -1, appliedHostRate = -1;
  float resetInterval = -1.0f, partialInterval = -1.0f;
  std::atomic<int32_t> expected{0};       // read by the settings side (expectedKbps)
  std::atomic<bool> keyIsPresent{false};  // set by setNewProtectionKey too
  bool gpsOn = false;
  int32_t gpsSelection = 0, gpsBaud = 0;
  char gpsName[257] = {};
  Destination destinations[kTesselDestinations];
  std::unique_ptr<RowFields[]> rows;
};

}  // namespace quillon
